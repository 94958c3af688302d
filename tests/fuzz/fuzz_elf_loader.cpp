// Fuzz target for the ELF loader: 32- and 64-bit executables, position-independent executables and shared objects.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "binhost/ElfLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    qm::Result<qm::bin::Program> program = qm::bin::loadElf("input", bytes);
    if (!program) qm::fuzz::checkError(program.error(), "input");
    return 0;
}
