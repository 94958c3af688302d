#pragma once
// Argument handling shared by the commands that draw graphs (pair, browse, menu).
#include <string>
#include <vector>

#include "cli/Commands.h"

namespace qm::cli {

/// Splits `args` into positional arguments and the program of `--viewer PROGRAM`. Returns 0,
/// or the exit status 2 after printing one line naming `command` and its `usage`.
int splitViewerArgs(const std::string& command, const std::string& usage, const Args& args,
                    std::vector<std::string>& positional, std::string& viewer);

/// Removes every `flag` from `args`; true when it was there.
bool takeFlag(Args& args, const std::string& flag);

/// The analysis files of two databases as the user named them (their paths with the
/// extension "ana"). False after printing one line naming `command` when a name does not fit
/// the 260-byte path buffers.
bool analysisPathsOf(const std::string& command, const std::string& first,
                     const std::string& second, std::string& firstAnalysis,
                     std::string& secondAnalysis);

}  // namespace qm::cli
