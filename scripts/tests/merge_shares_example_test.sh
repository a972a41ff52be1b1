#!/usr/bin/env bash
# The example optimization split into shares: each share run on its own as on another machine,
# the shares' final result files merged, equals one run of all sets, byte for byte, when every
# set goes on to the next interval (filter_keep_best = 100).
#   merge_shares_example_test.sh <vtbacktest program>
set -euo pipefail
vtbacktest=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAILED: $1" >&2; exit 1; }

# Ten sets of the example's space over its two intervals, every set kept.
for dir in single shares; do
  mkdir "$work/$dir"
  cp -r "$root/examples/data" "$work/$dir/data"
  sed -e 's/^filter_keep_best = .*/filter_keep_best = 100/' -e 's/^max_combinations = .*/max_combinations = 10/' \
    "$root/examples/vtbacktest.ini" >"$work/$dir/vtbacktest.ini"
  grep -q '^filter_keep_best = 100$' "$work/$dir/vtbacktest.ini" || fail "the example configuration changed"
done

# The single run, and the shares of 4 sets (4, 4 and 2), side by side as on several machines.
(cd "$work/single" && "$vtbacktest" -nof >console.txt) &
single=$!
cd "$work/shares"
"$vtbacktest" -g 10 -s 4 >console.txt || fail "the generation"
shares=(vtbacktest_0000 vtbacktest_0001 vtbacktest_0002)
pids=()
for share in "${shares[@]}"; do
  "$vtbacktest" -r "${share}_a_in.csv" -nof >"console_$share.txt" &
  pids+=($!)
done
for i in "${!shares[@]}"; do wait "${pids[$i]}" || fail "the share ${shares[$i]}"; done
wait "$single" || fail "the single run"
ends=()
for share in "${shares[@]}"; do ends+=("${share}_end_out.csv"); done

"$root/scripts/merge-shares.sh" -o merged_end_out.csv "${ends[@]}" || fail "the merge"
cmp merged_end_out.csv ../single/vtbacktest_end_out.csv ||
  { diff merged_end_out.csv ../single/vtbacktest_end_out.csv >&2; fail "merged shares differ from the single run"; }

# The merge did work: all ten sets, the shares' rows interleaved, and the shares given in another
# order give the same file.
[ "$(wc -l <merged_end_out.csv)" -eq 11 ] || fail "not ten sets in the merged file"
{ head -n 1 "${ends[0]}"; for f in "${ends[@]}"; do tail -n +2 "$f"; done; } >concatenated.csv
! cmp -s concatenated.csv merged_end_out.csv || fail "the shares' rows do not interleave: a weak test"
"$root/scripts/merge-shares.sh" -o reversed_end_out.csv "${ends[2]}" "${ends[0]}" "${ends[1]}" || fail "the merge"
cmp reversed_end_out.csv merged_end_out.csv || fail "the order of the shares changes the merged file"
echo "merged shares equal the single run"
