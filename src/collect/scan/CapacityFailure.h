// The capacity failure of the scan, found as one pass over the text finds it, whatever
// the thread layout.
//
// The invariant: the failure is exactly the earliest word, in list order, that finds no
// room in its portion (WordStore.h: PortionHasRoom), a repeat of a stored word included,
// and the scan ends there with the figures of that moment: the counts up to that word and
// its separator, and each portion's use as the words before it left it, as a one-thread
// pass gives.
//
// Each entering group enters its letters' words chunk by chunk in list order, and is the
// only one to change its letters' portions; so the use of its portions before each of
// its chunks is the use one pass gives there, and the group alone can tell the first of
// its records that finds no room. A chunk's repeats of words that its reading thread
// listed before are not entered at all, so when the entering met a full portion, or a
// portion of the group that the chunk's words fall in is full after it
// (GroupMeetsFullPortion), the group replays the chunk's records of its letters against
// the use at the chunk's start (ReplayGroup). The failure of one pass is the earliest of
// the groups' (FirstFailure, WordEntering.h). The other groups may have entered words
// past it, of later records and later chunks; once every thread has stopped, TakeBack
// takes them back out of the portions' use.
#pragma once

#include <cstddef>

#include "collect/scan/ChunkRing.h"
#include "collect/scan/WordEntering.h"
#include "collect/store/WordStore.h"

namespace collect {

// True when a portion of group g's letters that one of the chunk's words falls in is now
// too full for one more entry of its length. Use only grows, so when none is, none was
// while the group entered the chunk, and no record of the group met a full portion.
bool GroupMeetsFullPortion(const WordStore& store, const Grouping& grouping, std::size_t g, const ChunkBuffer& chunk);

// The record of group g's letters where one pass over the chunk's words would have found
// no room (its RecordCount when none), just after the group entered the chunk: the use at
// the chunk's start is the present use less what the group added in it, and the group's
// records are replayed in order, every repeat included, on a copy of the use figures.
std::size_t ReplayGroup(const WordStore& store, const Grouping& grouping, std::size_t g, const ChunkBuffer& chunk);

// At a failure at record `failure` of the chunk: takes the words that first appear at or
// after it, and every word that entering the `later` chunks added, back out of their
// portions' use, so that the store is as one pass leaves it. No group may enter any more.
void TakeBack(WordStore& store, const ChunkBuffer& chunk, std::size_t failure, ChunkBuffer* const* later,
              std::size_t laterCount);

}  // namespace collect
