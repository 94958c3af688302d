#pragma once
#include "matching/MatchLists.h"

namespace qm {

/// Pairs the free functions that fill the same slot of two tables of function pointers that
/// stand for each other, then the call graph from those pairs (MatchTableSlots.cpp).
void matchTableSlots(MatchRun& run);

}  // namespace qm
