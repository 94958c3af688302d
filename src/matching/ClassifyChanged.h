#pragma once
// Classifies the changed pairs: pairs of the same shape are suspicious +, pairs with equal
// signatures that fail the shape test are suspicious ++, the rest stay changed. Sound as a
// ranking because equal shapes say the edit did not touch the control flow.
#include "matching/MatchState.h"

namespace qm {

/// Splits `changedPairs`, in order: a pair that `isSameShape` goes to the end of
/// `suspiciousPairs`; a pair with equal signatures otherwise to the end of
/// `doubleSuspiciousPairs`; a pair whose signatures differ stays. Always 1.
int classifyChanged(MatchState& ws);

}  // namespace qm
