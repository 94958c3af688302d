#include "matching/MatchSteps.h"

#include "host/Platform.h"
#include "matching/ChangeMeasure.h"
#include "matching/ClassifyChanged.h"
#include "matching/CodeIdentity.h"
#include "matching/ExtendedMatch.h"
#include "matching/MatchAddressOrder.h"
#include "matching/MatchAnchors.h"
#include "matching/MatchByFullName.h"
#include "matching/MatchCallGraph.h"
#include "matching/MatchConfidence.h"
#include "matching/MatchByName.h"
#include "matching/MatchIdentical.h"
#include "matching/MatchLists.h"
#include "matching/MatchRecheckExact.h"
#include "matching/MatchRecheckNeighbours.h"
#include "matching/MatchSameShape.h"
#include "matching/MatchTableSlots.h"
#include "matching/MatchThroughCallers.h"
#include "matching/MatchThroughTables.h"

namespace qm {

namespace {

// The table. A new step is a file of its own with a `void (MatchRun&)` entry point and one line
// here; an extended step (.extended = true) goes after "recheck-changed" and before "classify"
// (the full-name step alone stands first), and runs in the default mode only. The literal form in the tests has a step of the same
// name for every line, and refuses a table it does not know.
const MatchStep Steps[] = {
    // Names in full from the features files, before the name pass compares what the records
    // keep of them (an extended step that stands first: names decide before any shape). The
    // functions whose names found no partner wait aside until "named-unmatched".
    {.name = "full-names",
     .drains = PendingFirstList | PendingSecondList,
     .fills = IdenticalPairList | ChangedPairList,
     .needsSymbols = true,
     .extended = true,
     .run = matchByFullName},
    {.name = "names",
     .drains = PendingFirstList | PendingSecondList,
     .fills = IdenticalPairList | ChangedPairList,
     .needsSymbols = true,
     .run = matchByName},
    {.name = "identical",
     .drains = PendingFirstList | PendingSecondList,
     .fills = IdenticalPairList | DeferredFirstList,
     .run = matchIdentical},
    {.name = "same-shape",
     .drains = DeferredFirstList | PendingSecondList,
     .fills = ChangedPairList,
     .run = matchSameShape},
    // Every deferred function once, then sweeps over the unmatched ones until one makes no pair.
    {.name = "callers",
     .drains = DeferredFirstList | PendingSecondList | UnmatchedFirstList,
     .fills = ChangedPairList | UnmatchedFirstList,
     .run = matchCallersPass},
    {.name = "tables",
     .drains = UnmatchedFirstList | PendingSecondList,
     .fills = ChangedPairList,
     .run = [](MatchRun& run) { matchThroughTables(run); }},
    {.name = "rest-of-second",
     .drains = PendingSecondList,
     .fills = UnmatchedSecondList,
     .run = leaveRestUnmatched},
    {.name = "recheck-changed",
     .drains = ChangedPairList,
     .fills = IdenticalPairList,
     .run = [](MatchRun& run) { promoteIdenticalChanged(run.ws); }},
    // Extended steps go here.
    // The weak pairs of the identical and same-shape passes, before anything builds on them.
    {.name = "recheck-exact",
     .drains = IdenticalPairList | ChangedPairList,
     .fills = UnmatchedFirstList | UnmatchedSecondList,
     .extended = true,
     .run = recheckExactPairs},
    {.name = "anchors",
     .drains = UnmatchedFirstList | UnmatchedSecondList,
     .fills = ChangedPairList,
     .extended = true,
     .run = matchAnchors},
    {.name = "call-graph",
     .drains = UnmatchedFirstList | UnmatchedSecondList,
     .fills = ChangedPairList,
     .extended = true,
     .run = matchCallGraph},
    {.name = "table-slots",
     .drains = UnmatchedFirstList | UnmatchedSecondList,
     .fills = ChangedPairList,
     .extended = true,
     .run = matchTableSlots},
    // Address order, then the call graph again from its pairs.
    {.name = "address-order",
     .drains = UnmatchedFirstList | UnmatchedSecondList,
     .fills = ChangedPairList,
     .extended = true,
     .run = matchAddressOrder},
    // The pairs made by similarity (of the callers, same-shape and extended steps) that the
    // pairs around them contradict, once all are made.
    {.name = "recheck-neighbours",
     .drains = ChangedPairList,
     .fills = ChangedPairList | UnmatchedFirstList | UnmatchedSecondList,
     .extended = true,
     .run = recheckNeighbourPairs},
    // The extended steps' pairs of identical one-block functions, as recheck-changed does.
    {.name = "recheck-extended",
     .drains = ChangedPairList,
     .fills = IdenticalPairList,
     .extended = true,
     .run = [](MatchRun& run) { promoteIdenticalChanged(run.ws); }},
    // Last before the classification: what the full-name step set aside.
    {.name = "named-unmatched",
     .drains = 0,
     .fills = UnmatchedFirstList | UnmatchedSecondList,
     .needsSymbols = true,
     .extended = true,
     .run = leaveNamedUnmatched},
    // Once every pair is made: identical means the same instructions, whatever the checksums.
    {.name = "same-code",
     .drains = IdenticalPairList | ChangedPairList,
     .fills = IdenticalPairList | ChangedPairList,
     .extended = true,
     .run = settleIdentityByCode},
    {.name = "classify",
     .drains = ChangedPairList,
     .fills = SuspiciousPairList | DoubleSuspiciousPairList,
     .run = [](MatchRun& run) { classifyChanged(run.ws); }},
};

}  // namespace

std::span<const MatchStep> matchStepTable() { return Steps; }

std::vector<const MatchStep*> matchSteps(const MatchOptions& options) {
    std::vector<const MatchStep*> out;
    for (const MatchStep& step : Steps) {
        if (step.needsSymbols && !options.useSymbols) continue;
        if (step.extended && options.mode != MatchMode::Default) continue;
        out.push_back(&step);
    }
    return out;
}

void notePairs(MatchState& ws, std::string_view step) {
    for (const PairList* list : {&ws.identicalPairs, &ws.changedPairs, &ws.suspiciousPairs,
                                 &ws.doubleSuspiciousPairs})
        for (uint32_t k = 0; k < list->count(); ++k)
            ws.pairNotes.try_emplace(list->first.get(k), PairNote{std::string(step), -1, -1});
}

void matchFunctions(MatchState& ws, MessageSink& messages, const MatchOptions& options) {
    MatchRun run(ws, messages);
    run.namesUsed = options.useSymbols;
    run.threads = options.threads ? options.threads : usableCores();
    for (FunctionRecord* q : ws.pendingSecond) run.pendingSecond.push(q);
    keepOnly(ws.pendingSecond, {});
    ws.extendedRan = options.mode == MatchMode::Default;
    for (const MatchStep* step : matchSteps(options)) {
        step->run(run);
        notePairs(ws, step->name);
    }
    if (ws.extendedRan) {
        weighConfidence(run);
        noteChanges(run);
    }
}

}  // namespace qm
