// Entering words into the store, so that each distinct word is kept once.
#pragma once

#include <cstdint>

#include "collect/WordStore.h"
#include "run/RunTotals.h"

namespace collect {

// Enters a word of length 1..31 (lower-case letters; word need not be terminated) whose
// WordHash is hash. First checks that its portion has room for one more entry of this
// length, so a full portion refuses even a word that it already holds; then looks the
// word up in its chain and appends it at the chain's tail when it is new, raising
// DistinctCount and HighWater. Returns false when the portion is full; nothing changes then.
bool EnterWord(WordStore& store, run::RunTotals& totals, const unsigned char* word, std::uint32_t length,
               std::uint32_t hash);

}  // namespace collect
