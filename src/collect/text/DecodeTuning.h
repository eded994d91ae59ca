// The tuned constants of the decoders, in one place: what each one sets, and the
// measurement that chose it, with the corpus it was measured on (bench/README.md names the
// corpora; the figures are in bench/RESULTS.md). None of them changes what a run shows:
// the text, the figures of the file's bytes consumed and every message are the same
// whatever they are set to. The memory limits of the forms are not tuning but promises,
// and stay with each form (FormRecord.h). The ties between these and the scan's constants
// are checked here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "collect/ScanTuning.h"
#include "collect/text/TextTypes.h"

namespace collect {

// ---- ties

// A scan chunk ends on a figure of the file's bytes consumed: so the figure at the end of
// each chunk is the same in every run.
static_assert(ScanChunkBytes % DecodedMarkBytes == 0, "a chunk must end on a decoded mark");

// ---- reading a compressed file

// Input per read of every decoder (the reader's of a whole file and a unit's): 256 KiB
// keeps the system calls few for every form; the decoders' own state is small beside it
// except for xz and zstd, whose window is what the compressor chose.
inline constexpr std::size_t DecoderInputBytes = std::size_t{1} << 18;

// A decoder whose calls hop from thread to thread (as the scan's readers take turns) runs
// much slower than on one thread: its window and tables are cold in each new core's caches
// (the text corpus as one zstd and one xz file). So a file larger than LargeFileBytes
// (ScanTuning.h) on disk is decoded on a thread of its own, a few pieces ahead of the
// reader (DecodeThread.h), or by its units (UnitPipeline.h); smaller ones by whoever reads
// them, where starting a thread would cost more.

// Pieces of the decode thread's ring, each DecodedMarkBytes: 16 pieces of 64 KiB, one a
// scan chunk, so that each piece ends where the reader asks for the figure of the file's
// bytes consumed, 1 MiB ahead (as with the 4 pieces of 256 KiB before, on the same corpus).
inline constexpr std::size_t DecodeRingPieces = 16;

// ---- small files decoded whole

// A gzip file of one member that is at most this large on disk, and whose text (by the
// length in its last four bytes) is at most WholeTextBytes, is inflated whole by libdeflate,
// more than twice as fast as zlib streams it (the files corpus, each file gzipped); the two
// bound that decoder's memory to 9 MiB.
inline constexpr std::uint64_t WholeDiskBytes = std::uint64_t{1} << 20;
inline constexpr std::uint32_t WholeTextBytes = std::uint32_t{8} << 20;

// ---- units side by side (UnitPipeline.h)

// A piece of a unit's text: DecodedMarkBytes, so that each piece's figure is the one the
// reader hands on at that mark.
inline constexpr std::size_t UnitPieceBytes = DecodedMarkBytes;
static_assert(UnitPieceBytes == DecodedMarkBytes, "a unit's piece must end on a decoded mark");

// Pieces of text a worker may hold (12 MiB), and units in flight a worker: enough for a
// worker to go on while the reader is a unit behind, and a bound on memory per CPU (no
// measurement of other values is recorded).
inline constexpr std::size_t UnitPiecesPerWorker = 192;
inline constexpr std::size_t UnitsPerWorker = 2;

// Small units in batches (UnitForm::Batches): a worker takes the candidates that start
// within UnitBatchBytes of the file after the first it takes as one batch, and a piece
// notes at most UnitPieceEnds ends of units inside it (2 KiB beside its 64 KiB of text).
// Without batches, each of 214,000 gzip members of 7 bytes (5.7 MB) took a berth, a
// piece and the pipeline's lock of its own, and the file took 3 to 5 times as long on 4
// CPUs as on one (no measurement of other values is recorded).
inline constexpr std::uint64_t UnitBatchBytes = std::uint64_t{1} << 16;
inline constexpr std::size_t UnitPieceEnds = 128;

// Workers at most, whatever the CPUs.
inline constexpr unsigned MostUnitWorkers = 64;

// Pieces the reader gives back to the workers at once (and before it waits): with every
// worker woken by every piece of 64 KiB, gzip members took 113 futex calls a piece and a
// third of the run (a large gzip file of members, made by pigz).
inline constexpr std::size_t ReturnedPieces = 16;

// The finders of gzip members and bzip2 blocks read the file through a window of 1 MiB,
// and look through 8 MiB a call before they say "not yet" and let a worker take a unit
// found (no measurement of other values is recorded).
inline constexpr std::size_t FinderWindowBytes = std::size_t{1} << 20;
inline constexpr std::size_t FinderStrideBytes = std::size_t{8} << 20;

// zstd frames with windows up to this are decoded by workers, each holding one such window;
// larger ones are left to the reader (a bound on memory per CPU).
inline constexpr std::uint64_t ZstdUnitWindowBytes = std::uint64_t{8} << 20;

// liblzma's threaded decoder: from this many CPUs on, a thread a CPU but the reader's,
// within XzThreadMiB a CPU. On two CPUs the threaded decoder and the scan's threads crowd
// each other, and it ran slower than one thread on a large xz file of many blocks (the text
// corpus compressed by xz -T). Given what `xz -dc -T0` takes (a quarter of the machine's
// memory, 6 GiB on 23.5 GiB), it ran no faster on 15 CPUs (1.7-2.2 s against 1.8-2.2 s,
// 1 GB of text from /usr/share/doc, /usr/include and the manual pages, xz -6 -T12, 40
// blocks) and took 910 MB instead of 350: the in-order output is what holds it.
inline constexpr unsigned XzThreadsFromCpus = 3;
// The text of an xz block a worker may hold (UnitForm::PiecesPerWorker): as much as the
// largest block of the file gives, at least a worker's 12 MiB and at most this. At 12 MiB
// a worker, 1 GB of English text as 40 blocks of 24 MiB (xz -6 -T11) took 2.0-2.3 s on 11
// CPUs, its workers waiting for room; at 24, 32 and 48 MiB 0.92-1.05 s alike, against
// `xz -dc -T11`'s 0.79-0.85 s, side by side (bench/RESULTS-large.md).
inline constexpr std::uint64_t XzUnitTextBytes = std::uint64_t{64} << 20;
inline constexpr std::uint64_t XzThreadMiB = 20;

// The walks of a bzip2 block's chain made side by side (Bzip2Block.cpp): 32 walks take the
// walk on 200 MB of English text, on AMD EPYC with 512 KiB of L2 a core, from about 65 ns a
// byte to about 10 (16 and 64 did no better); each writes into pieces of 4096 bytes.
inline constexpr unsigned Bzip2Walkers = 32;
inline constexpr std::uint32_t Bzip2WalkPieceBytes = 4096;

}  // namespace collect
