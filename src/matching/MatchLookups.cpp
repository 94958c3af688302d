/*
 * Routes each start-address lookup to a linear scan or an index; the record indexes are built in
 * the constructor, the block indexes one record at a time on demand.
 */
#include "matching/MatchLookups.h"

namespace qm {

namespace {
/// Below this many blocks a scan is as quick as an index.
constexpr size_t BlockIndexThreshold = 16;
}  // namespace

BlockRecord* BlockLookup::find(const FunctionRecord& record, uint32_t start) {
    if (literal_ || record.blocks.size() < BlockIndexThreshold) return blockByStart(record.blocks, start);
    auto it = indexes_.find(&record);
    // The key is the record's address, so a record must stay in place while this lookup lives.
    if (it == indexes_.end()) it = indexes_.emplace(&record, BlockIndex(record.blocks)).first;
    return it->second.byStart(start);
}

MatchLookups::MatchLookups(const MatchState& ws, bool literal)
    : ws_(ws), literal_(literal), blocks_(literal) {
    // Both sets must be loaded by now, as the indexes are built from the lists as they stand here.
    if (!literal_) {
        first_ = RecordIndex(ws.firstSet.records);
        second_ = RecordIndex(ws.secondSet.records);
    }
}

FunctionRecord* MatchLookups::firstByStart(uint32_t start) const {
    return literal_ ? recordByStart(ws_.firstSet.records, start) : first_.byStart(start);
}

FunctionRecord* MatchLookups::secondByStart(uint32_t start) const {
    return literal_ ? recordByStart(ws_.secondSet.records, start) : second_.byStart(start);
}

}  // namespace qm
