#pragma once
// The AArch64 decoder and listing formatter, over Capstone (which only Arm64Decoder.cpp sees).
//
// Listing lines are Capstone's text: "ldr     x1, [x0, #8]", "b.eq    #0x4005a0", "bl      puts";
// a branch target or a pc-relative address (adr, a literal load) that the caller names is shown
// as the name. Flow: bl and blr call; b and br jump; b.cond, cbz, cbnz, tbz and tbnz are
// conditional jumps; ret and eret return; brk and hlt stop. Instructions are four bytes at
// addresses that are multiples of four: nothing decodes elsewhere.
//
// An address is built in two instructions (adrp of its 4 KiB page, then an add or a load
// with the offset in the page, often apart): builtAddresses follows the pages that a run of
// instructions leaves in registers and gives the addresses they form.
#include <cstdint>
#include <memory>
#include <string>

#include "binhost/arch/InstructionDecoder.h"

namespace qm::bin {

class Arm64Decoder final : public InstructionDecoder {
public:
    /// How often Capstone decodes. ReuseWords: each distinct word once per decoder, its
    /// decoding given again for every instruction of that word: as it is, or with the address
    /// moved to the instruction's for a word that names one relative to its own (branches,
    /// adr, adrp, literal loads); the listing line of a word that decodes the same everywhere
    /// is formatted once. EveryTime: every call decodes afresh (what the tests check the reuse
    /// against).
    enum class Decoding : uint8_t { ReuseWords, EveryTime };

    explicit Arm64Decoder(Decoding decoding = Decoding::ReuseWords);
    ~Arm64Decoder() override;
    Arm64Decoder(const Arm64Decoder&) = delete;
    Arm64Decoder& operator=(const Arm64Decoder&) = delete;

    Machine machine() const override { return Machine::Arm64; }
    size_t maxLength() const override { return 4; }
    bool decode(const uint8_t* bytes, size_t available, uint64_t address,
                DecodedInstruction& out) const override;
    /// The same as decode: every operand is decoded.
    bool decodeForAddresses(const uint8_t* bytes, size_t available, uint64_t address,
                            DecodedInstruction& out) const override;
    /// Starts up to threads - 1 threads of its own that decode the parts of the code and note
    /// where each word's decoding is kept, and returns: decode finds done what they have done,
    /// and does itself what they have not (yet). The decoder waits for them when destroyed.
    /// Nothing with ReuseWords off, or on one thread.
    void decodeAhead(const uint8_t* bytes, size_t size, uint64_t address, unsigned threads) const override;
    void endAhead() const override;
    /// Branch targets, adr's address and the address a literal load reads.
    size_t addressOperands(const DecodedInstruction& insn, AddressOperand* out) const override;
    size_t builtAddresses(const DecodedInstruction& insn, KnownAddresses& known,
                          AddressOperand* out) const override;
    std::string formatLine(const DecodedInstruction& insn, const AddressNamer& namer) const override;

    Operation operation(const DecodedInstruction& insn) const override;
    Condition condition(const DecodedInstruction& insn) const override;
    /// nop, and the hint space's other no-operations between functions; brk.
    bool isFiller(const DecodedInstruction& insn) const override;
    const char* lonePrefix(uint8_t) const override { return nullptr; }
    /// adrp x16, page; ldr x17, [x16, #offset]; add x16, x16, #offset; br x17 (the slot at
    /// page + offset), as the linkers write .plt entries; a bti c before it belongs to the
    /// stub, and an autia1716 may stand before the br.
    void findImportStubs(const uint8_t* bytes, size_t size, uint64_t address, uint64_t gotBase,
                         const ImportStubFound& found) const override;
    bool operand(const DecodedInstruction& insn, size_t index, OperandView& out) const override;
    bool writesRegister(const DecodedInstruction& insn, RegisterId reg) const override;
    /// Every instruction of ordinary flow that Capstone does not mark as setting the flags.
    bool keepsFlags(const DecodedInstruction& insn) const override;
    /// x19 to x29.
    bool calleeSaved(RegisterId reg) const override;
    RegisterId returnAddressStack() const override { return NoRegister; }

    /// Capstone's handles (one per thread decoding at once); defined in Arm64Decoder.cpp.
    struct Engine;

private:
    std::string format(const DecodedInstruction& insn, const AddressNamer& namer) const;

    std::unique_ptr<Engine> engine_;
};

}  // namespace qm::bin
