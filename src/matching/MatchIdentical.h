#pragma once
// Matches functions whose graphs are identical: equal instruction totals, equal graph checksums
// and equal graph signatures. Sound because the checksum covers every block's code along the
// links; a one-block function is trusted only when its checksum has bits in its low 12 bits.
#include "analysis/Records.h"
#include "matching/MatchState.h"

namespace qm {

struct MatchRun;

/// True when p and q have equal `instructionTotal`, equal `graphChecksum` and equal signatures.
bool isIdentical(const FunctionRecord& p, const FunctionRecord& q);

/// True when the identical pass tries p: more than one block, or a graph checksum whose low
/// 12 bits are not all zero.
bool identicalCanMatch(const FunctionRecord& p);

/// The identical pass: every waiting first-version function, in order, that the pass may try
/// takes the first waiting identical second-version function; the others are deferred.
/// Afterwards the first version's waiting list is empty.
void matchIdentical(MatchRun& run);

/// The re-check of changed pairs: a changed pair whose first function has exactly one block
/// and which is identical moves, in order, to the end of the identical pairs (its matched flags
/// stay set).
void promoteIdenticalChanged(MatchState& ws);

}  // namespace qm
