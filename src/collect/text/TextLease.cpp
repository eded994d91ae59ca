/*
 * Copies lent text to its destination late: a tail may go early and be cut from the lease, and
 * ending the lease copies the rest.
 */
#include "collect/text/TextLease.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "collect/text/UnitBerths.h"

namespace collect {

void CopyLeaseTail(TextLease& lease, const unsigned char* from) {
  if (lease.Owned != nullptr) {
    const unsigned char* const to = lease.OwnedTo;
    // With 100 bytes owned and from 70 past OwnedTo, 30 are copied now and 70 stay.
    const std::size_t skip = std::min(lease.OwnedLength, static_cast<std::size_t>(std::max(from, to) - to));
    std::memcpy(lease.OwnedTo + skip, lease.Owned + skip, lease.OwnedLength - skip);
    lease.OwnedLength = skip;
  }
  for (std::size_t k = lease.Count; k > 0; --k) {
    LentSpan& span = lease.Spans[k - 1];
    // Stopping here relies on runs being in ascending order of To.
    if (span.To + span.Length <= from) break;
    const std::size_t skip = span.To < from ? static_cast<std::size_t>(from - span.To) : 0;
    std::memcpy(span.To + skip, span.From->Bytes + span.At + skip, span.Length - skip);
    // Count is unchanged, so even a run cut to 0 keeps its entry until the lease ends.
    span.Length = skip;
  }
}

void EndTextLease(TextLease& lease) {
  if (lease.Owned != nullptr) {
    std::memcpy(lease.OwnedTo, lease.Owned, lease.OwnedLength);
    std::free(lease.Owned);
    // Gives back Charged, since a tail copy may have shortened OwnedLength.
    lease.Budget->fetch_sub(lease.Charged, std::memory_order_relaxed);
    lease.Owned = nullptr;
  }
  EndLentPieces(lease);
}

}  // namespace collect
