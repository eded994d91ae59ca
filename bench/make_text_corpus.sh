#!/usr/bin/env bash
# Builds the real-English-text corpora for the benchmarks from the documentation
# that Debian packages install (manual pages, the Python, PostgreSQL, CMake, Git,
# Perl and glibc manuals, the Debian reference, policy and handbook, ...).
#
#   bench/make_text_corpus.sh [SIZE_MB]        (default 1000, i.e. about 1 GB)
#
# Into $QUORVICK_BENCH_DIR (default /tmp/quorvick-bench) it writes
#   source/english.txt           all the collected text, once (made once, kept)
#   source/files.list            the package files it came from, in order
#   text-<SIZE>M.txt             SIZE_MB * 10^6 bytes of it (repeated if need be),
#                                plus a line end
#   text-<SIZE>M-files/          the same bytes as many files of 2 KB to 400 KB
#   text-<SIZE>M-files.list      their paths, one a line, in order
#   text-<SIZE>M-x2.txt          text-<SIZE>M.txt twice over
# Anything already there is kept; delete it to have it made again.
#
# Missing documentation packages are installed with apt-get (as root).  Nothing
# of them goes into the repository.
set -euo pipefail

SIZE_MB=${1:-1000}
if ! [[ $SIZE_MB =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [SIZE_MB]" >&2
    exit 2
fi
WORK=${QUORVICK_BENCH_DIR:-/tmp/quorvick-bench}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export LC_ALL=C

# Documentation packages with a lot of English prose.  The unversioned names
# (python3-doc, postgresql-doc) pull in the versioned ones, whose files are
# taken as well.
PACKAGES=(
    manpages manpages-dev
    debian-reference-en debian-policy developers-reference debian-handbook
    python3-doc postgresql-doc cmake-doc git-doc perl-doc
    glibc-doc bash-doc binutils-doc autoconf-doc gnu-standards
    vim-doc jargon-text
)

log() { echo "make_text_corpus: $*" >&2; }

mkdir -p "$WORK/source" "$WORK/bin"

installed() {
    local status
    status=$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)
    [[ $status == *'install ok installed'* ]]
}

has_candidate() {
    local policy
    policy=$(apt-cache policy "$1" 2>/dev/null || true)
    [[ $policy =~ Candidate:\ [^\(] ]]
}

install_packages() {
    local missing=() p
    for p in "${PACKAGES[@]}"; do
        installed "$p" || missing+=("$p")
    done
    [[ ${#missing[@]} -eq 0 ]] && return 0
    log "installing ${missing[*]}"
    apt-get update -qq
    local available=()
    for p in "${missing[@]}"; do
        if has_candidate "$p"; then
            available+=("$p")
        else
            log "package $p is not available here; going on without it"
        fi
    done
    if [[ ${#available[@]} -gt 0 ]]; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${available[@]}" >&2
    fi
}

# The package and the -doc packages it depends on directly.
with_doc_depends() {
    local p=$1
    echo "$p"
    dpkg-query -W -f='${Depends}\n' "$p" 2>/dev/null |
        tr ',|' '\n\n' | sed 's/^ *//; s/[ (].*//' | grep -E -- '-doc(-[0-9.]+)?$' || true
}

# Text files of those packages: HTML, plain text, POD, and gzipped man pages,
# info pages and documents.  Translations of the handbook are left out, and so
# are man pages in other languages.
list_source_files() {
    local p
    for p in "${PACKAGES[@]}"; do
        installed "$p" || continue
        with_doc_depends "$p"
    done | sort -u | while read -r p; do
        if installed "$p"; then dpkg -L "$p"; fi
    done | sort -u | while read -r f; do
        if [[ -f $f && ! -L $f ]]; then printf '%s\n' "$f"; fi
    done | grep -E '\.(html?|txt|pod|rst)$|\.gz$' |
        grep -vE '\.(png|svg|pdf|epub|jpg|gif|ps|dvi|js|css)\.gz$|\.devhelp\.gz$' |
        grep -vE '/debian-handbook/html/' |
        grep -vE '^/usr/share/man/[a-z]{2}([_@.][^/]*)?/' \
        || true
    # The handbook in English only.
    for f in /usr/share/doc/debian-handbook/html/en-US/*.html; do
        if [[ -f $f ]]; then printf '%s\n' "$f"; fi
    done
}

make_source() {
    local pool=$WORK/source/english.txt
    [[ -s $pool ]] && return 0
    install_packages
    log "collecting the documentation text"
    list_source_files | sort -u > "$WORK/source/files.list.tmp"
    local count
    count=$(wc -l < "$WORK/source/files.list.tmp")
    if [[ $count -lt 100 ]]; then
        log "only $count documentation files found; is apt-get working?"
        exit 1
    fi
    local f
    while read -r f; do
        if [[ $f == *.gz ]]; then
            gzip -dc -- "$f"
        else
            cat -- "$f"
        fi
        echo
    done < "$WORK/source/files.list.tmp" | tr -d '\000' > "$pool.tmp"
    mv "$WORK/source/files.list.tmp" "$WORK/source/files.list"
    mv "$pool.tmp" "$pool"
    log "collected $(stat -c %s "$pool") bytes from $count files"
}

# text-<SIZE>M.txt: SIZE_MB * 10^6 bytes of the pool, repeated as often as
# needed, with a line end after them.
make_one_file() {
    local out=$1 bytes=$2 pool=$WORK/source/english.txt
    [[ -s $out ]] && return 0
    local pool_bytes
    pool_bytes=$(stat -c %s "$pool")
    log "writing $out"
    {
        local left=$bytes
        while [[ $left -ge $pool_bytes ]]; do
            cat "$pool"
            left=$((left - pool_bytes))
        done
        if [[ $left -gt 0 ]]; then
            head -c "$left" "$pool"
        fi
        echo
    } > "$out.tmp"
    mv "$out.tmp" "$out"
}

build_splitter() {
    local bin=$WORK/bin/split_corpus src=$HERE/split_corpus.cpp
    if [[ ! -x $bin || $src -nt $bin ]]; then
        g++ -O2 -std=c++20 -o "$bin.tmp" "$src"
        mv "$bin.tmp" "$bin"
    fi
}

make_many_files() {
    local one=$1 dir=$2 list=$3
    [[ -s $list ]] && return 0
    build_splitter
    log "splitting $one into $dir"
    rm -rf "$dir"
    "$WORK/bin/split_corpus" "$one" "$dir" "$list.tmp"
    # The pieces must give back the one file exactly.
    if ! xargs -d '\n' cat < "$list.tmp" | cmp -s - "$one"; then
        log "the pieces of $one do not add up to it"
        exit 1
    fi
    mv "$list.tmp" "$list"
}

make_twice() {
    local one=$1 out=$2
    [[ -s $out ]] && return 0
    log "writing $out"
    cat "$one" "$one" > "$out.tmp"
    mv "$out.tmp" "$out"
}

make_source
one=$WORK/text-${SIZE_MB}M.txt
make_one_file "$one" $((SIZE_MB * 1000000))
make_many_files "$one" "$WORK/text-${SIZE_MB}M-files" "$WORK/text-${SIZE_MB}M-files.list"
make_twice "$one" "$WORK/text-${SIZE_MB}M-x2.txt"
log "done: $(wc -l < "$WORK/text-${SIZE_MB}M-files.list") files for text-${SIZE_MB}M"
