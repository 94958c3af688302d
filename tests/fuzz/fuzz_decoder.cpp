// Fuzz target for the instruction decoders and the auto-analysis over hostile code. The first
// byte chooses the machine (x86, x86-64, AArch64); the rest is the code of one executable
// section at 0x400000, mapped again as a data section after it, so that literal loads, adrp
// pages and jump tables find data to read. The first 2 KiB are decoded ahead, then
// instruction after instruction (every word on AArch64) through the whole decoder interface,
// at their address and at a second one;
// on AArch64 the decoder that reuses decoded words must tell exactly what one decoding every
// instruction afresh tells, at both. Then the auto-analysis runs over the program.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "binhost/AutoAnalysis.h"
#include "binhost/arch/arm64/Arm64Decoder.h"
#include "support/InstructionView.h"

namespace {

using namespace qm::bin;

Program programOf(Machine machine, const uint8_t* code, size_t size) {
    Program program;
    program.path = "input";
    program.machine = machine;
    program.imageBase = 0x400000;
    Section text;
    text.name = ".text";
    text.address = 0x400000;
    text.size = size;
    text.executable = true;
    text.bytes.assign(code, code + size);
    Section data = text;
    data.name = ".data";
    data.address = (text.address + size + 0x1FFF) & ~uint64_t{0xFFF};
    data.executable = false;
    data.writable = true;
    program.sections = {text, data};
    program.entryPoints = {text.address};
    return program;
}

void decodeAll(Machine machine, const uint8_t* code, size_t size) {
    std::unique_ptr<InstructionDecoder> dis = makeDecoder(machine);
    const Arm64Decoder afresh(Arm64Decoder::Decoding::EveryTime);
    const bool arm64 = machine == Machine::Arm64;
    const size_t end = std::min<size_t>(size, 2048);
    dis->decodeAhead(code, end, 0x400000, 2);
    for (size_t at = 0; at < end;) {
        for (uint64_t address : {0x400000 + at, 0x7FFF0000 + 28 * at}) {
            const std::string view = qm::test::instructionView(*dis, code + at, end - at, address);
            if (arm64 && view != qm::test::instructionView(afresh, code + at, end - at, address)) __builtin_trap();
        }
        // x86: on from the end of the instruction, or the next byte where none decodes.
        DecodedInstruction d;
        at += arm64 ? 4 : dis->decode(code + at, end - at, 0x400000 + at, d) ? d.length : 1;
    }
    bool badOrder = false;
    uint64_t last = 0;
    dis->findImportStubs(code, end, 0x400000, 0x500000, [&](uint64_t start, uint64_t slot) {
        (void)slot;
        badOrder = badOrder || start < last || start < 0x400000 || start >= 0x400000 + end;
        last = start;
        return (start & 8) != 0;
    });
    if (badOrder) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const Machine machines[] = {Machine::X86, Machine::X86_64, Machine::Arm64};
    const Machine machine = machines[data[0] % 3];
    decodeAll(machine, data + 1, size - 1);
    qm::Result<qm::HostDatabase> db = analyseProgram(programOf(machine, data + 1, size - 1), {}, 1);
    if (!db) qm::fuzz::checkError(db.error(), "input");
    return 0;
}
