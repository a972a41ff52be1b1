#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing) and builds it.
#   scripts/setup.sh [<target> ...]   release build in build/: the given targets and what they link
#                                     (e.g. vtbacktest), or every target
#   scripts/setup.sh --sanitize       AddressSanitizer + UBSan build of every target in build-asan/
#   scripts/setup.sh --tsan           ThreadSanitizer build of the threaded code's tests in build-tsan/
# The build runs VT_JOBS compile jobs at once (a whole number from 1; default: every CPU).
set -euo pipefail
cd "$(dirname "$0")/.."

usage_error() {
  echo "scripts/setup.sh: $1" >&2
  echo "usage: scripts/setup.sh [<target> ...] | --sanitize | --tsan" >&2
  exit 2
}

jobs=${VT_JOBS:-$(nproc)}
[[ "$jobs" =~ ^[1-9][0-9]{0,5}$ ]] ||
  usage_error "VT_JOBS is '$jobs': give the number of parallel jobs, a whole number from 1, or leave it unset for every CPU"

build_dir=build
cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
targets=()
if [ "${1:-}" = "--sanitize" ]; then
  [ $# -eq 1 ] || usage_error "--sanitize builds every target and takes no other argument"
  build_dir=build-asan
  cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DVT_SANITIZE=ON)
elif [ "${1:-}" = "--tsan" ]; then
  [ $# -eq 1 ] || usage_error "--tsan builds its own targets and takes no other argument"
  # ThreadSanitizer: the tests of the code that runs on several threads.
  build_dir=build-tsan
  cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_SANITIZE_THREAD=ON)
  targets=(vtbacktest_parallel_tests vtbacktest_app_tests vtbacktest_e2e_tests vtstrat_base_tests
           vtstrat_base_alloc_tests vtstrat_tools_tests vtlog_tests vttext_tests vtthread_tests)
else
  for arg in "$@"; do
    case "$arg" in
      -*) usage_error "unknown option '$arg'" ;;
      *) targets+=("$arg") ;;
    esac
  done
fi

packages=(
  build-essential cmake pkg-config git ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libssl-dev libsqlite3-dev libzip-dev zlib1g-dev
  nlohmann-json3-dev libfmt-dev libeigen3-dev libcpp-httplib-dev libtsl-ordered-map-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake -S . -B "$build_dir" "${cmake_args[@]}" >/dev/null
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$build_dir" -j "$jobs" --target "${targets[@]}"
else
  cmake --build "$build_dir" -j "$jobs"
fi
