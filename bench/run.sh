#!/usr/bin/env bash
# Times Quorvick against its peers on four corpora and checks the word lists.
#
#   bench/run.sh [--quick] [--write] [--rounds N] [--corpus NAME[,NAME...]] [--rev REV]
#
#   --quick     corpora of about 100 MB instead of about 1 GB (the developer's loop)
#   --write     also write the report to bench/RESULTS.md
#   --rounds N  timed rounds per program (default 3)
#   --corpus    only these of: text, files, vocab, text-x2
#   --rev REV   time the committed revision REV (exported with git archive and
#               built under the work folder) instead of the working tree
#
# Environment:
#   QUORVICK_BENCH_DIR  where corpora, helpers and scratch files go (default /tmp/quorvick-bench)
#   QUORVICK_BIN        time this binary instead of building one
#   QUORVICK_BUILD_DIR  the Release build folder (default <repo>/build)
#   QUORVICK_BUFFER     first BufferSize to try (default 1023); it is raised
#                       when the store turns out too small for a corpus
#   QUORVICK_SORT       SortMethod argument to pass (default: none, the program's own)
#   BENCH_AWK           the awk to use (default mawk, else gawk, else awk)
#
# What it does: makes the corpora when they are missing (make_text_corpus.sh,
# make_vocab_corpus.cpp), builds Quorvick in Release unless QUORVICK_BIN is
# given, and for each corpus reads it into the page cache, runs Quorvick once
# untimed to settle the BufferSize, then times Quorvick, the tr|tr|sort
# pipeline, the awk script and plain cat in turn, round after round.  Every
# word list of every round is checked against Quorvick's; a program whose list
# differs gets no ratio.  The Markdown report goes to stdout, progress to stderr.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
WORK=${QUORVICK_BENCH_DIR:-/tmp/quorvick-bench}
export QUORVICK_BENCH_DIR=$WORK

QUICK=0
WRITE=0
ROUNDS=3
CORPORA=(text files vocab text-x2)
REV=""

usage() {
    sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
}

while [[ $# -gt 0 ]]; do
    case $1 in
        --quick) QUICK=1 ;;
        --write) WRITE=1 ;;
        --rounds)
            [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage
            ROUNDS=$2
            shift
            ;;
        --corpus)
            [[ $# -ge 2 ]] || usage
            IFS=, read -r -a CORPORA <<< "$2"
            for c in "${CORPORA[@]}"; do
                [[ $c =~ ^(text|files|vocab|text-x2)$ ]] || usage
            done
            shift
            ;;
        --rev)
            [[ $# -ge 2 ]] || usage
            REV=$2
            shift
            ;;
        -h|--help) usage ;;
        *) usage ;;
    esac
    shift
done

if [[ $QUICK -eq 1 ]]; then SIZE_MB=100; else SIZE_MB=1000; fi

log() { echo "bench: $*" >&2; }
die() { echo "bench: $*" >&2; exit 1; }

# ---------------------------------------------------------------- tools

need_package() {  # need_package COMMAND PACKAGE
    if ! command -v "$1" > /dev/null 2>&1; then
        log "installing $2"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$2" >&2
    fi
}

[[ -x /usr/bin/time ]] || need_package /usr/bin/time time
need_package g++ g++
need_package cmake cmake

if [[ -n ${BENCH_AWK:-} ]]; then
    AWK=$BENCH_AWK
elif command -v mawk > /dev/null 2>&1; then
    AWK=mawk
elif command -v gawk > /dev/null 2>&1; then
    AWK=gawk
else
    AWK=awk
fi
AWK=$(command -v "$AWK") || die "no awk found"

mkdir -p "$WORK/bin" "$WORK/results" "$WORK/scratch"

# ---------------------------------------------------------------- corpora

build_helper() {  # build_helper NAME
    local bin=$WORK/bin/$1 src=$HERE/$1.cpp
    if [[ ! -x $bin || $src -nt $bin ]]; then
        log "building $1"
        g++ -O2 -std=c++20 -o "$bin.tmp" "$src"
        mv "$bin.tmp" "$bin"
    fi
}

TEXT=$WORK/text-${SIZE_MB}M.txt
FILES_LIST=$WORK/text-${SIZE_MB}M-files.list
TEXT2=$WORK/text-${SIZE_MB}M-x2.txt
VOCAB=$WORK/vocab-${SIZE_MB}M.txt

if [[ ! -s $TEXT || ! -s $FILES_LIST || ! -s $TEXT2 ]]; then
    "$HERE/make_text_corpus.sh" "$SIZE_MB"
fi
if [[ ! -s $VOCAB ]]; then
    build_helper make_vocab_corpus
    log "writing $VOCAB"
    "$WORK/bin/make_vocab_corpus" "$VOCAB.tmp" $((SIZE_MB * 1000000))
    mv "$VOCAB.tmp" "$VOCAB"
fi

# ---------------------------------------------------------------- Quorvick

if [[ -n ${QUORVICK_BIN:-} ]]; then
    QBIN=$(readlink -f "$QUORVICK_BIN")
    [[ -x $QBIN ]] || die "QUORVICK_BIN=$QUORVICK_BIN is not an executable"
    BUILD_NOTE="given as QUORVICK_BIN"
else
    SRC=$ROOT
    BUILD=${QUORVICK_BUILD_DIR:-$ROOT/build}
    if [[ -n $REV ]]; then
        sha=$(git -C "$ROOT" rev-parse --verify --quiet "$REV^{commit}") || die "no commit $REV"
        SRC=$WORK/src-${sha:0:12}
        BUILD=$WORK/build-${sha:0:12}
        if [[ ! -f $SRC/CMakeLists.txt ]]; then
            log "exporting $sha to $SRC"
            rm -rf "$SRC"
            mkdir -p "$SRC"
            git -C "$ROOT" archive "$sha" | tar -x -C "$SRC"
        fi
    fi
    if [[ -f $BUILD/CMakeCache.txt ]] &&
        ! grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$BUILD/CMakeCache.txt"; then
        log "$BUILD is not a Release build; using $ROOT/build-bench"
        BUILD=$ROOT/build-bench
    fi
    if [[ ! -f $BUILD/CMakeCache.txt ]]; then
        log "configuring $BUILD"
        cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release > "$WORK/results/cmake-configure.log" 2>&1 ||
            { cat "$WORK/results/cmake-configure.log" >&2; die "cmake configure failed"; }
    fi
    log "building Quorvick in $BUILD"
    cmake --build "$BUILD" -j --target Quorvick > "$WORK/results/cmake-build.log" 2>&1 ||
        { tail -40 "$WORK/results/cmake-build.log" >&2; die "build failed"; }
    [[ -x $BUILD/Quorvick ]] || die "no $BUILD/Quorvick after the build"
    # Time a copy, so that a rebuild during the run cannot swap the binary.
    cp "$BUILD/Quorvick" "$WORK/bin/Quorvick.tmp"
    mv "$WORK/bin/Quorvick.tmp" "$WORK/bin/Quorvick"
    QBIN=$WORK/bin/Quorvick
    BUILD_NOTE="built by \`cmake -S $SRC -B $BUILD -DCMAKE_BUILD_TYPE=Release && cmake --build $BUILD -j\`, timed as a copy in $QBIN"
fi

# Which source the binary is from, taken now: the tree may move on during the run.
if [[ -n $REV ]]; then
    REVISION="${sha:0:12} (\`--rev $REV\`)"
elif [[ -n ${QUORVICK_BIN:-} ]]; then
    REVISION="unknown (a given binary)"
else
    REVISION=$(git -C "$ROOT" rev-parse --short=12 HEAD 2> /dev/null || echo unknown)
    if [[ -n $(git -C "$ROOT" status --porcelain -- src CMakeLists.txt 2> /dev/null) ]]; then
        REVISION="$REVISION + uncommitted changes"
    fi
fi

# ---------------------------------------------------------------- corpus table

# For each corpus: its input (one file or a list), a description.
declare -A INPUT KIND DESC
INPUT[text]=$TEXT;        KIND[text]=file
INPUT[files]=$FILES_LIST; KIND[files]=list
INPUT[vocab]=$VOCAB;      KIND[vocab]=file
INPUT[text-x2]=$TEXT2;    KIND[text-x2]=file
DESC[text]="English documentation text from Debian packages, one file"
DESC[files]="the same bytes as text, cut at line ends into many files of 2 KB to 400 KB"
DESC[vocab]="synthetic Zipf-like stream over 10 million pseudo-words (make_vocab_corpus)"
DESC[text-x2]="the text corpus twice over, one file"

corpus_bytes() {
    if [[ ${KIND[$1]} == file ]]; then
        stat -c %s "${INPUT[$1]}"
    else
        xargs -d '\n' stat -c %s < "${INPUT[$1]}" | awk '{s += $1} END {printf "%d\n", s}'
    fi
}

corpus_files() {
    if [[ ${KIND[$1]} == file ]]; then echo 1; else wc -l < "${INPUT[$1]}"; fi
}

# The shell text that feeds the corpus to a program's standard input.
feed() {
    if [[ ${KIND[$1]} == file ]]; then
        printf '< %q' "${INPUT[$1]}"
    else
        printf "xargs -d '\\\\n' cat < %q |" "${INPUT[$1]}"
    fi
}

# The exact command of each program on a corpus; OUT is where its word list goes.
command_for() {  # command_for TOOL CORPUS OUT
    local tool=$1 c=$2 out=$3 in
    in=$(feed "$c")
    case $tool in
        quorvick)
            local list=$WORK/scratch/$c.list
            printf 'cd %q && %q %q %q %s%s > quorvick.stdout' "$WORK/scratch/$c" "$QBIN" "$list" "$out" \
                "$BUFFER" "${QUORVICK_SORT:+ $QUORVICK_SORT}"
            ;;
        pipeline)
            if [[ ${KIND[$c]} == file ]]; then
                printf "LC_ALL=C tr -cs 'A-Za-z' '\\\\n' %s | LC_ALL=C tr 'A-Z' 'a-z' | LC_ALL=C sort -u > %q" "$in" "$out"
            else
                printf "%s LC_ALL=C tr -cs 'A-Za-z' '\\\\n' | LC_ALL=C tr 'A-Z' 'a-z' | LC_ALL=C sort -u > %q" "$in" "$out"
            fi
            ;;
        awk)
            if [[ ${KIND[$c]} == file ]]; then
                printf 'LC_ALL=C %q -f %q %s | LC_ALL=C sort > %q' "$AWK" "$HERE/wordlist.awk" "$in" "$out"
            else
                printf '%s LC_ALL=C %q -f %q | LC_ALL=C sort > %q' "$in" "$AWK" "$HERE/wordlist.awk" "$out"
            fi
            ;;
        cat)
            if [[ ${KIND[$c]} == file ]]; then
                printf 'cat %q > /dev/null' "${INPUT[$c]}"
            else
                printf "xargs -d '\\\\n' cat < %q > /dev/null" "${INPUT[$c]}"
            fi
            ;;
    esac
}

# ---------------------------------------------------------------- running

TOOLS=(quorvick pipeline awk cat)
TIMES=$WORK/results/times.tsv
: > "$TIMES"

# run_timed LABEL COMMAND: runs COMMAND under bash with pipefail; sets WALL
# (seconds), RSS (KB, the largest process) and RC.
run_timed() {
    local label=$1 cmd=$2 tf=$WORK/results/time.out start end
    start=$(date +%s%N)
    if /usr/bin/time -f '%M' -o "$tf" bash -c "set -o pipefail; $cmd" > "$WORK/results/$label.log" 2>&1; then
        RC=0
    else
        RC=$?
    fi
    end=$(date +%s%N)
    WALL=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", (b - a) / 1e9}')
    RSS=$(tail -n 1 "$tf" | tr -cd '0-9')
    [[ -n $RSS ]] || RSS=0
}

# The words of a peer's list that Quorvick is to produce: 1 to 31 letters.
normalise_peer() { LC_ALL=C grep -E '^[a-z]{1,31}$' "$1" > "$2" || true; }

# compare_lists REFERENCE CANDIDATE: empty output when equal, else a summary.
compare_lists() {
    if cmp -s "$1" "$2"; then return 0; fi
    local only_ref only_cand
    only_ref=$(LC_ALL=C comm -23 "$1" "$2" | wc -l)
    only_cand=$(LC_ALL=C comm -13 "$1" "$2" | wc -l)
    printf '%s word(s) only in Quorvick (e.g. %s); %s only in the peer (e.g. %s)' \
        "$only_ref" "$(LC_ALL=C comm -23 "$1" "$2" | head -5 | tr '\n' ' ' | sed 's/ $//')" \
        "$only_cand" "$(LC_ALL=C comm -13 "$1" "$2" | head -5 | tr '\n' ' ' | sed 's/ $//')"
    if [[ $only_ref -eq 0 && $only_cand -eq 0 ]]; then
        printf ' (same words, different order or repeats)'
    fi
}

# Checks Quorvick's own output: CR LF line ends, sorted, distinct. Prints a
# problem, or nothing.
check_quorvick_output() {  # RAW STRIPPED
    local raw=$1 stripped=$2 lines crlf
    lines=$(wc -l < "$raw")
    crlf=$(LC_ALL=C grep -c $'\r$' "$raw" || true)
    if [[ $lines -ne $crlf ]]; then
        printf '%s of %s lines do not end in CR LF' $((lines - crlf)) "$lines"
        return
    fi
    if [[ -s $raw && $(tail -c 1 "$raw" | od -An -c | tr -d ' ') != '\n' ]]; then
        printf 'the last line has no line end'
        return
    fi
    if ! LC_ALL=C sort -c -u "$stripped" 2> /dev/null; then
        printf 'the list is not in ascending byte order without repeats: %s' \
            "$(LC_ALL=C sort -c -u "$stripped" 2>&1 | head -1)"
        return
    fi
    if LC_ALL=C grep -qvE '^[a-z]{1,31}$' "$stripped"; then
        printf 'the list holds lines that are not words of 1 to 31 lower-case letters, e.g. %s' \
            "$(LC_ALL=C grep -vE '^[a-z]{1,31}$' "$stripped" | head -3 | tr '\n' ' ')"
    fi
}

declare -A MED MIN MAX PEAK PROBLEM MISMATCH USED_BUFFER WORDS LISTBYTES BYTES NFILES QREF CMD
BUFFER_STEPS=(1023 2000 4000 8000 11522)

warm() {  # reads the corpus twice so that it is in the page cache
    local c=$1 i
    for i in 1 2; do
        if [[ ${KIND[$c]} == file ]]; then
            cat "${INPUT[$c]}" > /dev/null
        else
            xargs -d '\n' cat < "${INPUT[$c]}" > /dev/null
        fi
    done
}

quorvick_ok() {  # LABEL: the run said it was done
    [[ $RC -eq 0 ]] && [[ $(tail -n 1 "$WORK/scratch/$1/quorvick.stdout" 2> /dev/null | tr -d '\r') == 'Quorvick: Done.' ]]
}

bench_corpus() {
    local c=$1 dir=$WORK/scratch/$1
    rm -rf "$dir"
    mkdir -p "$dir"
    if [[ ${KIND[$c]} == file ]]; then
        printf '%s\n' "${INPUT[$c]}" > "$dir.list"
    else
        cp "${INPUT[$c]}" "$dir.list"
    fi
    BYTES[$c]=$(corpus_bytes "$c")
    NFILES[$c]=$(corpus_files "$c")
    log "$c: ${BYTES[$c]} bytes in ${NFILES[$c]} file(s); warming the page cache"
    warm "$c"

    # An untimed run to settle the BufferSize; its word list is the reference.
    BUFFER=${QUORVICK_BUFFER:-1023}
    local out=$dir/quorvick.out
    while :; do
        log "$c: Quorvick with BufferSize $BUFFER (untimed)"
        run_timed "$c-quorvick-calibrate" "$(command_for quorvick "$c" "$out")"
        if quorvick_ok "$c"; then break; fi
        if grep -q "Increment 'Memory for each Letter'" "$dir/quorvick.stdout" "$WORK/results/$c-quorvick-calibrate.log" 2> /dev/null; then
            local next="" s
            for s in "${BUFFER_STEPS[@]}"; do
                if [[ $s -gt $BUFFER ]]; then next=$s; break; fi
            done
            if [[ -n $next ]]; then
                log "$c: the store was too small for BufferSize $BUFFER"
                BUFFER=$next
                continue
            fi
        fi
        PROBLEM[$c,quorvick]="Quorvick failed (exit $RC, BufferSize $BUFFER): $(cat "$dir/quorvick.stdout" "$WORK/results/$c-quorvick-calibrate.log" 2> /dev/null | sed '/^[[:space:]]*$/d' | tail -n 3 | tr '\n' ' ' | cut -c1-400)"
        log "$c: ${PROBLEM[$c,quorvick]}"
        return 0
    done
    USED_BUFFER[$c]=$BUFFER
    QREF[$c]=$dir/reference.words
    tr -d '\r' < "$out" > "${QREF[$c]}"
    local problem
    problem=$(check_quorvick_output "$out" "${QREF[$c]}")
    if [[ -n $problem ]]; then PROBLEM[$c,quorvick]="OutFile: $problem"; fi
    WORDS[$c]=$(wc -l < "${QREF[$c]}")
    LISTBYTES[$c]=$(stat -c %s "$out")

    local round tool cmd
    for tool in "${TOOLS[@]}"; do
        CMD[$c,$tool]=$(command_for "$tool" "$c" "$dir/$tool.out")
    done
    for ((round = 1; round <= ROUNDS; round++)); do
        for tool in "${TOOLS[@]}"; do
            rm -f "$dir/$tool.out"
            run_timed "$c-$tool" "${CMD[$c,$tool]}"
            printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$c" "$tool" "$round" "$WALL" "$RSS" "$RC" >> "$TIMES"
            log "$c round $round: $tool ${WALL}s, ${RSS} KB$([[ $RC -eq 0 ]] || echo ", exit $RC")"
            if [[ $tool == quorvick ]] && ! quorvick_ok "$c"; then
                PROBLEM[$c,quorvick]=${PROBLEM[$c,quorvick]:-"Quorvick failed in round $round (exit $RC)"}
                continue
            fi
            if [[ $RC -ne 0 ]]; then
                PROBLEM[$c,$tool]=${PROBLEM[$c,$tool]:-"exit $RC in round $round: $(tail -n 2 "$WORK/results/$c-$tool.log" | tr '\n' ' ')"}
                continue
            fi
            case $tool in
                quorvick)
                    tr -d '\r' < "$dir/quorvick.out" > "$dir/quorvick.words"
                    problem=$(compare_lists "${QREF[$c]}" "$dir/quorvick.words")
                    [[ -z $problem ]] || PROBLEM[$c,quorvick]=${PROBLEM[$c,quorvick]:-"round $round differs from the first run: $problem"}
                    ;;
                pipeline | awk)
                    normalise_peer "$dir/$tool.out" "$dir/$tool.words"
                    problem=$(compare_lists "${QREF[$c]}" "$dir/$tool.words")
                    if [[ -n $problem ]]; then
                        PROBLEM[$c,$tool]=${PROBLEM[$c,$tool]:-"word list differs from Quorvick's: $problem"}
                        MISMATCH[$c]=1
                    fi
                    ;;
            esac
        done
    done
    for tool in "${TOOLS[@]}"; do
        read -r MED[$c,$tool] MIN[$c,$tool] MAX[$c,$tool] PEAK[$c,$tool] < <(
            awk -F'\t' -v c="$c" -v t="$tool" '$1 == c && $2 == t {w[++n] = $4; if ($5 > p) p = $5}
                END {
                    for (i = 2; i <= n; i++) { v = w[i]; j = i - 1; while (j > 0 && w[j] > v) { w[j + 1] = w[j]; j-- } w[j + 1] = v }
                    m = (n % 2) ? w[(n + 1) / 2] : (w[n / 2] + w[n / 2 + 1]) / 2
                    printf "%.3f %.3f %.3f %d\n", m, w[1], w[n], p
                }' "$TIMES")
    done
    # The Quorvick-versus-peer checks need Quorvick's list to stand.
    if [[ -n ${PROBLEM[$c,quorvick]:-} ]]; then
        log "$c: ${PROBLEM[$c,quorvick]}"
    fi
    for tool in pipeline awk; do
        if [[ -n ${PROBLEM[$c,$tool]:-} ]]; then log "$c: $tool: ${PROBLEM[$c,$tool]}"; fi
    done
}

for c in "${CORPORA[@]}"; do
    bench_corpus "$c"
done

# ---------------------------------------------------------------- report

has() { [[ -n ${MED[$1,$2]:-} ]]; }
# valid CORPUS TOOL: the runs succeeded and the word list matched.  Quorvick
# (and so cat, measured against it) counts only while no peer's list differs.
valid() {
    has "$1" "$2" || return 1
    [[ -z ${PROBLEM[$1,quorvick]:-} && -z ${MISMATCH[$1]:-} ]] || return 1
    [[ $2 == quorvick || $2 == cat ]] && return 0
    [[ -z ${PROBLEM[$1,$2]:-} ]]
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "n/a"}'; }
mb() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
meets() {  # meets VALUE OP LIMIT
    awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN {ok = (op == "<=") ? (v <= l) : (v >= l); print ok ? "met" : "**missed**"}'
}

REPORT=$WORK/results/report.md
{
    cpu=$(grep -m1 '^model name' /proc/cpuinfo | sed 's/^[^:]*: *//' || true)
    [[ -n $cpu ]] || cpu=$(uname -m)
    mem=$(awk '/^MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)
    cxx=""
    if [[ -n ${BUILD:-} && -f $BUILD/CMakeCache.txt ]]; then
        cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
    fi
    [[ -n $cxx ]] || cxx=c++

    echo "# Quorvick benchmark"
    echo
    echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "- Mode: $([[ $QUICK -eq 1 ]] && echo 'quick (`bench/run.sh --quick`)' || echo 'full (`bench/run.sh`)'), $ROUNDS timed round(s) per program, alternating, from the page cache"
    echo "- Machine: $(nproc) cores, $cpu, $mem memory, Linux $(uname -r)"
    echo "- Compiler: $("$cxx" --version 2> /dev/null | head -1)"
    echo "- Quorvick: revision $REVISION, binary sha256 $(sha256sum "$QBIN" | cut -c1-16); $BUILD_NOTE"
    echo "- Peers: $(tr --version | head -1), $(sort --version | head -1), $("$AWK" -W version 2> /dev/null | head -1 || "$AWK" --version 2> /dev/null | head -1)"
    echo "- Wall time is the median of the rounds; peak memory is the largest max RSS of any round (for a pipeline, its largest process), from \`/usr/bin/time -f %M\`."
    echo
    echo "## Corpora"
    echo
    echo "In \`$WORK\` (made by \`bench/make_text_corpus.sh $SIZE_MB\` and \`make_vocab_corpus $VOCAB $((SIZE_MB * 1000000))\`):"
    echo
    echo "| corpus | what | bytes | files | distinct words | word list bytes | BufferSize |"
    echo "| --- | --- | ---: | ---: | ---: | ---: | ---: |"
    for c in "${CORPORA[@]}"; do
        echo "| $c | ${DESC[$c]} | ${BYTES[$c]:-?} | ${NFILES[$c]:-?} | ${WORDS[$c]:-?} | ${LISTBYTES[$c]:-?} | ${USED_BUFFER[$c]:-?} |"
    done
    echo
    echo "## Times"
    for c in "${CORPORA[@]}"; do
        echo
        echo "### $c"
        echo
        if ! has "$c" quorvick; then
            echo "Not timed: ${PROBLEM[$c,quorvick]:-Quorvick did not run}"
            continue
        fi
        echo "| program | median s | min s | max s | peak RSS MB | time / Quorvick | word list |"
        echo "| --- | ---: | ---: | ---: | ---: | ---: | --- |"
        for tool in "${TOOLS[@]}"; do
            local_ratio="n/a"
            if valid "$c" "$tool"; then local_ratio=$(ratio "${MED[$c,$tool]}" "${MED[$c,quorvick]}"); fi
            case $tool in
                cat) check="(reads only)" ;;
                quorvick) check=${PROBLEM[$c,quorvick]:-"CR LF, sorted, distinct; same in every round"} ;;
                *) check=${PROBLEM[$c,$tool]:-"equals Quorvick's"} ;;
            esac
            [[ -n ${PROBLEM[$c,$tool]:-} && $tool != quorvick ]] && local_ratio="refused"
            echo "| $tool | ${MED[$c,$tool]} | ${MIN[$c,$tool]} | ${MAX[$c,$tool]} | $(mb "${PEAK[$c,$tool]}") | $local_ratio | $check |"
        done
    done
    echo
    echo "## Targets"
    echo
    echo "| target | corpus | measured | goal | |"
    echo "| --- | --- | ---: | ---: | --- |"
    for c in "${CORPORA[@]}"; do
        if valid "$c" quorvick && valid "$c" cat; then
            r=$(ratio "${MED[$c,quorvick]}" "${MED[$c,cat]}")
            echo "| Quorvick time / cat time | $c | $r | <= 10 | $(meets "$r" "<=" 10) |"
        else
            echo "| Quorvick time / cat time | $c | refused | <= 10 | ${PROBLEM[$c,quorvick]:-${MISMATCH[$c]:+the word lists differ}} |"
        fi
    done
    for c in text vocab; do
        [[ " ${CORPORA[*]} " == *" $c "* ]] || continue
        goal=35; [[ $c == vocab ]] && goal=8
        if valid "$c" pipeline; then
            r=$(ratio "${MED[$c,pipeline]}" "${MED[$c,quorvick]}")
            echo "| pipeline time / Quorvick time | $c | $r | >= $goal | $(meets "$r" ">=" "$goal") |"
        else
            echo "| pipeline time / Quorvick time | $c | refused | >= $goal | ${PROBLEM[$c,quorvick]:-${PROBLEM[$c,pipeline]:-not run}} |"
        fi
    done
    # Same bytes, so the same words: the lists of the pairs must agree too.
    pair_target() {  # LABEL A B GOAL
        local label=$1 a=$2 b=$3 goal=$4 r
        [[ " ${CORPORA[*]} " == *" $a "* && " ${CORPORA[*]} " == *" $b "* ]] || return 0
        if valid "$a" quorvick && valid "$b" quorvick; then
            local d
            d=$(compare_lists "${QREF[$b]}" "${QREF[$a]}")
            if [[ -n $d ]]; then
                echo "| $label | $a vs $b | refused | <= $goal | Quorvick's lists differ: $d |"
                return 0
            fi
            r=$(ratio "${MED[$a,quorvick]}" "${MED[$b,quorvick]}")
            echo "| $label | $a vs $b | $r | <= $goal | $(meets "$r" "<=" "$goal") |"
        else
            echo "| $label | $a vs $b | refused | <= $goal | Quorvick failed or its list is wrong |"
        fi
    }
    pair_target "many-files time / one-file time" files text 1.5
    pair_target "2x corpus time / 1x time" text-x2 text 2.1
    for c in "${CORPORA[@]}"; do
        if ! valid "$c" quorvick; then
            echo "| Quorvick peak RSS vs 26 MB + 3 x word list + 64 MB | $c | refused | | ${PROBLEM[$c,quorvick]:-${MISMATCH[$c]:+the word lists differ}} |"
            continue
        fi
        limit=$(awk -v b="${LISTBYTES[$c]}" 'BEGIN {printf "%.0f", 26 * 1024 + 3 * b / 1024 + 64 * 1024}')
        echo "| Quorvick peak RSS (MB) vs 26 MB + 3 x word list + 64 MB | $c | $(mb "${PEAK[$c,quorvick]}") | <= $(mb "$limit") | $(meets "${PEAK[$c,quorvick]}" "<=" "$limit") |"
    done
    echo
    echo "## Commands"
    echo
    echo "Run again with \`bench/run.sh$([[ $QUICK -eq 1 ]] && echo ' --quick')$([[ $ROUNDS -ne 3 ]] && echo " --rounds $ROUNDS")$([[ -n $REV ]] && echo " --rev ${sha:0:12}")\`. Each round runs, per corpus, these commands in this order (under \`bash -c 'set -o pipefail; ...'\` and \`/usr/bin/time -f %M\`); \`$WORK/scratch/<corpus>.list\` is Quorvick's InFile, naming the corpus file(s):"
    echo
    echo '```sh'
    for c in "${CORPORA[@]}"; do
        has "$c" quorvick || continue
        echo "# $c"
        for tool in "${TOOLS[@]}"; do echo "${CMD[$c,$tool]}"; done
    done
    echo '```'
    echo
    echo "The peers' lists are compared after keeping only the lines that match \`^[a-z]{1,31}\$\` (the pipeline also emits an empty line and runs of 32 or more letters); Quorvick's OutFile is compared with its CRs stripped."
} > "$REPORT"

cat "$REPORT"
if [[ $WRITE -eq 1 ]]; then
    cp "$REPORT" "$HERE/RESULTS.md"
    log "wrote $HERE/RESULTS.md"
fi
