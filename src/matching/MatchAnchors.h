#pragma once
#include "matching/MatchLists.h"

namespace qm {

/// Pairs the unmatched functions that hold a rare feature alone on each side (ExtendedMatch.h).
void matchAnchors(MatchRun& run);

}  // namespace qm
