#!/usr/bin/env bash
# Merges the final result files of the shares of one optimization into one ranking.
#   scripts/merge-shares.sh -o <merged>_end_out.csv [--] <share>_end_out.csv ...
#
# Each share is one parameter-set file of `vtbacktest -g <count> -s <size>`, run with
# `vtbacktest -r <name>_<nnnn>_a_in.csv` (on any machine, with the same configuration), which
# leaves <name>_<nnnn>_end_out.csv. Only such final result files are taken: every set must have
# run every test interval (its result and rank columns filled, not at the values a parameter-set
# file or an interval's result file holds), and where a share's folder holds its configuration
# vtbacktest.ini (as in the README's recipe), the shares' configurations must agree in their keys
# and values as vtbacktest reads them (see compare_configurations); a share without one is told
# as not compared. The merged file holds the header and every row of the shares' files,
# unchanged, in the order in which vtbacktest ranks its final results: by rank_all, highest first;
# equal rank_all texts by the rank of the last test interval, highest first, then by that of the
# interval before, and so on, and at last by idx (the order of the sets in the parameter-set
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

# Every check below runs once over all the files (one grep, one realpath), not once per share, so
# that a thousand shares take seconds: a process started per share costs more than the merge.
# listed <array> <grep options> -- <files>...: the files that grep names (as they were given), as
# keys of the associative array.
listed() {
  local -n into=$1
  local name
  shift
  while IFS= read -r -d '' name; do into[$name]=1; done < <(LC_ALL=C grep -aZ "$@" 2>/dev/null || true)
}
# share_name <file>: whether the name is one of a share's final result file.
share_name() { case "$1" in *_end_out.csv) return 0 ;; *) return 1 ;; esac; }
# The files that hold control characters other than blanks and line ends (a zip archive or another
# binary file holds them), and those without a character other than blanks, among the shares up to
# the first that is told below for its name or as unreadable (a FIFO is never read).
declare -A binary=() blank=()
readable=()
for f in "$@"; do
  share_name "$f" && [ -f "$f" ] && [ -r "$f" ] || break
  readable+=("$f")
done
if [ "${#readable[@]}" -gt 0 ]; then
  listed binary -l -P '[\x00-\x08\x0e-\x1f\x7f]' -- "${readable[@]}"
  listed blank -L -e '[^[:space:]]' -- "${readable[@]}"
fi

[ ! -d "$out" ] ||
  fail "the merged file '$out' is a folder: -o names the file to write (for example '${out%/}/vtbacktest_end_out.csv')"
# The full names of the merged file and of the shares, in their order.
mapfile -d '' -t paths < <(realpath -m -z -- "$out" "$@")
[ "${#paths[@]}" -eq $(($# + 1)) ] || fail "cannot resolve the names of the merged file and the shares"
i=0
for f in "$@"; do
  i=$((i + 1))
  share_name "$f" || fail "'$f' is no final result file of a share (its name does not end in _end_out.csv)"
  [ -f "$f" ] && [ -r "$f" ] || fail "cannot read '$f'"
  [ -z "${blank[$f]-}" ] || fail "'$f' is empty"
  [ -z "${binary[$f]-}" ] ||
    fail "'$f' is not a text CSV file (it holds control characters: a zip archive or another binary file?)"
  [ "${paths[i]}" != "${paths[0]}" ] || fail "the merged file '$out' would replace the share '$f'"
done

# compare_configurations (<kind> <configuration> <its share> <its full name>)...: walks the
# configurations beside the shares in the order of the shares and compares each with the first;
# the kind is "note" for a share without one (told in a line), "unreadable" or "binary" for one
# that is refused as it stands, "config" for one to compare. It ends with status 1 at the first
# configuration that is refused or that differs from the first (the first key whose values differ
# told), and prints nothing more where they agree. A configuration whose full name is the first
# one's is not read again. Each is read as vtbacktest reads its INI file:
# lines end at LF, blanks (space, tab, CR, FF, VT) around a line, a key and a value do not count, a
# line whose first character is "#" or ";" is a comment (a "#" after a value belongs to the value),
# a line indented deeper than its key continues that key's value on a new line until a blank line,
# section names count as written and keys in lower case, a UTF-8 mark at the start does not count;
# a section or a key twice, a key before the first section, a line without "=" or ":" or a key
# without a name is refused, as vtbacktest refuses it. The order of sections and keys does not
# count. Values compare word by word (words apart by blanks, the lines of a continued value apart):
# a word in the form of a decimal (sign, digits, point, exponent; nan, inf, infinity in any case)
# as that number, by its digits and exponent (0.1, 0.10 and 1e-1 agree), also with "%" signs in it
# (a per-cent value: vtbacktest drops them, so 20%, 20.0% and 20 agree), any other word as its
# text. [debug] is left out (it sets what the programs print, never a result), and so is [test]
# cryptocompare_key: a secret, never printed, each machine's own, used only to download candles.
compare_configurations() {
  LC_ALL=C awk '
    function strip(text) { sub(/^[ \t\r\f\v]+/, "", text); sub(/[ \t\r\f\v]+$/, "", text); return text }
    function refuse(t, what) {
      fail(sprintf("the configuration \047%s\047 of the share \047%s\047 cannot be read as vtbacktest reads it: %s",
                   config[t], share[t], what))
    }
    function fail(what) {
      printf "scripts/merge-shares.sh: %s\n", what > "/dev/stderr"
      exit 1
    }
    function read_ini(t,   path, line, got, lineno, content, c, indent, key, key_indent, section, in_section, sep, name) {
      path = config[t]
      key = ""
      while ((got = (getline line < path)) > 0) {
        if (++lineno == 1 && substr(line, 1, 3) == "\357\273\277") line = substr(line, 4)
        content = strip(line)
        c = substr(content, 1, 1)
        if (c == "#" || c == ";") continue
        if (content == "") { key = ""; continue }
        match(line, /^[ \t\r\f\v]*/)
        indent = RLENGTH
        if (key != "" && indent > key_indent) { value[t, section, key] = value[t, section, key] "\n" content; continue }
        key = ""
        if (c == "[") {
          if (substr(content, length(content)) != "]" || length(content) < 3) refuse(t, "line " lineno ": malformed section header")
          section = substr(content, 2, length(content) - 2)
          if ((t, section) in has_section) refuse(t, "line " lineno ": section \047" section "\047 already exists")
          has_section[t, section] = 1
          sections[t, ++nsections[t]] = section
          in_section = 1
          continue
        }
        if (!in_section) refuse(t, "line " lineno ": file contains no section header before its first key")
        sep = match(content, /[=:]/)
        if (!sep) refuse(t, "line " lineno ": line is neither a section, a key with a value nor a comment")
        name = tolower(strip(substr(content, 1, sep - 1)))
        if (name == "") refuse(t, "line " lineno ": key without a name")
        if ((t, section, name) in value) refuse(t, "line " lineno ": key \047" name "\047 already exists in section \047" section "\047")
        value[t, section, name] = strip(substr(content, sep + 1))
        keys[t, section, ++nkeys[t, section]] = name
        key = name
        key_indent = indent
      }
      if (got < 0) refuse(t, "a read error")
      close(path)
    }
    # A decimal as its digits without leading and trailing zeros and its exponent ("0.10" and
    # "1e-1" give "1e-1"), any other word as it is.
    function word_form(word,   sign, e, exponent, exponent_sign, point, plain) {
      if (index(word, "%")) {
        plain = word
        gsub(/%/, "", plain)
        if (plain ~ /^[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$/ || tolower(plain) ~ /^[-+]?(nan|inf|infinity)$/)
          word = plain
      }
      if (word !~ /^[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$/) {
        e = tolower(word)
        if (e ~ /^[-+]?(nan|inf|infinity)$/) return (e ~ /^-/ ? "-" : "") (e ~ /nan/ ? "nan" : "inf")
        return word
      }
      sign = word ~ /^-/ ? "-" : ""
      sub(/^[-+]/, "", word)
      exponent = 0
      if ((e = match(word, /[eE]/))) {
        exponent = substr(word, e + 1)
        word = substr(word, 1, e - 1)
        exponent_sign = exponent ~ /^-/ ? -1 : 1
        sub(/^[-+]?0*/, "", exponent)
        if (length(exponent) > 9) return sign word "e" (exponent_sign < 0 ? "-" : "") exponent
        exponent = exponent_sign * exponent
      }
      if ((point = index(word, "."))) {
        exponent -= length(word) - point
        word = substr(word, 1, point - 1) substr(word, point + 1)
      }
      sub(/^0+/, "", word)
      if (word == "") return sign "0"
      if (match(word, /0+$/)) {
        exponent += RLENGTH
        word = substr(word, 1, RSTART - 1)
      }
      return sign word "e" exponent
    }
    function value_form(text,   lines, nlines, i, words, nwords, j, line, form) {
      nlines = split(text, lines, "\n")
      for (i = 1; i <= nlines; i++) {
        nwords = split(lines[i], words, /[ \t\r\f\v]+/)
        line = ""
        for (j = 1; j <= nwords; j++)
          if (words[j] != "") line = line (line == "" ? "" : " ") word_form(words[j])
        form = form (i > 1 ? "\n" : "") line
      }
      return form
    }
    function shown(text) { gsub(/\n/, "\\n", text); return "\"" text "\"" }
    function left_out(section, key) { return section == "debug" || (section == "test" && key == "cryptocompare_key") }
    # The first key of configuration t (in its order) that the other one lacks or holds with
    # another value, told as "[section] key is ...".
    function first_difference(t,   other, i, j, section, key) {
      other = 3 - t
      for (i = 1; i <= nsections[t]; i++) {
        section = sections[t, i]
        for (j = 1; j <= nkeys[t, section]; j++) {
          key = keys[t, section, j]
          if (left_out(section, key)) continue
          if (!((other, section, key) in value))
            return sprintf("[%s] %s is %s in the %s, the %s has no such key", section, key, shown(value[t, section, key]),
                           t == 1 ? "first" : "second", t == 1 ? "second" : "first")
          if (value_form(value[1, section, key]) != value_form(value[2, section, key]))
            return sprintf("[%s] %s is %s in the first and %s in the second", section, key, shown(value[1, section, key]),
                           shown(value[2, section, key]))
        }
      }
      return ""
    }
    # Forgets what read_ini(2) read (the entries whose first index is 2).
    function forget_second(   k) {
      for (k in value) if (k ~ /^2/) delete value[k]
      for (k in has_section) if (k ~ /^2/) delete has_section[k]
      for (k in sections) if (k ~ /^2/) delete sections[k]
      for (k in nsections) if (k ~ /^2/) delete nsections[k]
      for (k in keys) if (k ~ /^2/) delete keys[k]
      for (k in nkeys) if (k ~ /^2/) delete nkeys[k]
    }
    BEGIN {
      for (a = 1; a + 3 < ARGC; a += 4) {
        kind = ARGV[a]; config[2] = ARGV[a + 1]; share[2] = ARGV[a + 2]
        if (kind == "note") {
          printf "scripts/merge-shares.sh: the configuration of the share \047%s\047 was not compared: there is no \047%s\047 (the share ran with -c <file>?)\n",
                 share[2], config[2] > "/dev/stderr"
          continue
        }
        if (kind == "unreadable") fail(sprintf("cannot read the configuration \047%s\047 of the share \047%s\047", config[2], share[2]))
        if (kind == "binary")
          fail(sprintf("the configuration \047%s\047 of the share \047%s\047 is not a text file (it holds control characters)", config[2], share[2]))
        if (first_real == "") { config[1] = config[2]; share[1] = share[2]; first_real = ARGV[a + 3]; continue }
        if (ARGV[a + 3] == first_real) continue
        if (!first_read) { read_ini(1); first_read = 1 }
        forget_second()
        read_ini(2)
        difference = first_difference(1)
        if (difference == "") difference = first_difference(2)
        if (difference != "")
          fail(sprintf("\047%s\047 is a share of another optimization: the configurations \047%s\047 and \047%s\047 differ (the shares of one optimization run with one configuration): %s",
                       share[2], config[1], config[2], difference))
      }
    }
  ' "$@"
}

# The configurations beside the shares, in the order of the shares: each one must say what the
# first one says. The shares after one that cannot be read are not looked at.
entries=()
configs=()
for f in "$@"; do
  dir=.  # as dirname names the folder
  if [[ $f == */* ]]; then
    dir=${f%/*}
    while [[ $dir == */ ]]; do dir=${dir%/}; done
    [ -n "$dir" ] || dir=/
  fi
  config=$dir/vtbacktest.ini
  if [ ! -e "$config" ] && [ ! -L "$config" ]; then
    entries+=(note "$config" "$f")
    continue
  fi
  if ! [ -f "$config" ] || ! [ -r "$config" ]; then
    entries+=(unreadable "$config" "$f")
    break
  fi
  entries+=(config "$config" "$f")
  configs+=("$config")
done
if [ "${#entries[@]}" -gt 0 ]; then
  declare -A binary_config=()
  real_configs=()
  if [ "${#configs[@]}" -gt 0 ]; then
    listed binary_config -l -P '[\x00-\x08\x0e-\x1f\x7f]' -- "${configs[@]}"
    mapfile -d '' -t real_configs < <(realpath -z -- "${configs[@]}")
    [ "${#real_configs[@]}" -eq "${#configs[@]}" ] || fail "cannot resolve the names of the shares' configurations"
  fi
  walk=()
  k=0
  for ((e = 0; e < ${#entries[@]}; e += 3)); do
    kind=${entries[e]} config=${entries[e + 1]} real=
    if [ "$kind" = config ]; then
      real=${real_configs[k]}
      k=$((k + 1))
      [ -z "${binary_config[$config]-}" ] || kind=binary
    fi
    walk+=("$kind" "$config" "${entries[e + 2]}" "$real")
  done
  compare_configurations "${walk[@]}" || exit 1
fi

tmp=$(mktemp -- "$out.XXXXXX" 2>&1) || fail "cannot write next to '$out': ${tmp##*: }"
trap 'rm -f -- "$tmp"' EXIT
export LC_ALL=C MERGE_TMP=$tmp

# The header goes to the merged file first; every row follows through sort with its keys in front
# (tab-separated): rank_all, the intervals' ranks from the last interval to the first, idx. The
# shares are read with getline from the names as given: awk takes no file operand for an option
# or an assignment then ("-x_end_out.csv", "a=b_end_out.csv").
awk '
  # The fields of a CSV line, unquoted (a quote opens or closes a quoted part, two quotes within
  # one stand for a quote), or -1 where a quoted part does not end on the line. The line is cut at
  # its quotes and the parts between them at their commas, so that the work grows with the length
  # of the line, however long one field is.
  function csv_split(line, out,   nq, q, k, nc, c, j, n, np, chunk) {
    n = 0; np = 0
    nq = split(line, q, "\"")
    if (nq == 0) { out[1] = ""; return 1 }
    if (nq % 2 == 0) return -1
    for (k = 1; k <= nq; k++) {
      if (k % 2 == 0) { chunk[++np] = q[k]; continue }
      # Between two quoted parts, no character: two quotes within a quoted part.
      if (q[k] == "" && k > 1 && k < nq) { chunk[++np] = "\""; continue }
      nc = split(q[k], c, ",")
      for (j = 1; j <= nc; j++) {
        if (j > 1) { out[++n] = joined(chunk, np); np = 0 }
        chunk[++np] = c[j]
      }
    }
    out[++n] = joined(chunk, np)
    return n
  }
  # The chunks 1 .. n joined in pairs, then in pairs of pairs, and so on: each character is
  # copied once per round, not once per chunk that follows it.
  function joined(chunk, n,   i, m) {
    if (n == 0) return ""
    while (n > 1) {
      m = 0
      for (i = 1; i <= n; i += 2) chunk[++m] = i < n ? chunk[i] chunk[i + 1] : chunk[i]
      n = m
    }
    return chunk[1]
  }
  function fail(msg) {
    printf "scripts/merge-shares.sh: %s\n", msg > "/dev/stderr"
    exit 1
  }
  function number(text, what) {
    if (text !~ /^ *[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)? *$/)
      fail(sprintf("%s, line %d: %s is \"%s\", no number", file, line_no, what, text))
    return text
  }
  function header(line, f, n,   i) {
    if (first_file == "") {
      first_file = file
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
        fail(sprintf("%s is no final result file: its header lacks idx, rank_all or the rank of an interval", file))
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
                     file, first_file, i, (i > ncols ? "" : title[i]), (i > n ? "" : f[i])))
  }
  # A set of a final result file has run every interval: its result and rank columns no longer
  # hold the values that a parameter-set file gives them ("0.0" and "0"; a run writes three
  # decimals), and the final ranking has filled rank_all and rank_bal.
  function final_result(f,   i, k, t, c, where) {
    where = sprintf("%s, line %d: the set with idx %s", file, line_no, f[col_idx])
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
    if (n < 0) fail(sprintf("%s, line %d: a quoted field does not end on its line", file, line_no))
    if (!has_header) {
      has_header = 1
      header(line, f, n)
      return
    }
    if (n != ncols) fail(sprintf("%s, line %d: %d fields, the header has %d", file, line_no, n, ncols))
    if (f[col_idx] !~ /^[0-9]+$/) fail(sprintf("%s, line %d: idx is \"%s\", no whole number", file, line_no, f[col_idx]))
    if ((f[col_idx] + 0) in idx_file) {
      if (idx_fileno[f[col_idx] + 0] == fileno) fail(sprintf("the set with idx %s is twice in %s", f[col_idx], file))
      fail(sprintf("the set with idx %s is in %s and in %s: give each share once", f[col_idx], idx_file[f[col_idx] + 0], file))
    }
    idx_file[f[col_idx] + 0] = file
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
    for (a = 1; a < ARGC; a++) {
      file = ARGV[a]; fileno++; has_header = 0; line_no = 0
      while ((got = (getline record < file)) > 0) {
        sub(/\r$/, "", record)
        # A file with CR line ends comes as one record.
        if (index(record, "\r")) { m = split(record, parts, "\r"); for (j = 1; j <= m; j++) take(parts[j]) }
        else take(record)
      }
      if (got < 0) fail(sprintf("cannot read '%s'", file))
      close(file)
    }
    if (sorting && close(sorter) != 0) fail("sorting failed")
  }
' "$@"
chmod -- "$(printf '%o' $((0666 & ~$(umask))))" "$tmp"
mv -f -- "$tmp" "$out"
trap - EXIT
