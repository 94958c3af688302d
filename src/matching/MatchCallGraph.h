#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "matching/MatchLists.h"

namespace qm {

/// Pairs unmatched callees and callers of matched pairs, strictest first (MatchCallGraph.cpp).
void matchCallGraph(MatchRun& run);

/// The same from these pairs (first index, second index) alone, and from the pairs it makes.
void matchCallGraphFrom(MatchRun& run, const std::vector<std::pair<uint32_t, uint32_t>>& seeds);

}  // namespace qm
