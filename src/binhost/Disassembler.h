#pragma once
// The x86 / x86-64 instruction decoder and listing formatter, over Zydis.
//
// Decoding gives an instruction's length, what it does to the flow of control, its direct
// branch target, and every operand that may hold an address (branch targets, RIP-relative and
// absolute memory operands, displacements, immediates). Formatting gives the listing line in
// Intel syntax with the colour and address tags of the host's lines: the mnemonic first, padded
// to 8 columns, addresses that the caller names shown by name.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <Zydis/Zydis.h>

#include "binhost/Program.h"

namespace qm::bin {

/// What an instruction does to the flow of control.
enum class FlowKind : uint8_t {
    Plain,            ///< continues with the next instruction
    Call,             ///< calls, then continues with the next instruction
    Jump,             ///< unconditional jump: no ordinary flow
    ConditionalJump,  ///< jcc, loop, jcxz: continues with the next instruction when not taken
    Return,           ///< ret, retf, iret, sysret, sysexit: no ordinary flow
    Stop,             ///< hlt, int3, int 0x29, ud0 / ud1 / ud2: no ordinary flow
};

/// How an operand carries an address.
enum class AddressUse : uint8_t {
    Branch,        ///< target of a direct call or jump (relative, or a far pointer's offset)
    RipRelative,   ///< memory operand addressed relative to the instruction pointer
    Absolute,      ///< memory operand with a displacement and neither base nor index register
    Displacement,  ///< displacement of a memory operand that also has a base or index register
    Immediate,     ///< immediate operand that is not a branch target
};

/// One operand of an instruction that may hold an address.
struct AddressOperand {
    uint64_t value = 0;          ///< the address (for Displacement: the displacement itself)
    AddressUse use = AddressUse::Immediate;
    uint8_t operandIndex = 0;    ///< index into DecodedInstruction::operands
    uint8_t encodedOffset = 0;   ///< offset of the encoded displacement / immediate in the bytes
    uint8_t encodedBits = 0;     ///< size of the encoded displacement / immediate (0: none)
    bool hasBase = false;        ///< memory operand with a base register (not RIP / EIP)
    bool hasIndex = false;       ///< memory operand with an index register
    bool read = false;           ///< memory is read
    bool written = false;        ///< memory is written
    bool addressOnly = false;    ///< lea-style operand: the address is computed, not accessed
    uint16_t accessBits = 0;     ///< size of the memory access in bits (0: not a memory access)
};

/// One decoded instruction. `raw` and `operands` are Zydis's own view, for callers that need
/// register-level detail (the jump-table recovery of the auto-analysis).
struct DecodedInstruction {
    uint64_t address = 0;
    uint8_t length = 0;
    FlowKind flow = FlowKind::Plain;
    bool far = false;        ///< far call or jump
    bool indirect = false;   ///< call or jump through a register or memory
    bool hasTarget = false;  ///< direct call or jump with a known target
    uint64_t target = 0;     ///< that target
    /// False when decoded for addresses only and no operand can hold one (see
    /// Disassembler::decode): `operands` is then not filled.
    bool operandsDecoded = true;
    ZydisDecodedInstruction raw{};
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT]{};

    /// True when ordinary flow can continue with the next instruction (before any knowledge of
    /// callees that never return).
    bool fallsThrough() const {
        return flow == FlowKind::Plain || flow == FlowKind::Call ||
               flow == FlowKind::ConditionalJump;
    }
};

/// Names an address operand for the listing line: the name, or empty to print the number.
using AddressNamer = std::function<std::string(const DecodedInstruction&, const AddressOperand&)>;

/// The colour codes of listing lines (the byte after a 0x01 / 0x02 tag). None is 0x28, which
/// after 0x01 opens an address tag.
enum ListingColour : uint8_t {
    ColourMnemonic = 0x05,
    ColourRegister = 0x06,
    ColourNumber = 0x07,
    ColourKeyword = 0x08,
    ColourCodeName = 0x09,
    ColourDataName = 0x0A,
};

/// Maximum length of a listing line in bytes, tags included.
constexpr size_t MaxListingLine = 255;

/// Builds a listing line: coloured parts (0x01 c text 0x02 c) and address tags (0x01 '(' and
/// eight upper-case hex digits) before names, never longer than MaxListingLine. A part that
/// does not fit whole is cut; once the line is full, further parts are dropped. Bytes below
/// 0x20 in texts become '?', so that a text can never open or close a tag.
class ListingLine {
public:
    void plain(std::string_view text);
    void coloured(uint8_t colour, std::string_view text);
    /// An address tag for `address`, then `name` coloured.
    void name(uint32_t address, uint8_t colour, std::string_view name);
    /// Number of characters of the plain text so far (tags not counted).
    size_t plainLength() const { return plainLength_; }
    const std::string& text() const { return text_; }

private:
    bool room(size_t bytes) const { return text_.size() + bytes <= MaxListingLine; }
    void appendClean(std::string_view text);
    std::string text_;
    size_t plainLength_ = 0;
};

/// The mnemonic column: `mnemonic` coloured, then blanks up to column 8 (at least one) when
/// operands follow.
void appendMnemonic(ListingLine& line, std::string_view mnemonic, bool operandsFollow);

/// Decoder and formatter for one machine. Not thread-safe; cheap to create.
class Disassembler {
public:
    explicit Disassembler(Machine machine);
    Disassembler(const Disassembler&) = delete;
    Disassembler& operator=(const Disassembler&) = delete;

    Machine machine() const { return machine_; }

    /// Decodes the instruction at `address` from `bytes`, of which `available` can be read.
    /// False when they hold no valid instruction (also when it would need more than
    /// `available` bytes).
    bool decode(const uint8_t* bytes, size_t available, uint64_t address,
                DecodedInstruction& out) const;

    /// As decode, but decodes the operands only when one of them may hold an address (a
    /// branch, an int, a displacement or immediate of 32 bits or more); otherwise
    /// `operandsDecoded` is false, `operands` is left as it was and addressOperands finds
    /// none, which is what it would find among such operands anyway. Faster for bulk work.
    bool decodeForAddresses(const uint8_t* bytes, size_t available, uint64_t address,
                            DecodedInstruction& out) const;

    /// The operands of `insn` that may hold an address, in operand order (visible operands
    /// only; memory operands with an FS or GS segment are thread-local and never addresses).
    /// Writes at most ZYDIS_MAX_OPERAND_COUNT entries; returns how many.
    size_t addressOperands(const DecodedInstruction& insn, AddressOperand* out) const;

    /// The listing line of `insn`. Branch prefixes (bnd, notrack) are left out so that the
    /// mnemonic is the first word; conditional jumps are named jz, jnz, jb, jnb, jbe, ja, jl,
    /// jge, jle, jg, jo, jno, jp, jnp, js, jns (one name per condition). An address operand that
    /// `namer` names is shown as the name (an immediate as "offset name", a displacement as
    /// "+name").
    std::string formatLine(const DecodedInstruction& insn, const AddressNamer& namer) const;

private:
    bool describeOperand(const DecodedInstruction& insn, size_t index, AddressOperand& out) const;
    bool decodeWith(const uint8_t* bytes, size_t available, uint64_t address,
                    DecodedInstruction& out, bool allOperands) const;

    Machine machine_;
    ZydisDecoder decoder_{};
    ZydisFormatter formatter_{};
    struct Hooks;
    friend struct Hooks;
    ZydisFormatterFunc originalAddressAbs_ = nullptr;
    ZydisFormatterFunc originalDisp_ = nullptr;
    ZydisFormatterFunc originalImm_ = nullptr;
};

}  // namespace qm::bin
