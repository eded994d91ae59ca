# The awk peer of the benchmarks: the word list of its input, unsorted.
# Words are runs of 1 to 31 ASCII letters, folded to lower case; every other
# byte separates them, and longer runs are dropped.  Run it under LC_ALL=C and
# sort its output with LC_ALL=C sort.
BEGIN { FS = "[^A-Za-z]+" }
{
    for (i = 1; i <= NF; i++) {
        n = length($i)
        if (n > 0 && n < 32) seen[tolower($i)] = 1
    }
}
END { for (w in seen) print w }
