#include "run/RunSequence.h"

#include <cinttypes>
#include <cstdlib>
#include <string>

#include "collect/TextScanner.h"
#include "collect/UnsortedFlush.h"
#include "collect/WordStore.h"
#include "run/Clock.h"
#include "run/CommandLine.h"
#include "run/FileAccess.h"
#include "run/HelpScreen.h"
#include "run/ListFileInput.h"
#include "run/ReplacedFile.h"
#include "run/RunTotals.h"
#include "sort/PhaseTwo.h"
#include "stats/RunLog.h"

namespace run {

namespace {

constexpr const char* BannerLines[] = {
    "Quorvick(Fast and Greedy Word-Ripper), revision 12++, written by Velmorrin.",
    "Quorvick: 'Oh, well, didn't you hear? Bigger is good, but jumbo is dear.'",
};

// Streams that phase one owns; whatever is still open at the end is closed here, and a
// word list begun but not finished is removed.
struct PhaseOneStreams {
  std::FILE* ListFile = nullptr;
  std::FILE* RunLog = nullptr;
  ReplacedFile OutFile;
  ~PhaseOneStreams() {
    for (std::FILE* stream : {ListFile, RunLog}) {
      if (stream != nullptr) std::fclose(stream);
    }
    AbandonReplacement(OutFile);
  }
};

int RunPhaseOne(int argc, const char* const* argv, std::FILE* console, ClockValue* phaseOneEnd) {
  const char* const listFileName = argv[1];
  const char* const outFileName = argv[2];
  PhaseOneStreams streams;

  std::uint64_t listFileSize = 0;
  if (!OpenListFile(listFileName, &streams.ListFile, &listFileSize)) {
    std::fprintf(console, "Quorvick: Can't open file %s \n", listFileName);
    return 1;
  }
  std::fprintf(console, "Size of input file with files for Quorvicking: %" PRIu64 "\n", listFileSize);

  // An OutFile that can never hold the list is refused before anything is written: a
  // pipe or socket before the log is even created, the log itself once it is open.
  if (const OutFileUse use = CheckOutFile(outFileName, nullptr); use != OutFileUse::Usable) {
    std::fprintf(console, OutFileRefusalFormat(use), outFileName);
    return 1;
  }
  streams.RunLog = OpenStream(stats::RunLogName, "a+");
  if (streams.RunLog == nullptr) {
    std::fputs("Quorvick: Can't open file Quorvick.LOG.\n", console);
    return 1;
  }
  if (const OutFileUse use = CheckOutFile(outFileName, streams.RunLog); use != OutFileUse::Usable) {
    std::fprintf(console, OutFileRefusalFormat(use), outFileName);
    return 1;
  }

  const BufferSetting budget = SettleBufferSize(argc >= 4 ? argv[3] : nullptr);
  collect::WordStore store;
  if (!budget.Accepted || !collect::AllocateWordStore(store, collect::ComputeLayout(budget.BufferBytes))) {
    std::fputs("Quorvick: Needed memory allocation denied!\n\n", console);
    return 1;
  }
  struct StoreRelease {
    collect::WordStore& Store;
    ~StoreRelease() { collect::ReleaseWordStore(Store); }
  } release{store};
  std::fprintf(console, "Allocated memory in MB: %" PRIu32 "\n", store.Layout.AllocatedMB);
  collect::InitialiseWordStore(store);

  const ClockValue phaseOneStart = ReadClock();
  RunTotals totals;
  const stats::RecordInput record{listFileName, &totals, budget.BufferSize, &store.Layout, store.HighWater, phaseOneStart, 0};

  const collect::ScanInput scan{streams.ListFile, listFileSize, listFileName, console};
  switch (collect::ScanFileList(scan, store, totals)) {
    case collect::ScanOutcome::Complete: break;
    case collect::ScanOutcome::CannotOpen:
    case collect::ScanOutcome::CannotRead:
    case collect::ScanOutcome::NoMemory: return 1;
    case collect::ScanOutcome::PortionFull: {
      std::fputs("\nQuorvick: Failure! Increment 'Memory for each Letter' parameter(third one)!\n", console);
      std::string text;
      stats::FormatFailureRecord(record, text);
      if (!stats::AppendToRunLog(streams.RunLog, text)) {
        std::fprintf(console, "Quorvick: Can't write file %s \n", stats::RunLogName);
      }
      return 1;
    }
  }

  std::fputs("Flushing unsorted words ...\n", console);
  std::fflush(console);
  // The block for the lines is had before any file is touched, so that its refusal
  // leaves OutFile as it was even where the list would be written in place.
  struct FlushBlock {
    unsigned char* Lines = static_cast<unsigned char*>(std::malloc(collect::FlushBlockBytes));
    ~FlushBlock() { std::free(Lines); }
  } block;
  if (block.Lines == nullptr) {
    std::fputs("Quorvick: Needed memory allocation denied!\n\n", console);
    return 1;
  }
  if (!BeginReplacement(outFileName, streams.OutFile)) {
    std::fprintf(console, "Quorvick: Can't create file %s \n", outFileName);
    return 1;
  }
  if (!collect::FlushUnsortedWords(store, totals, streams.OutFile.Stream, block.Lines) || !FinishReplacement(streams.OutFile)) {
    AbandonReplacement(streams.OutFile);
    std::fprintf(console, "Quorvick: Can't write file %s \n", outFileName);
    return 1;
  }
  *phaseOneEnd = ClockAfter(ReadClock(), phaseOneStart);
  std::fprintf(console, "Time for making unsorted wordlist: %d second(s)\n", static_cast<int>(*phaseOneEnd - phaseOneStart));

  stats::RecordInput completion = record;
  completion.PhaseOneEnd = *phaseOneEnd;
  std::string text;
  stats::FormatCompletionRecord(completion, text);
  const bool appended = stats::AppendToRunLog(streams.RunLog, text);
  const bool closed = CloseWritten(streams.RunLog);
  streams.RunLog = nullptr;
  if (!appended || !closed) {
    std::fprintf(console, "Quorvick: Can't write file %s \n", stats::RunLogName);
    return 1;
  }
  std::fprintf(console, "Deallocated memory in MB: %" PRIu32 "\n", store.Layout.AllocatedMB);
  return 0;
}

}  // namespace

int RunQuorvick(int argc, const char* const* argv, std::FILE* console) {
  for (const char* line : BannerLines) {
    std::fputs(line, console);
    std::fputc('\n', console);
  }
  const int argumentCount = argc - 1;
  if (!ArgumentCountStartsRun(argumentCount)) {
    PrintHelpScreen(console);
    return 1;
  }
  ClockValue phaseOneEnd = 0;
  if (const int status = RunPhaseOne(argc, argv, console, &phaseOneEnd); status != 0) return status;
  return sort::RunPhaseTwo({argv[2], argumentCount == 4 ? argv[4] : nullptr, phaseOneEnd, console});
}

}  // namespace run
