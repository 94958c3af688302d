#pragma once
// Lookups over the blocks of one function and over lists and sets of records. Every lookup
// takes the first match in list order: list order decides ties, so an index below answers
// exactly as the scan it replaces.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "analysis/Records.h"
#include "containers/List.h"

namespace qm {

/// The blocks of a function in their order: the scratch blocks of the function being
/// analysed, or a record's `blocks`.
using BlockSequence = std::vector<std::unique_ptr<BlockRecord>>;

/// The first block of `blocks`, in order, whose startAddress equals `address`; null when none.
/// A linear scan; use BlockIndex for repeated lookups.
BlockRecord* blockByStart(const BlockSequence& blocks, uint32_t address);

/// Empties `out`, then appends, in `blocks` order, every block of the record whose successors
/// contain `block.startAddress`. A block listing that address twice is appended once; a block
/// that is its own successor is its own predecessor. `block` need not belong to the record.
/// True when `out` is not empty.
bool blockPredecessors(const FunctionRecord& record, const BlockRecord& block,
                       std::vector<BlockRecord*>& out);

/// Sets `visited` to 0 on every block of the record's `blocks`.
void clearVisited(FunctionRecord& record);

/// The first record of `records`, in order, whose startAddress equals `address`; null when
/// none. A linear scan; use RecordIndex for repeated lookups.
FunctionRecord* recordByStart(const BasicList<FunctionRecord*>& records, uint32_t address);

/// The record of `set` whose start is `address`: the position that `find` gives in the set's
/// start list (a binary search when that list is marked sorted and holds more than two
/// entries, else the lowest position), and the record at that position of the record list.
/// Null when the address is not in the start list (or the record list is shorter).
FunctionRecord* setRecordByStart(const FunctionSet& set, uint32_t address);

/// blockByStart for repeated lookups over a sequence whose blocks and start addresses do not
/// change while the index is in use (blocks may be appended, then `add` them).
class BlockIndex {
public:
    BlockIndex() = default;
    explicit BlockIndex(const BlockSequence& blocks);
    /// Records `block` at `position` unless an earlier block has the same start.
    void add(BlockRecord* block, uint32_t position);
    /// Same answer as blockByStart over the indexed sequence.
    BlockRecord* byStart(uint32_t address) const;
    /// Position of that block in the sequence, or -1.
    int64_t positionOf(uint32_t address) const;
    bool contains(uint32_t address) const { return first_.count(address) != 0; }

private:
    struct Entry {
        BlockRecord* block;
        uint32_t position;
    };
    std::unordered_map<uint32_t, Entry> first_;
};

/// blockPredecessors of every start address at once, for a record whose blocks and
/// successor lists do not change while the index is in use.
class PredecessorIndex {
public:
    explicit PredecessorIndex(const FunctionRecord& record);
    /// The blocks that blockPredecessors(record, b, out) gives for a block b whose
    /// startAddress is `address`, in the same order; empty when none.
    const std::vector<BlockRecord*>& of(uint32_t address) const;

private:
    std::unordered_map<uint32_t, std::vector<BlockRecord*>> preds_;
    std::vector<BlockRecord*> none_;
};

/// recordByStart for repeated lookups over a record list that only grows at its end while
/// the index is in use (call `add` for every record pushed after construction).
class RecordIndex {
public:
    RecordIndex() = default;
    explicit RecordIndex(const BasicList<FunctionRecord*>& records);
    void add(FunctionRecord* record);
    /// Same answer as recordByStart over the indexed list.
    FunctionRecord* byStart(uint32_t address) const;

private:
    std::unordered_map<uint32_t, FunctionRecord*> first_;
};

}  // namespace qm
