#include "platform/Interruption.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace platform {

namespace {

constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Written only while the signals are held, read only by the handler.
char pendingPath[PATH_MAX];
volatile sig_atomic_t pending = 0;

// Only async-signal-safe calls: unlink, sigaction, raise.
void OnStopSignal(int signal) {
  if (pending != 0) unlink(pendingPath);
  pending = 0;
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signal, &standard, nullptr);
  // Delivered with the default action as soon as the handler returns and unblocks it.
  raise(signal);
}

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : StopSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

void PrepareSignals() {
  signal(SIGXFSZ, SIG_IGN);
  for (const int stop : StopSignals) {
    struct sigaction previous {};
    if (sigaction(stop, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    struct sigaction handler {};
    handler.sa_handler = OnStopSignal;
    handler.sa_mask = StopSet();
    sigaction(stop, &handler, nullptr);
  }
}

void HoldSignals() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void ReleaseSignals() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool RemoveOnSignal(const char* path) {
  const std::size_t length = std::strlen(path);
  if (length >= sizeof pendingPath) return false;
  pending = 0;
  std::memcpy(pendingPath, path, length + 1);
  pending = 1;
  return true;
}

void ForgetRemoval() { pending = 0; }

}  // namespace platform
