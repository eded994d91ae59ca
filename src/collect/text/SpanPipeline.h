// A large gzip file of one member (or a few large ones) inflated on several threads by
// spans of its compressed bytes (deflate/MemberSpans.h): worker threads run stage one on
// the spans ahead, each from its own buffer of the span's bytes read with pread (never a
// mapping of the file, which another user may cut short under it), and resolve a span's
// markers once the window before it is known; the reader's side joins the spans in order
// and hands the text on in order, inflating itself, in order, every stretch whose work
// is not believed, and reading each member's header, CRC-32, length, and the NUL padding
// after the last member. So the text, the verdict and where damage is told are those of
// inflating the file in one pass: damage is only ever found by the join, when the text
// before it has been taken.
//
// Memory: N + 2 spans in flight for N workers (one a CPU but one), each a buffer of the span's
// SpanBytes (2 MiB) of compressed bytes and SpanSlackBytes past them, and its text, at
// most SpanTextLimit (32 Mi) symbols, 2 bytes each while the window before is unknown and
// 1 byte after, in buffers a span's place keeps for the next (so at most about 100 MiB a
// span, 25 to 35 MiB on English text, whose markers last through whole spans); a
// worker's inflater (350 KiB); the join's two inflaters and its input of 1 MiB. A span
// whose text would pass the limit is inflated by the join.
#pragma once

#include <cstddef>
#include <cstdint>

#include "collect/text/TextTypes.h"

namespace collect {

struct SpanPipeline;

inline constexpr std::size_t SpanBytes = std::size_t{1} << 21;
inline constexpr std::size_t SpanSlackBytes = std::size_t{1} << 18;
inline constexpr std::size_t SpanTextLimit = std::size_t{1} << 25;
inline constexpr unsigned MostSpanWorkers = 64;
// The files read so: gzip files larger than SpanFileBytes, when decode threads are allowed
// and the process may use SpanLeastCpus CPUs or more. Stage one and the markers' second
// pass cost about 3.3 CPU-seconds a GB of English text, against ISA-L's 0.7 on one
// thread, and the scan takes about 3 beside them: on 1 GB of text (bench/RESULTS-large.md)
// the spans were slower than ISA-L on 4 and 6 CPUs (1.3 s and 0.97 s against 0.9 s), even
// on 7, and faster from 8 (0.80 s against 0.86 to 0.94 s; 0.66 s against 0.9 s on 11).
inline constexpr std::uint64_t SpanFileBytes = std::uint64_t{16} << 20;
inline constexpr unsigned SpanLeastCpus = 8;
// The spans of a file looked through for a second member's header before it is read in
// spans (16 MiB, about 5 ms in the page cache): a member shorter than that gains little
// from spans, and members are far faster side by side: 19 members of 16 MiB of text each
// (4.6 MB apiece) took 0.46 s in spans on 11 CPUs against 0.18 s side by side.
inline constexpr unsigned SuitsScanSpans = 8;

// Starts the workers on the file; nullptr when the file does not suit (its first bytes
// are not a gzip header, or another member's header stands among its first SuitsScanSpans spans: members
// are then read side by side, UnitPipeline.h), when memory is short or no worker can be
// had. The caller then reads the file as before.
SpanPipeline* StartSpanPipeline(int fd, std::uint64_t diskSize);

// As TakeUnitText: up to `count` bytes of the file's text; 0 at its end or on a failure
// (*failure set: Unreadable for any damage, MemoryRefused when memory is refused).
// *consumed is the figure of the file's bytes consumed that DiskShares.h gives at the last
// multiple of DecodedMarkBytes of text delivered; at the text's end, the file's size.
std::size_t TakeSpanText(SpanPipeline& pipeline, unsigned char* buffer, std::size_t count, std::uint64_t* consumed,
                         TextFailure* failure);

// A test seam: the spans of pipelines started after it are `spanBytes` long with
// `slackBytes` read past each (0: SpanBytes and SpanSlackBytes), with `workers` workers
// whatever the CPUs (0: a CPU but one), so that a machine of few CPUs runs the layouts of
// many.
void SetSpanLayout(std::size_t spanBytes, std::size_t slackBytes, unsigned workers = 0);

// For the tests: the spans whose work the join has taken so far.
std::uint64_t SpanWorksTaken(const SpanPipeline& pipeline);

// Stops the workers, waits for them and releases everything; nullptr is allowed.
void StopSpanPipeline(SpanPipeline* pipeline);

}  // namespace collect
