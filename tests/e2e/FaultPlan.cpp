// The test build of the program: the same run, with a fault plan read from the
// environment that makes chosen calls of the file layer fail. The program as shipped
// takes its settings from the command line only; this build exists for the tests.
//
// QUORVICK_FAULTS is a comma-separated list of entries:
//   KIND:N    the Nth call of that kind fails (counting from 1)
//   KIND:N-   the Nth call and every later one fail
// (a kind may have several entries, up to eight)
//   names:S   temporary files are tried under the names of S, S+1, ... (see TemporaryName)
// KIND is one of open, read, write, flush, close, rename, thread.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/FileAccess.h"
#include "platform/Interruption.h"
#include "platform/ReplacedFile.h"
#include "run/RunSequence.h"

namespace {

constexpr const char* KindNames[] = {"open", "read", "write", "flush", "close", "rename", "thread"};
constexpr int KindCount = sizeof KindNames / sizeof KindNames[0];

constexpr int MaxEntries = 8;

struct KindPlan {
  std::atomic<unsigned long> Calls{0};
  unsigned long Numbers[MaxEntries] = {};  // the calls that fail; 0 ends the list
  bool Onwards[MaxEntries] = {};           // and every later one
};

KindPlan plan[KindCount];

bool Fails(platform::FileCall call) {
  KindPlan& kind = plan[static_cast<int>(call)];
  const unsigned long n = kind.Calls.fetch_add(1) + 1;
  for (int i = 0; i < MaxEntries && kind.Numbers[i] != 0; ++i) {
    if (n == kind.Numbers[i] || (kind.Onwards[i] && n > kind.Numbers[i])) return true;
  }
  return false;
}

bool ReadPlan(const char* text) {
  std::string entries = text;
  for (std::size_t start = 0; start < entries.size();) {
    std::size_t end = entries.find(',', start);
    if (end == std::string::npos) end = entries.size();
    const std::string entry = entries.substr(start, end - start);
    start = end + 1;
    const std::size_t colon = entry.find(':');
    if (colon == std::string::npos) return false;
    const std::string kind = entry.substr(0, colon);
    char* rest = nullptr;
    const unsigned long long number = std::strtoull(entry.c_str() + colon + 1, &rest, 10);
    if (kind == "names") {
      platform::SetTemporaryNameSeed(number);
      continue;
    }
    int k = 0;
    while (k < KindCount && kind != KindNames[k]) ++k;
    if (k == KindCount || number == 0) return false;
    int i = 0;
    while (i < MaxEntries && plan[k].Numbers[i] != 0) ++i;
    if (i == MaxEntries) return false;
    plan[k].Numbers[i] = static_cast<unsigned long>(number);
    plan[k].Onwards[i] = std::strcmp(rest, "-") == 0;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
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
