/*
 * Turns each function of a host database into a graph of basic blocks with checksums, depths,
 * weights and ids. analyseDatabase creates a record per function and runs analyseFunction on it,
 * which builds the blocks in ws.workBlocks, prunes and merges them there, then moves them into the
 * record for the graph walks. Those walks look successors up by start address and use the result
 * unchecked, so dangling edges must be gone first. Call sites gathered in ws.orphanSites across
 * all functions then seed an optional backward search for further starts, and call-site
 * fingerprints come last because they read the finished blocks of the callers.
 */
#include "support/LiteralAnalysis.h"

#include <algorithm>
#include <unordered_set>

#include "analysis/BlockDiscovery.h"
#include "analysis/FunctionAnalysis.h"
#include "analysis/Lookups.h"
#include "files/DisassemblyFile.h"

namespace qm::literal {

namespace {

bool startsBlock(const AnalysisState& ws, uint32_t a) { return blockByStart(ws.workBlocks, a) != nullptr; }

/// Position of a block in the work blocks (the `find` of a list of references).
size_t positionOf(const AnalysisState& ws, const BlockRecord* b) {
    for (size_t i = 0; i < ws.workBlocks.size(); ++i)
        if (ws.workBlocks[i].get() == b) return i;
    return ws.workBlocks.size();
}

}  // namespace

// Scans forward from a until control splits or meets another block, and recurses into successors
// that have no block yet. Level 0 starts a new function. The checksum takes fixed amounts for
// calls and data references instead of their bytes, so the addresses they encode do not affect it.
void buildBlock(AnalysisState& ws, HostServices& host, uint32_t a, uint32_t level) {
    if (level == 0) ws.workBlocks.clear();
    // The record is listed before the scan so that a jump back to a finds it and the recursion
    // stops. b stays valid while the vector grows, because the vector holds only the owning
    // pointers.
    ws.workBlocks.push_back(std::make_unique<BlockRecord>());
    BlockRecord* b = ws.workBlocks.back().get();
    b->startAddress = a;
    uint32_t icount = 0, bcount = 0, sum = 0, len = 0;
    bool ends = false;
    uint32_t c = a;
    std::vector<uint32_t> run;  // the instructions scanned for this block
    for (;;) {
        run.push_back(c);
        icount += 1;
        len = host.itemEnd(c) - c;
        bcount += len;
        std::vector<uint32_t> targets = jumpTargets(host, c);
        if (firstCallTarget(host, c) != NoAddress) {
            uint32_t f = calledFunctionStart(host, c);
            if (f != NoAddress) {
                b->calleeCount += 1;
                b->callees.push(f);
                sum += 0x100000;
            } else {
                sum += 0xF0000;
            }
        } else if (targets.size() > 1) {
            for (uint32_t t : targets) b->successors.push(t);
            ends = true;
            for (uint32_t t : targets)
                if (!startsBlock(ws, t)) literal::buildBlock(ws, host, t, level + 1);
        } else if (host.firstDataRefFrom(c) != NoAddress) {
            uint32_t f = referencedFunctionStart(host, c);
            if (f != NoAddress) {
                b->calleeCount += 1;
                b->callees.push(f);
                sum += 0x80000;
            } else {
                uint32_t t = host.firstDataRefFrom(c);
                // The table is walked only if the item referred to itself refers to a function
                // start; the checksum gets 0x10000 either way.
                if (referencedFunctionStart(host, t) != NoAddress)
                    b->tableTargets.appendAll(walkPointerTable(ws, host, c));
                sum += 0x10000;
            }
        } else if (host.firstJumpRefFrom(c) != NoAddress) {
            uint32_t t = host.firstJumpRefFrom(c);
            ends = true;
            if (otherCodeSuccessor(host, c) != NoAddress) {
                std::string line = plainDisassemblyLine(host, c, 16);
                std::string m = line.substr(0, line.find(' '));
                // A conditional jump counts by its mnemonic, not its bytes, so short and long
                // encodings agree: "jz" adds 106 + 122 = 228 to the sum and 2 to the byte count,
                // whatever its real length.
                for (char ch : m) sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(ch)));
                bcount = bcount - len + static_cast<uint32_t>(m.size());
            } else if (t != c) {
                // An unconditional jump elsewhere is not counted, so a block holding nothing else
                // ends with a count of 0, which removeEmptyBlocks looks for. A self-jump stays
                // counted and keeps its block.
                icount -= 1;
                bcount -= len;
            }
            if (!startsBlock(ws, t)) literal::buildBlock(ws, host, t, level + 1);
            b->successors.push(t);
        } else {
            for (uint32_t i = 0; i < len; ++i) sum += host.byteAt(c + i);
        }
        uint32_t n = otherCodeSuccessor(host, c);
        bool again = std::find(run.begin(), run.end(), n) != run.end();
        // The block ends before n if this instruction branched, if n already starts a block, or if
        // n has several code references and so may be entered from elsewhere. The check against
        // run stops a scan that would otherwise circle forever.
        if (n != NoAddress && (ends || startsBlock(ws, n) || codeRefCount(host, n) > 1 || again)) {
            if (!startsBlock(ws, n)) literal::buildBlock(ws, host, n, level + 1);
            b->successors.push(n);
            break;
        }
        if (n != NoAddress) {
            c = n;
            continue;
        }
        break;
    }
    b->endAddress = c + len;
    b->instructionCount = icount;
    b->byteCount = bcount;
    b->checksum = sum;
    b->pieces.push(b->startAddress);
    b->pieces.push(icount);
}

// An empty block is a lone jump, so it has exactly one successor, and edges to it are redirected
// there: A to E to T becomes A to T. The index stays put after an erase because the next block
// slides into its place.
void removeEmptyBlocks(AnalysisState& ws) {
    size_t i = 0;
    while (i < ws.workBlocks.size()) {
        BlockRecord* b = ws.workBlocks[i].get();
        if (b->instructionCount != 0) {
            ++i;
            continue;
        }
        uint32_t t = b->successors.get(0);
        for (auto& o : ws.workBlocks)
            for (uint32_t k = 0; k < o->successors.count(); ++k)
                if (o->successors.get(k) == b->startAddress) o->successors.set(k, t);
        ws.workBlocks.erase(ws.workBlocks.begin() + static_cast<long>(i));
    }
}

// Two empty blocks that jump to each other are both erased, which leaves their predecessors with
// an edge to nothing; such edges are dropped here.
void removeDanglingSuccessors(AnalysisState& ws) {
    for (auto& b : ws.workBlocks)
        for (uint32_t k = 0; k < b->successors.count();)
            if (startsBlock(ws, b->successors.get(k))) ++k;
            else b->successors.removeAt(k);
}

// Joins b with its sole successor s when no other block leads to s. The entry block is never
// absorbed, since later steps take block 0 as the entry. endAddress and byteCount keep the values
// of b's own run.
void mergeBlocks(AnalysisState& ws) {
    size_t i = 0;
    while (i < ws.workBlocks.size()) {
        BlockRecord* b = ws.workBlocks[i].get();
        BlockRecord* s = nullptr;
        bool merge = b->successors.count() == 1;
        if (merge) {
            s = blockByStart(ws.workBlocks, b->successors.get(0));
            merge = s && s != b && s != ws.workBlocks[0].get();
        }
        if (merge) {
            uint32_t preds = 0;
            for (auto& o : ws.workBlocks)
                if (o->successors.contains(s->startAddress)) ++preds;
            merge = preds == 1 && s->instructionCount > 0;
        }
        if (!merge) {
            ++i;
            continue;
        }
        b->pieces.push(s->startAddress);
        b->pieces.push(s->instructionCount);
        b->instructionCount += s->instructionCount;
        b->checksum += s->checksum;
        b->calleeCount += s->calleeCount;
        for (uint32_t v : s->callees) b->callees.push(v);
        b->successors.clear();
        b->successors.appendAll(s->successors);
        // Erasing destroys s, so everything needed from it is copied beforehand.
        ws.workBlocks.erase(ws.workBlocks.begin() + static_cast<long>(positionOf(ws, s)));
        // Positions have shifted and b may now merge again, so the search restarts; each merge
        // removes a block, so it ends.
        i = 0;
    }
}

// Each edge adds its target's checksum times a growing power of ten, so block and successor order
// matter. With A (5) leading to B (7), the graph checksum is 7 * 10 + 5 + 7 = 82 and the total 12.
// The arithmetic wraps at 32 bits, and 10^32 is a multiple of 2^32, so edges from the 32nd on add
// nothing.
void computeGraphChecksums(AnalysisState& ws, FunctionRecord& record) {
    uint32_t g = 0, t = 0, m = 10;
    for (auto& b : ws.workBlocks)
        for (uint32_t e : b->successors) {
            g += blockByStart(ws.workBlocks, e)->checksum * m;
            m *= 10;
        }
    for (auto& b : ws.workBlocks) {
        g += b->checksum;
        t += b->checksum;
    }
    record.graphChecksum = g;
    record.checksumTotal = t;
}

// Lowers depths to the fewest edges from the entry, revisiting a block only when a shorter path
// turns up. Blocks must start with a depth above any real one.
void computeDepth(int32_t d, FunctionRecord& record, BlockRecord* b) {
    if (b->depth <= d) return;
    b->depth = d;
    for (uint32_t e : b->successors) computeDepth(d + 1, record, blockByStart(record.blocks, e));
}

namespace {

// The same relaxation run backwards from the exits. A block that cannot reach an exit, as in an
// endless loop, keeps its initial distance, and that value enters its weight.
void exitFrom(uint32_t d, FunctionRecord& record, BlockRecord* b) {
    if (b->exitDistance <= d) return;
    b->exitDistance = d;
    std::vector<BlockRecord*> preds;
    blockPredecessors(record, *b, preds);
    for (BlockRecord* p : preds) exitFrom(d + 1, record, p);
}

}  // namespace

void computeExitDistance(FunctionRecord& record) {
    for (auto& b : record.blocks)
        if (b->successors.count() == 0) exitFrom(0, record, b.get());
}

// Adds the weights of successors that are not nearer the entry to the block's own term. One
// callee, one code reference, two successors, exit distance 1, depth 0 and three instructions give
// 0x112103. A visited successor adds its weight as it stands, possibly still partial, so successor
// order affects the result. Depth and exit distance must be set first.
uint32_t computeWeight(HostServices& host, uint32_t d, FunctionRecord& record, BlockRecord* b) {
    if (d == 0) clearVisited(record);
    b->visited = 1;
    b->weight = b->callees.count() * 0x100000 + codeRefCount(host, b->startAddress) * 0x10000 +
                b->successors.count() * 0x1000 + b->exitDistance * 0x100 +
                static_cast<uint32_t>(b->depth) * 0x10 + b->instructionCount;
    for (uint32_t e : b->successors) {
        BlockRecord* s = blockByStart(record.blocks, e);
        if (s->depth < b->depth) continue;
        if (s->visited == 0) {
            uint32_t w = computeWeight(host, d + 1, record, s);
            b->weight += w;
        } else {
            b->weight += s->weight;
        }
    }
    return b->weight;
}

// Numbers blocks in preorder, lightest successor first, sorting a copy so the stored edge order
// survives. This exchange sort is not stable: weights 2a, 2b, 1 become 1, 2b, 2a. Another sort
// could therefore change the ids.
void numberBlocks(AnalysisState& ws, int32_t n, FunctionRecord& record, BlockRecord* b) {
    b->blockId = n;
    ws.lastBlockId = n;
    List l;
    l.appendAll(b->successors);
    if (l.count() >= 2)
        for (uint32_t i = 0; i + 1 < l.count(); ++i)
            for (uint32_t j = i + 1; j < l.count(); ++j)
                if (blockByStart(record.blocks, l.get(i))->weight >
                    blockByStart(record.blocks, l.get(j))->weight)
                    l.swap(i, j);
    for (uint32_t e : l) {
        BlockRecord* s = blockByStart(record.blocks, e);
        if (s->blockId == -1) numberBlocks(ws, ws.lastBlockId + 1, record, s);
    }
}

void analyseFunction(AnalysisState& ws, HostServices& host, uint32_t s, FunctionRecord& r) {
    r = FunctionRecord{};
    r.startAddress = s;
    r.partnerAddress = NoAddress;
    std::string name = host.functionName(s);
    name = name.substr(0, name.find('\0')).substr(0, 254);
    r.name = name;
    std::string dem = host.demangledName(r.name, DemangleMask);
    r.demangledName = dem.substr(0, dem.find('\0')).substr(0, 255);
    literal::buildBlock(ws, host, s, 0);
    literal::removeEmptyBlocks(ws);
    literal::removeDanglingSuccessors(ws);
    literal::mergeBlocks(ws);
    r.instructionTotal = 0;
    for (auto& b : ws.workBlocks) r.instructionTotal += b->instructionCount;
    literal::computeGraphChecksums(ws, r);
    collectCallers(host, r, ws.orphanSites, nullptr);
    r.blockCount = static_cast<uint32_t>(ws.workBlocks.size());
    r.blocks = std::move(ws.workBlocks);
    ws.workBlocks.clear();
    for (auto& b : r.blocks) {
        r.calleeTotal += b->callees.count();
        r.edgeCount += b->successors.count();
    }
    // No blocks remain when the function is only jumps that chase each other, and there is then no
    // entry to walk from.
    if (r.blockCount == 0) return;
    literal::computeDepth(0, r, r.blocks[0].get());
    literal::computeExitDistance(r);
    r.entryWeight = literal::computeWeight(host, 0, r, r.blocks[0].get());
    literal::numberBlocks(ws, 0, r, r.blocks[0].get());
    for (auto& b : r.blocks)
        if (b->blockId == -1) host.message("funcion %x, bb %x = -1\n", r.startAddress, b->startAddress);
}

// Walks back from a through code references to addresses that nothing refers to or that are
// called, and collects them in out, possibly with duplicates. Depth 0 resets the shared lists;
// walkVisited stops cycles across the recursion and stepped those within one straight walk.
int findUndefinedStarts(AnalysisState& ws, HostServices& host, int depth, uint32_t a, List& out) {
    if (depth == 0) {
        ws.walkVisited.clear();
        out.clear();
    }
    std::unordered_set<uint32_t> stepped;
    while (host.firstJumpRefTo(a) == NoAddress && host.functionStartContaining(a) == NoAddress) {
        uint32_t p = host.firstCodeRefTo(a);
        if (p == NoAddress) {
            out.push(a);
            return 1;
        }
        if (!stepped.insert(a).second) return out.empty() ? 0 : 1;
        a = p;
    }
    if (!ws.walkVisited.contains(a)) {
        ws.walkVisited.push(a);
        List refs;
        for (uint32_t r = host.firstCodeRefTo(a); r != NoAddress; r = host.nextCodeRefTo(a, r)) refs.push(r);
        for (uint32_t s : refs) {
            if (firstCallTarget(host, s) == a) out.push(a);
            else literal::findUndefinedStarts(ws, host, depth + 1, s, out);
        }
    }
    return out.empty() ? 0 : 1;
}

// For a 12-byte block with checksum 500, a call site inside it gets 12 * 10000 + 500 = 120500. The
// end address is exclusive, and an entry whose caller has no record in the set is left unchanged.
void fillSiteFingerprints(const FunctionSet& set, FunctionRecord& record) {
    for (CallerEntry& e : record.callers) {
        FunctionRecord* caller = setRecordByStart(set, e.callerStart);
        if (!caller) continue;
        for (auto& b : caller->blocks)
            if (b->startAddress <= e.siteAddress && e.siteAddress < b->endAddress)
                e.siteFingerprint = (b->endAddress - b->startAddress) * 10000 + b->checksum;
    }
}

int analyseDatabase(AnalysisState& ws, HostServices& host, int discoverUndefined) {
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
    for (uint32_t k = 1; k <= set.records.count(); ++k) {
        if (k == 1) host.message("analazing %i%%...\n", static_cast<int>(interval ? (k / interval) * 10 : 0));
        else if (interval != 0 && k % interval == 0) host.message("analazing %i%%...\n", static_cast<int>((k / interval) * 10));
        literal::analyseFunction(ws, host, set.records.get(k - 1)->startAddress, *set.records.get(k - 1));
    }
    // This waits until the loop above has passed orphanSites through every function. Several sites
    // can lead back to one start, so duplicates are filtered.
    if (discoverUndefined == 1) {
        List local;
        for (uint32_t site : ws.orphanSites.values()) {
            if (literal::findUndefinedStarts(ws, host, 0, site, local) == 1)
                for (uint32_t v : local)
                    if (!ws.undefinedStarts.contains(v)) ws.undefinedStarts.push(v);
        }
        host.message("undefined functions detected = %i\n", static_cast<int>(ws.undefinedStarts.count()));
        for (uint32_t s : ws.undefinedStarts.values()) {
            FunctionRecord* r = set.create();
            r->startAddress = s;
            if (!recordByStart(set.records, s)) set.records.push(r);
            literal::analyseFunction(ws, host, s, *r);
            // The name is set after the analysis because analyseFunction resets the whole record;
            // 0x401000 gives sub_401000_undefined.
            r->name = formatText("sub_%x_undefined", s);
        }
    }
    for (FunctionRecord* r : set.records) literal::fillSiteFingerprints(set, *r);
    return 1;
}

}  // namespace qm::literal
