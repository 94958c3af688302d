#pragma once
// Matches a function through a pointer table: when a matched function uses a table that holds
// the function's address, the partner is the function at the same position of the equally long
// table that the matched function's other version uses. Sound because tables of handlers keep
// their layout when the handlers change.
#include <cstdint>
#include <vector>

#include "analysis/Records.h"
#include "matching/MatchLookups.h"

namespace qm {

struct MatchRun;

/// True when some matched user u1 of a table holding p (in p's `tableUsers` order), with partner
/// u2, has a block whose `tableTargets` hold p at position i (`find`) while a block of u2 has
/// `tableTargets` of the same length with q's start address at position i. Users that name no
/// record, and users whose partner is not loaded, are passed over.
bool sameTablePosition(const FunctionRecord& p, const FunctionRecord& q, MatchLookups& lookups);

/// The start addresses q may have for `sameTablePosition` (p, q) to be 1, in the order found
/// (duplicates possible).
void tablePartnerStarts(const FunctionRecord& p, MatchLookups& lookups, std::vector<uint32_t>& out);

/// The table pass, one sweep: each unmatched first-version function with table users, in order,
/// takes the first waiting second-version function with table users that stands at its table
/// position, as a changed pair. Returns the number of pairs made.
uint32_t matchThroughTables(MatchRun& run);

}  // namespace qm
