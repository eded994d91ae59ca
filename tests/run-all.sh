#!/usr/bin/env bash
# Builds and runs every test: the release build (unit and end-to-end tests, slow ones
# included), the end-to-end tests again against the build with 32-bit clock values, the
# whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, the scanner's unit
# tests under ThreadSanitizer, and a bounded run of each fuzz target. Build trees go to
# build/ci-*.
#   FUZZ_SECONDS=N  seconds per fuzz target (default 20; 0 skips fuzzing)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-20}

# The tools this needs; on a machine that lacks one, install it from Debian's packages.
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
if [ "$fuzz_seconds" != 0 ]; then
  command -v clang++ >/dev/null || need+=(clang)
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "== installing ${need[*]}"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

build() {  # build DIR CMAKE_OPTIONS...
  local dir=$1
  shift
  echo "== configure and build $dir ($*)"
  cmake -S "$root" -B "$dir" -DQUORVICK_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
}

build build/ci-release -DCMAKE_BUILD_TYPE=Release
echo "== tests, release build"
ctest --test-dir build/ci-release -j "$jobs" --output-on-failure

build build/ci-clock32 -DCMAKE_BUILD_TYPE=Release -DQUORVICK_CLOCK32=ON
echo "== end-to-end tests, build with 32-bit clock values"
ctest --test-dir build/ci-clock32 -j "$jobs" -L 'e2e|slow' --output-on-failure

build build/ci-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVICK_SANITIZE=ON
echo "== tests, sanitizer build"
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/ci-sanitize -j "$jobs" --output-on-failure

build build/ci-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVICK_TSAN=ON
echo "== scanner tests, ThreadSanitizer build"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/ci-tsan -j "$jobs" -R 'ScannerDifferential|WordCutter|ScanThreads|ByteClasses' --output-on-failure

if [ "$fuzz_seconds" != 0 ]; then
  build build/ci-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DQUORVICK_TESTS=OFF -DQUORVICK_FUZZ=ON
  echo "== fuzz targets, $fuzz_seconds s each"
  tests/fuzz/run-fuzz.sh build/ci-fuzz "$fuzz_seconds"
fi
echo "== all tests passed"
