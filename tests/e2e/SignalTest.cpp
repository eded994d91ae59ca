// Signals during the flushes: every signal whose default action ends the process removes
// the temporary file being written and then ends the program by that same signal; OutFile
// keeps the list it had. The test build stops the program just before its first write to
// the temporary file (its name is known from `names:0`), the test looks, sends the signal
// and lets it go on: so each signal lands while the new list is begun and not finished.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e/Harness.h"

namespace {

using e2e::ScratchDir;

const std::string Text = "zeta Tin ten tan alpha\n";
const std::string Unsorted = e2e::WordLines({"alpha", "tin", "ten", "tan", "zeta"});
const std::string Sorted = e2e::WordLines({"alpha", "tan", "ten", "tin", "zeta"});
const std::string Previous = "previous\r\nlist\r\n";

// The signals whose default action ends a process, SIGKILL aside (its case is below) and
// SIGXFSZ aside (ignored: a file-size limit is a failed write).
std::vector<int> EndingSignals() {
  return {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,   SIGUSR1,  SIGSEGV,
          SIGUSR2, SIGPIPE, SIGALRM,   SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,    SIGSYS,   SIGSTKFLT,
          SIGPWR,  SIGRTMIN, SIGRTMIN + 5, SIGRTMAX};
}

struct Flush {
  const char* Name;
  const char* Temporary;    // the name of its temporary file under names:0
  const std::string* Kept;  // OutFile after a signal during it
  std::size_t LogLines;     // the run log by then
};

const Flush Flushes[] = {
    {"the unsorted flush", ".quorvick-00000000", &Previous, 0},
    {"the sorted flush", ".quorvick-00000001", &Unsorted, 44},
};

// Runs the corpus over a previous list, stops before the first write of the flush's
// temporary file, sends the signal there, and returns the wait status.
int SignalDuring(const ScratchDir& dir, const Flush& flush, int signal, bool* temporaryThere) {
  dir.Write("text.txt", Text);
  dir.Write("list.lst", "text.txt\n");
  dir.Write("out.txt", Previous);
  e2e::RunOptions options;
  options.Faults = std::string("names:0,write@") + flush.Temporary + ":1/stop";
  const pid_t child = e2e::Start(dir, {"list.lst", "out.txt"}, options);
  e2e::Reaper reaper{child};
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, WUNTRACED), child);
  EXPECT_TRUE(WIFSTOPPED(status)) << "status " << status;
  *temporaryThere = dir.Exists(flush.Temporary);
  kill(child, signal);
  kill(child, SIGCONT);
  EXPECT_EQ(waitpid(child, &status, 0), child);
  return status;
}

TEST(Signal, EveryEndingSignalRemovesTheTemporaryFileAndEndsTheRunByItself) {
  for (const Flush& flush : Flushes) {
    for (const int signal : EndingSignals()) {
      SCOPED_TRACE(std::string(flush.Name) + ", " + (signal >= SIGRTMIN ? "SIGRTMIN+" + std::to_string(signal - SIGRTMIN)
                                                                         : std::string(sigabbrev_np(signal))));
      ScratchDir dir;
      bool temporaryThere = false;
      const int status = SignalDuring(dir, flush, signal, &temporaryThere);
      EXPECT_TRUE(temporaryThere) << "the signal did not land during the flush";
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
      EXPECT_EQ(e2e::TemporaryFiles(dir), std::vector<std::string>{});
      EXPECT_EQ(dir.Read("out.txt"), *flush.Kept);
      EXPECT_EQ(e2e::LineCount(dir.Read("Quorvick.LOG")), flush.LogLines);
      EXPECT_EQ(e2e::ReadFile(dir / e2e::CaptureName).find("Quorvick: Done."), std::string::npos);
    }
  }
}

// SIGKILL cannot be caught: it leaves the temporary file, and a later run completes and
// leaves that file as it found it. (The slow tests kill runs of two million words at
// moments taken from the clock and the file's size.)
TEST(Signal, KillLeavesATemporaryFileThatALaterRunPassesBy) {
  for (const Flush& flush : Flushes) {
    SCOPED_TRACE(flush.Name);
    ScratchDir dir;
    bool temporaryThere = false;
    const int status = SignalDuring(dir, flush, SIGKILL, &temporaryThere);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(dir.Read("out.txt"), *flush.Kept);
    ASSERT_EQ(e2e::TemporaryFiles(dir), std::vector<std::string>{flush.Temporary});
    const std::string stale = dir.Read(flush.Temporary);
    e2e::RunOptions options;
    options.Faults = "names:0";
    EXPECT_EQ(dir.Run({"list.lst", "out.txt"}, options).Status, 0);
    EXPECT_EQ(dir.Read("out.txt"), Sorted);
    EXPECT_TRUE(dir.Exists(flush.Temporary) && dir.Read(flush.Temporary) == stale) << "the stale temporary file was touched";
  }
}

// A signal ignored when the program starts (as under nohup) stays ignored: the run
// completes through it.
TEST(Signal, SignalIgnoredAtTheStartStaysIgnored) {
  for (const int signal : {SIGHUP, SIGUSR1, SIGPIPE}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    ScratchDir dir;
    dir.Write("text.txt", Text);
    dir.Write("list.lst", "text.txt\n");
    e2e::RunOptions options;
    options.Faults = "names:0,write@.quorvick-00000000:1/stop";
    options.IgnoredSignal = signal;
    const pid_t child = e2e::Start(dir, {"list.lst", "out.txt"}, options);
    e2e::Reaper reaper{child};
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    kill(child, signal);
    kill(child, SIGCONT);
    const e2e::Outcome outcome = e2e::Finish(dir, child);
    EXPECT_EQ(outcome.Status, 0);
    EXPECT_EQ(e2e::MaskSeconds(outcome.Stdout), e2e::Golden("complete-run.console"));
    EXPECT_EQ(dir.Read("out.txt"), Sorted);
  }
}

}  // namespace
