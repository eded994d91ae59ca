#!/usr/bin/env bash
# Times Quorvick on large compressed files and on the corpora that need every
# core (a high-vocabulary text, a source tree in one file and as many files, the
# tree read from a cold page cache), side by side with the stock decompressors,
# the tr/sort pipeline and a plain parallel read, on 1 CPU, 2 CPUs and all CPUs.
#
#   bench/large.sh [--quick] [--write | --add] [--rounds N] [--bin PATH]
#                  [--corpus NAME[,NAME...]]
#
#   --quick      200 MB of text instead of 1000 MB, and a tree of the files of
#                /usr/include and /usr/share/doc instead of the gcc 12 sources:
#                a run of a few minutes, for the development loop
#   --write      also write bench/RESULTS-large.md, bench/large-times.tsv and
#                bench/large-times.svg
#   --add        add this run's rows of the corpora asked for to
#                bench/large-times.tsv, after the rows of earlier runs there
#                (each row tagged with its run), and draw bench/large-times.svg
#                again from it; RESULTS-large.md is left alone
#   --rounds N   timed rounds, alternating (default 3); the tr/sort pipeline
#                runs in the first round only
#   --bin PATH   time this binary (default: build the working tree's Release
#                binary in <repo>/build and time a copy of it)
#   --corpus     only these corpora (a corpus's reference is added when missing):
#                  text            the plain text, the reference of the compressed files
#                  text.bz2        lbzip2 -9: one stream of 900 KB blocks
#                  text.xz         xz -6 -T<all CPUs>: one stream of many blocks
#                  text.gz         gzip -6: one member
#                  text.pigz       pigz -6: one member, written on all CPUs
#                  text.gz-members the text cut into 16 MiB pieces, each gzip -6, concatenated
#                  tiny.gz         the text's first 1,498,000 bytes as 214,000 gzip members of 7 bytes
#                  crafted.bz2     "BZh9" and then "1AY&SY" 400,000 times: false block magics,
#                                  no text; Quorvick and bzip2 -dc both refuse it
#                  text.zst        zstd -3 -T<all CPUs>: one frame
#                  text.zst-frames pzstd -3: many frames, with skippable frames
#                  vocab           250 MB, about 5 million distinct words (make_vocab_corpus)
#                  src             a source tree in one file
#                  src-files       the same tree as many files
#                  src-files-cold  the tree of files, the page cache dropped before each run
#                or the groups compressed, scan, all (the default)
#
# Environment:
#   QUORVICK_BENCH_DIR  work folder of the corpora (default /tmp/quorvick-bench);
#                       this script's own corpora go to its large/ folder
#   QUORVICK_BENCH_RUN  where the run's scratch files and raw times go
#                       (default QUORVICK_BENCH_DIR/large-run)
#   QUORVICK_BUILD_DIR  the Release build folder (default <repo>/build)
#   QUORVICK_BUFFER     first BufferSize to try (default 1023)
#   BENCH_CPUS          the CPUs of the one- and two-CPU runs, e.g. 6,7
#                       (default: the two idlest, picked before each corpus's round)
#   BENCH_NOTE          a note for the report, e.g. that other builds shared the machine
#
# Every Quorvick word list is checked against the list of the plain corpus
# (the tr/sort pipeline's, kept in large/refs/); a run that fails or gives
# another list gets no ratio.  Progress goes to stderr, the report to stdout.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
WORK=${QUORVICK_BENCH_DIR:-/tmp/quorvick-bench}
export QUORVICK_BENCH_DIR=$WORK
L=$WORK/large
RUN=${QUORVICK_BENCH_RUN:-$WORK/large-run}

ALL=(text text.bz2 text.xz text.gz text.pigz text.gz-members tiny.gz crafted.bz2 text.zst text.zst-frames vocab src src-files src-files-cold)
COMPRESSED=(text.bz2 text.xz text.gz text.pigz text.gz-members tiny.gz crafted.bz2 text.zst text.zst-frames)
SCAN=(vocab src src-files src-files-cold)

QUICK=0
WRITE=0
ADD=0
ROUNDS=3
BIN=""
ASKED=("${ALL[@]}")
ARGS="$*"

usage() {
    sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
}
known() { local c; for c in "${ALL[@]}"; do [[ $c == "$1" ]] && return 0; done; return 1; }

while [[ $# -gt 0 ]]; do
    case $1 in
        --quick) QUICK=1 ;;
        --write) WRITE=1 ;;
        --add) ADD=1 ;;
        --rounds)
            [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage
            ROUNDS=$2
            shift
            ;;
        --bin)
            [[ $# -ge 2 ]] || usage
            BIN=$2
            shift
            ;;
        --corpus)
            [[ $# -ge 2 ]] || usage
            IFS=, read -r -a names <<< "$2"
            ASKED=()
            for c in "${names[@]}"; do
                case $c in
                    all) ASKED+=("${ALL[@]}") ;;
                    compressed) ASKED+=("${COMPRESSED[@]}") ;;
                    scan) ASKED+=("${SCAN[@]}") ;;
                    *) known "$c" || usage; ASKED+=("$c") ;;
                esac
            done
            shift
            ;;
        *) usage ;;
    esac
    shift
done

[[ $WRITE -eq 1 && $ADD -eq 1 ]] && usage
# The corpora in their fixed order, with the references they need.
want() { [[ " ${ASKED[*]} " == *" $1 "* ]]; }
ASKED_ONLY=" ${ASKED[*]} "   # without the references: the rows --add adds
for c in "${ASKED[@]}"; do
    case $c in
        text.* | tiny.gz) ASKED+=(text) ;;
        src-files | src-files-cold) ASKED+=(src) ;;
    esac
done
CORPORA=()
for c in "${ALL[@]}"; do want "$c" && CORPORA+=("$c"); done
selected() { [[ " ${CORPORA[*]} " == *" $1 "* ]]; }

if [[ $QUICK -eq 1 ]]; then SIZE_MB=200; else SIZE_MB=1000; fi
VOCAB_BYTES=250000000
VOCAB_WORDS=30000000   # gives 4,993,149 distinct words in 250 MB (seed 1)

log() { echo "large: $*" >&2; }
die() { echo "large: $*" >&2; exit 1; }
# shellcheck source=common.sh
. "$HERE/common.sh"
TIMED_LOGS=$RUN/logs

# ---------------------------------------------------------------- tools

need_package /usr/bin/time time
need_package g++ g++
need_package cmake cmake
need_package taskset util-linux
need_package lbzip2 lbzip2
need_package bzip2 bzip2
need_package igzip isal
need_package pigz pigz
need_package gzip gzip
need_package zstd zstd
need_package pzstd zstd
need_package xz xz-utils
need_package gnuplot gnuplot-nox

mkdir -p "$L/bin" "$L/refs" "$RUN/scratch" "$RUN/logs"

NCPU=$(allowed_cpus | wc -l)
[[ $NCPU -ge 2 ]] || die "needs at least 2 CPUs"
CPU_COUNTS=(1 2 "$NCPU")
# The scans of plain text (text, src, src-files, vocab) run on more counts too, for the
# scaling curve (large-scaling.svg).
SCALE_COUNTS=(1 2)
for n in 4 8; do [[ $n -lt $NCPU ]] && SCALE_COUNTS+=("$n"); done
SCALE_COUNTS+=("$NCPU")

build_helper() {  # build_helper NAME [FLAGS...]
    local name=$1 bin=$L/bin/$1 src=$HERE/$1.cpp
    shift
    if [[ ! -x $bin || $src -nt $bin ]]; then
        log "building $name"
        g++ -O2 -std=c++20 "$@" -o "$bin.tmp" "$src"
        mv "$bin.tmp" "$bin"
    fi
}
build_helper parallel_read -pthread
build_helper make_vocab_corpus
build_helper join_files

START_DATE=$(date -u '+%Y-%m-%d %H:%M UTC')
START_S=$(date +%s)
START_LOAD=$(cut -d' ' -f1-3 /proc/loadavg)

# ---------------------------------------------------------------- corpora

TEXT=$WORK/text-${SIZE_MB}M.txt
TINY_BYTES=1498000
CRAFTED_MAGICS=400000
T=$L/text-${SIZE_MB}M
declare -A INPUT KIND DESC MADE_BY
INPUT[text]=$TEXT
INPUT[text.bz2]=$T.lbzip2.bz2
INPUT[text.xz]=$T.blocks.xz
INPUT[text.gz]=$T.gzip.gz
INPUT[text.pigz]=$T.pigz.gz
INPUT[text.gz-members]=$T.members.gz
INPUT[tiny.gz]=$T.tiny.gz
INPUT[crafted.bz2]=$L/crafted.bz2
INPUT[text.zst]=$T.zstd.zst
INPUT[text.zst-frames]=$T.pzstd.zst
INPUT[vocab]=$L/vocab-250M.txt
MADE_BY[text]="bench/make_text_corpus.sh $SIZE_MB"
MADE_BY[text.bz2]="lbzip2 -9 -n $NCPU -c < TEXT"
MADE_BY[text.xz]="xz -6 -T$NCPU -c < TEXT"
MADE_BY[text.gz]="gzip -6 -c < TEXT"
MADE_BY[text.pigz]="pigz -6 -p $NCPU -c < TEXT"
MADE_BY[text.gz-members]="split -b 16777216 TEXT; gzip -6 each piece ($NCPU at a time); cat the pieces in order"
MADE_BY[tiny.gz]="head -c $TINY_BYTES TEXT; each 7 bytes a gzip -6 member (Python's gzip module), concatenated"
MADE_BY[crafted.bz2]="printf 'BZh9'; then printf '1AY&SY' $CRAFTED_MAGICS times"
MADE_BY[text.zst]="zstd -3 -T$NCPU -q -c < TEXT"
MADE_BY[text.zst-frames]="pzstd -3 -p $NCPU -q -c < TEXT"
MADE_BY[vocab]="make_vocab_corpus OUT $VOCAB_BYTES $VOCAB_WORDS"
DESC[text]="English documentation text from Debian packages (the bench's text corpus), one file"
DESC[text.bz2]="text as bzip2: one stream of 900 KB blocks"
DESC[text.xz]="text as xz: one stream of many independent blocks"
DESC[text.gz]="text as gzip: one member"
DESC[text.pigz]="text as gzip from pigz: one member, with pigz's flushes every 128 KiB"
DESC[text.gz-members]="text as gzip: one member per 16 MiB piece, concatenated"
DESC[tiny.gz]="the text's first $TINY_BYTES bytes as gzip: one member of 7 bytes each"
DESC[crafted.bz2]="a crafted bzip2 file: the stream header and then false block magics, no block; refused by Quorvick and by bzip2 -dc"
DESC[text.zst]="text as zstd: one frame"
DESC[text.zst-frames]="text as zstd: many frames and skippable frames (pzstd)"
DESC[vocab]="synthetic Zipf-like stream over 30 million pseudo-words, about 5 million distinct"
for c in "${ALL[@]}"; do KIND[$c]=file; done
KIND[src-files]=list
KIND[src-files-cold]=list

if selected text && [[ ! -s $TEXT ]]; then
    "$HERE/make_text_corpus.sh" "$SIZE_MB"
fi

# check_decompresses FILE COMMAND...: COMMAND FILE gives exactly the text.
check_decompresses() {
    local file=$1
    shift
    "$@" "$file" | cmp -s - "$TEXT" || die "$file does not decompress to $TEXT with $*"
}

make_compressed() {  # make_compressed CORPUS
    local c=$1 out=${INPUT[$1]}
    [[ -s $out ]] && return 0
    log "making $out (${MADE_BY[$c]})"
    case $c in
        text.bz2) lbzip2 -9 -n "$NCPU" -c < "$TEXT" > "$out.tmp" ;;
        text.xz) xz -6 -T"$NCPU" -c < "$TEXT" > "$out.tmp" ;;
        text.gz) gzip -6 -c < "$TEXT" > "$out.tmp" ;;
        text.pigz) pigz -6 -p "$NCPU" -c < "$TEXT" > "$out.tmp" ;;
        text.gz-members)
            local pieces=$out.pieces
            rm -rf "$pieces"
            mkdir -p "$pieces"
            split -b 16777216 -d -a 5 "$TEXT" "$pieces/piece."
            find "$pieces" -type f -name 'piece.*' -print0 | xargs -0 -n 1 -P "$NCPU" gzip -6
            find "$pieces" -type f -name 'piece.*.gz' | LC_ALL=C sort | xargs -d '\n' cat > "$out.tmp"
            rm -rf "$pieces"
            ;;
        tiny.gz)
            head -c "$TINY_BYTES" "$TEXT" | python3 -c 'import gzip, sys
text = sys.stdin.buffer.read()
for at in range(0, len(text), 7):
    sys.stdout.buffer.write(gzip.compress(text[at:at + 7], 6, mtime=0))' > "$out.tmp"
            ;;
        crafted.bz2)
            awk -v n="$CRAFTED_MAGICS" 'BEGIN { printf "BZh9"; for (i = 0; i < n; i++) printf "1AY&SY" }' > "$out.tmp"
            ;;
        text.zst) zstd -3 -T"$NCPU" -q -c < "$TEXT" > "$out.tmp" ;;
        text.zst-frames) pzstd -3 -p "$NCPU" -q -c < "$TEXT" > "$out.tmp" ;;
    esac
    log "checking $out.tmp"
    case $c in
        text.bz2) check_decompresses "$out.tmp" bzip2 -dc ;;
        text.xz) check_decompresses "$out.tmp" xz -dc -T0 ;;
        text.gz | text.pigz | text.gz-members) check_decompresses "$out.tmp" gzip -dc ;;
        text.zst | text.zst-frames) check_decompresses "$out.tmp" zstd -dc ;;
        tiny.gz) gzip -dc "$out.tmp" | cmp -s - <(head -c "$TINY_BYTES" "$TEXT") || die "$out.tmp does not decompress to the text's first $TINY_BYTES bytes" ;;
        crafted.bz2)
            [[ $(stat -c %s "$out.tmp") -eq $((4 + 6 * CRAFTED_MAGICS)) ]] || die "$out.tmp is not $((4 + 6 * CRAFTED_MAGICS)) bytes"
            ! bzip2 -dc "$out.tmp" > /dev/null 2>&1 || die "bzip2 -dc takes $out.tmp for a bzip2 file"
            ;;
    esac
    mv "$out.tmp" "$out"
}
for c in "${COMPRESSED[@]}"; do
    if selected "$c"; then make_compressed "$c"; fi
done

if selected vocab && [[ ! -s ${INPUT[vocab]} ]]; then
    log "writing ${INPUT[vocab]}"
    "$L/bin/make_vocab_corpus" "${INPUT[vocab]}.tmp" "$VOCAB_BYTES" "$VOCAB_WORDS"
    mv "${INPUT[vocab]}.tmp" "${INPUT[vocab]}"
fi

# The source tree: gcc 12's sources (run.sh's src / src-files), or in quick mode
# a copy of the regular files of /usr/include and /usr/share/doc.
if [[ $QUICK -eq 1 ]]; then
    TREE=$L/quick-tree
    INPUT[src]=$L/quick-tree.txt
    INPUT[src-files]=$L/quick-tree.list
    TREE_WHAT="a copy of the regular files of /usr/include and /usr/share/doc on this machine (compressed files and paths over 255 bytes left out)"
    MADE_BY[src-files]="find /usr/include /usr/share/doc -type f, copied into $TREE with tar"
    MADE_BY[src]="join_files LIST OUT: the files in list order, a line feed after each"
else
    INPUT[src]=$WORK/src-tree.txt
    INPUT[src-files]=$WORK/src-tree.list
    TREE_WHAT="the gcc 12.2 sources (Debian's gcc-12-source), every regular file but its compressed test data (run.sh's src-files)"
    MADE_BY[src-files]="bench/make_tree_corpora.sh src"
    MADE_BY[src]="bench/make_tree_corpora.sh src (run.sh's src)"
fi
INPUT[src-files-cold]=${INPUT[src-files]}
MADE_BY[src-files-cold]="the files of src-files"
DESC[src-files]="$TREE_WHAT, as many files"
DESC[src]="the files of src-files in one file, a line feed after each"
DESC[src-files-cold]="src-files from a cold page cache (dropped before each run)"

make_quick_tree() {
    [[ -f $TREE/.complete && -s ${INPUT[src-files]} && -s ${INPUT[src]} ]] && return 0
    log "copying the files of /usr/include and /usr/share/doc into $TREE"
    rm -rf "$TREE"
    mkdir -p "$TREE"
    # Regular files whose names hold no line end and whose copied paths stay
    # within 255 bytes, without compressed files (Quorvick would read those as
    # their text, the one-file copy could not hold it).
    find /usr/include /usr/share/doc -type f -print0 |
        perl -0 -ne 'chomp; next if /\n/ || length($_) + length($ENV{TREE}) > 254;
                     my $h = ""; if (open(my $f, "<:raw", $_)) { read($f, $h, 6); close $f } else { next }
                     print "$_\0" unless $h =~ /^(\x1f\x8b|\x28\xb5\x2f\xfd|\xfd7zXZ\x00|BZh[1-9])/' |
        tar -c --null --no-recursion -T - -f - 2> /dev/null | tar -x -C "$TREE" -f - ||
        log "tar reported a problem (a file changed while it was copied?); the list is what arrived"
    find "$TREE" -type f ! -name .complete | LC_ALL=C sort > "${INPUT[src-files]}.tmp"
    mv "${INPUT[src-files]}.tmp" "${INPUT[src-files]}"
    "$L/bin/join_files" "${INPUT[src-files]}" "${INPUT[src]}.tmp"
    mv "${INPUT[src]}.tmp" "${INPUT[src]}"
    touch "$TREE/.complete"
}
export TREE="${TREE:-}"
if selected src; then
    if [[ $QUICK -eq 1 ]]; then
        make_quick_tree
    elif [[ ! -s ${INPUT[src]} || ! -s ${INPUT[src-files]} ]]; then
        "$HERE/make_tree_corpora.sh" src
    fi
fi

TR_SORT="LC_ALL=C tr -cs 'A-Za-z' '\\n' | LC_ALL=C tr 'A-Z' 'a-z' | LC_ALL=C sort -u"

# The reference word list of a plain corpus: the tr/sort pipeline's words of 1
# to 31 letters, made once and kept.
declare -A REF
make_ref() {  # make_ref CORPUS
    local c=$1 f
    f=$L/refs/$(basename "${INPUT[$c]}").words
    if [[ ! -s $f || ${INPUT[$c]} -nt $f ]]; then
        log "reference word list of $c (tr/sort pipeline)"
        LC_ALL=C tr -cs 'A-Za-z' '\n' < "${INPUT[$c]}" | LC_ALL=C tr 'A-Z' 'a-z' |
            LC_ALL=C sort -u -S 1G --parallel=4 | { LC_ALL=C grep -E '^[a-z]{1,31}$' || true; } > "$f.tmp"
        mv "$f.tmp" "$f"
    fi
    REF[$c]=$f
}
selected text && make_ref text
selected vocab && make_ref vocab
selected src && make_ref src
for c in "${COMPRESSED[@]}"; do REF[$c]=${REF[text]:-}; done
# The tiny members' text is the text's first TINY_BYTES bytes: a reference of its own.
if selected tiny.gz; then
    INPUT[tiny-text]=$T.tiny.txt
    [[ -s ${INPUT[tiny-text]} ]] || head -c "$TINY_BYTES" "$TEXT" > "${INPUT[tiny-text]}"
    make_ref tiny-text
    REF[tiny.gz]=${REF[tiny-text]}
fi
REF[src-files]=${REF[src]:-}
REF[src-files-cold]=${REF[src]:-}
# The crafted file has no text: it is to be refused, and has no word list.
REF[crafted.bz2]=""

# ---------------------------------------------------------------- Quorvick

if [[ -n $BIN ]]; then
    QBIN=$(readlink -f "$BIN")
    [[ -x $QBIN ]] || die "--bin $BIN is not an executable"
    BUILD_NOTE="given as \`--bin $BIN\`"
    REVISION="unknown (a given binary)"
else
    BUILD=${QUORVICK_BUILD_DIR:-$ROOT/build}
    if [[ -f $BUILD/CMakeCache.txt ]] && ! grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$BUILD/CMakeCache.txt"; then
        log "$BUILD is not a Release build; using $ROOT/build-bench"
        BUILD=$ROOT/build-bench
    fi
    if [[ ! -f $BUILD/CMakeCache.txt ]]; then
        log "configuring $BUILD"
        cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release > "$RUN/logs/cmake-configure.log" 2>&1 ||
            { cat "$RUN/logs/cmake-configure.log" >&2; die "cmake configure failed"; }
    fi
    log "building Quorvick in $BUILD"
    cmake --build "$BUILD" -j 4 --target Quorvick > "$RUN/logs/cmake-build.log" 2>&1 ||
        { tail -40 "$RUN/logs/cmake-build.log" >&2; die "build failed"; }
    mkdir -p "$RUN/bin"
    cp "$BUILD/Quorvick" "$RUN/bin/Quorvick.tmp"
    mv "$RUN/bin/Quorvick.tmp" "$RUN/bin/Quorvick"
    QBIN=$RUN/bin/Quorvick
    BUILD_NOTE="built by \`cmake -S $ROOT -B $BUILD -DCMAKE_BUILD_TYPE=Release && cmake --build $BUILD -j 4 --target Quorvick\`, timed as a copy in $QBIN"
    REVISION=$(git -C "$ROOT" rev-parse --short=12 HEAD 2> /dev/null || echo unknown)
    if [[ -n $(git -C "$ROOT" status --porcelain -- src CMakeLists.txt 2> /dev/null) ]]; then
        REVISION="$REVISION + uncommitted changes"
    fi
    last_src=$(git -C "$ROOT" log -1 --format=%h --abbrev=12 -- src CMakeLists.txt 2> /dev/null || true)
    if [[ -n $last_src && $REVISION != "$last_src"* ]]; then
        REVISION="$REVISION (its program sources as of $last_src)"
    fi
fi
QSHA=$(sha256sum "$QBIN" | cut -c1-16)

# ---------------------------------------------------------------- running

TIMES=$RUN/times.tsv
: > "$TIMES"

# compare_lists REFERENCE CANDIDATE: nothing when equal, else a summary.
compare_lists() {
    if cmp -s "$1" "$2"; then return 0; fi
    local a b
    a=$(LC_ALL=C comm -23 "$1" "$2" | wc -l)
    b=$(LC_ALL=C comm -13 "$1" "$2" | wc -l)
    printf '%s word(s) missing (e.g. %s), %s extra (e.g. %s)' \
        "$a" "$(LC_ALL=C comm -23 "$1" "$2" | head -3 | tr '\n' ' ' | sed 's/ $//')" \
        "$b" "$(LC_ALL=C comm -13 "$1" "$2" | head -3 | tr '\n' ' ' | sed 's/ $//')"
    [[ $a -ne 0 || $b -ne 0 ]] || printf ' (same words, another order or repeats)'
}

# check_output RAW: Quorvick's OutFile has CR LF line ends and its lines,
# without the CRs, are the reference list. Prints a problem, or nothing.
check_output() {  # check_output RAW REFERENCE
    local raw=$1 ref=$2 lines crlf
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
    tr -d '\r' < "$raw" > "$raw.words"
    compare_lists "$ref" "$raw.words"
    rm -f "$raw.words"
}

quorvick_ok() {  # the run said it was done
    [[ $RC -eq 0 ]] && [[ $(tail -n 1 "$1" 2> /dev/null | tr -d '\r') == 'Quorvick: Done.' ]]
}
quorvick_said() {  # STDOUT LOG: the last lines Quorvick printed
    cat "$1" "$2" 2> /dev/null | tr '\r' '\n' | sed '/^[[:space:]]*$/d' | tail -n 3 | tr '\n' ' ' | cut -c1-300
}

DROP_CACHES=unknown
drop_caches() {
    if [[ $DROP_CACHES == refused ]]; then return 0; fi
    sync
    if { echo 3 > /proc/sys/vm/drop_caches; } 2> /dev/null; then
        DROP_CACHES=yes
    else
        DROP_CACHES=refused
        log "dropping the page cache was refused; the cold runs run warm"
    fi
}

warm() {  # reads the corpus into the page cache
    if [[ ${KIND[$1]} == file ]]; then
        cat "${INPUT[$1]}" > /dev/null
    else
        xargs -d '\n' cat < "${INPUT[$1]}" > /dev/null
    fi
}

# The CPU counts a compressed corpus runs on: one gzip member on 1, 2, 4, 8 and all, the
# tiny members on 1, 2, 4 and all, the crafted file on 1 and all.
counts_of() {
    case $1 in
        text.gz | text.pigz) echo "${SCALE_COUNTS[@]}" ;;
        tiny.gz) if [[ $NCPU -gt 4 ]]; then echo 1 2 4 "$NCPU"; else echo "${CPU_COUNTS[@]}"; fi ;;
        crafted.bz2) echo 1 "$NCPU" ;;
        *) echo "${CPU_COUNTS[@]}" ;;
    esac
}
# A corpus that Quorvick and its peer are to refuse: its runs are timed, and a
# refusal with the status and message expected is no problem.
refused_corpus() { [[ $1 == crafted.bz2 ]]; }

# The programs timed on each corpus, as PROGRAM@CPUS (CPUS 1, 2 or N).
programs_for() {
    local c=$1 p n out=()
    case $c in
        text | src | src-files) for n in "${SCALE_COUNTS[@]}"; do out+=("quorvick@$n"); done ;;
        vocab) for n in "${SCALE_COUNTS[@]}"; do out+=("quorvick@$n"); done; out+=("pipeline@$NCPU") ;;
        src-files-cold) out=("quorvick@$NCPU" "pread32@$NCPU" "pread8@$NCPU") ;;
        text.* | tiny.gz | crafted.bz2)
            for n in $(counts_of "$c"); do
                out+=("quorvick@$n")
                for p in $(peers_of "$c"); do out+=("$p@$n"); done
            done
            ;;
    esac
    echo "${out[@]}"
}
peers_of() {
    case $1 in
        text.bz2) echo lbzip2 ;;
        text.xz) echo xz ;;
        text.gz | text.pigz | text.gz-members) echo igzip pigz ;;
        tiny.gz) echo gzip ;;
        crafted.bz2) echo bzip2 ;;
        text.zst | text.zst-frames) echo zstd ;;
    esac
}
declare -A PEER_CMD=([lbzip2]="lbzip2 -dc -n N" [xz]="xz -dc -T0" [igzip]="igzip -dc" [pigz]="pigz -dc" [gzip]="gzip -dc" [bzip2]="bzip2 -dc" [zstd]="zstd -dc"
    [pipeline]="$TR_SORT" [pread32]="parallel_read LIST 32" [pread8]="parallel_read LIST 8")

# command_for CORPUS PROGRAM CPUS CPUSET: the shell text of one timed run.
command_for() {
    local c=$1 p=$2 n=$3 set=$4 pin="" in=${INPUT[$1]} dir=$RUN/scratch/$1 buf=${BUF[$1]:-$BUFFER}
    [[ $n -lt $NCPU ]] && pin="taskset -c $set "
    case $p in
        quorvick)
            printf 'cd %q && %s%q %q %q %s > %q' "$dir" "$pin" "$QBIN" "$dir.list" "$dir/quorvick-$n.out" "$buf" "$dir/quorvick-$n.stdout"
            ;;
        lbzip2) printf '%slbzip2 -dc -n %s %q > /dev/null' "$pin" "$n" "$in" ;;
        xz) printf '%sxz -dc -T0 %q > /dev/null' "$pin" "$in" ;;
        igzip) printf '%sigzip -dc %q > /dev/null' "$pin" "$in" ;;
        pigz) printf '%spigz -dc %q > /dev/null' "$pin" "$in" ;;
        gzip) printf '%sgzip -dc %q > /dev/null' "$pin" "$in" ;;
        bzip2) printf '%sbzip2 -dc %q > /dev/null' "$pin" "$in" ;;
        zstd) printf '%szstd -dc %q > /dev/null' "$pin" "$in" ;;
        pipeline) printf "LC_ALL=C tr -cs 'A-Za-z' '\\\\n' < %q | LC_ALL=C tr 'A-Z' 'a-z' | LC_ALL=C sort -u > %q" "$in" "$dir/pipeline.out" ;;
        pread32 | pread8) printf '%s%q %q %s' "$pin" "$L/bin/parallel_read" "$in" "${p#pread}" ;;
    esac
}

declare -A BUF PROBLEM CPUSETS LOADS REFUSED
BUFFER_STEPS=(1023 2000 4000 8000 11522)

# Settles the BufferSize of a plain corpus with an untimed run on every CPU.
settle_buffer() {  # settle_buffer CORPUS
    local c=$1 dir=$RUN/scratch/$1 next s
    BUFFER=${QUORVICK_BUFFER:-1023}
    while :; do
        log "$c: Quorvick with BufferSize $BUFFER (untimed)"
        run_timed "$c-settle" "$(command_for "$c" quorvick "$NCPU" "")"
        if quorvick_ok "$dir/quorvick-$NCPU.stdout"; then break; fi
        next=""
        if grep -q "Increment 'Memory for each Letter'" "$dir/quorvick-$NCPU.stdout" "$RUN/logs/$c-settle.log" 2> /dev/null; then
            for s in "${BUFFER_STEPS[@]}"; do
                if [[ $s -gt $BUFFER ]]; then next=$s; break; fi
            done
        fi
        [[ -n $next ]] || break
        BUFFER=$next
    done
    BUF[$c]=$BUFFER
}

prepare() {  # prepare CORPUS: scratch folder, list file, BufferSize
    local c=$1 dir=$RUN/scratch/$1
    rm -rf "$dir"
    mkdir -p "$dir"
    if [[ ${KIND[$c]} == file ]]; then
        printf '%s\n' "${INPUT[$c]}" > "$dir.list"
    else
        cp "${INPUT[$c]}" "$dir.list"
    fi
    case $c in
        text.* | tiny.gz) BUF[$c]=${BUF[text]} ;;
        crafted.bz2) BUF[$c]=${BUF[text]:-${QUORVICK_BUFFER:-1023}} ;;
        src-files-cold) BUF[$c]=${BUF[src-files]:-${BUF[src]}} ;;
        *) warm "$c"; settle_buffer "$c" ;;
    esac
}

for c in "${CORPORA[@]}"; do prepare "$c"; done

log "timing ${CORPORA[*]} in $ROUNDS alternating round(s) on 1, 2 and $NCPU CPUs"
for ((round = 1; round <= ROUNDS; round++)); do
    for c in "${CORPORA[@]}"; do
        dir=$RUN/scratch/$c
        BUFFER=${BUF[$c]}
        set2=all
        [[ $c == src-files-cold ]] || set2=$(pick_cpus 2)
        CPUSETS[$c]="${CPUSETS[$c]:+${CPUSETS[$c]}; }${set2}"
        LOADS[$c]="${LOADS[$c]:+${LOADS[$c]}; }$(cut -d' ' -f1 /proc/loadavg)"
        [[ $c == src-files-cold ]] || warm "$c"
        # The CPUs of a count other than 1, 2 and all are picked once a round, so that
        # Quorvick and its peers run on the same ones.
        declare -A SETS=()
        for job in $(programs_for "$c"); do
            p=${job%@*}
            n=${job#*@}
            [[ $p == pipeline && $round -gt 1 ]] && continue
            case $n in
                1) set=${set2%%,*} ;;
                2) set=$set2 ;;
                "$NCPU") set=all ;;
                *)
                    if [[ -z ${SETS[$n]:-} ]]; then
                        SETS[$n]=$(pick_cpus "$n")
                        CPUSETS[$c]+=" ($n: ${SETS[$n]})"
                    fi
                    set=${SETS[$n]}
                    ;;
            esac
            cmd=$(command_for "$c" "$p" "$n" "$set")
            [[ $c == src-files-cold ]] && drop_caches
            rm -f "$dir/$p-$n.out" "$dir/quorvick-$n.out"
            run_timed "$c-$p-$n" "$cmd"
            printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$c" "$p" "$n" "$round" "$WALL" "$RSS" "$RC" "$set" "$CPU" >> "$TIMES"
            log "$c round $round: $p on $n CPU(s) ($set) ${WALL}s, CPU ${CPU}s, ${RSS} KB$([[ $RC -eq 0 ]] || echo ", exit $RC")"
            if refused_corpus "$c"; then
                # To be refused: Quorvick with status 1, its message and no OutFile; the
                # peer with a status that is not 0.
                if [[ $p == quorvick ]]; then
                    if [[ $RC -eq 1 ]] && LC_ALL=C grep -aqF "Quorvick: Can't read file ${INPUT[$c]} " "$dir/quorvick-$n.stdout" &&
                        [[ ! -e $dir/quorvick-$n.out ]]; then
                        REFUSED[$c,$p,$n]="status 1"
                    else
                        PROBLEM[$c,$p,$n]=${PROBLEM[$c,$p,$n]:-"round $round: not refused as expected (exit $RC$([[ -e $dir/quorvick-$n.out ]] && echo ", an OutFile written")): $(quorvick_said "$dir/quorvick-$n.stdout" "$RUN/logs/$c-$p-$n.log")"}
                    fi
                elif [[ $RC -ne 0 ]]; then
                    REFUSED[$c,$p,$n]="status $RC"
                else
                    PROBLEM[$c,$p,$n]=${PROBLEM[$c,$p,$n]:-"round $round: exit 0, it did not refuse the file"}
                fi
            elif [[ $p == quorvick ]]; then
                if ! quorvick_ok "$dir/quorvick-$n.stdout"; then
                    PROBLEM[$c,$p,$n]=${PROBLEM[$c,$p,$n]:-"failed in round $round (exit $RC, BufferSize $BUFFER): $(quorvick_said "$dir/quorvick-$n.stdout" "$RUN/logs/$c-$p-$n.log")"}
                    continue
                fi
                problem=$(check_output "$dir/quorvick-$n.out" "${REF[$c]}")
                if [[ -n $problem ]]; then
                    # Its size line tells whether it took a compressed file for one.
                    said=$(LC_ALL=C grep -a -m1 'Size of Input TEXTual file' "$dir/quorvick-$n.stdout" | tr -d '\r' || true)
                    PROBLEM[$c,$p,$n]=${PROBLEM[$c,$p,$n]:-"round $round: the word list is not the reference: $problem${said:+; it said \"$said\"}"}
                fi
            elif [[ $RC -ne 0 ]]; then
                PROBLEM[$c,$p,$n]=${PROBLEM[$c,$p,$n]:-"exit $RC in round $round: $(tail -n 2 "$RUN/logs/$c-$p-$n.log" | tr '\n' ' ')"}
            elif [[ $p == pipeline ]]; then
                LC_ALL=C grep -E '^[a-z]{1,31}$' "$dir/pipeline.out" > "$dir/pipeline.words" || true
                problem=$(compare_lists "${REF[$c]}" "$dir/pipeline.words")
                [[ -z $problem ]] || PROBLEM[$c,$p,$n]="its list is not the reference: $problem"
            elif [[ $p == pread* ]]; then
                got=$(tr -cd '0-9' < "$RUN/logs/$c-$p-$n.log")
                want_bytes=$(xargs -d '\n' stat -c %s < "${INPUT[$c]}" | awk '{s += $1} END {printf "%d", s}')
                [[ $got == "$want_bytes" ]] || PROBLEM[$c,$p,$n]="read $got bytes, not $want_bytes"
            fi
        done
    done
done
# A profile by function of the largest plain corpus's scan on one CPU and on all
# (bench/profile.sh; perf's cpu-clock event), when perf is there.
PROFILED=""
for c in text src; do
    if selected "$c" && [[ -z $PROFILED ]]; then PROFILED=$c; fi
done
if [[ -n $PROFILED ]] && command -v perf > /dev/null && perf stat -e cpu-clock true > /dev/null 2>&1; then
    log "profiling Quorvick on $PROFILED, 1 and $NCPU CPUs"
    (cd "$RUN/scratch/$PROFILED" && PROFILE_DIR=$RUN/profile "$HERE/profile.sh" --rounds 0 --cpus "1 all" --top 15 \
        "$QBIN" "$RUN/scratch/$PROFILED.list" "${BUF[$PROFILED]}" > "$RUN/profile.md" 2>> "$RUN/logs/profile.log") ||
        { log "the profile failed (see $RUN/logs/profile.log)"; rm -f "$RUN/profile.md"; }
else
    PROFILED=""
fi
END_LOAD=$(cut -d' ' -f1-3 /proc/loadavg)
ELAPSED=$(($(date +%s) - START_S))

# ---------------------------------------------------------------- figures

# MED[c,p,n] and so on from the raw times; CPUMED, CPUMIN and CPUMAX of the CPU times
# (user + system, column 9; absent from times of older runs).
declare -A MED MIN MAX NR PEAK CPUMED CPUMIN CPUMAX
while IFS=$'\t' read -r c p n med mn mx nr peak; do
    MED[$c,$p,$n]=$med; MIN[$c,$p,$n]=$mn; MAX[$c,$p,$n]=$mx; NR[$c,$p,$n]=$nr; PEAK[$c,$p,$n]=$peak
done < <(LC_ALL=C sort -t$'\t' -k1,1 -k2,2 -k3,3n -k5,5g "$TIMES" | awk -F'\t' '
    { k = $1 "\t" $2 "\t" $3; if (!(k in n)) order[++K] = k; w[k, ++n[k]] = $5; if ($6 > p[k]) p[k] = $6 }
    END {
        for (i = 1; i <= K; i++) {
            k = order[i]; m = n[k]
            med = (m % 2) ? w[k, (m + 1) / 2] : (w[k, m / 2] + w[k, m / 2 + 1]) / 2
            printf "%s\t%.3f\t%.3f\t%.3f\t%d\t%d\n", k, med, w[k, 1], w[k, m], m, p[k]
        }
    }')
while IFS=$'\t' read -r c p n med mn mx; do
    CPUMED[$c,$p,$n]=$med; CPUMIN[$c,$p,$n]=$mn; CPUMAX[$c,$p,$n]=$mx
done < <(LC_ALL=C awk -F'\t' 'NF >= 9' "$TIMES" | sort -t$'\t' -k1,1 -k2,2 -k3,3n -k9,9g | awk -F'\t' '
    { k = $1 "\t" $2 "\t" $3; if (!(k in n)) order[++K] = k; w[k, ++n[k]] = $9 }
    END {
        for (i = 1; i <= K; i++) {
            k = order[i]; m = n[k]
            med = (m % 2) ? w[k, (m + 1) / 2] : (w[k, m / 2] + w[k, m / 2 + 1]) / 2
            printf "%s\t%.2f\t%.2f\t%.2f\n", k, med, w[k, 1], w[k, m]
        }
    }')
# cpu_of CORPUS PROGRAM CPUS: the median CPU time and its range, or "-".
cpu_of() { if [[ -n ${CPUMED[$1,$2,$3]:-} ]]; then echo "${CPUMED[$1,$2,$3]} (${CPUMIN[$1,$2,$3]}-${CPUMAX[$1,$2,$3]})"; else echo "-"; fi; }

ok() { [[ -n ${MED[$1,$2,$3]:-} && -z ${PROBLEM[$1,$2,$3]:-} ]]; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
cpu_name() { if [[ $1 -eq $NCPU ]]; then echo "all ($NCPU)"; else echo "$1"; fi; }
bound_mb() { echo $((64 + 24 * $1)); }
# r_of A_CORPUS A_PROG B_CORPUS B_PROG CPUS [B_CPUS]: A / B when both ran cleanly, else "-".
r_of() {
    local bn=${6:-$5}
    if ok "$1" "$2" "$5" && ok "$3" "$4" "$bn"; then ratio "${MED[$1,$2,$5]}" "${MED[$3,$4,$bn]}"; else echo "-"; fi
}
primary_peer() {
    case $1 in text.bz2) echo lbzip2 ;; text.xz) echo xz ;; text.gz | text.pigz | text.gz-members) echo igzip ;; tiny.gz) echo gzip ;; crafted.bz2) echo bzip2 ;; text.zst | text.zst-frames) echo zstd ;; esac
}

# Targets: NAME|holds (yes/no/not measured)|detail
declare -a TARGETS
target() { TARGETS+=("$1|$2|$3"); }
# check_all "DESCRIPTION" LIMIT OP (le/ge) VALUES...: yes when every value is measured and within.
within() {  # within OP LIMIT VALUES...
    local op=$1 lim=$2 v any=0
    shift 2
    for v in "$@"; do
        [[ $v == - ]] && { echo "not measured"; return; }
        any=1
        if ! awk -v v="$v" -v l="$lim" -v op="$op" 'BEGIN { exit !((op == "le") ? v <= l : v >= l) }'; then
            echo no
            return
        fi
    done
    [[ $any -eq 1 ]] && echo yes || echo "not measured"
}

# What a compressed file is made of, as counted by its own tool.
structure_of() {
    local f=${INPUT[$1]}
    case $1 in
        text.xz) printf ' (%s blocks)' "$(xz --robot -l "$f" | awk -F'\t' '$1 == "totals" {print $3}')" ;;
        text.gz-members) printf ' (%s members)' $((($(stat -c %s "$TEXT") + 16777215) / 16777216)) ;;
        tiny.gz) printf ' (%s members)' $(((TINY_BYTES + 6) / 7)) ;;
        crafted.bz2) printf ' (%s false block magics)' "$CRAFTED_MAGICS" ;;
        text.zst | text.zst-frames)
            zstd -lv "$f" 2>&1 | awk -F': ' '/# Zstandard Frames/ {z = $2} /# Skippable Frames/ {k = $2}
                END {printf " (%s zstd frame%s, %s skippable)", z, (z == 1 ? "" : "s"), k}'
            ;;
    esac
}

report() {
    echo "# Quorvick on large compressed files and all-core scans"
    echo
    echo "- Date: $START_DATE; the run took $((ELAPSED / 60)) min $((ELAPSED % 60)) s"
    echo "- Mode: $([[ $QUICK -eq 1 ]] && echo quick || echo full) (\`bench/large.sh${ARGS:+ $ARGS}\`), $ROUNDS timed round(s), alternating: in each round every corpus, and for it every program on 1 CPU, 2 CPUs and all CPUs, in turn; the tr/sort pipeline in the first round only"
    echo "- Machine: $NCPU CPUs ($(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')), $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo) memory, Linux $(uname -r); load average (1, 5, 15 min) $START_LOAD at the start, $END_LOAD at the end"
    echo "- The machine was shared: other engineers' builds and tests ran during the run, so single figures move by tens of per cent; the ratios are of runs made side by side in the same rounds.${BENCH_NOTE:+ $BENCH_NOTE}"
    echo "- Compiler: $(c++ --version | head -1)"
    echo "- Quorvick: revision $REVISION, binary sha256 $QSHA; $BUILD_NOTE"
    echo "- Peers: $(lbzip2 --version 2>&1 | head -1 | sed 's/ version / /'), $(xz --version | head -1), $(igzip --version 2>&1 | head -1), $(pigz --version 2>&1), $(zstd --version | sed 's/^\*\*\* //; s/, by.*//'), $(tr --version | head -1), $(sort --version | head -1)"
    echo "- Wall time is the median of the rounds (whole process, from start to exit); peak RSS is the largest max RSS of any round, from \`/usr/bin/time -f %M\`, beside the bound 64 MB + 24 MB per CPU used. The one- and two-CPU runs are pinned with \`taskset -c\` to the two allowed CPUs that were idlest in the second before the corpus's round$([[ -n ${BENCH_CPUS:-} ]] && echo " (here fixed by BENCH_CPUS=$BENCH_CPUS)"); the all-CPU runs are not pinned."
    if [[ " ${CORPORA[*]} " == *" src-files-cold "* ]]; then
        case $DROP_CACHES in
            yes) echo "- Cold runs: before each run of src-files-cold the page cache was dropped (\`sync; echo 3 > /proc/sys/vm/drop_caches\`); that drops it for everything on the shared machine." ;;
            *) echo "- Cold runs: dropping the page cache (\`echo 3 > /proc/sys/vm/drop_caches\`) was refused on this machine, so src-files-cold ran from a warm page cache." ;;
        esac
    fi
    echo
    echo "## Corpora"
    echo
    echo "In \`$WORK\` (this script's own files in \`$L\`); TEXT is \`$TEXT\`. Bytes are on disk."
    echo
    echo "| corpus | what | made by | bytes | files | distinct words | BufferSize |"
    echo "| --- | --- | --- | ---: | ---: | ---: | ---: |"
    local c files bytes
    for c in "${CORPORA[@]}"; do
        [[ $c == src-files-cold ]] && continue
        if [[ ${KIND[$c]} == file ]]; then
            files=1; bytes=$(stat -c %s "${INPUT[$c]}")
        else
            files=$(wc -l < "${INPUT[$c]}"); bytes=$(xargs -d '\n' stat -c %s < "${INPUT[$c]}" | awk '{s += $1} END {printf "%d", s}')
        fi
        echo "| $c | ${DESC[$c]}$(structure_of "$c") | \`${MADE_BY[$c]}\` | $bytes | $files | $([[ -n ${REF[$c]} ]] && wc -l < "${REF[$c]}" || echo -) | ${BUF[$c]} |"
    done
    echo
    echo "The distinct words are those of the tr/sort pipeline (1 to 31 letters), which every Quorvick list has to equal: a compressed file's list the plain text's, src-files' list src's."

    local n p peer pv
    if [[ " ${CORPORA[*]} " == *" text."* || " ${CORPORA[*]} " == *" tiny.gz "* || " ${CORPORA[*]} " == *" crafted.bz2 "* ]]; then
        echo
        echo "## Compressed files"
        echo
        echo "Quorvick on the file, the decompressor alone to /dev/null, and Quorvick on the plain text, on the same CPUs.$(selected crafted.bz2 && echo " The crafted bzip2 file is to be refused: by Quorvick with status 1 and \"Quorvick: Can't read file PATH \" and no OutFile, by \`bzip2 -dc\` with a status other than 0; its times are those of the refusals.")"
        echo
        echo "| corpus | CPUs | Quorvick s | Quorvick CPU s | decompressor | decompressor s | Quorvick / decompressor | pigz -dc s | Quorvick / pigz | Quorvick on text s | Quorvick / text | peak RSS MB | bound MB | word list |"
        echo "| --- | --- | ---: | ---: | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- |"
        for c in "${COMPRESSED[@]}"; do
            selected "$c" || continue
            peer=$(primary_peer "$c")
            for n in $(counts_of "$c"); do
                local q=${MED[$c,quorvick,$n]:--} st="equals text's" pigz_s="" pigz_r=""
                [[ -z ${PROBLEM[$c,quorvick,$n]:-} ]] || st="no ratio: ${PROBLEM[$c,quorvick,$n]}"
                if [[ $peer == igzip ]]; then pigz_s=${MED[$c,pigz,$n]:--}; pigz_r=$(r_of "$c" quorvick "$c" pigz "$n"); fi
                pv=${MED[$c,$peer,$n]:--}
                [[ -z ${PROBLEM[$c,$peer,$n]:-} ]] || pv="$pv (${PROBLEM[$c,$peer,$n]})"
                local ts=${MED[text,quorvick,$n]:--} tr
                tr=$(r_of "$c" quorvick text quorvick "$n")
                if [[ $c == tiny.gz ]]; then ts=-; tr=-; st="equals its text's"; [[ -z ${PROBLEM[$c,quorvick,$n]:-} ]] || st="no ratio: ${PROBLEM[$c,quorvick,$n]}"; fi
                if refused_corpus "$c"; then
                    ts=-; tr=-
                    st="refused, ${REFUSED[$c,quorvick,$n]:-?}"
                    [[ -z ${PROBLEM[$c,quorvick,$n]:-} ]] || st="no ratio: ${PROBLEM[$c,quorvick,$n]}"
                    [[ -z ${REFUSED[$c,$peer,$n]:-} ]] || pv="$pv (refused, ${REFUSED[$c,$peer,$n]})"
                fi
                echo "| $c | $(cpu_name "$n") | $q | $(cpu_of "$c" quorvick "$n") | \`${PEER_CMD[$peer]/N/$n}\` | $pv | $(r_of "$c" quorvick "$c" "$peer" "$n") | ${pigz_s:--} | ${pigz_r:--} | $ts | $tr | $(mb "${PEAK[$c,quorvick,$n]:-0}") | $(bound_mb "$n") | $st |"
            done
        done
        if selected text; then
            for n in "${CPU_COUNTS[@]}"; do
                [[ -z ${PROBLEM[text,quorvick,$n]:-} ]] || echo "- text on $(cpu_name "$n") CPUs: ${PROBLEM[text,quorvick,$n]}"
            done
        fi
    fi

    if selected vocab || selected src; then
        echo
        echo "## All-core scans"
        echo
        echo "CPU time: user + system of the whole run, median (min-max); CPU / 1 CPU's: its median over the one-CPU run's."
        echo
        echo "| corpus | CPUs | Quorvick s | min s | max s | 1 CPU / this | CPU s | CPU / 1 CPU's | compared with | its s | ratio | peak RSS MB | word list |"
        echo "| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | --- | ---: | ---: | ---: | --- |"
        for c in text vocab src src-files src-files-cold; do
            selected "$c" || continue
            for n in "${SCALE_COUNTS[@]}"; do
                [[ -n ${MED[$c,quorvick,$n]:-} ]] || continue
                local st="equals the reference" cw="" cs="-" cr="-"
                [[ -z ${PROBLEM[$c,quorvick,$n]:-} ]] || st="no ratio: ${PROBLEM[$c,quorvick,$n]}"
                case $c in
                    vocab) if [[ $n -eq $NCPU ]]; then cw="tr/sort pipeline / Quorvick"; cs=${MED[vocab,pipeline,$NCPU]:--}; cr=$(r_of vocab pipeline vocab quorvick "$n"); fi ;;
                    src-files) cw="Quorvick / same bytes in one file (src)"; cs=${MED[src,quorvick,$n]:--}; cr=$(r_of src-files quorvick src quorvick "$n") ;;
                    src-files-cold) cw="Quorvick / \`parallel_read LIST 32\` (cold)"; cs=${MED[$c,pread32,$n]:--}; cr=$(r_of "$c" quorvick "$c" pread32 "$n") ;;
                esac
                local cpu1=${CPUMED[$c,quorvick,1]:-} cpun=${CPUMED[$c,quorvick,$n]:-}
                echo "| $c | $(cpu_name "$n") | ${MED[$c,quorvick,$n]} | ${MIN[$c,quorvick,$n]} | ${MAX[$c,quorvick,$n]} | $(r_of "$c" quorvick "$c" quorvick 1 "$n") | $(cpu_of "$c" quorvick "$n") | $([[ -n $cpu1 && -n $cpun ]] && ratio "$cpun" "$cpu1" || echo -) | ${cw:--} | $cs | $cr | $(mb "${PEAK[$c,quorvick,$n]:-0}") | $st |"
            done
        done
        if selected src-files-cold; then
            echo
            echo "Plain parallel reads of the same files, $([[ $DROP_CACHES == yes ]] && echo "each from a cold page cache" || echo "from a warm page cache (dropping it was refused)"):"
            echo
            echo "| program | median s | min s | max s | rounds | bytes read | Quorvick / this |"
            echo "| --- | ---: | ---: | ---: | ---: | --- | ---: |"
            for p in pread8 pread32; do
                echo "| \`parallel_read LIST ${p#pread}\` | ${MED[src-files-cold,$p,$NCPU]:--} | ${MIN[src-files-cold,$p,$NCPU]:--} | ${MAX[src-files-cold,$p,$NCPU]:--} | ${NR[src-files-cold,$p,$NCPU]:-0} | ${PROBLEM[src-files-cold,$p,$NCPU]:-all of them} | $(r_of src-files-cold quorvick src-files-cold "$p" "$NCPU") |"
            done
        fi
        if selected vocab && [[ -n ${PROBLEM[vocab,pipeline,$NCPU]:-} ]]; then echo; echo "- tr/sort pipeline on vocab: ${PROBLEM[vocab,pipeline,$NCPU]}"; fi
    fi

    # Targets.
    TARGETS=()
    local vals=() v
    for c in "${COMPRESSED[@]}"; do
        selected "$c" || continue
        peer=$(primary_peer "$c")
        vals=()
        for n in "${CPU_COUNTS[@]}"; do vals+=("$(r_of "$c" quorvick "$c" "$peer" "$n")"); done
        case $c in
            text.bz2) target "bzip2: Quorvick <= 1.0 x \`lbzip2 -dc -n N\` on the same CPUs" "$(within le 1.0 "${vals[@]}")" "${vals[*]}" ;;
            text.xz) target "xz of many blocks: Quorvick <= 1.1 x \`xz -dc -T0\`" "$(within le 1.1 "${vals[@]}")" "${vals[*]}" ;;
            text.gz | text.pigz)
                target "$c, one member: Quorvick <= 1.0 x \`igzip -dc\`" "$(within le 1.0 "${vals[@]}")" "${vals[*]}"
                if [[ $NCPU -gt 4 ]]; then
                    v=$(r_of "$c" quorvick "$c" igzip 4)
                    target "$c, one member: on 4 CPUs Quorvick <= 1.0 x \`igzip -dc\` on the same 4" "$(within le 1.0 "$v")" "$v"
                fi
                v=$(r_of "$c" quorvick "$c" igzip "$NCPU")
                target "$c, one member: on all CPUs Quorvick <= 0.6 x \`igzip -dc\`" "$(within le 0.6 "$v")" "$v"
                ;;
            text.gz-members)
                vals=()
                for n in "${CPU_COUNTS[@]}"; do vals+=("$(r_of "$c" quorvick text quorvick "$n")"); done
                target "gzip, many members: Quorvick <= 1.3 x Quorvick on the same text plain" "$(within le 1.3 "${vals[@]}")" "${vals[*]}"
                ;;
            tiny.gz)
                vals=()
                for n in $(counts_of "$c"); do vals+=("$(r_of "$c" quorvick "$c" gzip "$n")"); done
                target "tiny gzip members: Quorvick <= 1.5 x \`gzip -dc\`" "$(within le 1.5 "${vals[@]}")" "${vals[*]}"
                if [[ $NCPU -gt 4 ]]; then
                    v=$(r_of "$c" quorvick "$c" quorvick 4 1)
                    target "tiny gzip members: 4 CPUs <= 1.2 x 1 CPU" "$(within le 1.2 "$v")" "$v"
                fi
                v=$(r_of "$c" quorvick "$c" quorvick "$NCPU" 1)
                target "tiny gzip members: all CPUs <= 1.2 x 1 CPU" "$(within le 1.2 "$v")" "$v"
                ;;
            crafted.bz2)
                vals=()
                for n in $(counts_of "$c"); do if ok "$c" quorvick "$n"; then vals+=("${MED[$c,quorvick,$n]}"); else vals+=(-); fi; done
                target "crafted bzip2: refused in under 1 s (seconds)" "$(within le 1.0 "${vals[@]}")" "${vals[*]}"
                ;;
            text.zst) target "zstd, one frame: Quorvick <= 1.0 x \`zstd -dc\`" "$(within le 1.0 "${vals[@]}")" "${vals[*]}" ;;
            text.zst-frames) target "zstd, many frames: Quorvick <= 1.0 x \`zstd -dc\`" "$(within le 1.0 "${vals[@]}")" "${vals[*]}" ;;
        esac
    done
    if selected vocab; then
        v=$(r_of vocab pipeline vocab quorvick "$NCPU")
        target "high vocabulary: tr/sort pipeline / Quorvick on all CPUs >= 25" "$(within ge 25 "$v")" "$v"
        v=$(r_of vocab quorvick vocab quorvick 1 "$NCPU")
        target "high vocabulary: 1 CPU / all CPUs >= 5" "$(within ge 5 "$v")" "$v"
    fi
    if selected src; then
        v=$(r_of src quorvick src quorvick 1 "$NCPU")
        target "source text in one file: 1 CPU / all CPUs >= 8" "$(within ge 8 "$v")" "$v"
    fi
    if selected src-files; then
        vals=()
        for n in "${CPU_COUNTS[@]}"; do vals+=("$(r_of src-files quorvick src quorvick "$n")"); done
        target "tree: src-files <= 1.2 x the same bytes in one file (src), on the same CPUs" "$(within le 1.2 "${vals[@]}")" "${vals[*]}"
    fi
    if selected src-files-cold; then
        v=$(r_of src-files-cold quorvick src-files-cold pread32 "$NCPU")
        target "cold tree: Quorvick <= 1.2 x a 32-thread plain read$([[ $DROP_CACHES == yes ]] || echo " (warm: dropping the cache was refused)")" "$(within le 1.2 "$v")" "$v"
    fi
    if [[ " ${CORPORA[*]} " == *" text."* ]]; then
        local worst="" holds=yes
        for c in "${COMPRESSED[@]}"; do
            selected "$c" || continue
            for n in $(counts_of "$c"); do
                if [[ -z ${PEAK[$c,quorvick,$n]:-} ]]; then holds="not measured"; continue; fi
                v=$(mb "${PEAK[$c,quorvick,$n]}")
                if awk -v v="$v" -v b="$(bound_mb "$n")" 'BEGIN { exit !(v >= b) }'; then
                    [[ $holds == yes ]] && holds=no
                    worst+="$c on $(cpu_name "$n"): $v MB > $(bound_mb "$n") MB; "
                fi
            done
        done
        target "peak RSS < 64 MB + 24 MB per CPU on the compressed files" "$holds" "${worst:-every run within its bound}"
    fi
    echo
    echo "## Targets"
    echo
    echo "Ratios on 1, 2 and all CPUs where a target is per CPU count; \"-\" is a ratio not measured (a run failed or gave another list)."
    echo
    echo "| target | holds | measured |"
    echo "| --- | --- | --- |"
    local t
    for t in "${TARGETS[@]}"; do
        IFS='|' read -r a b d <<< "$t"
        echo "| $a | $b | $d |"
    done

    echo
    echo "## Figure"
    echo
    echo "![times](large-times.svg)"
    echo
    echo "\`large-times.svg\`, drawn by gnuplot from \`large-times.tsv\`: median wall time of every corpus and CPU count, log scale."
    echo
    echo "![scaling](large-scaling.svg)"
    echo
    echo "\`large-scaling.svg\`, from \`large-scaling.tsv\`: how many times faster than on one CPU each scan of plain text is on 1, 2, 4, 8 and all CPUs (median wall times), and its CPU time against the one-CPU run's."
    if [[ -n $PROFILED && -s $RUN/profile.md ]]; then
        echo
        echo "## Profile of $PROFILED"
        echo
        echo "CPU seconds by function (\`bench/profile.sh\`: \`perf record -e cpu-clock -F 2000\`, one run each, after the timed rounds), Quorvick on $PROFILED on one CPU and on all $NCPU:"
        echo
        cat "$RUN/profile.md"
    fi
    echo
    echo "## Commands"
    echo
    echo "CPUS is the CPU set of the run (the one-CPU runs take the first of the two picked), N its size; the all-CPU runs have no taskset."
    echo
    echo "| corpus | program | command | CPU sets by round |"
    echo "| --- | --- | --- | --- |"
    for c in "${CORPORA[@]}"; do
        local seen=" "
        for job in $(programs_for "$c"); do
            p=${job%@*}; n=${job#*@}
            [[ $seen == *" $p "* ]] && continue
            seen+="$p "
            echo "| $c | $p | \`$(command_for "$c" "$p" "$n" CPUS | sed "s/-n 1 /-n N /; s/|/\\\\|/g; s|$RUN/scratch/$c|SCRATCH|g")\` | ${CPUSETS[$c]:-} |"
        done
    done
    echo
    echo "The load average (1 min) before each corpus's rounds: $(for c in "${CORPORA[@]}"; do printf '%s %s; ' "$c" "${LOADS[$c]}"; done | sed 's/; $//')."
    echo
    echo "Raw times (corpus, program, CPUs, round, seconds, max RSS KB, exit status, CPU set, CPU seconds) are in \`$TIMES\`, the logs of each program's last run in \`$RUN/logs\`."
}

# The run a row of the figure comes from, and the short tag of its rows' labels
# when they are added to the rows of earlier runs (--add).
RUN_NAME="$START_DATE, $([[ $QUICK -eq 1 ]] && echo quick || echo full) run, all = $NCPU CPUs"
RUN_TAG=$(date -u -d "@$START_S" '+%m-%d %H:%M')

# The data of the figure: one row per corpus and CPU count (a compressed file's CPU
# counts are those it ran on), with the run it comes from. With --add, only the
# corpora asked for, their labels tagged with the run.
write_tsv() {
    local c n peer counts
    printf 'label\tcorpus\tcpus\tquorvick_s\tpeer\tpeer_s\tpeer2\tpeer2_s\treference\treference_s\trun\n'
    for c in "${CORPORA[@]}"; do
        [[ $ADD -eq 0 || $ASKED_ONLY == *" $c "* ]] || continue
        case $c in text.* | tiny.gz | crafted.bz2) counts=$(counts_of "$c") ;; *) counts=${CPU_COUNTS[*]} ;; esac
        for n in $counts; do
            [[ -n ${MED[$c,quorvick,$n]:-} || -n ${MED[$c,pread32,$n]:-} ]] || continue
            local pn=- ps=- p2=- p2s=- rn=- rs=-
            case $c in
                text.*)
                    peer=$(primary_peer "$c"); pn=$peer; ps=${MED[$c,$peer,$n]:--}
                    if [[ $peer == igzip ]]; then p2=pigz; p2s=${MED[$c,pigz,$n]:--}; fi
                    rn="quorvick on text"; rs=${MED[text,quorvick,$n]:--}
                    ;;
                tiny.gz) pn=gzip; ps=${MED[$c,gzip,$n]:--} ;;
                crafted.bz2) pn=bzip2; ps=${MED[$c,bzip2,$n]:--} ;;
                vocab) if [[ $n -eq $NCPU ]]; then pn=pipeline; ps=${MED[vocab,pipeline,$n]:--}; fi ;;
                src-files) rn="quorvick on src"; rs=${MED[src,quorvick,$n]:--} ;;
                src-files-cold) pn=pread32; ps=${MED[$c,pread32,$n]:--}; p2=pread8; p2s=${MED[$c,pread8,$n]:--} ;;
            esac
            local q=${MED[$c,quorvick,$n]:--} mark="" label
            ok "$c" quorvick "$n" || { q=-; mark="*"; }
            label="$mark$c $( [[ $n -eq $NCPU ]] && echo all || echo "$n")"
            refused_corpus "$c" && label+=" (refused)"
            [[ $ADD -eq 0 ]] || label+=", $RUN_TAG"
            printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$label" "$c" "$n" "$q" "$pn" "$ps" "$p2" "$p2s" "$rn" "$rs" "$RUN_NAME"
        done
    done
}

# The data of the scaling figure: one block of rows per scan of plain text, one row per
# CPU count.
write_scaling_tsv() {
    local c n
    for c in text vocab src src-files; do
        selected "$c" || continue
        printf '%s\tcpus\twall_s\tspeedup\tcpu_s\tcpu_ratio\n' "$c"
        for n in "${SCALE_COUNTS[@]}"; do
            ok "$c" quorvick "$n" || continue
            local cpu1=${CPUMED[$c,quorvick,1]:-} cpun=${CPUMED[$c,quorvick,$n]:-}
            printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$c" "$n" "${MED[$c,quorvick,$n]}" "$(r_of "$c" quorvick "$c" quorvick 1 "$n")" \
                "${cpun:--}" "$([[ -n $cpu1 && -n $cpun ]] && ratio "$cpun" "$cpu1" || echo -)"
        done
        printf '\n\n'
    done
}

draw_scaling() {  # draw_scaling TSV SVG
    [[ -s $1 ]] || return 0
    local blocks
    blocks=$(grep -c $'\tcpus\t' "$1")
    gnuplot <<EOF
set terminal svg size 800,560 dynamic enhanced font "sans,11" background "white"
set output "$2"
set datafile separator "\t"
set datafile missing "-"
set title "Plain-text scans: speed-up over 1 CPU (filled points), CPU time over the 1-CPU run's (open, right axis)\\n($([[ $QUICK -eq 1 ]] && echo quick || echo full) run, $START_DATE, median wall times)"
set xlabel "CPUs"
set ylabel "times faster than on 1 CPU"
set y2label "CPU time / one-CPU run's"
set xtics ("1" 1, "2" 2, "4" 4, "8" 8, "$NCPU" $NCPU)
set xrange [0:$((NCPU + 1))]
set yrange [0:$((NCPU + 1))]
set y2range [0:3]
set y2tics
set ytics nomirror
set grid
set key top left
plot x title "as many times as CPUs" dt 3 lc rgb "#888888", \
     for [i=0:$((blocks - 1))] "$1" index i using 2:4 with linespoints lw 2 pt 7 lc i+1 title columnhead(1), \
     for [i=0:$((blocks - 1))] "$1" index i using 2:6 axes x1y2 with linespoints dt 2 pt 6 lc i+1 title columnhead(1) . " CPU time"
EOF
}

draw() {  # draw TSV SVG
    "$HERE/large_figure.sh" "$1" "$2"
}

report > "$RUN/RESULTS-large.md"
write_tsv > "$RUN/large-times.tsv"
if [[ $ADD -eq 1 ]]; then
    # This run's rows after those of the earlier runs (a row of a file without the run
    # column gets "-" there).
    mv "$RUN/large-times.tsv" "$RUN/large-times.added.tsv"
    { if [[ -s $HERE/large-times.tsv ]]; then
          awk -F'\t' -v OFS='\t' 'NR == 1 && NF == 10 { $11 = "run" } NR > 1 && NF == 10 { $11 = "-" } { print }' "$HERE/large-times.tsv"
      else
          head -n 1 "$RUN/large-times.added.tsv"
      fi
      tail -n +2 "$RUN/large-times.added.tsv"; } > "$RUN/large-times.tsv"
fi
draw "$RUN/large-times.tsv" "$RUN/large-times.svg"
write_scaling_tsv > "$RUN/large-scaling.tsv"
draw_scaling "$RUN/large-scaling.tsv" "$RUN/large-scaling.svg" || log "the scaling figure failed"
cat "$RUN/RESULTS-large.md"
if [[ $WRITE -eq 1 ]]; then
    cp "$RUN/RESULTS-large.md" "$HERE/RESULTS-large.md"
    cp "$RUN/large-times.tsv" "$HERE/large-times.tsv"
    cp "$RUN/large-times.svg" "$HERE/large-times.svg"
    if [[ -s $RUN/large-scaling.svg ]]; then cp "$RUN/large-scaling.tsv" "$RUN/large-scaling.svg" "$HERE/"; fi
    # run.sh --write rewrites RESULTS.md; put the link to this report back.
    if ! grep -q 'RESULTS-large\.md' "$HERE/RESULTS.md" 2> /dev/null; then
        printf '\n%s\n' "Large compressed files and all-core scans (\`bench/large.sh\`): [RESULTS-large.md](RESULTS-large.md), figure [large-times.svg](large-times.svg)." >> "$HERE/RESULTS.md"
    fi
    log "wrote $HERE/RESULTS-large.md, large-times.tsv and large-times.svg"
fi
if [[ $ADD -eq 1 ]]; then
    cp "$RUN/large-times.tsv" "$RUN/large-times.svg" "$HERE/"
    log "added this run's rows to $HERE/large-times.tsv and drew large-times.svg again; RESULTS-large.md is left alone (this run's report is $RUN/RESULTS-large.md)"
fi
