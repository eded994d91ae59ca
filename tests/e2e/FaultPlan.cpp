// The test build of the program: the same run, with a fault plan read from the
// environment that makes chosen calls of the file layer fail. The program as shipped
// takes its settings from the command line and TMPDIR only; this build exists for the
// tests.
//
// QUORVICK_FAULTS is a comma-separated list of entries (up to sixteen):
//   KIND:N         the Nth call of that kind fails (counting from 1)
//   KIND:N-        the Nth call and every later one fail
//   KIND@PATH:N    the Nth call of that kind on the file the program opened as PATH (a
//                  rename's PATH is its destination); KIND@PATH:N- from there on
//   ...:N/stop     in place of failing, the program stops itself (SIGSTOP) just before
//                  that call, which then goes ahead once it is continued
//   ...:N/swap=P   in place of failing, the file P is renamed over PATH just before that
//                  call, which then goes ahead: another user swapping files between two
//                  calls of the program
//   names:S        temporary files are tried under the names of S, S+1, ... (see TemporaryName)
// KIND is one of open, read, write, flush, close, rename, thread, xattr, inspect (the open
// of the file a new one replaces, to compare it with what was checked and to read its
// attributes).
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "platform/FaultHook.h"
#include "platform/FileOpening.h"
#include "platform/Interruption.h"
#include "platform/ReplacedFile.h"
#include "run/RunSequence.h"

namespace {

constexpr const char* KindNames[] = {"open", "read", "write", "flush", "close", "rename", "thread", "xattr", "inspect"};
constexpr int KindCount = sizeof KindNames / sizeof KindNames[0];

constexpr int MaxEntries = 16;

enum class Action : std::uint8_t { Fail, Stop, Swap };

struct Entry {
  int Kind = -1;  // -1: no entry
  std::string Path;  // empty: every call of the kind counts
  unsigned long Number = 0;
  bool Onwards = false;
  Action Act = Action::Fail;
  std::string SwapIn;
  std::atomic<unsigned long> Calls{0};
};

Entry plan[MaxEntries];

bool Fails(platform::FileCall call, const char* path) {
  bool fails = false;
  for (Entry& entry : plan) {
    if (entry.Kind != static_cast<int>(call)) continue;
    if (!entry.Path.empty() && (path == nullptr || entry.Path != path)) continue;
    const unsigned long n = entry.Calls.fetch_add(1) + 1;
    if (n != entry.Number && !(entry.Onwards && n > entry.Number)) continue;
    switch (entry.Act) {
      case Action::Fail: fails = true; break;
      case Action::Stop: raise(SIGSTOP); break;
      case Action::Swap: std::rename(entry.SwapIn.c_str(), entry.Path.c_str()); break;
    }
  }
  return fails;
}

bool ReadPlan(const char* text) {
  // KIND, then @PATH (the shortest that fits), N, an optional dash, an optional action.
  static const std::regex Form("([a-z]+)(@(.+?))?:([0-9]+)(-?)(/(stop|swap=.+))?");
  const std::string entries = text;
  int used = 0;
  for (std::size_t start = 0; start < entries.size();) {
    std::size_t end = entries.find(',', start);
    if (end == std::string::npos) end = entries.size();
    const std::string entry = entries.substr(start, end - start);
    start = end + 1;
    std::smatch part;
    if (!std::regex_match(entry, part, Form)) return false;
    const unsigned long long number = std::strtoull(part[4].str().c_str(), nullptr, 10);
    if (part[1] == "names") {
      platform::SetTemporaryNameSeed(number);
      continue;
    }
    int k = 0;
    while (k < KindCount && part[1] != KindNames[k]) ++k;
    if (k == KindCount || number == 0 || used == MaxEntries) return false;
    Entry& slot = plan[used++];
    slot.Kind = k;
    slot.Path = part[3];
    slot.Number = static_cast<unsigned long>(number);
    slot.Onwards = part[5] == "-";
    const std::string action = part[7];
    if (action == "stop") slot.Act = Action::Stop;
    if (action.rfind("swap=", 0) == 0) {
      if (slot.Path.empty()) return false;
      slot.Act = Action::Swap;
      slot.SwapIn = action.substr(5);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  platform::SettleStandardDescriptors();
  if (const char* text = std::getenv("QUORVICK_FAULTS"); text != nullptr) {
    if (!ReadPlan(text)) {
      std::fprintf(stderr, "unreadable QUORVICK_FAULTS: %s\n", text);
      return 125;
    }
    platform::SetFaultHook(Fails);
  }
  platform::PrepareSignals();
  const int status = run::RunQuorvick(argc, argv, stdout);
  std::fflush(stdout);
  return status;
}
