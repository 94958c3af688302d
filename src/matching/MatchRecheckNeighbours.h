#pragma once
#include "matching/MatchLists.h"

namespace qm {

/// Undoes the extended steps' pairs that the pairs around them contradict, refuses them, and
/// follows the call graph again from what is left (MatchRecheckNeighbours.cpp).
void recheckNeighbourPairs(MatchRun& run);

}  // namespace qm
