#pragma once
// The subcommands of the quillmere command. Each takes its arguments (without the command
// name) and returns the process exit status; errors go to standard error as one line.
#include <string>
#include <vector>

namespace qm::cli {

using Args = std::vector<std::string>;

int takeCommand(const Args& args);     // quillmere take INPUT [--undefined]
int compareCommand(const Args& args);  // quillmere compare FIRST SECOND [--log FILE] [--no-symbols] [--browse]
int dbCommand(const Args& args);       // quillmere db PROGRAM [-o FILE]
int pairCommand(const Args& args);     // quillmere pair FIRST SECOND ADDRESS1 ADDRESS2 [--exact] [--viewer P]
int browseCommand(const Args& args);   // quillmere browse FIRST SECOND
int menuCommand(const Args& args);     // quillmere menu DATABASE

/// One error line on standard error: "quillmere: " and the text.
void printError(const std::string& text);

}  // namespace qm::cli
