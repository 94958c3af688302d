// Fuzz target for the analysis file readers: the version tag, then every function entry checked
// and installed into a set as compare loads them; and the index pair builds without records,
// which must refuse exactly what the loader refuses and find the entries the loader reads.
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
    qm::Result<qm::AnalysisIndex> index = qm::indexAnalysisEntries(bytes, 4, "input");
    if (!loaded) {
        qm::fuzz::checkError(loaded.error(), "input");
        if (index || index.error().text() != loaded.error().text()) __builtin_trap();
        return 0;
    }
    if (!index || index.value().offsets.size() != set.records.count()) __builtin_trap();
    for (size_t i = 0; i < index.value().offsets.size(); ++i) {
        qm::Result<std::unique_ptr<qm::FunctionRecord>> record =
            qm::parseAnalysisEntryAt(bytes, index.value().offsets[i], "input");
        if (!record || record.value()->startAddress != set.records.get(static_cast<uint32_t>(i))->startAddress)
            __builtin_trap();
    }
    // What loads must save again: the file image of the set is built from the records alone.
    (void)qm::analysisFileImage(set);
    return 0;
}
