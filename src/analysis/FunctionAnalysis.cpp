#include "analysis/FunctionAnalysis.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <vector>

#include "analysis/BlockDiscovery.h"
#include "containers/ExchangeOrder.h"

namespace qm {

namespace {

/// Successor lists shorter than this are sorted by the exchange sort itself.
constexpr size_t ShortSuccessorList = 16;

/// A text as it stands in a fixed field: up to its first NUL, at most `max` characters.
std::string fieldText(const std::string& text, size_t max) {
    // Cut before copying: a record keeps no more than its field of a long name.
    return text.substr(0, std::min(text.find('\0'), max));
}

std::vector<uint32_t> codeRefsToAll(HostServices& host, uint32_t a) {
    std::vector<uint32_t> out;
    for (uint32_t r = host.firstCodeRefTo(a); r != NoAddress; r = host.nextCodeRefTo(a, r))
        out.push_back(r);
    return out;
}

std::vector<uint32_t> dataRefsToAll(HostServices& host, uint32_t a) {
    std::vector<uint32_t> out;
    for (uint32_t r = host.firstDataRefTo(a); r != NoAddress; r = host.nextDataRefTo(a, r))
        out.push_back(r);
    return out;
}

}  // namespace

void removeEmptyBlocks(AnalysisState& ws) {
    BlockSequence& blocks = ws.workBlocks;
    // Removing a block redirects every entry that names it to its jump target as it stands at
    // that moment. Removals go in list order, and an entry once redirected away from a start
    // never names that start again, so each entry's final value is found by following the
    // redirections made, in order, from its first value.
    // Each value set is the end of a chain at that moment (a start not removed, or one
    // redirected to itself), so the redirections form trees; resolving compresses the path
    // walked onto its end, which keeps long chains (a run of jumps to the next instruction)
    // linear without changing where any chain ends.
    std::unordered_map<uint32_t, uint32_t> redirect;
    std::vector<uint32_t*> path;
    auto resolve = [&redirect, &path](uint32_t v) {
        path.clear();
        for (;;) {
            auto it = redirect.find(v);
            if (it == redirect.end() || it->second == v) break;
            path.push_back(&it->second);
            v = it->second;
        }
        for (uint32_t* p : path) *p = v;
        return v;
    };
    bool any = false;
    for (const auto& b : blocks) {
        if (b->instructionCount != 0) continue;
        any = true;
        redirect[b->startAddress] = resolve(b->successors.get(0));
    }
    if (!any) return;
    // Shorten the chains once, so that resolving every entry stays linear.
    for (auto& [from, to] : redirect) to = resolve(to);

    BlockSequence kept;
    kept.reserve(blocks.size());
    for (auto& b : blocks) {
        if (b->instructionCount == 0) continue;  // destroyed with `blocks`
        List& s = b->successors;
        for (uint32_t k = 0; k < s.count(); ++k) {
            auto it = redirect.find(s.get(k));
            // Every entry that named a removed block was set, which clears the sorted flag
            // even where the value stays the same.
            if (it != redirect.end()) s.set(k, resolve(it->second));
        }
        kept.push_back(std::move(b));
    }
    blocks = std::move(kept);
}

void removeDanglingSuccessors(AnalysisState& ws) {
    BlockIndex index(ws.workBlocks);
    for (auto& b : ws.workBlocks) {
        List& s = b->successors;
        for (uint32_t k = 0; k < s.count();) {
            if (index.contains(s.get(k))) ++k;
            else s.removeAt(k);
        }
    }
}

void mergeBlocks(AnalysisState& ws) {
    BlockSequence& blocks = ws.workBlocks;
    if (blocks.empty()) return;
    const BlockRecord* entry = blocks[0].get();

    std::unordered_map<uint32_t, uint32_t> position;  // start -> position in `blocks`
    position.reserve(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i)
        position.emplace(blocks[i]->startAddress, static_cast<uint32_t>(i));

    // Number of blocks that list each start among their successors, each block once. A merge
    // of s into b (b's only successor being s, b being s's only predecessor) hands s's
    // successor links to b, which listed none of them before: these counts never change.
    std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> predecessors;  // count, last
    for (size_t i = 0; i < blocks.size(); ++i) {
        for (uint32_t e : blocks[i]->successors) {
            auto& p = predecessors[e];
            if (p.first == 0 || p.second != i) {
                p.first += 1;
                p.second = static_cast<uint32_t>(i);
            }
        }
    }
    auto predecessorCount = [&predecessors](uint32_t start) {
        auto it = predecessors.find(start);
        return it == predecessors.end() ? 0u : it->second.first;
    };

    std::vector<bool> removed(blocks.size(), false);
    // Merging at one block changes the eligibility of no other block, so going through the
    // list once, merging at each block while it can merge, makes the same merges in the same
    // order as restarting from the first block after every merge. The one exception would be
    // a block whose instruction count wrapped to 0 and back; then the walk restarts.
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (removed[i]) continue;
        BlockRecord* b = blocks[i].get();
        for (;;) {
            if (b->successors.count() != 1) break;
            auto it = position.find(b->successors.get(0));
            if (it == position.end() || removed[it->second]) break;
            BlockRecord* s = blocks[it->second].get();
            if (s == b || s == entry) break;
            if (predecessorCount(s->startAddress) != 1) break;
            if (s->instructionCount == 0) break;

            bool wasEmpty = b->instructionCount == 0;
            b->pieces.push(s->startAddress);
            b->pieces.push(s->instructionCount);
            b->instructionCount += s->instructionCount;
            b->checksum += s->checksum;
            b->calleeCount += s->calleeCount;
            for (uint32_t v : s->callees) b->callees.push(v);
            b->successors.clear();
            b->successors.appendAll(s->successors);
            removed[it->second] = true;
            position.erase(it);
            if (wasEmpty && b->instructionCount != 0) {
                i = static_cast<size_t>(-1);  // restart from the first block
                break;
            }
        }
    }

    BlockSequence kept;
    kept.reserve(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i)
        if (!removed[i]) kept.push_back(std::move(blocks[i]));
    blocks = std::move(kept);
}

void computeGraphChecksums(const BlockSequence& blocks, FunctionRecord& record) {
    BlockIndex index(blocks);
    uint32_t g = 0;
    uint32_t t = 0;
    uint32_t m = 10;
    for (const auto& b : blocks) {
        for (uint32_t e : b->successors) {
            const BlockRecord* s = index.byStart(e);
            g += (s ? s->checksum : 0) * m;
            m *= 10;
        }
    }
    for (const auto& b : blocks) {
        g += b->checksum;
        t += b->checksum;
    }
    record.graphChecksum = g;
    record.checksumTotal = t;
}

namespace {

/// The head of the pointer table that the slot r lies in: the walk goes back slot by slot
/// while nothing refers to the slot, stops early at a slot that holds no function pointer
/// inside a boundary item, and goes at most MaxTableSlots slots.
///
/// With `known`, the walks are remembered. A walk steps away from a slot only when the walk
/// from that slot would take the same steps after it, so every slot stepped away from ends at
/// the same head, the fewer steps before; a walk that reaches a remembered slot (having
/// stepped onto it) ends where that slot's walk ends. The slot limit applies to the steps
/// added up. A walk cut short by the limit itself is not remembered.
uint32_t tableHeadOf(HostServices& host, uint32_t r,
                     std::unordered_map<uint32_t, AnalysisState::TableWalkEnd>* known) {
    uint32_t c = r;
    if (!known) {
        for (uint32_t steps = 0; host.firstDataRefTo(c) == NoAddress && steps < MaxTableSlots; ++steps) {
            c -= 4;
            if (referencedFunctionStart(host, c) == NoAddress && host.isTableBoundary(c)) break;
        }
        return c;
    }
    std::vector<uint32_t> walked;  // the slots stepped away from, in order
    AnalysisState::TableWalkEnd end{c, 0};
    uint64_t steps = 0;
    for (;;) {
        auto it = known->find(c);
        if (it != known->end()) {
            end = {it->second.head, steps + it->second.steps};
            break;
        }
        if (host.firstDataRefTo(c) != NoAddress) {
            end = {c, steps};
            break;
        }
        if (steps >= MaxTableSlots) return c;  // cut short: r - 4 * MaxTableSlots
        walked.push_back(c);
        c -= 4;
        ++steps;
        if (referencedFunctionStart(host, c) == NoAddress && host.isTableBoundary(c)) {
            end = {c, steps};
            break;
        }
    }
    for (size_t i = 0; i < walked.size(); ++i) known->emplace(walked[i], AnalysisState::TableWalkEnd{end.head, end.steps - i});
    return end.steps <= MaxTableSlots ? end.head : r - 4u * MaxTableSlots;
}

}  // namespace

void collectCallers(HostServices& host, FunctionRecord& record, List& orphanSites,
                    std::unordered_set<uint32_t>* orphanIndex,
                    std::unordered_map<uint32_t, AnalysisState::TableWalkEnd>* tableWalks) {
    uint32_t start = record.startAddress;
    for (uint32_t r : codeRefsToAll(host, start)) {
        uint32_t f = host.functionStartContaining(r);
        if (f != NoAddress) {
            CallerEntry e;
            e.callerStart = f;
            e.siteAddress = r;
            record.callers.push_back(e);
        } else if (orphanIndex ? orphanIndex->count(r) == 0 : !orphanSites.contains(r)) {
            orphanSites.push(r);
            if (orphanIndex) orphanIndex->insert(r);
        }
    }
    std::vector<uint32_t> dataSites = dataRefsToAll(host, start);
    for (uint32_t r : dataSites) {
        uint32_t f = host.functionStartContaining(r);
        if (f == NoAddress) continue;
        CallerEntry e;
        e.callerStart = f;
        e.siteAddress = r;
        record.callers.push_back(e);
    }
    record.callerCount = static_cast<uint32_t>(record.callers.size());

    // Pointer-table users: from each referencing slot back to the table's head (the first
    // slot that something references), then every function that references the head.
    for (uint32_t r : dataSites) {
        uint32_t c = tableHeadOf(host, r, tableWalks);
        for (uint32_t d : dataRefsToAll(host, c)) {
            uint32_t f = host.functionStartContaining(d);
            if (f != NoAddress) record.tableUsers.push(f);
        }
    }
}

void computeDepth(FunctionRecord& record) {
    if (record.blocks.empty()) return;
    // The depth-first relaxation (a block is entered again whenever a shorter distance
    // reaches it) ends with the shortest distances, which a breadth-first walk gives directly.
    BlockIndex index(record.blocks);
    std::deque<BlockRecord*> queue;
    BlockRecord* entry = record.blocks[0].get();
    if (entry->depth <= 0) return;
    entry->depth = 0;
    queue.push_back(entry);
    while (!queue.empty()) {
        BlockRecord* b = queue.front();
        queue.pop_front();
        int32_t d = b->depth + 1;
        for (uint32_t e : b->successors) {
            BlockRecord* s = index.byStart(e);
            if (!s || s->depth <= d) continue;
            s->depth = d;
            queue.push_back(s);
        }
    }
}

void computeExitDistance(FunctionRecord& record) {
    // As for the depth: the shortest distance to an exit block, over the predecessor links.
    PredecessorIndex preds(record);
    std::deque<BlockRecord*> queue;
    for (auto& b : record.blocks) {
        if (!b->successors.empty() || b->exitDistance == 0) continue;
        b->exitDistance = 0;
        queue.push_back(b.get());
    }
    while (!queue.empty()) {
        BlockRecord* b = queue.front();
        queue.pop_front();
        uint32_t d = b->exitDistance + 1;
        for (BlockRecord* p : preds.of(b->startAddress)) {
            if (p->exitDistance <= d) continue;
            p->exitDistance = d;
            queue.push_back(p);
        }
    }
}

uint32_t ownWeight(const BlockRecord& b, uint32_t codeRefs) {
    return b.callees.count() * 0x100000u + codeRefs * 0x10000u + b.successors.count() * 0x1000u +
           b.exitDistance * 0x100u + static_cast<uint32_t>(b.depth) * 0x10u + b.instructionCount;
}

uint32_t ownWeight(HostServices& host, const BlockRecord& b) {
    return ownWeight(b, codeRefCount(host, b.startAddress));
}

uint32_t computeWeight(HostServices& host, FunctionRecord& record,
                       std::unordered_map<uint32_t, uint32_t>* counts) {
    return computeWeight(record, [&](const BlockRecord& b) {
        if (!counts) return codeRefCount(host, b.startAddress);
        // Only popular targets are kept: counting a few references again costs less than
        // remembering every block start of a large program.
        auto at = counts->find(b.startAddress);
        uint32_t n = at != counts->end() ? at->second : codeRefCount(host, b.startAddress);
        if (at == counts->end() && n >= 16) counts->emplace(b.startAddress, n);
        return n;
    });
}

uint32_t computeWeight(FunctionRecord& record, const std::function<uint32_t(const BlockRecord&)>& codeRefs) {
    if (record.blocks.empty()) return 0;
    BlockIndex index(record.blocks);
    clearVisited(record);
    struct Frame {
        BlockRecord* block;
        uint32_t next;
    };
    std::vector<Frame> stack;
    auto enter = [&](BlockRecord* b) {
        b->visited = 1;
        b->weight = ownWeight(*b, codeRefs(*b));
        stack.push_back({b, 0});
    };
    BlockRecord* entry = record.blocks[0].get();
    enter(entry);
    while (!stack.empty()) {
        Frame& f = stack.back();
        BlockRecord* b = f.block;
        if (f.next >= b->successors.count()) {
            uint32_t w = b->weight;
            stack.pop_back();
            if (!stack.empty()) stack.back().block->weight += w;
            continue;
        }
        BlockRecord* s = index.byStart(b->successors.get(f.next++));
        if (!s || s->depth < b->depth) continue;
        if (s->visited == 0) enter(s);
        else b->weight += s->weight;
    }
    return entry->weight;
}

void numberBlocks(FunctionRecord& record, int32_t& lastBlockId) {
    if (record.blocks.empty()) return;
    BlockIndex index(record.blocks);
    struct Frame {
        std::vector<uint32_t> order;
        size_t next;
    };
    std::vector<Frame> stack;
    auto enter = [&](int32_t n, BlockRecord* b) {
        b->blockId = n;
        lastBlockId = n;
        Frame f;
        f.order = b->successors.values();
        f.next = 0;
        size_t k = f.order.size();
        if (k >= 2) {
            std::vector<uint32_t> w(k);
            for (size_t i = 0; i < k; ++i) {
                const BlockRecord* s = index.byStart(f.order[i]);
                w[i] = s ? s->weight : 0;
            }
            // Exchange sort, lighter first; equal weights are not exchanged. A jump through
            // a large table takes the order that sort leaves without its quadratic work.
            if (k < ShortSuccessorList) {
                for (size_t i = 0; i + 1 < k; ++i)
                    for (size_t j = i + 1; j < k; ++j)
                        if (w[i] > w[j]) {
                            std::swap(w[i], w[j]);
                            std::swap(f.order[i], f.order[j]);
                        }
            } else {
                std::vector<uint32_t> from = exchangeSortOrder(w);
                std::vector<uint32_t> order(k);
                for (size_t i = 0; i < k; ++i) order[i] = f.order[from[i]];
                f.order = std::move(order);
            }
        }
        stack.push_back(std::move(f));
    };
    enter(0, record.blocks[0].get());
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next >= f.order.size()) {
            stack.pop_back();
            continue;
        }
        BlockRecord* s = index.byStart(f.order[f.next++]);
        if (s && s->blockId == -1) enter(lastBlockId + 1, s);
    }
}

FunctionAnalyser::FunctionAnalyser(AnalysisState& ws, HostServices& host) : ws_(ws), host_(host) {
    for (uint32_t v : ws.orphanSites) orphanIndex_.insert(v);
}

void FunctionAnalyser::analyseFunction(uint32_t start, FunctionRecord& record) {
    record = FunctionRecord{};
    record.startAddress = start;
    record.partnerAddress = NoAddress;
    record.name = fieldText(host_.functionName(start), 254);
    record.demangledName = fieldText(host_.demangledName(record.name, DemangleMask), 255);
    record.hasSignature = false;
    record.identicalFlag = 0;
    record.matchedFlag = 0;

    buildBlock(ws_, host_, start, 0);
    removeEmptyBlocks(ws_);
    removeDanglingSuccessors(ws_);
    mergeBlocks(ws_);

    uint32_t total = 0;
    for (const auto& b : ws_.workBlocks) total += b->instructionCount;
    record.instructionTotal = total;
    computeGraphChecksums(ws_.workBlocks, record);

    record.callerCount = 0;
    record.callers.clear();
    record.tableUsers.clear();
    collectCallers(host_, record, ws_.orphanSites, &orphanIndex_, &ws_.tableWalkEnds);

    record.blockCount = static_cast<uint32_t>(ws_.workBlocks.size());
    record.blocks = std::move(ws_.workBlocks);
    ws_.workBlocks.clear();
    uint32_t callees = 0;
    uint32_t edges = 0;
    for (const auto& b : record.blocks) {
        callees += b->callees.count();
        edges += b->successors.count();
    }
    record.calleeTotal = callees;
    record.edgeCount = edges;

    // A function all of whose blocks were jumps to one another has no blocks left: its record
    // stays, without depth, exit distance, weights or numbers.
    if (record.blocks.empty()) {
        record.entryWeight = 0;
        return;
    }
    computeDepth(record);
    computeExitDistance(record);
    record.entryWeight = computeWeight(host_, record, &ws_.codeRefCounts);
    numberBlocks(record, ws_.lastBlockId);
    for (const auto& b : record.blocks)
        if (b->blockId == -1)
            host_.message("funcion %x, bb %x = -1\n", record.startAddress, b->startAddress);
}

void analyseFunction(AnalysisState& ws, HostServices& host, uint32_t start, FunctionRecord& record) {
    FunctionAnalyser(ws, host).analyseFunction(start, record);
}

}  // namespace qm
