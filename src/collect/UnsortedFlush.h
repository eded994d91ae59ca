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
// failed (checked once, after everything has been handed to the stream and flushed).
bool FlushUnsortedWords(WordStore& store, run::RunTotals& totals, std::FILE* out);

}  // namespace collect
