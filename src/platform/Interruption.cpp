#include "platform/Interruption.h"

#include <limits.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace platform {

namespace {

// Every signal whose default action ends the process, but SIGKILL (which cannot be
// caught) and SIGXFSZ (ignored: a file-size limit is a failed write). The real-time
// signals end it too; they are added in StopSet.
constexpr int StopSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
                               SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM,
                               SIGPROF, SIGIO,   SIGSYS,
#ifdef SIGSTKFLT
                               SIGSTKFLT,
#endif
#ifdef SIGPWR
                               SIGPWR,
#endif
};

// Written only while the signals are held, read only by the handler.
char pendingPath[PATH_MAX];
int pendingDirectory = -1;
volatile sig_atomic_t pending = 0;

// The mask in force before HoldSignals, put back by ReleaseSignals.
sigset_t heldFrom;

// Only async-signal-safe calls: unlinkat, sigaction, raise.
void OnStopSignal(int signal) {
  if (pending != 0) unlinkat(pendingDirectory, pendingPath, 0);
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
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
  return set;
}

void Catch(int signal, const sigset_t& mask) {
  struct sigaction previous {};
  if (sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return;
  struct sigaction handler {};
  handler.sa_handler = OnStopSignal;
  handler.sa_mask = mask;
  sigaction(signal, &handler, nullptr);
}

}  // namespace

void PrepareSignals() {
  signal(SIGXFSZ, SIG_IGN);
  const sigset_t mask = StopSet();
  for (const int stop : StopSignals) Catch(stop, mask);
  for (int stop = SIGRTMIN; stop <= SIGRTMAX; ++stop) Catch(stop, mask);
}

void HoldSignals() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, &heldFrom);
}

void ReleaseSignals() { pthread_sigmask(SIG_SETMASK, &heldFrom, nullptr); }

bool RemoveOnSignal(int directory, const char* name) {
  const std::size_t length = std::strlen(name);
  if (length >= sizeof pendingPath) return false;
  pending = 0;
  pendingDirectory = directory;
  std::memcpy(pendingPath, name, length + 1);
  pending = 1;
  return true;
}

void ForgetRemoval() { pending = 0; }

}  // namespace platform
