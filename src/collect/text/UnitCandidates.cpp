/*
 * Holds a caller's sorted array as an atomic pointer and count, which lookups search by bisection
 * without copying it.
 */
#include "collect/text/UnitCandidates.h"

#include <algorithm>
#include <atomic>

namespace collect {

namespace {

std::atomic<const std::uint64_t*> extraCandidates{nullptr};
std::atomic<std::size_t> extraCount{0};

}  // namespace

void SetExtraUnitCandidates(const std::uint64_t* bits, std::size_t count) {
  // A lookup that starts between these stores reads count 0 and finds nothing.
  extraCount.store(0);
  extraCandidates.store(bits);
  extraCount.store(bits == nullptr ? 0 : count);
}

std::uint64_t NextExtraCandidate(std::uint64_t from) {
  const std::size_t count = extraCount.load();
  const std::uint64_t* const bits = extraCandidates.load();
  if (count == 0 || bits == nullptr) return ~std::uint64_t{0};
  const std::uint64_t* const at = std::lower_bound(bits, bits + count, from);
  // With offsets 80 and 200, from 80 gives 80, 81 gives 200, and 201 gives ~0.
  return at == bits + count ? ~std::uint64_t{0} : *at;
}

}  // namespace collect
