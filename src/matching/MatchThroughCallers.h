#pragma once
// Matches a function through a matched caller: both versions of the caller are walked block by
// block in step from their entries while the blocks correspond; the first corresponding pair in
// which the first block calls the function, with equally many calls on both sides, names the
// partner at the same call position. Sound because a matched caller that kept its shape up to
// the call still calls the same function there.
#include <cstdint>

#include "analysis/Records.h"
#include "host/MessageSink.h"
#include "matching/MatchLookups.h"

namespace qm {

struct MatchRun;

/// True when blocks b1 (of c1) and b2 (of c2) correspond: equal checksums; or, while depth is
/// below maxDepth, the same non-zero number of successors, each pair of successors at equal
/// positions corresponding at depth + 1. Blocks are looked up by start address in their own
/// record (through `blocks` when given, otherwise by a scan of `blocks`); a successor that names
/// no block makes the pair not correspond.
bool successorsAgree(int maxDepth, int depth, const FunctionRecord& c1, const FunctionRecord& c2,
                     const BlockRecord& b1, const BlockRecord& b2, BlockLookup* blocks = nullptr);

/// True when b1 and b2 look like a two-way branch whose targets were exchanged: different
/// checksums, equal instruction counts, two successors each, and with x0, x1 the successors of
/// b1 and y0, y1 those of b2: x0 differs from y0, x0 equals y1 and x1 equals y0 (by checksum).
bool branchesSwapped(const FunctionRecord& c1, const FunctionRecord& c2, const BlockRecord& b1,
                     const BlockRecord& b2, BlockLookup* blocks = nullptr);

/// The walk of a matched caller c1 and its partner c2 (both with blocks) looking for the
/// partner of p: depth first from the two entry blocks, following b1's successors in stored
/// order (crosswise after swapped branches), never entering a block of either caller twice.
/// Returns the partner, or null. Shows "warning: possible bad asociation %x - %x\n" when the
/// call position names a function of the second version that is already matched (that branch
/// of the walk then ends). Resets and sets the `visited` marks of both callers' blocks.
FunctionRecord* walkCallerBlocks(FunctionRecord& c1, const FunctionRecord& p, FunctionRecord& c2,
                                 MatchLookups& lookups, MessageSink& messages);

/// Tries p's caller entries in stored order; each whose caller record is matched (and whose
/// caller and partner have blocks) is walked. The first partner found, or null.
FunctionRecord* matchThroughCallers(const FunctionRecord& p, MatchLookups& lookups,
                                    MessageSink& messages);

/// The caller pass: every deferred function is tried once, in order, and left unmatched when
/// it finds no partner; then sweeps over the unmatched functions repeat (at least two) until a
/// sweep makes no match, since each match gives its callees a matched caller.
void matchCallersPass(MatchRun& run);

}  // namespace qm
