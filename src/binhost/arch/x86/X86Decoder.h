#pragma once
// The x86 / x86-64 decoder and listing formatter, over Zydis (which only X86Decoder.cpp sees).
//
// Listing lines are in Intel syntax. Branch prefixes (bnd, notrack) are left out so that the
// mnemonic is the first word; conditional jumps are named jz, jnz, jb, jnb, jbe, ja, jl, jge,
// jle, jg, jo, jno, jp, jnp, js, jns (one name per condition). A named address operand is shown
// as the name: an immediate as "offset name", a displacement as "+name". Memory operands with
// an FS or GS segment are thread-local and never addresses. Flow: ret, retf, iret, sysret and
// sysexit return; hlt, int3, int 0x29 (the fast-fail trap) and ud0 / ud1 / ud2 stop; jcc,
// loop and jcxz are conditional jumps.
#include <memory>

#include "binhost/arch/InstructionDecoder.h"

namespace qm::bin {

class X86Decoder final : public InstructionDecoder {
public:
    /// `machine` is Machine::X86 or Machine::X86_64.
    explicit X86Decoder(Machine machine);
    ~X86Decoder() override;
    X86Decoder(const X86Decoder&) = delete;
    X86Decoder& operator=(const X86Decoder&) = delete;

    Machine machine() const override { return machine_; }
    size_t maxLength() const override { return 15; }
    bool decode(const uint8_t* bytes, size_t available, uint64_t address,
                DecodedInstruction& out) const override;
    /// Decodes the operands only when one of them may hold an address: a branch, an int, a
    /// displacement or immediate of 32 bits or more.
    bool decodeForAddresses(const uint8_t* bytes, size_t available, uint64_t address,
                            DecodedInstruction& out) const override;
    size_t addressOperands(const DecodedInstruction& insn, AddressOperand* out) const override;
    std::string formatLine(const DecodedInstruction& insn, const AddressNamer& namer) const override;

    Operation operation(const DecodedInstruction& insn) const override;
    Condition condition(const DecodedInstruction& insn) const override;
    bool isFiller(const DecodedInstruction& insn) const override;
    const char* lonePrefix(uint8_t byte) const override { return byte == 0xF0 ? "lock" : nullptr; }
    /// `jmp [slot]` (x86-64: RIP-relative; i386: absolute, or relative to the GOT base in
    /// %ebx), with an optional bnd prefix and an end-branch instruction before it, as in the
    /// lazy .plt, the IBT .plt.sec and the .plt.got layouts.
    void findImportStubs(const uint8_t* bytes, size_t size, uint64_t address, uint64_t gotBase,
                         const ImportStubFound& found) const override;
    bool operand(const DecodedInstruction& insn, size_t index, OperandView& out) const override;
    bool writesRegister(const DecodedInstruction& insn, RegisterId reg) const override;
    /// rbx, rbp, r12 to r15 on x86-64; ebx, esi, edi, ebp on i386.
    bool calleeSaved(RegisterId reg) const override;
    /// esp on i386; none on x86-64, which addresses data relative to rip.
    RegisterId returnAddressStack() const override;

    /// Zydis's state and the formatter hooks; defined in X86Decoder.cpp.
    struct Engine;

private:
    bool decodeWith(const uint8_t* bytes, size_t available, uint64_t address,
                    DecodedInstruction& out, bool allOperands) const;

    Machine machine_;
    std::unique_ptr<Engine> engine_;
};

}  // namespace qm::bin
