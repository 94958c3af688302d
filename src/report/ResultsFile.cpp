#include "report/ResultsFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "containers/Bytes.h"
#include "containers/List.h"
#include "containers/Quoting.h"
#include "host/HostServices.h"
#include "io/AnalysisNames.h"
#include "io/FileIO.h"
#include "io/OutputFolder.h"
#include "io/Paths.h"

namespace qm {

namespace {

/// The one table of the category names: a row per code, a column per CategoryWording.
constexpr const char* CategoryNameTable[6][3] = {
    {"identical", "identical", "identical"},
    {"suspicious +", "suspicious +", "suspicious +"},
    {"suspicious ++", "suspicious ++", "suspicious ++"},
    {"changed", "changed", "changed"},
    {"unmatched 1", "unmatched in first", "unmatched in old"},
    {"unmatched 2", "unmatched in second", "unmatched in new"},
};

}  // namespace

const char* categoryName(size_t code, CategoryWording wording) {
    return code < 6 ? CategoryNameTable[code][static_cast<size_t>(wording)] : "unknown";
}

void fillResultLists(const MatchState& ws, ResultLists& rows) {
    auto pairs = [&](const PairList& list, uint32_t code) {
        for (uint32_t i = 0; i < list.first.count(); ++i) {
            rows.categories.push(code);
            rows.firstAddresses.push(list.first.get(i)->startAddress);
            rows.secondAddresses.push(list.second.get(i)->startAddress);
        }
    };
    pairs(ws.identicalPairs, ResultIdentical);
    pairs(ws.suspiciousPairs, ResultSuspicious);
    pairs(ws.doubleSuspiciousPairs, ResultDoubleSuspicious);
    pairs(ws.changedPairs, ResultChanged);
    for (const FunctionRecord* r : ws.unmatchedFirst) {
        rows.categories.push(ResultUnmatchedFirst);
        rows.firstAddresses.push(r->startAddress);
        rows.secondAddresses.push(0);
    }
    for (const FunctionRecord* r : ws.unmatchedSecond) {
        rows.categories.push(ResultUnmatchedSecond);
        rows.firstAddresses.push(0);
        rows.secondAddresses.push(r->startAddress);
    }
}

std::string resultsFileName(const std::string& firstAnalysis, const std::string& secondAnalysis,
                            bool* fits) {
#ifdef _WIN32
    size_t sep = secondAnalysis.find_last_of('\\');
    if (sep == std::string::npos) sep = secondAnalysis.find_last_of('/');
#else
    size_t sep = secondAnalysis.find_last_of('/');
#endif
    std::string base = sep == std::string::npos ? secondAnalysis : secondAnalysis.substr(sep + 1);
    // The dot is sought only after the directory is cut off, so a dot in a folder name cannot
    // shorten the result. For "/a/old.x" and "/b.c/new.v2.x" the base is "new.v2", giving
    // "/a/old.new.v2".
    size_t dot = base.find_last_of('.');
    if (dot != std::string::npos) base.resize(dot);
    return replaceExtension(firstAnalysis, base, fits);
}

std::string resultsFileImage(const ResultLists& results) {
    ByteWriter out;
    // The parser reads the lists back by position, so this order is part of the file format.
    saveList(out, results.categories);
    saveList(out, results.firstAddresses);
    saveList(out, results.secondAddresses);
    return std::move(out.bytes());
}

std::string resultsFilePath(const std::string& firstAnalysis, const std::string& secondAnalysis,
                            const std::string& dir, bool* fits) {
    std::string name = resultsFileName(firstAnalysis, secondAnalysis, fits);
    if (dir.empty()) return name;
    name = pathInDirectory(dir, fileNameOf(name));
    // Only ever clears the flag, so a misfit already noted by resultsFileName is kept.
    if (fits && !fitsPathBuffer(name)) *fits = false;
    return name;
}

std::string resultsPathRefusal(const std::string& firstAnalysis, const std::string& secondAnalysis,
                               const std::string& databasePath, const std::string& dir) {
    bool fits = true;
    std::string name = resultsFilePath(firstAnalysis, secondAnalysis, dir, &fits);
    if (!fits)
        return formatText("the results file name for %s and %s does not fit in %zu characters",
                          firstAnalysis.c_str(), secondAnalysis.c_str(), PathBufferSize - 1);
    if (name == firstAnalysis || name == filesOfAnalysis(firstAnalysis).dis ||
        (!databasePath.empty() && name == databasePath))
        return formatText("the results file %s would overwrite a file of the analysis; rename the compared "
                          "database",
                          name.c_str());
    struct stat target;
#ifdef _WIN32
    int found = ::stat(name.c_str(), &target);  // a Windows stat has no symbolic links to keep
#else
    int found = lstat(name.c_str(), &target);
#endif
    if (found == 0 && S_ISDIR(target.st_mode))
        return formatText("%s: cannot replace: %s", name.c_str(), std::strerror(EISDIR));
    return {};
}

bool saveResultsFile(const ResultLists& results, MessageSink& messages, const std::string& firstAnalysis,
                     const std::string& secondAnalysis, const std::string& databasePath,
                     const std::string& dir) {
    std::string name = resultsFilePath(firstAnalysis, secondAnalysis, dir);
    if (std::string refusal = resultsPathRefusal(firstAnalysis, secondAnalysis, databasePath, dir); !refusal.empty()) {
        messages.print(formatText("ERROR: %s\n", plainText(refusal).c_str()));
        return false;
    }
    if (Status written = writeOwnFile(name, resultsFileImage(results)); !written) {
        messages.print(formatText("ERROR: %s\n", written.error().text().c_str()));
        return false;
    }
    return true;
}

bool ResultsFileWriter::write(const ComparisonResult& result, MessageSink& messages) {
    messages.print("saving result file ...\n");
    return saveResultsFile(result.rows, messages, result.firstAnalysis, result.secondAnalysis,
                           databasePath_, dir_);
}

namespace {

/// The largest results file read back: 36 bytes and 12 per row, for some 89 million rows (two
/// analyses of more functions than any program has).
constexpr size_t ResultsFileBound = size_t(1) << 30;

std::string hexAddress(uint32_t address) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", address);
    return buf;
}

/// The rows of a results file image; an error naming `name` when it is not usable.
Result<ResultLists> parseResultsImage(const std::string& name, const std::string& bytes) {
    auto refuse = [&](const char* what) {
        return Error{name, std::nullopt, std::string("not a usable results file (") + what + ")"};
    };
    // The lower bound is tested first because the unsigned subtraction would wrap on a shorter
    // file. Three empty lists take 36 bytes and each row adds three 4-byte values, so 60 bytes
    // mean n = 2.
    if (bytes.size() < 36 || (bytes.size() - 36) % 12 != 0) return refuse("wrong size");
    uint64_t n = (bytes.size() - 36) / 12;
    ByteReader in(bytes);
    List lists[3];
    // Loading in sequence advances one reader through the image. Comparing each count with n ties
    // the stored counts to the file size.
    for (List& list : lists)
        if (!loadList(in, list) || list.count() != n) return refuse("the three lists differ in length");
    // Keeps every loaded code a valid index into CategoryNames.
    for (uint32_t code : lists[0])
        if (code > ResultUnmatchedSecond) return refuse("a category code outside 0 to 5");
    ResultLists rows;
    rows.categories = std::move(lists[0]);
    rows.firstAddresses = std::move(lists[1]);
    rows.secondAddresses = std::move(lists[2]);
    return rows;
}

}  // namespace

bool loadResultsFile(ResultLists& results, MessageSink& messages, const std::string& firstAnalysis,
                     const std::string& secondAnalysis, const std::string& dir, bool reportMissing) {
    std::string name = resultsFilePath(firstAnalysis, secondAnalysis, dir);
    Result<std::string> file = readSmallFile(name, ResultsFileBound);
    if (!file) {
        if (reportMissing) messages.print(formatText("ERROR: %s\n", file.error().text().c_str()));
        return false;
    }
    Result<ResultLists> rows = parseResultsImage(name, file.value());
    if (!rows) {
        messages.print(formatText("ERROR: %s\n", rows.error().text().c_str()));
        return false;
    }
    results = std::move(rows).value();
    return true;
}

std::string resultsMismatch(const ResultLists& results, const FunctionSet& first, const FunctionSet& second) {
    // Per side, how many rows may still name each start: one per function starting there.
    std::unordered_map<uint32_t, uint32_t> unnamed[2];
    for (int side = 0; side < 2; ++side)
        for (const FunctionRecord* r : (side == 0 ? first : second).records) ++unnamed[side][r->startAddress];
    uint32_t named[2] = {0, 0}, previous = 0;
    for (uint32_t i = 0; i < results.categories.count(); ++i) {
        uint32_t code = results.categories.get(i);
        std::string row = "row " + std::to_string(i + 1) + " (" + categoryName(code) + ")";
        if (code < previous) return row + " stands after a row of a later category";
        previous = code;
        // Each side of the row: a function of its set, or 0 for the side an unmatched row lacks.
        for (int side = 0; side < 2; ++side) {
            bool present = side == 0 ? code != ResultUnmatchedSecond : code != ResultUnmatchedFirst;
            uint32_t address = (side == 0 ? results.firstAddresses : results.secondAddresses).get(i);
            const std::string version = side == 0 ? "first" : "second";
            if (!present) {
                if (address != 0) return row + " has a " + version + " address, " + hexAddress(address);
                continue;
            }
            auto it = unnamed[side].find(address);
            if (it == unnamed[side].end())
                return row + ": no function of the " + version + " analysis starts at " + hexAddress(address);
            if (it->second == 0)
                return row + " names the function at " + hexAddress(address) + " of the " + version +
                       " analysis a second time";
            --it->second;
            ++named[side];
        }
    }
    // No function is named twice, so the rows name all of them when they name as many.
    for (int side = 0; side < 2; ++side) {
        uint32_t functions = (side == 0 ? first : second).records.count();
        if (named[side] != functions)
            return "the rows name " + std::to_string(named[side]) + " of the " + std::to_string(functions) +
                   " functions of the " + (side == 0 ? "first" : "second") + " analysis";
    }
    return {};
}

bool loadResultsFileOf(ResultLists& results, MessageSink& messages, const std::string& firstAnalysis,
                       const std::string& secondAnalysis, const MatchState& sets, const std::string& dir) {
    ResultLists read;
    if (!loadResultsFile(read, messages, firstAnalysis, secondAnalysis, dir, true)) return false;
    if (std::string why = resultsMismatch(read, sets.firstSet, sets.secondSet); !why.empty()) {
        Error refused{resultsFilePath(firstAnalysis, secondAnalysis, dir), std::nullopt,
                      "the results of another comparison, not of " + firstAnalysis + " with " + secondAnalysis + " (" +
                          why + "); compare them again"};
        messages.print(formatText("ERROR: %s\n", refused.text().c_str()));
        return false;
    }
    results = std::move(read);
    return true;
}

bool readResultsQuietly(ResultLists& results, const std::string& firstAnalysis,
                        const std::string& secondAnalysis) {
    Result<std::string> file = readSmallFile(resultsFileName(firstAnalysis, secondAnalysis), ResultsFileBound);
    if (!file) return false;
    Result<ResultLists> rows = parseResultsImage(resultsFileName(firstAnalysis, secondAnalysis), file.value());
    if (!rows) return false;
    results = std::move(rows).value();
    return true;
}

}  // namespace qm
