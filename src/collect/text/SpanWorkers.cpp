// The workers of a span pipeline, the chain of windows they resolve spans with, and the
// pipeline's start and stop (SpanPipeline.h).
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "collect/text/SpanSlots.h"
#include "collect/text/deflate/MemberCheck.h"
#include "platform/Cpus.h"
#include "platform/FileAccess.h"
#include "platform/Threads.h"

namespace collect {

namespace dfl = deflate;

namespace {

constexpr std::size_t ResolveChunkBytes = std::size_t{1} << 14;
std::atomic<std::size_t> LayoutSpan{0};
std::atomic<std::size_t> LayoutSlack{0};
std::atomic<unsigned> LayoutWorkers{0};

// Where a span's work stops reading its bytes: PauseSlackBytes before their end, unless
// they run to the file's end.
std::uint64_t PauseOf(const SpanPipeline& p, const SpanSlot& slot) {
  if (slot.At + slot.Held >= p.DiskSize) return dfl::NoStop;
  return (std::uint64_t{slot.Held} - dfl::PauseSlackBytes) * 8;
}

// Stage one of span k into its slot: its bytes read, the first block that starts in it
// found and inflated to the next span's start. Any refusal leaves the work invalid, for
// the join to inflate in order.
void DecodeSlot(SpanPipeline& p, SpanSlot& slot, dfl::SpanInflater& inflater, std::uint64_t k) {
  slot.Work.Valid = false;
  slot.InBytes = false;
  slot.Resolved = false;
  slot.Taken = false;
  slot.At = SpanStartByte(p, k);
  slot.Held = static_cast<std::size_t>(std::min<std::uint64_t>(p.DiskSize - slot.At, p.Span + p.Slack));
  if (slot.Input == nullptr) slot.Input = static_cast<std::uint8_t*>(std::malloc(p.Span + p.Slack));
  if (slot.Input == nullptr || !platform::ReadDescriptorAt(p.Fd, slot.Input, slot.Held, slot.At)) return;
  std::uint64_t cuts[ShareCutCount];
  std::size_t cutCount = 0;
  for (const std::uint64_t cut : p.CutBits) {
    if (cut >= slot.At * 8) cuts[cutCount++] = cut - slot.At * 8;
  }
  const std::uint64_t to = std::min<std::uint64_t>(p.Span, p.DiskSize - slot.At) * 8;
  const std::uint64_t stop = SpanStopBit(p, k) == dfl::NoStop ? dfl::NoStop : std::uint64_t{p.Span} * 8;
  const dfl::SpanWatch watch{cuts, cutCount, PauseOf(p, slot)};
  dfl::DecodeSpan(inflater, slot.Input, slot.Held, 0, to, stop, SpanTextLimit, &slot.Work, watch);
}

void Work(SpanPipeline* pipeline, dfl::SpanInflater* inflater) {
  SpanPipeline& p = *pipeline;
  std::unique_lock<std::mutex> hold(p.Lock);
  for (;;) {
    // Windows first: a resolved span is what the join waits for.
    SpanSlot* resolve = nullptr;
    for (std::size_t i = 0; i < p.SlotCount; ++i) {
      SpanSlot& slot = p.Slots[i];
      if (slot.State == SlotState::ToResolve && (resolve == nullptr || slot.Span < resolve->Span)) resolve = &slot;
    }
    if (resolve != nullptr) {
      resolve->State = SlotState::Resolving;
      hold.unlock();
      resolve->Resolved = ResolveInPlace(*resolve, resolve->Window, resolve->WindowKnown);
      hold.lock();
      resolve->State = SlotState::Resolved;
      p.SlotChanged.notify_all();
      continue;
    }
    if (p.Stopping) break;
    const std::uint64_t k = p.NextDecode;
    if (k < p.SpanCount && k < p.Joining + p.SlotCount && SlotOf(p, k).State == SlotState::Empty) {
      SpanSlot& slot = SlotOf(p, k);
      ++p.NextDecode;
      slot.State = SlotState::Decoding;
      slot.Span = k;
      hold.unlock();
      DecodeSlot(p, slot, *inflater, k);
      hold.lock();
      slot.State = SlotState::Decoded;
      p.SlotChanged.notify_all();
      continue;
    }
    p.WorkWaiting.wait(hold);
  }
  hold.unlock();
  dfl::ReleaseSpanInflater(inflater);
}

// Whether the 10 bytes at `h` read as a member's header as gzip, pigz and zlib write
// them: the magic, deflate, no reserved flag, an extra flag of 0, 2 or 4 and a known
// system (0 to 13, or 255). Compressed data holds such bytes once in some 10^9 places.
bool LikelyHeader(const std::uint8_t* h) {
  return h[0] == 0x1F && h[1] == 0x8B && h[2] == 8 && (h[3] & 0xE0) == 0 && (h[8] == 0 || h[8] == 2 || h[8] == 4) &&
         (h[9] <= 13 || h[9] == 255);
}

// A file of one member, as far as its first SuitsScanSpans spans tell: its own header first and
// no other one after it. Members one after another are read far faster side by side
// (UnitPipeline.h), each from its known start without markers, than in spans.
bool Suits(SpanPipeline& p) {
  constexpr std::size_t HeaderBytes = 10;
  const std::uint64_t scan = std::min<std::uint64_t>(p.DiskSize, std::uint64_t{SuitsScanSpans} * p.Span);
  for (std::uint64_t from = 0; from + HeaderBytes <= scan;) {
    const auto held = static_cast<std::size_t>(std::min<std::uint64_t>(scan - from, JoinInputBytes));
    if (!platform::ReadDescriptorAt(p.Fd, p.In, held, from)) return false;
    if (from == 0) {
      std::size_t start = 0;
      if (!dfl::ReadGzipHeader(p.In, held, &start)) return false;
    }
    for (std::size_t at = from == 0 ? 1 : 0; at + HeaderBytes <= held; ++at) {
      const auto* found = static_cast<const std::uint8_t*>(std::memchr(p.In + at, 0x1F, held - HeaderBytes + 1 - at));
      if (found == nullptr) break;
      if (LikelyHeader(found)) return false;
      at = static_cast<std::size_t>(found - p.In);
    }
    if (held < JoinInputBytes) break;
    from += held - HeaderBytes + 1;
  }
  return true;
}

}  // namespace

bool ResolveInPlace(SpanSlot& slot, const std::uint8_t* window, std::size_t known) {
  dfl::SpanWork& work = slot.Work;
  if (known < dfl::WindowBytes) {
    const std::size_t lowest = dfl::MarkerBase + dfl::WindowBytes - known;
    for (std::size_t i = 0; i < work.MarkedLength; ++i) {
      if (work.Marked[i] >= dfl::MarkerBase && work.Marked[i] < lowest) return false;
    }
  }
  // In chunks through a buffer of its own (so that the loop is vectorized): the bytes of a
  // chunk go over symbols before its end, read already.
  auto* const bytes = reinterpret_cast<std::uint8_t*>(work.Marked);
  std::uint8_t chunk[ResolveChunkBytes];
  std::uint32_t crc = 0;
  for (std::size_t at = 0; at < work.MarkedLength; at += ResolveChunkBytes) {
    const std::size_t n = std::min(ResolveChunkBytes, work.MarkedLength - at);
    dfl::ResolveMarkers(work.Marked + at, n, window, known, chunk);
    crc = dfl::TextCrc(crc, chunk, n);
    std::memcpy(bytes + at, chunk, n);
  }
  slot.InBytes = true;
  slot.ResolvedCrc = crc;
  return true;
}

void AdvanceChainLocked(SpanPipeline& p) {
  while (p.ChainValid && p.ChainNext < p.SpanCount) {
    SpanSlot& slot = SlotOf(p, p.ChainNext);
    if (slot.Span != p.ChainNext || slot.State != SlotState::Decoded) return;
    const dfl::SpanWork& work = slot.Work;
    p.ChainValid = false;
    if (!work.Valid || p.ChainBit < slot.At * 8 || p.ChainBit >= (slot.At + slot.Held) * 8) return;
    if (slot.Window == nullptr) slot.Window = static_cast<std::uint8_t*>(std::malloc(dfl::WindowBytes));
    if (slot.Window == nullptr) return;
    std::size_t known = 0;
    if (!dfl::WindowAcross(*p.ChainInflater, slot.Input, slot.Held, p.ChainBit - slot.At * 8, p.ChainWindow,
                           p.ChainKnown, work.Begin, slot.Window, &known)) {
      return;
    }
    slot.WindowKnown = known;
    dfl::WindowAfterWork(work, slot.Window, known, p.ChainWindow, &p.ChainKnown);
    slot.State = SlotState::ToResolve;
    p.WorkWaiting.notify_one();
    p.ChainBit = slot.At * 8 + work.End;
    ++p.ChainNext;
    p.ChainValid = !work.Ended;  // the member ends there: what follows starts afresh
  }
}

void SetSpanLayout(std::size_t spanBytes, std::size_t slackBytes, unsigned workers) {
  LayoutSpan = spanBytes;
  LayoutSlack = std::max(slackBytes, dfl::PauseSlackBytes + 16);
  LayoutWorkers = workers;
}

SpanPipeline* StartSpanPipeline(int fd, std::uint64_t diskSize) {
  auto* const p = new (std::nothrow) SpanPipeline;
  if (p == nullptr) return nullptr;
  p->Fd = fd;
  p->DiskSize = diskSize;
  p->Span = LayoutSpan.load() != 0 ? LayoutSpan.load() : SpanBytes;
  p->Slack = LayoutSpan.load() != 0 ? LayoutSlack.load() : SpanSlackBytes;
  p->SpanCount = (diskSize + p->Span - 1) / p->Span;
  for (unsigned k = 1; k <= ShareCutCount; ++k) p->CutBits[k - 1] = ShareCut(diskSize, k) * 8;
  // A worker a CPU but one, which the reader's thread and the scan share: on 8 and 11 CPUs
  // as fast as a worker on every CPU, with a span less in flight.
  const unsigned cpus = platform::UsableCpus();
  const unsigned workers = std::min(LayoutWorkers.load() != 0 ? LayoutWorkers.load() : cpus > 1 ? cpus - 1 : 1, MostSpanWorkers);
  p->SlotCount = workers + 2;
  p->Slots = new (std::nothrow) SpanSlot[p->SlotCount];
  p->In = static_cast<std::uint8_t*>(std::malloc(JoinInputBytes));
  p->Window = static_cast<std::uint8_t*>(std::malloc(dfl::WindowBytes));
  p->ChainWindow = static_cast<std::uint8_t*>(std::malloc(dfl::WindowBytes));
  p->Inflater = dfl::CreateSpanInflater();
  p->ChainInflater = dfl::CreateSpanInflater();
  if (p->Slots == nullptr || p->In == nullptr || p->Window == nullptr || p->ChainWindow == nullptr ||
      p->Inflater == nullptr || p->ChainInflater == nullptr || !Suits(*p)) {
    StopSpanPipeline(p);
    return nullptr;
  }
  for (unsigned i = 0; i < workers; ++i) {
    dfl::SpanInflater* const inflater = dfl::CreateSpanInflater();
    if (inflater == nullptr) break;
    if (!platform::StartThread(p->Workers[p->Started], Work, p, inflater)) {
      dfl::ReleaseSpanInflater(inflater);
      break;
    }
    ++p->Started;
  }
  if (p->Started == 0) {
    StopSpanPipeline(p);
    return nullptr;
  }
  return p;
}

void StopSpanPipeline(SpanPipeline* p) {
  if (p == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(p->Lock);
    p->Stopping = true;
    p->WorkWaiting.notify_all();
  }
  for (unsigned i = 0; i < p->Started; ++i) p->Workers[i].join();
  for (std::size_t i = 0; p->Slots != nullptr && i < p->SlotCount; ++i) {
    dfl::ReleaseSpanWork(&p->Slots[i].Work);
    std::free(p->Slots[i].Input);
    std::free(p->Slots[i].Window);
  }
  delete[] p->Slots;
  std::free(p->In);
  std::free(p->Window);
  std::free(p->ChainWindow);
  dfl::ReleaseSpanInflater(p->Inflater);
  dfl::ReleaseSpanInflater(p->ChainInflater);
  delete p;
}

}  // namespace collect
