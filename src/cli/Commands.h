#pragma once
// The subcommands of the quillmere command. Each takes its arguments (without the command
// name) and returns the process exit status: 0 done, 1 failed (one line on standard error
// naming the file and the problem), 2 wrong usage (the command's usage line on standard error).
#include <string>
#include <vector>

namespace qm::cli {

using Args = std::vector<std::string>;

struct CommandSpec;

int takeCommand(const Args& args);
int compareCommand(const Args& args);
int dbCommand(const Args& args);
int pairCommand(const Args& args);
int browseCommand(const Args& args);
int menuCommand(const Args& args);
int diffCommand(const Args& args);
int versionCommand(const Args& args);
int reportCommand(const Args& args);
int batchCommand(const Args& args);

/// The usage line and options of each command.
const CommandSpec& takeSpec();
const CommandSpec& compareSpec();
const CommandSpec& dbSpec();
const CommandSpec& pairSpec();
const CommandSpec& browseSpec();
const CommandSpec& menuSpec();
const CommandSpec& diffSpec();
const CommandSpec& versionSpec();
const CommandSpec& reportSpec();
const CommandSpec& batchSpec();

/// One error line on standard error: "quillmere: " and the text.
void printError(const std::string& text);

/// "quillmere VERSION" and the analysis file version, one line each.
std::string versionText();

}  // namespace qm::cli
