#include "collect/text/DecodeThread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "collect/text/DecodeTuning.h"
#include "platform/Threads.h"

namespace collect {

namespace {

constexpr std::size_t RingPieces = DecodeRingPieces;
// Each piece ends on a figure of the file's bytes consumed.
constexpr std::size_t PieceBytes = DecodedMarkBytes;

std::atomic<bool> threadsAllowed{true};

}  // namespace

// The pieces of text the decoding thread has ready for the reader, in a ring.
struct DecodeThread {
  std::thread Thread;
  std::mutex Lock;
  std::condition_variable Changed;
  PieceDecoder Decode = nullptr;
  void* Decoder = nullptr;
  int Fd = -1;
  std::size_t Length[RingPieces] = {};
  std::uint64_t Consumed[RingPieces] = {};  // the decoder's figure at the end of each piece
  std::size_t Filled = 0;         // pieces filled so far
  std::size_t Taken = 0;          // pieces the reader has used up
  std::size_t TakenAt = 0;        // bytes of the next piece the reader has used
  std::uint64_t TakenConsumed = 0;  // the figure of the last piece used up
  std::uint64_t EndConsumed = 0;  // the figure when the decoding thread stopped
  bool Finished = false;          // the decoding thread has stopped: the end, or a failure
  TextFailure Failure;
  bool Stop = false;              // the reader closes the file
  unsigned char Pieces[RingPieces][PieceBytes];
};

namespace {

// The decoding thread: fills the pieces of the ring in turn until the text ends, fails
// or the reader stops it.
void DecodeLoop(DecodeThread* ring) {
  DecodeThread& thread = *ring;
  for (std::size_t piece = 0;; ++piece) {
    {
      std::unique_lock<std::mutex> hold(thread.Lock);
      thread.Changed.wait(hold, [&] { return thread.Stop || thread.Filled - thread.Taken < RingPieces; });
      if (thread.Stop) return;
    }
    TextFailure failure;
    std::uint64_t consumed = 0;
    const std::size_t at = piece % RingPieces;
    const std::size_t got = thread.Decode(thread.Decoder, thread.Fd, thread.Pieces[at], PieceBytes, &consumed, &failure);
    const bool failed = failure.Kind != FailureKind::None;
    {
      std::lock_guard<std::mutex> hold(thread.Lock);
      if (got > 0) {
        thread.Length[at] = got;
        thread.Consumed[at] = consumed;
        ++thread.Filled;
      }
      if (failed || got == 0) {
        thread.Failure = failure;
        thread.EndConsumed = consumed;
        thread.Finished = true;
      }
    }
    thread.Changed.notify_all();
    if (failed || got == 0) return;
  }
}

}  // namespace

void AllowDecodeThreads(bool allowed) { threadsAllowed.store(allowed, std::memory_order_relaxed); }

bool DecodeThreadsAllowed() { return threadsAllowed.load(std::memory_order_relaxed); }

DecodeThread* StartDecodeThread(PieceDecoder decode, void* decoder, int fd) {
  if (!threadsAllowed.load(std::memory_order_relaxed)) return nullptr;
  auto* const thread = new (std::nothrow) DecodeThread;
  if (thread == nullptr) return nullptr;
  thread->Decode = decode;
  thread->Decoder = decoder;
  thread->Fd = fd;
  if (!platform::StartThread(thread->Thread, DecodeLoop, thread)) {
    delete thread;
    return nullptr;
  }
  return thread;
}

std::size_t TakeDecoded(DecodeThread& thread, unsigned char* buffer, std::size_t count, std::uint64_t* consumed,
                        TextFailure* failure) {
  std::size_t given = 0;
  {
    std::unique_lock<std::mutex> hold(thread.Lock);
    thread.Changed.wait(hold, [&] { return thread.Filled > thread.Taken || thread.Finished; });
    if (thread.Filled == thread.Taken) {
      *consumed = thread.EndConsumed;
      *failure = thread.Failure;
      return 0;
    }
    const std::size_t piece = thread.Taken % RingPieces;
    given = std::min(count, thread.Length[piece] - thread.TakenAt);
    // The piece is the reader's until it is used up: the decoding thread fills only the
    // others meanwhile.
    hold.unlock();
    std::memcpy(buffer, thread.Pieces[piece] + thread.TakenAt, given);
    hold.lock();
    thread.TakenAt += given;
    if (thread.TakenAt < thread.Length[piece]) {
      *consumed = thread.TakenConsumed;
      return given;
    }
    thread.TakenAt = 0;
    thread.TakenConsumed = thread.Consumed[piece];
    *consumed = thread.TakenConsumed;
    ++thread.Taken;
  }
  thread.Changed.notify_all();
  return given;
}

void StopDecodeThread(DecodeThread* thread) {
  if (thread == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(thread->Lock);
    thread->Stop = true;
  }
  thread->Changed.notify_all();
  thread->Thread.join();
  delete thread;
}

}  // namespace collect
