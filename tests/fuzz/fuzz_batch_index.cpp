// Fuzz target for the files a batch and an analysis read back from their folders: the first
// byte chooses the reader of the rest.
//   0: a batch index (parseBatchIndex); one it accepts writes back to a text it reads again
//      the same.
//   1: a shard's index in a shard folder of its own, merged (mergeBatch): the bounded read of a
//      file of OUT, the index and the checks of the merge.
//   2: an analysis stamp (parseStamp).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "files/AnalysisStamp.h"
#include "report/BatchIndex.h"
#include "usecases/BatchRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: {
            qm::Result<qm::BatchIndex> index = qm::parseBatchIndex("input", text);
            if (!index) {
                qm::fuzz::checkError(index.error(), "input");
                return 0;
            }
            std::string written = qm::batchIndexJson(index.value());
            qm::Result<qm::BatchIndex> again = qm::parseBatchIndex("written", written);
            if (!again || qm::batchIndexJson(again.value()) != written) __builtin_trap();
            return 0;
        }
        case 1: {
            std::filesystem::path out = qm::fuzz::scratchDirectory() / "out";
            std::filesystem::create_directories(out / "shards");
            qm::fuzz::writeScratchFile(out / "shards" / "1-of-1.json", data + 1, size - 1);
            qm::Result<qm::BatchIndex> merged = qm::mergeBatch(out.string());
            if (!merged && merged.error().text().find('\n') != std::string::npos) __builtin_trap();
            return 0;
        }
        default: {
            qm::Result<std::vector<qm::StampEntry>> stamp = qm::parseStamp(text, "input");
            if (!stamp) qm::fuzz::checkError(stamp.error(), "input");
            return 0;
        }
    }
}
