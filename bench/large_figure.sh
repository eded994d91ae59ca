#!/usr/bin/env bash
# Draws the figure of bench/large.sh (large-times.svg) from its table
# (large-times.tsv): the median wall time of every corpus and CPU count, Quorvick
# beside its peers and beside Quorvick on the plain text, log scale.
#
#   bench/large_figure.sh TSV SVG
#
# The table has one row per corpus and CPU count: label, corpus, cpus, quorvick_s,
# peer, peer_s, peer2, peer2_s, reference, reference_s and the run the row comes from
# ("-" where it is not known). Rows added by `large.sh --add` after those of earlier
# runs end their labels in their run's tag (", MM-DD HH:MM"); the title names each
# run. large.sh calls this after each run; run it by hand to draw the figure again
# from a table.
set -euo pipefail

[[ $# -eq 2 && -s $1 ]] || { echo "usage: $0 TSV SVG" >&2; exit 2; }
tsv=$1
svg=$2
command -v gnuplot > /dev/null || { echo "large_figure: gnuplot is missing (Debian's gnuplot-nox)" >&2; exit 1; }

rows=$(($(wc -l < "$tsv") - 1))
# The lowest decade under every time, for the y axis.
ymin=$(awk -F'\t' 'NR > 1 { for (i = 4; i <= 10; i += 2) if ($i != "-" && $i > 0 && (m == "" || $i < m)) m = $i }
    END { if (m == "") m = 1; e = int(log(m) / log(10)); if (10 ^ e > m) e--; printf "%g", 10 ^ e }' "$tsv")
# The runs, in the order of their first rows: "run" alone, or "rows TAG: run" for
# each run whose labels carry a tag.
runs=$(awk -F'\t' 'NR > 1 {
        run = (NF >= 11 && $11 != "-") ? $11 : "an earlier run"
        if (run in seen) next
        seen[run] = 1
        tag = ""
        if (match($1, /, [0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]$/)) tag = substr($1, RSTART + 2)
        line = (tag == "") ? run : "rows \"" tag "\": " run
        out = (out == "") ? line : out "; " line
    }
    END { print out }' "$tsv" | sed 's/"/\\"/g')

gnuplot <<EOF
set terminal svg size $((300 + rows * 42)),760 dynamic noenhanced font "sans,11" background "white"
set output "$svg"
set datafile separator "\t"
set datafile missing "-"
set datafile columnheaders
set title "Quorvick and its peers: median wall time by corpus and CPUs\n$runs\n* no Quorvick bar: the run failed or gave another word list (see RESULTS-large.md); (refused): a file to be refused, the times of the refusals"
set ylabel "seconds (log scale)"
set logscale y
set grid ytics
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set xtics rotate by 45 right scale 0 font ",10"
set bmargin 16
set key top right
set yrange [$ymin:*]
plot "$tsv" using 4:xtic(1) title "Quorvick" lc rgb "#1f5fa8", \
     "" using 6 title "peer (lbzip2, xz -T0, igzip, gzip, bzip2, zstd; tr/sort; 32-thread read)" lc rgb "#d9822b", \
     "" using 8 title "second peer (pigz; 8-thread read)" lc rgb "#8c6d31", \
     "" using 10 title "Quorvick on the plain text / one file" lc rgb "#7fb3e0"
EOF
