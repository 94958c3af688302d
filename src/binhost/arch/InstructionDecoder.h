#pragma once
// What the auto-analysis asks of a machine's instruction set, whatever the machine: the
// decoder of one architecture behind one interface. Each architecture lives in its own folder
// beside this file (x86/ for x86 and x86-64, arm64/ for AArch64) and is chosen by makeDecoder; the analysis stages
// never see the library that decodes.
//
// Decoding gives an instruction's length, what it does to the flow of control, its direct
// branch target, and every operand that may hold an address (branch targets, memory operands
// relative to the instruction pointer, absolute memory operands, displacements, immediates).
// Formatting gives the listing line with the colour and address tags of the host's lines,
// addresses that the caller names shown by name. For the recovery of jump tables, which follows
// register values back through a few instructions, an instruction also tells its operation
// (move, add, compare...), its condition and its operands at register level.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "binhost/Program.h"

namespace qm::bin {

/// What an instruction does to the flow of control.
enum class FlowKind : uint8_t {
    Plain,            ///< continues with the next instruction
    Call,             ///< calls, then continues with the next instruction
    Jump,             ///< unconditional jump: no ordinary flow
    ConditionalJump,  ///< continues with the next instruction when not taken
    Return,           ///< returns from a function or an interrupt: no ordinary flow
    Stop,             ///< halts or traps: no ordinary flow
};

/// How an operand carries an address.
enum class AddressUse : uint8_t {
    Branch,        ///< target of a direct call or jump (relative, or a far pointer's offset)
    RipRelative,   ///< memory operand addressed relative to the instruction pointer
    Absolute,      ///< memory operand with a displacement and neither base nor index register
    Displacement,  ///< displacement of a memory operand that also has a base or index register
    Immediate,     ///< immediate operand that is not a branch target
};

/// Most operands of one instruction on any architecture; the size of AddressOperand arrays.
constexpr size_t MaxOperands = 10;
/// Most bytes of one instruction on any architecture; the size of byte buffers for decoding.
constexpr size_t MaxInstructionBytes = 16;

/// One operand of an instruction that may hold an address.
struct AddressOperand {
    uint64_t value = 0;          ///< the address (for Displacement: the displacement itself)
    AddressUse use = AddressUse::Immediate;
    uint8_t operandIndex = 0;    ///< index of the operand in the instruction
    uint8_t encodedOffset = 0;   ///< offset of the encoded displacement / immediate in the bytes
    uint8_t encodedBits = 0;     ///< size of the encoded displacement / immediate (0: none)
    bool hasBase = false;        ///< memory operand with a base register (not the pc)
    bool hasIndex = false;       ///< memory operand with an index register
    bool read = false;           ///< memory is read
    bool written = false;        ///< memory is written
    bool addressOnly = false;    ///< lea-style operand: the address is computed, not accessed
    uint16_t accessBits = 0;     ///< size of the memory access in bits (0: not a memory access)
};

/// One decoded instruction. The architecture keeps its own view of it in `archState`, which
/// only its decoder reads; copying the struct copies that view.
struct DecodedInstruction {
    uint64_t address = 0;
    uint8_t length = 0;
    FlowKind flow = FlowKind::Plain;
    bool far = false;        ///< far call or jump
    bool indirect = false;   ///< call or jump through a register or memory
    bool hasTarget = false;  ///< direct call or jump with a known target
    uint64_t target = 0;     ///< that target
    /// False when decoded for addresses only and no operand can hold one (see
    /// InstructionDecoder::decodeForAddresses): no operand is then known.
    bool operandsDecoded = true;
    uint8_t operandCount = 0;  ///< operands written in the instruction's text

    static constexpr size_t ArchStateSize = 1152;
    alignas(8) unsigned char archState[ArchStateSize];
};

/// Takes an import stub found in code (see InstructionDecoder::findImportStubs).
using ImportStubFound = std::function<bool(uint64_t start, uint64_t slot)>;

/// Names an address operand for the listing line: the name, or empty to print the number.
using AddressNamer = std::function<std::string(const DecodedInstruction&, const AddressOperand&)>;

/// A register of the architecture, by the decoder's own numbering; always the widest register
/// that holds the one written (a write of eax is a write of rax).
using RegisterId = uint16_t;
constexpr RegisterId NoRegister = 0;

/// The operations that register values are followed through.
enum class Operation : uint8_t {
    Other,
    Move,             ///< dst = src
                      ///< (Add, Subtract and the moves also come with three operands on
                      ///< machines that have them: dst = src1 op src2)
    LoadAddress,      ///< dst = the address of the memory operand (lea)
    Add,              ///< dst += src
    Subtract,         ///< dst -= src
    Compare,          ///< flags from dst - src
    SignExtend,       ///< the accumulator sign-extended in place (cdqe)
    SignExtendMove,   ///< dst = src sign-extended (movsxd)
    ZeroExtendMove,   ///< dst = src zero-extended (movzx)
    ShiftLeft,        ///< dst <<= src
    And,              ///< dst &= src
    Pop,              ///< dst = the value on top of the stack, which is then dropped
    Store,            ///< the memory of the last operand = the register of the first (str)
    BranchLanding,    ///< marks a valid indirect-branch target, does nothing else (endbr)
};

/// The condition of a conditional jump, where it is an unsigned comparison.
enum class Condition : uint8_t {
    Other,
    Above,         ///< unsigned >
    AboveOrEqual,  ///< unsigned >=
    BelowOrEqual,  ///< unsigned <=
    Below,         ///< unsigned <
};

/// One operand at register level.
struct OperandView {
    enum class Kind : uint8_t { Other, Register, Immediate, Memory };
    Kind kind = Kind::Other;
    uint16_t bits = 0;           ///< size of the operand
    RegisterId reg = NoRegister; ///< Register: the register (widest)
    /// Register: its value extended from `extendBits` bits (signed when `extendSigned`; 0: as
    /// it is), then shifted left by `shift`, as an operand of AArch64's add x0, x1, w2, sxtb #2.
    uint8_t extendBits = 0;
    bool extendSigned = false;
    uint8_t shift = 0;
    uint64_t immediate = 0;      ///< Immediate: the value, signed ones sign-extended to 64 bits
    // Memory:
    bool accessed = false;       ///< memory is accessed (not an address computation or the like)
    bool threadLocal = false;    ///< addressed through a thread-local segment
    RegisterId base = NoRegister;   ///< widest
    RegisterId index = NoRegister;  ///< widest
    uint8_t scale = 0;
    uint64_t displacement = 0;   ///< 0 when there is none
};

/// The registers that a run of instructions has set to known addresses, on machines that build
/// an address in several instructions (AArch64: adrp of the page, then an add or a load with
/// the offset in it). The descent keeps one per run, empty at its start.
struct KnownAddresses {
    static constexpr size_t Capacity = 8;
    RegisterId reg[Capacity] = {};
    uint64_t value[Capacity] = {};
    uint8_t count = 0;

    void clear() { count = 0; }
    bool find(RegisterId r, uint64_t& v) const {
        for (size_t i = 0; i < count; ++i)
            if (reg[i] == r) {
                v = value[i];
                return true;
            }
        return false;
    }
    void forget(RegisterId r) {
        for (size_t i = 0; i < count; ++i)
            if (reg[i] == r) {
                reg[i] = reg[count - 1];
                value[i] = value[count - 1];
                --count;
                return;
            }
    }
    /// Remembers r = v; when full, the oldest entry makes room.
    void set(RegisterId r, uint64_t v) {
        forget(r);
        if (count == Capacity) {
            for (size_t i = 1; i < count; ++i) {
                reg[i - 1] = reg[i];
                value[i - 1] = value[i];
            }
            --count;
        }
        reg[count] = r;
        value[count] = v;
        ++count;
    }
};

/// Decoder and formatter for one machine. Const methods may be called from several threads
/// at once.
class InstructionDecoder {
public:
    virtual ~InstructionDecoder() = default;

    virtual Machine machine() const = 0;
    /// Most bytes one instruction of this machine takes.
    virtual size_t maxLength() const = 0;

    /// Decodes the instruction at `address` from `bytes`, of which `available` can be read.
    /// False when they hold no valid instruction (also when it would need more than
    /// `available` bytes).
    virtual bool decode(const uint8_t* bytes, size_t available, uint64_t address,
                        DecodedInstruction& out) const = 0;

    /// Decodes ahead, on at most `threads` threads, the instructions of `size` bytes of code at
    /// `address`, on machines whose decoder keeps what it decoded (AArch64), so that decode finds
    /// them done when the analysis asks for them one at a time; it may go on after the call
    /// returns, so `bytes` stay readable as long as the decoder lives. What every call gives
    /// stays the same. Nothing on other machines.
    virtual void decodeAhead(const uint8_t* bytes, size_t size, uint64_t address, unsigned threads) const {
        (void)bytes;
        (void)size;
        (void)address;
        (void)threads;
    }

    /// Ends the decoding ahead: stops what is left of it and waits for its threads, so that
    /// the bytes handed to decodeAhead may go once it returns (decode still works). Nothing on
    /// other machines.
    virtual void endAhead() const {}

    /// As decode, but may leave the operands undecoded when none of them can hold an address;
    /// `operandsDecoded` is then false and addressOperands finds none, which is what it would
    /// find among such operands anyway. Faster for bulk work.
    virtual bool decodeForAddresses(const uint8_t* bytes, size_t available, uint64_t address,
                                    DecodedInstruction& out) const = 0;

    /// The operands of `insn` that may hold an address, in operand order. Writes at most
    /// MaxOperands entries; returns how many.
    virtual size_t addressOperands(const DecodedInstruction& insn, AddressOperand* out) const = 0;

    /// Follows `insn` (decoded by decode) in a run of instructions: `known` forgets the
    /// registers it overwrites and learns those it sets to a known address, and the addresses
    /// that it forms from known registers are written to `out` (at most MaxOperands; RipRelative
    /// uses, as they are relative to the pc where the run built them). Returns how many.
    /// Machines whose instructions carry whole addresses have none: 0.
    virtual size_t builtAddresses(const DecodedInstruction& insn, KnownAddresses& known,
                                  AddressOperand* out) const {
        (void)insn;
        (void)known;
        (void)out;
        return 0;
    }

    /// The listing line of `insn`: the mnemonic first, padded to 8 columns; an address operand
    /// that `namer` names is shown as the name.
    virtual std::string formatLine(const DecodedInstruction& insn,
                                   const AddressNamer& namer) const = 0;

    // --- register level, for following values back ---------------------------------------

    virtual Operation operation(const DecodedInstruction& insn) const = 0;
    virtual Condition condition(const DecodedInstruction& insn) const = 0;
    /// Operand `index` (below operandCount) of `insn`, decoded by decode; false when there is
    /// no such operand.
    virtual bool operand(const DecodedInstruction& insn, size_t index, OperandView& out) const = 0;
    /// True when `insn` writes register `reg` (widest) or a part of it, among its written and
    /// implicit operands.
    virtual bool writesRegister(const DecodedInstruction& insn, RegisterId reg) const = 0;
    /// True when `insn` is known to leave the condition flags as they were, on machines where
    /// most instructions do (AArch64: all but cmp, subs and the like); false where that is not
    /// known of single instructions.
    virtual bool keepsFlags(const DecodedInstruction& insn) const {
        (void)insn;
        return false;
    }
    /// True when the calling convention keeps `reg` (widest) across calls.
    virtual bool calleeSaved(RegisterId reg) const = 0;
    /// The stack register from which a "load the return address, return" function reads the
    /// caller's pc (how i386 code finds its own address); NoRegister on machines that address
    /// data relative to the pc directly.
    virtual RegisterId returnAddressStack() const = 0;

    /// True when `insn` (decoded by decode) is one of the fillers compilers and linkers put
    /// between functions for alignment: no-operations of any length and breakpoint traps,
    /// and on machines where they serve as such also moves and address loads of a register
    /// into itself.
    virtual bool isFiller(const DecodedInstruction& insn) const = 0;

    /// Calls `found(start, slot)` for each import stub in `bytes` (`size` bytes of a section of
    /// stubs loaded at `address`, such as ELF's .plt): code that jumps through the pointer slot
    /// `slot`, beginning at `start`; in address order. When `found` takes the stub (returns
    /// true) the search goes on after it. `gotBase` is the address from which stubs may
    /// address their slots through a register (i386's GOT base), 0 when unknown.
    virtual void findImportStubs(const uint8_t* bytes, size_t size, uint64_t address,
                                 uint64_t gotBase, const ImportStubFound& found) const = 0;

    /// The mnemonic of `byte` as a prefix that code may jump over into the instruction it
    /// prefixes (x86's lock: je 1f; lock; 1: cmpxchg ...), so that it is listed as an
    /// instruction of its own; nullptr for any other byte.
    virtual const char* lonePrefix(uint8_t byte) const = 0;
};

/// The decoder of `machine`.
std::unique_ptr<InstructionDecoder> makeDecoder(Machine machine);

}  // namespace qm::bin
