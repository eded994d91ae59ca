# Helpers shared by the benchmark scripts (run.sh, large.sh), sourced after each has set
# `log` (its prefix on stderr) and, before the first timed run, TIMED_LOGS (the folder of
# each run's output and of /usr/bin/time's figures).

# need_package COMMAND PACKAGE: installs PACKAGE from Debian's archive when COMMAND is missing.
need_package() {
    if ! command -v "$1" > /dev/null 2>&1; then
        log "installing $2"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$2" >&2
    fi
}

# The CPUs the process may use, one a line.
allowed_cpus() {
    taskset -pc $$ | sed 's/.*: *//' | tr ',' '\n' | awk -F- '{ last = (NF > 1) ? $2 : $1; for (i = $1; i <= last; i++) print i }'
}

# pick_cpus N: the N allowed CPUs that were idlest over the last second, comma-separated
# (BENCH_CPUS when it is set).
pick_cpus() {
    local n=$1 a b
    if [[ -n ${BENCH_CPUS:-} ]]; then
        echo "$BENCH_CPUS" | tr ',' '\n' | head -n "$n" | paste -sd, -
        return
    fi
    a=$(grep '^cpu[0-9]' /proc/stat)
    sleep 1
    b=$(grep '^cpu[0-9]' /proc/stat)
    awk -v allowed="$(allowed_cpus | paste -sd, -)" '
        BEGIN { k = split(allowed, list, ","); for (i = 1; i <= k; i++) ok[list[i]] = 1 }
        { id = substr($1, 4); t = 0; for (i = 2; i <= NF; i++) t += $i; idle = $5 + $6 }
        FNR == NR { t0[id] = t; i0[id] = idle; next }
        (id in ok) { dt = t - t0[id]; printf "%s %.6f\n", id, (dt > 0 ? (idle - i0[id]) / dt : 1) }
    ' <(echo "$a") <(echo "$b") | sort -k2,2gr -k1,1n | head -n "$n" | cut -d' ' -f1 | paste -sd, -
}

# run_timed LABEL COMMAND: runs COMMAND under bash with pipefail, its output to
# TIMED_LOGS/LABEL.log; sets WALL (seconds), CPU (user + system seconds of every process
# of it), RSS (KB, the largest process) and RC.
run_timed() {
    local label=$1 cmd=$2 tf=$TIMED_LOGS/time.out start end
    start=$(date +%s%N)
    if /usr/bin/time -f '%M %U %S' -o "$tf" bash -c "set -o pipefail; $cmd" > "$TIMED_LOGS/$label.log" 2>&1; then
        RC=0
    else
        RC=$?
    fi
    end=$(date +%s%N)
    WALL=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", (b - a) / 1e9}')
    RSS=$(tail -n 1 "$tf" | awk '{print $1}' | tr -cd '0-9')
    [[ -n $RSS ]] || RSS=0
    CPU=$(tail -n 1 "$tf" | awk 'NF >= 3 {printf "%.2f", $2 + $3}')
    [[ -n $CPU ]] || CPU=0
}
