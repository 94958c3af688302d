#pragma once
// The shape of one instruction line of the disassembly text: its mnemonic and the kinds of its
// operands, with registers, stack offsets, immediates and addresses abstracted, plus the few
// values that do survive recompilation (immediate constants, the names of called imports).
// Two builds of the same source with another register allocation, scheduling or stack layout
// give different checksums but mostly the same shapes; the extended matching steps and the
// extended block pairing compare these.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

/// One operand, abstracted.
enum class OperandKind : uint8_t {
    Register,   ///< general register of any size
    Vector,     ///< xmm/ymm/zmm/mm/st register
    Immediate,  ///< a number that is not in brackets
    Memory,     ///< anything in brackets (stack slots, fields, absolute addresses)
    Name,       ///< a label or symbol name outside brackets (a jump or call target, an offset)
};

/// What one plain instruction line holds.
struct InstructionShape {
    std::string mnemonic;       ///< as written ("mov", "jz"); prefixes such as "rep" kept
    std::string mnemonicClass;  ///< "jcc" for conditional jumps, "cmovcc", "setcc"; else mnemonic
    std::vector<OperandKind> operands;
    /// Immediate operands (not inside brackets, not names), in operand order, as unsigned
    /// 64-bit values (a negative decimal wraps).
    std::vector<uint64_t> immediates;
    /// For "call"/"jmp": the target as written when it is a name (not "loc_"/"sub_" forms,
    /// not a number); empty otherwise.
    std::string targetName;
    /// For an operand "[__imp_NAME]": NAME (an import slot); empty otherwise.
    std::string importSlot;
    bool isCall = false;
    bool isJump = false;    ///< jmp or a conditional jump
    bool isReturn = false;
};

/// Parses one plain disassembly line ("mov     rax, [rbx+0x20]"). Never fails: an empty or
/// odd line gives an empty mnemonic.
InstructionShape shapeOfLine(std::string_view line);

/// Hash of a shape for block fingerprints: mnemonic and operand kinds only.
uint64_t shapeHash(const InstructionShape& shape);

/// Hash of a text for histograms (FNV-1a, 32 bits).
uint32_t textHash32(std::string_view text);

/// Combines a running 64-bit hash with another value (order-dependent).
uint64_t combineHash(uint64_t seed, uint64_t value);

/// True for a register as the disassembly text writes it: general, segment, control and debug
/// registers, and the vector and x87 ones ("xmm3", "st").
bool isRegisterName(std::string_view name);

/// True for names the analysis gives to places without a symbol ("loc_1234", "sub_1234",
/// "off_1234", "byte_1234", ...): they name an address, not a thing.
bool isAddressName(std::string_view name);

}  // namespace qm
