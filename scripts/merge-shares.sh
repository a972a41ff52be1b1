#!/usr/bin/env bash
# Merges the final result files of the shares of one optimization into one ranking.
#   scripts/merge-shares.sh -o <merged>_end_out.csv <share>_end_out.csv ...
#
# Each share is one parameter-set file of `vtbacktest -g <count> -s <size>`, run with
# `vtbacktest -r <name>_<nnnn>_a_in.csv` (on any machine, with the same configuration), which
# leaves <name>_<nnnn>_end_out.csv. Only such final result files are taken: every set must have
# run every test interval (its result and rank columns filled, not at the values a parameter-set
# file or an interval's result file holds), and where a share's folder holds its configuration
# vtbacktest.ini (as in the README's recipe), the shares' configurations must agree (comment lines,
# blank lines and blanks at the ends of lines aside). The merged file holds the header and every row of the shares'
# files, unchanged, in the order in which vtbacktest ranks its final results: by rank_all, highest
# first; equal rank_all texts by the rank of the last test interval, highest first, then by that
# of the interval before, and so on, and at last by idx (the order of the sets in the parameter-set
# file). Lines end in CR LF, as in the program's files. The file is written under a temporary name
# and then renamed; an existing file of that name is replaced, one of the shares' files never.
set -euo pipefail

usage() {
  echo "usage: scripts/merge-shares.sh -o <merged file> <share>_end_out.csv ..." >&2
  exit 2
}
fail() {
  echo "scripts/merge-shares.sh: $1" >&2
  exit 1
}

out=
while getopts "o:" opt; do
  case "$opt" in
    o) out=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ -n "$out" ] || { echo "scripts/merge-shares.sh: no merged file given (-o)" >&2; usage; }
[ $# -gt 0 ] || { echo "scripts/merge-shares.sh: no final result file of a share given" >&2; usage; }
# The folder of the merged file, looked at before any share is read.
out_dir=$(dirname -- "$out")
[ -d "$out_dir" ] || fail "the folder '$out_dir' of the merged file '$out' does not exist: create it first"

out_path=$(realpath -m -- "$out")
for f in "$@"; do
  case "$f" in
    *_end_out.csv) ;;
    *) fail "'$f' is no final result file of a share (its name does not end in _end_out.csv)" ;;
  esac
  [ -f "$f" ] && [ -r "$f" ] || fail "cannot read '$f'"
  grep -q '[^[:space:]]' "$f" || fail "'$f' is empty"
  [ "$(realpath -m -- "$f")" != "$out_path" ] || fail "the merged file '$out' would replace the share '$f'"
done

# The configurations beside the shares: each one must say what the first one says.
config_lines() {
  awk '{ sub(/\r$/, ""); sub(/[ \t]+$/, "") } /^[ \t]*([#;]|$)/ { next } { print FNR "\t" $0 }' <"$1"
}
first_config=
for f in "$@"; do
  config=$(dirname -- "$f")/vtbacktest.ini
  [ -f "$config" ] || continue
  [ -r "$config" ] || fail "cannot read the configuration '$config' of the share '$f'"
  if [ -z "$first_config" ]; then first_config=$config; continue; fi
  [ "$(realpath -- "$config")" != "$(realpath -- "$first_config")" ] || continue
  difference=$(awk -F '\t' '
    { setting = substr($0, length($1) + 2) }
    FILENAME == ARGV[1] { line[++n] = $1; text[n] = setting; next }
    ++i > n { printf "the first has no line for line %d of the second, \"%s\"", $1, setting; found = 1; exit }
    setting != text[i] {
      printf "line %d of the first is \"%s\", line %d of the second is \"%s\"", line[i], text[i], $1, setting
      found = 1
      exit
    }
    END { if (!found && i < n) printf "line %d of the first is \"%s\", the second has no line for it", line[i + 1], text[i + 1] }
  ' <(config_lines "$first_config") <(config_lines "$config"))
  [ -z "$difference" ] ||
    fail "'$f' is a share of another optimization: the configurations '$first_config' and '$config' differ (the shares of one optimization run with one configuration): $difference"
done

# awk would take a name with "=" for an assignment.
files=()
for f in "$@"; do
  if [[ "$f" == *=* && "$f" != /* ]]; then files+=("./$f"); else files+=("$f"); fi
done

tmp=$(mktemp -- "$out.XXXXXX" 2>/dev/null) || fail "cannot create a file in the folder '$out_dir' for '$out'"
trap 'rm -f "$tmp"' EXIT
export LC_ALL=C MERGE_TMP=$tmp

# The header goes to the merged file first; every row follows through sort with its keys in front
# (tab-separated): rank_all, the intervals' ranks from the last interval to the first, idx.
awk '
  function csv_split(line, out,   n, i, c, field, quoted) {
    n = 0; field = ""; quoted = 0
    for (i = 1; i <= length(line); i++) {
      c = substr(line, i, 1)
      if (quoted) {
        if (c == "\"") {
          if (substr(line, i + 1, 1) == "\"") { field = field c; i++ } else quoted = 0
        } else field = field c
      } else if (c == "\"") quoted = 1
      else if (c == ",") { out[++n] = field; field = "" }
      else field = field c
    }
    if (quoted) return -1
    out[++n] = field
    return n
  }
  function fail(msg) {
    printf "scripts/merge-shares.sh: %s\n", msg > "/dev/stderr"
    failed = 1
    exit 1
  }
  function number(text, what) {
    if (text !~ /^ *[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)? *$/)
      fail(sprintf("%s, line %d: %s is \"%s\", no number", FILENAME, line_no, what, text))
    return text
  }
  function header(line, f, n,   i) {
    if (first_file == "") {
      first_file = FILENAME
      ncols = n
      for (i = 1; i <= n; i++) {
        title[i] = f[i]
        column[f[i]] = i
        if (f[i] == "idx") col_idx = i
        else if (f[i] == "rank_all") col_all = i
        else if (f[i] == "rank_bal") col_bal = i
        else if (f[i] ~ /^rank_[a-g]$/) rank_col[++nranks] = i
      }
      if (!col_idx || !col_all || !nranks)
        fail(sprintf("%s is no final result file: its header lacks idx, rank_all or the rank of an interval", FILENAME))
      printf "%s\r\n", line > ENVIRON["MERGE_TMP"]
      close(ENVIRON["MERGE_TMP"])
      sorter = "sort -s -t \"$(printf \"\\t\")\""
      for (i = 1; i <= nranks + 1; i++) sorter = sorter " -k" i "," i "gr"
      sorter = sorter " -k" (nranks + 2) "," (nranks + 2) "n | cut -f " (nranks + 3) "- | awk '\''{ printf \"%s\\r\\n\", $0 }'\'' >>\"$MERGE_TMP\""
      return
    }
    for (i = 1; i <= (n > ncols ? n : ncols); i++)
      if (i > n || i > ncols || f[i] != title[i])
        fail(sprintf("%s has other columns than %s (another strategy, other keys in its section or other test intervals): column %d is \"%s\" there and \"%s\" here",
                     FILENAME, first_file, i, (i > ncols ? "" : title[i]), (i > n ? "" : f[i])))
  }
  # A set of a final result file has run every interval: its result and rank columns no longer
  # hold the values that a parameter-set file gives them ("0.0" and "0"; a run writes three
  # decimals), and the final ranking has filled rank_all and rank_bal.
  function final_result(f,   i, k, t, c, where) {
    where = sprintf("%s, line %d: the set with idx %s", FILENAME, line_no, f[col_idx])
    for (i = 1; i <= nranks; i++) {
      t = substr(title[rank_col[i]], 6)
      for (k = 1; k <= 6; k++) {
        c = column[t "_" result_key[k]]
        if (c && f[c] == "0.0")
          fail(sprintf("%s has not run test interval %s (%s is \"0.0\", as before a run): %s", where, t, title[c], not_final))
      }
      if (f[rank_col[i]] == "0")
        fail(sprintf("%s has no rank of test interval %s (%s is \"0\", as before a run): %s", where, t, title[rank_col[i]], not_final))
    }
    if (f[col_all] == "0" || (col_bal && f[col_bal] == "0"))
      fail(sprintf("%s has no final rank (rank_all and rank_bal are \"0\", as before the final ranking): %s", where, not_final))
  }
  function take(line,   n, i, f, keys) {
    line_no++
    if (line == "") return
    n = csv_split(line, f)
    if (n < 0) fail(sprintf("%s, line %d: a quoted field does not end on its line", FILENAME, line_no))
    if (!has_header) {
      has_header = 1
      header(line, f, n)
      return
    }
    if (n != ncols) fail(sprintf("%s, line %d: %d fields, the header has %d", FILENAME, line_no, n, ncols))
    if (f[col_idx] !~ /^[0-9]+$/) fail(sprintf("%s, line %d: idx is \"%s\", no whole number", FILENAME, line_no, f[col_idx]))
    if ((f[col_idx] + 0) in idx_file) {
      if (idx_fileno[f[col_idx] + 0] == fileno) fail(sprintf("the set with idx %s is twice in %s", f[col_idx], FILENAME))
      fail(sprintf("the set with idx %s is in %s and in %s: give each share once", f[col_idx], idx_file[f[col_idx] + 0], FILENAME))
    }
    idx_file[f[col_idx] + 0] = FILENAME
    idx_fileno[f[col_idx] + 0] = fileno
    final_result(f)
    keys = number(f[col_all], "rank_all")
    for (i = nranks; i >= 1; i--) keys = keys "\t" number(f[rank_col[i]], title[rank_col[i]])
    print keys "\t" f[col_idx] "\t" line | sorter
    sorting = 1
  }
  BEGIN {
    split("equity ath maxdd proffact ulcer kelly", result_key, " ")
    not_final = "only the final result files of shares (<name>_end_out.csv) can be merged, no parameter-set file and no result file of one test interval"
  }
  FNR == 1 { fileno++; has_header = 0; line_no = 0 }
  {
    sub(/\r$/, "")
    # A file with CR line ends comes as one record.
    if (index($0, "\r")) { m = split($0, parts, "\r"); for (j = 1; j <= m; j++) take(parts[j]) }
    else take($0)
  }
  END {
    if (failed) exit 1
    if (sorting && close(sorter) != 0) { print "scripts/merge-shares.sh: sorting failed" > "/dev/stderr"; exit 1 }
  }
' "${files[@]}"
chmod "$(printf '%o' $((0666 & ~$(umask))))" "$tmp"
mv -f "$tmp" "$out"
trap - EXIT
