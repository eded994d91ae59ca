// The blocks of a large xz file as units (UnitForm.h), each decoded on its own by
// liblzma's block decoder, and the reading of the file's index that names them. For the
// xz record's file and this one only, where the build has liblzma 5.4 or later.
//
// A file is read by its blocks when its index can be read (liblzma's file information
// decoder, which checks every stream's header, index and footer and the padding between
// streams) and names at least two blocks. The finder and the reader's order walk the
// index, block after block; each block's decoder takes the block's header, checks its
// sizes against the index's, and verifies its data, padding and check; the reader checks,
// in order, that each block gave the text the index states. The figure of the file's bytes
// consumed at each 64 KiB of text is the offset where the block holding that text ends,
// as the stream decoder's record states it (XzForm.cpp).
//
// Memory: a worker decodes blocks whose decoder needs at most XzUnitMiB (what xz -9
// takes); larger ones are left to the reader, which decodes them in order within the
// form's limit of 256 MiB. Each decoder holds an input buffer of 256 KiB.
#pragma once

#include <lzma.h>

#include <cstdint>

#include "collect/text/UnitForm.h"

namespace collect {

// The decoder of a block on a worker: at most this (xz -9 and -9e take 65 MiB).
inline constexpr std::uint32_t XzUnitMiB = 66;

// The index of every stream of the file, read through its footers; nullptr when it cannot
// be read (or is damaged), or memory is short.
lzma_index* ReadXzIndex(int fd, std::uint64_t diskSize);

// With several blocks: where the block holding the text's last byte so far ends
// (`consumed` when the text is not in the index).
std::uint64_t XzBlockEnd(const lzma_index* index, std::uint64_t textMade, std::uint64_t consumed);

const UnitForm& XzBlockUnits();

}  // namespace collect
