#include "analysis/Inventory.h"

#include <algorithm>
#include <atomic>
#include <queue>
#include <unordered_map>
#include <unordered_set>

#include "analysis/BlockDiscovery.h"
#include "analysis/FunctionAnalysis.h"
#include "analysis/Lookups.h"
#include "host/Threads.h"

namespace qm {

bool codeRefsTo(HostServices& host, uint32_t a, List& list) {
    list.clear();
    for (uint32_t r = host.firstCodeRefTo(a); r != NoAddress; r = host.nextCodeRefTo(a, r))
        list.push(r);
    return !list.empty();
}

bool findUndefinedStarts(AnalysisState& ws, HostServices& host, int depth, uint32_t a, List& out) {
    std::unordered_set<uint32_t> visited;  // the values of ws.walkVisited
    if (depth == 0) {
        ws.walkVisited.clear();
        out.clear();
    } else {
        for (uint32_t v : ws.walkVisited) visited.insert(v);
    }

    struct Frame {
        uint32_t a;
        std::vector<uint32_t> refs;
        size_t next;
    };
    std::vector<Frame> stack;

    // One invocation up to the loop over its references: steps back over ordinary flow, then
    // either records a start or, for an address not examined yet, puts its references on the
    // stack.
    // The walk back over ordinary flow from `at`: each address leads to one other, so every
    // address stepped through ends where `at` does, and is remembered with that end; a walk
    // that meets a remembered address ends there too.
    std::vector<uint32_t> stepped;
    std::unordered_set<uint32_t> steppedSet;
    auto walkBack = [&](uint32_t at) {
        using End = AnalysisState::FlowWalkEnd;
        stepped.clear();
        steppedSet.clear();
        End end{End::Reached, at};
        for (;;) {
            auto known = ws.flowWalkEnds.find(at);
            if (known != ws.flowWalkEnds.end()) {
                end = known->second;
                break;
            }
            if (host.firstJumpRefTo(at) != NoAddress || host.functionStartContaining(at) != NoAddress) {
                end = {End::Reached, at};
                break;
            }
            uint32_t p = host.firstCodeRefTo(at);
            if (p == NoAddress) {
                end = {End::Begins, at};  // nothing leads here: the code begins at `at`
                break;
            }
            // Ordinary flow that runs round in a circle has no beginning.
            if (!steppedSet.insert(at).second) {
                end = {End::Circles, at};
                break;
            }
            stepped.push_back(at);
            at = p;
        }
        for (uint32_t s : stepped) ws.flowWalkEnds.emplace(s, end);
        return end;
    };

    auto enter = [&](uint32_t from) {
        AnalysisState::FlowWalkEnd end = walkBack(from);
        if (end.kind == AnalysisState::FlowWalkEnd::Begins) {
            out.push(end.address);
            return;
        }
        if (end.kind == AnalysisState::FlowWalkEnd::Circles) return;  // nothing to record
        uint32_t at = end.address;
        if (visited.count(at)) return;
        visited.insert(at);
        ws.walkVisited.push(at);
        List refs;
        codeRefsTo(host, at, refs);
        stack.push_back({at, refs.values(), 0});
    };

    enter(a);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next >= f.refs.size()) {
            stack.pop_back();
            continue;
        }
        uint32_t s = f.refs[f.next++];
        uint32_t target = f.a;
        if (firstCallTarget(host, s) == target) out.push(target);  // called from s: a start
        else enter(s);  // may move f
    }
    return !out.empty();
}

namespace {

/// For one caller record: the last block, in blocks order, whose range [startAddress,
/// endAddress) holds an address.
class SiteLocator {
public:
    explicit SiteLocator(const FunctionRecord& record) {
        const auto& blocks = record.blocks;
        std::vector<uint32_t> order;
        for (uint32_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i]->startAddress < blocks[i]->endAddress) {
                order.push_back(i);
                points_.push_back(blocks[i]->startAddress);
                points_.push_back(blocks[i]->endAddress);
            }
        }
        std::sort(points_.begin(), points_.end());
        points_.erase(std::unique(points_.begin(), points_.end()), points_.end());
        std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
            return blocks[x]->startAddress < blocks[y]->startAddress;
        });
        // Sweep: between two neighbouring points the covering blocks do not change; the one
        // latest in blocks order is on top of the heap once the ended ones are dropped.
        std::priority_queue<std::pair<uint32_t, uint32_t>> active;  // (position, end)
        size_t next = 0;
        cover_.resize(points_.size(), -1);
        for (size_t k = 0; k < points_.size(); ++k) {
            uint32_t p = points_[k];
            while (next < order.size() && blocks[order[next]]->startAddress <= p) {
                active.push({order[next], blocks[order[next]]->endAddress});
                ++next;
            }
            while (!active.empty() && active.top().second <= p) active.pop();
            // Entries below the top may have ended; they are dropped when they reach it.
            if (!active.empty()) cover_[k] = static_cast<int64_t>(active.top().first);
        }
        blocks_ = &blocks;
    }

    const BlockRecord* find(uint32_t site) const {
        auto it = std::upper_bound(points_.begin(), points_.end(), site);
        if (it == points_.begin()) return nullptr;
        int64_t i = cover_[static_cast<size_t>(it - points_.begin() - 1)];
        return i < 0 ? nullptr : (*blocks_)[static_cast<size_t>(i)].get();
    }

private:
    std::vector<uint32_t> points_;
    std::vector<int64_t> cover_;
    const std::vector<std::unique_ptr<BlockRecord>>* blocks_ = nullptr;
};

/// setRecordByStart for many lookups: a start list marked sorted is searched by halving as
/// `find` does; an unsorted one would be scanned from its start, which the first position of
/// each value answers at once.
class CallerLookup {
public:
    explicit CallerLookup(const FunctionSet& set) : set_(set) {
        if (set.starts.sorted() == 1 && set.starts.count() > 2) return;
        for (uint32_t i = 0; i < set.starts.count(); ++i) first_.emplace(set.starts.get(i), i);
    }
    const FunctionRecord* byStart(uint32_t start) const {
        if (first_.empty()) return setRecordByStart(set_, start);
        auto it = first_.find(start);
        return it == first_.end() ? nullptr : set_.records.get(it->second);
    }

private:
    const FunctionSet& set_;
    std::unordered_map<uint32_t, uint32_t> first_;
};

void fillWith(const CallerLookup& lookup, FunctionRecord& record,
              std::unordered_map<const FunctionRecord*, SiteLocator>& locators) {
    for (CallerEntry& e : record.callers) {
        const FunctionRecord* caller = lookup.byStart(e.callerStart);
        if (!caller) continue;
        auto it = locators.find(caller);
        if (it == locators.end()) it = locators.emplace(caller, SiteLocator(*caller)).first;
        const BlockRecord* b = it->second.find(e.siteAddress);
        if (b) e.siteFingerprint = (b->endAddress - b->startAddress) * 10000u + b->checksum;
    }
}

}  // namespace

void fillSiteFingerprints(const FunctionSet& set, FunctionRecord& record) {
    std::unordered_map<const FunctionRecord*, SiteLocator> locators;
    fillWith(CallerLookup(set), record, locators);
}

namespace {

/// What the analysis of one function leaves beside its record: its messages, the orphan
/// sites it found (each once, in the order found) and the last block number it gave.
struct FunctionOutcome {
    std::vector<std::string> messages;
    std::vector<uint32_t> orphanSites;
    bool numbered = false;
    int32_t lastBlockId = 0;
};

/// One thread's share of the analysis: its own scratch.
struct AnalysisWorker {
    AnalysisState state;
};

/// Functions analysed together between two showings of their messages: enough for every
/// thread to stay busy, few enough that the progress moves and the held messages stay small.
constexpr uint32_t FunctionsPerBatch = 1024;

}  // namespace

void analyseDatabase(AnalysisState& ws, HostServices& host, bool discoverUndefined,
                     const std::function<void(unsigned percent)>& progress, unsigned threads) {
    FunctionSet& set = ws.analysisSet;
    uint32_t n = host.functionCount();
    uint32_t interval = n / 10;
    host.message("detected functions = %i\n", static_cast<int>(n));
    for (uint32_t i = 0; i < n; ++i) {
        FunctionRecord* r = set.create();
        r->startAddress = host.functionStartAt(i);
        set.starts.push(r->startAddress);
        set.records.push(r);
    }

    uint32_t count = set.records.count();
    auto progressLine = [&](uint32_t k) {
        // With fewer than ten functions the interval is 0: the first line only, as 0%.
        if (k == 1 || (interval != 0 && k % interval == 0))
            host.message("analazing %i%%...\n",
                         static_cast<int>(interval == 0 ? 0u : (k / interval) * 10u));
    };

    // Each function's record depends on the database alone, apart from what the run collects
    // across functions: the orphan sites (each once, in the order first found), the last block
    // number and the messages. Threads analyse the functions of a batch in any order, each
    // with its own view of the host, and the collected parts are then taken in function
    // order, as one thread taking the functions in turn would have made them.
    std::vector<std::unique_ptr<ThreadHost>> views = threadHosts(host, threads, count / 2 + 1);
    std::vector<AnalysisWorker> workers(views.size());

    if (views.empty()) {
        FunctionAnalyser analyser(ws, host);
        for (uint32_t k = 1; k <= count; ++k) {
            progressLine(k);
            FunctionRecord* r = set.records.get(k - 1);
            analyser.analyseFunction(r->startAddress, *r);
            if (progress) progress(static_cast<unsigned>(uint64_t{k} * 99 / count));
        }
    } else {
        std::unordered_set<uint32_t> orphanIndex(ws.orphanSites.begin(), ws.orphanSites.end());
        std::vector<FunctionOutcome> outcomes;
        for (uint32_t from = 0; from < count; from += FunctionsPerBatch) {
            uint32_t to = std::min(count, from + FunctionsPerBatch);
            outcomes.assign(to - from, FunctionOutcome{});
            std::atomic<uint32_t> nextFunction{from};
            runParts(views.size(), [&](size_t part) {
                AnalysisWorker& w = workers[part];
                ThreadHost& view = *views[part];
                for (uint32_t i = nextFunction++; i < to; i = nextFunction++) {
                    FunctionOutcome& out = outcomes[i - from];
                    FunctionRecord* r = set.records.get(i);
                    w.state.orphanSites.clear();
                    view.ui.texts.clear();
                    FunctionAnalyser(w.state, *view.host).analyseFunction(r->startAddress, *r);
                    out.messages = std::move(view.ui.texts);
                    out.orphanSites = w.state.orphanSites.values();
                    out.numbered = !r->blocks.empty();
                    out.lastBlockId = w.state.lastBlockId;
                }
            });
            for (uint32_t i = from; i < to; ++i) {
                uint32_t k = i + 1;
                progressLine(k);
                FunctionOutcome& out = outcomes[i - from];
                for (const std::string& text : out.messages) host.showMessage(text);
                for (uint32_t site : out.orphanSites)
                    if (orphanIndex.insert(site).second) ws.orphanSites.push(site);
                if (out.numbered) ws.lastBlockId = out.lastBlockId;
                if (progress) progress(static_cast<unsigned>(uint64_t{k} * 99 / count));
            }
        }
    }
    FunctionAnalyser analyser(ws, host);

    if (discoverUndefined) {
        std::unordered_set<uint32_t> known;  // the values of ws.undefinedStarts
        for (uint32_t v : ws.undefinedStarts) known.insert(v);
        List found;
        std::vector<uint32_t> sites = ws.orphanSites.values();
        for (uint32_t site : sites) {
            if (!findUndefinedStarts(ws, host, 0, site, found)) continue;
            for (uint32_t v : found)
                if (known.insert(v).second) ws.undefinedStarts.push(v);
        }
        host.message("undefined functions detected = %i\n",
                     static_cast<int>(ws.undefinedStarts.count()));

        RecordIndex index(set.records);
        std::vector<uint32_t> starts = ws.undefinedStarts.values();
        for (uint32_t s : starts) {
            FunctionRecord* r = set.create();
            r->startAddress = s;
            if (!index.byStart(s)) {
                set.records.push(r);
                index.add(r);
            }
            analyser.analyseFunction(s, *r);
            r->name = formatText("sub_%x_undefined", s);
            if (r->name.size() > NameFieldSize - 1) r->name.resize(NameFieldSize - 1);
        }
    }

    std::unordered_map<const FunctionRecord*, SiteLocator> locators;
    CallerLookup lookup(set);
    for (FunctionRecord* r : set.records) fillWith(lookup, *r, locators);
    if (progress) progress(100);
}

}  // namespace qm
