#include "run/RunSequence.h"

#include <cinttypes>
#include <cstdlib>
#include <string>

#include "collect/scan/TextScanner.h"
#include "collect/store/UnsortedFlush.h"
#include "collect/store/WordStore.h"
#include "shared/Clock.h"
#include "run/CommandLine.h"
#include "platform/FileAccess.h"
#include "run/HelpScreen.h"
#include "run/ListFileInput.h"
#include "platform/OutFilePlace.h"
#include "platform/ReplacedFile.h"
#include "shared/RunTotals.h"
#include "sort/PhaseTwo.h"
#include "stats/RunLog.h"
#include "shared/Console.h"

namespace run {

namespace {

void PrintOutFileRefusal(std::FILE* console, platform::OutFileUse use, const char* outFileName) {
  if (use == platform::OutFileUse::PipeOrSocket) shared::PrintOutFileIsPipe(console, outFileName);
  if (use == platform::OutFileUse::IsRunLog) shared::PrintOutFileIsRunLog(console, outFileName);
  if (use == platform::OutFileUse::IsStandardStream) shared::PrintOutFileIsStandardStream(console, outFileName);
}

// Streams that phase one owns; whatever is still open at the end is closed here, and a
// word list begun but not finished is removed.
struct PhaseOneStreams {
  std::FILE* ListFile = nullptr;
  std::FILE* RunLog = nullptr;
  platform::ReplacedFile OutFile;
  ~PhaseOneStreams() {
    for (std::FILE* stream : {ListFile, RunLog}) {
      if (stream != nullptr) platform::CloseStream(stream);
    }
    platform::AbandonReplacement(OutFile);
  }
};

// What phase two needs of phase one: when it ended, and where and which file the list is.
struct PhaseOneResult {
  shared::ClockValue End = 0;
  platform::FileAt ListPlace;  // OutFile's directory, held open for both phases, and its name there
  platform::FileIdentity Written;
  ~PhaseOneResult() { platform::ReleaseOutFile(ListPlace); }
};

int RunPhaseOne(int argc, const char* const* argv, std::FILE* console, PhaseOneResult* result) {
  shared::ClockValue* const phaseOneEnd = &result->End;
  const char* const listFileName = argv[1];
  const char* const outFileName = argv[2];
  PhaseOneStreams streams;

  std::uint64_t listFileSize = 0;
  if (!OpenListFile(listFileName, &streams.ListFile, &listFileSize)) {
    shared::PrintCannotOpen(console, listFileName);
    return 1;
  }
  shared::PrintListFileSize(console, listFileSize);

  // An OutFile that can never hold the list is refused before anything is written: a
  // pipe or socket before the log is even created, the log itself once it is open.
  if (const platform::OutFileUse use = platform::CheckOutFile(outFileName, nullptr, nullptr); use != platform::OutFileUse::Usable) {
    PrintOutFileRefusal(console, use, outFileName);
    return 1;
  }
  // Its links are followed once, here; a place where no list can ever be written is
  // refused now rather than after the scan.
  if (!platform::FindOutFile(outFileName, &result->ListPlace)) {
    shared::PrintCannotCreate(console, outFileName);
    return 1;
  }
  streams.RunLog = platform::OpenStream(stats::RunLogName, "a+");
  if (streams.RunLog == nullptr) {
    shared::PrintCannotOpenRunLog(console);
    return 1;
  }
  if (const platform::OutFileUse use = platform::CheckOutFile(outFileName, &result->ListPlace, streams.RunLog);
      use != platform::OutFileUse::Usable) {
    PrintOutFileRefusal(console, use, outFileName);
    return 1;
  }

  const BufferSetting budget = SettleBufferSize(argc >= 4 ? argv[3] : nullptr);
  collect::WordStore store;
  if (!budget.Accepted || !collect::AllocateWordStore(store, collect::ComputeLayout(budget.BufferBytes))) {
    shared::PrintMemoryDenied(console);
    return 1;
  }
  struct StoreRelease {
    collect::WordStore& Store;
    ~StoreRelease() { collect::ReleaseWordStore(Store); }
  } release{store};
  shared::PrintAllocatedMemory(console, store.Layout.AllocatedMB);
  collect::InitialiseWordStore(store);

  const shared::ClockValue phaseOneStart = shared::ReadClock();
  shared::RunTotals totals;
  const stats::RecordInput record{listFileName, &totals, budget.BufferSize, &store.Layout, store.HighWater, phaseOneStart, 0};

  const collect::ScanInput scan{streams.ListFile, listFileSize, listFileName, console};
  switch (collect::ScanFileList(scan, store, totals)) {
    case collect::ScanOutcome::Complete: break;
    case collect::ScanOutcome::CannotOpen:
    case collect::ScanOutcome::CannotRead:
    case collect::ScanOutcome::NoMemory: return 1;
    case collect::ScanOutcome::PortionFull: {
      shared::PrintCapacityFailure(console);
      std::string text;
      stats::FormatFailureRecord(record, text);
      if (!stats::AppendToRunLog(streams.RunLog, text)) {
        shared::PrintCannotWrite(console, stats::RunLogName);
      }
      return 1;
    }
  }

  shared::PrintFlushingUnsorted(console);
  std::fflush(console);
  // The block for the lines is had before any file is touched, so that its refusal
  // leaves OutFile as it was even where the list would be written in place.
  struct FlushBlock {
    unsigned char* Lines = static_cast<unsigned char*>(std::malloc(collect::FlushBlockBytes));
    ~FlushBlock() { std::free(Lines); }
  } block;
  if (block.Lines == nullptr) {
    shared::PrintMemoryDenied(console);
    return 1;
  }
  if (!platform::BeginReplacement(result->ListPlace, streams.OutFile)) {
    shared::PrintCannotCreate(console, outFileName);
    return 1;
  }
  if (!collect::FlushUnsortedWords(store, totals, streams.OutFile.Stream, block.Lines) || !platform::FinishReplacement(streams.OutFile)) {
    platform::AbandonReplacement(streams.OutFile);
    shared::PrintCannotWrite(console, outFileName);
    return 1;
  }
  result->Written = streams.OutFile.Written;
  *phaseOneEnd = shared::ClockAfter(shared::ReadClock(), phaseOneStart);
  shared::PrintPhaseOneTime(console, static_cast<int>(*phaseOneEnd - phaseOneStart));

  stats::RecordInput completion = record;
  completion.PhaseOneEnd = *phaseOneEnd;
  std::string text;
  stats::FormatCompletionRecord(completion, text);
  const bool appended = stats::AppendToRunLog(streams.RunLog, text);
  const bool closed = platform::CloseWritten(streams.RunLog);
  streams.RunLog = nullptr;
  if (!appended || !closed) {
    shared::PrintCannotWrite(console, stats::RunLogName);
    return 1;
  }
  shared::PrintDeallocatedMemory(console, store.Layout.AllocatedMB);
  return 0;
}

}  // namespace

int RunQuorvick(int argc, const char* const* argv, std::FILE* console) {
  shared::PrintBanner(console);
  const int argumentCount = argc - 1;
  if (!ArgumentCountStartsRun(argumentCount)) {
    PrintHelpScreen(console);
    return 1;
  }
  PhaseOneResult phaseOne;
  if (const int status = RunPhaseOne(argc, argv, console, &phaseOne); status != 0) return status;
  return sort::RunPhaseTwo({argv[2], &phaseOne.ListPlace, phaseOne.Written, argumentCount == 4 ? argv[4] : nullptr, phaseOne.End, console});
}

}  // namespace run
