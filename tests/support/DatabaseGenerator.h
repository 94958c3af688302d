#pragma once
// Random host databases for the tests and the benchmarks: seeded and deterministic (the same
// options give the same database on every machine).
//
// A generated database holds functions laid out one after another, each a random sequence of
// instructions: straight runs, conditional jumps (to anywhere in the function, to the next
// instruction, to themselves), unconditional jumps and self-jumps, loops, tail jumps into
// other functions, calls to function starts and into function bodies, calls through
// registers, calls that do not return, jumps with several targets, data references to
// function starts, to pointer tables (at their head or in their middle), to plain data and to
// code. Between the functions lie runs of orphan code (outside every function) that call
// functions, jump among themselves, are called from functions, or fall into the start of the
// next function. A data section holds the pointer tables and plain data items.
#include <cstdint>

#include "host/HostDatabase.h"

namespace qm::test {

struct GeneratorOptions {
    uint64_t seed = 1;
    uint32_t functionCount = 12;
    /// Instructions per function, chosen uniformly in [min, max].
    uint32_t minInstructions = 1;
    uint32_t maxInstructions = 30;
    /// Percentage of functions preceded by a run of orphan code.
    uint32_t orphanPercent = 30;
    uint32_t tableCount = 3;
    /// When not 0, jumps inside a function reach at most this many instructions away.
    uint32_t jumpReach = 0;
    /// Percentage of databases whose function list is not in address order.
    uint32_t shuffledPercent = 20;
    /// No return, call that does not return, self-jump or tail jump before a function's last
    /// instruction, so that long functions are reachable from their start throughout.
    bool reachableBodies = false;
    uint32_t base = 0x401000;
};

/// A random database.
HostDatabase generateDatabase(const GeneratorOptions& options);

/// One function in a chain of `steps` diamonds: block i compares and jumps conditionally to
/// block i + 1, its fall-through increments and flows into block i + 1; the last block
/// returns. 2 * steps + 1 blocks, every one discovered one level deeper than the one before.
HostDatabase generateDiamondChain(uint32_t steps);

/// One function of `blocks` runs, each a plain instruction and an unconditional jump to the
/// next run, laid out in descending address order; it merges into a single block.
HostDatabase generateJumpChain(uint32_t blocks);

/// One function of `jumps` two-byte jumps, each to the next instruction (`jmp $+2`), then a
/// return: a chain of blocks that hold nothing but their jump, in ascending address order.
HostDatabase generateEmptyJumpChain(uint32_t jumps);

/// One function that jumps through a table of `cases` targets, each case a short block that
/// returns (every third one instruction longer): a block of `cases` successors, most of
/// equal weight.
HostDatabase generateJumpTable(uint32_t cases);

/// One function carrying `names` names (its name, then aliases), beside a few ordinary ones.
HostDatabase generateManyNames(uint32_t names);

/// A few functions, then one run of `calls` calls to them that no function holds: each call
/// is a site that take --undefined walks back from.
HostDatabase generateOrphanRun(uint32_t calls);

}  // namespace qm::test
