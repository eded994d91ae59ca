// Starting a helper thread: the one place where the program asks for one. A thread that
// cannot be had (the system refuses it, or a test build says so) is no failure: every
// caller then does the work without it.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

#include "platform/FileAccess.h"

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
  }
  return true;
}

}  // namespace platform
