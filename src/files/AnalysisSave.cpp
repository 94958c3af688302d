#include "files/AnalysisFile.h"
#include "io/FileIO.h"

namespace qm {

namespace {

void writeEntry(ByteWriter& out, const FunctionRecord& r) {
    writeFunctionImage(out, r);
    for (const auto& b : r.blocks) {
        writeBlockImage(out, *b);
        saveList(out, b->successors);
        for (uint32_t j = 0; j < b->calleeCount; ++j) out.u32(b->callees.get(j));
        saveList(out, b->tableTargets);
    }
    for (const CallerEntry& e : r.callers) writeCallerImage(out, e);
    saveList(out, r.tableUsers);
}

}  // namespace

std::string analysisFileImage(const FunctionSet& set) {
    ByteWriter out;
    out.u32(AnalysisVersionTag);
    for (const FunctionRecord* r : set.records) writeEntry(out, *r);
    return std::move(out.bytes());
}

Status streamAnalysisFile(const FunctionSet& set, const ByteSink& sink) {
    constexpr size_t Piece = size_t{1} << 20;
    ByteWriter out;
    out.u32(AnalysisVersionTag);
    for (const FunctionRecord* r : set.records) {
        writeEntry(out, *r);
        // The test runs after a whole entry, so a piece may exceed 1 MiB but never splits a
        // record.
        if (out.size() >= Piece) {
            if (Status s = sink(out.bytes()); !s) return s;
            out.bytes().clear();
        }
    }
    // Nothing is left when the last record triggered a flush; with no records the tag alone is
    // sent.
    return out.size() == 0 ? Status{} : sink(out.bytes());
}

}  // namespace qm
