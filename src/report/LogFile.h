#pragma once
// The comparison report: the log, which lists every function of both versions under its
// category, and the summary of section counts in the output window.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/Records.h"
#include "host/MessageSink.h"
#include "io/FileIO.h"
#include "matching/MatchState.h"
#include "report/OutputWriter.h"

namespace qm {

/// The text a record is shown by: its demangled name when that is not empty, else its name,
/// cut to size - 1 characters; with `fill`, followed by blanks up to size - 1 characters.
/// (The report uses size 256 with fill; the chooser and the graph files size 256 without.)
std::string displayName(const FunctionRecord& record, size_t size = 256, bool fill = false);

/// displayName (without fill) with the address in the name the analysis gives a function
/// without a symbol ("sub_" and its start in upper-case hexadecimal) written as the program has
/// it: "sub_140001000" for a program analysed rebased. Every other name is left as it is.
std::string ownDisplayName(const FunctionRecord& record, const AddressOrigin& origin, size_t size = 256);

/// `name` of the function starting at `start`, with the analysed address of a "sub_" name
/// written as the program has it (ownDisplayName's rule for any name string: the JSON's names).
std::string ownStartName(std::string_view name, uint32_t start, const AddressOrigin& origin);

/// The text a record is shown by, whole, where the features of its set are loaded (the
/// default mode): the full demangled form of its first name, else that name in full; else
/// (no features, or none for the record) displayName without a size limit. For outputs whose
/// layout has no fixed column (the JSON report), and for the log's lines that show a name
/// its column cuts.
std::string wholeDisplayName(const MatchState& ws, const FunctionRecord& record);

/// Every name of a record in full, its own first, from the features of its set; its one name
/// when the features are not loaded; empty when it has none.
std::vector<Name> allNames(const MatchState& ws, const FunctionRecord& record);

/// "-------------------------------------------------------------\n": 61 hyphens.
extern const char* const ReportSeparator;

/// Writes the report of the match lists as they stand: shows the separator and count lines in
/// `messages`, and returns the whole log text ("\n" line ends): rows of
/// 117 characters for identical pairs, 121 for suspicious pairs ("[.] " or "[*] "), 125 for
/// changed pairs ("[.] " on both halves) and 264 for unmatched functions. Where the extended
/// steps ran, a row whose column cuts a whole name (wholeDisplayName: longer than 48
/// characters in a pair row, 255 in an unmatched row) is followed by one line per such name,
/// "  V AAAAAAAA NAME" (V the version, 1 or 2); the rows are unchanged. The line
/// "logued output in %s\n" is the caller's, once the log is written.
std::string writeReport(const MatchState& ws, MessageSink& messages, const AddressOrigin& firstOrigin = {},
                        const AddressOrigin& secondOrigin = {});

/// The log as an output of the comparison. It is created at open (a temporary file beside
/// it), so that a log that cannot be created stops the comparison before anything is loaded
/// (the box "<log>: cannot open log file: <reason>"); written and renamed over the target as the comparison's
/// last act, followed by "logued output in %s\n" (or one "ERROR: " line). Dropped unwritten,
/// it leaves nothing behind.
class LogWriter : public OutputWriter {
public:
    static constexpr std::string_view Name = "log";

    /// `ownName`: the path is one quillmere chose (TemporaryFileOptions::ownName).
    explicit LogWriter(std::string path, bool ownName = false) : path_(std::move(path)), ownName_(ownName) {}

    std::string_view name() const override { return Name; }
    OutputStage stage() const override { return OutputStage::Comparison; }
    bool open(MessageSink& messages, Platform& platform) override;
    bool write(const ComparisonResult& result, MessageSink& messages) override;

private:
    std::string path_;
    bool ownName_ = false;
    std::optional<PendingFile> file_;
};

}  // namespace qm
