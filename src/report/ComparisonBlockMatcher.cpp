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

std::vector<std::string> textsOf(const FunctionRecord& record, const std::string& disassemblyPath) {
    DisassemblyReader reader;
    if (!reader.open(disassemblyPath)) return std::vector<std::string>(record.blocks.size());
    return blockTexts(record, reader);
}

}  // namespace

ComparisonBlockMatcher::ComparisonBlockMatcher(const ResultLists& results, std::string firstTexts,
                                               std::string secondTexts, bool extended)
    : firstTexts_(std::move(firstTexts)), secondTexts_(std::move(secondTexts)) {
    if (extended) keys_ = std::make_unique<ResultCalleeKeys>(results);
}

std::vector<std::string> blockTexts(const FunctionRecord& record, DisassemblyReader& reader) {
    std::vector<std::string> texts(record.blocks.size());
    if (!reader.isOpen()) return texts;
    String text;
    for (size_t i = 0; i < record.blocks.size(); ++i)
        if (reader.readBlockText(*record.blocks[i], text)) texts[i] = text.text();
    return texts;
}

void ComparisonBlockMatcher::match(FunctionRecord& first, FunctionRecord& second, PairOrigins* origins) const {
    if (!keys_) {
        matchBlocks(first, second);
        return;
    }
    match(first, second, textsOf(first, firstTexts_), textsOf(second, secondTexts_), origins);
}

void ComparisonBlockMatcher::match(FunctionRecord& first, FunctionRecord& second, const std::vector<std::string>& firstTexts,
                                   const std::vector<std::string>& secondTexts, PairOrigins* origins) const {
    if (!keys_) {
        matchBlocks(first, second);
        return;
    }
    FunctionEvidence a = gatherEvidence(first, firstTexts, 0, keys_.get());
    FunctionEvidence b = gatherEvidence(second, secondTexts, 1, keys_.get());
    const FunctionFeatures* fa = features_ ? features_->featuresOf(&first) : nullptr;
    const FunctionFeatures* fb = features_ ? features_->featuresOf(&second) : nullptr;
    if (fa && fb) {
        addFeatureStrings(*fa, a);
        addFeatureStrings(*fb, b);
    }
    matchBlocksExtended(first, second, a, b, nullptr, origins);
}

}  // namespace qm
