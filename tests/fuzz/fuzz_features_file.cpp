// Fuzz target for the features file reader: every count and text checked against what the file
// holds; what it accepts writes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "FuzzSupport.h"
#include "files/FeaturesFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    qm::Result<qm::FeatureSet> read = qm::parseFeaturesFile(bytes, "input");
    if (!read) {
        qm::fuzz::checkError(read.error(), "input");
        return 0;
    }
    if (qm::featuresFileImage(read.value()) != bytes) __builtin_trap();
    return 0;
}
