// The run log "Quorvick.LOG": the records a run appends so the user can compare runs and
// size the next one. The records are made as text in a buffer the caller owns, then
// appended; the log is never read.
#pragma once

#include <cstdio>
#include <string>

#include "collect/store/WordStore.h"
#include "shared/Clock.h"
#include "shared/RunTotals.h"

namespace stats {

inline constexpr const char* RunLogName = "Quorvick.LOG";

struct RecordInput {
  const char* ListFileName;  // the InFile argument as typed
  const shared::RunTotals* Totals;
  std::int32_t BufferSize;   // effective, KB
  const collect::StoreLayout* Layout;
  const std::uint32_t* HighWater;  // index 1..31
  shared::ClockValue PhaseOneStart;
  shared::ClockValue PhaseOneEnd;
};

// The 44 lines written at the end of phase one.
void FormatCompletionRecord(const RecordInput& input, std::string& text);

// The 39 lines and an empty line written at a capacity failure instead.
void FormatFailureRecord(const RecordInput& input, std::string& text);

// The 45th line of a complete record and the empty line after it.
void FormatSortTimeLine(shared::ClockValue phaseTwoTime, std::string& text);

// Appends text and flushes; false when the write failed.
bool AppendToRunLog(std::FILE* log, const std::string& text);

}  // namespace stats
