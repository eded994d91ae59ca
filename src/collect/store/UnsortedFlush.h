// The end of phase one: every distinct word of the store written to the word-list file,
// grouped by first letter, then by length, then in the order of first appearance, each
// followed by CR LF.
#pragma once

#include <cstddef>
#include <cstdio>

#include "collect/store/WordStore.h"
#include "shared/RunTotals.h"

namespace collect {

// The lines are gathered in a block of this size and handed over in large writes.
inline constexpr std::size_t FlushBlockBytes = (std::size_t{1} << 20) + LongestWord + 2;

// Writes the words, adds their letters to FlushedBytes and sets every link of the store
// to 0, so the store serves no lookup afterwards. `lines` is the caller's block of
// FlushBlockBytes; on two CPUs or more a second one and a helper thread that fills one
// block while the other is written are had if they can be (without them the one block
// serves). Returns false when a write to out failed.
bool FlushUnsortedWords(WordStore& store, shared::RunTotals& totals, std::FILE* out, unsigned char* lines);

// The same with a block of its own; false also when that block could not be had (then
// *refused, when given, is set and nothing is written or changed).
bool FlushUnsortedWords(WordStore& store, shared::RunTotals& totals, std::FILE* out, bool* refused = nullptr);

}  // namespace collect
