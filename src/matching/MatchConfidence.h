#pragma once
#include "matching/MatchLists.h"

namespace qm {

/// Measures the similarity and confidence of every pair not measured yet, and weighs every
/// uncertain pair's confidence by how its matched neighbours agree (MatchConfidence.cpp).
/// Run once every step has paired what it could; pairs nothing.
void weighConfidence(MatchRun& run);

}  // namespace qm
