#include "analysis/HostFeatures.h"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <unordered_map>

#include "host/Threads.h"

namespace qm {

namespace {

std::string cut(std::string text) {
    if (text.size() > MaxFeatureText) text.resize(MaxFeatureText);
    return text;
}

std::string_view cut(std::string_view text) { return text.substr(0, MaxFeatureText); }

/// The features of one function; `names` gives the Names of the function names and their
/// demangled forms, so that functions carrying one name share it (a hostile program may
/// give thousands of functions one long name), and `demangled` remembers the demangled form
/// of each Name already seen.
FunctionFeatures hostFeatures(const FunctionRecord& record, HostServices& host, NameTable& names,
                              std::unordered_map<const std::string*, Name>& demangled) {
    FunctionFeatures f;
    f.startAddress = record.startAddress;
    for (const std::string& name : host.functionNames(record.startAddress)) f.names.push_back(names.intern(cut(std::string_view(name))));
    if (f.names.empty() && !record.name.empty()) f.names.push_back(names.intern(record.name));
    if (!f.names.empty()) {
        // Interned Names of one text share one store: its address identifies the text.
        const std::string* first = &f.names.front().str();
        auto known = demangled.find(first);
        if (known == demangled.end())
            known = demangled
                        .emplace(first, names.intern(cut(std::string_view(host.demangledName(*first, DemangleMask)))))
                        .first;
        f.demangledName = known->second;
    }

    f.blocks.resize(record.blocks.size());
    for (size_t b = 0; b < record.blocks.size(); ++b) {
        const BlockRecord* block = record.blocks[b].get();
        if (!block) continue;
        std::vector<std::string>& strings = f.blocks[b].strings;
        const List& pieces = block->pieces;
        for (uint64_t k = 0; k + 1 < pieces.count(); k += 2) {
            uint32_t address = pieces.get(static_cast<uint32_t>(k));
            uint32_t n = pieces.get(static_cast<uint32_t>(k + 1));
            for (uint32_t m = 0; m < n; ++m) {
                RefCursor cursor;
                for (bool more = host.firstRefFrom(cursor, address); more; more = host.nextRefFrom(cursor)) {
                    if (cursor.code != 0) continue;
                    std::string text = host.stringAt(cursor.target);
                    if (!text.empty()) strings.push_back(cut(std::move(text)));
                }
                address = host.itemEnd(address);
            }
        }
    }
    return f;
}

}  // namespace

FunctionFeatures takeHostFeatures(const FunctionRecord& record, HostServices& host) {
    NameTable names;
    std::unordered_map<const std::string*, Name> demangled;
    return hostFeatures(record, host, names, demangled);
}

FeatureSet takeHostFeatures(const FunctionSet& set, HostServices& host, unsigned threads) {
    std::vector<const FunctionRecord*> records;
    records.reserve(set.records.count());
    for (FunctionRecord* r : set.records)
        if (r) records.push_back(r);
    FeatureSet out;
    out.functions.resize(records.size());
    // Each function's features come from its record and the database alone: threads take
    // runs of records in any order, each into its own place. Each thread shares the names it
    // meets among the functions it takes (one copy of a name per thread at most).
    constexpr size_t Run = 256;
    std::vector<std::unique_ptr<ThreadHost>> views = threadHosts(host, threads, records.size() / Run + 1);
    std::atomic<size_t> next{0};
    auto take = [&](HostServices& h) {
        NameTable names;
        std::unordered_map<const std::string*, Name> demangled;
        for (size_t from = next.fetch_add(Run); from < records.size(); from = next.fetch_add(Run))
            for (size_t i = from; i < std::min(records.size(), from + Run); ++i)
                out.functions[i] = hostFeatures(*records[i], h, names, demangled);
    };
    if (views.empty()) take(host);
    else runParts(views.size(), [&](size_t part) { take(*views[part]->host); });
    return out;
}

}  // namespace qm
