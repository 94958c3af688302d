/*
 * Loads a program file and hands it to the auto-analysis with shared ownership, because the
 * returned database formats its listing lines from that program on demand.
 */
#include "binhost/BinaryHost.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "binhost/ProgramLoader.h"

namespace qm::bin {

Result<HostDatabase> loadProgramDatabase(const std::string& path, const AnalysisProgress& progress,
                                         const LoadNotice& notice, unsigned threads) {
    Result<Program> loaded = loadProgram(path);
    if (!loaded) return loaded.error();
    Program& program = loaded.value();
    // The caller's spelling of the path is set here because the analysis copies it into the
    // database it returns.
    program.path = path;
    if (program.rebasedFrom != 0 && notice) {
        char line[160];
        std::snprintf(line, sizeof line, ": linked at 0x%llX, above 4 GiB; analysed rebased to 0x%llX",
                      static_cast<unsigned long long>(program.rebasedFrom),
                      static_cast<unsigned long long>(program.imageBase));
        notice(path + line);
    }
    return analyseProgram(std::make_shared<Program>(std::move(program)), progress, threads);
}

}  // namespace qm::bin
