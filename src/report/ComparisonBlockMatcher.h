#pragma once
// The block matching of the pairs of one comparison, with the evidence the comparison gives:
// the pair comparison of browse, the pages of the HTML report and the results chooser's page
// of a pair all match the blocks of a pair of functions this way.
#include <memory>
#include <string>
#include <vector>

#include "analysis/Records.h"
#include "blockmatching/BlockEvidence.h"
#include "blockmatching/ExtendedBlockPairing.h"
#include "files/DisassemblyFile.h"
#include "matching/MatchState.h"
#include "report/ResultRows.h"

namespace qm {

/// Matches the blocks of pairs of functions of one comparison: matchBlocks, or with `extended`
/// matchBlocksExtended, whose evidence comes from the disassembly text files `firstTexts` and
/// `secondTexts` (a file that cannot be read gives blocks without text) and from the function
/// pairs of `results`, gathered once (`results` must outlive the matcher). `match` may run on
/// several threads at once, on pairs that share no record.
/// The text of each block of `record` from an open disassembly text file; empty for a block
/// whose text cannot be read.
std::vector<std::string> blockTexts(const FunctionRecord& record, DisassemblyReader& reader);

class ComparisonBlockMatcher {
public:
    ComparisonBlockMatcher(const ResultLists& results, std::string firstTexts, std::string secondTexts, bool extended);
    /// `origins` (when given, and with the extended steps) receives the step of each pair.
    void match(FunctionRecord& first, FunctionRecord& second, PairOrigins* origins = nullptr) const;
    /// The same with the blocks' texts read already (blockTexts), one per block of each.
    void match(FunctionRecord& first, FunctionRecord& second, const std::vector<std::string>& firstTexts,
               const std::vector<std::string>& secondTexts, PairOrigins* origins = nullptr) const;
    /// Takes the blocks' string literals from the features that `ws` holds for the records,
    /// when it holds them for both.
    void useFeaturesOf(const MatchState& ws) { features_ = &ws; }

private:
    std::unique_ptr<CalleeKeys> keys_;
    const MatchState* features_ = nullptr;
    std::string firstTexts_;
    std::string secondTexts_;
};

}  // namespace qm
