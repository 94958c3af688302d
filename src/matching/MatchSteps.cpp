#include "matching/MatchSteps.h"

#include "matching/ClassifyChanged.h"
#include "matching/MatchByName.h"
#include "matching/MatchIdentical.h"
#include "matching/MatchLists.h"
#include "matching/MatchSameShape.h"
#include "matching/MatchThroughCallers.h"
#include "matching/MatchThroughTables.h"

namespace qm {

namespace {

// The table. A new step is a file of its own with a `void (MatchRun&)` entry point and one line
// here; an extended step (extended = true) goes after "recheck-changed" and before "classify",
// and runs in the default mode only. The literal form in the tests has a step of the same
// name for every line, and refuses a table it does not know.
const MatchStep Steps[] = {
    // name               drains                                   fills
    {"names",             PendingFirstList | PendingSecondList,    IdenticalPairList | ChangedPairList,
     /*needsSymbols*/ true, /*extended*/ false, matchByName},
    {"identical",         PendingFirstList | PendingSecondList,    IdenticalPairList | DeferredFirstList,
     false, false, matchIdentical},
    {"same-shape",        DeferredFirstList | PendingSecondList,   ChangedPairList,
     false, false, matchSameShape},
    {"callers",           DeferredFirstList | PendingSecondList | UnmatchedFirstList,
                          ChangedPairList | UnmatchedFirstList,
     false, false, matchCallersPass},
    {"tables",            UnmatchedFirstList | PendingSecondList,  ChangedPairList,
     false, false, [](MatchRun& run) { matchThroughTables(run); }},
    {"rest-of-second",    PendingSecondList,                       UnmatchedSecondList,
     false, false, leaveRestUnmatched},
    {"recheck-changed",   ChangedPairList,                         IdenticalPairList,
     false, false, [](MatchRun& run) { promoteIdenticalChanged(run.ws); }},
    {"classify",          ChangedPairList,                         SuspiciousPairList | DoubleSuspiciousPairList,
     false, false, [](MatchRun& run) { classifyChanged(run.ws); }},
};

}  // namespace

std::span<const MatchStep> matchStepTable() { return Steps; }

std::vector<const MatchStep*> matchSteps(const MatchOptions& options) {
    std::vector<const MatchStep*> out;
    for (const MatchStep& step : Steps) {
        if (step.needsSymbols && options.useSymbols != 1) continue;
        if (step.extended && options.mode != MatchMode::Default) continue;
        out.push_back(&step);
    }
    return out;
}

void matchFunctions(MatchState& ws, MessageSink& messages, const MatchOptions& options) {
    MatchRun run(ws, messages);
    for (FunctionRecord* q : ws.pendingSecond) run.pendingSecond.push(q);
    keepOnly(ws.pendingSecond, {});
    for (const MatchStep* step : matchSteps(options)) step->run(run);
}

void matchFunctions(MatchState& ws, MessageSink& messages, int useSymbols) {
    MatchOptions options;
    options.useSymbols = useSymbols;
    matchFunctions(ws, messages, options);
}

}  // namespace qm
