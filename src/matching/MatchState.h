#pragma once
// The matching layer's state for one comparison: the two function sets loaded for it and the
// match lists the passes move records between. Created fresh for each comparison, which gives
// the passes the empty start they rely on.
#include <cstdint>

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

struct MatchState {
    // Function sets: the two loaded for a comparison.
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
};

}  // namespace qm
