#pragma once
// One walk over a function entry of an analysis file, for the loader (which builds the record)
// and for the index (which keeps only where entries lie and what installing them would say):
// the order of an entry's parts, every check of a count against what the file still holds, the
// block invariants and the words of each fault are here once, so that the two refuse exactly
// the same files with the same line.
//
// An entry is the function image, then for each block its image, its successor list, its
// callees (as many values as the block image's count, without a list header) and its table
// target list, then the caller images (as many as the function image's count) and the table
// user list.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "analysis/Records.h"
#include "containers/Bytes.h"
#include "containers/List.h"
#include "host/HostServices.h"

namespace qm::entries {

/// The smallest block entry: its image and two empty lists.
constexpr size_t MinBlockEntrySize = BlockImageSize + 2 * StoredListHeaderSize;

/// Where and why a walk broke.
struct Fault {
    size_t offset = 0;
    std::string what;
};

/// Whether the ascending `sorted` holds `value`: a halving without branches on the values,
/// which a long run of lookups in a block list of thousands goes through far faster than a
/// search that guesses at every step.
inline bool holds(const std::vector<uint32_t>& sorted, uint32_t value) {
    const uint32_t* base = sorted.data();
    size_t n = sorted.size();
    if (n == 0) return false;
    while (n > 1) {
        size_t half = n / 2;
        base = base[half] <= value ? base + half : base;
        n -= half;
    }
    return *base == value;
}

/// What the checks of one entry keep of its blocks, in file order; kept from entry to entry so
/// that a walk over many allocates once.
struct EntryBlocks {
    std::vector<size_t> offsets;       ///< where each block's image begins in the file
    std::vector<int32_t> ids;          ///< each block's number (-1: unnumbered)
    std::vector<uint32_t> starts;      ///< each block's start
    std::vector<uint32_t> successors;  ///< the successors of every block, block after block
    std::vector<size_t> successorEnd;  ///< where each block's successors end in `successors`
    size_t unnumbered = 0;             ///< how many blocks are unnumbered

    void clear() {
        offsets.clear();
        ids.clear();
        starts.clear();
        successors.clear();
        successorEnd.clear();
        unnumbered = 0;
    }

    void add(size_t offset, const unsigned char* image, const StoredList& successorList) {
        int32_t id = BlockImage::get<&BlockRecord::blockId>(image);
        offsets.push_back(offset);
        ids.push_back(id);
        starts.push_back(BlockImage::get<&BlockRecord::startAddress>(image));
        for (uint32_t i = 0; i < successorList.count; ++i) successors.push_back(successorList.value(i));
        successorEnd.push_back(successors.size());
        if (id == -1) ++unnumbered;
    }

    /// The numbered blocks carry 0 to n-1 once each (the first fault in block order), and
    /// every successor of every block names a block of the record.
    bool check(uint32_t functionStart, Fault& fault) {
        constexpr size_t IdField = BlockImage::offsetOf<&BlockRecord::blockId>();
        size_t numbered = ids.size() - unnumbered;
        seen_.assign(numbered, 0);
        for (size_t i = 0; i < ids.size(); ++i) {
            int32_t id = ids[i];
            if (id == -1) continue;
            if (id < 0 || static_cast<size_t>(id) >= numbered)
                return broke(fault, offsets[i] + IdField,
                             formatText("block number %d is outside 0 to %zu", id, numbered - 1));
            if (seen_[static_cast<size_t>(id)])
                return broke(fault, offsets[i] + IdField, formatText("block number %d is used twice", id));
            seen_[static_cast<size_t>(id)] = 1;
        }
        if (successors.empty()) return true;
        sorted_ = starts;
        if (!std::is_sorted(sorted_.begin(), sorted_.end())) std::sort(sorted_.begin(), sorted_.end());
        size_t at = 0;
        for (size_t i = 0; i < ids.size(); ++i) {
            for (; at < successorEnd[i]; ++at) {
                uint32_t s = successors[at];
                // The fault names the block's successor list, right after its image.
                if (!holds(sorted_, s))
                    return broke(fault, offsets[i] + BlockImageSize,
                                 formatText("successor %x names no block of the function at %x", s, functionStart));
            }
        }
        return true;
    }

    static bool broke(Fault& fault, size_t offset, std::string what) {
        fault.offset = offset;
        fault.what = std::move(what);
        return false;
    }

private:
    std::vector<uint8_t> seen_;
    std::vector<uint32_t> sorted_;
};

/// Walks the entry at the reader's position, checking as it goes; at the first fault, false
/// with `fault` set (the reader's position is then of no use). `sink` is told of each part once
/// it has passed the checks up to it:
///   sink.function(image)             the function image, its block count checked
///   sink.block(image, successors, callees, calleeCount, tableTargets)
///   sink.blocksChecked(blocks)       every block read and the block invariants hold
///   sink.callers(images, count)      the caller images, one after the other
///   sink.tableUsers(list)            the table user list: the entry is complete
template <typename Sink>
bool walkEntry(ByteReader& in, EntryBlocks& blocks, Sink& sink, Fault& fault) {
    auto broke = [&fault](size_t offset, std::string what) {
        return EntryBlocks::broke(fault, offset, std::move(what));
    };
    const size_t entryStart = in.offset();
    const unsigned char* image = in.take(FunctionImageSize);
    if (!image) return broke(entryStart, "the file ends inside a function record");
    const uint32_t blockCount = FunctionImage::get<&FunctionRecord::blockCount>(image);
    if (static_cast<uint64_t>(blockCount) * MinBlockEntrySize > in.remaining())
        return broke(entryStart + FunctionImage::offsetOf<&FunctionRecord::blockCount>(),
                     formatText("block count %u exceeds what the file holds", blockCount));
    sink.function(image);
    blocks.clear();
    for (uint32_t k = 0; k < blockCount; ++k) {
        const size_t blockStart = in.offset();
        const unsigned char* block = in.take(BlockImageSize);
        if (!block) return broke(blockStart, "the file ends inside a block record");
        StoredList successors, tableTargets;
        if (!viewList(in, successors)) return broke(in.failOffset(), "successor list runs past the end of the file");
        const uint32_t calleeCount = BlockImage::get<&BlockRecord::calleeCount>(block);
        if (static_cast<uint64_t>(calleeCount) * 4 > in.remaining())
            return broke(blockStart + BlockImage::offsetOf<&BlockRecord::calleeCount>(),
                         formatText("callee count %u exceeds what the file holds", calleeCount));
        const unsigned char* callees = in.take(4 * static_cast<size_t>(calleeCount));
        if (!viewList(in, tableTargets))
            return broke(in.failOffset(), "table target list runs past the end of the file");
        blocks.add(blockStart, block, successors);
        sink.block(block, successors, callees, calleeCount, tableTargets);
    }
    if (!blocks.check(FunctionImage::get<&FunctionRecord::startAddress>(image), fault)) return false;
    sink.blocksChecked(blocks);
    const uint32_t callerCount = FunctionImage::get<&FunctionRecord::callerCount>(image);
    if (static_cast<uint64_t>(callerCount) * CallerImageSize > in.remaining())
        return broke(entryStart + FunctionImage::offsetOf<&FunctionRecord::callerCount>(),
                     formatText("caller count %u exceeds what the file holds", callerCount));
    sink.callers(in.take(CallerImageSize * static_cast<size_t>(callerCount)), callerCount);
    StoredList users;
    if (!viewList(in, users)) return broke(in.failOffset(), "table user list runs past the end of the file");
    sink.tableUsers(users);
    return true;
}

/// "damaged analysis file at byte N: <what>": the text of every fault of an analysis file.
inline std::string faultText(const Fault& fault) {
    return formatText("damaged analysis file at byte %zu: %s", fault.offset, fault.what.c_str());
}

}  // namespace qm::entries
