#!/usr/bin/env bash
# Compresses benchmark corpora with the stock command-line compressors, each at
# its default level: gzip (-6), zstd (-3), xz (-6), bzip2 (-9).
#
#   bench/make_compressed_corpora.sh [SIZE_MB]      (default 1000)
#
# Needs the plain corpora first (bench/make_text_corpus.sh SIZE_MB and
# bench/make_tree_corpora.sh doc).  Into $QUORVICK_BENCH_DIR (default
# /tmp/quorvick-bench) it writes, for FORM in gz zst xz bz2:
#   text-<SIZE>M.txt.FORM           the one-file text corpus as one compressed file
#   text-<SIZE>M-files-FORM/...     each piece of the many-files split compressed
#   text-<SIZE>M-files-FORM.list    by itself, and their list, in the same order
#   doc-tree-FORM/..., doc-tree-FORM.list   the same for the documentation tree
# Every compressed corpus is checked to decompress (with the same stock tool)
# to exactly the bytes of its plain corpus.  Anything already there is kept.
#
# The one large file is made by gzip, zstd and bzip2 on one thread each, as a
# user would; xz runs with -T0, so its file is a stream of independent blocks
# of 24 MB (xz -6 on one thread takes 45 s per 100 MB of this text, about 7.5
# minutes for 1 GB; bzip2 on one thread takes about 80 s for 1 GB).
# The many files are compressed four at a time, each by one process.
set -euo pipefail

SIZE_MB=${1:-1000}
if ! [[ $SIZE_MB =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [SIZE_MB]" >&2
    exit 2
fi
WORK=${QUORVICK_BENCH_DIR:-/tmp/quorvick-bench}
export LC_ALL=C

log() { echo "make_compressed_corpora: $*" >&2; }
die() { log "$*"; exit 1; }

FORMS=(gz zst xz bz2)
declare -A PACKAGE=([gzip]=gzip [zstd]=zstd [xz]=xz-utils [bzip2]=bzip2)
for tool in gzip zstd xz bzip2; do
    if ! command -v "$tool" > /dev/null 2>&1; then
        log "installing ${PACKAGE[$tool]}"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${PACKAGE[$tool]}" >&2
    fi
done

# compress FORM: the command that compresses standard input to standard output.
compressor() {
    case $1 in
        gz) echo "gzip -c" ;;
        zst) echo "zstd -q -c" ;;
        xz) echo "xz -c" ;;
        bz2) echo "bzip2 -c" ;;
    esac
}
decompressor() {
    case $1 in
        gz) echo "gzip -dc" ;;
        zst) echo "zstd -q -dc" ;;
        xz) echo "xz -dc" ;;
        bz2) echo "bzip2 -dc" ;;
    esac
}

one_file() {  # one_file PLAIN FORM
    local plain=$1 form=$2 out=$1.$2 cmd
    [[ -s $out ]] && return 0
    cmd=$(compressor "$form")
    [[ $form == xz ]] && cmd="xz -T0 -c"
    log "writing $out ($cmd)"
    $cmd < "$plain" > "$out.tmp"
    # shellcheck disable=SC2091  # the decompressor command, split into words
    $(decompressor "$form") < "$out.tmp" | cmp -s - "$plain" || die "$out.tmp does not give back $plain"
    mv "$out.tmp" "$out"
    log "$out: $(stat -c %s "$out") bytes"
}

many_files() {  # many_files PLAIN_LIST PLAIN_ROOT FORM NAME
    local plain_list=$1 plain_root=$2 form=$3 name=$4
    local root=$WORK/$name-$form list=$WORK/$name-$form.list
    [[ -s $list ]] && return 0
    log "compressing the files of $plain_list into $root"
    rm -rf "$root"
    mkdir -p "$root"
    # shellcheck disable=SC2016
    xargs -d '\n' -P 4 -n 200 bash -c '
        from=$1 to=$2 form=$3 cmd=$4; shift 4
        for f; do
            out=$to/${f#"$from"/}.$form
            mkdir -p "${out%/*}"
            $cmd < "$f" > "$out" || exit 1
        done' compress "$plain_root" "$root" "$form" "$(compressor "$form")" < "$plain_list" ||
        die "compressing into $root failed"
    sed "s|^$plain_root/|$root/|; s|\$|.$form|" "$plain_list" > "$list.tmp"
    # shellcheck disable=SC2046
    if ! xargs -d '\n' $(decompressor "$form") < "$list.tmp" | cmp -s - <(xargs -d '\n' cat < "$plain_list"); then
        die "the files of $list.tmp do not give back those of $plain_list"
    fi
    mv "$list.tmp" "$list"
    log "$list: $(wc -l < "$list") files, $(xargs -d '\n' stat -c %s < "$list" | awk '{s += $1} END {printf "%d", s}') bytes"
}

TEXT=$WORK/text-${SIZE_MB}M.txt
FILES_LIST=$WORK/text-${SIZE_MB}M-files.list
DOC_LIST=$WORK/doc-tree.list
[[ -s $TEXT && -s $FILES_LIST ]] || die "no $TEXT or $FILES_LIST: run bench/make_text_corpus.sh $SIZE_MB first"
[[ -s $DOC_LIST ]] || die "no $DOC_LIST: run bench/make_tree_corpora.sh doc first"

# The one-file compressions run side by side: each takes one core (xz all).
pids=()
for form in "${FORMS[@]}"; do
    one_file "$TEXT" "$form" &
    pids+=($!)
done
for form in "${FORMS[@]}"; do
    many_files "$DOC_LIST" "$WORK/doc-tree" "$form" doc-tree
    many_files "$FILES_LIST" "$WORK/text-${SIZE_MB}M-files" "$form" "text-${SIZE_MB}M-files"
done
for p in "${pids[@]}"; do
    wait "$p" || die "a one-file compression failed"
done
log "done"
