// The index of an analysis file that one function pair needs: the file is walked and checked
// whole, as the loader checks it, but no record is built. The walk reads the few fields it
// needs straight from the bytes (the block's start, number and callee count, the list counts,
// the successors and the callers' starts) and keeps the scratch of one entry for the next, so
// that it runs at the speed of a linear scan over a file of some hundred megabytes.
#include <algorithm>
#include <functional>
#include <utility>

#include "files/AnalysisFile.h"
#include "analysis/GraphSignature.h"

namespace qm {

namespace {

/// The smallest block entry: its image and two empty lists.
constexpr size_t MinBlockEntrySize = BlockImageSize + 12 + 12;

/// How far the walk goes between two calls of its `passed`.
constexpr size_t PassedStep = size_t{16} << 20;

/// Offsets of the fields the walk reads.
constexpr size_t StartAddressField = 512, BlockCountField = 552, CallerCountField = 560;
constexpr size_t BlockIdField = 40, CalleeCountField = 56, CallerStartField = 4;

inline uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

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

struct Fault {
    size_t offset = 0;
    std::string what;
};

/// Walks the entries as the loader reads them, with the same checks in the same order and the
/// same faults: the function image, each block's image and lists (counts against what the file
/// still holds), the block numbering and successors of the entry, its callers, its table users.
class EntryWalker {
public:
    EntryWalker(std::string_view bytes, size_t start)
        : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()), pos_(start) {}

    bool walkAll(AnalysisIndex& out, Fault& fault, const std::function<void(size_t)>& passed) {
        size_t told = pos_;
        while (pos_ < size_) {
            size_t entryStart = pos_;
            if (!walkEntry(out, fault)) return false;
            out.offsets.push_back(entryStart);
            if (passed && pos_ - told >= PassedStep) {
                passed(pos_);
                told = pos_;
            }
        }
        return true;
    }

private:
    size_t remaining() const { return size_ - pos_; }

    bool broke(Fault& fault, size_t offset, std::string what) {
        fault.offset = offset;
        fault.what = std::move(what);
        return false;
    }

    /// The header of a stored list at the position: its count, with the position past the
    /// header. A header or values that run past the end fault at the list's start.
    [[gnu::always_inline]] bool listHeader(uint32_t& count, Fault& fault, const char* what) {
        size_t start = pos_;
        if (remaining() < 12) return broke(fault, start, what);
        count = le32(data_ + pos_ + 4);
        pos_ += 12;
        if (static_cast<uint64_t>(count) * 4 > remaining()) return broke(fault, start, what);
        return true;
    }

    bool walkEntry(AnalysisIndex& out, Fault& fault) {
        size_t entryStart = pos_;
        if (remaining() < FunctionImageSize) return broke(fault, entryStart, "the file ends inside a function record");
        const unsigned char* image = data_ + pos_;
        const uint32_t startAddress = le32(image + StartAddressField);
        const uint32_t blockCount = le32(image + BlockCountField);
        const uint32_t callerCount = le32(image + CallerCountField);
        pos_ += FunctionImageSize;
        if (static_cast<uint64_t>(blockCount) * MinBlockEntrySize > remaining())
            return broke(fault, entryStart + BlockCountField,
                         formatText("block count %u exceeds what the file holds", blockCount));
        offsets_.clear();
        ids_.clear();
        starts_.clear();
        successors_.clear();
        successorEnd_.clear();
        size_t unnumbered = 0;
        for (uint32_t k = 0; k < blockCount; ++k) {
            size_t blockStart = pos_;
            if (remaining() < BlockImageSize) return broke(fault, blockStart, "the file ends inside a block record");
            const unsigned char* block = data_ + pos_;
            const int32_t id = static_cast<int32_t>(le32(block + BlockIdField));
            const uint32_t calleeCount = le32(block + CalleeCountField);
            offsets_.push_back(blockStart);
            ids_.push_back(id);
            starts_.push_back(le32(block));
            pos_ += BlockImageSize;
            uint32_t count = 0;
            if (!listHeader(count, fault, "successor list runs past the end of the file")) return false;
            for (uint32_t i = 0; i < count; ++i) successors_.push_back(le32(data_ + pos_ + 4 * static_cast<size_t>(i)));
            pos_ += 4 * static_cast<size_t>(count);
            if (static_cast<uint64_t>(calleeCount) * 4 > remaining())
                return broke(fault, blockStart + CalleeCountField,
                             formatText("callee count %u exceeds what the file holds", calleeCount));
            pos_ += 4 * static_cast<size_t>(calleeCount);
            if (!listHeader(count, fault, "table target list runs past the end of the file")) return false;
            pos_ += 4 * static_cast<size_t>(count);
            successorEnd_.push_back(successors_.size());
            if (id == -1) ++unnumbered;
        }
        if (!checkBlocks(startAddress, fault)) return false;
        // A numbered block's successor whose first block is unnumbered makes the signature
        // builder speak ("bb %x = ID -1"): such a record is built when the set is installed.
        if (unnumbered && signatureSpeaks())
            out.speakingSignatures.push_back(static_cast<uint32_t>(out.blockCounts.size()));
        if (static_cast<uint64_t>(callerCount) * CallerImageSize > remaining())
            return broke(fault, entryStart + CallerCountField,
                         formatText("caller count %u exceeds what the file holds", callerCount));
        for (uint32_t i = 0; i < callerCount; ++i)
            out.callerStarts.push_back(le32(data_ + pos_ + CallerImageSize * i + CallerStartField));
        pos_ += CallerImageSize * static_cast<size_t>(callerCount);
        uint32_t users = 0;
        if (!listHeader(users, fault, "table user list runs past the end of the file")) return false;
        pos_ += 4 * static_cast<size_t>(users);
        out.starts.push(startAddress);
        out.blockCounts.push_back(blockCount);
        return true;
    }

    /// The numbered blocks carry 0 to n-1 once each (the first fault in block order), and
    /// every successor of every block names a block of the record.
    bool checkBlocks(uint32_t startAddress, Fault& fault) {
        size_t numbered = 0;
        for (int32_t id : ids_)
            if (id != -1) ++numbered;
        seen_.assign(numbered, 0);
        for (size_t i = 0; i < ids_.size(); ++i) {
            int32_t id = ids_[i];
            if (id == -1) continue;
            if (id < 0 || static_cast<size_t>(id) >= numbered)
                return broke(fault, offsets_[i] + BlockIdField,
                             formatText("block number %d is outside 0 to %zu", id, numbered - 1));
            if (seen_[static_cast<size_t>(id)])
                return broke(fault, offsets_[i] + BlockIdField, formatText("block number %d is used twice", id));
            seen_[static_cast<size_t>(id)] = 1;
        }
        if (successors_.empty()) return true;
        sorted_ = starts_;
        if (!std::is_sorted(sorted_.begin(), sorted_.end())) std::sort(sorted_.begin(), sorted_.end());
        size_t at = 0;
        for (size_t i = 0; i < ids_.size(); ++i) {
            for (; at < successorEnd_[i]; ++at) {
                uint32_t s = successors_[at];
                if (!holds(sorted_, s))
                    return broke(fault, offsets_[i] + BlockImageSize,
                                 formatText("successor %x names no block of the function at %x", s, startAddress));
            }
        }
        return true;
    }

    /// Whether buildGraphSignature would print for this entry: a numbered block has a
    /// successor whose first block of that start (in file order) is unnumbered.
    bool signatureSpeaks() {
        byStart_.clear();
        for (size_t i = 0; i < starts_.size(); ++i) byStart_.push_back({starts_[i], i});
        std::sort(byStart_.begin(), byStart_.end());
        size_t at = 0;
        for (size_t i = 0; i < ids_.size(); ++i) {
            size_t end = successorEnd_[i];
            if (ids_[i] == -1) {
                at = end;
                continue;
            }
            for (; at < end; ++at) {
                auto it = std::lower_bound(byStart_.begin(), byStart_.end(),
                                           std::pair<uint32_t, size_t>{successors_[at], 0});
                if (it != byStart_.end() && it->first == successors_[at] && ids_[it->second] == -1) return true;
            }
        }
        return false;
    }

    const unsigned char* data_;
    size_t size_;
    size_t pos_;
    std::vector<size_t> offsets_;
    std::vector<int32_t> ids_;
    std::vector<uint32_t> starts_, sorted_, successors_;
    std::vector<size_t> successorEnd_;
    std::vector<uint8_t> seen_;
    std::vector<std::pair<uint32_t, size_t>> byStart_;
};

}  // namespace

Result<AnalysisIndex> indexAnalysisEntries(std::string_view bytes, size_t start, const std::string& name,
                                           const std::function<void(size_t)>& passed) {
    AnalysisIndex index;
    Fault fault;
    EntryWalker walker(bytes, start);
    if (!walker.walkAll(index, fault, passed))
        return Error{name, fault.offset,
                     formatText("damaged analysis file at byte %zu: %s", fault.offset, fault.what.c_str())};
    return index;
}

std::vector<uint32_t> missingCallers(const AnalysisIndex& index) {
    // Whether a caller's function is in the set: the answer of the set's lookup, whichever way
    // it searches.
    std::vector<uint32_t> starts(index.starts.begin(), index.starts.end());
    if (!std::is_sorted(starts.begin(), starts.end())) std::sort(starts.begin(), starts.end());
    std::vector<uint32_t> missing;
    for (uint32_t caller : index.callerStarts)
        if (!holds(starts, caller)) missing.push_back(caller);
    return missing;
}

void sayInstallMessages(const std::vector<std::unique_ptr<FunctionRecord>>& speaking,
                        const std::vector<uint32_t>& missing, HostServices& host) {
    for (const auto& r : speaking) buildGraphSignature(*r, host);
    for (uint32_t caller : missing) host.message("Warning: parent function %x doesn't exist\n", caller);
}

void sayInstallMessages(const AnalysisIndex& index, const std::vector<std::unique_ptr<FunctionRecord>>& speaking,
                        HostServices& host) {
    sayInstallMessages(speaking, missingCallers(index), host);
}

}  // namespace qm
