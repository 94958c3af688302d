// Reading analysis files. The file comes from outside: every count is checked against what the
// file still holds before anything is allocated or read for it, and every record is checked
// against the block invariants that the signature builder, the caller walk and the block
// lookups rely on. A fault refuses the whole file with one line naming the byte offset.
#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <utility>

#include "containers/List.h"
#include "files/AnalysisFile.h"
#include "analysis/GraphSignature.h"
#include "containers/Threads.h"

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

    /// Told how far the entries have been read, now and then (about every megabyte).
    std::function<void(size_t)> parsedUpTo;

    /// The one entry at the reader's position.
    bool parseOne(ParsedAnalysis& out, Fault& fault) {
        auto record = std::make_unique<FunctionRecord>();
        if (!parseEntry(*record, fault)) return false;
        out.records.push_back(std::move(record));
        return true;
    }

    bool parseAll(ParsedAnalysis& out, Fault& fault) {
        constexpr size_t Stride = size_t{1} << 20;
        size_t told = in_.offset();
        while (!in_.atEnd()) {
            auto record = std::make_unique<FunctionRecord>();
            if (!parseEntry(*record, fault)) return false;
            out.records.push_back(std::move(record));
            if (parsedUpTo && in_.offset() - told >= Stride) parsedUpTo(told = in_.offset());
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

bool hasAnalysisVersionTag(std::string_view bytes) { return fileKindOf(bytes) == FileKind::AnalysisFile; }

Result<ParsedAnalysis> parseAnalysisEntries(std::string_view bytes, size_t start,
                                            const std::string& name,
                                            const std::function<void(size_t offset)>& parsedUpTo) {
    ParsedAnalysis parsed;
    Fault fault;
    EntryParser parser(bytes, start);
    parser.parsedUpTo = parsedUpTo;
    if (!parser.parseAll(parsed, fault))
        return Error{name, fault.offset,
                     formatText("damaged analysis file at byte %zu: %s", fault.offset,
                                fault.what.c_str())};
    return parsed;
}

void installAnalysis(ParsedAnalysis&& parsed, FunctionSet& set, HostServices& host, unsigned threads) {
    // Each record's signature depends on its own blocks alone: they are built on the threads in
    // runs of records, and what the builder has to say is said here, in record order.
    std::vector<std::vector<uint32_t>> unnumbered(parsed.records.size());
    const size_t n = parsed.records.size();
    auto sign = [&](size_t i) {
        FunctionRecord& r = *parsed.records[i];
        r.graphSignature = buildGraphSignature(r, unnumbered[i]);
        r.hasSignature = true;
    };
    if (threads <= 1 || n < 1024) {
        for (size_t i = 0; i < n; ++i) sign(i);
    } else {
        constexpr size_t Run = 256;
        std::atomic<size_t> next{0};
        runOnThreads(
            threads,
            [&] {
                for (size_t from = next.fetch_add(Run); from < n; from = next.fetch_add(Run))
                    for (size_t i = from; i < std::min(n, from + Run); ++i) sign(i);
            },
            [&] { next = n; });
    }
    for (size_t i = 0; i < n; ++i) {
        FunctionRecord* r = parsed.records[i].get();
        for (uint32_t address : unnumbered[i]) host.message("bb %x = ID -1\n", address);
        set.owned.push_back(std::move(parsed.records[i]));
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

Status loadAnalysis(std::string_view bytes, size_t start, const std::string& name,
                    FunctionSet& set, HostServices& host) {
    Result<ParsedAnalysis> parsed = parseAnalysisEntries(bytes, start, name);
    if (!parsed) return parsed.error();
    installAnalysis(std::move(parsed).value(), set, host);
    return {};
}

}  // namespace qm
