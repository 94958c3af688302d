// Block pairing of one pair of functions: the block matcher alone and with the extended steps
// (evidence taken from the block texts included), on a large function against a recompiled
// copy of it (20,000 blocks) and on two unrelated functions (2,000 blocks each).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "blockmatching/BlockEvidence.h"
#include "blockmatching/BlockMatcher.h"
#include "blockmatching/ExtendedBlockPairing.h"

namespace {

struct Block {
    uint32_t instructions;
    uint32_t bytes;
    uint32_t checksum;
    std::vector<uint32_t> successors;  // block indices
    std::string text;
};

const char* const Lines[] = {"mov     eax, [rbx+0x8]", "add     eax, ecx",      "call    malloc",
                             "cmp     eax, 0x40",     "lea     rdi, [aName]",  "xor     eax, eax",
                             "call    free",          "shl     eax, 0x3",      "mov     [rsp+0x10], rdx",
                             "test    eax, eax",      "movzx   ecx, byte ptr [rdi]", "sub     edx, 0x1"};

/// A function of n blocks: mostly forward links (branches and joins), some loops back.
std::vector<Block> randomFunction(std::mt19937& rng, uint32_t n) {
    std::vector<Block> g(n);
    for (uint32_t i = 0; i < n; ++i) {
        Block& b = g[i];
        uint32_t lines = 1 + rng() % 6;
        for (uint32_t k = 0; k < lines; ++k) b.text += std::string(k ? "\n" : "") + Lines[rng() % 12];
        if (rng() % 9 == 0) b.text += "\ncmp     eax, 0x" + std::to_string(100 + rng() % 5000);
        if (rng() % 13 == 0) b.text += "\ncall    func_" + std::to_string(rng() % 400);
        b.instructions = lines;
        b.bytes = lines * 3 + rng() % 4;
        b.checksum = rng();
        if (i + 1 == n) continue;
        uint32_t kind = rng() % 10;
        auto forward = [&] { return static_cast<uint32_t>(i + 1 + rng() % std::min<uint32_t>(n - i - 1, 8)); };
        if (kind < 5) {
            b.successors = {forward(), i + 1};
            b.text += "\njz      loc_1";
        } else if (kind < 9) {
            b.successors = {i + 1};
        } else {
            b.successors = {static_cast<uint32_t>(rng() % (i + 1)), i + 1};  // a loop back
            b.text += "\njnz     loc_1";
        }
    }
    return g;
}

/// The same function recompiled: other registers and offsets (other checksums and byte
/// counts for most blocks, other instruction counts for some), a few branches inverted. The
/// matcher's passes then leave most blocks to the extended steps.
std::vector<Block> recompiled(std::mt19937& rng, std::vector<Block> g) {
    for (Block& b : g) {
        if (rng() % 3 != 0) {
            b.checksum = rng();
            b.bytes += 1 + rng() % 3;
        }
        if (rng() % 5 == 0) {
            b.instructions += 1;
            b.bytes += 2;
            b.text = "mov     edx, [rsp+0x18]\n" + b.text;
        }
        if (b.successors.size() == 2 && rng() % 6 == 0) std::swap(b.successors[0], b.successors[1]);
    }
    return g;
}

std::unique_ptr<qm::FunctionRecord> recordOf(const std::vector<Block>& g, uint32_t base) {
    auto r = std::make_unique<qm::FunctionRecord>();
    for (size_t i = 0; i < g.size(); ++i) {
        auto b = std::make_unique<qm::BlockRecord>();
        b->startAddress = base + static_cast<uint32_t>(i) * 0x20;
        b->instructionCount = g[i].instructions;
        b->byteCount = g[i].bytes;
        b->checksum = g[i].checksum;
        for (uint32_t s : g[i].successors) b->successors.push(base + s * 0x20);
        r->blocks.push_back(std::move(b));
    }
    r->blockCount = static_cast<uint32_t>(r->blocks.size());
    r->startAddress = base;
    return r;
}

std::vector<std::string> textsOf(const std::vector<Block>& g) {
    std::vector<std::string> out;
    for (const Block& b : g) out.push_back(b.text);
    return out;
}

struct Inputs {
    std::vector<Block> first, second;
};

Inputs inputs(bool related, uint32_t n) {
    std::mt19937 rng(related ? 4242 : 777);
    Inputs in;
    in.first = randomFunction(rng, n);
    in.second = related ? recompiled(rng, in.first) : randomFunction(rng, n);
    return in;
}

void run(benchmark::State& state, bool related, bool extended) {
    Inputs in = inputs(related, static_cast<uint32_t>(state.range(0)));
    std::vector<std::string> t1 = textsOf(in.first), t2 = textsOf(in.second);
    for (auto _ : state) {
        state.PauseTiming();
        auto a = recordOf(in.first, 0x100000);
        auto b = recordOf(in.second, 0x900000);
        state.ResumeTiming();
        int32_t pairs = 0;
        if (extended) {
            qm::FunctionEvidence ea = qm::gatherEvidence(*a, t1, 0, nullptr);
            qm::FunctionEvidence eb = qm::gatherEvidence(*b, t2, 1, nullptr);
            qm::matchBlocksExtended(*a, *b, ea, eb, &pairs);
        } else {
            qm::matchBlocks(*a, *b, &pairs);
        }
        state.counters["pairs"] = pairs;
    }
}

/// A loop of n blocks: a header, then a chain of blocks that each branch back to the header
/// and on to the next. Paired against itself, the header's predecessor scan meets every block.
std::vector<Block> loopFunction(uint32_t n) {
    std::vector<Block> g(n);
    for (uint32_t i = 0; i < n; ++i) {
        g[i] = Block{2, 5 + i % 3, i * 2654435761u, {}, "cmp     eax, ecx\njnz     loc_1"};
        if (i > 0) g[i].successors.push_back(0);
        if (i + 1 < n) g[i].successors.push_back(i + 1);
    }
    return g;
}

void BM_LoopMatcher(benchmark::State& state) {
    std::vector<Block> g = loopFunction(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto a = recordOf(g, 0x100000);
        auto b = recordOf(g, 0x900000);
        state.ResumeTiming();
        int32_t pairs = 0;
        qm::matchBlocks(*a, *b, &pairs);
        state.counters["pairs"] = pairs;
    }
}

/// A jump through a table of n - 1 cases, each a block that returns; the case blocks alike
/// but for every seventh. Paired against itself, the entry block has n - 1 successors.
std::vector<Block> tableFunction(uint32_t n) {
    std::vector<Block> g(n);
    g[0] = Block{1, 7, 0xFF24C5u, {}, "jmp     ds:table[rax*8]"};
    for (uint32_t i = 1; i < n; ++i) {
        g[i] = Block{2, 6, i % 7 == 0 ? i : 0xB8C3u, {}, "mov     eax, 0x1\nretn"};
        g[0].successors.push_back(i);
    }
    return g;
}

void BM_TableMatcher(benchmark::State& state) {
    std::vector<Block> g = tableFunction(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto a = recordOf(g, 0x100000);
        auto b = recordOf(g, 0x900000);
        state.ResumeTiming();
        int32_t pairs = 0;
        qm::matchBlocks(*a, *b, &pairs);
        state.counters["pairs"] = pairs;
    }
}

void BM_RecompiledMatcher(benchmark::State& state) { run(state, true, false); }
void BM_RecompiledExtended(benchmark::State& state) { run(state, true, true); }
void BM_UnrelatedMatcher(benchmark::State& state) { run(state, false, false); }
void BM_UnrelatedExtended(benchmark::State& state) { run(state, false, true); }

}  // namespace

// Targets: 20,000 blocks against their recompiled copy in under 2 s with the extended steps;
// two unrelated functions of 2,000 blocks no slower with them than with the matcher alone.
BENCHMARK(BM_RecompiledMatcher)->Arg(2000)->Arg(6000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RecompiledExtended)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UnrelatedMatcher)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UnrelatedExtended)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Target: a 100,000-block loop against itself in under a second.
BENCHMARK(BM_LoopMatcher)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

// A table of 10,000 to 40,000 cases: about twice the time per doubling.
BENCHMARK(BM_TableMatcher)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
