// Fuzz target for the results file reader browse uses: the file beside the first analysis,
// then every chooser row rendered against empty function sets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "browse/ResultsChooser.h"
#include "host/Platform.h"
#include "report/ResultsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string first = (qm::fuzz::scratchDirectory() / "first.ana").string();
    std::string second = (qm::fuzz::scratchDirectory() / "second.ana").string();
    qm::fuzz::writeScratchFile(qm::resultsFileName(first, second), data, size);

    qm::fuzz::QuietHost quiet;
    qm::ResultLists rows;
    if (!qm::loadResultsFile(rows, quiet.host, first, second)) return 0;
    if (rows.categories.count() != rows.firstAddresses.count() ||
        rows.categories.count() != rows.secondAddresses.count())
        __builtin_trap();

    qm::SystemPlatform platform;  // rendering rows starts nothing
    qm::MatchState matches;
    qm::BrowseContext ctx{matches, rows, quiet.host, platform, "", ""};
    std::vector<std::string> cells;
    uint32_t count = qm::resultRowCount(ctx);
    for (uint32_t n = 0; n <= count && n < 4096; ++n) qm::resultRowText(ctx, n, cells);
    return 0;
}
