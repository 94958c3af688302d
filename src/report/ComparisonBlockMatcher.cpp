#include "report/ComparisonBlockMatcher.h"

#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "blockmatching/BlockMatcher.h"
#include "files/DisassemblyFile.h"

namespace qm {

namespace {

std::string hexKey(uint32_t address) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "p:%x", address);
    return buffer;
}

/// Callee keys from the function pairs of the results rows (identical, suspicious and changed):
/// a paired callee is named by the start of its second function on both sides.
class ResultCalleeKeys : public CalleeKeys {
public:
    explicit ResultCalleeKeys(const ResultLists& results) {
        uint32_t n = results.categories.count();
        for (uint32_t i = 0; i < n; ++i) {
            if (results.categories.get(i) > 3) continue;
            partnerOf_.emplace(results.firstAddresses.get(i), results.secondAddresses.get(i));
            seconds_.insert(results.secondAddresses.get(i));
        }
    }
    std::string keyOf(int side, uint32_t callee) const override {
        if (side == 0) {
            auto it = partnerOf_.find(callee);
            return it == partnerOf_.end() ? std::string() : hexKey(it->second);
        }
        return seconds_.count(callee) ? hexKey(callee) : std::string();
    }

private:
    std::unordered_map<uint32_t, uint32_t> partnerOf_;
    std::unordered_set<uint32_t> seconds_;
};

FunctionEvidence evidenceOf(const FunctionRecord& record, const std::string& disassemblyPath, int side,
                            const CalleeKeys& keys) {
    std::vector<std::string> texts(record.blocks.size());
    DisassemblyReader reader;
    if (reader.open(disassemblyPath)) {
        String text;
        for (size_t i = 0; i < record.blocks.size(); ++i)
            if (reader.readBlockText(*record.blocks[i], text)) texts[i] = text.text();
    }
    return gatherEvidence(record, texts, side, &keys);
}

}  // namespace

ComparisonBlockMatcher::ComparisonBlockMatcher(const ResultLists& results, std::string firstTexts,
                                               std::string secondTexts, bool extended)
    : firstTexts_(std::move(firstTexts)), secondTexts_(std::move(secondTexts)) {
    if (extended) keys_ = std::make_unique<ResultCalleeKeys>(results);
}

void ComparisonBlockMatcher::match(FunctionRecord& first, FunctionRecord& second, PairOrigins* origins) const {
    if (!keys_) {
        matchBlocks(first, second);
        return;
    }
    FunctionEvidence a = evidenceOf(first, firstTexts_, 0, *keys_);
    FunctionEvidence b = evidenceOf(second, secondTexts_, 1, *keys_);
    const FunctionFeatures* fa = features_ ? features_->featuresOf(&first) : nullptr;
    const FunctionFeatures* fb = features_ ? features_->featuresOf(&second) : nullptr;
    if (fa && fb) {
        addFeatureStrings(*fa, a);
        addFeatureStrings(*fb, b);
    }
    matchBlocksExtended(first, second, a, b, nullptr, origins);
}

}  // namespace qm
