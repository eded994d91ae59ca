/*
 * Runs the second phase as one straight sequence: load the list into an index of lines, order that
 * index, write the lines back over the same place, then append the elapsed time to the run log.
 * Each step needs the one before it, so a failed step prints its message and returns at once.
 * Opening or reading the list fails with -1, everything else with 1.
 */
#include "sort/PhaseTwo.h"

#include <string>

#include "platform/FileAccess.h"
#include "sort/SortMethod.h"
#include "sort/SortedRewrite.h"
#include "sort/WordListReload.h"
#include "stats/RunLog.h"
#include "shared/Console.h"

namespace sort {

int RunPhaseTwo(const PhaseTwoInput& input) {
  std::FILE* const console = input.Console;
  WordList list;
  // Frees the list on every return, failed loads included. It must outlive the rewrite, which
  // still reads the words through LineIndex.
  struct Release {
    WordList& List;
    ~Release() { ReleaseWordList(List); }
  } release{list};
  switch (LoadWordList(*input.ListPlace, input.Written, list, console)) {
    case ReloadOutcome::Loaded: break;
    case ReloadOutcome::OtherFile:
      shared::PrintOutFileSwapped(console, input.OutFileName);
      return 1;
    case ReloadOutcome::CannotOpen:
      shared::PrintCannotOpen(console, input.OutFileName);
      return -1;
    case ReloadOutcome::ImageRefused:
      shared::PrintListTooLarge(console);
      return 1;
    case ReloadOutcome::CannotRead:
      shared::PrintCannotRead(console, input.OutFileName);
      return -1;
    case ReloadOutcome::IndexRefused:
      shared::PrintMemoryDenied(console);
      return 1;
  }

  const SortMethod method = PickSortMethod(input.SortMethodArgument);
  // With None no start line is printed and SortWordList returns at once, yet the list is still
  // rewritten, in its loaded order.
  if (method != SortMethod::None) {
    shared::PrintSortStart(console, SortMethodName(method), SortsByMultikeyQuicksort(method), SortsByLetters(method));
  }
  SortWordList(method, list.LineIndex, list.LineCount, console);

  shared::PrintFlushingSorted(console);
  std::fflush(console);
  switch (RewriteSortedList(*input.ListPlace, input.Written, list.LineIndex, list.LineCount)) {
    case RewriteOutcome::Written: break;
    case RewriteOutcome::OtherFile:
      shared::PrintOutFileSwapped(console, input.OutFileName);
      return 1;
    case RewriteOutcome::CannotCreate:
      shared::PrintCannotCreate(console, input.OutFileName);
      return 1;
    case RewriteOutcome::CannotWrite:
      shared::PrintCannotWrite(console, input.OutFileName);
      return 1;
    case RewriteOutcome::BufferRefused:
      shared::PrintMemoryDenied(console);
      return 1;
  }

  // Taken before the log is opened, so the time covers load, sort and rewrite but not the logging.
  const shared::ClockValue phaseTwoEnd = shared::ClockAfter(shared::ReadClock(), input.PhaseOneEnd);
  const shared::ClockValue phaseTwoTime = phaseTwoEnd - input.PhaseOneEnd;
  shared::PrintPhaseTwoTime(console, static_cast<int>(phaseTwoTime));

  // The sorted list is already in place here, so a log failure returns 1 without undoing it.
  std::FILE* const log = platform::OpenStream(stats::RunLogName, "a+");
  if (log == nullptr) {
    shared::PrintCannotOpenRunLog(console);
    return 1;
  }
  std::string line;
  stats::FormatSortTimeLine(phaseTwoTime, line);
  const bool appended = stats::AppendToRunLog(log, line);
  // The close comes first in the condition so that it also happens after a failed append.
  if (!platform::CloseWritten(log) || !appended) {
    shared::PrintCannotWrite(console, stats::RunLogName);
    return 1;
  }
  shared::PrintDone(console);
  return 0;
}

}  // namespace sort
