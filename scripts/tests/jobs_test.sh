#!/usr/bin/env bash
# scripts/setup.sh and scripts/test.sh run as many parallel jobs as VT_JOBS says (default: every
# CPU) and refuse a value that is no number of jobs; cmake, ctest, nproc and dpkg-query are
# stand-ins that note how they were called.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAILED: $1" >&2; failures=$((failures + 1)); }

mkdir "$work/bin"
for tool in cmake ctest; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$work/bin/$tool"
done
printf '#!/bin/sh\necho 6\n' >"$work/bin/nproc"
printf '#!/bin/sh\nprintf "install ok installed"\n' >"$work/bin/dpkg-query"
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH"

# ran <expected jobs of the build> <expected jobs of ctest, or -> <script and arguments>...
ran() {
  local build=$1 tests=$2
  shift 2
  : >"$work/calls"
  "$@" >/dev/null 2>"$work/stderr" || { fail "$*: $(cat "$work/stderr")"; return; }
  grep -q -- "^cmake --build .* -j $build\( \|$\)" "$work/calls" || fail "$*: build not with -j $build: $(cat "$work/calls")"
  if [ "$tests" != - ]; then
    grep -q -- "^ctest .* -j $tests\( \|$\)" "$work/calls" || fail "$*: tests not with -j $tests: $(cat "$work/calls")"
  fi
}
ran 6 - env -u VT_JOBS "$root/scripts/setup.sh" vtbacktest
ran 6 - env VT_JOBS= "$root/scripts/setup.sh"
ran 3 - env VT_JOBS=3 "$root/scripts/setup.sh" vtbacktest
ran 6 6 env -u VT_JOBS "$root/scripts/test.sh"
ran 2 2 env VT_JOBS=2 "$root/scripts/test.sh" --sanitize

# A value that is no number of jobs: refused with status 2 before anything is built.
for value in 0 -1 abc 2.5 " 4"; do
  for script in setup.sh test.sh; do
    : >"$work/calls"
    rc=0
    VT_JOBS=$value "$root/scripts/$script" >/dev/null 2>"$work/stderr" || rc=$?
    [ "$rc" -eq 2 ] || fail "$script with VT_JOBS='$value' ended with $rc, not 2"
    grep -qF "VT_JOBS is '$value'" "$work/stderr" || fail "$script with VT_JOBS='$value': message '$(cat "$work/stderr")'"
    [ ! -s "$work/calls" ] || fail "$script with VT_JOBS='$value' went on: $(cat "$work/calls")"
  done
done

[ "$failures" -eq 0 ] || exit 1
echo "jobs: all cases passed"
