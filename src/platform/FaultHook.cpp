#include "platform/FaultHook.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

namespace platform {

namespace {

std::atomic<FaultHook> faultHook{nullptr};

// The path each descriptor was opened under, for the fault hook to name the file of a
// read, write or close. Kept only while a hook is set (a test build): the program as
// shipped never takes the lock.
constexpr int TrackedDescriptors = 4096;
std::mutex trackLock;
std::string trackedPaths[TrackedDescriptors];

bool Tracking() { return faultHook.load(std::memory_order_relaxed) != nullptr; }

}  // namespace

void SetFaultHook(FaultHook hook) { faultHook.store(hook); }

bool ThreadRefused() { return Injected(FileCall::Thread, nullptr); }

bool Injected(FileCall call, const char* path) {
  const FaultHook hook = faultHook.load(std::memory_order_relaxed);
  if (hook == nullptr || !hook(call, path)) return false;
  errno = call == FileCall::Open || call == FileCall::Inspect ? EACCES : call == FileCall::Thread ? EAGAIN : EIO;
  return true;
}

bool InjectedOn(FileCall call, int fd) {
  if (!Tracking()) return false;
  std::string path;
  if (fd >= 0 && fd < TrackedDescriptors) {
    const std::lock_guard<std::mutex> hold(trackLock);
    path = trackedPaths[fd];
  }
  return Injected(call, path.empty() ? nullptr : path.c_str());
}

bool InjectedOn(FileCall call, std::FILE* stream) { return InjectedOn(call, fileno(stream)); }

void Track(int fd, const char* path) {
  if (fd < 0 || fd >= TrackedDescriptors || !Tracking()) return;
  const std::lock_guard<std::mutex> hold(trackLock);
  trackedPaths[fd] = path != nullptr ? path : "";
}

void Untrack(int fd) {
  if (fd < 0 || fd >= TrackedDescriptors || !Tracking()) return;
  const std::lock_guard<std::mutex> hold(trackLock);
  trackedPaths[fd].clear();
}

}  // namespace platform
