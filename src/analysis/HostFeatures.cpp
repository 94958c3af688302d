#include "analysis/HostFeatures.h"

namespace qm {

namespace {

std::string cut(std::string text) {
    if (text.size() > MaxFeatureText) text.resize(MaxFeatureText);
    return text;
}

}  // namespace

FunctionFeatures takeHostFeatures(const FunctionRecord& record, HostServices& host) {
    FunctionFeatures f;
    f.startAddress = record.startAddress;
    for (std::string& name : host.functionNames(record.startAddress)) f.names.push_back(cut(std::move(name)));
    if (f.names.empty() && !record.name.empty()) f.names.push_back(record.name);
    if (!f.names.empty()) f.demangledName = cut(host.demangledName(f.names.front(), DemangleMask));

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

FeatureSet takeHostFeatures(const FunctionSet& set, HostServices& host) {
    FeatureSet out;
    out.functions.reserve(set.records.count());
    for (FunctionRecord* r : set.records)
        if (r) out.functions.push_back(takeHostFeatures(*r, host));
    return out;
}

}  // namespace qm
