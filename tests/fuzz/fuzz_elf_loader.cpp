// Fuzz target for the ELF loader: 32- and 64-bit executables, position-independent executables and
// shared objects, x86, x86-64 and AArch64. A program it loads has the code of its executable
// sections decoded and formatted by the decoder of its machine (the first 16 KiB of each), with
// the addresses the instructions build followed as the descent follows them, every register
// query the stages make of an instruction, and the machine's search for import stubs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "binhost/ElfLoader.h"
#include "binhost/arch/InstructionDecoder.h"

namespace {

void decodeCode(const qm::bin::Program& program) {
    using namespace qm::bin;
    std::unique_ptr<InstructionDecoder> dis = makeDecoder(program.machine);
    const AddressNamer namer = [](const DecodedInstruction&, const AddressOperand& op) {
        return op.value & 1 ? std::string("name") : std::string();
    };
    for (const Section& s : program.sections) {
        if (!s.executable) continue;
        const size_t end = std::min<size_t>(s.bytes.size(), 16384);
        KnownAddresses known;
        AddressOperand ops[MaxOperands];
        for (size_t at = 0; at < end;) {
            DecodedInstruction quick;
            dis->decodeForAddresses(s.bytes.data() + at, end - at, s.address + at, quick);
            DecodedInstruction d;
            if (!dis->decode(s.bytes.data() + at, end - at, s.address + at, d)) {
                known.clear();
                ++at;
                continue;
            }
            dis->addressOperands(d, ops);
            dis->builtAddresses(d, known, ops);
            dis->formatLine(d, namer);
            OperandView view;
            for (size_t i = 0; i < d.operandCount; ++i) {
                if (dis->operand(d, i, view) && view.reg != NoRegister) {
                    dis->writesRegister(d, view.reg);
                    dis->calleeSaved(view.reg);
                }
            }
            dis->operation(d);
            dis->condition(d);
            dis->keepsFlags(d);
            dis->isFiller(d);
            at += d.length;
        }
        // The stubs' search reads the section whole, as the loader hands it to the analysis.
        size_t stubs = 0;
        dis->findImportStubs(s.bytes.data(), end, s.address, 0, [&stubs](uint64_t, uint64_t) {
            ++stubs;
            return true;
        });
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    qm::Result<qm::bin::Program> program = qm::bin::loadElf("input", bytes);
    if (!program) qm::fuzz::checkError(program.error(), "input");
    else decodeCode(program.value());
    return 0;
}
