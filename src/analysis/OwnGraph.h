#pragma once
// A function's own graph. Block discovery follows every jump wherever it leads, so a function
// that ends in a jump to another function (a tail call) takes that function's blocks into its
// graph, and the functions those reach: a getter of three instructions can hold hundreds, and
// a change in the function jumped to shows as a change of every function that jumps to it. The
// comparison's default mode compares each function's own code instead: a jump to the start of
// another function ends the graph there, as a call would, and that function counts as a
// callee of the block that jumps to it. The analysis file keeps the graphs as discovered; the
// own graphs are made from them when a comparison loads them.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "analysis/FunctionFeatures.h"
#include "analysis/Records.h"

namespace qm {

/// What the own graphs of a set changed.
struct OwnGraphCuts {
    /// Records whose graph was cut.
    uint32_t records = 0;
    /// Blocks left out of them (those of the functions jumped to).
    uint32_t blocksLeftOut = 0;
};

/// The text of a block as the disassembly text file holds it: one line per instruction, each
/// ending in "\n"; empty when there is none.
using BlockTextOf = std::function<std::string_view(const BlockRecord&)>;

/// Cuts every record of `set` to its own code. A record none of whose blocks leads to the
/// start of another function of the set is left exactly as it is. In the others:
/// - a successor link to the start of another function becomes a callee of the block (after
///   its own callees, in link order);
/// - a block that runs on into another function (its jump to that function was left out and
///   the function's first block merged into it: the function is one the block refers to, not
///   one it calls, and the block's text ends with the text of that function's first block)
///   ends before it: its instruction count, checksum, callees and string literals lose those
///   of that first block as the analysis file holds them, the function becomes its callee,
///   it has no successors, and its `ownLines` says how many lines of its text remain its own;
/// - a first block that lies at another function's start (a function that is only a jump
///   there) becomes an empty block at the function's own start that calls that function;
/// - the blocks no longer reached from the first are left out;
/// then the instruction total, edge and callee counts, graph checksums, depths, exit
/// distances, weights (each block's code references counted as its links from the own graph,
/// the first block's once more), numbers and the signature are made again. Every decision is
/// taken on the records as loaded, before any is cut. `features`, when it holds one entry per
/// record (the set's features file, in record order), loses the same blocks and literals, and
/// a record that is cut loses its mark of text features taken (FunctionFeatures::textTaken).
OwnGraphCuts cutToOwnCode(FunctionSet& set, FeatureSet* features, const BlockTextOf& textOf);

/// For each record of `set`, 1 when cutToOwnCode might change it, whatever the block texts
/// (the records it changes are among these), else 0; every record when the list holds a null.
std::vector<uint8_t> mayBeCutToOwnCode(const FunctionSet& set);

}  // namespace qm
