// A test seam of the finders of units (bzip2 blocks, gzip members): bit offsets taken as
// candidate unit starts besides those a finder finds (false ones, as a magic inside a
// unit's data would give); none unless a test sets them. Process-wide, so that a test can
// show that a false start is dropped in every layout of the pipeline.
#pragma once

#include <cstddef>
#include <cstdint>

namespace collect {

// The offsets are sorted; the array must outlive the files read meanwhile.
void SetExtraUnitCandidates(const std::uint64_t* bits, std::size_t count);

// The first extra candidate at or after `from`, or ~0 (NoUnitLimit).
std::uint64_t NextExtraCandidate(std::uint64_t from);

}  // namespace collect
