// Starting a helper thread: the one place where the program asks for one. A thread that
// cannot be had (the system refuses it, or a test build says so) is no failure: every
// caller then does the work without it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/FaultHook.h"

namespace platform {

// Starts `thread` running f(args...); false, with `thread` left empty, when no thread can
// be had.
template <typename Function, typename... Arguments>
bool StartThread(std::thread& thread, Function&& f, Arguments&&... args) {
  if (ThreadRefused()) return false;
  try {
    thread = std::thread(std::forward<Function>(f), std::forward<Arguments>(args)...);
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {  // the thread's own state refused memory
    return false;
  }
  return true;
}

// Runs work(k) for every k below `count`, side by side on up to `threads` threads (the
// calling one among them, at most MostSideBySide): each thread takes the next k nobody has
// taken. Threads that cannot be had leave the work to those that could.
inline constexpr unsigned MostSideBySide = 64;

template <typename Work>
void ForEachSideBySide(std::size_t count, unsigned threads, const Work& work) {
  std::atomic<std::size_t> next{0};
  const auto run = [&] {
    for (std::size_t k = next++; k < count; k = next++) work(k);
  };
  std::thread helpers[MostSideBySide - 1];
  std::size_t started = 0;
  const std::size_t wanted = std::min<std::size_t>({threads, count, MostSideBySide});
  for (; started + 1 < wanted; ++started) {
    if (!StartThread(helpers[started], run)) break;
  }
  run();
  for (std::size_t i = 0; i < started; ++i) helpers[i].join();
}

}  // namespace platform
