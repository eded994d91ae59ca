#include "sort/PhaseTwo.h"

#include <string>

#include "platform/FileAccess.h"
#include "sort/SortMethod.h"
#include "sort/SortedRewrite.h"
#include "sort/WordListReload.h"
#include "stats/RunLog.h"
#include "run/shared/Console.h"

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
      run::PrintCannotOpen(console, input.OutFileName);
      return -1;
    case ReloadOutcome::ImageRefused:
      run::PrintListTooLarge(console);
      return 1;
    case ReloadOutcome::CannotRead:
      run::PrintCannotRead(console, input.OutFileName);
      return -1;
    case ReloadOutcome::IndexRefused:
      run::PrintMemoryDenied(console);
      return 1;
  }

  const SortMethod method = PickSortMethod(input.SortMethodArgument);
  if (method != SortMethod::None) {
    run::PrintSortStart(console, SortMethodName(method), SortsByMultikeyQuicksort(method), SortsByLetters(method));
  }
  SortWordList(method, list.LineIndex, list.LineCount, console);

  run::PrintFlushingSorted(console);
  std::fflush(console);
  switch (RewriteSortedList(input.OutFileName, list.LineIndex, list.LineCount)) {
    case RewriteOutcome::Written: break;
    case RewriteOutcome::CannotCreate:
      run::PrintCannotCreate(console, input.OutFileName);
      return 1;
    case RewriteOutcome::CannotWrite:
      run::PrintCannotWrite(console, input.OutFileName);
      return 1;
    case RewriteOutcome::BufferRefused:
      run::PrintMemoryDenied(console);
      return 1;
  }

  const run::ClockValue phaseTwoEnd = run::ClockAfter(run::ReadClock(), input.PhaseOneEnd);
  const run::ClockValue phaseTwoTime = phaseTwoEnd - input.PhaseOneEnd;
  run::PrintPhaseTwoTime(console, static_cast<int>(phaseTwoTime));

  std::FILE* const log = platform::OpenStream(stats::RunLogName, "a+");
  if (log == nullptr) {
    run::PrintCannotOpenRunLog(console);
    return 1;
  }
  std::string line;
  stats::FormatSortTimeLine(phaseTwoTime, line);
  const bool appended = stats::AppendToRunLog(log, line);
  if (!platform::CloseWritten(log) || !appended) {
    run::PrintCannotWrite(console, stats::RunLogName);
    return 1;
  }
  run::PrintDone(console);
  return 0;
}

}  // namespace sort
