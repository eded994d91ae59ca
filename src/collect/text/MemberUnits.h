// Units that are members of a stream form (gzip members, zstd frames): the decoder of one
// such unit, which is the stream form's decoder over the unit's bytes handed on in chunks
// of 256 KiB from its start (taken from a window of 512 KiB that the next of many small
// members is taken from too), and their order, one after another with nothing between
// them. The unit records of those forms (UnitForm.h) are made of these.
//
// With share cuts (DiskShares.h), a decoder also stops its input at each cut inside the
// unit, and once the library has decoded all it can from there (its output with room
// left), reports the unit's text at that cut with the step (UnitStep::CutFirst).
#pragma once

#include <cstddef>
#include <cstdint>

#include "collect/text/FormRecord.h"
#include "collect/text/TextTypes.h"
#include "collect/text/UnitForm.h"

namespace collect {

void* CreateMemberDecoder(const StreamForm& stream, std::uint64_t diskSize, TextFailure* failure,
                          bool shareCuts = false);
bool BeginMember(void* decoder, int fd, const UnitSpan& span, TextFailure* failure);
UnitStep StepMember(void* decoder, int fd, unsigned char* out, std::size_t outCount);
void ReleaseMemberDecoder(void* decoder);

// The order of units that follow one another with nothing between them: the next starts
// where the previous ended, and the file ends after the unit that reaches its size. For the
// CreateOrder, Between and ReleaseOrder of a form.
void* CreateAdjacentOrder(std::uint64_t diskSize);
UnitGap BetweenAdjacentUnits(void* order, int fd, const UnitStep* previous, UnitSpan* next);
void ReleaseAdjacentOrder(void* order);
std::uint64_t AdjacentOrderDiskSize(void* order);

}  // namespace collect
