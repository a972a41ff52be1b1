#!/usr/bin/env bash
# scripts/merge-shares.sh on small made-up final result files: the order of the merged ranking
# with its ties, the line ends it reads and writes, and the input it refuses (files that are no
# final result files, shares of other optimizations).
set -euo pipefail
merge="$(cd "$(dirname "$0")/.." && pwd)/merge-shares.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

failures=0
fail() { echo "FAILED: $1" >&2; failures=$((failures + 1)); }
# crlf <file> <line>...: the lines with CR LF ends
crlf() { local f=$1; shift; printf '%s\r\n' "$@" >"$f"; }

header='name,a_equity,b_equity,c_equity,idx,rank_a,rank_b,rank_c,rank_all,rank_bal'
# Three intervals. Equal rank_all texts are ordered by rank_c, then rank_b, then rank_a, then idx;
# numbers compare as numbers (10.500 above 9.000, idx 9 before 10); "0.0" is the text of a set
# whose mean could not be formed.
crlf one_end_out.csv "$header" \
  'i0,1,1,1,0,1.200,0.900,0.950,1.000,1.00' \
  'i1,1,1,1,1,1.100,0.900,1.000,1.000,1.00' \
  'i2,1,1,1,2,1.000,1.000,1.000,0.900,1.00' \
  'i3,1,1,1,3,1.000,1.000,0.950,1.000,1.00' \
  '"a, ""quoted"" name",1,1,1,9,1.200,0.900,0.950,1.000,1.00'
printf '%s\n' "$header" \
  'i4,1,1,1,4,1.300,0.900,0.950,1.000,1.00' \
  'i5,1,1,1,5,1.000,1.000,1.000,9.000,1.00' \
  'i6,1,1,1,6,1.200,0.900,0.950,1.000,1.00' \
  'i10,1,1,1,10,1.200,0.900,0.950,1.000,1.00' >two_end_out.csv
printf '%s\r' "$header" \
  'i7,1,1,1,7,1.000,1.000,1.000,10.500,1.00' \
  'i8,1,1,1,8,0.000,1.000,1.000,0.0,0.0' >three_end_out.csv

if "$merge" -o merged_end_out.csv one_end_out.csv two_end_out.csv three_end_out.csv; then
  crlf expected.csv "$header" \
    'i7,1,1,1,7,1.000,1.000,1.000,10.500,1.00' \
    'i5,1,1,1,5,1.000,1.000,1.000,9.000,1.00' \
    'i1,1,1,1,1,1.100,0.900,1.000,1.000,1.00' \
    'i3,1,1,1,3,1.000,1.000,0.950,1.000,1.00' \
    'i4,1,1,1,4,1.300,0.900,0.950,1.000,1.00' \
    'i0,1,1,1,0,1.200,0.900,0.950,1.000,1.00' \
    'i6,1,1,1,6,1.200,0.900,0.950,1.000,1.00' \
    '"a, ""quoted"" name",1,1,1,9,1.200,0.900,0.950,1.000,1.00' \
    'i10,1,1,1,10,1.200,0.900,0.950,1.000,1.00' \
    'i2,1,1,1,2,1.000,1.000,1.000,0.900,1.00' \
    'i8,1,1,1,8,0.000,1.000,1.000,0.0,0.0'
  cmp merged_end_out.csv expected.csv || { diff merged_end_out.csv expected.csv >&2; fail "merged ranking"; }
  [ "$(stat -c %a merged_end_out.csv)" = "$(printf '%o' $((0666 & ~$(umask))))" ] || fail "permissions of the merged file"
else
  fail "merge of good files"
fi

# Shares whose sets all left (header only) add nothing; a file name with "=" is a file.
crlf empty=share_end_out.csv "$header"
"$merge" -o only_header_end_out.csv empty=share_end_out.csv && cmp only_header_end_out.csv empty=share_end_out.csv ||
  fail "header-only share"

# refused <status> <text in the message> <arguments>...: refused with that status and message,
# the existing merged file unchanged, no temporary file left.
refused() {
  local status=$1 text=$2 rc=0
  shift 2
  echo old >out_end_out.csv
  "$merge" "$@" >stdout.txt 2>stderr.txt || rc=$?
  [ "$rc" -eq "$status" ] || fail "$* ended with $rc, not $status"
  grep -qF -- "$text" stderr.txt || fail "$*: message '$(cat stderr.txt)' lacks '$text'"
  [ "$(cat out_end_out.csv)" = old ] || fail "$*: the merged file was changed"
  [ -z "$(ls out_end_out.csv.* 2>/dev/null)" ] || fail "$*: a temporary file was left"
  [ ! -s stdout.txt ] || fail "$*: wrote to standard output"
}
cp one_end_out.csv one_copy.csv
refused 2 "no final result file of a share given" -o out_end_out.csv
refused 2 "no merged file given" one_end_out.csv
refused 1 "'missing_end_out.csv'" -o out_end_out.csv one_end_out.csv missing_end_out.csv
refused 1 "'one_copy.csv' is no final result file" -o out_end_out.csv one_copy.csv
: >blank_end_out.csv
refused 1 "'blank_end_out.csv' is empty" -o out_end_out.csv one_end_out.csv blank_end_out.csv
refused 1 "the set with idx 0 is in one_end_out.csv and in one_end_out.csv" -o out_end_out.csv one_end_out.csv \
  two_end_out.csv one_end_out.csv
crlf twice_end_out.csv "$header" 'x,1,1,1,11,1.0,1.0,1.0,1.0,1.0' 'y,1,1,1,11,1.0,1.0,1.0,1.0,1.0'
refused 1 "the set with idx 11 is twice in twice_end_out.csv" -o out_end_out.csv twice_end_out.csv
refused 1 "the merged file 'one_end_out.csv' would replace the share 'one_end_out.csv'" -o one_end_out.csv \
  one_end_out.csv two_end_out.csv
cmp one_end_out.csv one_copy.csv || fail "a share's file was changed"
# Another strategy or other intervals: other columns.
crlf other_end_out.csv 'name,a_equity,b_equity,idx,rank_a,rank_b,rank_all,rank_bal' 'x,1,1,11,1.0,1.0,1.0,1.0'
refused 1 "other_end_out.csv has other columns than one_end_out.csv" -o out_end_out.csv one_end_out.csv \
  other_end_out.csv
crlf nocols_end_out.csv 'name,equity' 'x,1'
refused 1 "nocols_end_out.csv is no final result file" -o out_end_out.csv nocols_end_out.csv
crlf short_end_out.csv "$header" 'x,1,1,1,11,1.0,1.0,1.0,1.0'
refused 1 "short_end_out.csv, line 2: 9 fields, the header has 10" -o out_end_out.csv short_end_out.csv
crlf rank_end_out.csv "$header" 'x,1,1,1,11,1.0,high,1.0,1.0,1.0'
refused 1 'rank_end_out.csv, line 2: rank_b is "high", no number' -o out_end_out.csv one_end_out.csv rank_end_out.csv
crlf idx_end_out.csv "$header" 'x,1,1,1,4.0,1.0,1.0,1.0,1.0,1.0'
refused 1 'idx_end_out.csv, line 2: idx is "4.0", no whole number' -o out_end_out.csv idx_end_out.csv
crlf quote_end_out.csv "$header" '"x,1,1,1,11,1.0,1.0,1.0,1.0,1.0'
refused 1 "quote_end_out.csv, line 2: a quoted field does not end on its line" -o out_end_out.csv quote_end_out.csv
# Only final result files: every set has run every interval (its results and ranks no longer at
# the values of a parameter-set file, "0.0" and "0") and has its final rank.
crlf sets_end_out.csv "$header" 'x,0.0,0.0,0.0,11,0,0,0,0,0'
refused 1 "sets_end_out.csv, line 2: the set with idx 11 has not run test interval a (a_equity is \"0.0\", as before a run)" \
  -o out_end_out.csv one_end_out.csv sets_end_out.csv
crlf after_b_end_out.csv "$header" 'x,1,1,0.0,11,1.0,1.0,0,0,0'
refused 1 "after_b_end_out.csv, line 2: the set with idx 11 has not run test interval c" -o out_end_out.csv \
  after_b_end_out.csv
crlf unranked_end_out.csv "$header" 'x,1,1,1,11,1.0,0,1.0,1.0,1.0'
refused 1 "unranked_end_out.csv, line 2: the set with idx 11 has no rank of test interval b (rank_b is \"0\"" \
  -o out_end_out.csv unranked_end_out.csv
crlf after_c_end_out.csv "$header" 'x,1,1,1,11,1.0,1.0,1.0,0,0'
refused 1 "after_c_end_out.csv, line 2: the set with idx 11 has no final rank" -o out_end_out.csv one_end_out.csv \
  after_c_end_out.csv
# A merged file in a folder that does not exist: one message naming the folder, no other line.
refused 1 "scripts/merge-shares.sh: the folder 'missing/deeper' of the merged file 'missing/deeper/m_end_out.csv' does \
not exist: create it first" -o missing/deeper/m_end_out.csv one_end_out.csv
[ "$(wc -l <stderr.txt)" -eq 1 ] || fail "a merged file in a missing folder: $(cat stderr.txt)"

# Shares in folders that hold their configuration (vtbacktest.ini): the configurations must agree,
# comment lines, blank lines, blanks at line ends and line ends aside.
mkdir s1 s2 s3 s4
cp one_end_out.csv s1/
cp two_end_out.csv s2/
cp three_end_out.csv s3/
printf '[test]\nstrategy = ma3\n# fees in per cent\nfees = 0.1\n\n[ma3]\nlen_max = 24 48\n' >s1/vtbacktest.ini
printf '; a copy\r\n[test]\r\nstrategy = ma3  \r\n\r\nfees = 0.1\r\n[ma3]\r\n  # windows\r\nlen_max = 24 48\r\n' \
  >s2/vtbacktest.ini
"$merge" -o folders_end_out.csv s1/one_end_out.csv s2/two_end_out.csv s3/three_end_out.csv &&
  cmp folders_end_out.csv merged_end_out.csv || fail "shares with agreeing configurations"
printf '[test]\nstrategy = ma3\nfees = 0.2\n[ma3]\nlen_max = 24 48\n' >s3/vtbacktest.ini
refused 1 "'s3/three_end_out.csv' is a share of another optimization: the configurations 's1/vtbacktest.ini' and \
's3/vtbacktest.ini' differ (the shares of one optimization run with one configuration): line 4 of the first is \
\"fees = 0.1\", line 3 of the second is \"fees = 0.2\"" -o out_end_out.csv s1/one_end_out.csv s2/two_end_out.csv \
  s3/three_end_out.csv
printf '[test]\nstrategy = ma3\nfees = 0.1\n[ma3]\nlen_max = 24 48\nlen_min = 12\n' >s3/vtbacktest.ini
refused 1 "differ (the shares of one optimization run with one configuration): the first has no line for line 6 of the \
second, \"len_min = 12\"" -o out_end_out.csv s1/one_end_out.csv s3/three_end_out.csv
printf '[test]\nstrategy = ma3\nfees = 0.1\n' >s3/vtbacktest.ini
refused 1 "differ (the shares of one optimization run with one configuration): line 6 of the first is \"[ma3]\", the \
second has no line for it" -o out_end_out.csv s1/one_end_out.csv s3/three_end_out.csv
# A folder without its configuration is not compared.
cp three_end_out.csv s4/
"$merge" -o folders_end_out.csv s1/one_end_out.csv s2/two_end_out.csv s4/three_end_out.csv || fail "a share without configuration"

[ "$failures" -eq 0 ] || exit 1
echo "merge-shares: all cases passed"
