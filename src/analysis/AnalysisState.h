#pragma once
// The analysis layer's state for one run of take: the set being built and the scratch of the
// function being analysed. Created fresh for each run, which gives the algorithms the empty
// start they rely on.
#include <cstdint>
#include <memory>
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
};

}  // namespace qm
