// Runs the built program in a scratch directory and collects what it leaves behind.
#pragma once

#include <sched.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "WordListOracle.h"

namespace e2e {

// How the program is started, beyond its arguments.
struct RunOptions {
  std::string Faults;                       // a fault plan: the test build runs with it
  rlim_t FileSizeLimit = RLIM_INFINITY;     // RLIMIT_FSIZE; SIGXFSZ keeps its default action
  rlim_t AddressSpaceLimit = RLIM_INFINITY; // RLIMIT_AS
  rlim_t DescriptorLimit = RLIM_INFINITY;   // RLIMIT_NOFILE
  int Umask = -1;                           // -1: the test's own
  int User = -1;                            // a user (and group) id to run as; -1: the test's own
  std::vector<std::string> Environment;     // NAME=VALUE settings beyond the test's own
  int IgnoredSignal = 0;                    // a signal ignored from the start (as nohup does); 0: none
};

struct Outcome {
  int Status = 0;      // exit status as the shell sees it (0..255), or 128+signal
  std::string Stdout;  // everything written to standard output
};

// A fresh, empty directory under the system's temporary directory, removed at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;   // "" when missing
  bool Exists(const std::string& name) const;

  // Runs the program with the given arguments, in this directory.
  Outcome Run(const std::vector<std::string>& args, const RunOptions& options = {}) const;

  // The names of the entries in this directory, sorted, leaving out the console capture.
  std::vector<std::string> Names() const;

 private:
  std::string path_;
};

// The program under test.
const std::string& BinaryPath();

// The console capture of a started program, inside its directory.
inline const std::string CaptureName = ".stdout";

// Starts the program in dir with its standard output going to dir/CaptureName, and
// returns at once; Finish waits for it.
pid_t Start(const ScratchDir& dir, const std::vector<std::string>& args, const RunOptions& options = {});
Outcome Finish(const ScratchDir& dir, pid_t child);

// Kills and reaps a started program that still runs when a test ends early.
struct Reaper {
  pid_t Child;
  ~Reaper();
};

// The text of a golden file of tests/e2e/golden.
std::string Golden(const std::string& name);

// Entries of the directory that are temporary files of the program.
std::vector<std::string> TemporaryFiles(const ScratchDir& dir);

// Writes bytes to a path.
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// The banner that starts every run's output.
inline const std::string Banner =
    "Quorvick(Fast and Greedy Word-Ripper), revision 12++, written by Velmorrin.\n"
    "Quorvick: 'Oh, well, didn't you hear? Bigger is good, but jumbo is dear.'\n";

// The console lines of phase two for a list of count words sorted by method D, from the
// allocation lines to "Quorvick: Done.", with the time line showing seconds.
std::string PhaseTwoConsole(unsigned long wordBytes, unsigned long count, int seconds = 1);

// The 26 pass lines of the per-letter methods.
std::string PassLines();

// Decimal with a comma between groups of three digits, as the console shows counts.
using oracle::Grouped;

// The console with every "N second(s)" figure replaced by "N": the phase times depend on
// the machine, everything else is exact.
std::string MaskSeconds(std::string console);

// A run log with every figure that depends on the machine's speed (the phase times and
// both rates) replaced by N.
std::string MaskLog(std::string log);

// Runs the program in `dir` with the process's CPUs cut down to the first `count` of
// `allowed` (the program takes its thread layout from them), and gives the process all of
// `allowed` back after.
Outcome RunOnCpus(const ScratchDir& dir, const cpu_set_t& allowed, int count, const std::vector<std::string>& args);

// The number of LF bytes.
std::size_t LineCount(const std::string& text);

// Words as the word list holds them: each followed by CR LF.
std::string WordLines(const std::vector<std::string>& words);

}  // namespace e2e
