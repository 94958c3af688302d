/*
 * Chains the loader and the auto-analysis, passing on the first failure and announcing a rebased
 * image in between.
 */
#include "binhost/BinaryHost.h"

#include <cstdio>

#include "binhost/ProgramLoader.h"

namespace qm::bin {

bool loadProgramDatabase(const std::string& path, HostDatabase& db, std::string& error,
                         const AnalysisProgress& progress, const LoadNotice& notice, unsigned threads) {
    Program program;
    if (!loadProgram(path, program, error)) return false;
    // Must precede the analysis, which copies this path into the database.
    program.path = path;
    if (program.rebasedFrom != 0 && notice) {
        char line[160];
        // The path is joined on afterwards, so its length cannot cut the two addresses.
        std::snprintf(line, sizeof line, ": linked at 0x%llX, above 4 GiB; analysed rebased to 0x%llX",
                      static_cast<unsigned long long>(program.rebasedFrom),
                      static_cast<unsigned long long>(program.imageBase));
        notice(path + line);
    }
    return analyseProgram(program, db, error, progress, threads, ItemForm::Packed);
}

}  // namespace qm::bin
