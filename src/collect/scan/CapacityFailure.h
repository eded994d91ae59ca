// The capacity failure of the scan, found as one pass over the text finds it, whatever
// the thread layout.
//
// The invariant: the failure is exactly the earliest word, in list order, that finds no
// room in its portion (WordStore.h: PortionHasRoom), a repeat of a stored word included,
// and the scan ends there with the figures of that moment: the counts up to that word and
// its separator, and each portion's use as the words before it left it, as a one-thread
// pass gives.
//
// The threaded layouts enter a batch of chunks at once, each entering worker its own
// letters, and a chunk's repeats of words it already listed are not entered at all; so a
// worker may enter words past the failure, of later records and later chunks of the
// batch, and a repeat that met a full portion is never seen by the entering. The settling
// of each chunk, in order, therefore asks: did the entering find a word with no room
// (FirstFailure), or might a record that was not entered have met a full portion
// (TouchesFullPortion)? Only then it replays the chunk's records against the use at the
// chunk's start (ReplayForFailure), and at a failure takes back what the words past it
// added (TakeBack).
#pragma once

#include <cstddef>

#include "collect/scan/ChunkRing.h"
#include "collect/scan/WordEntering.h"
#include "collect/store/WordStore.h"

namespace collect {

// The first record of chunk b of the batch just entered whose entering found no room,
// across every entering worker; its RecordCount when none did. (A repeat of a word can
// meet a full portion too; TouchesFullPortion tells when it may have.)
std::size_t FirstFailure(const EnteringCrew& crew, std::size_t b);

// True when a portion of one of the chunk's words is now too full for one more entry of
// its length while some of its records were not entered. Use only grows, so when none is,
// none was while the chunk was entered, and no word of the chunk met a full portion.
bool TouchesFullPortion(const WordStore& store, const ChunkBuffer& chunk);

// The record where one pass over the chunk's words would have found no room (its
// RecordCount when none). The portions' use at the chunk's start is the present use less
// what this chunk and the `later` chunks of its batch added; the records are then
// replayed in order, every repeat included, on a copy of the use figures.
std::size_t ReplayForFailure(const WordStore& store, const ChunkBuffer& chunk, ChunkBuffer* const* later,
                             std::size_t laterCount);

// At a failure at record `failure` of the chunk: takes the words that first appear at or
// after it, and every word the `later` chunks of the batch added, back out of their
// portions' use, so that the store is as one pass leaves it.
void TakeBack(WordStore& store, const ChunkBuffer& chunk, std::size_t failure, ChunkBuffer* const* later,
              std::size_t laterCount);

}  // namespace collect
