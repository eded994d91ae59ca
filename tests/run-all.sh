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
# The decoders' libraries and the stock compressors the tests make their fixtures with.
[ -f /usr/include/zlib.h ] || need+=(zlib1g-dev)
[ -f /usr/include/libdeflate.h ] || need+=(libdeflate-dev)
[ -f /usr/include/zstd.h ] || need+=(libzstd-dev)
[ -f /usr/include/lzma.h ] || need+=(liblzma-dev)
[ -f /usr/include/bzlib.h ] || need+=(libbz2-dev)
[ -f /usr/include/isa-l/igzip_lib.h ] || need+=(libisal-dev)
command -v gzip >/dev/null || need+=(gzip)
command -v zstd >/dev/null || need+=(zstd)
command -v xz >/dev/null || need+=(xz-utils)
command -v bzip2 >/dev/null || need+=(bzip2)
command -v lbzip2 >/dev/null || need+=(lbzip2)
command -v pigz >/dev/null || need+=(pigz)
command -v igzip >/dev/null || need+=(isal)
command -v python3 >/dev/null || need+=(python3)
# Access lists and attributes of a replaced OutFile, and the shard runner's real cluster
# (network namespaces with an sshd each).
command -v setfacl >/dev/null || need+=(acl)
command -v setfattr >/dev/null || need+=(attr)
[ -x /usr/sbin/sshd ] || need+=(openssh-server)
command -v ssh >/dev/null || need+=(openssh-client)
command -v ip >/dev/null || need+=(iproute2)
# quorvick-shards runs its shards with GNU parallel (not the parallel of moreutils).
parallel --version 2>/dev/null | grep -q '^GNU parallel' || need+=(parallel)
if [ "$fuzz_seconds" != 0 ]; then
  command -v clang++ >/dev/null || need+=(clang)
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "== installing ${need[*]}"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

build() {  # build DIR [--target T...] CMAKE_OPTIONS...: every target, or only those named
  local dir=$1
  shift
  local targets=()
  while [ "${1:-}" = --target ]; do
    targets+=(--target "$2")
    shift 2
  done
  echo "== configure and build $dir ($*)"
  # Every decoder is required here: a form left out would only be tested as refused.
  cmake -S "$root" -B "$dir" -DQUORVICK_WERROR=ON -DQUORVICK_REQUIRE_DECODERS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" "${targets[@]}" >/dev/null
}

build build/ci-release -DCMAKE_BUILD_TYPE=Release
echo "== tests, release build"
ctest --test-dir build/ci-release -j "$jobs" --output-on-failure

# Only what the end-to-end tests run.
build build/ci-clock32 --target e2e_tests --target e2e_slow_tests -DCMAKE_BUILD_TYPE=Release -DQUORVICK_CLOCK32=ON
echo "== end-to-end tests, build with 32-bit clock values"
ctest --test-dir build/ci-clock32 -j "$jobs" -L 'e2e|slow' --output-on-failure

build build/ci-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVICK_SANITIZE=ON
echo "== tests, sanitizer build"
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/ci-sanitize -j "$jobs" --output-on-failure

build build/ci-tsan --target unit_tests -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVICK_TSAN=ON
echo "== scanner, text source, parallel decoding, sort and replacement tests, ThreadSanitizer build"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/ci-tsan -j "$jobs" -R 'ScannerDifferential|WordCutter|ScanThreads|ByteClasses|TextSource|CapacityFailure|ParallelDecode|SortMethods|SortedRewrite|WordListReload|ReplacedFile|PageCache|WordStoreTest|OneCpu|UnsortedFlush' --output-on-failure

if [ "$fuzz_seconds" != 0 ]; then
  build build/ci-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DQUORVICK_TESTS=OFF -DQUORVICK_FUZZ=ON
  echo "== fuzz targets, $fuzz_seconds s each"
  tests/fuzz/run-fuzz.sh build/ci-fuzz "$fuzz_seconds"
fi
echo "== all tests passed"
