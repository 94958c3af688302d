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
    /// the program as well. Taken from the block texts.
    bool importStub = false;
    /// For a function of one block whose text is one jump through an import slot (a thunk):
    /// the slot's name, which the blocks that call it count among their imports; else empty.
    std::string thunkImport;
    /// The features taken from the block texts (each block's shape, code, lines, constants
    /// and its own imports, the histogram, the stub and thunk marks) are in place, for the
    /// blocks as the analysis file holds them: take wrote them into the features file. A
    /// comparison that cuts the function to its own code takes them again.
    bool textTaken = false;
};

/// Longest text kept for a string literal or a name in the features.
constexpr size_t MaxFeatureText = 4096;

/// The numbers the text features take for addresses of the program (the constants filter
/// and what relocation changes): the span of the analysed code, as the features of an
/// analysis were taken with it.
struct FeatureAddressRange {
    uint64_t low = 0, high = 0, code = 0;
    bool operator==(const FeatureAddressRange&) const = default;
};

/// The features of every function of one analysis, in the analysis file's record order.
struct FeatureSet {
    std::vector<FunctionFeatures> functions;
    /// The range the text features of the functions marked textTaken were taken with.
    FeatureAddressRange textRange;
};

}  // namespace qm
