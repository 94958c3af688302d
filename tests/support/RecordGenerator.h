#pragma once
// Generated pairs of analyses for the matching tests and the benchmark: a first version of a
// program and a second version in which functions were renamed, changed, added, removed and
// moved, branches swapped, calls reordered, and some functions can only be found through their
// callers or through pointer tables.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "analysis/Records.h"

namespace qm::test {

/// One block of a modelled function. Successors are block indices; callees and table entries
/// are function ids (the same id names the same function in both versions).
struct ModelBlock {
    uint32_t instructions = 1;
    uint32_t checksum = 0;
    std::vector<uint32_t> successors;
    std::vector<uint32_t> callees;
    std::vector<uint32_t> table;
};

struct ModelFunction {
    uint32_t id = 0;
    uint32_t start = 0;
    std::string name;
    std::string demangled;
    bool placeholderName = false;  ///< named "sub_<start>" in each version
    bool zeroLowChecksum = false;  ///< one-block function whose graph checksum has low 12 bits 0
    std::vector<ModelBlock> blocks;
};

/// One version: the functions in file order.
struct ModelVersion {
    std::vector<ModelFunction> functions;
    /// Start addresses that name no function of the version but appear as callers.
    std::vector<uint32_t> ghostCallers;
};

/// A block of a hand-made version: instruction count, checksum, successors (block indices),
/// callees (function ids) and table targets (function ids).
inline ModelBlock modelBlock(uint32_t instructions, uint32_t checksum,
                             std::vector<uint32_t> successors = {}, std::vector<uint32_t> callees = {},
                             std::vector<uint32_t> table = {}) {
    ModelBlock b;
    b.instructions = instructions;
    b.checksum = checksum;
    b.successors = std::move(successors);
    b.callees = std::move(callees);
    b.table = std::move(table);
    return b;
}

/// A function of a hand-made version.
inline ModelFunction modelFunction(uint32_t id, uint32_t start, std::string name,
                                   std::vector<ModelBlock> blocks, std::string demangled = "") {
    ModelFunction f;
    f.id = id;
    f.start = start;
    f.name = std::move(name);
    f.demangled = std::move(demangled);
    f.blocks = std::move(blocks);
    return f;
}

/// A two-block body: an entry falling into a return; `salt` varies the checksums and `extra`
/// the entry's instruction count.
inline std::vector<ModelBlock> twoBlockBody(uint32_t salt, uint32_t extra = 0) {
    return {modelBlock(3 + extra, 0x1000 + salt, {1}), modelBlock(2, 0x2000 + salt)};
}

/// A block of a record built by hand at given addresses (for the block matcher, graph and text
/// file tests, which name blocks by their start): successors are block start addresses.
struct BlockShape {
    uint32_t start = 0;
    uint32_t instructions = 0;
    uint32_t bytes = 0;
    uint32_t checksum = 0;
    std::vector<uint32_t> successors;
};

/// A record of the given blocks in the given order, with its block count and the start of its
/// first block as its start address; every other field keeps its default.
FunctionRecord handRecord(const std::vector<BlockShape>& blocks, std::string name = "");

/// Appends an empty record starting at `start` to `set`: its records and its start list.
FunctionRecord* addHandRecord(FunctionSet& set, uint32_t start);

/// Appends a block to `record` whose pieces are `pieces` (pairs of address and instruction
/// count), keeping the block count.
BlockRecord* addHandBlock(FunctionRecord& record, std::vector<uint32_t> pieces);

struct GeneratorOptions {
    uint32_t seed = 1;
    uint32_t functions = 60;
    uint32_t maxBlocks = 12;
    /// Percentages of functions changed in each way in the second version.
    int renamed = 10;
    int changedBody = 15;
    int changedCount = 10;
    int changedShape = 8;
    int swappedBranches = 8;
    int reorderedCalls = 6;
    int removed = 5;
    int added = 5;
    int placeholderNames = 30;
    int demangledNames = 20;
    int tables = 15;
    /// Functions stored out of address order (the start list is then not sorted).
    bool shuffled = false;
    /// A small pool of names, so that some names repeat within one version.
    bool repeatedNames = false;
};

struct GeneratedPair {
    ModelVersion first;
    ModelVersion second;
};

GeneratedPair generatePair(const GeneratorOptions& options);

/// The records of a version, as analysis would have left them: blocks numbered depth first
/// from the entry, unreachable blocks -1, successors naming blocks, callers and table users
/// derived from the calls and tables of the other functions.
void buildSet(const ModelVersion& version, FunctionSet& set);

/// The analysis file image of a version.
std::string analysisImage(const ModelVersion& version);

/// The images of the files `take` writes for a version.
struct AnalysisImages {
    std::string analysis;
    /// The disassembly text file (the analysis's text offsets point into it). Each block's
    /// text is made up from its model: one call line per callee, then instruction lines whose
    /// mnemonics and constants follow from the block's checksum, as many as the block has
    /// instructions.
    std::string texts;
    /// The features file: each function's start and blocks, no names or strings.
    std::string features;
};
AnalysisImages analysisWithTexts(const ModelVersion& version);

}  // namespace qm::test
