#!/usr/bin/env bash
# Builds the two trees of real small files for the benchmarks, each with the
# same bytes in one file beside it.
#
#   bench/make_tree_corpora.sh [src] [doc]        (default: both)
#
# Into $QUORVICK_BENCH_DIR (default /tmp/quorvick-bench) it writes
#   src-tree/gcc-12.2.0/...    the compiler sources of Debian's gcc-12-source,
#                              unpacked from /usr/src/gcc-12/gcc-12.2.0-dfsg.tar.xz
#   src-tree.list              its regular files, one path a line, in byte order
#   src-tree.txt               their bytes in list order, each file followed by a
#                              line feed, so that no word spans two files
#   src-tree-quick.list/.txt   the same for its libstdc++-v3 part (the quick run)
#   doc-tree/man/...           the English manual pages of the installed packages,
#                              decompressed (regular files only, no links)
#   doc-tree/doc/PKG/copyright the packages' copyright files
#   doc-tree.list, doc-tree.txt
# and checks that each tree has the same word list as its one file: the awk
# peer reads the tree file by file (a file's end ends its last word) and the
# one file whole.  Anything already there is kept; delete it to have it made
# again.  Paths of 256 bytes or more, which Quorvick skips, are left out of
# the lists (none are expected; the log says how many).
#
# gcc-12-source is installed with apt-get (as root) when the tarball is missing.
set -euo pipefail

WORK=${QUORVICK_BENCH_DIR:-/tmp/quorvick-bench}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export LC_ALL=C
TARBALL=/usr/src/gcc-12/gcc-12.2.0-dfsg.tar.xz

WHICH=("$@")
[[ ${#WHICH[@]} -gt 0 ]] || WHICH=(src doc)
for w in "${WHICH[@]}"; do
    [[ $w == src || $w == doc ]] || { echo "usage: $0 [src] [doc]" >&2; exit 2; }
done

log() { echo "make_tree_corpora: $*" >&2; }
die() { log "$*"; exit 1; }

mkdir -p "$WORK/bin"

build_joiner() {
    local bin=$WORK/bin/join_files src=$HERE/join_files.cpp
    if [[ ! -x $bin || $src -nt $bin ]]; then
        g++ -O2 -std=c++20 -o "$bin.tmp" "$src"
        mv "$bin.tmp" "$bin"
    fi
}

# write_list ROOT LIST: the regular files under ROOT, in byte order, without
# paths of more than 255 bytes and without compressed files. A source tree holds a few
# (gcc's has test data in gzip, xz and bzip2, one of them damaged on purpose); Quorvick
# reads such a file as its decompressed text and ends the run at a damaged one, and the
# one-file copy could not hold their text, so the plain trees leave them out and the
# compressed corpora are measured on their own.
write_list() {
    local root=$1 list=$2 long compressed
    find "$root" -type f ! -name .complete | sort > "$list.all"
    long=$(awk 'length($0) > 255' "$list.all" | wc -l)
    awk 'length($0) <= 255' "$list.all" |
        perl -ne 'chomp; my $h = ""; if (open(my $f, "<:raw", $_)) { read($f, $h, 6); close $f }
                  print "$_\n" unless $h =~ /^(\x1f\x8b|\x28\xb5\x2f\xfd|\xfd7zXZ\x00|BZh[1-9])/' > "$list.tmp"
    compressed=$(( $(awk 'length($0) <= 255' "$list.all" | wc -l) - $(wc -l < "$list.tmp") ))
    rm -f "$list.all"
    [[ $long -eq 0 ]] || log "left out $long path(s) of more than 255 bytes under $root"
    [[ $compressed -eq 0 ]] || log "left out $compressed compressed file(s) under $root"
    mv "$list.tmp" "$list"
}

# join_corpus LIST ONEFILE: the one file of the list, checked to hold the same words.
join_corpus() {
    local list=$1 one=$2
    [[ -s $one ]] && return 0
    build_joiner
    log "writing $one"
    "$WORK/bin/join_files" "$list" "$one.tmp"
    log "checking that $one has the words of the files of $list"
    local awk_bin
    awk_bin=$(command -v mawk || command -v gawk || command -v awk)
    xargs -d '\n' "$awk_bin" -f "$HERE/wordlist.awk" < "$list" | sort -u > "$one.tree-words" &
    "$awk_bin" -f "$HERE/wordlist.awk" "$one.tmp" | sort -u > "$one.one-words"
    wait $! || die "the awk word list of $list failed"
    if ! cmp -s "$one.tree-words" "$one.one-words"; then
        die "$one and the files of $list have different words: $(comm -3 "$one.tree-words" "$one.one-words" | head -5 | tr '\n' ' ')"
    fi
    log "$(wc -l < "$one.one-words") distinct words in both"
    rm -f "$one.tree-words" "$one.one-words"
    mv "$one.tmp" "$one"
}

make_src() {
    local root=$WORK/src-tree
    if [[ ! -f $root/.complete ]]; then
        if [[ ! -f $TARBALL ]]; then
            log "installing gcc-12-source"
            apt-get update -qq
            DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends gcc-12-source >&2
        fi
        [[ -f $TARBALL ]] || die "no $TARBALL after installing gcc-12-source"
        log "unpacking $TARBALL into $root"
        rm -rf "$root"
        mkdir -p "$root"
        tar -xJf "$TARBALL" -C "$root"
        touch "$root/.complete"
    fi
    [[ -s $WORK/src-tree.list ]] || write_list "$root/gcc-12.2.0" "$WORK/src-tree.list"
    if [[ ! -s $WORK/src-tree-quick.list ]]; then
        grep -F "$root/gcc-12.2.0/libstdc++-v3/" "$WORK/src-tree.list" > "$WORK/src-tree-quick.list.tmp"
        mv "$WORK/src-tree-quick.list.tmp" "$WORK/src-tree-quick.list"
    fi
    join_corpus "$WORK/src-tree.list" "$WORK/src-tree.txt"
    join_corpus "$WORK/src-tree-quick.list" "$WORK/src-tree-quick.txt"
}

# The documentation tree: every English manual page that is a regular file
# (the sections man1 to man9 and their variants such as man3perl; the
# translations under /usr/share/man/LANG are left out), decompressed, and the
# copyright file of every installed package.
make_doc() {
    local root=$WORK/doc-tree
    if [[ ! -f $root/.complete ]]; then
        log "copying the manual pages and copyright files into $root"
        rm -rf "$root"
        mkdir -p "$root"
        {
            find /usr/share/man -regextype posix-extended -regex '/usr/share/man/man[^/]*/[^/]+' -type f
            find /usr/share/doc -mindepth 2 -maxdepth 2 -name copyright -type f
        } | sort > "$WORK/doc-tree.sources"
        [[ $(wc -l < "$WORK/doc-tree.sources") -ge 5000 ]] ||
            die "only $(wc -l < "$WORK/doc-tree.sources") manual pages and copyright files; install manpages, manpages-dev and perl-doc (bench/make_text_corpus.sh does)"
        # shellcheck disable=SC2016
        xargs -d '\n' -P 4 -n 500 bash -c '
            root=$1; shift
            for f; do
                rel=${f#/usr/share/}
                out=$root/${rel%.gz}
                mkdir -p "${out%/*}"
                if [[ $f == *.gz ]]; then gzip -dc -- "$f" > "$out"; else cat -- "$f" > "$out"; fi
            done' copy "$root" < "$WORK/doc-tree.sources"
        touch "$root/.complete"
    fi
    [[ -s $WORK/doc-tree.list ]] || write_list "$root" "$WORK/doc-tree.list"
    join_corpus "$WORK/doc-tree.list" "$WORK/doc-tree.txt"
}

for w in "${WHICH[@]}"; do
    "make_$w"
done
for w in "${WHICH[@]}"; do
    for l in "$WORK/$w-tree.list" "$WORK/$w-tree-quick.list"; do
        [[ -s $l ]] || continue
        log "$(basename "$l"): $(wc -l < "$l") files, $(xargs -d '\n' stat -c %s < "$l" | awk '{s += $1} END {printf "%d", s}') bytes"
    done
done
