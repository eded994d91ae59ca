// span_inflate: one gzip member inflated by the program's span inflate
// (src/collect/text/deflate) on N threads, as a measure of what the two-stage
// method gives before it is wired into the scan: the file is read whole into
// memory, workers run stage one on spans of SPAN_MB of compressed bytes (at most
// N + 2 spans ahead of the join), the calling thread chains the windows from span to
// span (WindowAcross, WindowAfterWork), workers resolve each span's markers with its window, and the
// calling thread joins them in order into a sink that only adds up a checksum of the
// text.
//
//   span_inflate FILE THREADS [SPAN_MB]      (SPAN_MB default 4)
//
// THREADS 1 inflates the member in order on the calling thread alone. Prints the
// text's bytes, the spans whose work was taken, the verdict and the wall time of
// the inflate (the file's read not counted). Build (from the repository's root,
// after the release build):
//   g++ -O2 -std=c++20 -Isrc bench/span_inflate.cpp build/libquorvick_core.a -lz -lisal -pthread -o span_inflate
// (without -lisal where the build found no ISA-L)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "collect/text/deflate/BlockFinder.h"
#include "collect/text/deflate/MemberCheck.h"
#include "collect/text/deflate/MemberSpans.h"

namespace dfl = collect::deflate;

namespace {

struct Sum {
  unsigned long long Bytes = 0;
  unsigned long long Check = 0;
};

bool Take(void* context, const std::uint8_t* text, std::size_t count) {
  auto* sum = static_cast<Sum*>(context);
  sum->Bytes += count;
  for (std::size_t i = 0; i < count; i += 4096) sum->Check += text[i];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: span_inflate FILE THREADS [SPAN_MB]\n");
    return 2;
  }
  const unsigned threads = static_cast<unsigned>(std::atoi(argv[2]));
  const std::size_t spanBytes = (argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 4) << 20;
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0 || threads < 1) return 2;
  struct stat status;
  if (fstat(fd, &status) != 0) return 2;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(status.st_size));
  for (std::size_t at = 0; at < data.size();) {
    const ssize_t got = read(fd, data.data() + at, data.size() - at);
    if (got <= 0) return 2;
    at += static_cast<std::size_t>(got);
  }
  close(fd);
  const auto start = std::chrono::steady_clock::now();
  std::size_t header = 0;
  if (!dfl::ReadGzipHeader(data.data(), data.size(), &header)) return 1;
  const std::uint64_t first = header * 8ull;
  const std::uint64_t sizeBits = data.size() * 8ull;
  const std::size_t count = threads == 1 ? 1 : static_cast<std::size_t>((sizeBits - first) / (spanBytes * 8) + 1);
  const auto startOf = [&](std::size_t k) { return k < count ? first + k * spanBytes * 8ull : dfl::NoStop; };
  std::vector<dfl::SpanWork> works(count);
  // Per span: 1 decoded, 2 to be resolved (its window in windows[k]), 3 resolved.
  std::vector<int> state(count, 0);
  std::vector<std::vector<std::uint8_t>> windows(count);
  std::vector<std::size_t> knowns(count, 0);
  std::mutex lock;
  std::condition_variable changed;
  std::size_t joined = 0;
  std::size_t nextDecode = 1;
  std::size_t resolving = 0;  // spans marked 2 not yet taken by a worker
  bool stop = false;
  const std::size_t ahead = threads + 2;
  std::vector<dfl::SpanWork> spares;
  std::vector<std::thread> workers;
  for (unsigned t = 0; threads > 1 && t < threads; ++t) {
    workers.emplace_back([&] {
      dfl::SpanInflater* inflater = dfl::CreateSpanInflater();
      std::unique_lock<std::mutex> hold(lock);
      for (;;) {
        changed.wait(hold, [&] { return stop || resolving > 0 || (nextDecode < count && nextDecode <= joined + ahead); });
        if (stop) break;
        if (resolving > 0) {
          std::size_t k = joined + 1;
          while (state[k] != 2) ++k;
          state[k] = 4;  // being resolved
          --resolving;
          hold.unlock();
          dfl::ResolveSpanWork(&works[k], windows[k].data(), knowns[k]);
          hold.lock();
          state[k] = 3;
          changed.notify_all();
          continue;
        }
        const std::size_t k = nextDecode++;
        if (!spares.empty()) {  // buffers of a joined span, so that pages are not faulted in again
          works[k] = spares.back();
          spares.pop_back();
        }
        hold.unlock();
        const std::uint64_t to = k + 1 < count ? startOf(k + 1) : sizeBits;
        dfl::DecodeSpan(*inflater, data.data(), data.size(), startOf(k), to, startOf(k + 1), std::size_t{1} << 28,
                        &works[k]);
        hold.lock();
        state[k] = 1;
        changed.notify_all();
      }
      dfl::ReleaseSpanInflater(inflater);
    });
  }
  Sum sum;
  dfl::SpanInflater* inflater = dfl::CreateSpanInflater();
  auto* join = new dfl::MemberJoin;
  dfl::StartJoin(*join, data.data(), data.size(), first, inflater, Take, &sum);
  dfl::JoinSpan(*join, nullptr, startOf(1));
  // The chain of windows, ahead of the join: span k is resolved with the window after
  // span k - 1 while each starts where the one before ended.
  std::vector<std::uint8_t> chain(join->Window, join->Window + dfl::WindowBytes);
  std::size_t chainKnown = join->Known;
  std::uint64_t chainBit = join->Bit;
  std::size_t chained = 1;
  bool chainBroken = join->Status != dfl::JoinStatus::Going;
  std::size_t resolvedAhead = 0;
  double joinSeconds = 0;
  for (std::size_t k = 1; k < count; ++k) {
    {
      std::unique_lock<std::mutex> hold(lock);
      for (;;) {
        while (!chainBroken && chained < count && state[chained] == 1) {
          dfl::SpanWork& work = works[chained];
          std::vector<std::uint8_t> after(dfl::WindowBytes);
          if (!work.Valid || !dfl::WindowAcross(*inflater, data.data(), data.size(), chainBit, chain.data(),
                                                chainKnown, work.Begin, after.data(), &chainKnown)) {
            chainBroken = true;
            break;
          }
          chain.swap(after);
          windows[chained] = chain;
          knowns[chained] = chainKnown;
          dfl::WindowAfterWork(work, chain.data(), chainKnown, after.data(), &chainKnown);
          chain.swap(after);
          chainBit = work.End;
          state[chained] = 2;
          ++resolving;
          ++chained;
          changed.notify_all();
        }
        if (state[k] == 3 || (state[k] == 1 && (chainBroken || k >= chained))) break;
        changed.wait(hold);
      }
    }
    const auto joinStart = std::chrono::steady_clock::now();
    resolvedAhead += works[k].Resolved != nullptr;
    dfl::JoinSpan(*join, &works[k], startOf(k + 1));
    joinSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - joinStart).count();
    std::lock_guard<std::mutex> hold(lock);
    spares.push_back(works[k]);
    works[k] = dfl::SpanWork{};
    joined = k;
    changed.notify_all();
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    stop = true;
    changed.notify_all();
  }
  dfl::JoinSpan(*join, nullptr, dfl::NoStop);
  std::size_t end = 0;
  const bool intact = join->Status == dfl::JoinStatus::Ended &&
                      dfl::GzipTrailerHolds(data.data(), data.size(), join->Bit, join->Crc, join->Length, &end);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (std::thread& worker : workers) worker.join();
  for (dfl::SpanWork& spare : spares) dfl::ReleaseSpanWork(&spare);
  std::printf("%llu bytes of text, %zu of %zu spans taken (%zu resolved ahead), %s, %.3f s (%.3f s in the join)\n",
              sum.Bytes, join->Believed, count > 0 ? count - 1 : 0, resolvedAhead, intact ? "intact" : "damaged",
              seconds, joinSeconds);
  delete join;
  dfl::ReleaseSpanInflater(inflater);
  return intact ? 0 : 1;
}
