/*
 * Turns a finished comparison into a folder of static pages that a browser opens without a server.
 * rowViews joins the rows of the results with the function records and notes of the comparison,
 * and the index, the plain row pages, the rows script and the list of pair pages are all made from
 * that one vector, so its order is the order seen everywhere. writeHtmlReport makes folders and
 * assets first, then the index and rows, and last the pair pages on several threads, which share
 * the block matcher, the partners and a counter. writeHtmlPairPage makes a single page by the same
 * PageWriter. HtmlReportWriter wraps this for a comparison run: open, then comparisonEnded for the
 * time, then write.
 */
#include "report/HtmlReport.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "containers/Quoting.h"
#include "containers/Threads.h"
#include "files/DisassemblyFile.h"
#include "io/AnalysisNames.h"
#include "io/FileIO.h"
#include "io/OutputFolder.h"
#include "report/ComparisonBlockMatcher.h"
#include "report/LogFile.h"
#include "report/HtmlPairPage.h"
#include "report/HtmlText.h"
#include "report/ResultsFile.h"

namespace qm {

std::span<const EmbeddedFile> htmlAssetFiles();  // generated from src/report/html/

namespace {

/// One row of the table, with the records it names (null where a side has none).
struct RowView {
    // Categories 0 to 3 are pairs, 4 has a function on the first side only and 5 on the second
    // side only; rowViews picks its lookups by this.
    uint32_t category = 0;
    uint32_t firstAddress = 0;
    uint32_t secondAddress = 0;
    // Borrowed from the comparison's function sets, not owned. They are not const because writing
    // a pair page matches the blocks of the two records.
    FunctionRecord* first = nullptr;
    FunctionRecord* second = nullptr;
    /// Where the two sides' addresses lie in their programs (shown in the program's form).
    AddressOrigin firstOrigin, secondOrigin;
    // Decides both whether the tables link to a page and whether writeHtmlReport writes it, so
    // that the two agree.
    bool hasPage = false;
    /// How the pair was made, where the comparison noted it.
    const PairNote* note = nullptr;
};

// Creates missing parent folders too, and succeeds when the folder is there already.
Status makeDirectory(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return Error{path, std::nullopt, "cannot create the folder: " + ec.message()};
    // Creating the path may pass without an error although something other than a folder has that
    // name, so what is there is looked at separately.
    if (!std::filesystem::is_directory(path, ec))
        return Error{path, std::nullopt, "cannot create the folder: a file of that name is in the way"};
    return {};
}

/// The report's folder and its folders of assets, pair pages and rows; only the folder the
/// user named is reached through links.
Status makeFolders(const HtmlReportOptions& options) {
    const std::string& directory = options.directory;
    // With no enclosing folder given, the directory itself is the one the user named and is made
    // directly; otherwise `within` is that folder and the rest is made step by step below it.
    if (options.within.empty()) {
        if (Status s = makeDirectory(directory); !s) return s;
    } else {
        // The part below `within`: "/out/report" within "/out" leaves "/report", and without its
        // leading slash "report". The min keeps substr in range when the directory is the shorter
        // string, a case the prefix test then refuses.
        std::string relative = directory.substr(std::min(directory.size(), options.within.size()));
        while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
        if (directory.compare(0, options.within.size(), options.within) != 0)
            return Error{directory, std::nullopt, "not inside " + options.within};
        if (Status s = makeFolderBelow(options.within, relative); !s) return s;
    }
    // These come after the report folder because they are made below it, and before any file
    // because the later writes go straight into them.
    for (const char* sub : {"assets", "pairs", "rows"})
        if (Status s = makeFolderBelow(directory, sub); !s) return s;
    return {};
}

// Needs the assets folder to exist; the first file that cannot be written ends the copying and
// gives the error.
Status writeAssets(const std::string& directory) {
    for (const EmbeddedFile& f : htmlAssetFiles())
        if (Status s = writeOwnFile(pathInDirectory(directory, std::string("assets/") + f.name),
                                           std::string_view(f.data, f.size));
            !s)
            return s;
    return {};
}

// When two records have the same start, emplace keeps the first of them. The map only borrows the
// records.
std::unordered_map<uint32_t, FunctionRecord*> recordsByStart(const FunctionSet& set) {
    std::unordered_map<uint32_t, FunctionRecord*> out;
    for (FunctionRecord* r : set.records) out.emplace(r->startAddress, r);
    return out;
}

bool isPair(uint32_t category) { return category <= 3; }

// The rows name functions by address alone, so each address is looked up in the set of its side.
// An address without a record leaves a null pointer, and such a row is still listed but gets no
// page. The rows point into the comparison, which must outlive them.
std::vector<RowView> rowViews(const HtmlComparison& c, bool allPairs) {
    auto firsts = recordsByStart(c.match.firstSet), seconds = recordsByStart(c.match.secondSet);
    std::vector<RowView> rows;
    uint32_t n = c.rows.categories.count();
    rows.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        RowView v;
        v.firstOrigin = c.firstOrigin;
        v.secondOrigin = c.secondOrigin;
        v.category = c.rows.categories.get(i);
        v.firstAddress = c.rows.firstAddresses.get(i);
        v.secondAddress = c.rows.secondAddresses.get(i);
        // A row of category 5 has no first function, so its first address is not looked up: it
        // could otherwise hit a record by chance. Category 4 is the mirror case.
        if (v.category != 5)
            if (auto it = firsts.find(v.firstAddress); it != firsts.end()) v.first = it->second;
        if (v.category != 4)
            if (auto it = seconds.find(v.secondAddress); it != seconds.end()) v.second = it->second;
        // A page needs both records. Pairs of category 0 get one only when all pairs are asked
        // for.
        v.hasPage = isPair(v.category) && v.first && v.second && (v.category != 0 || allPairs);
        // The notes are keyed by the first side's record pointer, so a pair is found here only
        // through the record of the comparison's own set.
        if (isPair(v.category) && v.first)
            if (auto it = c.match.pairNotes.find(v.first); it != c.match.pairNotes.end()) v.note = &it->second;
        rows.push_back(v);
    }
    // Where the comparison measured how much each pair changed, the most changed come first
    // (the unmatched functions after every pair), each kind in the results file's order.
    bool measured = std::any_of(rows.begin(), rows.end(), [](const RowView& v) { return v.note && v.note->change >= 0; });
    if (measured) {
        // Rows without a measured change get −1, below every measured one, as those are 0 or more.
        // Changes 12, none, 40 thus become 40, 12, none, and the stable sort leaves equal keys as
        // they were.
        auto change = [](const RowView& v) { return v.note && v.note->change >= 0 ? v.note->change : -1.0; };
        std::stable_sort(rows.begin(), rows.end(), [&](const RowView& a, const RowView& b) { return change(a) > change(b); });
    }
    return rows;
}

/// True when the comparison measured how much each pair changed (the default mode).
bool hasChanges(const std::vector<RowView>& rows) {
    for (const RowView& v : rows)
        if (v.note && v.note->change >= 0) return true;
    return false;
}

// A negative change means not measured and gives an empty cell; others are rounded to a whole
// number, 12.6 to "13".
std::string changeText(double v) {
    if (v < 0) return "";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}

/// True when the comparison says how its pairs were made: the index then shows the step,
/// the similarity and the confidence of each pair.
bool hasNotes(const std::vector<RowView>& rows) {
    for (const RowView& v : rows)
        if (v.note) return true;
    return false;
}

// Negative stands for not measured here too; 0.914 gives "0.91".
std::string ratioText(double v) {
    if (v < 0) return "";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// Gives three cells, or five with the change columns, whether or not the row has a note, so that
// the pair column stays in its place. The order has to follow tableHead.
std::string noteCells(const RowView& v, bool changes) {
    std::string out;
    if (changes)
        out = v.note && v.note->change >= 0
                  ? "<td class=\"num\">" + changeText(v.note->change) + "</td><td>" + htmlText(v.note->changeKind) + "</td>"
                  : "<td></td><td></td>";
    if (!v.note) return out + "<td></td><td></td><td></td>";
    return out + "<td>" + htmlText(v.note->step) + "</td><td class=\"num\">" + ratioText(v.note->similarity) +
           "</td><td class=\"num\">" + ratioText(v.note->confidence) + "</td>";
}

// The title goes in as it stands, so the caller escapes it first. `assets` is the path from the
// page to the assets folder with its closing slash, and the body is left open for the caller to
// close.
std::string pageHead(const std::string& title, const std::string& assets, const char* bodyClass) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<meta name=\"viewport\" "
           "content=\"width=device-width\">\n<title>" + title + "</title>\n<link rel=\"stylesheet\" href=\"" + assets +
           "report.css\">\n</head>\n<body class=\"" + bodyClass + "\">\n";
}

// A category outside 0 to 5 borrows the colour class of 0, while its name is still asked for by
// its real number.
std::string categoryCell(uint32_t category) {
    return "<td class=\"category c" + std::to_string(category < 6 ? category : 0) + "\">" +
           categoryName(category) + "</td>";
}

/// An address as its program has it: 8 hexadecimal digits, more for one above 4 GiB.
std::string ownHex(const AddressOrigin& origin, uint32_t address) {
    // The 8 is a least width, not a limit: 0x401000 gives "00401000" and 0x140001000 gives
    // "140001000". The buffer has room for the 16 digits of the largest 64-bit value.
    char buf[24];
    std::snprintf(buf, sizeof buf, "%08llx", static_cast<unsigned long long>(origin.own(address)));
    return buf;
}

// Four cells in either case, so that a missing side does not shift the columns after it.
std::string sideCells(const FunctionRecord* r, const AddressOrigin& origin) {
    if (!r) return "<td></td><td></td><td></td><td></td>";
    return "<td class=\"addr\">" + ownHex(origin, r->startAddress) + "</td><td class=\"name\">" +
           htmlText(ownDisplayName(*r, origin)) + "</td><td class=\"num\">" + std::to_string(r->blocks.size()) +
           "</td><td class=\"num\">" + std::to_string(r->instructionTotal) + "</td>";
}

// The column order is kept by hand in three places: here, in the cells of rowsTable, and in the
// column lists and values of rowsData. A column added to one belongs in all.
std::string tableHead(bool notes, bool changes) {
    return std::string("<thead><tr><th>category</th><th>address</th><th>first version</th><th>blocks</th><th>instr.</th>"
                       "<th>address</th><th>second version</th><th>blocks</th><th>instr.</th>") +
           (changes ? "<th>change</th><th>kind</th>" : "") +
           (notes ? "<th>step</th><th>similarity</th><th>confidence</th>" : "") + "<th>pair</th></tr></thead>\n";
}

/// Rows [begin, end) as a plain table; `root` leads from the page to the report folder.
std::string rowsTable(const std::vector<RowView>& rows, size_t begin, size_t end, const std::string& root) {
    // Asked of all rows, not just of the slice shown, so that every page of the table has the same
    // columns. Changes come out of notes, so change columns never appear without the note columns.
    bool notes = hasNotes(rows), changes = hasChanges(rows);
    std::string out = "<table class=\"rows static\">\n";
    out += tableHead(notes, changes);
    out += "<tbody>\n";
    for (size_t i = begin; i < end; ++i) {
        const RowView& v = rows[i];
        out += "<tr>" + categoryCell(v.category) + sideCells(v.first, v.firstOrigin) + sideCells(v.second, v.secondOrigin) +
               (notes ? noteCells(v, changes) : std::string()) + "<td>";
        // `root` is empty on the index and "../" on the pages in rows/. The name is built from the
        // programs' own addresses, as PageWriter::write builds the file's.
        if (v.hasPage)
            out += "<a href=\"" + root +
                   htmlPairPageName(v.firstOrigin.own(v.firstAddress), v.secondOrigin.own(v.secondAddress)) +
                   "\">graphs</a>";
        out += "</td></tr>\n";
    }
    out += "</tbody></table>\n";
    return out;
}

// Pages count from 1. The current page is shown as plain strong text instead of a link, and a
// table that fits on one page gets no links at all.
std::string pageLinks(size_t rowCount, const std::string& root, size_t current) {
    // Rounds up, so a partly filled last page counts: at 1000 rows a page, 2500 rows would make 3
    // pages, the last labelled 2001–2500.
    size_t pages = (rowCount + HtmlRowsPerPage - 1) / HtmlRowsPerPage;
    if (pages <= 1) return "";
    std::string out = "<p class=\"pages\">rows: ";
    for (size_t p = 1; p <= pages; ++p) {
        std::string label = std::to_string((p - 1) * HtmlRowsPerPage + 1) + "\xE2\x80\x93" +
                            std::to_string(std::min(rowCount, p * HtmlRowsPerPage));
        if (p == current)
            out += "<strong>" + label + "</strong> ";
        else
            out += "<a href=\"" + root + "rows/" + std::to_string(p) + ".html\">" + label + "</a> ";
    }
    out += "</p>\n";
    return out;
}

/// The columns of the rows data, in row order: a title and a type the index page's script
/// knows ("category", "address", "name", "number", "page").
const char* const RowColumns =
    "[{\"title\":\"category\",\"type\":\"category\"},"
    "{\"title\":\"address\",\"type\":\"address\"},{\"title\":\"first version\",\"type\":\"name\"},"
    "{\"title\":\"blocks\",\"type\":\"number\"},{\"title\":\"instr.\",\"type\":\"number\"},"
    "{\"title\":\"address\",\"type\":\"address\"},{\"title\":\"second version\",\"type\":\"name\"},"
    "{\"title\":\"blocks\",\"type\":\"number\"},{\"title\":\"instr.\",\"type\":\"number\"},";
/// The columns of how much a pair changed, where the comparison measured it.
const char* const ChangeColumns = "{\"title\":\"change\",\"type\":\"number\"},{\"title\":\"kind\",\"type\":\"text\"},";
/// The columns of how a pair was made, where the comparison says so.
const char* const NoteColumns =
    "{\"title\":\"step\",\"type\":\"text\"},{\"title\":\"similarity\",\"type\":\"ratio\"},"
    "{\"title\":\"confidence\",\"type\":\"ratio\"},";

/// The rows as data for the index page's script: a script (a page opened from the file
/// system may load scripts, not read files), one array per row in the columns' order; a side
/// a row lacks has empty texts and −1 counts.
std::string rowsData(const std::vector<RowView>& rows) {
    // The same two answers choose the column titles here and the values in each row below, which
    // keeps the arrays as long as the list of columns.
    bool notes = hasNotes(rows), changes = hasChanges(rows);
    std::string out = "window.QM_REPORT = {\"columns\": ";
    out += RowColumns;
    if (changes) out += ChangeColumns;
    if (notes) out += NoteColumns;
    out += "{\"title\":\"pair\",\"type\":\"page\"}],\n\"rows\": [\n";
    for (const RowView& v : rows) {
        out += "[" + std::to_string(v.category);
        // Both sides go through one body, first then second, so their four values each cannot
        // drift apart.
        for (auto [r, origin] : {std::pair{v.first, &v.firstOrigin}, std::pair{v.second, &v.secondOrigin}}) {
            if (r)
                out += ",\"" + ownHex(*origin, r->startAddress) + "\"," + jsString(ownDisplayName(*r, *origin)) + "," +
                       std::to_string(r->blocks.size()) + "," + std::to_string(r->instructionTotal);
            else
                out += ",\"\",\"\",-1,-1";
        }
        // The change is a bare number, rounded as in the plain table, with −1 for a pair not
        // measured; its kind is then an empty string.
        if (changes) {
            bool measured = v.note && v.note->change >= 0;
            out += "," + (measured ? changeText(v.note->change) : std::string("-1")) + "," +
                   jsString(measured ? v.note->changeKind : std::string());
        }
        if (notes) {
            char buf[64];
            // Four significant digits, so 0.91234 is written as 0.9123. A row without a note gets
            // −1 for both numbers.
            std::snprintf(buf, sizeof buf, ",%.4g,%.4g", v.note ? v.note->similarity : -1.0, v.note ? v.note->confidence : -1.0);
            out += "," + jsString(v.note ? v.note->step : std::string()) + buf;
        }
        out += ",";
        out += v.hasPage ? jsString(htmlPairPageName(v.firstOrigin.own(v.firstAddress),
                                                     v.secondOrigin.own(v.secondAddress)))
                         : "\"\"";
        // The comma after the last row is allowed in a JavaScript array, though it would not be in
        // JSON; this text is loaded as a script.
        out += "],\n";
    }
    out += "]};\n";
    return out;
}

// Escapes the program's name and format; `side` is put in as given, and the callers pass fixed
// words.
std::string programRow(const char* side, const HtmlProgram& p, uint32_t functions) {
    return std::string("<tr><th>") + side + "</th><td class=\"name\">" + htmlText(p.name) + "</td><td>" +
           htmlText(p.format) + "</td><td class=\"num\">" + sizeText(p.size) + "</td><td class=\"num\">" +
           std::to_string(functions) + "</td></tr>\n";
}

// The page holds two views of the same rows: an empty, hidden frame for the script to fill from
// rows.js, and inside noscript the first page of the plain table with links to the others.
std::string indexPage(const HtmlComparison& c, const HtmlReportOptions& o, const std::vector<RowView>& rows,
                      bool pagesPending) {
    // Counted from the rows themselves; a category above 5 is left out, as the list below has only
    // six places.
    uint32_t counts[6] = {};
    for (const RowView& v : rows)
        if (v.category < 6) ++counts[v.category];
    std::string title = htmlText(o.first.name) + " \xE2\x86\x92 " + htmlText(o.second.name);
    std::string out = pageHead(title, "assets/", "index-page");
    out += "<header>\n<h1>" + title + "</h1>\n";
    out += "<table class=\"programs\">\n<tr><th></th><th>program</th><th>format</th><th>size</th><th>functions</th></tr>\n";
    out += programRow("first", o.first, c.match.firstSet.records.count());
    out += programRow("second", o.second, c.match.secondSet.records.count());
    out += "</table>\n<p class=\"time\">";
    // Negative seconds mean that no time is known, and the paragraph then stays empty.
    if (o.seconds >= 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "compared in %.3f s", o.seconds);
        out += buf;
    }
    out += "</p>\n<ul class=\"categories\" id=\"categories\">\n";
    for (uint32_t k = 0; k < 6; ++k)
        out += "<li class=\"c" + std::to_string(k) + "\" data-category=\"" + std::to_string(k) + "\"><span class=\"label\">" +
               categoryName(k) + "</span> <span class=\"count\" id=\"count-" + std::to_string(k) + "\">" +
               std::to_string(counts[k]) + "</span></li>\n";
    out += "</ul>\n";
    if (pagesPending)
        out += "<p class=\"note\" id=\"pending\">The pair pages were still being written when this page was: "
               "a pair whose page is not there yet opens no page.</p>\n";
    out += "</header>\n";
    out += "<div id=\"app\" hidden>\n<div class=\"filters\">\n"
           "<label>category <select id=\"category-filter\"><option value=\"\">all</option>";
    for (uint32_t k = 0; k < 6; ++k)
        out += "<option value=\"" + std::to_string(k) + "\">" + categoryName(k) + "</option>";
    // The one filter value that is neither empty nor a category number, so the script has to treat
    // it apart.
    out += "<option value=\"matched\">all matched but identical</option></select></label>\n"
           "<label>name <input type=\"search\" id=\"name-filter\" placeholder=\"part of a name\" autocomplete=\"off\"></label>\n"
           "<span id=\"shown\"></span>\n</div>\n<div id=\"table\" class=\"vtable\"></div>\n</div>\n";
    out += "<noscript>\n";
    // The index stands in for page 1 of the rows, hence the 1 as current page and the empty root.
    out += pageLinks(rows.size(), "", 1);
    out += rowsTable(rows, 0, std::min<size_t>(rows.size(), HtmlRowsPerPage), "");
    out += "</noscript>\n";
    // Scripts written like this run in their order, so the data of rows.js is defined by the time
    // index.js starts.
    out += "<script src=\"assets/rows.js\"></script>\n<script src=\"assets/index.js\"></script>\n</body>\n</html>\n";
    return out;
}

std::string rowsPage(const HtmlReportOptions& o, const std::vector<RowView>& rows, size_t page) {
    std::string title = htmlText(o.first.name) + " \xE2\x86\x92 " + htmlText(o.second.name);
    // `page` must lie between 1 and the number of row pages, as the loop in writeHtmlReport
    // ensures. The range is half open and counts from 0, while the title shows it from 1.
    size_t begin = (page - 1) * HtmlRowsPerPage, end = std::min(rows.size(), page * HtmlRowsPerPage);
    std::string out = pageHead(title + ", rows " + std::to_string(begin + 1) + "\xE2\x80\x93" + std::to_string(end),
                               "../assets/", "rows-page");
    out += "<header><p class=\"back\"><a href=\"../index.html\">summary</a></p><h1>" + title + "</h1></header>\n";
    out += pageLinks(rows.size(), "../", page);
    out += rowsTable(rows, begin, end, "../");
    out += "</body>\n</html>\n";
    return out;
}

// A number given by the user is taken as it is, without the cap of 8. The clamp also covers
// hardware_concurrency returning 0 when the count is not known.
unsigned jobCount(const HtmlReportOptions& o) {
    if (o.jobs) return o.jobs;
    unsigned n = std::thread::hardware_concurrency();
    return std::clamp(n, 1u, 8u);
}

/// The block matching of the pair pages, made once the rows are there.
ComparisonBlockMatcher blockMatcherOf(const HtmlComparison& c, const HtmlReportOptions& o) {
    ComparisonBlockMatcher blocks(c.rows, filesOfAnalysis(c.firstAnalysis).dis,
                                  filesOfAnalysis(c.secondAnalysis).dis, o.extendedBlocks);
    // Done before the matcher is handed out, since the page writers hold it only as const and
    // share it between threads.
    if (o.blockFeatureStrings) blocks.useFeaturesOf(c.match);
    return blocks;
}

/// The partner and the page of every function of the rows, for the pages' lists of callers
/// and callees.
FunctionPartners partnersOf(const std::vector<RowView>& rows) {
    // Two maps, because the same start address can occur in both programs. A function without a
    // pair is entered with a null partner, so that a page can still show its name and category.
    // Should a function be in several rows, the last one stands.
    FunctionPartners out;
    for (const RowView& v : rows) {
        bool pair = isPair(v.category) && v.first && v.second;
        if (v.first) out.first[v.first->startAddress] = {v.first, pair ? v.second : nullptr, v.hasPage, v.category};
        if (v.second) out.second[v.second->startAddress] = {v.second, pair ? v.first : nullptr, v.hasPage, v.category};
    }
    return out;
}

/// What one thread needs to write pair pages: its own readers of the two text files, and the
/// block matching and the partners shared by all.
struct PageWriter {
    // The four references are borrowed: what they name must outlive the writer.
    const HtmlComparison& comparison;
    const HtmlReportOptions& options;
    const ComparisonBlockMatcher& blocks;
    const FunctionPartners& partners;
    DisassemblyReader firstTexts;
    DisassemblyReader secondTexts;

    PageWriter(const HtmlComparison& c, const HtmlReportOptions& o, const ComparisonBlockMatcher& b,
               const FunctionPartners& p)
        : comparison(c), options(o), blocks(b), partners(p) {
        (void)firstTexts.open(filesOfAnalysis(c.firstAnalysis).dis);
        (void)secondTexts.open(filesOfAnalysis(c.secondAnalysis).dis);
    }

    /// The pages of a whole report are written by the ten thousand into one folder, swept
    /// once before (a look through the folder per page would cost time in the square of their
    /// number), and without a flush to the disk each: running the report again makes them.
    bool manyPages = false;

    /// Matches the pair's blocks and writes its page; the page's path.
    Result<std::string> write(FunctionRecord& first, FunctionRecord& second, uint32_t category) {
        std::vector<std::string> texts1 = blockTexts(first, firstTexts), texts2 = blockTexts(second, secondTexts);
        // Must come before the page is built, which reads the pairing from the blocks of the two
        // records. The texts read above serve both the matching and the page.
        blocks.match(first, second, texts1, texts2);
        const PairNote* note = nullptr;
        // The lookup goes by the record's address in memory, so `first` has to be the comparison's
        // own record and not a copy.
        if (auto it = comparison.match.pairNotes.find(&first); it != comparison.match.pairNotes.end()) note = &it->second;
        std::string html = pairPageHtml(first, second, category, note, texts1, texts2, partners, comparison.firstOrigin,
                                        comparison.secondOrigin);
        // The same name as the tables link to, built from the addresses the programs have.
        std::string path = pathInDirectory(options.directory, htmlPairPageName(comparison.firstOrigin.own(first.startAddress),
                                                                               comparison.secondOrigin.own(second.startAddress)));
        TemporaryFileOptions written;
        written.ownName = true;
        // A page written alone clears stale temporary files and is flushed to the disk; a whole
        // report does neither per page.
        written.sweepStale = written.durable = !manyPages;
        if (Status s = writeFileAtomically(path, html, written); !s) return s.error();
        return path;
    }
};

// Written up to twice in a report: first with the note that pair pages are pending, then without
// it once they are all there.
Status writeIndex(const HtmlComparison& c, const HtmlReportOptions& o, const std::vector<RowView>& rows,
                  bool pagesPending) {
    return writeOwnFile(pathInDirectory(o.directory, "index.html"), indexPage(c, o, rows, pagesPending));
}

}  // namespace

std::span<const EmbeddedFile> htmlReportAssets() { return htmlAssetFiles(); }

std::string defaultReportDirectory(const std::string& firstAnalysis, const std::string& secondAnalysis) {
    return resultsFileName(firstAnalysis, secondAnalysis) + "-report";
}

std::string diffReportDirectory(const std::string& outputFolder) { return pathInDirectory(outputFolder, "report"); }

// Relative to the report folder: 0x401000 and 0x402000 give "pairs/401000-402000.html". The pair
// pages build the same name without the folder for links among themselves, so a change of form has
// to be made in both places.
std::string htmlPairPageName(uint64_t firstStart, uint64_t secondStart) {
    char name[64];
    std::snprintf(name, sizeof name, "pairs/%llx-%llx.html", static_cast<unsigned long long>(firstStart),
                  static_cast<unsigned long long>(secondStart));
    return name;
}

// A failure in the folders, assets, rows or index ends the report at once; a failed pair page does
// not, but its error is returned after the others have been tried.
Result<HtmlReportSummary> writeHtmlReport(const HtmlComparison& comparison, const HtmlReportOptions& options) {
    if (Status s = makeFolders(options); !s) return s.error();
    if (Status s = writeAssets(options.directory); !s) return s.error();
    std::vector<RowView> rows = rowViews(comparison, options.allPairs);
    HtmlReportSummary summary;
    summary.rows = static_cast<uint32_t>(rows.size());

    // The index and the rows first: a report stopped while its pair pages are written opens.
    if (Status s = writeOwnFile(pathInDirectory(options.directory, "assets/rows.js"), rowsData(rows)); !s)
        return s.error();
    // An empty comparison has no row pages, and the loop below then does nothing.
    size_t rowPages = (rows.size() + HtmlRowsPerPage - 1) / HtmlRowsPerPage;
    for (size_t p = 1; p <= rowPages; ++p)
        if (Status s = writeOwnFile(pathInDirectory(options.directory, "rows/" + std::to_string(p) + ".html"),
                                    rowsPage(options, rows, p));
            !s)
            return s.error();
    // Indexes into `rows`, so from here on the rows must keep their order and their number.
    std::vector<size_t> pages;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].hasPage) pages.push_back(i);
    if (Status s = writeIndex(comparison, options, rows, !pages.empty()); !s) return s.error();

    // The pair pages in the order of the rows, the most changed first.
    std::atomic<size_t> next{0};
    // Guards the failure, the counts, the work done and the summary, and also the calls of the
    // progress function.
    std::mutex lock;
    std::optional<Error> failure;
    ComparisonBlockMatcher blocks = blockMatcherOf(comparison, options);
    FunctionPartners partners = partnersOf(rows);
    // The work of a page grows with its functions' instructions (their texts, their blocks).
    auto work = [&](size_t k) {
        const RowView& v = rows[pages[k]];
        // The 1 keeps the work of a pair above zero even when neither function has instructions,
        // so the division by the total below has something to divide by. Functions of 100 and 120
        // instructions count as 221.
        return static_cast<double>(v.first->instructionTotal + v.second->instructionTotal + 1);
    };
    double allWork = 0, workDone = 0;
    for (size_t k = 0; k < pages.size(); ++k) allWork += work(k);
    size_t done = 0;
    // Once for the whole folder and before the threads start, as none of them has a temporary file
    // there yet.
    removeStaleTemporaries(pathInDirectory(options.directory, "pairs"));
    auto writePages = [&] {
        // Each thread makes its own writer, and with it its own readers of the two text files.
        PageWriter writer(comparison, options, blocks, partners);
        writer.manyPages = true;
        for (;;) {
            // The atomic step gives each index to one thread only, so no page is written twice; a
            // thread that draws an index past the end is finished.
            size_t k = next.fetch_add(1);
            if (k >= pages.size()) return;
            RowView& v = rows[pages[k]];
            Result<std::string> written = writer.write(*v.first, *v.second, v.category);
            // Taken after the page is written, so the threads wait for each other only for the
            // bookkeeping.
            std::lock_guard<std::mutex> guard(lock);
            ++done;
            workDone += work(k);
            // Called on a worker thread with the lock held: the calls come one at a time with a
            // rising count, and a slow one holds up the other threads. Failed pages count as done,
            // so the share still reaches 1.
            if (options.progress) options.progress(done, pages.size(), workDone / allWork);
            if (!written) {
                // Only the first error is kept, and the thread goes on with the next page.
                if (!failure) failure = written.error();
                continue;
            }
            ++summary.pairPages;
        }
    };
    // No more threads than pages, and at least one: 8 jobs for 3 pages make 3 threads.
    unsigned jobs = std::min<unsigned>(jobCount(options), std::max<size_t>(pages.size(), 1));
    // The last argument is a way to stop early: with `next` at the number of pages, each thread
    // returns when it asks for another.
    runOnThreads(jobs, writePages, [&] { next = pages.size(); });
    // Returned before the index is written again, so after a failure the index keeps its note on
    // pending pages.
    if (failure) return *failure;
    // Without pair pages the first index already lacked the note and needs no second writing.
    if (!pages.empty())
        if (Status s = writeIndex(comparison, options, rows, false); !s) return s.error();
    summary.written = true;
    return summary;
}

// Writes one page into a report folder that need not exist yet. The index and the rows are left
// alone.
Result<std::string> writeHtmlPairPage(const HtmlComparison& comparison, const HtmlReportOptions& options,
                                      FunctionRecord& first, FunctionRecord& second, uint32_t category) {
    if (Status s = makeFolders(options); !s) return s.error();
    std::error_code ec;
    // The stylesheet stands for the whole set of assets: if it is there, none are written. A
    // failed look at it counts as missing.
    if (!std::filesystem::exists(pathInDirectory(options.directory, "assets/report.css"), ec))
        if (Status s = writeAssets(options.directory); !s) return s.error();
    ComparisonBlockMatcher blocks = blockMatcherOf(comparison, options);
    // All rows are built just for the lists of callers and callees, whose names, partners and
    // links come from them.
    FunctionPartners partners = partnersOf(rowViews(comparison, options.allPairs));
    PageWriter writer(comparison, options, blocks, partners);
    return writer.write(first, second, category);
}

// Makes the folders before there is a result to write, so a folder that cannot be made is reported
// early. The clock starts first and thus includes this step. The platform is kept by pointer for
// comparisonEnded and must live until then.
bool HtmlReportWriter::open(MessageSink& messages, Platform& platform) {
    platform_ = &platform;
    startTicks_ = platform.tickCount();
    if (Status s = makeFolders(options_); !s) {
        messages.print("ERROR: " + s.error().text() + "\n");
        return false;
    }
    return true;
}

void HtmlReportWriter::comparisonEnded() {
    // Ticks are divided by 1000 to give seconds, so 2500 become 2.5. Without an earlier open there
    // is no start to measure from, and the value stays as it was.
    if (platform_) seconds_ = (platform_->tickCount() - startTicks_) / 1000.0;
}

bool HtmlReportWriter::write(const ComparisonResult& result, MessageSink& messages) {
    HtmlReportOptions options = options_;
    // A time set in the options wins over the one measured here; the change is made on a copy, so
    // the writer's own options stay as they were.
    if (options.seconds < 0) options.seconds = seconds_;
    messages.print("writing the HTML report ...\n");
    HtmlComparison comparison{result.match, result.rows, result.firstAnalysis, result.secondAnalysis,
                              result.firstOrigin, result.secondOrigin};
    Result<HtmlReportSummary> written = writeHtmlReport(comparison, options);
    if (!written) {
        messages.print("ERROR: " + written.error().text() + "\n");
        return false;
    }
    const HtmlReportSummary& summary = written.value();
    // Filled in only on success, and only when the owner gave a place for it.
    if (outcome_) *outcome_ = summary;
    messages.print("report: " + plainText(pathInDirectory(options.directory, "index.html")) + " (" +
                   std::to_string(summary.pairPages) + " pair pages)\n");
    return true;
}

}  // namespace qm
