#pragma once
// The results of a comparison as rows (category code, first start address, second start
// address) and the results file that keeps them: the three lists in their stored form, in the
// order categories, first addresses, second addresses; 36 + 12 n bytes for n rows.
#include <cstdint>
#include <string>

#include "host/MessageSink.h"
#include "matching/MatchState.h"
#include "report/OutputWriter.h"
#include "report/ResultRows.h"

namespace qm {

/// Category codes of the rows.
enum ResultCategory : uint32_t {
    ResultIdentical = 0,
    ResultSuspicious = 1,
    ResultDoubleSuspicious = 2,
    ResultChanged = 3,
    ResultUnmatchedFirst = 4,
    ResultUnmatchedSecond = 5,
};

/// The wordings of the category names. The outputs name the two unmatched categories each in
/// their own way, and keep it.
enum class CategoryWording {
    Numbered,   ///< "unmatched 1", "unmatched 2": the results chooser and the HTML report
    BySide,     ///< "unmatched in first", "unmatched in second": the JSON report, the batch's counts
    ByVersion,  ///< "unmatched in old", "unmatched in new": the batch index page
};

/// The name of category `code` (0 to 5) in `wording`; "unknown" for any other code.
const char* categoryName(size_t code, CategoryWording wording = CategoryWording::Numbered);

/// Appends one row per pair of identicalPairs (0), suspiciousPairs (1), doubleSuspiciousPairs
/// (2), changedPairs (3), then per record of unmatchedFirst (4, its start, 0) and
/// unmatchedSecond (5, 0, its start), each list in order, to `rows`.
void fillResultLists(const MatchState& ws, ResultLists& rows);

/// The results file's name from the two analysis file paths: the first path with its
/// extension replaced by the second path's base name (its file name, after the last "/" - on
/// Windows the last "\", or "/" when it holds no "\" - without what follows its last "."). A base name without a
/// dot is taken whole. `fits` (when given) is false when the name does not fit 259 characters.
std::string resultsFileName(const std::string& firstAnalysis, const std::string& secondAnalysis,
                            bool* fits = nullptr);

/// The results file's path: resultsFileName, moved into `dir` when it is not empty.
std::string resultsFilePath(const std::string& firstAnalysis, const std::string& secondAnalysis,
                            const std::string& dir, bool* fits = nullptr);

/// The bytes of the results file of `results`.
std::string resultsFileImage(const ResultLists& results);

/// Writes the results file of `results` (atomically). A name that does not fit, or
/// that would overwrite the first analysis file, its disassembly text file or the database
/// (`databasePath`, when given), is refused; a refusal or a failed write shows one "ERROR: "
/// line. The file goes into `dir` when it is not empty (resultsFilePath). True when written.
bool saveResultsFile(const ResultLists& results, MessageSink& messages, const std::string& firstAnalysis,
                     const std::string& secondAnalysis, const std::string& databasePath = "",
                     const std::string& dir = "");

/// Reads the results file (in `dir` when it is not empty) back into `results`, replacing them. False when the file
/// cannot be opened, with one "ERROR: " line naming it and the reason when `reportMissing`,
/// else without a message. A file whose size is not 36 + 12 n with all three counts n,
/// or that holds a category code outside 0 to 5, shows one "ERROR: " line and is treated as
/// absent (false, the rows unchanged). True when read.
bool loadResultsFile(ResultLists& results, MessageSink& messages, const std::string& firstAnalysis,
                     const std::string& secondAnalysis, const std::string& dir = "", bool reportMissing = false);

/// loadResultsFile, and then the rows checked against the two sets loaded from the analyses
/// (resultsMismatch): rows of another comparison show one "ERROR: " line naming the file, the
/// two analyses and the first fault, and are treated as absent (false, the rows unchanged).
/// A missing file is always reported. True when read and of these analyses.
bool loadResultsFileOf(ResultLists& results, MessageSink& messages, const std::string& firstAnalysis,
                       const std::string& secondAnalysis, const MatchState& sets, const std::string& dir = "");

/// Why `results` cannot be the rows of a comparison of the functions of `first` with those of
/// `second`, or empty. The rows of such a comparison name every function of each set in
/// exactly one row: the first addresses of the rows of categories 0 to 4 are the starts of
/// the functions of `first`, each as often as a function starts there, and the second
/// addresses of the rows of categories 0 to 3 and 5 those of `second`; an unmatched row's
/// other address is 0, and the rows come in the order of their category codes. A results
/// file kept from a comparison of other analyses (another version of either program, another
/// pair) fails one of these, almost always at once.
std::string resultsMismatch(const ResultLists& results, const FunctionSet& first, const FunctionSet& second);

/// Why the results file of the two analyses (in `dir` when it is not empty) cannot be written,
/// or empty: its name does not fit 259 characters, it would overwrite the first analysis, its
/// disassembly text file or `databasePath`, or it names a directory. Checked before a
/// comparison writes anything, and again when the file is saved.
std::string resultsPathRefusal(const std::string& firstAnalysis, const std::string& secondAnalysis,
                               const std::string& databasePath, const std::string& dir = "");

/// The results file as an output of the comparison: "saving result file ...\n", then
/// saveResultsFile of the comparison's rows next to the first analysis file, or in `dir` when it
/// is not empty. `databasePath` (the first database, when known) is never overwritten.
class ResultsFileWriter : public OutputWriter {
public:
    static constexpr std::string_view Name = "results file";

    explicit ResultsFileWriter(std::string databasePath = "", std::string dir = "")
        : databasePath_(std::move(databasePath)), dir_(std::move(dir)) {}
    std::string_view name() const override { return Name; }
    bool write(const ComparisonResult& result, MessageSink& messages) override;

private:
    std::string databasePath_;
    std::string dir_;
};

/// The same reading without any message: true when the file was read and usable (the rows
/// replaced), false otherwise (the rows unchanged). For the pair comparison, which uses the
/// saved pairs of functions as evidence when they are there.
bool readResultsQuietly(ResultLists& results, const std::string& firstAnalysis,
                        const std::string& secondAnalysis);

}  // namespace qm
