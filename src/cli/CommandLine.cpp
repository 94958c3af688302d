/*
 * Parses a subcommand's arguments by its table of options and carries its messages and failures to
 * the terminal. parseArgs fills the parsed values or stops at the first usage error, with a guess
 * from nearestName for a misspelt long option. While a command runs, CommandOutput splits messages
 * into lines, filters them and hands error lines to the FailureLog, where CommandPlatform also
 * sends its message boxes. The command must end with FailureLog::finish, which prints the error
 * lines held back and gives the exit status.
 */
#include "cli/CommandLine.h"

#include <algorithm>
#include <cstdio>
#include <regex>

#include "containers/Quoting.h"
#include "host/Platform.h"

namespace qm::cli {

namespace {

// The pointer returned points into `command.options`, so it is good only while the command's table
// lives and is unchanged.
const OptionSpec* findOption(const CommandSpec& command, const std::string& arg) {
    for (const OptionSpec& o : command.options)
        if (arg == o.name || (!o.shortName.empty() && arg == o.shortName)) return &o;
    return nullptr;
}

/// The edit distance of two words: letters added, dropped, changed, or two neighbours swapped.
size_t editDistance(const std::string& a, const std::string& b) {
    // Entry d[i][j] is the distance between the first i letters of `a` and the first j of `b`. The
    // first row and column stand for an empty word, where each letter costs one.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t changed = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, changed});
            // Two neighbours swapped count as one edit, not two: "jbos" is at distance 1 from
            // "jobs".
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// A name of dashes alone gives an empty word, as the position "not found" is cut down to the
// length.
std::string withoutDashes(const std::string& name) { return name.substr(std::min(name.find_first_not_of('-'), name.size())); }

/// The option names of a command, long ones only (a short one is a letter: any slip is near).
std::vector<std::string> longNames(const CommandSpec& command) {
    std::vector<std::string> names;
    for (const OptionSpec& o : command.options) names.push_back(o.name);
    return names;
}

}  // namespace

std::string nearestName(const std::string& given, const std::vector<std::string>& names) {
    const std::string word = withoutDashes(given);
    if (word.size() < 2) return {};
    const size_t allowed = word.size() >= 6 ? 2 : 1;
    const std::string* best = nullptr;
    // Starting one above the limit lets the single comparison below do two things: refuse words
    // too far off, and keep the first name on a tie.
    size_t bestDistance = allowed + 1;
    for (const std::string& name : names) {
        size_t d = editDistance(word, withoutDashes(name));
        if (d < bestDistance) best = &name, bestDistance = d;
    }
    if (best) return *best;
    const std::string* begun = nullptr;
    // Reached only when no spelling is near. For batch, "--out" is four letters short of
    // "--out-dir" but is the start of that name alone, so it is found here.
    for (const std::string& name : names)
        if (withoutDashes(name).rfind(word, 0) == 0) {
            // A beginning shared by two names, such as "--no" for --no-symbols and --no-report,
            // gives no guess.
            if (begun) return {};
            begun = &name;
        }
    return begun ? *begun : std::string();
}

int usageError(const CommandSpec& command, const std::string& what) {
    std::fprintf(stderr, "quillmere: %s: %s\nusage: quillmere %s\n", command.name.c_str(), quotedText(what).c_str(),
                 command.usage.c_str());
    return 2;
}

uint32_t positiveNumber(const std::string& text, uint32_t most) {
    // Nine digits make at most 999999999, so the 32-bit sum below cannot overflow. Longer texts
    // are refused even when they have leading zeros.
    if (text.empty() || text.size() > 9) return 0;
    uint32_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    return n <= most ? n : 0;
}

unsigned threadCount(const std::string& text) { return positiveNumber(text, MaxThreads); }

std::string helpText(const CommandSpec& command) {
    return "usage: quillmere " + command.usage + "\n\n" + command.summary + "\n";
}

int parseArgs(const CommandSpec& command, const Args& args, ParsedArgs& out) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An empty argument and "-" also land here, as both are shorter than two characters.
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            out.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = a, value;
        bool inlineValue = false;
        size_t eq = a.find('=');
        // Only the first "=" splits, so "--json=a=b" has the value "a=b". A short option is looked
        // up whole: "-o=x" and "-oDIR" are unknown options.
        if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inlineValue = true;
        }
        const OptionSpec* o = findOption(command, name);
        if (!o) {
            std::string near = name.compare(0, 2, "--") == 0 ? nearestName(name, longNames(command)) : std::string();
            return usageError(command, "unknown option " + name + (near.empty() ? "" : " (did you mean " + near + "?)"));
        }
        // Values are stored under the long name, so "-o A --out-dir B" is caught as given twice.
        if (out.has(o->name)) return usageError(command, "option " + o->name + " given twice");
        if (o->takesValue) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) return usageError(command, "option " + name + " needs a value");
                // The next argument is taken as it is, even when it starts with a dash: "-o -q"
                // gives the value "-q".
                value = args[++i];
            }
            // Since an empty value is refused, an empty answer from ParsedArgs::value means that a
            // value option was not given.
            if (value.empty()) return usageError(command, "option " + name + " needs a value");
        } else if (inlineValue) {
            return usageError(command, "option " + name + " takes no value");
        }
        out.values[o->name] = value;
    }
    size_t n = out.positional.size();
    if (n < command.minPositional || n > command.maxPositional) {
        if (n < command.minPositional)
            return usageError(command, n == 0 ? "no arguments given" : "too few arguments");
        return usageError(command, "too many arguments (" + out.positional[command.maxPositional] + ")");
    }
    return 0;
}

void FailureLog::fail(const std::string& line) {
    std::fprintf(stderr, "quillmere: %s: %s\n", command_.c_str(), quotedText(line).c_str());
    std::fflush(stderr);
    printed_ = true;
}

void FailureLog::keep(const std::string& outputLine) { kept_.push_back(outputLine); }

int FailureLog::finish(bool ok) {
    // Tested once before the loop, because the first fail sets `printed_` and would otherwise hold
    // back the remaining kept lines.
    if (!printed_)
        for (const std::string& line : kept_) fail(line);
    return ok && !failed() ? 0 : 1;
}

bool isSummaryLine(const std::string& line) {
    // The whole line must match, for example "matched functions1: 12" with or without its line
    // end. The expression is static so that it is built only once.
    static const std::regex count("[a-z]+ functions[12]?: [0-9]+\n?");
    if (line == std::string(61, '-') + "\n" || line == std::string(61, '-')) return true;
    return std::regex_match(line, count);
}

void CommandOutput::show(const std::string& line) {
    // Done before the filter below, so an error line that a quiet command does not show still
    // reaches finish and makes the exit status 1.
    if (line.compare(0, 7, "ERROR: ") == 0) {
        std::string text = line.substr(7);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        failures_.keep(text);
    }
    if (shown_ == Shown::None || (shown_ == Shown::Summary && !isSummaryLine(line))) return;
    if (inner_) {
        inner_->showMessage(line);
    } else {
        // Whatever a message took from input, no control byte but its line end reaches the
        // terminal (the names and paths in it are made plain where they are put in).
        std::fputs(plainText(line, LineBreaks::Kept).c_str(), stdout);
        std::fflush(stdout);
    }
}

void CommandOutput::showMessage(const std::string& text) {
    // Under Shown::Summary a message may arrive in pieces, "matched func" and then "tions: 5";
    // they are joined until the line ends, because show judges whole lines.
    pending_ += text;
    size_t at = 0, end;
    while ((end = pending_.find('\n', at)) != std::string::npos) {
        show(pending_.substr(at, end + 1 - at));
        at = end + 1;
    }
    // Drops the lines already shown and keeps the unfinished rest for the next message.
    pending_.erase(0, at);
    // A text without a line end (a prompt) is shown at once when not quiet.
    if (!pending_.empty() && shown_ == Shown::All) {
        show(pending_);
        pending_.clear();
    }
}

int CommandOutput::askForm(const std::string& form, std::vector<FormField>& fields) {
    return inner_ ? inner_->askForm(form, fields) : 0;
}

std::optional<std::string> CommandOutput::askFile(bool forSaving, const std::string& defaultOrMask,
                                                  const std::string& prompt) {
    if (!inner_) return std::nullopt;
    return inner_->askFile(forSaving, defaultOrMask, prompt);
}

uint32_t CommandOutput::chooseFromList(const ChooserSpec& chooser) {
    return inner_ ? inner_->chooseFromList(chooser) : 0;
}

// The title is dropped; the text becomes a failure line, which also makes the exit status 1.
void CommandPlatform::messageBox(const std::string& text, const std::string&) { failures_.fail(text); }

}  // namespace qm::cli
