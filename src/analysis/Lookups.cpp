#include "analysis/Lookups.h"

namespace qm {

BlockRecord* blockByStart(const BlockSequence& blocks, uint32_t address) {
    for (const auto& b : blocks)
        if (b->startAddress == address) return b.get();
    return nullptr;
}

bool blockPredecessors(const FunctionRecord& record, const BlockRecord& block,
                       std::vector<BlockRecord*>& out) {
    out.clear();
    for (const auto& b : record.blocks)
        if (b->successors.contains(block.startAddress)) out.push_back(b.get());
    return !out.empty();
}

void clearVisited(FunctionRecord& record) {
    for (auto& b : record.blocks) b->visited = 0;
}

FunctionRecord* recordByStart(const BasicList<FunctionRecord*>& records, uint32_t address) {
    for (FunctionRecord* r : records)
        if (r->startAddress == address) return r;
    return nullptr;
}

FunctionRecord* setRecordByStart(const FunctionSet& set, uint32_t address) {
    uint32_t position = 0;
    if (!set.starts.find(address, &position)) return nullptr;
    return set.records.get(position);
}

BlockIndex::BlockIndex(const BlockSequence& blocks) {
    first_.reserve(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) add(blocks[i].get(), static_cast<uint32_t>(i));
}

void BlockIndex::add(BlockRecord* block, uint32_t position) {
    first_.emplace(block->startAddress, Entry{block, position});
}

BlockRecord* BlockIndex::byStart(uint32_t address) const {
    auto it = first_.find(address);
    return it == first_.end() ? nullptr : it->second.block;
}

int64_t BlockIndex::positionOf(uint32_t address) const {
    auto it = first_.find(address);
    return it == first_.end() ? -1 : static_cast<int64_t>(it->second.position);
}

PredecessorIndex::PredecessorIndex(const FunctionRecord& record) {
    for (const auto& b : record.blocks) {
        const List& successors = b->successors;
        for (uint32_t s : successors) {
            // `contains` of a list marked sorted searches by halving; a list read from a file
            // may carry the mark without being in order, and then answers as that search does.
            if (successors.sorted() == 1 && !successors.contains(s)) continue;
            std::vector<BlockRecord*>& list = preds_[s];
            // Each block once, however often it lists the address; blocks come in order, so
            // a repeat can only be the last entry.
            if (list.empty() || list.back() != b.get()) list.push_back(b.get());
        }
    }
}

const std::vector<BlockRecord*>& PredecessorIndex::of(uint32_t address) const {
    auto it = preds_.find(address);
    return it == preds_.end() ? none_ : it->second;
}

RecordIndex::RecordIndex(const BasicList<FunctionRecord*>& records) {
    for (FunctionRecord* r : records) add(r);
}

void RecordIndex::add(FunctionRecord* record) { first_.emplace(record->startAddress, record); }

FunctionRecord* RecordIndex::byStart(uint32_t address) const {
    auto it = first_.find(address);
    return it == first_.end() ? nullptr : it->second;
}

}  // namespace qm
