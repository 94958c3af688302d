#pragma once
#include "matching/MatchLists.h"

namespace qm {

/// Undoes the pairs made by similarity that the pairs around them contradict, refuses them, and
/// follows the call graph again from what is left, until nothing more is undone
/// (MatchRecheckNeighbours.cpp).
void recheckNeighbourPairs(MatchRun& run);

}  // namespace qm
