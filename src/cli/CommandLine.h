#pragma once
// What every subcommand shares: its usage line and options, the parsing of its arguments with
// one style of usage error, and the reporting of failures as one line each on standard error.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "containers/Result.h"
#include "host/HostServices.h"
#include "host/Platform.h"

namespace qm::cli {

/// One option of a command: its long name ("--log"), an optional short one ("-o"), and whether
/// it takes a value (given as the next argument, or after "=" with the long name).
struct OptionSpec {
    std::string name;
    std::string shortName;
    bool takesValue = false;
};

/// A command's name, usage line (after "usage: quillmere "), a one-line summary, its options
/// and how many positional arguments it takes.
struct CommandSpec {
    std::string name;
    std::string usage;
    std::string summary;
    std::vector<OptionSpec> options;
    size_t minPositional = 0;
    size_t maxPositional = 0;
};

/// The arguments of one command, parsed.
struct ParsedArgs {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;  ///< by long name; flags map to ""
    bool has(const std::string& name) const { return values.count(name) != 0; }
    std::string value(const std::string& name) const {
        auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    }
};

/// Prints a usage error: "quillmere: COMMAND: WHAT" and "usage: quillmere USAGE" on standard
/// error. Returns 2, the exit status of wrong usage.
int usageError(const CommandSpec& command, const std::string& what);

/// A whole number from 1 to `most` written in decimal digits alone, else 0.
uint32_t positiveNumber(const std::string& text, uint32_t most);

/// The value of a -j/--jobs option: a whole number of threads from 1 to MaxThreads, else 0.
unsigned threadCount(const std::string& text);

/// The text of `quillmere COMMAND --help`: the usage line and the summary.
std::string helpText(const CommandSpec& command);

/// Of `names`, the one `given` was most likely meant to be, for a "did you mean" of a usage
/// error: the first whose spelling is nearest (letters added, dropped, changed or swapped),
/// when it is near enough for a slip of the fingers (one edit in a short word, two in one of
/// six letters or more), else the one name that begins with `given`; empty when none is.
/// Leading dashes are not counted.
std::string nearestName(const std::string& given, const std::vector<std::string>& names);

/// Parses `args` by `command`. Returns 0, or 2 after a usage error naming the option (unknown,
/// missing its value, given twice) or saying what is wrong with the positional arguments.
/// "--" ends the options; "-" alone is a positional argument.
int parseArgs(const CommandSpec& command, const Args& args, ParsedArgs& out);

/// The failures of one command: each is printed at once as "quillmere: COMMAND: LINE" on
/// standard error, and the command's exit status becomes 1.
class FailureLog {
public:
    explicit FailureLog(std::string command) : command_(std::move(command)) {}
    /// Prints one failure line.
    void fail(const std::string& line);
    void fail(const Error& error) { fail(error.text()); }
    /// Keeps an "ERROR: " line of the output window, to be printed by `finish` unless a
    /// failure line was printed already.
    void keep(const std::string& outputLine);
    bool failed() const { return printed_ || !kept_.empty(); }
    /// Prints the kept lines when no failure line was printed; the exit status: 1 when
    /// anything failed or `ok` is false, else 0.
    int finish(bool ok);

private:
    std::string command_;
    bool printed_ = false;
    std::vector<std::string> kept_;
};

/// Which messages of the output window a command shows.
enum class Shown {
    All,      ///< every message
    Summary,  ///< only the summary of a comparison (its separator and count lines): -q
    None,     ///< none (a command that prints its own lines)
};

/// The output window of a command on standard output (or on another user interface), keeping
/// its "ERROR: " lines in a FailureLog.
class CommandOutput : public UserInterface {
public:
    /// Messages go to standard output and the rest is not asked (forms cancelled), unless
    /// `inner` is given: then everything goes to it.
    CommandOutput(FailureLog& failures, bool quiet, UserInterface* inner = nullptr)
        : CommandOutput(failures, quiet ? Shown::Summary : Shown::All, inner) {}
    CommandOutput(FailureLog& failures, Shown shown, UserInterface* inner = nullptr)
        : failures_(failures), shown_(shown), inner_(inner) {}
    void showMessage(const std::string& text) override;
    int askForm(const std::string& form, std::vector<FormField>& fields) override;
    std::optional<std::string> askFile(bool forSaving, const std::string& defaultOrMask,
                                       const std::string& prompt) override;
    uint32_t chooseFromList(const ChooserSpec& chooser) override;

private:
    void show(const std::string& line);
    FailureLog& failures_;
    Shown shown_;
    UserInterface* inner_;
    std::string pending_;  ///< a message line not yet ended
};

/// The operating system for a command: an error box is a failure line on standard error.
class CommandPlatform : public SystemPlatform {
public:
    explicit CommandPlatform(FailureLog& failures) : failures_(failures) {}
    void messageBox(const std::string& text, const std::string& title) override;

private:
    FailureLog& failures_;
};

/// True for a summary line of a comparison: a line of 61 hyphens or "<...> functions<n>: <n>".
bool isSummaryLine(const std::string& line);

}  // namespace qm::cli
