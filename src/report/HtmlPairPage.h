#pragma once
// The page of one matched pair of functions: both flow graphs side by side, laid out in the
// browser when the page is opened (assets/pair.js with the layout library, assets/layout.js),
// with the blocks' texts aligned pair by pair. The page carries its blocks, their texts, their
// links and their pairing as data in a script element, so writing it costs no layout; the
// callers and callees of both functions with their partners are listed as links.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/Records.h"
#include "containers/AddressOrigin.h"
#include "matching/MatchState.h"

namespace qm {

/// What the pair pages say of the functions around a pair: for each function of either side
/// (by start address), its partner on the other side and whether the two have a page.
struct FunctionPartners {
    struct Entry {
        const FunctionRecord* record = nullptr;
        const FunctionRecord* partner = nullptr;  ///< null when unmatched
        bool hasPage = false;
        uint32_t category = 0;
    };
    std::unordered_map<uint32_t, Entry> first, second;
};

/// The page of a pair whose blocks carry their pairing (matchId, matchKind), with the block
/// texts of each side (one per block, as blockTexts reads them; a missing text is empty). The
/// page sits in pairs/ of the report, so its assets are at ../assets/.
/// `note`, when given, says how the comparison made the pair (shown beside the category).
/// The addresses (and "sub_" names, ownDisplayName) are shown as each program has them, by
/// the two origins, and so are the names of the neighbours' pages.
std::string pairPageHtml(const FunctionRecord& first, const FunctionRecord& second, uint32_t category,
                         const PairNote* note, const std::vector<std::string>& firstTexts,
                         const std::vector<std::string>& secondTexts, const FunctionPartners& partners,
                         const AddressOrigin& firstOrigin = {}, const AddressOrigin& secondOrigin = {});

}  // namespace qm
