#include "matching/ChangeMeasure.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <vector>

#include "containers/Threads.h"
#include "matching/CodeIdentity.h"
#include "matching/ExtendedMatch.h"
#include "matching/MatchByFullName.h"
#include "matching/MatchLists.h"
#include "matching/SortedLists.h"

namespace qm {

namespace {

/// How many values of `a` (sorted) moved by one common amount to become those of `b` (sorted):
/// those one side holds and the other lacks, paired in order; 0 unless there are at least two
/// and every pair differs by the same amount.
uint32_t renumbered(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
    std::vector<uint64_t> onlyA, onlyB;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(onlyA));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(onlyB));
    if (onlyA.size() != onlyB.size() || onlyA.size() < 2) return 0;
    for (size_t k = 1; k < onlyA.size(); ++k)
        if (onlyB[k] - onlyA[k] != onlyB[0] - onlyA[0]) return 0;
    return static_cast<uint32_t>(onlyA.size());
}

/// The size of the difference of two multisets, both ways.
template <class T>
uint32_t difference(std::vector<T> a, std::vector<T> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return static_cast<uint32_t>(a.size() + b.size() - 2 * commonOfSorted(a, b));
}

bool isPaired(const FunctionRecord& r) { return r.identicalFlag == 1 || r.matchedFlag == 1; }

/// What a call or function reference of a block leads to, comparable across the versions: a
/// paired function by its second-version start, an unpaired one by its name, any other by
/// itself alone.
uint64_t calleeKey(const FunctionRecord* r, uint32_t address, bool first) {
    constexpr uint64_t Named = 1ull << 62, Alone = 1ull << 61, OfFirst = 1ull << 60;
    if (r && isPaired(*r)) return first ? r->partnerAddress : address;
    if (r && isEvidenceName(r->name)) return Named | (featureHash(r->name) >> 4);
    return Alone | (first ? OfFirst : 0) | address;
}

template <class F>
std::vector<uint64_t> gather(const FunctionFeatures& f, F&& of) {
    std::vector<uint64_t> out;
    for (const BlockFeatures& b : f.blocks) of(b, out);
    return out;
}

}  // namespace

ChangeCounts countChanges(const MatchState& ws, MatchLookups& lookups, const FunctionRecord& p,
                          const FunctionRecord& q) {
    ChangeCounts c;
    const FunctionFeatures* fp = ws.featuresOf(&p);
    const FunctionFeatures* fq = ws.featuresOf(&q);
    if (!fp || !fq) return c;
    auto codes = [](const BlockFeatures& b, std::vector<uint64_t>& out) { out.push_back(b.code); };
    c.blocks = difference(gather(*fp, codes), gather(*fq, codes));
    auto lines = [](const BlockFeatures& b, std::vector<uint64_t>& out) { out.insert(out.end(), b.lines.begin(), b.lines.end()); };
    std::vector<uint64_t> lp = gather(*fp, lines), lq = gather(*fq, lines);
    uint32_t both = difference(lp, lq);
    // The lines of the larger side that the other lacks: a changed line counts once.
    size_t common = (lp.size() + lq.size() - both) / 2;
    c.instructions = static_cast<uint32_t>(std::max(lp.size(), lq.size()) - common);
    auto calls = [&](const FunctionRecord& r, const FunctionFeatures& f, bool first) {
        std::vector<uint64_t> out;
        for (const auto& b : r.blocks)
            for (uint32_t a : b->callees)
                out.push_back(calleeKey(first ? lookups.firstByStart(a) : lookups.secondByStart(a), a, first));
        for (const BlockFeatures& b : f.blocks)
            for (const std::string& i : b.imports) out.push_back((3ull << 62) | (featureHash(undecoratedImport(i)) >> 2));
        return out;
    };
    c.calls = difference(calls(p, *fp, true), calls(q, *fq, false));
    auto constants = [](const BlockFeatures& b, std::vector<uint64_t>& out) { out.insert(out.end(), b.constants.begin(), b.constants.end()); };
    std::vector<uint64_t> kp = gather(*fp, constants), kq = gather(*fq, constants);
    std::sort(kp.begin(), kp.end());
    std::sort(kq.begin(), kq.end());
    if (uint32_t moved = renumbered(kp, kq)) {
        c.instructions -= std::min(c.instructions, moved);
        c.blocks -= std::min(c.blocks, 2 * moved);
    } else {
        c.constants = difference(std::move(kp), std::move(kq));
    }
    auto strings = [](const BlockFeatures& b, std::vector<uint64_t>& out) {
        for (const std::string& s : b.strings) out.push_back(featureHash(s));
    };
    c.strings = difference(gather(*fp, strings), gather(*fq, strings));
    auto comparisons = [](const BlockFeatures& b, std::vector<uint64_t>& out) { out.insert(out.end(), b.comparisons.begin(), b.comparisons.end()); };
    c.comparisons = difference(gather(*fp, comparisons), gather(*fq, comparisons));
    return c;
}

double changeMeasure(const ChangeCounts& c) {
    return 1.0 * c.instructions + 2.0 * c.blocks + 3.0 * (c.constants + c.comparisons) + 4.0 * (c.calls + c.strings);
}

void noteChanges(MatchRun& run) {
    MatchState& ws = run.ws;
    if (!ws.featuresLoaded) return;
    for (uint32_t k = 0; k < ws.identicalPairs.count(); ++k) {
        PairNote& n = ws.pairNotes[ws.identicalPairs.first.get(k)];
        n.change = 0;
        n.changeKind = "addresses only";
    }
    // The other pairs are measured each on its own, from the features and graphs alone: in
    // runs on the threads, each with lookups of its own (they build indexes as they go), and
    // noted in list order.
    std::vector<std::pair<FunctionRecord*, FunctionRecord*>> pairs;
    for (const PairList* list : {&ws.suspiciousPairs, &ws.doubleSuspiciousPairs, &ws.changedPairs})
        for (uint32_t k = 0; k < list->count(); ++k) pairs.emplace_back(list->first.get(k), list->second.get(k));
    struct Measured {
        double change = 0;
        bool valuesOnly = false;
    };
    std::vector<Measured> measured(pairs.size());
    auto measure = [&](MatchLookups& lookups, size_t i) {
        const auto& [p, q] = pairs[i];
        measured[i].change = std::max(1.0, changeMeasure(countChanges(ws, lookups, *p, *q)));
        measured[i].valuesOnly = compareCode(ws, lookups, *p, *q, true) == CodeVerdict::Same;
    };
    constexpr size_t Run = 64;
    if (run.threads <= 1 || pairs.size() < 4 * Run) {
        for (size_t i = 0; i < pairs.size(); ++i) measure(run.lookups, i);
    } else {
        std::atomic<size_t> next{0};
        runOnThreads(
            run.threads,
            [&] {
                MatchLookups lookups(ws, false);
                for (size_t from = next.fetch_add(Run); from < pairs.size(); from = next.fetch_add(Run))
                    for (size_t i = from; i < std::min(pairs.size(), from + Run); ++i) measure(lookups, i);
            },
            [&] { next = pairs.size(); });
    }
    for (size_t i = 0; i < pairs.size(); ++i) {
        PairNote& n = ws.pairNotes[pairs[i].first];
        n.change = measured[i].change;
        n.changeKind = measured[i].valuesOnly ? "constants or data" : "code";
    }
}

std::vector<ChangedPair> mostChangedPairs(const MatchState& ws, size_t most) {
    std::vector<ChangedPair> changed;
    for (const auto& [record, note] : ws.pairNotes)
        if (note.change > 0) changed.push_back({record, &note});
    std::sort(changed.begin(), changed.end(), [](const ChangedPair& a, const ChangedPair& b) {
        if (a.note->change != b.note->change) return a.note->change > b.note->change;
        return a.first->startAddress < b.first->startAddress;
    });
    if (changed.size() > most) changed.resize(most);
    return changed;
}

}  // namespace qm
