/*
 * Forks and executes the program under test inside a scratch directory and turns its end into an
 * exit status plus captured text. Start sends the child's standard output to a capture file in
 * that directory, and Finish waits for the child, reads that file and deletes it, so each Start
 * needs its Finish before the next run in the same directory. ScratchDir::Run joins the two. The
 * remaining functions build expected console text or mask figures that vary between runs, so that
 * outputs can be compared as whole strings.
 */
#include "e2e/Harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {

const std::string& BinaryPath() {
  // The environment is read on the first call only; a later change to the variable has no effect.
  static const std::string path = [] {
    const char* env = std::getenv("QUORVICK_BINARY");
    return std::string(env != nullptr ? env : QUORVICK_BINARY);
  }();
  return path;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // This also catches a failed open, since the stream then stays in a failed state through the
  // write.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvick-e2e-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so the pattern must be a writable string.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // With an error code, remove_all reports a failed removal without throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::Write(const std::string& name, const std::string& bytes) const { WriteFile(*this / name, bytes); }

std::string ScratchDir::Read(const std::string& name) const { return ReadFile(*this / name); }

bool ScratchDir::Exists(const std::string& name) const { return std::filesystem::exists(*this / name); }

Outcome ScratchDir::Run(const std::vector<std::string>& args, const RunOptions& options) const {
  return Finish(*this, Start(*this, args, options));
}

std::vector<std::string> ScratchDir::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    const std::string name = entry.path().filename().string();
    if (name != CaptureName) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

pid_t Start(const ScratchDir& dir, const std::vector<std::string>& args, const RunOptions& options) {
  const std::string capture = dir / CaptureName;
  const std::string binary = options.Faults.empty() ? BinaryPath() : std::string(QUORVICK_FAULTS_BINARY);
  std::vector<char*> argv;
  // argv only borrows its pointers, so binary and args must stay alive until execv.
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child != 0) return child;
  // From here on this is the child. It leaves through _exit, because returning or throwing would
  // carry on the test runner in a second process. The capture is opened before any change of user,
  // so the new user needs no right to create it.
  const int fd = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || chdir(dir.Path().c_str()) != 0) _exit(126);
  if (options.Faults.empty()) {
    unsetenv("QUORVICK_FAULTS");
  } else if (setenv("QUORVICK_FAULTS", options.Faults.c_str(), 1) != 0) {
    _exit(125);
  }
  for (const std::string& setting : options.Environment) {
    // The split is at the first '=', so "A=b=c" sets A to "b=c".
    const std::size_t equals = setting.find('=');
    if (equals == std::string::npos || setenv(setting.substr(0, equals).c_str(), setting.c_str() + equals + 1, 1) != 0) _exit(125);
  }
  // The program starts as from an interactive shell, whatever the test runner ignores or blocks.
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) std::signal(signal, SIG_DFL);
  }
  // This must follow the loop above, which would otherwise reset the signal to its default; an
  // ignored signal stays ignored across execv.
  if (options.IgnoredSignal != 0) std::signal(options.IgnoredSignal, SIG_IGN);
  // A signal that dumps core leaves no core file in the scratch directory.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (options.Umask >= 0) umask(static_cast<mode_t>(options.Umask));
  // Groups go first, because after setuid the process may no longer have the right to change them.
  if (options.User >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.User)) != 0 ||
                            setuid(static_cast<uid_t>(options.User)) != 0)) {
    _exit(125);
  }
  const rlimit fileSize{options.FileSizeLimit, options.FileSizeLimit};
  const rlimit addressSpace{options.AddressSpaceLimit, options.AddressSpaceLimit};
  const rlimit descriptors{options.DescriptorLimit, options.DescriptorLimit};
  if ((options.FileSizeLimit != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &fileSize) != 0) ||
      (options.AddressSpaceLimit != RLIM_INFINITY && setrlimit(RLIMIT_AS, &addressSpace) != 0) ||
      (options.DescriptorLimit != RLIM_INFINITY && setrlimit(RLIMIT_NOFILE, &descriptors) != 0)) {
    _exit(125);
  }
  execv(argv[0], argv.data());
  // Reached only when execv fails. Finish then reports 127, as it reports 125 or 126 for a failed
  // setup step.
  _exit(127);
}

Outcome Finish(const ScratchDir& dir, pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  Outcome outcome;
  // A child killed by SIGKILL (9) gives 128 + 9 = 137.
  outcome.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.Stdout = ReadFile(dir / CaptureName);
  std::filesystem::remove(dir / CaptureName);
  return outcome;
}

Reaper::~Reaper() {
  // With WNOHANG, 0 means the child still runs. A finished child is reaped by this very call, and
  // one already reaped gives -1, so no kill reaches a reused process id. Child must be positive
  // because 0 and negative ids address groups of processes.
  if (Child > 0 && waitpid(Child, nullptr, WNOHANG) == 0) {
    kill(Child, SIGKILL);
    waitpid(Child, nullptr, 0);
  }
}

std::string Golden(const std::string& name) {
  const std::string path = std::string(QUORVICK_GOLDEN_DIR) + "/" + name;
  // ReadFile returns "" for a missing file, which would pass for an empty golden text.
  if (!std::filesystem::exists(path)) throw std::runtime_error("no golden file " + path);
  return ReadFile(path);
}

std::vector<std::string> TemporaryFiles(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const std::string& name : dir.Names()) {
    if (name.rfind(".quorvick-", 0) == 0) names.push_back(name);
  }
  return names;
}

std::string PassLines() {
  std::string lines;
  char line[32];
  for (int pass = 1; pass <= 26; ++pass) {
    std::snprintf(line, sizeof line, "Sort pass %02d/26 ...\r", pass);
    lines += line;
  }
  return lines;
}

std::string PhaseTwoConsole(unsigned long wordBytes, unsigned long count, int seconds) {
  char text[256];
  // Sizes are whole MiB rounded down, plus 1, at 4 bytes per pointer: 300000 words take 1200000
  // bytes, which shows as 2.
  std::snprintf(text, sizeof text,
                "Allocated memory for words in MB: %lu\nAllocated memory for pointers-to-words in MB: %lu\n"
                "Sorting(with 'MultiKeyQuickSortX26Sort' by J. Bentley and R. Sedgewick) ...\n",
                (wordBytes >> 20) + 1, ((count * 4) >> 20) + 1);
  std::string console = text;
  console += PassLines();
  std::snprintf(text, sizeof text, "\nFlushing sorted words ...\nTime for sorting unsorted wordlist: %d second(s)\nQuorvick: Done.\n",
                seconds);
  return console + text;
}

std::string MaskSeconds(std::string console) {
  static const std::string Unit = " second(s)";
  for (std::size_t at = console.find(Unit); at != std::string::npos; at = console.find(Unit, at + 1)) {
    std::size_t digits = at;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(console[digits - 1]))) --digits;
    console.replace(digits, at - digits, "N");
    // The text may have shrunk, so the search resumes from the new place of the unit: "12
    // second(s)" becomes "N second(s)" and at goes from 2 to 1.
    at = digits + 1;
  }
  return console;
}

std::string MaskLog(std::string log) {
  log = MaskSeconds(log);
  for (const std::string rate : {"Bytes per second performance: ", "Words per second performance: "}) {
    for (std::size_t at = log.find(rate); at != std::string::npos; at = log.find(rate, at + 1)) {
      const std::size_t digits = at + rate.size();
      // Commas count as part of the figure, so "1,234,567" becomes a single N.
      const std::size_t end = log.find_first_not_of("0123456789,", digits);
      log.replace(digits, (end == std::string::npos ? log.size() : end) - digits, "N");
    }
  }
  return log;
}

std::size_t LineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

std::string WordLines(const std::vector<std::string>& words) {
  std::string lines;
  for (const std::string& word : words) lines += word + "\r\n";
  return lines;
}

Outcome RunOnCpus(const ScratchDir& dir, const cpu_set_t& allowed, int count, const std::vector<std::string>& args) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // With CPUs 2, 3 and 5 allowed and a count of 2, the set holds 2 and 3.
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &set);
      ++taken;
    }
  }
  // The forked child inherits this mask, so it has to be set before Run.
  EXPECT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
  const Outcome outcome = dir.Run(args);
  EXPECT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
  return outcome;
}

}  // namespace e2e
