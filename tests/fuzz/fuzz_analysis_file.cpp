// Fuzz target for the analysis file reader: the version tag, then every function entry checked
// and installed into a set as compare and pair load them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "files/AnalysisFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!qm::hasAnalysisVersionTag(bytes)) return 0;
    qm::fuzz::QuietHost quiet;
    qm::FunctionSet set;
    qm::Status loaded = qm::loadAnalysis(bytes, 4, "input", set, quiet.host);
    if (!loaded) {
        qm::fuzz::checkError(loaded.error(), "input");
        return 0;
    }
    // What loads must save again: the file image of the set is built from the records alone.
    (void)qm::analysisFileImage(set);
    return 0;
}
