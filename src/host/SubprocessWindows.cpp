// The Windows side of Subprocess.h. The layers built for Windows (the plug-in) run no helper
// program: every run is refused, and no program is found.
#include "host/Subprocess.h"

namespace qm {

Result<ProgramRun> runProgram(const std::string& program, const std::vector<std::string>& args,
                              std::string_view input, uint32_t timeoutMs, bool keepErrors) {
    (void)args;
    (void)keepErrors;
    (void)input;
    (void)timeoutMs;
    return Error{program, std::nullopt, "helper programs are not run on Windows"};
}

bool programExists(const std::string& program) {
    (void)program;
    return false;
}

}  // namespace qm
