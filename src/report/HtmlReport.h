#pragma once
// The HTML report of a comparison: a folder that opens from the file system in a browser, with
// no server and nothing fetched from elsewhere.
//
//   index.html          both programs, the time taken, the counts of the six categories and
//                       the table of every row (sorted and filtered by its script)
//   rows/N.html         the same rows as plain tables of RowsPerPage rows, for reading
//                       without scripts
//   pairs/A-B.html      one page per matched pair: both flow graphs side by side, as data
//                       that the page lays out when it is opened
//   assets/             the styles and scripts (src/report/html/ of the repository), the
//                       graph layout library (layout.js), and rows.js, the rows as data for
//                       the index page's script
//
// The index and the row pages are complete without scripts; the scripts add sorting and
// filtering there, and draw the pair pages' graphs with the highlighting of partner blocks,
// pan, zoom and the keys that step through the changes.
//
// The index is written first, then the pair pages, the most changed first, so that a report
// stopped half-way opens with the pages written so far; the index says so until the last page
// is written.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "analysis/Records.h"
#include "containers/EmbeddedFile.h"
#include "containers/Result.h"
#include "matching/MatchState.h"
#include "report/OutputWriter.h"
#include "report/ResultRows.h"

namespace qm {

/// Rows of each static table page (rows/N.html).
constexpr uint32_t HtmlRowsPerPage = 1000;

/// One of the two programs as the index page shows it.
struct HtmlProgram {
    std::string name;    ///< as the user named it
    std::string format;  ///< "ELF 64-bit x86-64", "PE32 i386", "host database", ...
    /// Size of the program's file in bytes; −1 when it is not there (only its analysis is).
    int64_t size = -1;
};

struct HtmlReportOptions {
    /// The folder written; created when missing.
    std::string directory;
    /// The output folder that holds `directory` when quillmere chose the name of `directory`
    /// inside it (diff's DIR/report); empty when the user named `directory`. The folders below
    /// the one the user named are made without following links.
    std::string within;
    /// Also a page for each identical pair.
    bool allPairs = false;
    HtmlProgram first;
    HtmlProgram second;
    /// Seconds the comparison took; below 0 when unknown.
    double seconds = -1;
    /// Pages written at once; 0 for the number of cores (at most 8).
    unsigned jobs = 0;
    /// Told the number of pair pages written, their total, and the share of the work done
    /// (by the pages' instructions) as the pages are written, from one thread at a time; empty
    /// for none.
    std::function<void(uint64_t done, uint64_t total, double share)> progress;
    /// The blocks of each pair page are matched as `pair` matches them: with the extended
    /// steps (true), or by the block matcher alone, as `pair --exact` (false).
    bool extendedBlocks = true;
    /// With the extended steps, also the string literals of the features that the comparison's
    /// match state holds as evidence, as the pair comparison does (the results chooser's page
    /// of a pair); off, the pages of a whole report.
    bool blockFeatureStrings = false;
};

/// What writeHtmlReport did.
struct HtmlReportSummary {
    /// The whole report was written.
    bool written = false;
    uint32_t rows = 0;
    uint32_t pairPages = 0;
};

/// The report's data of one comparison: the two function sets and match lists, the rows,
/// and the two analysis files (their disassembly text files give the block texts).
struct HtmlComparison {
    const MatchState& match;
    const ResultLists& rows;
    std::string firstAnalysis;
    std::string secondAnalysis;
    /// Where each side's addresses lie in its program (ComparisonResult): the pages show the
    /// program's own addresses.
    AddressOrigin firstOrigin = {};
    AddressOrigin secondOrigin = {};
};

/// Writes the whole folder: the assets, the rows data and table pages, the index page, then
/// the pair pages (on several threads) and the index page once more. The blocks of every pair written are matched
/// again (ComparisonBlockMatcher.h). Every file is written safely (whole or not at all); the error
/// names the first file that could not be written.
Result<HtmlReportSummary> writeHtmlReport(const HtmlComparison& comparison, const HtmlReportOptions& options);

/// The report folder of two analysis files when none is named: the results file's name
/// (beside the first analysis file) followed by "-report".
std::string defaultReportDirectory(const std::string& firstAnalysis, const std::string& secondAnalysis);

/// The report folder that diff writes inside its output folder: `outputFolder`/report.
std::string diffReportDirectory(const std::string& outputFolder);

/// The page of one pair, relative to the report folder: "pairs/<first>-<second>.html" with
/// the start addresses in lower-case hexadecimal, as the programs have them (AddressOrigin::own
/// of the analysed starts in the default mode).
std::string htmlPairPageName(uint64_t firstStart, uint64_t secondStart);

/// Writes the page of one pair (and the assets, when the folder has none yet) into the
/// report folder, matching the pair's blocks first; `category` is its row's category code.
/// The path of the page written.
Result<std::string> writeHtmlPairPage(const HtmlComparison& comparison, const HtmlReportOptions& options,
                                      FunctionRecord& first, FunctionRecord& second, uint32_t category);

/// The styles and scripts copied into every report (src/report/html/).
std::span<const EmbeddedFile> htmlReportAssets();

/// The HTML report as an output of a comparison, written after the results. `open` creates
/// the folder (a folder that cannot be created stops the comparison) and starts the clock of
/// the time the index page shows (unless the options give it), `comparisonEnded` stops it;
/// `write` shows "writing the HTML report ...\n", then the
/// path of the index page and the number of pair pages, or one "ERROR: " line.
class HtmlReportWriter : public OutputWriter {
public:
    static constexpr std::string_view Name = "HTML report";

    /// `outcome`, when given, receives the summary of the write (it must outlive the writer's
    /// write; the comparison's outputs are dropped when the comparison returns).
    explicit HtmlReportWriter(HtmlReportOptions options, HtmlReportSummary* outcome = nullptr)
        : options_(std::move(options)), outcome_(outcome) {}

    std::string_view name() const override { return Name; }
    bool open(MessageSink& messages, Platform& platform) override;
    void comparisonEnded() override;
    bool write(const ComparisonResult& result, MessageSink& messages) override;

private:
    HtmlReportOptions options_;
    HtmlReportSummary* outcome_;
    Platform* platform_ = nullptr;
    uint32_t startTicks_ = 0;
    double seconds_ = -1;
};

}  // namespace qm
