#pragma once
// The graph signature: the shape of a function's block graph as text, without any address.
// One piece "%i(%i)-%i(%i)," per link between numbered blocks: source number, its callee count,
// successor number, its callee count; grouped by source number, ascending, and within one
// source by successor number, ascending.
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/Records.h"
#include "host/HostServices.h"

namespace qm {

/// The signature text of a record. Needs the record's blocks with their successors and callees
/// (not its caller table). A successor that is a block without a number shows
/// "bb %x = ID -1\n" through `host` and still gives its piece. The record is not changed.
/// Expects the numbered blocks to carry 0 to n-1 once each and every successor to name a block
/// of the record (the analysis loader refuses records that break this).
std::string buildGraphSignature(const FunctionRecord& record, HostServices& host);

/// The same, saying nothing: the start address of each unnumbered successor that would show
/// its line is appended to `unnumbered`, in the order the lines would come. Touches nothing
/// shared, so records may be signed on several threads at once.
std::string buildGraphSignature(const FunctionRecord& record, std::vector<uint32_t>& unnumbered);

/// The first block, in `blocks` order, whose `blockId` equals `id`; null when none does.
BlockRecord* blockById(const FunctionRecord& record, int32_t id);

/// The first block, in `blocks` order, whose `matchId` equals `id`; null when none does.
BlockRecord* blockByMatchId(const FunctionRecord& record, int32_t id);

}  // namespace qm
