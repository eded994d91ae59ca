#!/bin/sh
# Runs every fuzz target of a fuzz build for a bounded time, each on a fresh copy of its
# seeds, and fails when any target reports a finding.
#
#   tests/fuzz/run-fuzz.sh BUILD_DIR SECONDS_PER_TARGET
#   tests/fuzz/run-fuzz.sh BUILD_DIR --total SECONDS
#
# With --total the targets share SECONDS of wall time: FUZZ_PARALLEL of them (default 1)
# run at a time, each for its share. It builds nothing: configure and build BUILD_DIR first with
#   cmake -S . -B BUILD_DIR -DCMAKE_CXX_COMPILER=clang++ -DQUORVICK_TESTS=OFF -DQUORVICK_FUZZ=ON
#   cmake --build BUILD_DIR
# Each target's output goes to BUILD_DIR/fuzz-logs/<target>.log; one line per target says
# how many inputs it ran, its coverage and whether it found anything.
# A finding is a failed check, a sanitizer report, a crash, a leak, an input that takes
# longer than 10 s or more than 2 GB; libFuzzer leaves the input under
# BUILD_DIR/fuzz-findings/<target>/ for replay (run the target with the file as argument).
# FUZZ_FLAGS adds libFuzzer options, for example FUZZ_FLAGS="-jobs=4 -workers=4".
set -u

targets="scanner cutter wordlist numbers textsource bzip2block spaninflate"
parallel=${FUZZ_PARALLEL:-1}
if [ $# -eq 2 ]; then
  seconds=$2
elif [ $# -eq 3 ] && [ "$2" = --total ]; then
  # The targets run in rounds of $parallel; each round gets its share of the total.
  count=$(echo $targets | wc -w)
  rounds=$(( (count + parallel - 1) / parallel ))
  seconds=$(( $3 / rounds ))
  [ "$seconds" -gt 0 ] || seconds=1
else
  echo "usage: $0 BUILD_DIR SECONDS_PER_TARGET | $0 BUILD_DIR --total SECONDS" >&2
  exit 2
fi
build=$1
here=$(cd "$(dirname "$0")" && pwd)
findings_root=$build/fuzz-findings
status=0

# The text source's seeds are made here, none is committed: a text behind form bytes that
# have it compressed by each form (with each kind of damage), and files that the stock
# compressors made, behind the form byte that takes the rest as the file.
textsource_seeds() {
  sample='The word list of a text corpus, streamed.\r\nEvery distinct ASCII word; CR LF line ends.\n'
  for form in 1 2 3 4 9 10 11 12 17 18 19 20 25 26 27 28 33 66 99 132; do
    { printf "\\$(printf %03o "$form")\\005\\000"; printf "$sample"; } > "$1/text-$form"
  done
  for compressor in "gzip -c" "zstd -q -c" "xz -c" "bzip2 -c"; do
    command -v "${compressor%% *}" >/dev/null || continue
    { printf '\000\000\000'; printf "$sample$sample" | $compressor; } > "$1/file-${compressor%% *}"
  done
}

# The block decoder's seeds: texts behind each block size's byte and a damage, and a file
# that the stock compressor made, behind the byte that takes the rest as it is.
bzip2block_seeds() {
  sample='The word list of a text corpus, streamed.\r\nEvery distinct ASCII word; CR LF line ends.\n'
  for head in '\000\000\000\000' '\010\001\000\220' '\004\002\001\000' '\001\003\000\011'; do
    { printf "$head"; printf "$sample$sample$sample"; printf 'aaaa%.0s' 1 2 3 4 5 6 7 8; } > "$1/text-$(printf "$head" | od -An -tx1 | tr -d ' \n')"
  done
  if command -v bzip2 >/dev/null; then
    { printf '\200\000\000\000'; printf "$sample$sample" | bzip2 -c; } > "$1/file-bzip2"
  fi
}

# The span inflate's seeds: a text behind each shape's byte, span size, damage and false
# starts, and a file that the stock compressors made, behind the byte that takes the rest
# as it is.
spaninflate_seeds() {
  sample='The word list of a text corpus, streamed.\r\nEvery distinct ASCII word; CR LF line ends.\n'
  for head in '\000\001\000\000\000' '\004\002\000\000\011' '\005\000\000\000\000' '\107\003\001\200\000' '\002\000\000\000\003'; do
    { printf "$head"; printf "$sample$sample$sample$sample"; printf 'aaaa%.0s' 1 2 3 4 5 6 7 8; } > "$1/text-$(printf "$head" | od -An -tx1 | tr -d ' \n')"
  done
  for compressor in "gzip -c" "pigz -c"; do
    command -v "${compressor%% *}" >/dev/null || continue
    { printf '\200\001\000\000\000'; printf "$sample$sample$sample" | $compressor; } > "$1/file-${compressor%% *}"
  done
}

logs=$build/fuzz-logs
mkdir -p "$logs"

# One target for $seconds, its output to its log; prints its summary line and returns 1 on
# a finding.
fuzz_one() {
  target=$1
  binary=$build/tests/fuzz/fuzz_$target
  corpus=$(mktemp -d "${TMPDIR:-/tmp}/quorvick-corpus-$target.XXXXXX")
  if [ "$target" = textsource ]; then
    textsource_seeds "$corpus"
  elif [ "$target" = bzip2block ]; then
    bzip2block_seeds "$corpus"
  elif [ "$target" = spaninflate ]; then
    spaninflate_seeds "$corpus"
  else
    cp -R "$here/seeds/$target/." "$corpus/"
  fi
  findings=$findings_root/$target
  mkdir -p "$findings"
  log=$logs/$target.log
  result=0
  # shellcheck disable=SC2086 # FUZZ_FLAGS is a list of options
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" ${FUZZ_FLAGS:-} "$corpus" >"$log" 2>&1 || result=1
  rm -rf "$corpus"
  # libFuzzer's last status line: "#RUNS DONE cov: C ft: F corp: N/SIZE ..."
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1)
  runs=$(echo "$done_line" | sed -n 's/^#\([0-9]*\).*/\1/p')
  cov=$(echo "$done_line" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  corp=$(echo "$done_line" | sed -n 's/.* corp: \([^ ]*\).*/\1/p')
  if [ "$result" -eq 0 ]; then
    echo "run-fuzz: fuzz_$target: $seconds s, ${runs:-?} inputs, coverage ${cov:-?}, corpus ${corp:-?}: no findings"
  else
    echo "run-fuzz: fuzz_$target: $seconds s, ${runs:-?} inputs: FINDING, input in $findings/, output in $log" >&2
    tail -n 30 "$log" >&2
  fi
  return "$result"
}

for target in $targets; do
  if [ ! -x "$build/tests/fuzz/fuzz_$target" ]; then
    echo "run-fuzz: $build/tests/fuzz/fuzz_$target is missing; build with -DQUORVICK_FUZZ=ON first" >&2
    exit 2
  fi
done
echo "run-fuzz: $seconds s per target, $parallel at a time; their output is in $logs/"
running=0
pids=""
for target in $targets; do
  fuzz_one "$target" &
  pids="$pids $!"
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    for pid in $pids; do wait "$pid" || status=1; done
    pids=""
    running=0
  fi
done
for pid in $pids; do wait "$pid" || status=1; done

if [ "$status" -eq 0 ]; then echo "run-fuzz: no findings"; fi
exit "$status"
