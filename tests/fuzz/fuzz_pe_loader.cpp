// Fuzz target for the PE loader: PE32 and PE32+ executables and DLLs.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "binhost/PeLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    qm::bin::Program program;
    std::string error;
    if (!qm::bin::loadPe("input", bytes, program, error)) qm::fuzz::checkErrorLine(error, "input");
    return 0;
}
