#include "blockmatching/BlockMatcher.h"

#include <functional>
#include <queue>
#include <unordered_map>
#include <vector>

#include "blockmatching/BlockMatchSteps.h"

namespace qm {

namespace {

/// The first-side blocks set aside for another look, taken smallest index first, each once
/// however often it is marked: a heap of indexes with a flag per block, since the scans mark
/// the same blocks again and again (an ordered set spent most of a large pair's time there).
class PendingBlocks {
public:
    explicit PendingBlocks(size_t blocks) : pending_(blocks, 0) {}
    void insert(int32_t i) {
        if (pending_[static_cast<size_t>(i)]) return;
        pending_[static_cast<size_t>(i)] = 1;
        heap_.push(i);
    }
    bool empty() const { return heap_.empty(); }
    /// The smallest index pending, no longer pending.
    int32_t take() {
        int32_t i = heap_.top();
        heap_.pop();
        pending_[static_cast<size_t>(i)] = 0;
        return i;
    }

private:
    std::vector<char> pending_;
    std::priority_queue<int32_t, std::vector<int32_t>, std::greater<int32_t>> heap_;
};

constexpr int32_t None = -1;

/// One function of the pair with the lookups the passes need, answered from indexes that give
/// the same block as a scan of `blocks` in array order.
struct Side {
    std::vector<BlockRecord*> blocks;
    std::unordered_map<const BlockRecord*, int32_t> indexOf;
    /// Per block, per successor position: the index of the first block starting at that
    /// address, or None when the address names no block.
    std::vector<std::vector<int32_t>> successors;
    /// Per block: the blocks whose successor lists contain its start address, in blocks order.
    std::vector<const std::vector<int32_t>*> predecessors;
    std::unordered_map<uint32_t, std::vector<int32_t>> predecessorsByStart;

    explicit Side(FunctionRecord& record) {
        blocks.reserve(record.blocks.size());
        for (auto& b : record.blocks) blocks.push_back(b.get());
        std::unordered_map<uint32_t, int32_t> firstByStart;
        firstByStart.reserve(blocks.size() * 2 + 1);
        for (size_t i = 0; i < blocks.size(); ++i) {
            indexOf.emplace(blocks[i], static_cast<int32_t>(i));
            firstByStart.emplace(blocks[i]->startAddress, static_cast<int32_t>(i));
        }
        successors.resize(blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            const List& s = blocks[i]->successors;
            std::vector<int32_t>& out = successors[i];
            out.reserve(s.count());
            for (uint32_t address : s) {
                auto it = firstByStart.find(address);
                out.push_back(it == firstByStart.end() ? None : it->second);
            }
        }
        // A block p is a predecessor of every block starting at an address its successor list
        // `contains` (the list's own membership test, which is what a scan would ask). An
        // address taken from the list is always found by the scan an unsorted list makes; only
        // a list marked sorted, searched by halving, can miss it (when a stored list's flag is
        // wrong), so only such a list is asked, which keeps a table of thousands of cases
        // from scanning its list once per case.
        for (size_t p = 0; p < blocks.size(); ++p) {
            const List& s = blocks[p]->successors;
            for (uint32_t address : s) {
                if (!firstByStart.count(address)) continue;
                std::vector<int32_t>& list = predecessorsByStart[address];
                if (!list.empty() && list.back() == static_cast<int32_t>(p)) continue;
                if (s.sorted() == 1 && !s.contains(address)) continue;
                list.push_back(static_cast<int32_t>(p));
            }
        }
        static const std::vector<int32_t> empty;
        predecessors.resize(blocks.size(), &empty);
        for (size_t i = 0; i < blocks.size(); ++i) {
            auto it = predecessorsByStart.find(blocks[i]->startAddress);
            if (it != predecessorsByStart.end()) predecessors[i] = &it->second;
        }
    }

    int32_t index(const BlockRecord* b) const {
        auto it = indexOf.find(b);
        return it == indexOf.end() ? None : it->second;
    }
    BlockRecord* at(int32_t i) const { return i < 0 ? nullptr : blocks[static_cast<size_t>(i)]; }
    /// The i-th successor block of b, or null.
    BlockRecord* successor(const BlockRecord* b, uint32_t position) const {
        int32_t bi = index(b);
        if (bi < 0) return nullptr;
        const std::vector<int32_t>& s = successors[static_cast<size_t>(bi)];
        return position < s.size() ? at(s[position]) : nullptr;
    }
};

}  // namespace

int matchKindOf(const BlockRecord& a, const BlockRecord& b) {
    if (a.checksum == b.checksum) return 0;
    if (a.instructionCount == b.instructionCount) return 1;
    return 2;
}

struct BlockMatcher::Impl {
    FunctionRecord& firstRecord;
    FunctionRecord& secondRecord;
    Side first;
    Side second;
    int32_t counter = 0;

    Impl(FunctionRecord& a, FunctionRecord& b) : firstRecord(a), secondRecord(b), first(a), second(b) {}

    void record(BlockRecord* a, BlockRecord* b, int32_t kind) {
        a->matchId = counter;
        b->matchId = counter;
        a->matchKind = kind;
        b->matchKind = kind;
        ++counter;
    }

    /// Equal checksums, or the same non-zero number of successors with equal checksums of
    /// the successor blocks position by position (the corresponding-blocks test at depth 1).
    bool successorsAgree(const BlockRecord* a, const BlockRecord* b) const {
        if (a->checksum == b->checksum) return true;
        if (a->successors.count() != b->successors.count()) return false;
        uint32_t n = a->successors.count();
        for (uint32_t i = 0; i < n; ++i) {
            const BlockRecord* x = first.successor(a, i);
            const BlockRecord* y = second.successor(b, i);
            if (!x || !y || x->checksum != y->checksum) return false;
        }
        return n > 0;
    }

    /// The first steps of pairBlocks: decide and record the pair, mark both visited.
    bool tryPair(BlockRecord* a, BlockRecord* b) {
        if (a->successors.count() != b->successors.count()) return false;
        if (a->instructionCount == b->instructionCount) {
            if (a->byteCount != b->byteCount) return false;
            record(a, b, a->checksum == b->checksum ? 0 : 1);
        } else {
            if (!successorsAgree(a, b)) return false;
            record(a, b, matchKindOf(*a, *b));
        }
        a->visited = 1;
        b->visited = 1;
        return true;
    }

    /// The predecessors of one block of B of one byte count, in predecessor order, with a
    /// skip over those found visited (a block once visited stays so while pairing runs).
    struct Candidates {
        std::vector<int32_t> blocks;
        std::vector<uint32_t> skip;  // skip[k] <= the first position >= k not known visited

        /// The first position at or after k whose block is not visited, or blocks.size().
        uint32_t firstUnvisited(uint32_t k, const Side& side) {
            uint32_t n = static_cast<uint32_t>(blocks.size());
            uint32_t r = k;
            while (r < n && (skip[r] != r || side.at(blocks[r])->visited)) r = skip[r] != r ? skip[r] : r + 1;
            for (uint32_t p = k; p < r;) {
                uint32_t next = skip[p] != p ? skip[p] : p + 1;
                skip[p] = r;
                p = next;
            }
            return r;
        }
    };

    int pairBlocks(BlockRecord* a0, BlockRecord* b0) {
        if (!tryPair(a0, b0)) return 0;
        struct Frame {
            int32_t a;
            int32_t b;
            bool inPredecessors = false;
            uint32_t i = 0;
            // B's predecessors by byte count, made when the predecessor scan starts.
            std::unordered_map<uint32_t, Candidates> byBytes = {};
        };
        std::vector<Frame> stack;
        stack.push_back(Frame{first.index(a0), second.index(b0)});
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.a < 0 || f.b < 0) {  // blocks outside their records: nothing to follow
                stack.pop_back();
                continue;
            }
            if (!f.inPredecessors) {
                const std::vector<int32_t>& sa = first.successors[static_cast<size_t>(f.a)];
                const std::vector<int32_t>& sb = second.successors[static_cast<size_t>(f.b)];
                if (f.i < sa.size()) {
                    uint32_t i = f.i++;
                    BlockRecord* x = first.at(sa[i]);
                    BlockRecord* y = i < sb.size() ? second.at(sb[i]) : nullptr;
                    if (x && y && !x->visited && !y->visited && tryPair(x, y))
                        stack.push_back(Frame{sa[i], sb[i]});
                    continue;
                }
                f.inPredecessors = true;
                f.i = 0;
                for (int32_t yi : *second.predecessors[static_cast<size_t>(f.b)]) {
                    Candidates& c = f.byBytes[second.at(yi)->byteCount];
                    c.skip.push_back(static_cast<uint32_t>(c.blocks.size()));
                    c.blocks.push_back(yi);
                }
            }
            // Every predecessor x of a in order, with the first predecessor y of b in order of
            // the same byte count, both unvisited, that pairs. A pair that fails once always
            // fails (it depends on fixed fields alone), and x stays visited once paired, so
            // this makes the same pairs as trying every (x, y) in order.
            const std::vector<int32_t>& pa = *first.predecessors[static_cast<size_t>(f.a)];
            bool pushed = false;
            while (!pushed && f.i < pa.size()) {
                int32_t xi = pa[f.i];
                BlockRecord* x = first.at(xi);
                auto it = x->visited ? f.byBytes.end() : f.byBytes.find(x->byteCount);
                if (it == f.byBytes.end()) {
                    ++f.i;
                    continue;
                }
                Candidates& c = it->second;
                int32_t paired = -1;
                for (uint32_t k = c.firstUnvisited(0, second); k < c.blocks.size();
                     k = c.firstUnvisited(k + 1, second)) {
                    if (tryPair(x, second.at(c.blocks[k]))) {
                        paired = c.blocks[k];
                        break;
                    }
                }
                if (paired < 0) {
                    ++f.i;
                    continue;
                }
                stack.push_back(Frame{xi, paired});  // f is not used after this
                pushed = true;
            }
            if (!pushed) stack.pop_back();
        }
        return 1;
    }

    int crossedBranches(const BlockRecord* a, const BlockRecord* b) const {
        if (a->successors.count() != 2 || b->successors.count() != 2) return 0;
        const BlockRecord* a0 = first.successor(a, 0);
        const BlockRecord* a1 = first.successor(a, 1);
        const BlockRecord* b0 = second.successor(b, 0);
        const BlockRecord* b1 = second.successor(b, 1);
        if (!a0 || !a1 || !b0 || !b1) return 0;
        if (a0->matchId == None || a1->matchId == None || b0->matchId == None || b1->matchId == None)
            return 0;
        return a0->matchId == b1->matchId && a1->matchId == b0->matchId ? 1 : 0;
    }

    void tally(int32_t maxDepth, int32_t depth, const BlockRecord* a, const BlockRecord* b,
               SimilarityTally& t) const {
        if (!a || !b) {  // a successor address that names no block
            t.disagree += 1;
            return;
        }
        if (a->matchId != None && a->matchId == b->matchId) {
            t.agree += 1;
            return;
        }
        if (crossedBranches(a, b)) {
            t.agree += 1;
            return;
        }
        if (a->matchId != b->matchId) {
            t.disagree += 1;
            return;
        }
        if (a->successors.count() != b->successors.count()) {
            t.disagree += 1;
            return;
        }
        if (depth == maxDepth) {
            t.half += 1;
            return;
        }
        uint32_t n = a->successors.count();
        for (uint32_t i = 0; i < n; ++i)
            tally(maxDepth, depth + 1, first.successor(a, i), second.successor(b, i), t);
    }

    uint32_t similarity(int32_t maxDepth, const BlockRecord* a, const BlockRecord* b) const {
        SimilarityTally t;
        tally(maxDepth, 0, a, b, t);
        uint32_t total = t.agree + t.half + t.disagree;
        if (total == 0) return 0;
        return (t.agree * 100u) / total + ((t.half * 100u) / 2u) / total;
    }

    void seedPass() {
        // Candidates of B grouped by (checksum, instruction count, byte count), each group in
        // blocks order: the scan of B only ever calls pairBlocks on blocks of a's group.
        struct Key {
            uint32_t checksum, instructions, bytes;
            bool operator==(const Key& o) const {
                return checksum == o.checksum && instructions == o.instructions && bytes == o.bytes;
            }
        };
        struct KeyHash {
            size_t operator()(const Key& k) const {
                uint64_t h = k.checksum;
                h = h * 0x9E3779B97F4A7C15ull ^ k.instructions;
                h = h * 0x9E3779B97F4A7C15ull ^ k.bytes;
                return static_cast<size_t>(h ^ (h >> 29));
            }
        };
        std::unordered_map<Key, std::vector<BlockRecord*>, KeyHash> groups;
        for (BlockRecord* b : second.blocks)
            groups[Key{b->checksum, b->instructionCount, b->byteCount}].push_back(b);
        for (BlockRecord* a : first.blocks) {
            if (a->matchId != None) continue;
            auto it = groups.find(Key{a->checksum, a->instructionCount, a->byteCount});
            if (it == groups.end()) continue;
            for (BlockRecord* b : it->second) {
                if (b->matchId != None) continue;
                if (similarity(1, a, b) >= 50) pairBlocks(a, b);
            }
        }
    }

    void entryFallback() {
        if (first.blocks.empty() || second.blocks.empty()) return;
        BlockRecord* entryA = first.blocks[0];
        BlockRecord* entryB = second.blocks[0];
        if (entryA->matchId == None && entryB->matchId == None && similarity(1, entryA, entryB) > 50)
            record(entryA, entryB, matchKindOf(*entryA, *entryB));
    }

    /// The blocks of each side by the pair number they carry, for pairBestUnique. Numbers are
    /// read from the blocks as they are (set by the earlier passes or by anyone else), so a
    /// number may be on several blocks.
    using Holders = std::unordered_map<int32_t, std::vector<int32_t>>;

    static Holders holdersOf(const Side& side) {
        Holders h;
        for (size_t i = 0; i < side.blocks.size(); ++i)
            if (side.blocks[i]->matchId != None) h[side.blocks[i]->matchId].push_back(static_cast<int32_t>(i));
        return h;
    }

    static const std::vector<int32_t>& holding(const Holders& h, int32_t id) {
        static const std::vector<int32_t> none;
        if (id == None) return none;
        auto it = h.find(id);
        return it == h.end() ? none : it->second;
    }

    /// The successor position of paired block ai whose successors propagateMatches pairs now,
    /// with the partner `b` of ai (the first second-side block carrying its number); -1 when
    /// none.
    int32_t propagationOf(int32_t ai, const Holders& secondHolders, int32_t& bi) const {
        const BlockRecord* a = first.blocks[static_cast<size_t>(ai)];
        if (a->matchId == None) return -1;
        const std::vector<int32_t>& holders = holding(secondHolders, a->matchId);
        bi = None;
        for (int32_t h : holders)
            if (bi == None || h < bi) bi = h;
        if (bi == None) return -1;
        const BlockRecord* b = second.blocks[static_cast<size_t>(bi)];
        if (a->successors.count() != b->successors.count()) return -1;
        uint32_t n = a->successors.count();
        for (uint32_t j = 0; j < n; ++j) {
            const BlockRecord* sa = first.successor(a, j);
            const BlockRecord* sb = second.successor(b, j);
            if (!sa || !sb) continue;
            if (sa->matchId != None || sb->matchId != None) continue;
            uint32_t s1 = similarity(1, sa, sb);
            uint32_t s2 = similarity(2, sa, sb);
            if (s2 >= s1 && s2 >= 50) return static_cast<int32_t>(j);
        }
        return -1;
    }

    /// Marks block i of a side and the blocks up to `levels` links above it.
    static void markAbove(const Side& side, int32_t i, int levels, std::vector<uint32_t>& seen,
                          uint32_t stamp, const std::function<void(int32_t)>& mark) {
        std::vector<int32_t> layer{i}, next;
        seen[static_cast<size_t>(i)] = stamp;
        mark(i);
        for (int level = 0; level < levels && !layer.empty(); ++level) {
            next.clear();
            for (int32_t v : layer)
                for (int32_t p : *side.predecessors[static_cast<size_t>(v)]) {
                    if (seen[static_cast<size_t>(p)] == stamp) continue;
                    seen[static_cast<size_t>(p)] = stamp;
                    mark(p);
                    next.push_back(p);
                }
            layer.swap(next);
        }
    }

    /// Pairs unpaired successors of paired blocks by their depth-2 similarity. The scan
    /// restarts from the first block after every pair, so each pair it makes comes from the
    /// first paired block in blocks order that has a pairable successor position at that
    /// moment. Here a block found without one is set aside until a pair is made near it: the
    /// depth-2 similarity of two blocks looks three links down, so a pair can only change the
    /// answer of the blocks up to four links above it on the first side, of the partners of
    /// those up to four links above it on the second side, and of its own first block, which
    /// has just become paired. The next pair is taken from the first block not set aside: the
    /// same pairs in the same order.
    void propagateMatches() {
        PendingBlocks pending(first.blocks.size());
        for (size_t i = 0; i < first.blocks.size(); ++i)
            if (first.blocks[i]->matchId != None) pending.insert(static_cast<int32_t>(i));
        Holders firstHolders = holdersOf(first);
        Holders secondHolders = holdersOf(second);
        std::vector<uint32_t> seenFirst(first.blocks.size(), 0), seenSecond(second.blocks.size(), 0);
        uint32_t stamp = 0;
        auto markFirst = [&](int32_t i) {
            if (first.blocks[static_cast<size_t>(i)]->matchId != None) pending.insert(i);
        };
        auto markPartners = [&](int32_t j) {
            for (int32_t i : holding(firstHolders, second.blocks[static_cast<size_t>(j)]->matchId)) markFirst(i);
        };
        while (!pending.empty()) {
            int32_t ai = pending.take();
            int32_t bi = None;
            int32_t j = propagationOf(ai, secondHolders, bi);
            if (j < 0) continue;
            BlockRecord* sa = first.successor(first.blocks[static_cast<size_t>(ai)], static_cast<uint32_t>(j));
            BlockRecord* sb = second.successor(second.blocks[static_cast<size_t>(bi)], static_cast<uint32_t>(j));
            record(sa, sb, matchKindOf(*sa, *sb));
            int32_t x = first.index(sa), y = second.index(sb);
            firstHolders[sa->matchId].push_back(x);
            secondHolders[sb->matchId].push_back(y);
            ++stamp;
            markAbove(first, x, 4, seenFirst, stamp, markFirst);
            markAbove(second, y, 4, seenSecond, stamp, markPartners);
        }
    }

    /// Whether the scan of pairBestUnique pairs first-side block `ai` now, and with which
    /// block. Only a candidate that agrees with a somewhere can score above 50 (agreements
    /// alone lift a score over 50; halves give at most 50), and agreements come from paired
    /// successors (or their successors, for crossed branches), so the candidates are the
    /// unpaired predecessors of the partners of a's successors, and the predecessors of the
    /// predecessors of the partners of their successors. Every block that reaches the top
    /// score is such a candidate, so counting ties among them counts them all.
    int32_t bestUniqueOf(int32_t ai, const Holders& secondHolders, std::vector<uint32_t>& stamp,
                         uint32_t& round) const {
        const BlockRecord* a = first.blocks[static_cast<size_t>(ai)];
        ++round;
        std::vector<int32_t> candidates;
        auto consider = [&](int32_t bi) {
            if (bi < 0 || stamp[static_cast<size_t>(bi)] == round) return;
            stamp[static_cast<size_t>(bi)] = round;
            const BlockRecord* b = second.blocks[static_cast<size_t>(bi)];
            if (b->matchId != None || b->successors.count() != a->successors.count()) return;
            candidates.push_back(bi);
        };
        for (int32_t si : first.successors[static_cast<size_t>(ai)]) {
            if (si < 0) continue;
            const BlockRecord* sa = first.blocks[static_cast<size_t>(si)];
            for (int32_t x : holding(secondHolders, sa->matchId))
                for (int32_t p : *second.predecessors[static_cast<size_t>(x)]) consider(p);
            for (int32_t ssi : first.successors[static_cast<size_t>(si)]) {
                if (ssi < 0) continue;
                for (int32_t y : holding(secondHolders, first.blocks[static_cast<size_t>(ssi)]->matchId))
                    for (int32_t q : *second.predecessors[static_cast<size_t>(y)])
                        for (int32_t p : *second.predecessors[static_cast<size_t>(q)]) consider(p);
            }
        }
        int32_t best = None;
        uint32_t bestScore = 0, ties = 0;
        for (int32_t bi : candidates) {
            uint32_t score = similarity(1, a, second.blocks[static_cast<size_t>(bi)]);
            if (score > bestScore) {
                best = bi;
                bestScore = score;
                ties = 1;
            } else if (score == bestScore) {
                ties += 1;
            }
        }
        return best != None && bestScore > 50 && ties == 1 ? best : None;
    }

    /// The scan of pairBestUnique restarts from the first block after every pair, so each
    /// pair it makes is the first block in blocks order that can be paired at that moment.
    /// Here a block found unpairable is set aside until a pair is made near it (a pair can
    /// change only the scores of blocks within two links above it, on either side, and the
    /// candidates of blocks whose successors lead to those), and the next pair is taken from
    /// the first block not set aside: the same pairs in the same order.
    void pairBestUnique() {
        PendingBlocks pending(first.blocks.size());
        for (size_t i = 0; i < first.blocks.size(); ++i)
            if (first.blocks[i]->matchId == None) pending.insert(static_cast<int32_t>(i));
        std::vector<uint32_t> stamp(second.blocks.size(), 0);
        uint32_t round = 0;
        Holders firstHolders = holdersOf(first);
        Holders secondHolders = holdersOf(second);
        auto predecessorsUpTo2 = [&](const Side& side, int32_t i, auto&& visit) {
            for (int32_t p : *side.predecessors[static_cast<size_t>(i)]) {
                visit(p);
                for (int32_t q : *side.predecessors[static_cast<size_t>(p)]) visit(q);
            }
        };
        auto markFirst = [&](int32_t i) {
            if (first.blocks[static_cast<size_t>(i)]->matchId == None) pending.insert(i);
        };
        while (!pending.empty()) {
            int32_t ai = pending.take();
            if (first.blocks[static_cast<size_t>(ai)]->matchId != None) continue;
            int32_t bi = bestUniqueOf(ai, secondHolders, stamp, round);
            if (bi == None) continue;
            BlockRecord* a = first.blocks[static_cast<size_t>(ai)];
            BlockRecord* b = second.blocks[static_cast<size_t>(bi)];
            record(a, b, matchKindOf(*a, *b));
            firstHolders[a->matchId].push_back(ai);
            secondHolders[b->matchId].push_back(bi);
            // First-side blocks whose own neighbourhood now holds a paired block.
            predecessorsUpTo2(first, ai, markFirst);
            // Second-side blocks whose scores changed (b itself left the candidates), and
            // the first-side blocks that can count them among their candidates.
            std::vector<int32_t> changed{bi};
            predecessorsUpTo2(second, bi, [&](int32_t j) { changed.push_back(j); });
            for (int32_t c : changed)
                for (int32_t sc : second.successors[static_cast<size_t>(c)]) {
                    if (sc < 0) continue;
                    for (int32_t x : holding(firstHolders, second.blocks[static_cast<size_t>(sc)]->matchId))
                        for (int32_t p : *first.predecessors[static_cast<size_t>(x)]) markFirst(p);
                    for (int32_t ssc : second.successors[static_cast<size_t>(sc)]) {
                        if (ssc < 0) continue;
                        for (int32_t y : holding(firstHolders, second.blocks[static_cast<size_t>(ssc)]->matchId))
                            predecessorsUpTo2(first, y, markFirst);
                    }
                }
        }
    }

    void reset() {
        for (BlockRecord* b : first.blocks) {
            b->visited = 0;
            b->matchId = None;
            b->matchKind = None;
        }
        for (BlockRecord* b : second.blocks) {
            b->visited = 0;
            b->matchId = None;
            b->matchKind = None;
        }
        counter = 0;
    }
};

BlockMatcher::BlockMatcher(FunctionRecord& first, FunctionRecord& second)
    : impl_(std::make_unique<Impl>(first, second)) {}
BlockMatcher::~BlockMatcher() = default;

void BlockMatcher::reset() { impl_->reset(); }
int BlockMatcher::run() {
    // A record without blocks has nothing to pair: only the reset applies.
    if (impl_->first.blocks.empty() || impl_->second.blocks.empty()) return 1;
    for (const BlockMatchStep& step : blockMatchStepTable())
        if (step.phase == BlockStepPhase::Matcher) step.pass(*this);
    return 1;
}
void BlockMatcher::entryPairing() { impl_->pairBlocks(impl_->first.blocks[0], impl_->second.blocks[0]); }
int BlockMatcher::pairBlocks(BlockRecord* a, BlockRecord* b) { return impl_->pairBlocks(a, b); }
void BlockMatcher::seedPass() { impl_->seedPass(); }
void BlockMatcher::entryFallback() { impl_->entryFallback(); }
void BlockMatcher::propagateMatches() { impl_->propagateMatches(); }
void BlockMatcher::pairBestUnique() { impl_->pairBestUnique(); }
uint32_t BlockMatcher::blockSimilarity(int32_t maxDepth, const BlockRecord* a,
                                       const BlockRecord* b) const {
    return impl_->similarity(maxDepth, a, b);
}
void BlockMatcher::tallySimilarity(int32_t maxDepth, int32_t depth, const BlockRecord* a,
                                   const BlockRecord* b, SimilarityTally& tally) const {
    impl_->tally(maxDepth, depth, a, b, tally);
}
int BlockMatcher::crossedBranches(const BlockRecord* a, const BlockRecord* b) const {
    return impl_->crossedBranches(a, b);
}
int32_t BlockMatcher::matchCounter() const { return impl_->counter; }

int matchBlocks(FunctionRecord& a, FunctionRecord& b, int32_t* pairsMade) {
    BlockMatcher matcher(a, b);
    matcher.reset();
    matcher.run();
    if (pairsMade) *pairsMade = matcher.matchCounter();
    return 1;
}

}  // namespace qm
