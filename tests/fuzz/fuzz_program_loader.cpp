// libFuzzer target for the program loaders (not built by CMake, not run by CI):
//   clang++-14 -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I src \
//     tests/fuzz/fuzz_program_loader.cpp src/binhost/{Program,LoaderSupport,ElfLoader,PeLoader,ProgramLoader}.cpp \
//     -o fuzz_program_loader
//   ./fuzz_program_loader -max_len=65536 -timeout=5 corpus/   (seed corpus/ with the test programs)
#include <cstddef>
#include <cstdint>
#include <string>

#include "binhost/ProgramLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    qm::bin::Program program;
    std::string error;
    if (!qm::bin::loadProgramFromBytes("input", bytes, program, error)) {
        if (error.find('\n') != std::string::npos || error.rfind("input: ", 0) != 0) __builtin_trap();
    }
    return 0;
}
