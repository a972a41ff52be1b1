#!/usr/bin/env bash
# scripts/merge-shares.sh on small made-up final result files: the order of the merged ranking
# with its ties, the line ends it reads and writes, and the input it refuses (files that are no
# final result files, shares of other optimizations).
set -euo pipefail
merge="$(cd "$(dirname "$0")/.." && pwd)/merge-shares.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The configuration of the shares in this folder.
printf '[test]\nstrategy = ma3\n' >vtbacktest.ini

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

# A field of 10 MiB takes seconds, not hours: the work grows with the length of a line.
long=$(head -c 10485760 /dev/zero | tr '\0' x)
crlf long_end_out.csv "$header" "\"a, \"\"$long\",1,1,1,12,1.0,1.0,1.0,1.0,1.0" 'x,1,1,1,13,1.0,1.0,1.0,2.0,1.0'
crlf long_expected.csv "$header" 'x,1,1,1,13,1.0,1.0,1.0,2.0,1.0' "\"a, \"\"$long\",1,1,1,12,1.0,1.0,1.0,1.0,1.0"
"$merge" -o long_merged_end_out.csv long_end_out.csv && cmp -s long_merged_end_out.csv long_expected.csv ||
  fail "a share with a field of 10 MiB"
rm -f long_*.csv
unset long

# refused <status> <text in the message> <arguments>...: refused with that status and message
# (one line of text for status 1), the existing merged file unchanged, no temporary file left.
refused() {
  local status=$1 text=$2 rc=0
  shift 2
  echo old >out_end_out.csv
  "$merge" "$@" >stdout.txt 2>stderr.txt || rc=$?
  [ "$rc" -eq "$status" ] || fail "$* ended with $rc, not $status"
  grep -qF -- "$text" stderr.txt || fail "$*: message '$(cat stderr.txt)' lacks '$text'"
  [ "$status" -ne 1 ] || [ "$(wc -l <stderr.txt)" -eq 1 ] || fail "$*: not one line: '$(cat stderr.txt)'"
  ! LC_ALL=C grep -q '[[:cntrl:]]' stderr.txt || fail "$*: control characters in the message"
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
# Names that begin with a dash, after "--"; an output that is a folder; a file that is no text.
cp one_end_out.csv ./-one_end_out.csv
"$merge" -o -merged_end_out.csv -- -one_end_out.csv two_end_out.csv three_end_out.csv &&
  cmp -- -merged_end_out.csv merged_end_out.csv || fail "names that begin with a dash"
: >./-blank_end_out.csv
refused 1 "'-blank_end_out.csv' is empty" -o out_end_out.csv -- one_end_out.csv -blank_end_out.csv
crlf ./-short_end_out.csv "$header" 'x,1,1,1,11,1.0,1.0,1.0,1.0'
refused 1 "-short_end_out.csv, line 2: 9 fields, the header has 10" -o out_end_out.csv -- -short_end_out.csv
mkdir folder
refused 1 "the merged file 'folder' is a folder" -o folder one_end_out.csv
[ -z "$(ls folder)" ] || fail "a file was written into the folder given as the merged file"
# The start of a zip archive, under the name of a share.
{ printf 'PK\003\004\024\000\000\000\010\000'; cat one_end_out.csv; } >zip_end_out.csv
refused 1 "'zip_end_out.csv' is not a text CSV file" -o out_end_out.csv one_end_out.csv zip_end_out.csv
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

# Shares in folders that hold their configuration (vtbacktest.ini): the configurations must agree
# in their keys and values as vtbacktest reads them.
"$merge" -o one_two_end_out.csv one_end_out.csv two_end_out.csv || fail "merge of two shares"
mkdir s1 s2 s3
cp one_end_out.csv s1/
cp two_end_out.csv s2/
cp three_end_out.csv s3/
printf '%s\n' '[test]' 'strategy = ma3' '# fees in per cent' 'fees = 0.1' 'cryptocompare_key = key-one' '' '[debug]' \
  'debug_vtbacktest = 0' '' '[ma3]' 'len_max = 24 48' 'buyshare = 0.1 0.2' 'sl_usage = yes' >s1/vtbacktest.ini
differ="'s2/two_end_out.csv' is a share of another optimization: the configurations 's1/vtbacktest.ini' and \
's2/vtbacktest.ini' differ (the shares of one optimization run with one configuration): "
unreadable="the configuration 's2/vtbacktest.ini' of the share 's2/two_end_out.csv' cannot be read as vtbacktest reads it: "
# <what the merge does: "merges" or a text of its message> <the lines of s2/vtbacktest.ini>...
config_cases=(
  # Line ends, blanks, comments, a UTF-8 mark, the case of keys, the order of keys and sections,
  # the forms of a number, other [debug] levels and another key of the price service: one reading.
  "merges" $'\xef\xbb\xbf; a copy\r' '[ma3]' 'BuyShare=.10   2e-1' '  # windows' 'len_max : 24 48 ' 'sl_usage = yes' \
    '[test]' ' strategy=ma3  ' 'fees = 1E-1' 'cryptocompare_key = key-two' '[debug]' 'debug_vtbacktest = 3'
  "merges" '[test]' 'strategy = ma3' 'fees = +0.100e0' 'cryptocompare_key =' '[ma3]' 'len_max = 24 48' \
    'buyshare = 0.1 0.2' 'sl_usage = yes'
  "$differ[test] fees is \"0.1\" in the first and \"0.2\" in the second" '[test]' 'strategy = ma3' 'fees = 0.2' \
    '[ma3]' 'len_max = 24 48' 'buyshare = 0.1 0.2' 'sl_usage = yes'
  # A "#" after a value belongs to the value; texts compare as texts.
  "$differ[test] fees is \"0.1\" in the first and \"0.1 # per cent\" in the second" '[test]' 'strategy = ma3' \
    'fees = 0.1 # per cent' '[ma3]' 'len_max = 24 48' 'buyshare = 0.1 0.2' 'sl_usage = yes'
  "$differ[ma3] sl_usage is \"yes\" in the first and \"Yes\" in the second" '[test]' 'strategy = ma3' 'fees = 0.1' \
    '[ma3]' 'len_max = 24 48' 'buyshare = 0.1 0.2' 'sl_usage = Yes'
  # Section names count as written; an indented line continues the value above.
  "$differ[test] strategy is \"ma3\" in the first, the second has no such key" '[Test]' 'strategy = ma3' 'fees = 0.1' \
    '[ma3]' 'len_max = 24 48' 'buyshare = 0.1 0.2' 'sl_usage = yes'
  "$differ[ma3] len_max is \"24 48\" in the first and \"24\\n48\" in the second" '[test]' 'strategy = ma3' \
    'fees = 0.1' '[ma3]' 'len_max = 24' '  48' 'buyshare = 0.1 0.2' 'sl_usage = yes'
  "$differ[ma3] len_min is \"12\" in the second, the first has no such key" '[test]' 'strategy = ma3' 'fees = 0.1' \
    '[ma3]' 'len_max = 24 48' 'buyshare = 0.1 0.2' 'sl_usage = yes' 'len_min = 12'
  "${unreadable}line 4: key 'fees' already exists in section 'test'" '[test]' 'strategy = ma3' 'fees = 0.1' \
    'fees = 0.1' '[ma3]' 'len_max = 24 48' 'buyshare = 0.1 0.2' 'sl_usage = yes'
  "${unreadable}line 1: file contains no section header before its first key" 'fees = 0.1' '[test]'
)
expected=
lines=()
check_config_case() {
  [ -n "$expected" ] || return 0
  printf '%s\n' "${lines[@]}" >s2/vtbacktest.ini
  if [ "$expected" = merges ]; then
    "$merge" -o folders_end_out.csv s1/one_end_out.csv s2/two_end_out.csv 2>stderr.txt &&
      cmp -s folders_end_out.csv one_two_end_out.csv && [ ! -s stderr.txt ] ||
      fail "configurations that agree: $(cat stderr.txt) (${lines[*]})"
  else
    refused 1 "$expected" -o out_end_out.csv s1/one_end_out.csv s2/two_end_out.csv
  fi
}
for word in "${config_cases[@]}"; do
  if [ "$word" = merges ] || [[ "$word" == "$differ"* || "$word" == "$unreadable"* ]]; then
    check_config_case
    expected=$word
    lines=()
  else
    lines+=("$word")
  fi
done
check_config_case
# A secret is never shown: the key of the price service is left out.
printf '[test]\nstrategy = ma3\nfees = 0.2\ncryptocompare_key = key-two\n' >s2/vtbacktest.ini
refused 1 "$differ" -o out_end_out.csv s1/one_end_out.csv s2/two_end_out.csv
! grep -q key- stderr.txt || fail "the key of the price service was shown"
# A share without its configuration beside it (run with -c) is told, in one line, and merged.
cp s1/vtbacktest.ini s2/
"$merge" -o folders_end_out.csv s1/one_end_out.csv s2/two_end_out.csv s3/three_end_out.csv 2>stderr.txt &&
  cmp -s folders_end_out.csv merged_end_out.csv || fail "a share without its configuration"
[ "$(cat stderr.txt)" = "scripts/merge-shares.sh: the configuration of the share 's3/three_end_out.csv' was not \
compared: there is no 's3/vtbacktest.ini' (the share ran with -c <file>?)" ] ||
  fail "a share without its configuration: '$(cat stderr.txt)'"

# Per-cent values compare as vtbacktest reads them (it drops the "%"): 20%, 20.0% and 20 agree.
printf '%s\n' '[test]' 'strategy = ma3' '[ma3]' 'reinvest = 20% 30%' >s1/vtbacktest.ini
printf '%s\n' '[test]' 'strategy = ma3' '[ma3]' 'reinvest = 20.0% 30' >s2/vtbacktest.ini
"$merge" -o folders_end_out.csv s1/one_end_out.csv s2/two_end_out.csv 2>stderr.txt &&
  cmp -s folders_end_out.csv one_two_end_out.csv && [ ! -s stderr.txt ] || fail "per-cent values: $(cat stderr.txt)"
printf '%s\n' '[test]' 'strategy = ma3' '[ma3]' 'reinvest = 20% 25%' >s2/vtbacktest.ini
refused 1 "$differ[ma3] reinvest is \"20% 30%\" in the first and \"20% 25%\" in the second" -o out_end_out.csv \
  s1/one_end_out.csv s2/two_end_out.csv

# A thousand shares, each in a folder of its own with the example's configuration (as the README's
# job array leaves them), merge in seconds: the script starts no process per share (it took over
# ten minutes when it did).
mkdir many
cd many
example=$(<"$(dirname "$merge")/../examples/vtbacktest.ini")
mkdir s{0000..0999}
for i in {0..999}; do
  printf -v share 's%04d' "$i"
  printf '%s\n' "$example" >"$share/vtbacktest.ini"
  crlf "$share/${share}_end_out.csv" "$header" "x$i,1,1,1,$i,1.000,1.000,1.$((i % 10))00,1.000,1.00"
done
"$merge" -o merged_end_out.csv s*/s*_end_out.csv 2>stderr.txt || fail "a thousand shares: $(cat stderr.txt)"
[ "$(wc -l <merged_end_out.csv)" -eq 1001 ] && [ ! -s stderr.txt ] || fail "a thousand shares: not every row merged"
# Equal rank_all: the highest rank_c first, then idx.
[ "$(sed -n '2p;3p;1001p' merged_end_out.csv)" = $'x9,1,1,1,9,1.000,1.000,1.900,1.000,1.00\r
x19,1,1,1,19,1.000,1.000,1.900,1.000,1.00\r
x990,1,1,1,990,1.000,1.000,1.000,1.000,1.00\r' ] || fail "a thousand shares: the order of the ranking"
cd "$work"

[ "$failures" -eq 0 ] || exit 1
echo "merge-shares: all cases passed"
