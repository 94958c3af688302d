#pragma once
#include "matching/MatchLists.h"

namespace qm {

/// Pairs unmatched callees and callers of matched pairs, strictest first (MatchCallGraph.cpp).
void matchCallGraph(MatchRun& run);

}  // namespace qm
