/*
 * Builds model versions of a program from a seed and turns them into analysis records and file
 * images. generatePair draws the first version, then copies and changes its functions to make the
 * second; buildSet turns either one into a FunctionSet, which analysisImage and analysisWithTexts
 * serialise. Models name functions by id and blocks by index, while records name both by address,
 * so buildSet does that translation. All draws of a pair come from one engine in sequence, so
 * adding, removing or reordering a draw changes everything generated after it for the same seed.
 */
#include "support/RecordGenerator.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <unordered_map>
#include <utility>

#include "containers/String.h"
#include "files/AnalysisFile.h"
#include "files/FeaturesFile.h"
#include "host/HostServices.h"

namespace qm::test {

namespace {

// The standard fixes the output of mt19937, and plain remainders are used instead of library
// distributions, whose results may differ between standard libraries. A seed therefore gives the
// same pair everywhere.
class Random {
public:
    explicit Random(uint32_t seed) : engine_(seed) {}
    // Zero for n gives 0 without drawing, so the engine does not advance; n of 1 also gives 0 but
    // uses up a draw.
    uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(engine_() % n); }
    // The draw lies in 0 to 99, so p of 0 never holds and p of 100 always does. One draw is used
    // whatever p is.
    bool percent(int p) { return static_cast<int>(below(100)) < p; }
    uint32_t word() { return static_cast<uint32_t>(engine_()); }

private:
    std::mt19937 engine_;
};

ModelBlock randomBlock(Random& rnd) {
    ModelBlock b;
    b.instructions = 1 + rnd.below(12);
    b.checksum = rnd.word();
    return b;
}

/// Random control flow over `count` blocks: mostly fall-through and two-way branches, a few
/// loops and returns, the last block a return; now and then a block nothing reaches.
void randomFlow(Random& rnd, std::vector<ModelBlock>& blocks) {
    uint32_t n = static_cast<uint32_t>(blocks.size());
    // The last block is left without successors, which makes it the return; a single block gets no
    // links at all.
    for (uint32_t i = 0; i + 1 < n; ++i) {
        ModelBlock& b = blocks[i];
        uint32_t kind = rnd.below(10);
        if (kind < 4) {
            b.successors = {i + 1};
        } else if (kind < 8) {
            // The loop bound keeps n - i - 1 at least 1. With n = 5 and i = 2 the second target is
            // 3 or 4, so it may repeat the fall-through.
            b.successors = {i + 1, i + 1 + rnd.below(n - i - 1)};
            // The target is drawn from all blocks, so it can also be the block itself or a later
            // one. It is stored first, with the fall-through second.
            if (rnd.percent(20)) b.successors = {rnd.below(n), i + 1};  // a loop back
        } else if (kind < 9) {
            b.successors = {};  // an early return
        } else {
            b.successors = {i + 1, rnd.below(n), rnd.below(n)};
        }
    }
}

void randomCalls(Random& rnd, std::vector<ModelBlock>& blocks, uint32_t functionCount,
                 int tablePercent) {
    for (ModelBlock& b : blocks) {
        uint32_t calls = rnd.below(4) == 0 ? 1 + rnd.below(3) : 0;
        for (uint32_t k = 0; k < calls; ++k) b.callees.push_back(rnd.below(functionCount));
        // The division makes this a rate per block in whole percents: 15 gives 5, and values under
        // 3 give no tables.
        if (rnd.percent(tablePercent / 3)) {
            uint32_t len = 2 + rnd.below(5);
            for (uint32_t k = 0; k < len; ++k) b.table.push_back(rnd.below(functionCount));
        }
    }
}

// With `repeated` the id is ignored and the number comes from a pool of 40, so functions can share
// a name. Otherwise the id keeps names distinct: id 14 gives "read_14", since 14 % 12 is 2.
std::string realName(Random& rnd, uint32_t id, bool repeated) {
    static const char* const Words[] = {"init", "parse", "read", "write", "open", "close", "scan",
                                        "emit", "hash", "sort", "free", "load"};
    uint32_t n = repeated ? rnd.below(40) : id;
    return std::string(Words[n % 12]) + "_" + std::to_string(n);
}

ModelFunction randomFunction(Random& rnd, const GeneratorOptions& o, uint32_t id,
                             uint32_t functionCount) {
    ModelFunction f;
    f.id = id;
    // At least one block is made even when maxBlocks is 0. changeFunction relies on this when it
    // picks a block to change.
    uint32_t blocks = rnd.percent(25) ? 1 : 1 + rnd.below(o.maxBlocks);
    for (uint32_t k = 0; k < blocks; ++k) f.blocks.push_back(randomBlock(rnd));
    randomFlow(rnd, f.blocks);
    randomCalls(rnd, f.blocks, functionCount, o.tables);
    if (rnd.percent(o.placeholderNames)) {
        f.placeholderName = true;
    } else {
        f.name = realName(rnd, id, o.repeatedNames);
        if (rnd.percent(o.demangledNames)) {
            // The demangled form has to be built before the next line overwrites the plain name.
            // "read_14" gives "app::read_14(int)" and then "_ZN3app7read_14Ei", where 7 is the
            // length of the plain name.
            f.demangled = "app::" + f.name + "(int)";
            f.name = "_ZN3app" + std::to_string(f.name.size()) + f.name + "Ei";
        }
    }
    if (rnd.percent(3)) {
        f.name.clear();
        f.demangled.clear();
        f.placeholderName = false;
    }
    // The draw is made only for one-block functions. The flag is copied with the function, so
    // buildSet clears the low bits in both versions.
    f.zeroLowChecksum = blocks == 1 && rnd.percent(30);
    return f;
}

/// The second version of one function: the same function, changed in the ways drawn.
void changeFunction(Random& rnd, const GeneratorOptions& o, ModelFunction& f,
                    uint32_t functionCount) {
    if (rnd.percent(o.renamed)) {
        // Half of the renamed functions that have a demangled name change only that and keep the
        // raw one. Placeholder names are left alone because buildSet derives them from the start
        // address.
        if (!f.demangled.empty() && rnd.percent(50)) f.demangled += "_v2";  // same raw name
        else if (!f.placeholderName) f.name += "_renamed";
    }
    if (rnd.percent(o.changedBody)) {
        ModelBlock& b = f.blocks[rnd.below(static_cast<uint32_t>(f.blocks.size()))];
        // The high half of the mask is never zero, so the checksum differs whatever is drawn for
        // the low half.
        b.checksum ^= 0x5A5A0000u | rnd.below(0xFFFF);
    }
    if (rnd.percent(o.changedCount)) f.blocks[rnd.below(static_cast<uint32_t>(f.blocks.size()))].instructions += 1;
    if (rnd.percent(o.changedShape)) {
        // The new block goes at the end so that existing successor indices stay valid. It has no
        // successors of its own, and `from` is drawn before it is added, so it cannot link to
        // itself.
        ModelBlock extra = randomBlock(rnd);
        uint32_t from = rnd.below(static_cast<uint32_t>(f.blocks.size()));
        f.blocks.push_back(extra);
        f.blocks[from].successors.push_back(static_cast<uint32_t>(f.blocks.size() - 1));
    }
    if (rnd.percent(o.swappedBranches)) {
        for (ModelBlock& b : f.blocks) {
            // Only the first block with two successors is changed; a function without one stays as
            // it is.
            if (b.successors.size() == 2) {
                std::swap(b.successors[0], b.successors[1]);
                b.checksum ^= 0x00FF00FFu;  // the inverted condition
                break;
            }
        }
    }
    if (rnd.percent(o.reorderedCalls)) {
        for (ModelBlock& b : f.blocks) {
            if (b.callees.size() >= 2) {
                std::swap(b.callees[0], b.callees[1]);
                break;
            }
        }
    }
    if (rnd.percent(3)) {
        // A call to a new function or a different one: the caller's calls change.
        ModelBlock& b = f.blocks[rnd.below(static_cast<uint32_t>(f.blocks.size()))];
        b.callees.push_back(rnd.below(functionCount));
    }
}

/// Depth-first numbers from the entry block, successors in stored order; -1 where the entry
/// does not reach.
std::vector<int32_t> numberBlocks(const ModelFunction& f) {
    std::vector<int32_t> ids(f.blocks.size(), -1);
    if (f.blocks.empty()) return ids;
    int32_t next = 0;
    std::vector<uint32_t> stack{0};
    while (!stack.empty()) {
        uint32_t b = stack.back();
        stack.pop_back();
        // A block can be pushed by several predecessors before it is popped; only the first pop
        // numbers it.
        if (ids[b] != -1) continue;
        ids[b] = next++;
        const auto& s = f.blocks[b].successors;
        // Pushing in reverse makes the first successor the next one popped: for {1, 2} the stack
        // receives 2, then 1, and block 1 is numbered before block 2.
        for (size_t k = s.size(); k-- > 0;)
            if (ids[s[k]] == -1) stack.push_back(s[k]);
    }
    return ids;
}

}  // namespace

GeneratedPair generatePair(const GeneratorOptions& o) {
    Random rnd(o.seed);
    GeneratedPair pair;
    uint32_t n = o.functions;
    // Callee ids are drawn below this total, which exceeds n, so some calls name functions a
    // version does not have. With 60 functions and 5 percent added it is 60 + 3 + 1 = 64.
    uint32_t total = n + n * static_cast<uint32_t>(o.added) / 100 + 1;
    for (uint32_t id = 0; id < n; ++id) {
        ModelFunction f = randomFunction(rnd, o, id, total);
        // buildSet places blocks 0x20 apart, so this spacing holds 32 blocks before the next
        // function begins.
        f.start = 0x401000 + id * 0x400;
        pair.first.functions.push_back(std::move(f));
    }
    for (uint32_t k = 0; k < 1 + n / 50; ++k) pair.first.ghostCallers.push_back(0x300000 + k * 0x10);

    // The second version: moved by a fixed offset, with drift; removed, changed and added
    // functions; some neighbours exchanged.
    uint32_t drift = 0;
    for (const ModelFunction& f : pair.first.functions) {
        if (rnd.percent(o.removed)) continue;
        ModelFunction g = f;
        // The drift accumulates, so each step also moves all functions after this one.
        if (rnd.percent(10)) drift += 0x40;
        g.start = f.start + 0x20000 + drift;
        changeFunction(rnd, o, g, total);
        pair.second.functions.push_back(std::move(g));
        if (rnd.percent(o.added)) {
            // The second version grows with each function pushed, so this id is above n and
            // unique. The size already counts the function just added.
            uint32_t id = n + static_cast<uint32_t>(pair.second.functions.size());
            ModelFunction extra = randomFunction(rnd, o, id, total);
            extra.start = pair.second.functions.back().start + 0x200;
            pair.second.functions.push_back(std::move(extra));
        }
    }
    // Only the file order changes, not the addresses. A function moved to place i can be moved on
    // again in the next step.
    for (size_t i = 1; i < pair.second.functions.size(); ++i)
        if (rnd.percent(2)) std::swap(pair.second.functions[i - 1], pair.second.functions[i]);
    pair.second.ghostCallers = pair.first.ghostCallers;
    if (o.shuffled) {
        for (ModelVersion* v : {&pair.first, &pair.second})
            for (size_t i = v->functions.size(); i > 1; --i)
                std::swap(v->functions[i - 1], v->functions[rnd.below(static_cast<uint32_t>(i))]);
    }
    return pair;
}

FunctionRecord handRecord(const std::vector<BlockShape>& blocks, std::string name) {
    FunctionRecord r;
    r.name = std::move(name);
    for (const BlockShape& s : blocks) {
        auto b = std::make_unique<BlockRecord>();
        b->startAddress = s.start;
        b->instructionCount = s.instructions;
        b->byteCount = s.bytes;
        b->checksum = s.checksum;
        for (uint32_t t : s.successors) b->successors.push(t);
        r.blocks.push_back(std::move(b));
    }
    r.blockCount = static_cast<uint32_t>(r.blocks.size());
    if (!r.blocks.empty()) r.startAddress = r.blocks[0]->startAddress;
    return r;
}

FunctionRecord* addHandRecord(FunctionSet& set, uint32_t start) {
    FunctionRecord* r = set.create();
    r->startAddress = start;
    // The start list and the record list run in parallel, so both grow together.
    set.starts.push(start);
    set.records.push(r);
    return r;
}

BlockRecord* addHandBlock(FunctionRecord& record, std::vector<uint32_t> pieces) {
    record.blocks.push_back(std::make_unique<BlockRecord>());
    BlockRecord* b = record.blocks.back().get();
    for (uint32_t v : pieces) b->pieces.push(v);
    record.blockCount = static_cast<uint32_t>(record.blocks.size());
    return b;
}

void buildSet(const ModelVersion& version, FunctionSet& set) {
    std::unordered_map<uint32_t, uint32_t> startOf;  // function id -> start
    // All starts are collected before any record is built, because a call may name a function that
    // comes later in the file.
    for (const ModelFunction& f : version.functions) startOf.emplace(f.id, f.start);
    auto startFor = [&](uint32_t id) {
        auto it = startOf.find(id);
        // An unknown id still gets a stable address, such as 0x2003E0 for id 62. It stays among
        // the callees but finds no record below, so it yields no caller entry.
        return it != startOf.end() ? it->second : 0x200000 + id * 0x10;  // a function not loaded
    };
    std::vector<FunctionRecord*> records;
    std::unordered_map<uint32_t, FunctionRecord*> byStart;
    for (const ModelFunction& f : version.functions) {
        FunctionRecord* r = set.create();
        r->startAddress = f.start;
        if (f.placeholderName) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "sub_%X", f.start);
            r->name = buf;
        } else {
            r->name = f.name;
        }
        r->demangledName = f.demangled;
        std::vector<int32_t> ids = numberBlocks(f);
        for (size_t k = 0; k < f.blocks.size(); ++k) {
            const ModelBlock& m = f.blocks[k];
            auto b = std::make_unique<BlockRecord>();
            b->startAddress = f.start + static_cast<uint32_t>(k) * 0x20;
            b->endAddress = b->startAddress + 0x10;
            b->instructionCount = m.instructions;
            b->byteCount = m.instructions * 3;
            b->checksum = m.checksum;
            b->blockId = ids[k];
            // Block indices become addresses here, and the graph checksum below divides by the
            // same 0x20 to get the index back; the two must change together.
            for (uint32_t s : m.successors) b->successors.push(f.start + s * 0x20);
            for (uint32_t c : m.callees) b->callees.push(startFor(c));
            b->calleeCount = b->callees.count();
            for (uint32_t t : m.table) b->tableTargets.push(startFor(t));
            r->blocks.push_back(std::move(b));
        }
        // Totals as the analysis gives them; the graph checksum weights each successor's
        // checksum by a power of ten along the links.
        uint32_t g = 0, mul = 1;
        for (const auto& b : r->blocks) {
            r->instructionTotal += b->instructionCount;
            r->checksumTotal += b->checksum;
            r->edgeCount += b->successors.count();
            r->calleeTotal += b->callees.count();
            for (uint32_t s : b->successors) {
                // The factor runs on from block to block and wraps at 32 bits. Links to checksums
                // 5 and 7 with an entry checksum of 3 give 5 * 1 + 7 * 10 + 3 = 78.
                g += r->blocks[(s - f.start) / 0x20]->checksum * mul;
                mul *= 10;
            }
        }
        if (!r->blocks.empty()) g += r->blocks[0]->checksum;
        if (f.zeroLowChecksum) g &= ~0xFFFu;
        r->graphChecksum = g;
        r->blockCount = static_cast<uint32_t>(r->blocks.size());
        r->entryWeight = r->blockCount;
        set.starts.push(r->startAddress);
        set.records.push(r);
        records.push_back(r);
        byStart.emplace(r->startAddress, r);
    }
    // Callers (one entry per calling site, callers in file order) and table users.
    for (const FunctionRecord* caller : records) {
        for (const auto& b : caller->blocks) {
            for (uint32_t k = 0; k < b->callees.count(); ++k) {
                auto it = byStart.find(b->callees.get(k));
                if (it == byStart.end()) continue;
                CallerEntry e;
                e.callerStart = caller->startAddress;
                e.siteAddress = b->startAddress + k;
                it->second->callers.push_back(e);
            }
            for (uint32_t t : b->tableTargets) {
                auto it = byStart.find(t);
                if (it != byStart.end()) it->second->tableUsers.push(caller->startAddress);
            }
        }
    }
    // The bound on records also keeps the remainder below from dividing by zero. With 60 records
    // the ghosts go to records 0, 7, 14 and so on.
    for (size_t k = 0; k < version.ghostCallers.size() && k < records.size(); ++k) {
        CallerEntry e;
        e.callerStart = version.ghostCallers[k];
        e.siteAddress = e.callerStart + 4;
        records[(k * 7) % records.size()]->callers.push_back(e);
    }
    // The counts are taken last so that they include the ghost callers.
    for (FunctionRecord* r : records) r->callerCount = static_cast<uint32_t>(r->callers.size());
}

std::string analysisImage(const ModelVersion& version) {
    FunctionSet set;
    buildSet(version, set);
    return analysisFileImage(set);
}

AnalysisImages analysisWithTexts(const ModelVersion& version) {
    FunctionSet set;
    buildSet(version, set);
    static const char* const Forms[] = {"mov     eax, 0x%X", "add     rax, rbx", "cmp     ecx, 0x%X",
                                        "lea     rdi, [rsp+0x8]", "xor     eax, eax", "jnz     loc_%X"};
    ByteWriter texts;
    for (FunctionRecord* r : set.records)
        for (const auto& b : r->blocks) {
            // Offsets are stored in the records here, so the analysis image must be made after
            // this loop.
            b->textOffset = static_cast<uint32_t>(texts.size());
            String text;
            for (uint32_t c = 0; c < b->callees.count(); ++c) text.append(formatText("call    sub_%X\n", b->callees.get(c)));
            // Call lines count as instructions: 5 instructions with 2 callees give 2 calls and 3
            // other lines. With more callees than instructions only the calls appear.
            for (uint32_t k = b->callees.count(); k < b->instructionCount; ++k) {
                uint32_t form = (b->checksum >> (k % 16)) % 6;
                // The constant lies in 0x1000 to 0xFFFF and depends only on the checksum and line
                // number, so an unchanged block gets the same lines in both versions, apart from
                // call targets.
                text.append(formatText(Forms[form], 0x1000 + ((b->checksum * 2654435761u) >> (k % 8)) % 0xF000));
                text.append("\n");
            }
            saveString(texts, text);
        }
    FeatureSet features;
    for (const FunctionRecord* r : set.records) {
        FunctionFeatures f;
        f.startAddress = r->startAddress;
        f.blocks.resize(r->blocks.size());
        features.functions.push_back(std::move(f));
    }
    return {analysisFileImage(set), std::move(texts.bytes()), featuresFileImage(features)};
}

}  // namespace qm::test
