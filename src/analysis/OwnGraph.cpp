#include "analysis/OwnGraph.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analysis/FunctionAnalysis.h"
#include "analysis/GraphSignature.h"
#include "analysis/Lookups.h"

namespace qm {

namespace {

/// What the analysis file holds of a function's first block (and its features file of it):
/// what a block that runs on into that function took in with it.
struct FirstBlock {
    uint32_t instructions = 0;
    uint32_t checksum = 0;
    uint32_t callees = 0;
    size_t strings = 0;
};

/// Where a block stops being its function's own code.
struct Cut {
    uint32_t block = 0;   ///< position in the record's blocks
    uint32_t target = 0;  ///< the start of the function it runs on into
    /// The function is only a jump: its first block lies at the target.
    bool whole = false;
    uint32_t ownLines = 0;
};

uint32_t lineCount(std::string_view text) { return static_cast<uint32_t>(std::count(text.begin(), text.end(), '\n')); }

/// Drops the last `count` entries of a list (all of them when it holds fewer).
void dropLast(List& list, uint32_t count) {
    std::vector<uint32_t> values = list.values();
    values.resize(values.size() > count ? values.size() - count : 0);
    list.clear();
    for (uint32_t v : values) list.push(v);
}

/// Ends the block where the function `cut` names begins.
void endBefore(const FunctionRecord& r, BlockRecord& b, const Cut& cut, const FirstBlock& taken,
               std::vector<std::string>* strings) {
    if (cut.whole) {
        b.startAddress = r.startAddress;
        b.endAddress = r.startAddress;
        b.byteCount = 0;
        b.instructionCount = 0;
        b.checksum = 0;
        b.callees.clear();
        b.tableTargets.clear();
        b.ownLines = 0;
        if (strings) strings->clear();
    } else {
        b.instructionCount -= std::min(b.instructionCount, taken.instructions);
        b.checksum -= taken.checksum;
        dropLast(b.callees, taken.callees);
        b.ownLines = cut.ownLines;
        if (strings) strings->resize(strings->size() > taken.strings ? strings->size() - taken.strings : 0);
    }
    b.callees.push(cut.target);
    b.calleeCount = b.callees.count();
    b.successors.clear();
}

/// Leaves out the blocks the first no longer reaches (and their features).
void keepReached(FunctionRecord& r, FunctionFeatures* f, OwnGraphCuts& cuts) {
    if (r.blocks.empty()) return;
    BlockIndex index(r.blocks);
    std::vector<uint8_t> reached(r.blocks.size(), 0);
    std::vector<uint32_t> stack{0};
    reached[0] = 1;
    while (!stack.empty()) {
        uint32_t k = stack.back();
        stack.pop_back();
        for (uint32_t s : r.blocks[k]->successors) {
            int64_t at = index.positionOf(s);
            if (at < 0 || reached[static_cast<size_t>(at)]) continue;
            reached[static_cast<size_t>(at)] = 1;
            stack.push_back(static_cast<uint32_t>(at));
        }
    }
    BlockSequence kept;
    std::vector<BlockFeatures> keptFeatures;
    for (size_t k = 0; k < r.blocks.size(); ++k) {
        if (!reached[k]) {
            ++cuts.blocksLeftOut;
            continue;
        }
        kept.push_back(std::move(r.blocks[k]));
        if (f) keptFeatures.push_back(std::move(f->blocks[k]));
    }
    r.blocks = std::move(kept);
    if (f) f->blocks = std::move(keptFeatures);
}

/// Everything the analysis derives from the blocks, made again for the own graph.
void remeasure(FunctionRecord& r) {
    r.blockCount = static_cast<uint32_t>(r.blocks.size());
    uint32_t total = 0, edges = 0, callees = 0;
    std::unordered_map<uint32_t, uint32_t> links;
    for (auto& b : r.blocks) {
        total += b->instructionCount;
        edges += b->successors.count();
        callees += b->callees.count();
        for (uint32_t s : b->successors) ++links[s];
        b->depth = 0x7FFFFFFF;
        b->exitDistance = 0xFFFFFFFF;
        b->weight = 0;
        b->visited = 0;
        b->blockId = -1;
    }
    r.instructionTotal = total;
    r.edgeCount = edges;
    r.calleeTotal = callees;
    computeGraphChecksums(r.blocks, r);
    if (r.blocks.empty()) {
        r.entryWeight = 0;
    } else {
        computeDepth(r);
        computeExitDistance(r);
        const BlockRecord* entry = r.blocks[0].get();
        r.entryWeight = computeWeight(r, [&](const BlockRecord& b) {
            auto it = links.find(b.startAddress);
            return (it == links.end() ? 0 : it->second) + (&b == entry ? 1u : 0u);
        });
        int32_t last = -1;
        numberBlocks(r, last);
    }
    std::vector<uint32_t> unnumbered;
    r.graphSignature = buildGraphSignature(r, unnumbered);
}

class Planner {
public:
    Planner(const FunctionSet& set, const FeatureSet* features, const BlockTextOf& textOf)
        : textOf_(textOf) {
        const uint32_t n = set.records.count();
        for (uint32_t i = 0; i < n; ++i) {
            const FunctionRecord* r = set.records.get(i);
            if (!byStart_.emplace(r->startAddress, r).second) continue;  // the first of a start wins
            FirstBlock f;
            if (!r->blocks.empty()) {
                const BlockRecord& b = *r->blocks[0];
                f = {b.instructionCount, b.checksum, b.callees.count(), 0};
                if (features && features->functions[i].blocks.size() == r->blocks.size())
                    f.strings = features->functions[i].blocks[0].strings.size();
            }
            first_.emplace(r->startAddress, f);
        }
        // The references to each function from the others, by the site they are made from:
        // where a function jumps to another.
        for (const FunctionRecord* r : set.records)
            for (const CallerEntry& e : r->callers)
                if (e.callerStart != r->startAddress) referencesFrom_[e.callerStart].emplace_back(e.siteAddress, r->startAddress);
        for (auto& [caller, refs] : referencesFrom_) std::sort(refs.begin(), refs.end());
    }

    bool isOther(const FunctionRecord& r, uint32_t a) const { return a != r.startAddress && byStart_.count(a) != 0; }
    const FirstBlock& firstOf(uint32_t start) const { return first_.at(start); }

    /// The cuts of a record, decided on the records as loaded. With `withoutTexts`, a block
    /// that might run on into another function counts as one that does, whatever the texts.
    std::vector<Cut> cutsOf(const FunctionRecord& r, bool withoutTexts = false) const {
        std::vector<Cut> cuts;
        auto refs = referencesFrom_.find(r.startAddress);
        for (uint32_t k = 0; k < r.blocks.size(); ++k) {
            const BlockRecord& b = *r.blocks[k];
            if (k == 0 && isOther(r, b.startAddress)) {
                cuts.push_back({k, b.startAddress, true, 0});
                continue;
            }
            if (refs == referencesFrom_.end()) continue;
            const auto& sites = refs->second;
            for (auto at = std::lower_bound(sites.begin(), sites.end(), std::pair<uint32_t, uint32_t>{b.startAddress, 0});
                 at != sites.end() && at->first < b.endAddress; ++at) {
                uint32_t target = at->second;
                if (!isOther(r, target)) continue;
                if (b.callees.contains(target) || b.successors.contains(target)) continue;
                const FunctionRecord* f = byStart_.at(target);
                if (f->blocks.empty()) continue;
                if (withoutTexts) {
                    cuts.push_back({k, target, false, 0});
                    break;
                }
                std::string_view mine = textOf_(b);
                std::string_view theirs = textOf_(*f->blocks[0]);
                if (theirs.empty() || mine.size() <= theirs.size()) continue;
                if (mine.substr(mine.size() - theirs.size()) != theirs || mine[mine.size() - theirs.size() - 1] != '\n')
                    continue;
                cuts.push_back({k, target, false, lineCount(mine) - lineCount(theirs)});
                break;
            }
        }
        return cuts;
    }

private:
    const BlockTextOf& textOf_;
    std::unordered_map<uint32_t, const FunctionRecord*> byStart_;
    std::unordered_map<uint32_t, FirstBlock> first_;
    std::unordered_map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> referencesFrom_;
};

}  // namespace

std::vector<uint8_t> mayBeCutToOwnCode(const FunctionSet& set) {
    const uint32_t n = set.records.count();
    for (uint32_t i = 0; i < n; ++i)
        if (!set.records.get(i)) return std::vector<uint8_t>(n, 1);
    BlockTextOf none = [](const BlockRecord&) { return std::string_view(); };
    Planner planner(set, nullptr, none);
    std::vector<uint8_t> out(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        const FunctionRecord& r = *set.records.get(i);
        bool touches = !planner.cutsOf(r, true).empty();
        for (size_t k = 0; k < r.blocks.size() && !touches; ++k)
            for (uint32_t s : r.blocks[k]->successors) touches = touches || planner.isOther(r, s);
        out[i] = touches ? 1 : 0;
    }
    return out;
}

OwnGraphCuts cutToOwnCode(FunctionSet& set, FeatureSet* features, const BlockTextOf& textOf) {
    OwnGraphCuts tally;
    const uint32_t n = set.records.count();
    if (features && features->functions.size() != n) features = nullptr;
    Planner planner(set, features, textOf);
    std::vector<std::vector<Cut>> plans(n);
    std::vector<uint8_t> touched(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        const FunctionRecord& r = *set.records.get(i);
        plans[i] = planner.cutsOf(r);
        bool touches = !plans[i].empty();
        for (size_t k = 0; k < r.blocks.size() && !touches; ++k)
            for (uint32_t s : r.blocks[k]->successors) touches = touches || planner.isOther(r, s);
        touched[i] = touches ? 1 : 0;
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (!touched[i]) continue;
        FunctionRecord& r = *set.records.get(i);
        // The features taken from the texts of the blocks as taken are taken again for the
        // blocks that remain.
        if (features) features->functions[i].textTaken = false;
        FunctionFeatures* f = features ? &features->functions[i] : nullptr;
        if (f && f->blocks.size() != r.blocks.size()) f = nullptr;
        std::vector<uint8_t> ended(r.blocks.size(), 0);
        for (const Cut& c : plans[i]) {
            endBefore(r, *r.blocks[c.block], c, planner.firstOf(c.target), f ? &f->blocks[c.block].strings : nullptr);
            ended[c.block] = 1;
        }
        for (size_t k = 0; k < r.blocks.size(); ++k) {
            if (ended[k]) continue;
            BlockRecord& b = *r.blocks[k];
            std::vector<uint32_t> kept;
            for (uint32_t s : b.successors) {
                if (planner.isOther(r, s)) b.callees.push(s);
                else kept.push_back(s);
            }
            if (kept.size() == b.successors.count()) continue;
            b.successors.clear();
            for (uint32_t s : kept) b.successors.push(s);
            b.calleeCount = b.callees.count();
        }
        keepReached(r, f, tally);
        remeasure(r);
        ++tally.records;
    }
    return tally;
}

}  // namespace qm
