// The tuned constants of phase two (the reload, the sorts and the sorted rewrite), in one
// place: what each one sets, and the measurement that chose it, in words and with the
// corpus it was measured on (bench/README.md names the corpora; the figures are in
// bench/RESULTS.md, "Figures behind the scan's tuning", the rows naming sort/ files).
// None of them changes what phase two gives: the sorted list, the console and the run
// log are the same bytes whatever they are set to.
//
// This header holds constants only and includes nothing of the program.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sort {

// ---- the reload (WordListReload.cpp)

// An unsorted list of this many bytes or more is cut into pieces of whole lines that are
// counted and indexed side by side, one a thread; a shorter one on one thread. The 5
// million lines of the high-vocabulary list (vocab, 15 CPUs) were reloaded in 0.08 to
// 0.10 s from 0.16 to 0.17 s; below 4 MiB the threads' start is most of the gain (no
// measurement of other thresholds is recorded).
inline constexpr std::uint32_t SharedImageBytes = std::uint32_t{1} << 22;

// The pieces at most, whatever the CPUs: more than the threads the program takes (no
// measurement of other values is recorded).
inline constexpr std::size_t MaxLinePieces = 64;

// ---- the string sorts (StringSort.cpp)

// A multikey quicksort run shorter than InsertionLimit goes to the insertion sort, and
// one longer than NinthLimit takes its pivot as the pseudo-median of nine, the median of
// three otherwise (no measurement of other values is recorded).
inline constexpr std::int32_t InsertionLimit = 20;
inline constexpr std::int32_t NinthLimit = 30;

// ---- the sort on many threads (SortMethod.cpp)

// Threads that sort at most: as many as the scan reads with.
inline constexpr unsigned MaxSortThreads = 24;

// A multikey quicksort part larger than this is partitioned once and its parts offered
// to every thread, so that one large run (one first letter of the high-vocabulary
// corpus, or the whole list of method C) does not keep the others waiting. The sort
// alone of vocab on 15 CPUs took 0.13 to 0.15 s, from 0.23 to 0.24 s with 8 threads
// taking a letter's run each.
inline constexpr std::int32_t SharedPartAbove = std::int32_t{1} << 14;

// Parts offered at most at once; a thread that finds no room sorts the part itself (no
// measurement of other values is recorded).
inline constexpr std::size_t OfferedParts = 1024;

// ---- the sorted rewrite (SortedRewrite.cpp)

// The buffer the sorted lines are put together in before each write.
inline constexpr std::size_t OutBytes = std::size_t{1} << 20;

// The sorted order visits the words all over the reloaded list, so each word is a cache
// miss: fetched this many words ahead, the misses overlap instead of following one
// another. Without it, writing the 5 million words of vocab (15 CPUs, whole runs) took
// longer than sorting them: 1.56 to 1.84 s a run, against 1.39 to 1.58 s with it.
inline constexpr std::uint32_t FetchAhead = 24;

// The lines are gathered a block of entries at a time by helper threads, ahead of the one
// thread that writes them in order: gathering the 5 million words of vocab (one cache
// miss each, even fetched ahead) took as long as writing them, and the writes of one file
// follow one another in the kernel anyway. With four helpers the rewrite of vocab on 15
// CPUs took 0.09 to 0.12 s, from 0.19 to 0.30 s. A block of 16,384 words of at most 31
// letters fits in a buffer; twice the helpers' blocks are gathered ahead of the writer;
// a list shorter than four blocks is gathered by the writer alone.
inline constexpr std::uint32_t BlockEntries = 16384;
inline constexpr std::size_t GatheringThreads = 4;
inline constexpr std::size_t GatheredBlocks = 2 * GatheringThreads;
inline constexpr std::uint64_t SharedBelowEntries = 4 * BlockEntries;

}  // namespace sort
