#include "binhost/BinaryHost.h"

#include "binhost/ProgramLoader.h"

namespace qm::bin {

bool loadProgramDatabase(const std::string& path, HostDatabase& db, std::string& error,
                         const AnalysisProgress& progress) {
    Program program;
    if (!loadProgram(path, program, error)) return false;
    program.path = path;
    return analyseProgram(program, db, error, progress);
}

}  // namespace qm::bin
