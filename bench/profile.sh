#!/usr/bin/env bash
# The scan's CPU time by function: runs Quorvick on one list on each CPU count (pinned
# with taskset to the idlest allowed CPUs), ROUNDS times alternating, and prints a
# Markdown table of the median wall time, the median CPU time (user + system) and, from
# a profile of one more run of each count (perf record, the cpu-clock software event,
# which works in virtual machines without hardware counters), the CPU seconds of the
# functions named.
#
#   bench/profile.sh [--cpus "1 2 4 8 all"] [--rounds N] [--functions "F ..."]
#                    [--top N] BIN LIST [BufferSize]
#
#   --cpus       the CPU counts (default "1 all"); all is every allowed CPU, unpinned
#   --rounds     timed rounds of each count without the profiler (default 3; 0: the
#                profiles only)
#   --functions  the functions of the table (default the scan's: EnterGroupChunk,
#                CutWords, EnterWordPastCache); a name absent from a
#                profile shows 0
#   --top        also list the N costliest functions of the profile of the last
#                count (default 0)
#
# Quorvick runs in the current folder (the list's relative paths hold; it appends to
# Quorvick.LOG there); the word list, the logs and the profiles go to a scratch folder
# (PROFILE_DIR, default a new folder under /tmp). Needs perf (Debian's linux-perf) and
# time.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
log() { echo "profile: $*" >&2; }
die() { echo "profile: $*" >&2; exit 1; }
# shellcheck source=common.sh
source "$HERE/common.sh"

COUNTS="1 all"
ROUNDS=3
FUNCTIONS="EnterGroupChunk CutWords EnterWordPastCache"
TOP=0
while [[ $# -gt 0 ]]; do
    case $1 in
        --cpus) COUNTS=$2; shift 2 ;;
        --rounds) ROUNDS=$2; shift 2 ;;
        --functions) FUNCTIONS=$2; shift 2 ;;
        --top) TOP=$2; shift 2 ;;
        --*) die "unknown option $1" ;;
        *) break ;;
    esac
done
[[ $# -ge 2 ]] || die "usage: $0 [--cpus \"1 all\"] [--rounds N] [--functions \"F ...\"] [--top N] BIN LIST [BufferSize]"
BIN=$(realpath "$1")
LIST=$(realpath "$2")
BUFFER=${3:-}
command -v perf > /dev/null || die "perf is missing (Debian's linux-perf)"
[[ -x /usr/bin/time ]] || die "/usr/bin/time is missing (Debian's time)"
DIR=${PROFILE_DIR:-$(mktemp -d /tmp/quorvick-profile.XXXXXX)}
mkdir -p "$DIR"
TIMED_LOGS=$DIR
NCPU=$(allowed_cpus | wc -l)
RATE=2000

cpus_of() { if [[ $1 == all ]]; then echo "$NCPU"; else echo "$1"; fi; }
# run_on N: the command line of Quorvick on N CPUs (taskset unless all).
run_on() {
    local n set
    n=$(cpus_of "$1")
    if [[ $n -ge $NCPU ]]; then echo ""; return; fi
    set=$(pick_cpus "$n")
    echo "taskset -c $set"
}

declare -A WALLS CPUS
for ((round = 1; round <= ROUNDS; round++)); do
    for c in $COUNTS; do
        pin=$(run_on "$c")
        run_timed "q-$c" "$pin '$BIN' '$LIST' '$DIR/words.txt' $BUFFER"
        [[ $RC -eq 0 ]] || die "Quorvick on $c CPUs: exit $RC (see $DIR/q-$c.log)"
        WALLS[$c]="${WALLS[$c]:-} $WALL"
        CPUS[$c]="${CPUS[$c]:-} $CPU"
        log "round $round, $c CPUs: ${WALL} s wall, ${CPU} s CPU"
    done
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {if (NR % 2) printf "%.3f", v[(NR + 1) / 2]; else printf "%.3f", (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
range() { tr ' ' '\n' | grep . | sort -g | awk 'NR == 1 {a = $1} {b = $1} END {printf "%.2f-%.2f", a, b}'; }

declare -A SECONDS_OF
for c in $COUNTS; do
    pin=$(run_on "$c")
    $pin perf record -q -e cpu-clock -F "$RATE" -o "$DIR/perf-$c.data" -- "$BIN" "$LIST" "$DIR/words.txt" $BUFFER > /dev/null 2>&1 ||
        die "perf record on $c CPUs failed"
    perf report -i "$DIR/perf-$c.data" --no-children --sort symbol -n --stdio 2> /dev/null |
        awk -v rate="$RATE" '/^ +[0-9.]+%/ {n = $2; $1 = ""; $2 = ""; $3 = ""; sub(/^ +/, ""); sub(/ +- +-$/, ""); printf "%.3f\t%s\n", n / rate, $0}' > "$DIR/functions-$c.tsv"
    for f in $FUNCTIONS; do
        SECONDS_OF[$c,$f]=$(awk -F'\t' -v f="$f" '{ name = $2; sub(/\(.*/, "", name); n = split(name, part, "::"); if (part[n] == f) s += $1 } END {printf "%.2f", s}' "$DIR/functions-$c.tsv")
    done
done

echo "| | $(for c in $COUNTS; do printf '%s CPU%s | ' "$(cpus_of "$c")" "$([[ $(cpus_of "$c") == 1 ]] || echo s)"; done)"
echo "|---|$(for c in $COUNTS; do printf -- '---:|'; done)"
[[ $ROUNDS -eq 0 ]] || echo "| wall, median (range) | $(for c in $COUNTS; do printf '%s s (%s) | ' "$(echo "${WALLS[$c]}" | median)" "$(echo "${WALLS[$c]}" | range)"; done)"
[[ $ROUNDS -eq 0 ]] || echo "| CPU time (user + system), median (range) | $(for c in $COUNTS; do printf '%s s (%s) | ' "$(echo "${CPUS[$c]}" | median)" "$(echo "${CPUS[$c]}" | range)"; done)"
for f in $FUNCTIONS; do
    echo "| \`$f\` | $(for c in $COUNTS; do printf '%s s | ' "${SECONDS_OF[$c,$f]}"; done)"
done
echo "| all functions in the profile | $(for c in $COUNTS; do printf '%s s | ' "$(awk -F'\t' '{s += $1} END {printf "%.2f", s}' "$DIR/functions-$c.tsv")"; done)"
if [[ $TOP -gt 0 ]]; then
    last=${COUNTS##* }
    echo
    echo "The $TOP costliest functions of the profile on $(cpus_of "$last") CPUs (CPU seconds):"
    echo
    echo "| function | CPU s |"
    echo "|---|---:|"
    sort -t$'\t' -k1,1gr "$DIR/functions-$last.tsv" | head -n "$TOP" | awk -F'\t' '{name = $2; gsub(/\|/, "\\|", name); printf "| `%s` | %s |\n", name, $1}'
fi
