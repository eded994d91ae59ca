// Kills during both flushes of a run of two million distinct words: each run takes about
// a second, and the table takes several (`ctest -LE slow` skips it). A signal sent with
// the list begun, for every signal that ends the program, is in the quick loop:
// ../SignalTest.cpp.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/Harness.h"

namespace {

using e2e::LineCount;
using e2e::Reaper;
using e2e::ScratchDir;
using e2e::Start;

// Distinct lower-case words: the index in base 26, first letter first, padded to length.
std::string Word(std::uint64_t index, std::size_t length) {
  std::string word(length, 'a');
  for (std::size_t i = 0; i < length && index > 0; ++i, index /= 26) word[i] = static_cast<char>('a' + index % 26);
  return word;
}

// ---------------------------------------------------------------------------------------
// Kills during both flushes. Each list goes to a temporary file beside OutFile and
// replaces it only when complete, so after a kill at any moment OutFile holds the previous
// list, the complete unsorted list or the complete sorted list, never a cut one. SIGINT,
// SIGTERM and SIGHUP remove the temporary file and end the program by that signal, as the
// parent sees it; SIGKILL leaves the temporary file, which a later run never takes for
// anything. The process is stopped at the chosen moment, the state is looked at, then it
// gets its signal: so the test knows where each one landed.

struct Observed {
  std::string Stdout;
  std::uint64_t TemporaryBytes = 0;  // of the largest temporary file, 0 when there is none
};

Observed Look(const ScratchDir& dir, const std::string& listDir) {
  Observed observed;
  observed.Stdout = e2e::ReadFile(dir / e2e::CaptureName);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(listDir, error)) {
    if (entry.path().filename().string().rfind(".quorvick-", 0) != 0) continue;
    struct stat info {};
    if (lstat(entry.path().c_str(), &info) == 0) {
      observed.TemporaryBytes = std::max(observed.TemporaryBytes, static_cast<std::uint64_t>(info.st_size));
    }
  }
  return observed;
}

std::vector<std::string> TemporaryFilesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".quorvick-", 0) == 0) names.push_back(name);
  }
  return names;
}

class FaultKill : public ::testing::Test {
 protected:
  static constexpr std::uint64_t WordTotal = 2000000;

  static void SetUpTestSuite() {
    corpus_ = new ScratchDir;
    // Words of 5 to 9 letters: the first five spell the index, so all are distinct. They
    // appear in a scrambled order, some capitalised, and a tail of repeats in capitals.
    std::vector<std::string> words;
    words.reserve(WordTotal);
    for (std::uint64_t i = 0; i < WordTotal; ++i) {
      const std::uint64_t index = (i * 7919 + 12345) % WordTotal;
      std::string word = Word(index, 5);
      const std::uint64_t mix = index * 2654435761u;
      word.append((mix >> 13) % 5, static_cast<char>('a' + (mix >> 7) % 26));
      words.push_back(std::move(word));
    }
    std::string text;
    text.reserve(WordTotal * 9);
    for (std::uint64_t i = 0; i < WordTotal; ++i) {
      std::string word = words[i];
      if (i % 7 == 0) word[0] = static_cast<char>(word[0] - 32);
      text += word + (i % 12 == 11 ? "\n" : " ");
    }
    for (std::uint64_t i = 0; i < 10000; ++i) {
      std::string word = words[i * 97];
      for (char& letter : word) letter = static_cast<char>(letter - 32);
      text += word + ",\n";
    }
    e2e::WriteFile(*corpus_ / "text.txt", text);
    e2e::WriteFile(*corpus_ / "list.lst", *corpus_ / "text.txt\n");

    std::vector<std::string> groups[26][32];
    for (const std::string& word : words) groups[word[0] - 'a'][word.size()].push_back(word);
    unsorted_ = new std::string;
    for (const auto& letter : groups) {
      for (const auto& group : letter) unsorted_->append(e2e::WordLines(group));
    }
    std::sort(words.begin(), words.end());
    sorted_ = new std::string(e2e::WordLines(words));
  }

  static void TearDownTestSuite() {
    delete corpus_;
    delete unsorted_;
    delete sorted_;
  }

  struct Moment {
    const char* Name;
    std::function<bool(const Observed&)> Reached;
    int DelayMs;  // after it is reached
    int Signal;
  };

  static Moment Printed(const char* name, const char* text, int delayMs, int signal) {
    return {name, [text](const Observed& o) { return o.Stdout.find(text) != std::string::npos; }, delayMs, signal};
  }

  static constexpr const char* Previous = "previous\r\nlist\r\n";

  // Runs the program on the corpus with a previous list in OutFile, stops it at the
  // moment, looks, gives it the moment's signal, and checks what it left. Returns true
  // when the signal landed while a temporary file was partly written.
  static bool KillAt(const Moment& moment, bool throughLink, std::uint64_t listBytes) {
    SCOPED_TRACE(moment.Name);
    ScratchDir dir;
    std::string listDir = dir.Path();
    if (throughLink) {
      std::filesystem::create_directory(dir / "lists");
      std::filesystem::create_symlink("lists/words.txt", dir / "out.txt");
      listDir = dir / "lists";
    }
    dir.Write("out.txt", Previous);
    const pid_t child = Start(dir, {*corpus_ / "list.lst", "out.txt"});
    Reaper reaper{child};

    int status = 0;
    Observed atKill;
    bool stopped = false;
    for (;;) {
      if (waitpid(child, &status, WNOHANG) == child) break;
      if (moment.Reached(Look(dir, listDir))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(moment.DelayMs));
        kill(child, SIGSTOP);
        EXPECT_EQ(waitpid(child, &status, WUNTRACED), child);
        if (WIFSTOPPED(status)) {
          stopped = true;
          atKill = Look(dir, listDir);
          kill(child, moment.Signal);
          kill(child, SIGCONT);
          EXPECT_EQ(waitpid(child, &status, 0), child);
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    const std::string out = dir.Read("out.txt");
    const std::size_t logLines = LineCount(dir.Read("Quorvick.LOG"));
    if (stopped) {
      // The parent sees the signal itself, whatever the program did before it ended.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == moment.Signal) << "status " << status;
      EXPECT_EQ(atKill.Stdout.find("Quorvick: Done."), std::string::npos);
    } else {
      // The run got to its end before the moment came: then it must have succeeded.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_TRUE(out == *sorted_) << "a complete run left " << out.size() << " bytes";
    }
    const bool previous = out == Previous;
    const bool unsortedList = out == *unsorted_;
    const bool sortedList = out == *sorted_;
    EXPECT_TRUE(previous || unsortedList || sortedList) << "OutFile has " << out.size() << " bytes; the unsorted list "
                                                        << unsorted_->size() << ", the sorted list " << sorted_->size();
    // No record before the unsorted list is in place; a complete run's record has its
    // sort time line, a killed one may lack it, never more.
    if (previous) {
      EXPECT_EQ(logLines, 0u);
    }
    if (unsortedList) {
      EXPECT_TRUE(logLines == 0 || logLines == 44) << logLines;
    }
    if (sortedList) {
      EXPECT_TRUE(logLines == 44 || logLines == 46) << logLines;
    }
    if (throughLink) {
      EXPECT_TRUE(std::filesystem::is_symlink(dir / "out.txt"));
    }

    const std::vector<std::string> left = TemporaryFilesIn(listDir);
    if (moment.Signal != SIGKILL) {
      EXPECT_EQ(left, std::vector<std::string>{}) << "a temporary file stayed behind";
    }
    const bool midWrite = stopped && atKill.TemporaryBytes > 0 && atKill.TemporaryBytes < listBytes;
    if (moment.Signal == SIGKILL && !left.empty() && !throughLink) {
      // A later run completes and leaves the stale file as it found it.
      ++staleReruns_;
      const std::string stale = dir.Read(left[0]);
      const e2e::Outcome again = dir.Run({*corpus_ / "list.lst", "out.txt"});
      EXPECT_EQ(again.Status, 0);
      EXPECT_TRUE(dir.Read("out.txt") == *sorted_);
      EXPECT_TRUE(dir.Exists(left[0]) && dir.Read(left[0]) == stale) << "the stale temporary file was touched";
    }
    return midWrite;
  }

  static ScratchDir* corpus_;
  static std::string* unsorted_;
  static std::string* sorted_;
  static inline int staleReruns_ = 0;  // runs over a temporary file that SIGKILL left
};

ScratchDir* FaultKill::corpus_ = nullptr;
std::string* FaultKill::unsorted_ = nullptr;
std::string* FaultKill::sorted_ = nullptr;

bool Unsorted(const Observed& o) { return o.Stdout.find("Deallocated memory") == std::string::npos; }
bool Sorting(const Observed& o) { return o.Stdout.find("Flushing sorted words") != std::string::npos; }

TEST_F(FaultKill, KillDuringTheUnsortedFlushKeepsThePreviousOrTheNewList) {
  const std::uint64_t bytes = unsorted_->size();
  const Moment moments[] = {
      Printed("SIGTERM at the flushing line", "Flushing unsorted words", 0, SIGTERM),
      Printed("SIGINT 1 ms after the flushing line", "Flushing unsorted words", 1, SIGINT),
      Printed("SIGKILL 2 ms after the flushing line", "Flushing unsorted words", 2, SIGKILL),
      Printed("SIGHUP 5 ms after the flushing line", "Flushing unsorted words", 5, SIGHUP),
      Printed("SIGTERM 10 ms after the flushing line", "Flushing unsorted words", 10, SIGTERM),
      {"SIGKILL with the list begun", [](const Observed& o) { return Unsorted(o) && o.TemporaryBytes > 0; }, 0, SIGKILL},
      {"SIGINT with half the list", [&](const Observed& o) { return Unsorted(o) && o.TemporaryBytes >= bytes / 2; }, 0, SIGINT},
      {"SIGKILL with half the list", [&](const Observed& o) { return Unsorted(o) && o.TemporaryBytes >= bytes / 2; }, 0, SIGKILL},
  };
  int midWrite = 0;
  const int staleBefore = staleReruns_;
  for (const Moment& moment : moments) midWrite += KillAt(moment, false, bytes);
  // The moments taken from the temporary file's size stop the run while it is written,
  // and the SIGKILLs among them leave it for a later run to pass by.
  EXPECT_GE(midWrite, 1);
  EXPECT_GE(staleReruns_ - staleBefore, 1);
}

TEST_F(FaultKill, KillDuringPhaseTwoLeavesACompleteWordList) {
  const std::uint64_t bytes = sorted_->size();
  const Moment moments[] = {
      Printed("SIGKILL while sorting", "Sort pass 13/26", 0, SIGKILL),
      Printed("SIGTERM at the flushing line", "Flushing sorted words", 0, SIGTERM),
      Printed("SIGINT 1 ms after the flushing line", "Flushing sorted words", 1, SIGINT),
      Printed("SIGKILL 5 ms after the flushing line", "Flushing sorted words", 5, SIGKILL),
      Printed("SIGHUP 20 ms after the flushing line", "Flushing sorted words", 20, SIGHUP),
      {"SIGKILL with the sorted list begun", [](const Observed& o) { return Sorting(o) && o.TemporaryBytes > 0; }, 0, SIGKILL},
      {"SIGTERM with half the sorted list", [&](const Observed& o) { return Sorting(o) && o.TemporaryBytes >= bytes / 2; }, 0, SIGTERM},
      {"SIGINT with the sorted list written out", [&](const Observed& o) { return Sorting(o) && o.TemporaryBytes >= bytes; }, 0, SIGINT},
  };
  int midWrite = 0;
  for (const Moment& moment : moments) midWrite += KillAt(moment, false, bytes);
  EXPECT_GE(midWrite, 1);
}

// OutFile a symbolic link to the word list: the link is kept, and the list it names must
// stay as complete as a plain OutFile.
TEST_F(FaultKill, KillThroughALinkLeavesACompleteWordList) {
  for (const Moment& moment : {Printed("SIGTERM 2 ms after the unsorted flushing line", "Flushing unsorted words", 2, SIGTERM),
                               Printed("SIGKILL 2 ms after the sorted flushing line", "Flushing sorted words", 2, SIGKILL),
                               Printed("SIGINT 10 ms after the sorted flushing line", "Flushing sorted words", 10, SIGINT)}) {
    KillAt(moment, true, sorted_->size());
  }
}

}  // namespace
