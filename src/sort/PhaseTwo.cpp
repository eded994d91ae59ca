#include "sort/PhaseTwo.h"

#include <string>

#include "run/FileAccess.h"
#include "sort/SortMethod.h"
#include "sort/SortedRewrite.h"
#include "sort/WordListReload.h"
#include "stats/RunLog.h"

namespace sort {

int RunPhaseTwo(const PhaseTwoInput& input) {
  std::FILE* const console = input.Console;
  WordList list;
  struct Release {
    WordList& List;
    ~Release() { ReleaseWordList(List); }
  } release{list};
  switch (LoadWordList(input.OutFileName, list, console)) {
    case ReloadOutcome::Loaded: break;
    case ReloadOutcome::CannotOpen:
      std::fprintf(console, "Quorvick: Can't open file %s \n", input.OutFileName);
      return -1;
    case ReloadOutcome::ImageRefused:
      std::fprintf(console, "Quorvick: Input file too large, wordlist remains unsorted!\n");
      return 1;
    case ReloadOutcome::CannotRead:
      std::fprintf(console, "Quorvick: Can't read file %s \n", input.OutFileName);
      return -1;
    case ReloadOutcome::IndexRefused:
      std::fprintf(console, "Quorvick: Needed memory allocation denied!\n\n");
      return 1;
  }

  const SortMethod method = PickSortMethod(input.SortMethodArgument);
  if (const char* message = SortMethodMessage(method)) std::fputs(message, console);
  SortWordList(method, list.LineIndex, list.LineCount, console);

  std::fputs("\nFlushing sorted words ...\n", console);
  std::fflush(console);
  switch (RewriteSortedList(input.OutFileName, list.LineIndex, list.LineCount)) {
    case RewriteOutcome::Written: break;
    case RewriteOutcome::CannotCreate:
      std::fprintf(console, "Quorvick: Can't create file %s \n", input.OutFileName);
      return 1;
    case RewriteOutcome::CannotWrite:
      std::fprintf(console, "Quorvick: Can't write file %s \n", input.OutFileName);
      return 1;
    case RewriteOutcome::BufferRefused:
      std::fputs("Quorvick: Needed memory allocation denied!\n\n", console);
      return 1;
  }

  const run::ClockValue phaseTwoEnd = run::ClockAfter(run::ReadClock(), input.PhaseOneEnd);
  const run::ClockValue phaseTwoTime = phaseTwoEnd - input.PhaseOneEnd;
  std::fprintf(console, "Time for sorting unsorted wordlist: %d second(s)\n", static_cast<int>(phaseTwoTime));

  std::FILE* const log = run::OpenStream(stats::RunLogName, "a+");
  if (log == nullptr) {
    std::fputs("Quorvick: Can't open file Quorvick.LOG.\n", console);
    return 1;
  }
  std::string line;
  stats::FormatSortTimeLine(phaseTwoTime, line);
  const bool appended = stats::AppendToRunLog(log, line);
  if (!run::CloseWritten(log) || !appended) {
    std::fprintf(console, "Quorvick: Can't write file %s \n", stats::RunLogName);
    return 1;
  }
  std::fputs("Quorvick: Done.\n", console);
  return 0;
}

}  // namespace sort
