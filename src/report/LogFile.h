#pragma once
// The comparison report: the log, which lists every function of both versions under its
// category, and the summary of section counts in the output window.
#include <cstdint>
#include <string>

#include "analysis/Records.h"
#include "host/HostServices.h"
#include "matching/MatchState.h"

namespace qm {

/// The text a record is shown by: its demangled name when that is not empty, else its name,
/// cut to size - 1 characters; with `fill`, followed by blanks up to size - 1 characters.
/// (The report uses size 256 with fill; the chooser and the graph files size 256 without.)
std::string displayName(const FunctionRecord& record, size_t size = 256, bool fill = false);

/// "-------------------------------------------------------------\n": 61 hyphens.
extern const char* const ReportSeparator;

/// Writes the report of the match lists as they stand: shows the separator and count lines in
/// the output window through `host`, and returns the whole log text ("\n" line ends): rows of
/// 117 characters for identical pairs, 121 for suspicious pairs ("[.] " or "[*] "), 125 for
/// changed pairs ("[.] " on both halves) and 264 for unmatched functions. The line
/// "logued output in %s\n" is the caller's, once the log is written.
std::string writeReport(const MatchState& ws, HostServices& host);

}  // namespace qm
