#pragma once
// The page of one matched pair of functions: both flow graphs side by side, laid out by dot,
// with the blocks' texts aligned pair by pair; as aligned lists when a layout fails.
#include <cstdint>
#include <string>

#include "analysis/Records.h"
#include "files/DisassemblyFile.h"
#include "matching/MatchState.h"
#include "report/GraphLayout.h"

namespace qm {

/// A page of the report.
struct HtmlPage {
    std::string html;
    /// The graphs are shown as lists (a layout failed or ran past its time).
    bool listed = false;
    /// Why, when listed.
    std::string layoutProblem;
};

/// The page of a pair whose blocks carry their pairing (matchId, matchKind), with the block
/// texts from the two disassembly text files (empty texts when a file is not open). The page
/// sits in pairs/ of the report, so its assets are at ../assets/.
/// `note`, when given, says how the comparison made the pair (shown beside the category).
/// The addresses (and "sub_" names, ownDisplayName) are shown as each program has them, by
/// the two origins.
HtmlPage pairPageHtml(const FunctionRecord& first, const FunctionRecord& second, uint32_t category,
                      const PairNote* note, DisassemblyReader& firstTexts, DisassemblyReader& secondTexts,
                      const LayoutLimits& limits, const AddressOrigin& firstOrigin = {},
                      const AddressOrigin& secondOrigin = {});

}  // namespace qm
