// The tuned constants of the scan, in one place: what each one sets, and the measurement
// that chose it, in words and with the corpus it was measured on (bench/README.md names
// the corpora; the figures are in bench/RESULTS.md, "Figures behind the scan's tuning").
// None of them changes what the scan shows: the console, the counts, the word list and
// the moment of a capacity failure are those of one pass whatever they are set to.
//
// This header holds constants only and includes nothing of the program, so that every
// part of collect (store, text, cut, scan) may take its own from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace collect {

// ---- chunks and the ring

// The unit of reading, cutting and entering. A chunk of 64 KiB and its records stay in
// the second-level caches while another thread takes them; with 32 buffers of 256 KiB
// the gcc sources as 115,980 files (src-files) took half as long again, in more memory.
inline constexpr std::size_t ScanChunkBytes = std::size_t{1} << 16;

// Chunk buffers in the ring of the threaded layouts: a buffer is free again once its
// chunk is settled, so the ring holds the chunks read ahead of the slowest entering
// group. With files opened ahead the gcc sources as files (src-files) came to about
// twice the time of the same bytes in one file (src), from six times with 32 buffers of
// 256 KiB and files opened one by one.
inline constexpr std::size_t RingChunks = 64;

// Whole small plain files that share one chunk buffer, at most: the files opened ahead
// whose bytes fit behind those already in the buffer (with room for the cutter's padding
// between them) go into it too, each cut by itself and settled as its own file. A tree of
// small files then costs per buffer what its bytes cost in one file, not per file (no
// measurement of other values is recorded).
inline constexpr std::size_t MaxPackedFiles = 64;

// ---- threads

// Threads beside the calling thread, at most (the layout takes one fewer than the CPUs,
// ScanThreads.h). Every one of them reads, cuts, enters and settles, whichever is
// waiting. 32 in all, as many as the plain 32-thread read a cold tree is measured
// against: the disk of a virtual machine serves small reads faster the more are waiting
// (the gcc sources as 115,980 files from a cold cache: 32 threads reading them 1.5-2.2 s,
// 128 threads 1.4-1.8 s), and from a cold cache every thread opens files ahead.
inline constexpr unsigned MaxReadingThreads = 31;

// Threads that take part only while reads wait on the disk, up to MaxReadingThreads with
// the others: a file opened ahead whose first bytes, or a buffer whose first file's bytes,
// are not in the page cache (a read that may not wait is refused) wakes them for
// ColdReadNanos; a thread that finds reads no longer waiting sleeps until they do again
// (DiskWaits, ChunkReading.h). From the page cache they sleep, so the busy threads stay
// one a CPU, and cost nothing. Timing the reads told a cold read from a thread that lost
// its CPU only on a quiet machine. Where the cold files are told only at the read of a
// buffer, the opening threads had read their bytes before, and most of the threads kept
// for the disk slept through a cold tree (bench/RESULTS-large.md, "Cold trees").
inline constexpr std::int64_t ColdReadNanos = 100'000'000;

// ---- entering

// Entering groups: the store's portions of different first letters never meet, so each
// group takes the words of its letters, chunk by chunk in list order, on whichever
// thread is free, while the other groups enter the same or later chunks. One group per
// letter at most.
inline constexpr std::size_t MaxGroups = 26;

// Entering groups of the threaded layouts: one per thread, and at least this many
// (ScanThreads.h). Each group's turn at a chunk costs a few cache lines written on other
// CPUs, whatever its words; with each thread's recent words listed by the cutter
// (ChunkWords.h) about one record in thirty reaches the entering, and twice as many groups
// as threads (as before) took about 6% more CPU time on 11 CPUs and no less wall time on
// the text files of /usr in one file (usr); on 250 MB of 5 million distinct words
// (vocab) one per thread was as fast as two, four in all about an eighth slower. Two
// CPUs keep their four groups (bench/RESULTS.md, "One lookup per word").
inline constexpr unsigned GroupsAtLeast = 4;

// How many distinct words ahead the lookups of later words are started: far ahead their
// letters, hot-word line and first index cell; nearer, the entry that cell names. A
// corpus of millions of distinct words (vocab) misses the caches at every step, and the
// two distances overlap the misses.
inline constexpr std::size_t PrefetchFar = 16;
inline constexpr std::size_t PrefetchNear = 6;

// The hot-word cache of a lookup, 2^13 lines of 32 bytes (256 KiB): most words of a
// text are a few thousand frequent ones, and their lines stay in the processor's caches
// (no measurement of other sizes is recorded). On one and two CPUs, where the threads
// list few of the repeats and most records meet the cache, each of the few groups has
// one of that size; with more groups each has 2^11 lines for its letters' words, which
// reach it about once per thread.
inline constexpr std::uint32_t HotWordBits = 13;
inline constexpr std::uint32_t GroupHotWordBits = 11;
inline constexpr std::size_t FullLookupGroups = 4;

// The cells a word index starts with (512 KiB; 64 KiB for each of many groups); it
// doubles as words arrive, so a small corpus never pays for a large table (no
// measurement of other sizes is recorded).
inline constexpr std::uint64_t IndexStartCells = std::uint64_t{1} << 16;
inline constexpr std::uint64_t GroupIndexStartCells = std::uint64_t{1} << 13;

// ---- listing a chunk's words on the reading threads

// Sets of two 32-byte lines in a reading thread's table of the words it listed lately
// (ChunkWords.h), 512 KiB: it stays in the second-level cache beside the chunk being cut,
// and holds the frequent words of a text with room for the words of the moment. On the
// text files of /usr in one file (usr), one thread: 2^10 sets listed 6.8 million of 117.6
// million records and cut at 7.8 ns a record, 2^12 3.6 million at 6.9 ns, 2^13 2.8 million
// at 6.6 ns (4.8 ns without listing); a smaller table costs more, since each word
// listed is a mispredicted branch and lines written (bench/RESULTS.md, "One lookup per word").
inline constexpr std::size_t RecentWordSets = std::size_t{1} << 13;

// ---- files ahead of the list position

// Listed files opened and measured ahead of the list position, on any reading thread
// that has nothing else to do: a corpus of many small files costs a few system calls per
// file, and those of different files overlap (src-files, doc-files, files). Twice the 64
// of files opened one per chunk, since a buffer may now take many (no difference was
// measured from the page cache; OpenedPerTurn was measured with 128). From a cold cache
// the files are taken in list order while each open waits on the disk for a millisecond
// or more, so the window is what lets 32 threads open side by side: with 128 the file at
// its head held the others back; with 32 threads, 512 took a fifth off the gcc sources as
// 115,980 files (medians of 5 rounds 2.41 and 1.94 s; bench/RESULTS-large.md, "Cold
// trees"). Under the usual limit of 1024 open files
// all 512 fit beside DescriptorsKeptBack; a lower limit only opens fewer ahead.
inline constexpr std::size_t OpenAheadFiles = 512;

// Files each thread opens ahead before it takes the read turn: with small files packed
// into one buffer, one a turn left the head of the window unopened, and the holder of the
// turn opened it itself; four took a twentieth off the 26,012 files of /usr/include and
// the Python library (quick-tree). From a cold disk (its data dropped, not its metadata)
// neither threads that only open files ahead (16 or 32 of them, beside the scan's) nor
// asking for each small file's bytes at open (posix_fadvise) made that tree faster; both
// were left out. (Reading threads for reads that wait on the disk, below, ask for the
// bytes of a buffer's files before reading them.)
inline constexpr std::size_t OpenedPerTurn = 4;

// Descriptors that files opened ahead never take: those of the files taken in order (one
// a reading thread at most, each reading thread a file of its own), of a few threads
// opening ahead at the same moment, and the program's own (the standard streams, the
// list, OutFile, the run log). Under a limit of open files near or below the window
// (ulimit -n 256, 40), a tree of small files otherwise ended with "Can't open file" on a
// file that opens well; with a limit of 1024 the files ahead and the small files packed
// into the buffers being read could reach it too.
inline constexpr std::uint64_t DescriptorsKeptBack = 128;

// Descriptors the program holds of its own while it scans, at most: the standard streams,
// the list, OutFile's directory and the run log, with room to spare. Under a limit of
// open files below DescriptorsKeptBack no file is opened ahead, and each thread may hold
// one file taken in order: with 15 threads and a limit of 20 a tree of small files ended
// with "Can't open file" now and then on a busy machine, so the threads are fewer there
// (ScanThreads.h).
inline constexpr std::uint64_t ProgramDescriptors = 12;

// The large-file threshold of compressed files, one figure for three rules that must agree:
// a compressed file of at most this many bytes on disk opened ahead is also decoded ahead
// (below); a larger one is decoded in list order only, on a thread of its own or by its
// units (text/DecodeTuning.h); and only such a file may hold a zstd window above 128 MiB
// (up to 1 GiB), which is safe because the large files are decoded one at a time.
inline constexpr std::uint64_t LargeFileBytes = std::uint64_t{1} << 20;

// A compressed file opened ahead and no larger than LargeFileBytes on disk is decoded
// ahead, up to PredecodedChunks chunks of its text, while all the files ahead hold less
// than PredecodedBudget bytes of it: so many small compressed files are decoded side by
// side, as small plain files are read: the files.* and doc-files.* corpora of every
// form took between two fifths and a tenth of the time they took decoded in order under
// the read lock.
inline constexpr std::size_t PredecodedChunks = 16;
inline constexpr std::size_t PredecodedBudget = std::size_t{16} << 20;

// Decoders at work or kept for a file decoded ahead, at once: one per reading thread and
// a few kept for the rest of a longer text (a decoder's window may take megabytes). With
// 6 in place of 16 the 1,266 xz files of 100 MB of text (files.xz of the quick corpora)
// took about three times as long.
inline constexpr unsigned DecodersAhead = 16;

}  // namespace collect
