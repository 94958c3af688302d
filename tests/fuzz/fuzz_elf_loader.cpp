// Fuzz target for the ELF loader: 32- and 64-bit executables, position-independent executables and
// shared objects, x86, x86-64 and AArch64. A program it loads has the code of its executable
// sections decoded and formatted by the decoder of its machine (the first 16 KiB of each), with
// the addresses the instructions build followed as the descent follows them.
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
            for (size_t i = 0; i < d.operandCount; ++i) dis->operand(d, i, view);
            dis->operation(d);
            dis->condition(d);
            at += d.length;
        }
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
