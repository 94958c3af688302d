#pragma once
// What a function looks like beyond its block graph: the features that survive recompilation
// (register allocation, scheduling, stack layout and inlining change the checksums, not these),
// taken once per function by the analysis and kept in a file beside the analysis file. The
// extended matching steps and the extended block pairing compare them.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "containers/Name.h"

namespace qm {

/// The features of one block, in the record's block order.
struct BlockFeatures {
    /// Hash of the block's instructions with registers, stack offsets, immediates and
    /// addresses abstracted (mnemonic and operand kinds only); equal for the same code
    /// compiled with another register allocation or stack layout.
    uint64_t shape = 0;
    /// Hash of the block's instruction lines with what relocation changes left out (the
    /// names of places, numbers inside the program's address range): equal for the same
    /// instructions of code that only moved. Taken at compare time from the block texts.
    uint64_t code = 0;
    /// Hashes of each instruction line as `code` takes it, in order; the same with every number
    /// left out too (equal for code whose constants alone changed); and those of the
    /// comparisons and tests alone. Taken at compare time from the block texts.
    std::vector<uint32_t> lines;
    std::vector<uint32_t> valueFreeLines;
    std::vector<uint32_t> comparisons;
    /// Contents of the string literals the block's instructions reference, in instruction
    /// order, each at most MaxFeatureText bytes.
    std::vector<std::string> strings;
    /// Immediate and displacement values that are not addresses, in instruction order.
    std::vector<uint64_t> constants;
    /// Names of the imported functions the block calls (directly or through a thunk), in
    /// call-site order.
    std::vector<std::string> imports;
};

/// The features of one function.
struct FunctionFeatures {
    uint32_t startAddress = 0;
    /// Every name the function carries, in full (not cut to the record's field): the host's
    /// name first, then the other names at the same start (aliases such as the variants of a
    /// constructor or destructor). Empty when the function has no name. Functions that carry
    /// the same text share one Name.
    std::vector<Name> names;
    /// The full demangled form of the first name; empty when it is not mangled.
    Name demangledName;
    /// Count of each mnemonic class (conditional jumps, cmov and set forms grouped) as
    /// (class hash, count), sorted by class hash.
    std::vector<std::pair<uint32_t, uint32_t>> mnemonicHistogram;
    std::vector<BlockFeatures> blocks;
    /// The function is an import stub (a PLT entry, an import thunk): one jump through an
    /// import slot. It carries the name of the function it leads to, which may be defined in
    /// the program as well. Taken at compare time from the block texts.
    bool importStub = false;
};

/// Longest text kept for a string literal or a name in the features.
constexpr size_t MaxFeatureText = 4096;

/// The features of every function of one analysis, in the analysis file's record order.
struct FeatureSet {
    std::vector<FunctionFeatures> functions;
};

}  // namespace qm
