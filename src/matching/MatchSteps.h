#pragma once
// The matching steps as one ordered table. Each step is a pass over the match lists: it takes
// records out of some lists and puts them into others, in list order, so the order of the
// steps decides which candidate wins. `matchFunctions` runs the table from top to bottom; the
// literal form in the tests follows the same table by name.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "host/MessageSink.h"
#include "matching/MatchState.h"

namespace qm {

struct MatchRun;

/// Which steps run. Exact keeps the passes every earlier output was made with; Default adds
/// the extended steps, which run after the re-check of the changed pairs and before the
/// classification.
enum class MatchMode { Exact, Default };

/// What a comparison is asked for besides its two files.
struct MatchOptions {
    /// Match by name first.
    bool useSymbols = true;
    MatchMode mode = MatchMode::Exact;
    /// Threads for the work that is independent per file or per function (reading the
    /// analyses, their signatures, the block texts' features); 0: one per core the process may
    /// run on. Every result and message is the same for any number.
    unsigned threads = 0;
};

/// The match lists, as bits of a set (what a step drains and fills).
enum MatchListBit : uint32_t {
    PendingFirstList = 1u << 0,
    PendingSecondList = 1u << 1,
    DeferredFirstList = 1u << 2,
    UnmatchedFirstList = 1u << 3,
    UnmatchedSecondList = 1u << 4,
    IdenticalPairList = 1u << 5,
    ChangedPairList = 1u << 6,
    SuspiciousPairList = 1u << 7,
    DoubleSuspiciousPairList = 1u << 8,
};
using MatchListSet = uint32_t;

/// One step of the matching.
struct MatchStep {
    /// The step's name, as messages and exported results call it.
    std::string_view name;
    /// The lists the step may take records (or pairs) out of.
    MatchListSet drains;
    /// The lists the step may add records (or pairs) to.
    MatchListSet fills;
    /// Runs only when the comparison uses symbols.
    bool needsSymbols = false;
    /// Runs only in MatchMode::Default (an extended step).
    bool extended = false;
    void (*run)(MatchRun& run) = nullptr;
};

/// Every step, in the order they run.
std::span<const MatchStep> matchStepTable();

/// The steps that run for these options, in order.
std::vector<const MatchStep*> matchSteps(const MatchOptions& options);

/// Runs the steps for these options on the records waiting in `pendingFirst` and
/// `pendingSecond` (the loaded sets, in set order). Afterwards every record stands in exactly
/// one category list and the waiting lists are empty. The steps show their lines in `messages`.
void matchFunctions(MatchState& ws, MessageSink& messages, const MatchOptions& options);


/// Notes `step` as the maker of every pair that has no note yet (run after each step, so the
/// note names the step that made the pair; a later step may read it).
void notePairs(MatchState& ws, std::string_view step);

}  // namespace qm
