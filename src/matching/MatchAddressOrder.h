#pragma once
#include "matching/MatchLists.h"

namespace qm {

/// Pairs unmatched functions lying in the same order between matched pairs, then propagates
/// through the call graph from the new pairs (MatchAddressOrder.cpp).
void matchAddressOrder(MatchRun& run);

}  // namespace qm
