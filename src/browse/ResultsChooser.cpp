/*
 * Shows the comparison's results as a table and acts on the row picked. browseResults loops:
 * chooseResultRow describes the table to the host through callbacks, and the index it returns
 * selects a pair for compareFunctionPair, until an index outside the lists ends the loop. The "h"
 * action leads to openResultPage, which writes the pair's HTML page if it is absent and tries to
 * open it. All of them read the parallel lists in ctx.results, where one index describes one row,
 * and look up function records in ctx.ws. Table rows count from 1 with the heading as row 0, while
 * list indexes count from 0.
 */
#include "browse/ResultsChooser.h"

#include <cstdio>
#include <filesystem>

#include "analysis/Lookups.h"
#include "containers/Quoting.h"
#include "host/Subprocess.h"
#include "io/Paths.h"
#include "report/HtmlReport.h"
#include "report/LogFile.h"
#include "report/ResultsFile.h"

namespace qm {

namespace {

/// A text copied into a buffer of `bound` bytes (terminator included).
std::string bounded(size_t bound, const std::string& text) { return text.substr(0, bound - 1); }

// Lower-case hex without prefix or padding, so 0x401000 gives "401000". A 64-bit value needs at
// most 16 digits and a terminator, which the 24 bytes hold.
std::string hexBounded(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return buf;
}

/// The record of `records` starting at `address`, as recordByStart finds it.
FunctionRecord* lookup(const BasicList<FunctionRecord*>& records, uint32_t address) {
    return recordByStart(records, address);
}

/// The report whose pages `h N` opens, as the comparison of the results wrote it: in the
/// results' folder, diff's report inside it (DIR/report) or the report of `report -o DIR`
/// (DIR itself), diff's place when neither is there yet; without a folder, the report beside
/// the first analysis file. So a page is opened in, or added to, the report whose index
/// links it.
std::string reportDirectoryOf(const BrowseContext& ctx, const std::string& firstAnalysis,
                              const std::string& secondAnalysis) {
    if (ctx.resultsDirectory.empty()) return defaultReportDirectory(firstAnalysis, secondAnalysis);
    // With an error code, exists answers false instead of throwing, so a folder that cannot be
    // examined counts as having no index.
    std::error_code ec;
    std::string diffs = diffReportDirectory(ctx.resultsDirectory);
    if (!std::filesystem::exists(pathInDirectory(diffs, "index.html"), ec) &&
        std::filesystem::exists(pathInDirectory(ctx.resultsDirectory, "index.html"), ec))
        return ctx.resultsDirectory;
    return diffs;
}

}  // namespace

uint32_t resultRowCount(const BrowseContext& ctx) { return ctx.results.firstAddresses.count(); }

// Row 0 asks for the heading; row n describes index n - 1 of the lists. Both records may be null
// here, since a listed address need not have a record in the loaded sets.
void resultRowText(const BrowseContext& ctx, uint32_t n, std::vector<std::string>& cells) {
    cells.resize(5);
    if (n == 0) {
        cells = {"category", "address", "name", "address", "name"};
        return;
    }
    const ResultLists& r = ctx.results;
    uint32_t i = n - 1;
    uint32_t code = r.categories.get(i);
    uint32_t firstAddress = r.firstAddresses.get(i);
    uint32_t secondAddress = r.secondAddresses.get(i);
    FunctionRecord* first = lookup(ctx.ws.firstSet.records, firstAddress);
    FunctionRecord* second = lookup(ctx.ws.secondSet.records, secondAddress);
    // The bound includes a terminator, so at most 13 characters of the category name are kept.
    cells[0] = bounded(14, categoryName(code));
    auto side = [](FunctionRecord* record, uint32_t address, const AddressOrigin& origin, std::string& addressCell,
                   std::string& nameCell) {
        // Without a record the listed address is still shown, with "-" as its name, so the row
        // stays readable.
        addressCell = hexBounded(origin.own(record ? record->startAddress : address));
        nameCell = record ? ownDisplayName(*record, origin) : std::string("-");
    };
    // An unmatched row has a function on one side only; the other side gets dashes and its listed
    // address is not shown.
    if (code == ResultUnmatchedSecond) {
        cells[1] = "-";
        cells[2] = "-";
    } else {
        side(first, firstAddress, ctx.firstOrigin, cells[1], cells[2]);
    }
    if (code == ResultUnmatchedFirst) {
        cells[3] = "-";
        cells[4] = "-";
    } else {
        side(second, secondAddress, ctx.secondOrigin, cells[3], cells[4]);
    }
}

void resultRowEnter(BrowseContext& ctx, uint32_t n) {
    if (ctx.saysPickedRow) ctx.host.message("columna: %i\n", static_cast<int>(n));
}

void resultChooserClose(BrowseContext&) {}

// Returns the picked row as a list index, or -1 when the host answers 0. The callbacks hold ctx by
// reference, so it must outlive the chooser.
int32_t chooseResultRow(BrowseContext& ctx, uint32_t defaultRow, std::vector<ChooserAction> actions) {
    ChooserSpec chooser;
    chooser.flags = 1;
    chooser.widths = {14, 10, 30, 10, 30};
    chooser.rowCount = [&ctx] { return resultRowCount(ctx); };
    chooser.rowText = [&ctx](uint32_t n, std::vector<std::string>& cells) { resultRowText(ctx, n, cells); };
    chooser.title = "Quillmere results";
    chooser.defaultRow = defaultRow;
    chooser.onEnter = [&ctx](uint32_t n) { resultRowEnter(ctx, n); };
    chooser.onClose = [&ctx] { resultChooserClose(ctx); };
    chooser.actions = std::move(actions);
    // Names are added in code order from 0, so a name's position in the list equals its category
    // code.
    for (uint32_t code = 0; code <= ResultUnmatchedSecond; ++code) chooser.categories.push_back(categoryName(code));
    // The orders of what the comparison measured, where it is known: the most changed first,
    // the least alike and the least sure first.
    if (ctx.measures.size() == resultRowCount(ctx)) {
        // The getter subtracts 1 because the host passes table rows. The size check above keeps
        // that index within measures for rows 1 up to the row count.
        auto key = [&ctx](const char* name, bool highestFirst, int decimals, double RowMeasure::*field) {
            return ChooserSortKey{name, highestFirst, decimals,
                                  [&ctx, field](uint32_t row) { return ctx.measures[row - 1].*field; }};
        };
        chooser.sortKeys = {key("change", true, 0, &RowMeasure::change),
                            key("similarity", false, 2, &RowMeasure::similarity),
                            key("confidence", false, 2, &RowMeasure::confidence)};
    }
    uint32_t chosen = ctx.host.chooseFromList(chooser);
    // Row 5 becomes index 4, and 0 becomes -1.
    return static_cast<int32_t>(chosen) - 1;
}

// Returns the path of the pair's page, whether or not a browser was started, and an empty string
// when there is no page to show.
std::string openResultPage(BrowseContext& ctx, const std::string& firstAnalysis,
                           const std::string& secondAnalysis, uint32_t index) {
    const ResultLists& r = ctx.results;
    // This also catches row 0 from the "h" action: 0 - 1 wraps to 4294967295, which is beyond any
    // list index here.
    if (index >= r.categories.count()) return {};
    uint32_t code = r.categories.get(index);
    if (code == ResultUnmatchedFirst || code == ResultUnmatchedSecond) {
        ctx.host.message("an unmatched row has no pair page\n");
        return {};
    }
    uint32_t firstAddress = r.firstAddresses.get(index), secondAddress = r.secondAddresses.get(index);
    FunctionRecord* first = lookup(ctx.ws.firstSet.records, firstAddress);
    FunctionRecord* second = lookup(ctx.ws.secondSet.records, secondAddress);
    // The null checks must precede the dereferences passed to writeHtmlPairPage below.
    if (code > 5 || !first || !second) {
        ctx.host.message("ERROR: the function %x or function %x don't exist !\n", firstAddress, secondAddress);
        return {};
    }
    HtmlReportOptions options;
    options.directory = reportDirectoryOf(ctx, firstAnalysis, secondAnalysis);
    std::string path = options.directory + "/" +
                       htmlPairPageName(ctx.firstOrigin.own(firstAddress), ctx.secondOrigin.own(secondAddress));
    std::error_code ec;
    // A page already there is opened as it stands; only an absent one is written.
    if (!std::filesystem::exists(path, ec)) {
        ctx.host.message("writing the page of the pair ...\n");
        options.extendedBlocks = ctx.extendedBlocks;
        options.blockFeatureStrings = true;
        HtmlComparison comparison{ctx.ws, ctx.results, firstAnalysis, secondAnalysis, ctx.firstOrigin, ctx.secondOrigin};
        Result<std::string> written = writeHtmlPairPage(comparison, options, *first, *second, code);
        if (!written) {
            ctx.host.message("ERROR: %s\n", written.error().text().c_str());
            return {};
        }
    }
    // If the absolute path cannot be formed, the path as built is used instead.
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    std::string shown = ec ? path : absolute.string();
    // startProcess is tried only when xdg-open is found; if either step fails, the path is printed
    // so the user can open it by hand.
    if (programExists("xdg-open") && ctx.platform.startProcess("xdg-open", {shown})) {
        ctx.host.message("opening %s\n", plainText(shown).c_str());
    } else {
        ctx.host.message("the pair's page: %s\n", plainText(shown).c_str());
    }
    return shown;
}

void browseResults(BrowseContext& ctx, const std::string& firstAnalysis,
                   const std::string& secondAnalysis) {
    int32_t index = 0;
    // Measures already in the context are kept and the file is not read. A failed read costs only
    // the sort orders: measures stays empty, its size differs from a non-zero row count, and
    // chooseResultRow adds no sort keys.
    if (ctx.measures.empty() && !ctx.measuresFile.empty()) {
        Result<std::vector<RowMeasure>> read = readRowMeasures(ctx.measuresFile, ctx.results, ctx.firstOrigin, ctx.secondOrigin);
        if (read) ctx.measures = std::move(read).value();
        else ctx.host.message("%s; the rows cannot be ordered by change, similarity or confidence\n", read.error().text().c_str());
    }
    // The lambda refers to this function's parameters, so the actions must not be used after it
    // returns.
    std::vector<ChooserAction> actions{ChooserAction{
        "h", "opens row N's pair page in the browser",
        [&](uint32_t row) { openResultPage(ctx, firstAnalysis, secondAnalysis, row - 1); }}};
    for (;;) {
        // The chooser reopens on the row last picked: index 4 gives default row 5, and the first
        // round starts at row 1. The actions are passed by copy because each round needs them
        // again.
        index = chooseResultRow(ctx, static_cast<uint32_t>(index) + 1, actions);
        // A row the lists do not hold (only a host that answers outside the rows) ends it too.
        if (index < 0 || static_cast<uint32_t>(index) >= resultRowCount(ctx)) break;
        const ResultLists& r = ctx.results;
        uint32_t i = static_cast<uint32_t>(index);
        uint32_t code = r.categories.get(i);
        if (code == ResultUnmatchedFirst || code == ResultUnmatchedSecond) {
            ctx.host.message("Don't choose unmatched functions !\n");
            continue;
        }
        uint32_t firstAddress = r.firstAddresses.get(i);
        uint32_t secondAddress = r.secondAddresses.get(i);
        FunctionRecord* first = lookup(ctx.ws.firstSet.records, firstAddress);
        FunctionRecord* second = lookup(ctx.ws.secondSet.records, secondAddress);
        // A pair that cannot be compared is reported and the chooser comes back, so one bad row
        // does not end the browsing.
        if (code > 5 || !first || !second) {
            ctx.host.message("ERROR: the function %x or function %x don't exist !\n", firstAddress, secondAddress);
            continue;
        }
        compareFunctionPair(ctx, firstAnalysis, secondAnalysis, *first, *second);
    }
}

}  // namespace qm
