// Fuzz target for the features file reader: every count and text checked against what the file
// holds; what it accepts writes back to the same bytes. The reading that keeps a few functions
// refuses exactly what it refuses, with the same line (but for damage inside the text section,
// which it passes over whole), and keeps the same names and literals of the same functions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "files/FeaturesFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    qm::Result<qm::FeatureSet> read = qm::parseFeaturesFile(bytes, "input");
    // The first function and the one the first byte names (when there are that many).
    std::vector<uint32_t> wanted{0};
    if (size > 0 && data[0] > 0) wanted.push_back(data[0]);
    qm::Result<qm::SomeFeatures> some = qm::parseSomeFeatures(bytes, "input", wanted);
    if (!read) {
        qm::fuzz::checkError(read.error(), "input");
        if (!some && some.error().text() != read.error().text()) __builtin_trap();
        return 0;
    }
    if (!some || some.value().starts.size() != read.value().functions.size()) __builtin_trap();
    qm::FeatureSet kept, expected;
    kept.functions = some.value().kept;
    for (uint32_t i : wanted)
        if (i < read.value().functions.size()) {
            expected.functions.push_back(read.value().functions[i]);
            expected.functions.back().textTaken = false;
        }
    if (qm::featuresFileImage(kept) != qm::featuresFileImage(expected)) __builtin_trap();
    if (qm::featuresFileImage(read.value()) != bytes) __builtin_trap();
    return 0;
}
