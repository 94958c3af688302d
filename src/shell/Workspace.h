#pragma once
// The working state of one run: every collection the design keeps for the length of a run.
// One Workspace is created fresh for each run (take, compare, pair comparison) and dropped
// after it, which gives every run the empty start the algorithms rely on.
#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/Records.h"
#include "containers/List.h"

namespace qm {

using RecordList = BasicList<FunctionRecord*>;

/// Two parallel lists: entry i of `first` and entry i of `second` form pair i.
struct PairList {
    RecordList first;
    RecordList second;
    uint32_t count() const { return first.count(); }
};

/// The rows of the results: category code and the two start addresses (0 where none).
struct ResultLists {
    List categories;
    List firstAddresses;
    List secondAddresses;
};

struct Workspace {
    // Function sets: the analysis being taken, and the two loaded for a comparison.
    FunctionSet analysisSet;
    FunctionSet firstSet;
    FunctionSet secondSet;

    // Match lists.
    PairList identicalPairs;
    PairList suspiciousPairs;
    PairList doubleSuspiciousPairs;
    PairList changedPairs;
    RecordList unmatchedFirst;
    RecordList unmatchedSecond;
    RecordList pendingFirst;
    RecordList pendingSecond;
    RecordList deferredFirst;

    // Analysis scratch: the blocks of the function being analysed, in creation order, owned
    // here until the record takes them.
    std::vector<std::unique_ptr<BlockRecord>> workBlocks;
    List orphanSites;
    List undefinedStarts;
    int32_t lastBlockId = 0;

    ResultLists results;

    // Scratch lists that one operation empties at the start of each use.
    List tableScratch;
    List walkVisited;
    List onPath;
};

}  // namespace qm
