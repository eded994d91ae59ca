#!/usr/bin/env bash
# Lists the benchmark corpora that exist in the work folder: for each, the
# file or list file to give Quorvick (a list file names one path a line), its
# number of files and its bytes on disk.
#
#   bench/list_corpora.sh            (work folder: $QUORVICK_BENCH_DIR, default /tmp/quorvick-bench)
set -euo pipefail

WORK=${QUORVICK_BENCH_DIR:-/tmp/quorvick-bench}

row() {  # row NAME PATH WHAT
    local name=$1 path=$2 what=$3 files bytes
    [[ -s $path ]] || return 0
    if [[ $path == *.list ]]; then
        files=$(wc -l < "$path")
        bytes=$(xargs -d '\n' stat -c %s < "$path" | awk '{s += $1} END {printf "%d", s}')
    else
        files=1
        bytes=$(stat -c %s "$path")
    fi
    printf '%-22s %8s %12s  %s\n    %s\n' "$name" "$files" "$bytes" "$what" "$path"
}

printf '%-22s %8s %12s  %s\n' corpus files bytes what
for size in 1000 100; do
    row "text-${size}M" "$WORK/text-${size}M.txt" "English documentation text from Debian packages, one file"
    row "text-${size}M-files" "$WORK/text-${size}M-files.list" "the same bytes cut at line ends into files of 2 KB to 400 KB (list)"
    row "text-${size}M-x2" "$WORK/text-${size}M-x2.txt" "text-${size}M twice over"
    row "vocab-${size}M" "$WORK/vocab-${size}M.txt" "synthetic high vocabulary (make_vocab_corpus)"
done
row src-tree "$WORK/src-tree.list" "the gcc 12.2 sources of Debian's gcc-12-source, every regular file (list)"
row src-tree.txt "$WORK/src-tree.txt" "the same files in one file, a line feed after each"
row src-tree-quick "$WORK/src-tree-quick.list" "its libstdc++-v3 part (list)"
row src-tree-quick.txt "$WORK/src-tree-quick.txt" "the same files in one file, a line feed after each"
row doc-tree "$WORK/doc-tree.list" "English manual pages (decompressed) and copyright files of the installed packages (list)"
row doc-tree.txt "$WORK/doc-tree.txt" "the same files in one file, a line feed after each"
for form in gz zst xz bz2; do
    for size in 1000 100; do
        row "text-${size}M.txt.$form" "$WORK/text-${size}M.txt.$form" "text-${size}M as one $form file"
        row "text-${size}M-files-$form" "$WORK/text-${size}M-files-$form.list" "each file of text-${size}M-files compressed with $form (list)"
    done
    row "doc-tree-$form" "$WORK/doc-tree-$form.list" "each file of doc-tree compressed with $form (list)"
done
