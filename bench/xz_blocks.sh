#!/usr/bin/env bash
# Times Quorvick on an xz file of many blocks against `xz -dc -T<N>` and against another
# Quorvick binary (the main branch's), side by side, alternating, on the CPU sets given,
# with the peak RSS of each run (/usr/bin/time -v), and checks every word list against
# the one of the plain text.
#
#   bench/xz_blocks.sh NEW_BIN OLD_BIN FILE.xz REFERENCE.wrd ROUNDS CPUSET...
#
# FILE.xz is made as bench/large.sh makes its text.xz (`xz -6 -T<N> -c < TEXT`);
# REFERENCE.wrd is the word list of TEXT (a Quorvick run on the plain file). Each CPU set
# (taskset's form, e.g. 4-14, 4-7, 9) gets ROUNDS rounds of the three programs in turn;
# xz runs with -T$XZ_THREADS (default: the CPUs of the set). Lines: cpuset program
# seconds maxrss_kB.
set -euo pipefail
if [[ $# -lt 6 ]]; then
    echo "usage: $0 NEW_BIN OLD_BIN FILE.xz REFERENCE.wrd ROUNDS CPUSET..." >&2
    exit 2
fi
new=$1 old=$2 file=$3 ref=$4 rounds=$5
shift 5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf '%s\n' "$file" > "$work/list"
cpus_of() { taskset -c "$1" nproc; }
one() {  # one CPUSET NAME COMMAND...
    local set=$1 name=$2
    shift 2
    /usr/bin/time -v -o "$work/time" taskset -c "$set" "$@" > /dev/null
    local wall rss
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$work/time")
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time")
    echo "$set $name $wall $rss"
}
for set in "$@"; do
    n=${XZ_THREADS:-$(cpus_of "$set")}
    for ((r = 1; r <= rounds; r++)); do
        one "$set" new "$new" "$work/list" "$work/new.wrd" 1023
        cmp -s "$work/new.wrd" "$ref" || { echo "$set new: the word list differs" >&2; exit 1; }
        one "$set" main "$old" "$work/list" "$work/old.wrd" 1023
        cmp -s "$work/old.wrd" "$ref" || { echo "$set main: the word list differs" >&2; exit 1; }
        one "$set" "xz-T$n" xz -dc -T"$n" "$file"
    done
done
