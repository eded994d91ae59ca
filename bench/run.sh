#!/usr/bin/env bash
# Times Quorvick against its peers on real and synthetic corpora, plain and
# compressed, and checks the word lists.
#
#   bench/run.sh [--quick] [--write] [--rounds N] [--peer-rounds N]
#                [--corpus NAME[,NAME...]] [--rev REV]
#
#   --quick          smaller corpora (about 100 MB of text instead of 1 GB, the
#                    libstdc++ part of the source tree): the developer's loop
#   --write          also write the report to bench/RESULTS.md
#   --rounds N       timed rounds of Quorvick, cat and the decompressors (default 3)
#   --peer-rounds N  timed rounds of the slow peers: the tr/sort pipeline, awk
#                    and decompressor + pipeline (default 1, at most --rounds)
#   --corpus         only these corpora (the plain corpus of a compressed one is
#                    added when it is missing, as its reference):
#                      plain:      text files vocab text-x2 src src-files doc doc-files
#                      compressed: text.F files.F doc-files.F, F one of gz zst xz bz2
#                    or the groups plain, trees (src src-files doc doc-files),
#                    compressed, all (the default)
#   --rev REV        time the committed revision REV (exported with git archive
#                    and built under the work folder) instead of the working tree
#
# Environment:
#   QUORVICK_BENCH_DIR  where corpora, helpers and scratch files go (default /tmp/quorvick-bench)
#   QUORVICK_BENCH_RUN  where this run's scratch files, results and timed binary go
#                       (default QUORVICK_BENCH_DIR), so that two runs can share the corpora
#   QUORVICK_BIN        time this binary instead of building one
#   QUORVICK_BUILD_DIR  the Release build folder (default <repo>/build)
#   QUORVICK_BUFFER     first BufferSize to try (default 1023); it is raised
#                       when the store turns out too small for a corpus
#   QUORVICK_SORT       SortMethod argument to pass (default: none, the program's own)
#   BENCH_AWK           the awk to use (default mawk, else gawk, else awk)
#   BENCH_CPUS          the CPUs for the one- and two-CPU runs, e.g. 6,7
#   BENCH_NOTE          a note for the report, e.g. that other builds shared the machine
#                       (default: the two idlest allowed CPUs, picked per corpus)
#
# What it does: makes the corpora when they are missing (make_text_corpus.sh,
# make_vocab_corpus.cpp, make_tree_corpora.sh, make_compressed_corpora.sh),
# builds Quorvick in Release unless QUORVICK_BIN is given, and for each corpus
# reads it into the page cache, runs Quorvick once untimed to settle the
# BufferSize, then times its programs in turn, round after round.  Every word
# list of every round is checked against Quorvick's; a program whose list
# differs gets no ratio.  A compressed corpus must give Quorvick the word list
# of its plain corpus, else it is "not supported by this binary".  The
# Markdown report goes to stdout, progress to stderr.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
WORK=${QUORVICK_BENCH_DIR:-/tmp/quorvick-bench}
export QUORVICK_BENCH_DIR=$WORK
RUN=${QUORVICK_BENCH_RUN:-$WORK}

PLAIN_CORPORA=(text files vocab text-x2 src src-files doc doc-files)
TREE_CORPORA=(src src-files doc doc-files)
FORMS=(gz zst xz bz2)
COMPRESSED_CORPORA=()
for base in text files doc-files; do
    for form in "${FORMS[@]}"; do COMPRESSED_CORPORA+=("$base.$form"); done
done

QUICK=0
WRITE=0
ROUNDS=3
PEER_ROUNDS=1
CORPORA=("${PLAIN_CORPORA[@]}" "${COMPRESSED_CORPORA[@]}")
REV=""

usage() {
    sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
}

known_corpus() {
    local c
    for c in "${PLAIN_CORPORA[@]}" "${COMPRESSED_CORPORA[@]}"; do
        [[ $c == "$1" ]] && return 0
    done
    return 1
}

while [[ $# -gt 0 ]]; do
    case $1 in
        --quick) QUICK=1 ;;
        --write) WRITE=1 ;;
        --rounds | --peer-rounds)
            [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage
            if [[ $1 == --rounds ]]; then ROUNDS=$2; else PEER_ROUNDS=$2; fi
            shift
            ;;
        --corpus)
            [[ $# -ge 2 ]] || usage
            IFS=, read -r -a asked <<< "$2"
            CORPORA=()
            for c in "${asked[@]}"; do
                case $c in
                    all) CORPORA+=("${PLAIN_CORPORA[@]}" "${COMPRESSED_CORPORA[@]}") ;;
                    plain) CORPORA+=("${PLAIN_CORPORA[@]}") ;;
                    trees) CORPORA+=("${TREE_CORPORA[@]}") ;;
                    compressed) CORPORA+=("${COMPRESSED_CORPORA[@]}") ;;
                    *) known_corpus "$c" || usage; CORPORA+=("$c") ;;
                esac
            done
            shift
            ;;
        --rev)
            [[ $# -ge 2 ]] || usage
            REV=$2
            shift
            ;;
        -h | --help) usage ;;
        *) usage ;;
    esac
    shift
done
[[ $PEER_ROUNDS -le $ROUNDS ]] || PEER_ROUNDS=$ROUNDS

# Each corpus once, a compressed one after its plain corpus (added if missing).
ordered=()
in_ordered() {
    local c
    for c in "${ordered[@]}"; do [[ $c == "$1" ]] && return 0; done
    return 1
}
for c in "${CORPORA[@]}"; do
    if [[ $c == *.* ]] && ! in_ordered "${c%.*}"; then ordered+=("${c%.*}"); fi
    in_ordered "$c" || ordered+=("$c")
done
CORPORA=("${ordered[@]}")
selected() { [[ " ${CORPORA[*]} " == *" $1 "* ]]; }

if [[ $QUICK -eq 1 ]]; then SIZE_MB=100; SRC_NAME="src-tree-quick"; else SIZE_MB=1000; SRC_NAME="src-tree"; fi

log() { echo "bench: $*" >&2; }
die() { echo "bench: $*" >&2; exit 1; }
# shellcheck source=common.sh
. "$HERE/common.sh"
TIMED_LOGS=$RUN/results

# ---------------------------------------------------------------- tools

[[ -x /usr/bin/time ]] || need_package /usr/bin/time time
need_package g++ g++
need_package cmake cmake
need_package taskset util-linux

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

mkdir -p "$WORK/bin" "$RUN/bin" "$RUN/results" "$RUN/scratch"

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
SRC_ONE=$WORK/$SRC_NAME.txt
SRC_LIST=$WORK/$SRC_NAME.list
DOC_ONE=$WORK/doc-tree.txt
DOC_LIST=$WORK/doc-tree.list

if [[ ! -s $TEXT || ! -s $FILES_LIST || ! -s $TEXT2 ]]; then
    "$HERE/make_text_corpus.sh" "$SIZE_MB"
fi
if selected vocab && [[ ! -s $VOCAB ]]; then
    build_helper make_vocab_corpus
    log "writing $VOCAB"
    "$WORK/bin/make_vocab_corpus" "$VOCAB.tmp" $((SIZE_MB * 1000000))
    mv "$VOCAB.tmp" "$VOCAB"
fi
if { selected src || selected src-files; } && [[ ! -s $SRC_ONE || ! -s $SRC_LIST ]]; then
    "$HERE/make_tree_corpora.sh" src
fi
if [[ " ${CORPORA[*]} " == *" doc"* || " ${CORPORA[*]} " == *.* ]] && [[ ! -s $DOC_ONE || ! -s $DOC_LIST ]]; then
    "$HERE/make_tree_corpora.sh" doc
fi
if [[ " ${CORPORA[*]} " == *.* ]]; then
    missing=0
    for form in "${FORMS[@]}"; do
        for f in "$TEXT.$form" "$WORK/text-${SIZE_MB}M-files-$form.list" "$WORK/doc-tree-$form.list"; do
            [[ -s $f ]] || missing=1
        done
    done
    [[ $missing -eq 0 ]] || "$HERE/make_compressed_corpora.sh" "$SIZE_MB"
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
        cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release > "$RUN/results/cmake-configure.log" 2>&1 ||
            { cat "$RUN/results/cmake-configure.log" >&2; die "cmake configure failed"; }
    fi
    log "building Quorvick in $BUILD"
    cmake --build "$BUILD" -j 4 --target Quorvick > "$RUN/results/cmake-build.log" 2>&1 ||
        { tail -40 "$RUN/results/cmake-build.log" >&2; die "build failed"; }
    [[ -x $BUILD/Quorvick ]] || die "no $BUILD/Quorvick after the build"
    # Time a copy, so that a rebuild during the run cannot swap the binary.
    cp "$BUILD/Quorvick" "$RUN/bin/Quorvick.tmp"
    mv "$RUN/bin/Quorvick.tmp" "$RUN/bin/Quorvick"
    QBIN=$RUN/bin/Quorvick
    BUILD_NOTE="built by \`cmake -S $SRC -B $BUILD -DCMAKE_BUILD_TYPE=Release && cmake --build $BUILD -j 4\`, timed as a copy in $QBIN"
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
    last_src=$(git -C "$ROOT" log -1 --format=%h --abbrev=12 -- src CMakeLists.txt 2> /dev/null || true)
    if [[ -n $last_src && $REVISION != "$last_src"* ]]; then
        REVISION="$REVISION (its program sources as of $last_src)"
    fi
fi

# ---------------------------------------------------------------- corpus table

# For each corpus: its input (one file or a list), a description.  A
# compressed corpus BASE.FORM is BASE compressed file by file with FORM.
declare -A INPUT KIND DESC
INPUT[text]=$TEXT;           KIND[text]=file
INPUT[files]=$FILES_LIST;    KIND[files]=list
INPUT[vocab]=$VOCAB;         KIND[vocab]=file
INPUT[text-x2]=$TEXT2;       KIND[text-x2]=file
INPUT[src]=$SRC_ONE;         KIND[src]=file
INPUT[src-files]=$SRC_LIST;  KIND[src-files]=list
INPUT[doc]=$DOC_ONE;         KIND[doc]=file
INPUT[doc-files]=$DOC_LIST;  KIND[doc-files]=list
DESC[text]="English documentation text from Debian packages, one file"
DESC[files]="the same bytes as text, cut at line ends into many files of 2 KB to 400 KB"
DESC[vocab]="synthetic Zipf-like stream over 10 million pseudo-words (make_vocab_corpus)"
DESC[text-x2]="the text corpus twice over, one file"
if [[ $QUICK -eq 1 ]]; then
    DESC[src-files]="the libstdc++-v3 part of the gcc 12.2 sources (Debian's gcc-12-source), every regular file"
else
    DESC[src-files]="the gcc 12.2 sources (Debian's gcc-12-source), every regular file"
fi
DESC[src]="the files of src-files in one file, a line feed after each"
DESC[doc-files]="the English manual pages (decompressed) and copyright files of the installed Debian packages"
DESC[doc]="the files of doc-files in one file, a line feed after each"
declare -A FORM_NAME=([gz]=gzip [zst]=zstd [xz]=xz [bz2]=bzip2)
declare -A DECOMPRESSOR=([gz]=zcat [zst]="zstd -dc" [xz]="xz -dc" [bz2]="bzip2 -dc")
for form in "${FORMS[@]}"; do
    INPUT[text.$form]=$TEXT.$form;                                   KIND[text.$form]=file
    INPUT[files.$form]=$WORK/text-${SIZE_MB}M-files-$form.list;      KIND[files.$form]=list
    INPUT[doc-files.$form]=$WORK/doc-tree-$form.list;                KIND[doc-files.$form]=list
    DESC[text.$form]="text as one ${FORM_NAME[$form]} file"
    DESC[files.$form]="the files of files, each compressed with ${FORM_NAME[$form]}"
    DESC[doc-files.$form]="the files of doc-files, each compressed with ${FORM_NAME[$form]}"
done
if [[ $QUICK -eq 0 ]]; then
    DESC[text.xz]="text as one xz file (made with \`xz -T0\`: independent blocks of 24 MB)"
fi

# The programs timed on each corpus.
tools_for() {
    case $1 in
        text) echo quorvick quorvick-1cpu quorvick-2cpu pipeline awk cat ;;
        src) echo quorvick quorvick-1cpu quorvick-2cpu pipeline cat ;;
        files | vocab | text-x2) echo quorvick pipeline awk cat ;;
        doc) echo quorvick pipeline cat ;;
        src-files | doc-files) echo quorvick cat ;;
        *.*) echo quorvick decompressor decompressor-pipeline ;;
    esac
}
# The slow peers run only in the first PEER_ROUNDS rounds.
slow_tool() { [[ $1 == pipeline || $1 == awk || $1 == decompressor-pipeline ]]; }
quorvick_tool() { [[ $1 == quorvick* ]]; }
list_tool() { [[ $1 == pipeline || $1 == awk || $1 == decompressor-pipeline ]]; }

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

# What a program reads the corpus with: cat for a plain corpus, the stock
# decompressor for a compressed one.
reader() {
    if [[ $1 == *.* ]]; then echo "${DECOMPRESSOR[${1##*.}]}"; else echo cat; fi
}

# The shell text that feeds the corpus to a program's standard input.
feed() {
    local c=$1
    if [[ $c == *.* ]]; then
        if [[ ${KIND[$c]} == file ]]; then
            printf '%s %q |' "$(reader "$c")" "${INPUT[$c]}"
        else
            printf "xargs -d '\\\\n' %s < %q |" "$(reader "$c")" "${INPUT[$c]}"
        fi
    elif [[ ${KIND[$c]} == file ]]; then
        printf '< %q' "${INPUT[$c]}"
    else
        printf "xargs -d '\\\\n' cat < %q |" "${INPUT[$c]}"
    fi
}

TR_SORT="LC_ALL=C tr -cs 'A-Za-z' '\\\\n' | LC_ALL=C tr 'A-Z' 'a-z' | LC_ALL=C sort -u"

# The exact command of each program on a corpus; OUT is where its word list goes.
command_for() {  # command_for TOOL CORPUS OUT
    local tool=$1 c=$2 out=$3 in pin=""
    in=$(feed "$c")
    case $tool in
        quorvick*)
            case $tool in
                quorvick-1cpu) pin="taskset -c ${CPU1[$c]} " ;;
                quorvick-2cpu) pin="taskset -c ${CPU2[$c]} " ;;
            esac
            printf 'cd %q && %s%q %q %q %s%s > %s.stdout' "$RUN/scratch/$c" "$pin" "$QBIN" "$RUN/scratch/$c.list" \
                "$out" "$BUFFER" "${QUORVICK_SORT:+ $QUORVICK_SORT}" "$tool"
            ;;
        pipeline)
            if [[ ${KIND[$c]} == file ]]; then
                printf "LC_ALL=C tr -cs 'A-Za-z' '\\\\n' %s | LC_ALL=C tr 'A-Z' 'a-z' | LC_ALL=C sort -u > %q" "$in" "$out"
            else
                printf "%s $TR_SORT > %q" "$in" "$out"
            fi
            ;;
        decompressor-pipeline)
            printf "%s $TR_SORT > %q" "$in" "$out"
            ;;
        awk)
            if [[ ${KIND[$c]} == file ]]; then
                printf 'LC_ALL=C %q -f %q %s | LC_ALL=C sort > %q' "$AWK" "$HERE/wordlist.awk" "$in" "$out"
            else
                printf '%s LC_ALL=C %q -f %q | LC_ALL=C sort > %q' "$in" "$AWK" "$HERE/wordlist.awk" "$out"
            fi
            ;;
        cat | decompressor)
            if [[ ${KIND[$c]} == file ]]; then
                printf '%s %q > /dev/null' "$(reader "$c")" "${INPUT[$c]}"
            else
                printf "xargs -d '\\\\n' %s < %q > /dev/null" "$(reader "$c")" "${INPUT[$c]}"
            fi
            ;;
    esac
}

ALLOWED_CPUS=$(allowed_cpus | wc -l)

# ---------------------------------------------------------------- running

TIMES=$RUN/results/times.tsv
: > "$TIMES"

# The words of a peer's list that Quorvick is to produce: 1 to 31 letters.
normalise_peer() { LC_ALL=C grep -E '^[a-z]{1,31}$' "$1" > "$2" || true; }

# compare_lists REFERENCE CANDIDATE [NAME NAME]: empty output when equal,
# else a summary that names the two lists (default Quorvick and the peer).
compare_lists() {
    if cmp -s "$1" "$2"; then return 0; fi
    local only_ref only_cand
    only_ref=$(LC_ALL=C comm -23 "$1" "$2" | wc -l)
    only_cand=$(LC_ALL=C comm -13 "$1" "$2" | wc -l)
    printf '%s word(s) only in %s (e.g. %s); %s only in %s (e.g. %s)' \
        "$only_ref" "${3:-Quorvick}" "$(LC_ALL=C comm -23 "$1" "$2" | head -5 | tr '\n' ' ' | sed 's/ $//')" \
        "$only_cand" "${4:-the peer}" "$(LC_ALL=C comm -13 "$1" "$2" | head -5 | tr '\n' ' ' | sed 's/ $//')"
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

declare -A MED MIN MAX PEAK CPUS PROBLEM MISMATCH UNSUPPORTED UNSUPPORTED_WHY USED_BUFFER WORDS LISTBYTES BYTES NFILES QREF CMD
declare -A CPU1 CPU2 LOAD TOOLS_OF RAN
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

quorvick_ok() {  # CORPUS TOOL: the run said it was done
    [[ $RC -eq 0 ]] && [[ $(tail -n 1 "$RUN/scratch/$1/$2.stdout" 2> /dev/null | tr -d '\r') == 'Quorvick: Done.' ]]
}

# The last lines Quorvick printed, for a report.
quorvick_said() {  # CORPUS TOOL LOG
    cat "$RUN/scratch/$1/$2.stdout" "$3" 2> /dev/null | tr '\r' '\n' | sed '/^[[:space:]]*$/d' | tail -n 3 |
        tr '\n' ' ' | cut -c1-400
}

bench_corpus() {
    local c=$1 dir=$RUN/scratch/$1 base=""
    [[ $c == *.* ]] && base=${c%.*}
    rm -rf "$dir"
    mkdir -p "$dir"
    if [[ ${KIND[$c]} == file ]]; then
        printf '%s\n' "${INPUT[$c]}" > "$dir.list"
    else
        cp "${INPUT[$c]}" "$dir.list"
    fi
    read -r -a tools <<< "$(tools_for "$c")"
    if [[ $ALLOWED_CPUS -lt 2 ]]; then
        local kept=() t
        for t in "${tools[@]}"; do [[ $t == quorvick-2cpu ]] || kept+=("$t"); done
        tools=("${kept[@]}")
    fi
    BYTES[$c]=$(corpus_bytes "$c")
    NFILES[$c]=$(corpus_files "$c")
    LOAD[$c]=$(cut -d' ' -f1-3 /proc/loadavg)
    log "$c: ${BYTES[$c]} bytes in ${NFILES[$c]} file(s); load average ${LOAD[$c]}; warming the page cache"
    warm "$c"

    # An untimed run to settle the BufferSize; its word list is the reference.
    # A compressed corpus takes its plain corpus's BufferSize and must give its
    # plain corpus's words.
    BUFFER=${QUORVICK_BUFFER:-1023}
    if [[ -n $base ]]; then
        if [[ -z ${QREF[$base]:-} || -n ${PROBLEM[$base,quorvick]:-} ]]; then
            UNSUPPORTED[$c]="no reference"
            UNSUPPORTED_WHY[$c]="Quorvick failed on $base"
        else
            BUFFER=${USED_BUFFER[$base]}
        fi
    fi
    local out=$dir/quorvick.out
    while [[ -z ${UNSUPPORTED[$c]:-} ]]; do
        log "$c: Quorvick with BufferSize $BUFFER (untimed)"
        run_timed "$c-quorvick-calibrate" "$(command_for quorvick "$c" "$out")"
        if quorvick_ok "$c" quorvick; then break; fi
        if [[ -n $base ]]; then
            UNSUPPORTED[$c]="not supported by this binary"
            UNSUPPORTED_WHY[$c]="it failed (exit $RC): $(quorvick_said "$c" quorvick "$RUN/results/$c-quorvick-calibrate.log")"
            break
        fi
        if grep -q "Increment 'Memory for each Letter'" "$dir/quorvick.stdout" "$RUN/results/$c-quorvick-calibrate.log" 2> /dev/null; then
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
        PROBLEM[$c,quorvick]="Quorvick failed (exit $RC, BufferSize $BUFFER): $(quorvick_said "$c" quorvick "$RUN/results/$c-quorvick-calibrate.log")"
        log "$c: ${PROBLEM[$c,quorvick]}"
        return 0
    done
    local problem
    if [[ -z ${UNSUPPORTED[$c]:-} ]]; then
        USED_BUFFER[$c]=$BUFFER
        QREF[$c]=$dir/reference.words
        tr -d '\r' < "$out" > "${QREF[$c]}"
        problem=$(check_quorvick_output "$out" "${QREF[$c]}")
        if [[ -n $problem ]]; then PROBLEM[$c,quorvick]="OutFile: $problem"; fi
        WORDS[$c]=$(wc -l < "${QREF[$c]}")
        LISTBYTES[$c]=$(stat -c %s "$out")
        if [[ -n $base ]]; then
            problem=$(compare_lists "${QREF[$base]}" "${QREF[$c]}" "the list of $base" "the list of $c")
            if [[ -n $problem ]]; then
                UNSUPPORTED[$c]="not supported by this binary"
                UNSUPPORTED_WHY[$c]="its word list is not the one of $base: $problem"
            fi
        fi
    fi
    if [[ -n ${UNSUPPORTED[$c]:-} ]]; then
        # Only the decompressor is timed, for the record.
        log "$c: ${UNSUPPORTED[$c]}: ${UNSUPPORTED_WHY[$c]}"
        tools=(decompressor)
    fi
    TOOLS_OF[$c]="${tools[*]}"

    if [[ " ${tools[*]} " == *" quorvick-1cpu "* ]]; then
        CPU2[$c]=$(pick_cpus 2)
        CPU1[$c]=${CPU2[$c]%%,*}
        log "$c: one-CPU runs on CPU ${CPU1[$c]}, two-CPU runs on CPUs ${CPU2[$c]}"
    fi
    local round tool
    for tool in "${tools[@]}"; do
        CMD[$c,$tool]=$(command_for "$tool" "$c" "$dir/$tool.out")
    done
    for ((round = 1; round <= ROUNDS; round++)); do
        for tool in "${tools[@]}"; do
            if slow_tool "$tool" && [[ $round -gt $PEER_ROUNDS ]]; then continue; fi
            rm -f "$dir/$tool.out"
            run_timed "$c-$tool" "${CMD[$c,$tool]}"
            RAN[$c,$tool]=1
            printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$c" "$tool" "$round" "$WALL" "$RSS" "$RC" "$CPU" >> "$TIMES"
            log "$c round $round: $tool ${WALL}s, ${RSS} KB$([[ $RC -eq 0 ]] || echo ", exit $RC")"
            if quorvick_tool "$tool"; then
                if ! quorvick_ok "$c" "$tool"; then
                    PROBLEM[$c,$tool]=${PROBLEM[$c,$tool]:-"$tool failed in round $round (exit $RC): $(quorvick_said "$c" "$tool" "$RUN/results/$c-$tool.log")"}
                    continue
                fi
                tr -d '\r' < "$dir/$tool.out" > "$dir/$tool.words"
                problem=$(compare_lists "${QREF[$c]}" "$dir/$tool.words")
                [[ -z $problem ]] || PROBLEM[$c,$tool]=${PROBLEM[$c,$tool]:-"round $round differs from the first run: $problem"}
                continue
            fi
            if [[ $RC -ne 0 ]]; then
                PROBLEM[$c,$tool]=${PROBLEM[$c,$tool]:-"exit $RC in round $round: $(tail -n 2 "$RUN/results/$c-$tool.log" | tr '\n' ' ')"}
                continue
            fi
            if list_tool "$tool"; then
                normalise_peer "$dir/$tool.out" "$dir/$tool.words"
                problem=$(compare_lists "${QREF[$c]}" "$dir/$tool.words")
                if [[ -n $problem ]]; then
                    PROBLEM[$c,$tool]=${PROBLEM[$c,$tool]:-"word list differs from Quorvick's: $problem"}
                    MISMATCH[$c]=1
                fi
            fi
        done
    done
    for tool in "${tools[@]}"; do
        read -r MED[$c,$tool] MIN[$c,$tool] MAX[$c,$tool] PEAK[$c,$tool] < <(
            awk -F'\t' -v c="$c" -v t="$tool" '$1 == c && $2 == t {w[++n] = $4; if ($5 > p) p = $5}
                END {
                    for (i = 2; i <= n; i++) { v = w[i]; j = i - 1; while (j > 0 && w[j] > v) { w[j + 1] = w[j]; j-- } w[j + 1] = v }
                    m = (n % 2) ? w[(n + 1) / 2] : (w[n / 2] + w[n / 2 + 1]) / 2
                    printf "%.3f %.3f %.3f %d\n", m, w[1], w[n], p
                }' "$TIMES")
        # The median CPU time (user + system, column 7) and its range.
        CPUS[$c,$tool]=$(awk -F'\t' -v c="$c" -v t="$tool" '$1 == c && $2 == t && NF >= 7 {w[++n] = $7}
            END {
                if (n == 0) { print "-"; exit }
                for (i = 2; i <= n; i++) { v = w[i]; j = i - 1; while (j > 0 && w[j] > v) { w[j + 1] = w[j]; j-- } w[j + 1] = v }
                printf "%.2f (%.2f-%.2f)\n", (n % 2) ? w[(n + 1) / 2] : (w[n / 2] + w[n / 2 + 1]) / 2, w[1], w[n]
            }' "$TIMES")
        if [[ -n ${PROBLEM[$c,$tool]:-} ]]; then log "$c: $tool: ${PROBLEM[$c,$tool]}"; fi
    done
}

RUN_START=$(date +%s)
LOAD_START=$(cut -d' ' -f1-3 /proc/loadavg)
for c in "${CORPORA[@]}"; do
    bench_corpus "$c"
done
RUN_SECONDS=$(($(date +%s) - RUN_START))
LOAD_END=$(cut -d' ' -f1-3 /proc/loadavg)

# ---------------------------------------------------------------- report

has() { [[ -n ${RAN[$1,$2]:-} ]]; }
# valid CORPUS TOOL: the runs succeeded and the word list matched.  Quorvick
# (and so cat and the decompressor, measured against it) counts only while no
# peer's list differs and its own list stands.
valid() {
    has "$1" "$2" || return 1
    [[ -z ${PROBLEM[$1,quorvick]:-} && -z ${MISMATCH[$1]:-} && -z ${UNSUPPORTED[$1]:-} ]] || return 1
    [[ -z ${PROBLEM[$1,$2]:-} ]]
}
# Why a ratio of the corpus is refused.
why_not() {  # CORPUS [TOOL]
    local c=$1 t=${2:-}
    if [[ -n ${UNSUPPORTED[$c]:-} ]]; then echo "${UNSUPPORTED[$c]}"; return; fi
    if [[ -n ${PROBLEM[$c,quorvick]:-} ]]; then echo "${PROBLEM[$c,quorvick]}"; return; fi
    if [[ -n $t && -n ${PROBLEM[$c,$t]:-} ]]; then echo "${PROBLEM[$c,$t]}"; return; fi
    if [[ -n ${MISMATCH[$c]:-} ]]; then echo "the word lists differ"; return; fi
    if [[ -n $t ]] && ! has "$c" "$t"; then echo "$t was not run"; return; fi
    echo "not run"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "n/a"}'; }
mb() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
meets() {  # meets VALUE OP LIMIT
    awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN {ok = (op == "<=") ? (v <= l) : (v >= l); print ok ? "met" : "**missed**"}'
}
tool_name() {  # TOOL CORPUS: how the report names the program
    case $1 in
        quorvick) echo "quorvick" ;;
        quorvick-1cpu) echo "quorvick, 1 CPU (\`taskset -c ${CPU1[$2]}\`)" ;;
        quorvick-2cpu) echo "quorvick, 2 CPUs (\`taskset -c ${CPU2[$2]}\`)" ;;
        decompressor) echo "\`$(reader "$2")\` alone" ;;
        decompressor-pipeline) echo "\`$(reader "$2")\` + pipeline" ;;
        *) echo "$1" ;;
    esac
}

# target_ratio LABEL CORPUS NUMERATOR DENOMINATOR OP GOAL: one row of the
# targets table, the ratio of two programs' median times on one corpus.
target_ratio() {
    local label=$1 c=$2 a=$3 b=$4 op=$5 goal=$6 r
    selected "$c" || return 0
    if valid "$c" "$a" && valid "$c" "$b"; then
        r=$(ratio "${MED[$c,$a]}" "${MED[$c,$b]}")
        echo "| $label | $c | $r | $op $goal | $(meets "$r" "$op" "$goal") |"
    else
        local bad=$a
        valid "$c" "$a" && bad=$b
        echo "| $label | $c | refused | $op $goal | $(why_not "$c" "$bad") |"
    fi
}

# Same bytes, so the same words: the lists of the pairs must agree too.
pair_target() {  # LABEL A B GOAL
    local label=$1 a=$2 b=$3 goal=$4 r d
    selected "$a" && selected "$b" || return 0
    if valid "$a" quorvick && valid "$b" quorvick; then
        d=$(compare_lists "${QREF[$b]}" "${QREF[$a]}" "$b" "$a")
        if [[ -n $d ]]; then
            echo "| $label | $a vs $b | refused | <= $goal | Quorvick's lists differ: $d |"
            return 0
        fi
        r=$(ratio "${MED[$a,quorvick]}" "${MED[$b,quorvick]}")
        echo "| $label | $a vs $b | $r | <= $goal | $(meets "$r" "<=" "$goal") |"
    else
        local bad=$a
        valid "$a" quorvick && bad=$b
        echo "| $label | $a vs $b | refused | <= $goal | $bad: $(why_not "$bad" quorvick) |"
    fi
}

REPORT=$RUN/results/report.md
{
    cpu=$(grep -m1 '^model name' /proc/cpuinfo | sed 's/^[^:]*: *//' || true)
    [[ -n $cpu ]] || cpu=$(uname -m)
    mem=$(awk '/^MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)
    cxx=""
    if [[ -n ${BUILD:-} && -f $BUILD/CMakeCache.txt ]]; then
        cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
    fi
    [[ -n $cxx ]] || cxx=c++
    options=""
    [[ $QUICK -eq 1 ]] && options+=" --quick"
    [[ $ROUNDS -ne 3 ]] && options+=" --rounds $ROUNDS"
    [[ $PEER_ROUNDS -ne 1 ]] && options+=" --peer-rounds $PEER_ROUNDS"
    [[ -n $REV ]] && options+=" --rev ${sha:0:12}"
    if [[ " ${CORPORA[*]} " != " ${PLAIN_CORPORA[*]} ${COMPRESSED_CORPORA[*]} " ]]; then
        options+=" --corpus $(IFS=,; echo "${CORPORA[*]}")"
    fi

    echo "# Quorvick benchmark"
    echo
    echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); the run took $((RUN_SECONDS / 60)) min $((RUN_SECONDS % 60)) s"
    echo "- Mode: $([[ $QUICK -eq 1 ]] && echo 'quick' || echo 'full') (\`bench/run.sh$options\`), $ROUNDS timed round(s) of Quorvick, cat and the decompressors and $PEER_ROUNDS of the tr/sort pipeline, awk and decompressor + pipeline, alternating, from the page cache"
    echo "- Machine: $(nproc) cores, $cpu, $mem memory, Linux $(uname -r); load average (1, 5, 15 min) $LOAD_START at the start, $LOAD_END at the end, and at the start of each corpus in the corpus table"
    echo "- Compiler: $("$cxx" --version 2> /dev/null | head -1)"
    echo "- Quorvick: revision $REVISION, binary sha256 $(sha256sum "$QBIN" | cut -c1-16); $BUILD_NOTE"
    echo "- Peers: $(tr --version | head -1), $(sort --version | head -1), $("$AWK" -W version 2> /dev/null | head -1 || "$AWK" --version 2> /dev/null | head -1)"
    echo "- Decompressors: $(gzip --version | head -1), zstd $(zstd --version | grep -o "v[0-9.]*" | head -1), $(xz --version | head -1), bzip2 $(bzip2 --help 2>&1 | head -1 | sed 's/.*Version //; s/,.*//')"
    [[ -z ${BENCH_NOTE:-} ]] || echo "- Note: $BENCH_NOTE"
    echo "- Wall time is the median of the rounds; peak memory is the largest max RSS of any round (for a pipeline, its largest process), from \`/usr/bin/time -f %M\`. The one- and two-CPU runs are pinned with \`taskset -c\` to the CPUs that were idlest in the second before the corpus's rounds; the other runs may use all $ALLOWED_CPUS CPUs."
    echo
    echo "## Corpora"
    echo
    echo "In \`$WORK\`, made by \`bench/make_text_corpus.sh $SIZE_MB\`, \`make_vocab_corpus $VOCAB $((SIZE_MB * 1000000))\`, \`bench/make_tree_corpora.sh\` and \`bench/make_compressed_corpora.sh $SIZE_MB\`. Bytes are the bytes on disk."
    echo
    echo "| corpus | what | bytes | files | distinct words | word list bytes | BufferSize | load average at its start |"
    echo "| --- | --- | ---: | ---: | ---: | ---: | ---: | --- |"
    for c in "${CORPORA[@]}"; do
        if [[ -n ${UNSUPPORTED[$c]:-} ]]; then
            echo "| $c | ${DESC[$c]} | ${BYTES[$c]:-?} | ${NFILES[$c]:-?} | (${UNSUPPORTED[$c]}) | | | ${LOAD[$c]:-?} |"
        else
            echo "| $c | ${DESC[$c]} | ${BYTES[$c]:-?} | ${NFILES[$c]:-?} | ${WORDS[$c]:-?} | ${LISTBYTES[$c]:-?} | ${USED_BUFFER[$c]:-?} | ${LOAD[$c]:-?} |"
        fi
    done
    echo
    echo "## Times"
    for c in "${CORPORA[@]}"; do
        echo
        echo "### $c"
        echo
        if [[ -n ${UNSUPPORTED[$c]:-} ]]; then
            echo "Quorvick: ${UNSUPPORTED[$c]} (${UNSUPPORTED_WHY[$c]}). Only the decompressor was timed."
            echo
        elif ! has "$c" quorvick; then
            echo "Not timed: ${PROBLEM[$c,quorvick]:-Quorvick did not run}"
            continue
        fi
        echo "| program | median s | min s | max s | CPU s (user + system), median (range) | rounds | peak RSS MB | time / Quorvick | word list |"
        echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- |"
        for tool in ${TOOLS_OF[$c]:-}; do
            has "$c" "$tool" || continue
            local_ratio="n/a"
            if valid "$c" "$tool" && valid "$c" quorvick; then local_ratio=$(ratio "${MED[$c,$tool]}" "${MED[$c,quorvick]}"); fi
            case $tool in
                cat | decompressor) check="(reads only)" ;;
                quorvick) check=${PROBLEM[$c,quorvick]:-"CR LF, sorted, distinct; same in every round"} ;;
                quorvick-*) check=${PROBLEM[$c,$tool]:-"equals quorvick's"} ;;
                *) check=${PROBLEM[$c,$tool]:-"equals Quorvick's"} ;;
            esac
            [[ -n ${PROBLEM[$c,$tool]:-} && $tool != quorvick ]] && local_ratio="refused"
            rounds=$(awk -F'\t' -v c="$c" -v t="$tool" '$1 == c && $2 == t {n++} END {print n + 0}' "$TIMES")
            echo "| $(tool_name "$tool" "$c") | ${MED[$c,$tool]} | ${MIN[$c,$tool]} | ${MAX[$c,$tool]} | ${CPUS[$c,$tool]:--} | $rounds | $(mb "${PEAK[$c,$tool]}") | $local_ratio | $check |"
        done
    done
    echo
    echo "## Targets"
    echo
    echo "| target | corpus | measured | goal | |"
    echo "| --- | --- | ---: | ---: | --- |"
    for c in "${PLAIN_CORPORA[@]}"; do
        goal=10
        [[ $c == text || $c == src ]] && goal=3.5
        target_ratio "Quorvick time / cat time" "$c" quorvick cat "<=" "$goal"
    done
    for c in text src; do
        target_ratio "Quorvick on 1 CPU / cat time" "$c" quorvick-1cpu cat "<=" 18
        target_ratio "Quorvick on 2 CPUs / cat time" "$c" quorvick-2cpu cat "<=" 10
        target_ratio "Quorvick on 1 CPU / on all CPUs" "$c" quorvick-1cpu quorvick ">=" 8
    done
    target_ratio "pipeline time / Quorvick time" text pipeline quorvick ">=" 35
    target_ratio "pipeline time / Quorvick time" vocab pipeline quorvick ">=" 25
    pair_target "many-files time / one-file time" files text 1.5
    pair_target "many-files time / one-file time" src-files src 1.3
    pair_target "many-files time / one-file time" doc-files doc 1.3
    pair_target "2x corpus time / 1x time" text-x2 text 2.1
    for c in "${CORPORA[@]}"; do
        [[ $c == *.* ]] || continue
        target_ratio "(decompressor + pipeline) time / Quorvick time" "$c" decompressor-pipeline quorvick ">=" 20
        if [[ ${KIND[$c]} == list ]]; then
            target_ratio "decompressor time / Quorvick time" "$c" decompressor quorvick ">=" 3
        else
            target_ratio "decompressor time / Quorvick time" "$c" decompressor quorvick ">=" 1
        fi
    done
    for c in "${CORPORA[@]}"; do
        if ! valid "$c" quorvick; then
            echo "| Quorvick peak RSS (MB) vs 26 MB + 3 x word list + 64 MB | $c | refused | | $(why_not "$c" quorvick) |"
            continue
        fi
        peak=0
        for tool in ${TOOLS_OF[$c]:-}; do
            if quorvick_tool "$tool" && [[ ${PEAK[$c,$tool]} -gt $peak ]]; then peak=${PEAK[$c,$tool]}; fi
        done
        limit=$(awk -v b="${LISTBYTES[$c]}" 'BEGIN {printf "%.0f", 26 * 1024 + 3 * b / 1024 + 64 * 1024}')
        echo "| Quorvick peak RSS (MB) vs 26 MB + 3 x word list + 64 MB | $c | $(mb "$peak") | <= $(mb "$limit") | $(meets "$peak" "<=" "$limit") |"
    done
    if [[ " ${CORPORA[*]} " == *.* ]]; then
        echo
        echo "## Compressed against plain"
        echo
        echo "Quorvick's median time on each compressed corpus against its time on the plain corpus of the same words, in this run (no goal)."
        echo
        echo "| corpus | Quorvick s | plain corpus | Quorvick s on it | compressed / plain |"
        echo "| --- | ---: | --- | ---: | ---: |"
        for c in "${CORPORA[@]}"; do
            [[ $c == *.* ]] || continue
            base=${c%.*}
            if valid "$c" quorvick && valid "$base" quorvick; then
                echo "| $c | ${MED[$c,quorvick]} | $base | ${MED[$base,quorvick]} | $(ratio "${MED[$c,quorvick]}" "${MED[$base,quorvick]}") |"
            else
                echo "| $c | $(why_not "$c" quorvick) | $base | ${MED[$base,quorvick]:-} | |"
            fi
        done
    fi
    echo
    echo "## Commands"
    echo
    echo "Run again with \`bench/run.sh$options\`. Each round runs, per corpus, these commands in this order (under \`bash -c 'set -o pipefail; ...'\` and \`/usr/bin/time -f %M\`); \`$RUN/scratch/<corpus>.list\` is Quorvick's InFile, naming the corpus file(s):"
    echo
    echo '```sh'
    for c in "${CORPORA[@]}"; do
        [[ -n ${TOOLS_OF[$c]:-} ]] || continue
        echo "# $c"
        for tool in ${TOOLS_OF[$c]:-}; do echo "${CMD[$c,$tool]}"; done
    done
    echo '```'
    echo
    echo "The peers' lists are compared after keeping only the lines that match \`^[a-z]{1,31}\$\` (the pipeline also emits an empty line and runs of 32 or more letters); Quorvick's OutFile is compared with its CRs stripped. A compressed corpus counts only when Quorvick's word list on it equals its list on the plain corpus."
} > "$REPORT"

cat "$REPORT"
if [[ $WRITE -eq 1 ]]; then
    cp "$REPORT" "$HERE/RESULTS.md"
    log "wrote $HERE/RESULTS.md"
fi
