#!/usr/bin/env bash
# Builds and runs every test, one build tree per configuration, each test run by CTest in
# parallel on every CPU this process may use:
#   release   the program and every test: unit, end-to-end (against the program and again
#             against its build with 32-bit clock values), slow, the shard runner's, the
#             Debian package's;
#   sanitize  AddressSanitizer and UndefinedBehaviorSanitizer: the unit, end-to-end and slow
#             tests (the program's C++; the shard runner's tests exercise a Python tool,
#             the package's test a package);
#   tsan      ThreadSanitizer: the unit tests of the threaded pieces ($tsan_tests below);
#   fuzz      each libFuzzer target, together for a fixed total time; their output goes to
#             a log file, one summary line per target comes here.
# tests/README.md has the time each part takes.
#
#   tests/run-all.sh [--jobs N] [--build-root DIR] [--fuzz-seconds N] [--clean]
#     --jobs N          builds and tests on N CPUs (default: the CPUs this process may use)
#     --build-root DIR  where the build trees go (default build/ci: build/ci/release, ...)
#     --fuzz-seconds N  total time of the fuzz targets (default 80, FUZZ_SECONDS too; 0: none)
#     --clean           removes the build trees once every test has passed
# Run as root, it installs what is missing from Debian's packages; as another user it names
# the missing packages and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
build_root=build/ci
fuzz_seconds=${FUZZ_SECONDS:-80}
clean=0
while [ $# -gt 0 ]; do
  case $1 in
    --jobs) jobs=$2; shift 2 ;;
    --build-root) build_root=$2; shift 2 ;;
    --fuzz-seconds) fuzz_seconds=$2; shift 2 ;;
    --clean) clean=1; shift ;;
    *) echo "usage: $0 [--jobs N] [--build-root DIR] [--fuzz-seconds N] [--clean]" >&2; exit 2 ;;
  esac
done

# The test groups that run under ThreadSanitizer: those of the pieces that run threads.
tsan_tests='DeflateSpans.StagesOnThreads|SpanPipeline|ScannerDifferential|WordCutter|ScanThreads|ByteClasses|TextSource|CapacityFailure|ParallelDecode|SortMethods|SortedRewrite|WordListReload|ReplacedFile|PageCache|WordStoreTest|OneCpu|UnsortedFlush|FilesAhead'

# The tools this needs; on a machine that lacks one, install it from Debian's packages.
# One line per package (the README lists them all).
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
# The decoders' libraries and the stock compressors the tests make their fixtures with.
[ -f /usr/include/zlib.h ] || need+=(zlib1g-dev)
[ -f /usr/include/libdeflate.h ] || need+=(libdeflate-dev)
[ -f /usr/include/zstd.h ] || need+=(libzstd-dev)
[ -f /usr/include/lzma.h ] || need+=(liblzma-dev)
[ -f /usr/include/bzlib.h ] || need+=(libbz2-dev)
[ -f /usr/include/isa-l/igzip_lib.h ] || need+=(libisal-dev)
[ -f /usr/include/lz4frame.h ] || need+=(liblz4-dev)
command -v gzip >/dev/null || need+=(gzip)
command -v zstd >/dev/null || need+=(zstd)
command -v xz >/dev/null || need+=(xz-utils)
command -v bzip2 >/dev/null || need+=(bzip2)
command -v lbzip2 >/dev/null || need+=(lbzip2)
command -v pigz >/dev/null || need+=(pigz)
command -v igzip >/dev/null || need+=(isal)
command -v lzip >/dev/null || need+=(lzip)
command -v lz4 >/dev/null || need+=(lz4)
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
# The shard runner's one-node Slurm cluster.
[ -x /usr/sbin/slurmctld ] || need+=(slurm-wlm)
[ -x /usr/sbin/munged ] || need+=(munge)
# The Debian package: CPack's dependency list (dpkg-shlibdeps, file) and its check.
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v file >/dev/null || need+=(file)
command -v lintian >/dev/null || need+=(lintian)
if [ "$fuzz_seconds" != 0 ]; then
  command -v clang++ >/dev/null || need+=(clang)
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
fi
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "run-all: these Debian packages are missing: ${need[*]}" >&2
    echo "run-all: install them as root, then run this again:" >&2
    echo "  apt-get update && apt-get install ${need[*]}" >&2
    exit 2
  fi
  echo "== installing ${need[*]}"
  # Other installs on this machine wait for each other on the lock (flock, where there is one).
  install=(sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null' sh "${need[@]}")
  if command -v flock >/dev/null; then flock /tmp/apt.lock "${install[@]}"; else "${install[@]}"; fi
fi

# Each part's time, printed at the end (and where a part fails).
parts=()
part_start=0
begin() { part_start=$(date +%s); echo "== $*"; }
end() { parts+=("$(printf '%5d s  %s' $(($(date +%s) - part_start)) "$1")"); }
report() {
  local status=$?
  if [ ${#parts[@]} -gt 0 ]; then
    echo "== time of each part, on $jobs CPUs:"
    printf '  %s\n' "${parts[@]}"
  fi
  [ "$status" -eq 0 ] || [ "$part_start" -eq 0 ] || echo "== FAILED (the build trees are in $build_root)"
}
trap report EXIT

configure_and_build() {  # DIR [--target T...] CMAKE_OPTIONS...: every target, or only those named
  local dir=$build_root/$1
  shift
  local targets=()
  while [ "${1:-}" = --target ]; do
    targets+=(--target "$2")
    shift 2
  done
  begin "configure and build $dir ($*)"
  mkdir -p "$build_root"
  local log=$dir.log  # the output of both: its errors are shown when one fails
  # Every decoder is required here: a form left out would only be tested as refused.
  if ! { cmake -S "$root" -B "$dir" -DQUORVICK_WERROR=ON -DQUORVICK_REQUIRE_DECODERS=ON "$@" &&
         cmake --build "$dir" -j "$jobs" "${targets[@]}"; } >"$log" 2>&1; then
    grep -E -m 40 -A 3 'error|Error' "$log" || tail -n 40 "$log"
    echo "== the build failed; its whole output is in $log"
    return 1
  fi
  end "build $dir"
}

# The sanitizer builds: optimized, with the line tables that their reports need (cheaper to
# build than full debug information).
sanitizer_build=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
# The tests' own code at -O1 in every tree: it builds in about half the time, and the
# program's code, which the tests exercise, keeps its build type's optimization.
test_code=(-DQUORVICK_TEST_OPTIMIZE=-O1)

run_tests() {  # NAME DIR CTEST_OPTIONS...: runs the tests, then names every skipped one and why
  local name=$1 dir=$build_root/$2
  shift 2
  begin "tests, $name"
  local status=0
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure "$@" || status=$?
  python3 "$root/tests/skip-reasons.py" "$dir/Testing/Temporary/LastTest.log"
  end "tests, $name"
  return "$status"
}

configure_and_build release -DCMAKE_BUILD_TYPE=Release -DQUORVICK_CLOCK32_TESTS=ON "${test_code[@]}"
run_tests "release build (clock32.*: the build with 32-bit clock values)" release

configure_and_build sanitize "${sanitizer_build[@]}" "${test_code[@]}" -DQUORVICK_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_tests "AddressSanitizer and UndefinedBehaviorSanitizer build" sanitize -LE 'shards|package'

configure_and_build tsan --target unit_tests "${sanitizer_build[@]}" "${test_code[@]}" -DQUORVICK_TSAN=ON
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_tests "threaded pieces, ThreadSanitizer build" tsan -R "$tsan_tests"

if [ "$fuzz_seconds" != 0 ]; then
  configure_and_build fuzz "${sanitizer_build[@]}" -DCMAKE_CXX_COMPILER=clang++ -DQUORVICK_TESTS=OFF -DQUORVICK_FUZZ=ON
  begin "fuzz targets, $fuzz_seconds s in all"
  FUZZ_PARALLEL=$jobs tests/fuzz/run-fuzz.sh "$build_root/fuzz" --total "$fuzz_seconds"
  end "fuzz targets"
fi
echo "== all tests passed"
if [ "$clean" = 1 ]; then
  rm -rf "$build_root"
  echo "== removed $build_root"
fi
