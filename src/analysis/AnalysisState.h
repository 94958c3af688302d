#pragma once
// The analysis layer's state for one run of take: the set being built and the scratch of the
// function being analysed. Created fresh for each run, which gives the algorithms the empty
// start they rely on.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "analysis/Records.h"
#include "containers/List.h"

namespace qm {

struct AnalysisState {
    /// The analysis being taken.
    FunctionSet analysisSet;

    // Analysis scratch: the blocks of the function being analysed, in creation order, owned
    // here until the record takes them.
    std::vector<std::unique_ptr<BlockRecord>> workBlocks;
    List orphanSites;
    List undefinedStarts;
    int32_t lastBlockId = 0;

    // Scratch lists that one operation empties at the start of each use.
    List tableScratch;
    List walkVisited;

    /// Where the walk back over ordinary flow from an address ends, for the addresses walked
    /// through so far (the database does not change while an analysis is taken): a run of
    /// code outside every function calls out from many places, and each walk from one of
    /// them would otherwise step back through the whole run again.
    struct FlowWalkEnd {
        enum Kind : uint8_t { Reached, Begins, Circles } kind;
        /// Reached: the first address with a jump to it or inside a function; Begins: the
        /// address that nothing leads into.
        uint32_t address;
    };
    std::unordered_map<uint32_t, FlowWalkEnd> flowWalkEnds;

    /// Where the walk back from a pointer slot to its table's head ends, for the slots walked
    /// through so far: every function of a table of thousands would otherwise walk back
    /// through the slots before its own. `steps` counts the slots from the remembered one to
    /// the head, which may be more than a walk is allowed to go.
    struct TableWalkEnd {
        uint32_t head;
        uint64_t steps;
    };
    std::unordered_map<uint32_t, TableWalkEnd> tableWalkEnds;

    /// Code references to the popular block starts counted so far (the database does not change while
    /// an analysis is taken). A popular tail-call target is a block of every function that
    /// jumps there; counting its references once keeps the weights linear in the references.
    std::unordered_map<uint32_t, uint32_t> codeRefCounts;
};

}  // namespace qm
