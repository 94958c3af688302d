// The floor of take's work on a program: one bare pass of the decoder and the formatter over
// every executable section, in address order, as fast as they go (a byte that decodes to no
// instruction is stepped over). Take decodes and formats each instruction at least once, so
// its time is measured against this loop's on the same core (bench/take-vs-decoder).
//
//   decode-loop PROGRAM [--decode-only]
//
// Prints the code bytes, the instructions, the bytes of text formatted and the seconds taken
// (the loading of the program not counted).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "binhost/ProgramLoader.h"
#include "binhost/arch/InstructionDecoder.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--decode-only") != 0)) {
        std::fprintf(stderr, "usage: decode-loop PROGRAM [--decode-only]\n");
        return 2;
    }
    const bool format = argc == 2;
    qm::Result<qm::bin::Program> loaded = qm::bin::loadProgram(argv[1]);
    if (!loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().text().c_str());
        return 1;
    }
    const qm::bin::Program& program = loaded.value();
    std::unique_ptr<qm::bin::InstructionDecoder> decoder = qm::bin::makeDecoder(program.machine);
    const qm::bin::AddressNamer namer = [](const qm::bin::DecodedInstruction&, const qm::bin::AddressOperand&) {
        return std::string();
    };
    uint64_t codeBytes = 0, instructions = 0, textBytes = 0;
    const auto start = std::chrono::steady_clock::now();
    qm::bin::DecodedInstruction d;
    for (const qm::bin::Section& s : program.sections) {
        if (!s.executable) continue;
        codeBytes += s.bytes.size();
        for (size_t at = 0; at < s.bytes.size();) {
            if (!decoder->decode(s.bytes.data() + at, s.bytes.size() - at, s.address + at, d) || d.length == 0) {
                ++at;
                continue;
            }
            ++instructions;
            if (format) textBytes += decoder->formatLine(d, namer).size();
            at += d.length;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("code bytes %llu, instructions %llu, text bytes %llu, seconds %.3f\n",
                static_cast<unsigned long long>(codeBytes), static_cast<unsigned long long>(instructions),
                static_cast<unsigned long long>(textBytes), seconds);
    return 0;
}
