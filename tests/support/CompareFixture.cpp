#include "support/CompareFixture.h"

#include <map>

namespace qm::test {

std::vector<uint32_t> startsOf(const RecordList& list) {
    std::vector<uint32_t> out;
    for (const FunctionRecord* r : list) out.push_back(r->startAddress);
    return out;
}

// Walks by the length of the first list, so both lists must be equally long;
// checkOutcomeInvariants tests for that.
std::vector<std::pair<uint32_t, uint32_t>> pairsOf(const PairList& list) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t i = 0; i < list.count(); ++i)
        out.push_back({list.first.get(i)->startAddress, list.second.get(i)->startAddress});
    return out;
}

CompareOutcome CompareRun::compareImages(const std::string& first, const std::string& second,
                                         bool useSymbols) {
    writeFile(firstPath, first);
    writeFile(secondPath, second);
    outcome = compareAnalyses(ws, host, platform, firstPath, secondPath, logPath, useSymbols);
    log = readFile(logPath);
    return outcome;
}

CompareOutcome CompareRun::compare(const ModelVersion& first, const ModelVersion& second, bool useSymbols) {
    return compareImages(analysisImage(first), analysisImage(second), useSymbols);
}

std::string checkOutcomeInvariants(const MatchState& ws) {
    if (!ws.pendingFirst.empty() || !ws.pendingSecond.empty() || !ws.deferredFirst.empty())
        return "a waiting list is not empty";
    // Appearances of each record over all categories, per version. The final loops expect exactly
    // one for each record of the sets.
    std::map<const FunctionRecord*, int> seen1, seen2;
    auto pairs = [&](const PairList& list, bool identical) -> std::string {
        if (list.first.count() != list.second.count()) return "pair lists of unequal length";
        for (uint32_t i = 0; i < list.count(); ++i) {
            const FunctionRecord* p = list.first.get(i);
            const FunctionRecord* q = list.second.get(i);
            ++seen1[p];
            ++seen2[q];
            // Each side must name the other's start address; a link in one direction is not
            // enough.
            if (p->partnerAddress != q->startAddress || q->partnerAddress != p->startAddress)
                return "partner addresses not mutual";
            if (identical && (p->identicalFlag != 1 || q->identicalFlag != 1)) return "identical flag";
            if (!identical && (p->matchedFlag != 1 || q->matchedFlag != 1)) return "matched flag";
        }
        return {};
    };
    // Only the first list holds identical pairs; the other three must carry the matched flag
    // instead.
    for (auto [list, identical] : {std::pair{&ws.identicalPairs, true}, {&ws.suspiciousPairs, false},
                                   {&ws.doubleSuspiciousPairs, false}, {&ws.changedPairs, false}}) {
        std::string e = pairs(*list, identical);
        if (!e.empty()) return e;
    }
    for (const FunctionRecord* r : ws.unmatchedFirst) {
        ++seen1[r];
        if (r->identicalFlag || r->matchedFlag) return "an unmatched record carries a flag";
    }
    for (const FunctionRecord* r : ws.unmatchedSecond) {
        ++seen2[r];
        if (r->identicalFlag || r->matchedFlag) return "an unmatched record carries a flag";
    }
    for (const FunctionRecord* r : ws.firstSet.records)
        if (seen1[r] != 1) return "a first-version record is not in exactly one category";
    for (const FunctionRecord* r : ws.secondSet.records)
        if (seen2[r] != 1) return "a second-version record is not in exactly one category";
    // Every set record is in the maps by now, so a larger map means that some category holds a
    // foreign record.
    if (seen1.size() != ws.firstSet.records.count() || seen2.size() != ws.secondSet.records.count())
        return "a category holds a record of no set";
    return {};
}

}  // namespace qm::test
