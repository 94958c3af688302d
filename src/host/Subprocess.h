#pragma once
// Running a helper program to its end: its standard input given, its standard output kept,
// with a time limit. The program is started directly (no shell splits its arguments); its
// standard error is discarded or kept with the output.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "containers/Result.h"

namespace qm {

/// How a helper program ended.
struct ProgramRun {
    /// Everything it wrote to its standard output.
    std::string output;
    /// Its exit status; -1 when a signal ended it (the time limit among them).
    int exitStatus = -1;
    /// True when it was still running at the time limit and was killed.
    bool timedOut = false;
};

/// Starts `program` (looked up in PATH when it holds no "/") with `args`, writes `input` to
/// its standard input and closes it, and reads its standard output until it ends or
/// `timeoutMs` milliseconds have passed; past that it is killed. Its standard error is
/// discarded, or with `keepErrors` kept in `output` with the standard output, as it came. The
/// error names the program when it cannot be started. Safe to call from several threads at once.
Result<ProgramRun> runProgram(const std::string& program, const std::vector<std::string>& args,
                              std::string_view input, uint32_t timeoutMs, bool keepErrors = false);

/// True when `program` names an executable file: a path holding "/" as it is, otherwise a
/// file of that name in one of the PATH directories.
bool programExists(const std::string& program);

}  // namespace qm
