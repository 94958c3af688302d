#pragma once
// The working state of one run: the state each layer owns (the analysis being taken, the
// match lists of a comparison, the result rows), together. One Workspace is created fresh for
// each run (take, compare, pair comparison) and dropped after it, which gives every run the
// empty start the algorithms rely on. Each layer's operations take only their own part.
#include "analysis/AnalysisState.h"
#include "matching/MatchState.h"
#include "report/ResultRows.h"

namespace qm {

struct Workspace : AnalysisState, MatchState {
    ResultLists results;
};

}  // namespace qm
