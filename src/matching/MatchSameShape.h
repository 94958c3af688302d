#pragma once
// Matches functions of the same shape: equal graph signatures and equal instruction totals,
// the first function having more than one block and some instructions. Sound because the
// signature fixes the numbered links and calls per block, which small edits leave alone.
#include "analysis/Records.h"

namespace qm {

struct MatchRun;

/// True when p has more than one block and a non-zero instruction total, the totals are equal and
/// the signatures are equal. Only p is held to the block and zero limits.
bool isSameShape(const FunctionRecord& p, const FunctionRecord& q);

/// The same-shape pass: each deferred first-version function, in order, takes the first
/// waiting second-version function of the same shape, as a changed pair.
void matchSameShape(MatchRun& run);

}  // namespace qm
