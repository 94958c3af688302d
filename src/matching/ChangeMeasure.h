#pragma once
// How much a matched pair changed, for finding the patch among the changed pairs: a measure
// that leaves out what only follows relocation (moved call targets, shifted data addresses:
// the lines are compared as the identity test compares them) and weighs what a patch does:
// blocks added or removed, instructions changed, calls made or given up, constants, strings
// and comparisons changed. And the kind of the change: the code, only its constants or the
// data it refers to, or only the addresses (an identical pair).
#include <cstdint>
#include <string>
#include <vector>

#include "matching/MatchLookups.h"
#include "matching/MatchState.h"

namespace qm {

struct MatchRun;

/// What differs between the two functions of a pair, each counted as the size of the
/// difference of two multisets (what one side has more of than the other, both ways).
struct ChangeCounts {
    uint32_t blocks = 0;        ///< blocks whose instructions are found on one side only
    uint32_t instructions = 0;  ///< instruction lines found on one side only, the larger side
    uint32_t calls = 0;         ///< calls and imports that lead to no partner on the other side
    /// Constants that are not addresses. When the values of one side that the other lacks all
    /// moved by one amount, two or more of them (line numbers after lines added above the
    /// function, a renumbered list of codes), they are a renumbering: not counted here, and
    /// neither are the line and the two blocks each of them changed.
    uint32_t constants = 0;
    uint32_t strings = 0;       ///< string literals referred to
    uint32_t comparisons = 0;   ///< comparisons and tests (a changed bound shows here)
};

/// The counts of a pair; all zero when the features of either function are missing.
ChangeCounts countChanges(const MatchState& ws, MatchLookups& lookups, const FunctionRecord& p,
                          const FunctionRecord& q);

/// The measure of the counts: higher is more changed, 0 for nothing beyond relocation.
/// Instructions weigh 1, blocks 2, constants and comparisons 3, calls and strings 4.
double changeMeasure(const ChangeCounts& c);

/// A pair as mostChangedPairs lists it: its first function and its note.
struct ChangedPair {
    const FunctionRecord* first;
    const PairNote* note;
};

/// The pairs whose change was measured above 0, the most changed first (among equals, in the
/// address order of their first functions), at most `most` of them.
std::vector<ChangedPair> mostChangedPairs(const MatchState& ws, size_t most);

/// Notes the change and its kind in every pair's note (the default mode's last step, after
/// the classification): an identical pair changed by addresses only (0); a pair whose lines
/// differ in numbers and strings alone, block by block in the same graph with the same calls,
/// "constants or data"; any other "code" (at least 1). Does nothing unless the features of
/// both sets are loaded.
void noteChanges(MatchRun& run);

}  // namespace qm
