#!/usr/bin/env bash
# Sets up, builds and runs every test.  scripts/test.sh --sanitize runs them under ASan + UBSan,
# scripts/test.sh --tsan those of the code that runs on several threads under ThreadSanitizer.
# The build and the tests run VT_JOBS jobs at once (a whole number from 1; default: every CPU).
set -euo pipefail
cd "$(dirname "$0")/.."
case "$*" in
  "" | --sanitize | --tsan) ;;
  *) echo "usage: scripts/test.sh [--sanitize | --tsan]" >&2; exit 2 ;;
esac
jobs=${VT_JOBS:-$(nproc)}
[[ "$jobs" =~ ^[1-9][0-9]{0,5}$ ]] || {
  echo "scripts/test.sh: VT_JOBS is '$jobs': give the number of parallel jobs, a whole number from 1, or leave it unset for every CPU" >&2
  exit 2
}
scripts/setup.sh "$@"
build_dir=build
[ "${1:-}" = "--sanitize" ] && build_dir=build-asan
[ "${1:-}" = "--tsan" ] && build_dir=build-tsan
export TSAN_OPTIONS=halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
skip=()
# The ThreadSanitizer build holds only the test programs of the threaded code.
[ "$build_dir" = build-tsan ] && skip=(-E '_NOT_BUILT$')
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "${skip[@]}"
