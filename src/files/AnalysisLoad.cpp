// Reading analysis files. The file comes from outside: every count is checked against what the
// file still holds before anything is allocated or read for it, and every record is checked
// against the block invariants that the signature builder, the caller walk and the block
// lookups rely on. A fault refuses the whole file with one line naming the byte offset.
#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <utility>

#include "analysis/GraphSignature.h"
#include "containers/List.h"
#include "containers/Threads.h"
#include "files/AnalysisEntries.h"
#include "files/AnalysisFile.h"

namespace qm {

namespace {

/// Builds the record of an entry from its parts as walkEntry passes them.
struct RecordBuilder {
    FunctionRecord& r;

    void function(const unsigned char* image) {
        FunctionImage::read(image, r);
        r.blocks.reserve(r.blockCount);
    }
    void block(const unsigned char* image, const StoredList& successors, const unsigned char* callees,
               uint32_t calleeCount, const StoredList& tableTargets) {
        auto b = std::make_unique<BlockRecord>();
        BlockImage::read(image, *b);
        assignList(b->successors, successors);
        for (uint32_t j = 0; j < calleeCount; ++j) b->callees.push(readLe32(callees + 4 * static_cast<size_t>(j)));
        assignList(b->tableTargets, tableTargets);
        r.blocks.push_back(std::move(b));
    }
    void blocksChecked(const entries::EntryBlocks&) {}
    void callers(const unsigned char* images, uint32_t count) {
        r.callers.resize(count);
        for (uint32_t i = 0; i < count; ++i) CallerImage::read(images + CallerImageSize * i, r.callers[i]);
    }
    void tableUsers(const StoredList& users) { assignList(r.tableUsers, users); }
};

class EntryParser {
public:
    EntryParser(std::string_view bytes, size_t start) : in_(bytes, start) {}

    /// Told how far the entries have been read, now and then (about every megabyte).
    std::function<void(size_t)> parsedUpTo;

    /// The one entry at the reader's position.
    bool parseOne(ParsedAnalysis& out, entries::Fault& fault) {
        auto record = std::make_unique<FunctionRecord>();
        if (!parseEntry(*record, fault)) return false;
        out.records.push_back(std::move(record));
        return true;
    }

    bool parseAll(ParsedAnalysis& out, entries::Fault& fault) {
        constexpr size_t Stride = size_t{1} << 20;
        size_t told = in_.offset();
        while (!in_.atEnd()) {
            if (!parseOne(out, fault)) return false;
            if (parsedUpTo && in_.offset() - told >= Stride) parsedUpTo(told = in_.offset());
        }
        return true;
    }

private:
    bool parseEntry(FunctionRecord& r, entries::Fault& fault) {
        RecordBuilder builder{r};
        return entries::walkEntry(in_, blocks_, builder, fault);
    }

    ByteReader in_;
    entries::EntryBlocks blocks_;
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
    entries::Fault fault;
    EntryParser parser(bytes, start);
    parser.parsedUpTo = parsedUpTo;
    if (!parser.parseAll(parsed, fault)) return Error{name, fault.offset, entries::faultText(fault)};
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
    entries::Fault fault;
    EntryParser parser(bytes, offset);
    if (!parser.parseOne(one, fault)) return Error{name, fault.offset, entries::faultText(fault)};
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
