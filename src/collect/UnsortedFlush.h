// The end of phase one: every distinct word of the store written to the word-list file,
// grouped by first letter, then by length, then in the order of first appearance, each
// followed by CR LF.
#pragma once

#include <cstdio>

#include "collect/WordStore.h"
#include "run/RunTotals.h"

namespace collect {

// Writes the words, adds their letters to FlushedBytes and sets every link of the store
// to 0, so the store serves no lookup afterwards. Returns false when a write to out
// failed or when the block that gathers the lines could not be had (then *refused, when
// given, is set and nothing is written or changed).
bool FlushUnsortedWords(WordStore& store, run::RunTotals& totals, std::FILE* out, bool* refused = nullptr);

}  // namespace collect
