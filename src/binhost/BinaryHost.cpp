#include "binhost/BinaryHost.h"

#include <cstdio>
#include <unistd.h>

#include "binhost/ProgramLoader.h"

namespace qm::bin {

bool loadProgramDatabase(const std::string& path, HostDatabase& db, std::string& error,
                         const AnalysisProgress& progress) {
    Program program;
    if (!loadProgram(path, program, error)) return false;
    program.path = path;
    return analyseProgram(program, db, error, progress);
}

AnalysisProgress terminalProgressBar() {
    if (!isatty(STDERR_FILENO)) return {};
    return [](unsigned percent) {
        constexpr unsigned Width = 40;
        if (percent >= 100) {
            std::fprintf(stderr, "\r%*s\r", static_cast<int>(Width + 32), "");
        } else {
            unsigned filled = Width * percent / 100;
            std::string bar(filled, '#');
            bar.append(Width - filled, '.');
            std::fprintf(stderr, "\rdisassembling program [%s] %3u%%", bar.c_str(), percent);
        }
        std::fflush(stderr);
    };
}

}  // namespace qm::bin
