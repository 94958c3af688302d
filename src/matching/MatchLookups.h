#pragma once
// The lookups of the matching passes: a record of a loaded set's record list by start address,
// and a block of a record by start address. Each answers exactly what the linear scan in list
// order answers (the first entry that holds the value); the fast form takes it from an index
// built once, because the lists it indexes do not change while the passes run.
#include <cstdint>
#include <unordered_map>

#include "analysis/Lookups.h"
#include "analysis/Records.h"
#include "matching/MatchState.h"

namespace qm {

/// `blockByStart` over a record's `blocks`; records of many blocks get an index on first use,
/// kept for the rest of the run (blocks are not added or moved while matching).
class BlockLookup {
public:
    explicit BlockLookup(bool literal) : literal_(literal) {}
    BlockRecord* find(const FunctionRecord& record, uint32_t start);

private:
    bool literal_;
    std::unordered_map<const FunctionRecord*, BlockIndex> indexes_;
};

/// Everything the passes look up while they run. `literal` makes every lookup the plain scan
/// (used to check the indexes against it).
class MatchLookups {
public:
    MatchLookups(const MatchState& ws, bool literal);
    /// `recordByStart` over the first set's record list.
    FunctionRecord* firstByStart(uint32_t start) const;
    /// `recordByStart` over the second set's record list.
    FunctionRecord* secondByStart(uint32_t start) const;
    /// `blockByStart` over the record's blocks.
    BlockRecord* block(const FunctionRecord& record, uint32_t start) { return blocks_.find(record, start); }
    BlockLookup& blocks() { return blocks_; }

private:
    const MatchState& ws_;
    bool literal_;
    RecordIndex first_;
    RecordIndex second_;
    BlockLookup blocks_;
};

}  // namespace qm
