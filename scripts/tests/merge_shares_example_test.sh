#!/usr/bin/env bash
# The example optimization split into shares: each share run on its own as on another machine, by
# the README's job-array script, the shares' final result files merged as the README says, equals
# one run of all sets, byte for byte, when every set goes on to the next interval
# (filter_keep_best = 100). The job-array script stops at its first error, and the merge refuses
# what is no final result file of a share of that optimization.
#   merge_shares_example_test.sh <vtbacktest program>
set -euo pipefail
vtbacktest=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
merge=$root/scripts/merge-shares.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAILED: $1" >&2; exit 1; }

# The README's job-array script (between "#!/bin/bash" and the end of its block), with this
# program in place of the path to the checkout.
program_in_readme=/path/to/veltrane/build/vtbacktest/vtbacktest
awk '/^ *#!\/bin\/bash$/ { inside = 1 } inside && /^$/ { exit } inside { sub(/^       /, ""); print }' \
  "$root/README.md" >"$work/job.sh"
grep -qF "$program_in_readme -r" "$work/job.sh" || fail "the README's job-array script changed: $(cat "$work/job.sh")"
sed -i "s|$program_in_readme|$vtbacktest|" "$work/job.sh"

# Ten sets of the example's space over its two intervals, every set kept, the result files of the
# intervals left on disk (no archive).
for dir in single shares; do
  mkdir "$work/$dir"
  cp -r "$root/examples/data" "$work/$dir/data"
  sed -e 's/^filter_keep_best = .*/filter_keep_best = 100/' -e 's/^max_combinations = .*/max_combinations = 10/' \
    -e 's/^zip_logcsv = .*/zip_logcsv = no/' "$root/examples/vtbacktest.ini" >"$work/$dir/vtbacktest.ini"
  grep -q '^filter_keep_best = 100$' "$work/$dir/vtbacktest.ini" || fail "the example configuration changed"
  grep -q '^zip_logcsv = no$' "$work/$dir/vtbacktest.ini" || fail "the example configuration changed"
done

# The single run, and the shares of 4 sets (4, 4 and 2), side by side as the tasks of a job array.
(cd "$work/single" && "$vtbacktest" -nof >console.txt) &
single=$!
cd "$work/shares"
"$vtbacktest" -g 10 -s 4 >console.txt || fail "the generation"
shares=(vtbacktest_0000 vtbacktest_0001 vtbacktest_0002)
pids=()
for task in "${!shares[@]}"; do
  SLURM_ARRAY_TASK_ID=$task SLURM_CPUS_PER_TASK=2 bash "$work/job.sh" >"console_$task.txt" 2>&1 &
  pids+=($!)
done
# A share run with other fees, in a folder of its own as the recipe has it.
mkdir otherfees
sed 's/^fees = .*/fees = 0.2/' vtbacktest.ini >otherfees/vtbacktest.ini
cp vtbacktest_0002_a_in.csv otherfees/
ln -s ../data otherfees/data
(cd otherfees && "$vtbacktest" -r vtbacktest_0002_a_in.csv -nof >console.txt) &
pids+=($!)
for pid in "${pids[@]}"; do wait "$pid" || fail "a share (console_*.txt: $(cat console_*.txt | tail -n 5))"; done
wait "$single" || fail "the single run"

# Step 4 of the recipe.
"$merge" -o vtbacktest_end_out.csv vtbacktest_0*/vtbacktest_0*_end_out.csv || fail "the merge"
cmp vtbacktest_end_out.csv ../single/vtbacktest_end_out.csv ||
  { diff vtbacktest_end_out.csv ../single/vtbacktest_end_out.csv >&2; fail "merged shares differ from the single run"; }

# The merge did work: all ten sets, the shares' rows interleaved, and the shares given in another
# order give the same file.
ends=()
for share in "${shares[@]}"; do ends+=("$share/${share}_end_out.csv"); done
[ "$(wc -l <vtbacktest_end_out.csv)" -eq 11 ] || fail "not ten sets in the merged file"
{ head -n 1 "${ends[0]}"; for f in "${ends[@]}"; do tail -n +2 "$f"; done; } >concatenated.csv
! cmp -s concatenated.csv vtbacktest_end_out.csv || fail "the shares' rows do not interleave: a weak test"
"$merge" -o reversed_end_out.csv "${ends[2]}" "${ends[0]}" "${ends[1]}" || fail "the merge"
cmp reversed_end_out.csv vtbacktest_end_out.csv || fail "the order of the shares changes the merged file"

# A task without its share file stops at the first error: the program never starts.
rc=0
SLURM_ARRAY_TASK_ID=3 SLURM_CPUS_PER_TASK=2 bash "$work/job.sh" >console_3.txt 2>&1 || rc=$?
[ "$rc" -ne 0 ] || fail "the job-array script went on without its share file"
[ ! -e vtbacktest_0003/vtbacktest.log ] || fail "the job-array script started the program without its share file"

# What is no final result file of a share of this optimization is refused with status 1 and a
# message that names the file; the earlier merged file stays.
# refused <file given with the shares> <text of the message>
refused() {
  local file=$1 text=$2 rc=0
  cp vtbacktest_end_out.csv before.csv
  "$merge" -o vtbacktest_end_out.csv "${ends[0]}" "$file" >/dev/null 2>stderr.txt || rc=$?
  [ "$rc" -eq 1 ] || fail "$file: the merge ended with $rc, not 1"
  grep -qF -- "$file" stderr.txt || fail "$file: the message does not name it: $(cat stderr.txt)"
  grep -qF -- "$text" stderr.txt || fail "$file: the message '$(cat stderr.txt)' lacks '$text'"
  cmp -s before.csv vtbacktest_end_out.csv || fail "$file: the merged file was changed"
}
# A parameter-set file under the name of a final result file: sets that never ran.
cp vtbacktest_0001_a_in.csv sets_end_out.csv
refused sets_end_out.csv "line 2: the set with idx 4 has not run test interval a (a_equity is \"0.0\", as before a run)"
# The result files of the intervals: after a, b has not run; after b, the final ranking has not.
cp vtbacktest_0001/vtbacktest_0001_a_out.csv after_a_end_out.csv
refused after_a_end_out.csv "has not run test interval b (b_equity is \"0.0\", as before a run)"
cp vtbacktest_0001/vtbacktest_0001_b_out.csv after_b_end_out.csv
refused after_b_end_out.csv "has no final rank (rank_all and rank_bal are \"0\", as before the final ranking)"
# A share run with other fees: its configuration and the first one differ.
refused otherfees/vtbacktest_0002_end_out.csv "'otherfees/vtbacktest_0002_end_out.csv' is a share of another \
optimization: the configurations 'vtbacktest_0000/vtbacktest.ini' and \
'otherfees/vtbacktest.ini' differ (the shares of one optimization run with one configuration): [test] fees is \"0.1\" \
in the first and \"0.2\" in the second"

# One test interval: the first n rows of the shares' merged ranking (run with filter_keep_best =
# 100) are one run at a smaller filter_keep_best, n computed as the README says.
readme_n=$(awk '/^ *n=\$\(awk / { inside = 1 } inside { print } inside && /\)$/ { exit }' "$root/README.md")
[[ "$readme_n" == *"sets=400 -v keep_best=60.125"* ]] || fail "the README's rule for one interval changed: $readme_n"
mkdir "$work/one"
cd "$work/one"
ln -s ../shares/data data
for keep in 100 60.125; do
  mkdir "keep$keep"
  sed -e '/^b_startdate = /d' -e '/^b_enddate = /d' -e "s/^filter_keep_best = .*/filter_keep_best = $keep/" \
    -e 's/^max_combinations = .*/max_combinations = 16/' ../shares/vtbacktest.ini >"keep$keep/vtbacktest.ini"
  ln -s ../data "keep$keep/data"
done
(cd keep60.125 && "$vtbacktest" -nof >console.txt) &
pids=($!)
cd keep100
"$vtbacktest" -g 16 -s 8 >console.txt || fail "the one-interval generation"
for share in vtbacktest_0000 vtbacktest_0001; do
  "$vtbacktest" -r "${share}_a_in.csv" -nof >"console_$share.txt" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || fail "a one-interval run"; done
"$merge" -o merged_end_out.csv vtbacktest_000?_end_out.csv || fail "the one-interval merge"
n=$(eval "${readme_n/sets=400/sets=16}" && echo "$n")
[ "$n" -eq 10 ] || fail "n is $n for 16 sets at 60.125"
head -n $((n + 1)) merged_end_out.csv | cmp -s - ../keep60.125/vtbacktest_end_out.csv ||
  fail "the first $n merged rows are not the one run at 60.125"
echo "merged shares equal the single run"
