// Reading analysis files. The file comes from outside: every count is checked against what the
// file still holds before anything is allocated or read for it, and every record is checked
// against the block invariants that the signature builder, the caller walk and the block
// lookups rely on. A fault refuses the whole file with one line naming the byte offset.
#include <algorithm>
#include <unordered_map>
#include <utility>

#include "containers/List.h"
#include "files/AnalysisFile.h"
#include "analysis/GraphSignature.h"

namespace qm {

namespace {

/// The smallest block entry: its image and two empty lists.
constexpr size_t MinBlockEntrySize = BlockImageSize + 12 + 12;

struct Fault {
    size_t offset = 0;
    std::string what;
};

class EntryParser {
public:
    EntryParser(std::string_view bytes, size_t start) : in_(bytes, start) {}

    /// The one entry at the reader's position.
    bool parseOne(ParsedAnalysis& out, Fault& fault) {
        auto record = std::make_unique<FunctionRecord>();
        if (!parseEntry(*record, fault)) return false;
        out.records.push_back(std::move(record));
        return true;
    }

    bool parseAll(ParsedAnalysis& out, Fault& fault) {
        while (!in_.atEnd()) {
            auto record = std::make_unique<FunctionRecord>();
            if (!parseEntry(*record, fault)) return false;
            out.records.push_back(std::move(record));
        }
        return true;
    }

private:
    bool broke(Fault& fault, size_t offset, std::string what) {
        fault.offset = offset;
        fault.what = std::move(what);
        return false;
    }

    /// A failed read of the reader, reported at the offset where it started.
    bool readFailed(Fault& fault, const char* what) { return broke(fault, in_.failOffset(), what); }

    bool parseEntry(FunctionRecord& r, Fault& fault) {
        size_t entryStart = in_.offset();
        if (!readFunctionImage(in_, r))
            return readFailed(fault, "the file ends inside a function record");
        if (static_cast<uint64_t>(r.blockCount) * MinBlockEntrySize > in_.remaining())
            return broke(fault, entryStart + 552,
                         formatText("block count %u exceeds what the file holds", r.blockCount));
        blockOffsets_.clear();
        r.blocks.reserve(r.blockCount);
        for (uint32_t k = 0; k < r.blockCount; ++k) {
            size_t blockStart = in_.offset();
            auto b = std::make_unique<BlockRecord>();
            if (!readBlockImage(in_, *b)) return readFailed(fault, "the file ends inside a block record");
            if (!loadList(in_, b->successors))
                return readFailed(fault, "successor list runs past the end of the file");
            if (static_cast<uint64_t>(b->calleeCount) * 4 > in_.remaining())
                return broke(fault, blockStart + 56,
                             formatText("callee count %u exceeds what the file holds", b->calleeCount));
            for (uint32_t j = 0; j < b->calleeCount; ++j) {
                uint32_t v = 0;
                in_.u32(v);
                b->callees.push(v);
            }
            if (!loadList(in_, b->tableTargets))
                return readFailed(fault, "table target list runs past the end of the file");
            blockOffsets_.push_back(blockStart);
            r.blocks.push_back(std::move(b));
        }
        if (!checkBlocks(r, fault)) return false;
        if (static_cast<uint64_t>(r.callerCount) * CallerImageSize > in_.remaining())
            return broke(fault, entryStart + 560,
                         formatText("caller count %u exceeds what the file holds", r.callerCount));
        r.callers.resize(r.callerCount);
        for (CallerEntry& e : r.callers) readCallerImage(in_, e);
        if (!loadList(in_, r.tableUsers))
            return readFailed(fault, "table user list runs past the end of the file");
        return true;
    }

    /// The numbered blocks carry 0 to n-1 once each, and every successor of every block names
    /// a block of the record.
    bool checkBlocks(const FunctionRecord& r, Fault& fault) {
        const auto& blocks = r.blocks;
        size_t numbered = 0;
        for (const auto& b : blocks)
            if (b->blockId != -1) ++numbered;
        seen_.assign(numbered, 0);
        for (size_t i = 0; i < blocks.size(); ++i) {
            int32_t id = blocks[i]->blockId;
            if (id == -1) continue;
            if (id < 0 || static_cast<size_t>(id) >= numbered)
                return broke(fault, blockOffsets_[i] + 40,
                             formatText("block number %d is outside 0 to %zu", id, numbered - 1));
            if (seen_[static_cast<size_t>(id)])
                return broke(fault, blockOffsets_[i] + 40,
                             formatText("block number %d is used twice", id));
            seen_[static_cast<size_t>(id)] = 1;
        }
        starts_.clear();
        for (const auto& b : blocks) starts_.push_back(b->startAddress);
        std::sort(starts_.begin(), starts_.end());
        for (size_t i = 0; i < blocks.size(); ++i) {
            for (uint32_t s : blocks[i]->successors) {
                if (!std::binary_search(starts_.begin(), starts_.end(), s))
                    return broke(fault, blockOffsets_[i] + BlockImageSize,
                                 formatText("successor %x names no block of the function at %x", s,
                                            r.startAddress));
            }
        }
        return true;
    }

    ByteReader in_;
    std::vector<size_t> blockOffsets_;
    std::vector<uint8_t> seen_;
    std::vector<uint32_t> starts_;
};

/// A stored list read for its values only (into `values`, or skipped when null), with
/// loadList's checks and failure offsets, into no list.
bool scanList(ByteReader& in, std::vector<uint32_t>* values) {
    size_t start = in.offset();
    if (in.remaining() < 12) {
        in.failAt(start);
        return false;
    }
    int32_t sortedFlag = 0;
    uint32_t count = 0, reserved = 0;
    in.i32(sortedFlag);
    in.u32(count);
    in.u32(reserved);
    if (static_cast<uint64_t>(count) * 4 > in.remaining()) {
        in.failAt(start);
        return false;
    }
    if (!values) return in.skip(static_cast<size_t>(count) * 4);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        in.u32(v);
        values->push_back(v);
    }
    return true;
}

/// The entries of an analysis file walked as EntryParser walks them, with the same checks in
/// the same order and the same faults, keeping only what AnalysisIndex holds: no record is
/// built, the scratch of one entry is reused for the next.
class EntryScanner {
public:
    EntryScanner(std::string_view bytes, size_t start) : in_(bytes, start) {}

    bool scanAll(AnalysisIndex& out, Fault& fault) {
        while (!in_.atEnd()) {
            size_t entryStart = in_.offset();
            if (!scanEntry(out, fault)) return false;
            out.offsets.push_back(entryStart);
        }
        return true;
    }

private:
    bool broke(Fault& fault, size_t offset, std::string what) {
        fault.offset = offset;
        fault.what = std::move(what);
        return false;
    }
    bool readFailed(Fault& fault, const char* what) { return broke(fault, in_.failOffset(), what); }

    bool scanEntry(AnalysisIndex& out, Fault& fault) {
        size_t entryStart = in_.offset();
        if (!readFunctionImage(in_, record_)) return readFailed(fault, "the file ends inside a function record");
        const uint32_t blockCount = record_.blockCount;
        if (static_cast<uint64_t>(blockCount) * MinBlockEntrySize > in_.remaining())
            return broke(fault, entryStart + 552, formatText("block count %u exceeds what the file holds", blockCount));
        offsets_.clear();
        ids_.clear();
        starts_.clear();
        successors_.clear();
        successorEnd_.clear();
        size_t unnumbered = 0;
        for (uint32_t k = 0; k < blockCount; ++k) {
            size_t blockStart = in_.offset();
            if (!readBlockImage(in_, block_)) return readFailed(fault, "the file ends inside a block record");
            if (!scanList(in_, &successors_)) return readFailed(fault, "successor list runs past the end of the file");
            if (static_cast<uint64_t>(block_.calleeCount) * 4 > in_.remaining())
                return broke(fault, blockStart + 56,
                             formatText("callee count %u exceeds what the file holds", block_.calleeCount));
            in_.skip(static_cast<size_t>(block_.calleeCount) * 4);
            if (!scanList(in_, nullptr)) return readFailed(fault, "table target list runs past the end of the file");
            offsets_.push_back(blockStart);
            ids_.push_back(block_.blockId);
            starts_.push_back(block_.startAddress);
            successorEnd_.push_back(successors_.size());
            if (block_.blockId == -1) ++unnumbered;
        }
        if (!checkBlocks(fault)) return false;
        // A numbered block's successor whose first block is unnumbered makes the signature
        // builder speak ("bb %x = ID -1"): such a record is built when the set is installed.
        if (unnumbered && signatureSpeaks()) out.speakingSignatures.push_back(static_cast<uint32_t>(out.blockCounts.size()));
        if (static_cast<uint64_t>(record_.callerCount) * CallerImageSize > in_.remaining())
            return broke(fault, entryStart + 560,
                         formatText("caller count %u exceeds what the file holds", record_.callerCount));
        for (uint32_t i = 0; i < record_.callerCount; ++i) {
            readCallerImage(in_, caller_);
            out.callerStarts.push_back(caller_.callerStart);
        }
        if (!scanList(in_, nullptr)) return readFailed(fault, "table user list runs past the end of the file");
        out.starts.push(record_.startAddress);
        out.blockCounts.push_back(blockCount);
        return true;
    }

    /// EntryParser::checkBlocks over the scratch of the entry.
    bool checkBlocks(Fault& fault) {
        size_t numbered = 0;
        for (int32_t id : ids_)
            if (id != -1) ++numbered;
        seen_.assign(numbered, 0);
        for (size_t i = 0; i < ids_.size(); ++i) {
            int32_t id = ids_[i];
            if (id == -1) continue;
            if (id < 0 || static_cast<size_t>(id) >= numbered)
                return broke(fault, offsets_[i] + 40, formatText("block number %d is outside 0 to %zu", id, numbered - 1));
            if (seen_[static_cast<size_t>(id)]) return broke(fault, offsets_[i] + 40, formatText("block number %d is used twice", id));
            seen_[static_cast<size_t>(id)] = 1;
        }
        sorted_ = starts_;
        std::sort(sorted_.begin(), sorted_.end());
        size_t at = 0;
        for (size_t i = 0; i < ids_.size(); ++i) {
            for (; at < successorEnd_[i]; ++at) {
                uint32_t s = successors_[at];
                if (!std::binary_search(sorted_.begin(), sorted_.end(), s))
                    return broke(fault, offsets_[i] + BlockImageSize,
                                 formatText("successor %x names no block of the function at %x", s, record_.startAddress));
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

    ByteReader in_;
    FunctionRecord record_;
    BlockRecord block_;
    CallerEntry caller_;
    std::vector<size_t> offsets_;
    std::vector<int32_t> ids_;
    std::vector<uint32_t> starts_, sorted_, successors_;
    std::vector<size_t> successorEnd_;
    std::vector<uint8_t> seen_;
    std::vector<std::pair<uint32_t, size_t>> byStart_;
};

/// `setRecordByStart` over a set whose start list does not change while it is used: `find` on
/// the start list (halving when the list is marked sorted and holds more than two entries,
/// otherwise the first equal entry), answered from an index in the second case.
class SetLookup {
public:
    explicit SetLookup(const FunctionSet& set) : set_(set) {
        if (!halving()) {
            const auto& v = set.starts.values();
            first_.reserve(v.size());
            for (size_t i = 0; i < v.size(); ++i) first_.emplace(v[i], static_cast<uint32_t>(i));
        }
    }

    FunctionRecord* find(uint32_t start) const {
        uint32_t index = 0;
        if (halving()) {
            if (!set_.starts.find(start, &index)) return nullptr;
        } else {
            auto it = first_.find(start);
            if (it == first_.end()) return nullptr;
            index = it->second;
        }
        return set_.records.get(index);
    }

private:
    bool halving() const { return set_.starts.sorted() == 1 && set_.starts.count() > 2; }
    const FunctionSet& set_;
    std::unordered_map<uint32_t, uint32_t> first_;  // emplace keeps the first index
};

}  // namespace

bool hasAnalysisVersionTag(std::string_view bytes) {
    return bytes.size() >= 4 &&
           readLe32(reinterpret_cast<const unsigned char*>(bytes.data())) == AnalysisVersionTag;
}

Result<ParsedAnalysis> parseAnalysisEntries(std::string_view bytes, size_t start,
                                            const std::string& name) {
    ParsedAnalysis parsed;
    Fault fault;
    EntryParser parser(bytes, start);
    if (!parser.parseAll(parsed, fault))
        return Error{name, fault.offset,
                     formatText("damaged analysis file at byte %zu: %s", fault.offset,
                                fault.what.c_str())};
    return parsed;
}

void installAnalysis(ParsedAnalysis&& parsed, FunctionSet& set, HostServices& host) {
    for (auto& owned : parsed.records) {
        FunctionRecord* r = owned.get();
        r->graphSignature = buildGraphSignature(*r, host);
        r->hasSignature = true;
        set.owned.push_back(std::move(owned));
        set.starts.push(r->startAddress);
        set.records.push(r);
    }
    parsed.records.clear();
    // Callers may come later in the file than the functions they call, so they are resolved
    // only once every record is in.
    SetLookup lookup(set);
    for (FunctionRecord* r : set.records) {
        for (CallerEntry& e : r->callers) {
            e.callerRecord = lookup.find(e.callerStart);
            if (!e.callerRecord) host.message("Warning: parent function %x doesn't exist\n", e.callerStart);
        }
    }
}

Result<AnalysisIndex> indexAnalysisEntries(std::string_view bytes, size_t start, const std::string& name) {
    AnalysisIndex index;
    Fault fault;
    EntryScanner scanner(bytes, start);
    if (!scanner.scanAll(index, fault))
        return Error{name, fault.offset,
                     formatText("damaged analysis file at byte %zu: %s", fault.offset, fault.what.c_str())};
    return index;
}

Result<std::unique_ptr<FunctionRecord>> parseAnalysisEntryAt(std::string_view bytes, size_t offset,
                                                             const std::string& name) {
    ParsedAnalysis one;
    Fault fault;
    EntryParser parser(bytes, offset);
    if (!parser.parseOne(one, fault))
        return Error{name, fault.offset,
                     formatText("damaged analysis file at byte %zu: %s", fault.offset, fault.what.c_str())};
    return std::move(one.records.front());
}

void sayInstallMessages(const AnalysisIndex& index, const std::vector<std::unique_ptr<FunctionRecord>>& speaking,
                        HostServices& host) {
    for (const auto& r : speaking) buildGraphSignature(*r, host);
    // Whether a caller's function is in the set: the answer of the set's lookup, whichever way
    // it searches.
    std::vector<uint32_t> starts(index.starts.begin(), index.starts.end());
    std::sort(starts.begin(), starts.end());
    for (uint32_t caller : index.callerStarts)
        if (!std::binary_search(starts.begin(), starts.end(), caller))
            host.message("Warning: parent function %x doesn't exist\n", caller);
}

Status loadAnalysis(std::string_view bytes, size_t start, const std::string& name,
                    FunctionSet& set, HostServices& host) {
    Result<ParsedAnalysis> parsed = parseAnalysisEntries(bytes, start, name);
    if (!parsed) return parsed.error();
    installAnalysis(std::move(parsed).value(), set, host);
    return {};
}

}  // namespace qm
