// Fuzz target for the PE loader: PE32 and PE32+ executables and DLLs.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "binhost/PeLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    qm::Result<qm::bin::Program> program = qm::bin::loadPe("input", bytes);
    if (!program) qm::fuzz::checkError(program.error(), "input");
    return 0;
}
