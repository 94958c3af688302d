#include "analysis/BlockDiscovery.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "analysis/Lookups.h"
#include "analysis/DisassemblyLine.h"

namespace qm {

uint32_t otherCodeSuccessor(HostServices& host, uint32_t a) {
    uint32_t r = host.firstCodeRefFrom(a);
    if (r == NoAddress) return NoAddress;
    if (r == host.firstJumpRefFrom(a)) return host.nextCodeRefFrom(a, r);
    return r;
}

uint32_t referencedFunctionStart(HostServices& host, uint32_t a) {
    uint32_t t = host.firstDataRefFrom(a);
    if (t == NoAddress) return NoAddress;
    return host.functionStartContaining(t) == t ? t : NoAddress;
}

uint32_t codeRefCount(HostServices& host, uint32_t a) {
    uint32_t n = 0;
    for (uint32_t r = host.firstCodeRefTo(a); r != NoAddress; r = host.nextCodeRefTo(a, r)) ++n;
    return n;
}

bool hasSeveralCodeRefs(HostServices& host, uint32_t a) {
    uint32_t r = host.firstCodeRefTo(a);
    return r != NoAddress && host.nextCodeRefTo(a, r) != NoAddress;
}

namespace {

bool isCallReference(const RefCursor& c) {
    return c.code == 1 && (c.type == RefCallFar || c.type == RefCallNear);
}

}  // namespace

uint32_t firstCallTarget(HostServices& host, uint32_t a) {
    RefCursor cursor;
    for (bool ok = host.firstRefFrom(cursor, a); ok; ok = host.nextRefFrom(cursor))
        if (isCallReference(cursor)) return cursor.target;
    return NoAddress;
}

uint32_t calledFunctionStart(HostServices& host, uint32_t a) {
    RefCursor cursor;
    for (bool ok = host.firstRefFrom(cursor, a); ok; ok = host.nextRefFrom(cursor)) {
        if (!isCallReference(cursor) || cursor.target == NoAddress) continue;
        if (host.functionStartContaining(cursor.target) == cursor.target) return cursor.target;
    }
    return NoAddress;
}

std::vector<uint32_t> jumpTargets(HostServices& host, uint32_t a) {
    std::vector<uint32_t> out;
    for (uint32_t t = host.firstJumpRefFrom(a); t != NoAddress; t = host.nextJumpRefFrom(a, t))
        out.push_back(t);
    return out;
}

const List& walkPointerTable(AnalysisState& ws, HostServices& host, uint32_t a) {
    List& out = ws.tableScratch;
    out.clear();
    uint32_t s = host.firstDataRefFrom(a);
    if (s == NoAddress) return out;
    uint32_t last = 0;
    // A walk that meets neither a boundary nor a referenced slot (inside one huge data item of
    // a hostile database, say) would fill memory or never end: a table ends after
    // MaxTableSlots slots.
    for (uint32_t steps = 0; steps < MaxTableSlots; ++steps) {
        uint32_t f = referencedFunctionStart(host, s);
        if (f != NoAddress) last = f;
        else if (host.isTableBoundary(s)) break;
        out.push(last);
        s += 4;
        if (host.firstDataRefTo(s) != NoAddress) break;
    }
    return out;
}

namespace {

/// One pending invocation of the block scan: the state a recursive scan would keep in its
/// frame while the blocks it reaches are built.
struct ScanFrame {
    enum class Step { Scan, MultiTargets, AfterJump, EndOfInstruction, AfterSuccessor, Close };
    BlockRecord* block = nullptr;
    Step step = Step::Scan;
    uint32_t c = 0;       // the instruction being scanned
    uint32_t len = 0;     // its length
    uint32_t icount = 0;  // wrapping counters of the scan
    uint32_t bcount = 0;
    uint32_t sum = 0;
    bool ends = false;    // the current instruction ends the block
    std::vector<uint32_t> targets;  // jump targets of a multi-target jump
    size_t nextTarget = 0;
    uint32_t pending = 0;  // successor to append once its block is built
    // The instructions scanned for this block, to recognise ordinary flow that runs back into
    // them; while they ascend, a later address cannot be one of them.
    std::vector<uint32_t> run;
    bool ascending = true;
    std::unordered_set<uint32_t> runSet;  // filled once the run stops ascending

    bool scanned(uint32_t a) {
        if (ascending) return !run.empty() && a <= run.back() &&
                              std::binary_search(run.begin(), run.end(), a);
        return runSet.count(a) != 0;
    }
    void record(uint32_t a) {
        if (ascending && !run.empty() && a <= run.back()) {
            ascending = false;
            runSet.insert(run.begin(), run.end());
        }
        if (ascending) run.push_back(a);
        else runSet.insert(a);
    }
};

class BlockBuilder {
public:
    BlockBuilder(AnalysisState& ws, HostServices& host) : ws_(ws), host_(host), index_(ws.workBlocks) {}

    void run(uint32_t address) {
        begin(address);
        while (!stack_.empty()) step();
    }

private:
    bool exists(uint32_t a) const { return index_.contains(a); }

    /// A new block for `a`, appended to the work blocks, and its scan put on the stack.
    void begin(uint32_t a) {
        auto block = std::make_unique<BlockRecord>();
        block->startAddress = a;
        block->depth = 0x7FFFFFFF;
        block->exitDistance = 0xFFFFFFFF;
        block->weight = 0;
        block->textOffset = 0;
        block->visited = 0;
        block->blockId = -1;
        block->calleeCount = 0;
        BlockRecord* raw = block.get();
        ws_.workBlocks.push_back(std::move(block));
        index_.add(raw, static_cast<uint32_t>(ws_.workBlocks.size() - 1));
        ScanFrame f;
        f.block = raw;
        f.c = a;
        stack_.push_back(std::move(f));
    }

    void step() {
        size_t top = stack_.size() - 1;
        ScanFrame& f = stack_[top];
        switch (f.step) {
            case ScanFrame::Step::Scan: scanInstruction(top); return;
            case ScanFrame::Step::MultiTargets: {
                while (f.nextTarget < f.targets.size()) {
                    uint32_t t = f.targets[f.nextTarget++];
                    if (!exists(t)) {
                        begin(t);  // f may move: nothing of it is used after this
                        return;
                    }
                }
                f.step = ScanFrame::Step::EndOfInstruction;
                return;
            }
            case ScanFrame::Step::AfterJump:
                f.block->successors.push(f.pending);
                f.step = ScanFrame::Step::EndOfInstruction;
                return;
            case ScanFrame::Step::EndOfInstruction: endOfInstruction(top); return;
            case ScanFrame::Step::AfterSuccessor:
                f.block->successors.push(f.pending);
                f.step = ScanFrame::Step::Close;
                return;
            case ScanFrame::Step::Close: {
                BlockRecord* b = f.block;
                b->endAddress = f.c + f.len;
                b->instructionCount = f.icount;
                b->byteCount = f.bcount;
                b->checksum = f.sum;
                b->pieces.push(b->startAddress);
                b->pieces.push(f.icount);
                stack_.pop_back();
                return;
            }
        }
    }

    void addCallee(BlockRecord* b, uint32_t f) {
        b->calleeCount += 1;
        b->callees.push(f);
    }

    /// Counts the instruction at f.c and applies the first classification rule that fits.
    void scanInstruction(size_t top) {
        ScanFrame& f = stack_[top];
        uint32_t c = f.c;
        f.record(c);
        f.icount += 1;
        f.len = host_.itemEnd(c) - c;
        f.bcount += f.len;
        f.step = ScanFrame::Step::EndOfInstruction;

        // A call.
        if (firstCallTarget(host_, c) != NoAddress) {
            uint32_t callee = calledFunctionStart(host_, c);
            if (callee != NoAddress) {
                addCallee(f.block, callee);
                f.sum += CallToStartValue;
            } else {
                f.sum += OtherCallValue;
            }
            return;
        }

        // A jump with several targets: all of them are successors, built in order.
        std::vector<uint32_t> targets = jumpTargets(host_, c);
        if (targets.size() > 1) {
            for (uint32_t t : targets) f.block->successors.push(t);
            f.ends = true;
            f.targets = std::move(targets);
            f.nextTarget = 0;
            f.step = ScanFrame::Step::MultiTargets;
            return;
        }

        // A data reference: to a function start, to a table of function pointers, or other.
        uint32_t data = host_.firstDataRefFrom(c);
        if (data != NoAddress) {
            uint32_t fn = referencedFunctionStart(host_, c);
            if (fn != NoAddress) {
                addCallee(f.block, fn);
                f.sum += DataRefToStartValue;
            } else {
                if (referencedFunctionStart(host_, data) != NoAddress)
                    f.block->tableTargets.appendAll(walkPointerTable(ws_, host_, c));
                f.sum += OtherDataRefValue;
            }
            return;
        }

        // A jump with one target.
        if (!targets.empty()) {
            uint32_t t = targets[0];
            f.ends = true;
            if (otherCodeSuccessor(host_, c) != NoAddress) {
                // Conditional: the mnemonic's letters stand for the jump, its length for the
                // bytes.
                std::string m = plainDisassemblyLine(host_, c, 16);
                size_t blank = m.find(' ');
                if (blank != std::string::npos) m.resize(blank);
                for (char ch : m) f.sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(ch)));
                f.bcount = f.bcount - f.len + static_cast<uint32_t>(m.size());
            } else if (t != c) {
                // Unconditional to elsewhere: left out of the counts.
                f.icount -= 1;
                f.bcount -= f.len;
            }
            f.pending = t;
            f.step = ScanFrame::Step::AfterJump;
            if (!exists(t)) begin(t);
            return;
        }

        // A plain instruction: its bytes.
        f.sum += host_.byteSum(c, f.len);
    }

    /// Continues the block at the next instruction, or ends it.
    void endOfInstruction(size_t top) {
        ScanFrame& f = stack_[top];
        uint32_t n = otherCodeSuccessor(host_, f.c);
        if (n == NoAddress) {
            f.step = ScanFrame::Step::Close;
            return;
        }
        // Ordinary flow back into an instruction of this block's own run (which a host that
        // counts one flow reference per target allows) would scan forever: that instruction
        // starts a block, as one reached by two references does.
        if (f.ends || exists(n) || hasSeveralCodeRefs(host_, n) || f.scanned(n)) {
            f.pending = n;
            f.step = ScanFrame::Step::AfterSuccessor;
            if (!exists(n)) begin(n);
            return;
        }
        f.c = n;
        f.step = ScanFrame::Step::Scan;
    }

    AnalysisState& ws_;
    HostServices& host_;
    BlockIndex index_;
    std::vector<ScanFrame> stack_;
};

}  // namespace

void buildBlock(AnalysisState& ws, HostServices& host, uint32_t address, uint32_t level) {
    if (level == 0) ws.workBlocks.clear();
    BlockBuilder(ws, host).run(address);
}

}  // namespace qm
