#pragma once
// What the extended block pairing knows of each block beyond its record: the shape of its
// instructions (registers, offsets and addresses abstracted), the things it calls, the
// constants and named data it references, and its position in the graph. Recompiling the
// same source with other options changes checksums and instruction counts; these mostly
// survive, so the pairing steps compare them.
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/FunctionFeatures.h"
#include "analysis/Records.h"

namespace qm {

/// The evidence of one block.
struct BlockTraits {
    /// Combined shape hash of the block's instructions in order; 0 for a block without text.
    uint64_t fingerprint = 0;
    /// Shape hash of each instruction, sorted (a multiset, for the likeness of two blocks).
    std::vector<uint64_t> shapes;
    /// What the block calls, sorted: "n:NAME" for a called name or import slot, "p:ADDRESS"
    /// for a called function whose partner the comparison knows (the address of the second
    /// function of the pair, on both sides).
    std::vector<std::string> calls;
    /// Immediate constants and names of referenced data or strings, sorted: "c:VALUE" and
    /// "r:NAME" ("s:TEXT" for string literals from a features file).
    std::vector<std::string> values;
    /// Hash of the mnemonic class of the last instruction (conditional jumps are one class);
    /// 0 without text.
    uint32_t lastClass = 0;
    /// Shortest number of links from the entry block; -1 when unreachable.
    int32_t depth = -1;
    /// Shortest number of links to a block without successors; -1 when none is reachable.
    int32_t exitDistance = -1;
};

/// The evidence of a function's blocks, in the record's block order.
struct FunctionEvidence {
    std::vector<BlockTraits> blocks;
};

/// Names of functions by start address, and the partners the comparison found.
class CalleeKeys {
public:
    virtual ~CalleeKeys() = default;
    /// The key of a called function of the given side (0 first, 1 second): "p:ADDRESS" when
    /// the comparison paired it, else empty (its name is taken from the call's text).
    virtual std::string keyOf(int side, uint32_t callee) const = 0;
};

/// Fills the shapes, fingerprint, last class, calls (from call lines of the text and, through
/// `keys` when given, from the record's callees) and values of one block from its text (the
/// block's plain instruction lines, one per line).
BlockTraits traitsOfBlock(const BlockRecord& block, const std::string& text, int side,
                          const CalleeKeys* keys);

/// Sets depth and exitDistance of every block of the evidence from the record's successors
/// (breadth first; the record's own depth fields are not used, since the graph writer
/// overwrites them).
void setPositions(const FunctionRecord& record, FunctionEvidence& evidence);

/// The evidence of a record whose blocks' texts are `texts` (one per block, in order; missing
/// texts count as empty).
FunctionEvidence gatherEvidence(const FunctionRecord& record, const std::vector<std::string>& texts,
                                int side, const CalleeKeys* keys);

/// Adds the string literals of a features record (one entry per block, in block order) to
/// the values of the evidence's blocks, as "s:TEXT". Blocks beyond either count are left.
void addFeatureStrings(const FunctionFeatures& features, FunctionEvidence& evidence);

/// Share of equal instruction shapes of two blocks, 0..1000 (twice the common count over the
/// sum of the counts); 0 when either has no text.
uint32_t shapeLikeness(const BlockTraits& a, const BlockTraits& b);

}  // namespace qm
