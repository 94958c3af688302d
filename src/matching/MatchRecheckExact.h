#pragma once
#include "matching/MatchLists.h"

namespace qm {

/// Undoes the weak pairs of the identical and same-shape passes that their neighbourhood does
/// not support, before the extended steps propagate from them (MatchRecheckExact.cpp).
void recheckExactPairs(MatchRun& run);

}  // namespace qm
