#include "report/BatchIndex.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "io/FileIO.h"
#include "io/OutputFolder.h"
#include "io/Paths.h"
#include "report/HtmlReport.h"
#include "report/JsonEvents.h"
#include "report/HtmlText.h"
#include "report/ResultsFile.h"

namespace qm {

namespace {

using Json = nlohmann::ordered_json;

// parseBatchIndex compares the "format" field with this text exactly before it looks at anything
// else.
constexpr const char* IndexFormat = "quillmere batch index";

// The reader finds a state by comparing the text with batchStateName of each entry here, so a new
// state must be added to this list or its pairs are refused as having an unknown status.
const BatchPairState States[] = {BatchPairState::Compared, BatchPairState::UpToDate, BatchPairState::Failed};

Json pairJson(const BatchPairEntry& p) {
    Json j = Json::object();
    j["number"] = p.number;
    j["old"] = p.oldPath;
    j["new"] = p.newPath;
    j["folder"] = p.folder;
    j["status"] = batchStateName(p.state);
    j["error"] = p.state == BatchPairState::Failed ? Json(p.error) : Json(nullptr);
    if (p.counts) {
        Json counts = Json::object();
        for (size_t k = 0; k < 6; ++k) counts[categoryName(k, CategoryWording::BySide)] = (*p.counts)[k];
        j["counts"] = counts;
    } else {
        j["counts"] = nullptr;
    }
    j["report"] = p.report ? Json(p.folder + "/report/index.html") : Json(nullptr);
    // Milliseconds are all a person reads; the fixed precision keeps reruns' files comparable.
    j["seconds"] = std::round(p.seconds * 1000) / 1000;
    return j;
}

/// The checks of one reader: each failure is the first problem found, naming the field.
struct Reader {
    std::string path;
    std::string problem;

    // Keeps only the first problem, since later ones may just follow from it. It returns false so
    // that a check can report and give up in one return statement.
    bool fail(const std::string& what) {
        if (problem.empty()) problem = what;
        return false;
    }
    // The returned pointer points into the parsed document and is valid only while that document
    // lives. A null return means the problem has already been recorded, so callers need not report
    // it again.
    const Json* field(const Json& object, const char* name, const char* where) {
        auto it = object.find(name);
        if (it == object.end()) {
            fail(std::string(where) + ": no \"" + name + "\"");
            return nullptr;
        }
        return &*it;
    }
    bool text(const Json& object, const char* name, const char* where, std::string& out) {
        const Json* f = field(object, name, where);
        if (!f) return false;
        if (!f->is_string()) return fail(std::string(where) + ": \"" + name + "\" is not a string");
        out = f->get<std::string>();
        return true;
    }
    bool count(const Json& object, const char* name, const char* where, uint32_t& out) {
        const Json* f = field(object, name, where);
        if (!f) return false;
        // The parser stores a whole number without a sign as unsigned, so -1 and 3.0 are refused
        // here. The value is compared as 64 bits first: 4294967296 would otherwise be cut to 0 by
        // the 32-bit read below.
        if (!f->is_number_unsigned() || f->get<uint64_t>() > UINT32_MAX)
            return fail(std::string(where) + ": \"" + name + "\" is not a count");
        out = f->get<uint32_t>();
        return true;
    }
    bool names(const Json& object, const char* name, std::vector<std::string>& out) {
        const Json* f = field(object, name, "the index");
        if (!f) return false;
        if (!f->is_array()) return fail(std::string("\"") + name + "\" is not a list");
        for (const Json& n : *f) {
            if (!n.is_string()) return fail(std::string("\"") + name + "\" holds a value that is not a string");
            out.push_back(n.get<std::string>());
        }
        return true;
    }

    bool pair(const Json& j, BatchPairEntry& p) {
        if (!j.is_object()) return fail("a pair is not an object");
        const char* where = "a pair";
        std::string status;
        if (!count(j, "number", where, p.number) || !text(j, "old", where, p.oldPath) ||
            !text(j, "new", where, p.newPath) || !text(j, "folder", where, p.folder) ||
            !text(j, "status", where, status))
            return false;
        bool known = false;
        for (BatchPairState s : States)
            if (status == batchStateName(s)) {
                p.state = s;
                known = true;
            }
        if (!known) return fail("pair " + std::to_string(p.number) + ": unknown status \"" + status + "\"");
        // The page links each pair's report through its folder: it must stay inside OUT.
        if (!isPlainRelativePath(p.oldPath) || p.folder != "pairs/" + p.oldPath)
            return fail("pair " + std::to_string(p.number) + ": its \"folder\" is not \"pairs/\" and its old path, "
                        "a relative path without \".\" or \"..\"");
        if (p.state == BatchPairState::Failed && !text(j, "error", where, p.error)) return false;
        const Json* counts = field(j, "counts", where);
        if (!counts) return false;
        if (counts->is_object()) {
            std::array<uint32_t, 6> c{};
            for (size_t k = 0; k < 6; ++k)
                if (!count(*counts, categoryName(k, CategoryWording::BySide), "a pair's counts", c[k])) return false;
            p.counts = c;
        } else if (!counts->is_null()) {
            return fail("pair " + std::to_string(p.number) + ": \"counts\" is neither an object nor null");
        }
        if (p.state != BatchPairState::Failed && !p.counts)
            return fail("pair " + std::to_string(p.number) + ": no counts for a pair that did not fail");
        const Json* report = field(j, "report", where);
        if (!report) return false;
        if (!report->is_string() && !report->is_null())
            return fail("pair " + std::to_string(p.number) + ": \"report\" is neither a string nor null");
        p.report = report->is_string();
        const Json* seconds = field(j, "seconds", where);
        if (!seconds) return false;
        if (!seconds->is_number() || !(seconds->get<double>() >= 0))
            return fail("pair " + std::to_string(p.number) + ": \"seconds\" is not a time");
        p.seconds = seconds->get<double>();
        return true;
    }
};

/// Follows only the nesting of a JSON text, stopping at the first value nested too deep.
class NestingCheck : public JsonEvents {
public:
    bool start_object(std::size_t) override { return deeper(); }
    bool end_object() override { return --depth_, true; }
    bool start_array(std::size_t) override { return deeper(); }
    bool end_array() override { return --depth_, true; }

private:
    bool deeper() {
        if (++depth_ <= BatchJsonDepthLimit) return true;
        problem = "nested deeper than " + std::to_string(BatchJsonDepthLimit) + " levels";
        return false;
    }
    int depth_ = 0;
};

/// `path` for an href: every byte but the unreserved ones and '/' percent-encoded.
std::string urlPath(const std::string& path) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string secondsText(double s) {
    char buffer[32];
    // One decimal is kept, so 3.27 gives "3.3 s". A very large value is cut to fit the buffer and
    // still ends in a NUL.
    std::snprintf(buffer, sizeof buffer, "%.1f s", s);
    return buffer;
}

}  // namespace

const char* batchStateName(BatchPairState state) {
    switch (state) {
        case BatchPairState::Compared: return "compared";
        case BatchPairState::UpToDate: return "up to date";
        case BatchPairState::Failed: return "failed";
    }
    // Reached only by a value outside the enumeration, which is then named as a failure.
    return "failed";
}

std::string batchIndexJson(const BatchIndex& index) {
    Json j = Json::object();
    j["format"] = IndexFormat;
    j["version"] = 1;
    j["old"] = index.oldDir;
    j["new"] = index.newDir;
    // The "shard" key is left out for a whole index, and the reader then leaves both numbers at 0.
    if (index.shards) j["shard"] = Json{{"number", index.shard}, {"count", index.shards}};
    j["pair_count"] = index.pairCount;
    Json pairs = Json::array();
    uint32_t failed = 0;
    for (const BatchPairEntry& p : index.pairs) {
        pairs.push_back(pairJson(p));
        if (p.state == BatchPairState::Failed) ++failed;
    }
    j["failed"] = failed;
    j["pairs"] = std::move(pairs);
    j["old_only"] = index.oldOnly;
    j["new_only"] = index.newOnly;
    // Names are bytes of the file system: those that are not UTF-8 are written with U+FFFD.
    return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Status checkJsonNesting(const std::string& path, std::string_view text) {
    NestingCheck check;
    if (!Json::sax_parse(text, &check) || !check.problem.empty())
        return Error{path, std::nullopt, check.problem.empty() ? "not JSON" : check.problem};
    return {};
}

Result<BatchIndex> parseBatchIndex(const std::string& path, const std::string& text) {
    if (Status nesting = checkJsonNesting(path, text); !nesting)
        return Error{path, std::nullopt, "not a batch index: " + nesting.error().what};
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded()) return Error{path, std::nullopt, "not a batch index: the text is not JSON"};
    if (!j.is_object() || !j.contains("format") || j["format"] != IndexFormat)
        return Error{path, std::nullopt, "not a batch index (no \"format\": \"quillmere batch index\")"};
    if (!j.contains("version") || j["version"] != 1)
        return Error{path, std::nullopt, "a batch index of another version (this program reads version 1)"};
    Reader r{path, {}};
    BatchIndex index;
    bool ok = r.text(j, "old", "the index", index.oldDir) && r.text(j, "new", "the index", index.newDir) &&
              r.count(j, "pair_count", "the index", index.pairCount) && r.names(j, "old_only", index.oldOnly) &&
              r.names(j, "new_only", index.newOnly);
    if (ok && j.contains("shard")) {
        const Json& s = j["shard"];
        ok = s.is_object() ? r.count(s, "number", "the shard", index.shard) && r.count(s, "count", "the shard", index.shards)
                           : r.fail("\"shard\" is not an object");
        if (ok && (index.shards == 0 || index.shard == 0 || index.shard > index.shards))
            ok = r.fail("shard " + std::to_string(index.shard) + "/" + std::to_string(index.shards) + " is not a shard");
    }
    const Json* pairs = ok ? r.field(j, "pairs", "the index") : nullptr;
    if (ok && pairs && !pairs->is_array()) ok = r.fail("\"pairs\" is not a list");
    if (ok && pairs) {
        for (const Json& p : *pairs) {
            BatchPairEntry entry;
            if (!r.pair(p, entry)) break;
            if (entry.number == 0 || entry.number > index.pairCount) {
                r.fail("pair number " + std::to_string(entry.number) + " is not in 1.." + std::to_string(index.pairCount));
                break;
            }
            index.pairs.push_back(std::move(entry));
        }
    }
    if (!r.problem.empty()) return Error{path, std::nullopt, "damaged batch index: " + r.problem};
    return index;
}

std::string batchIndexPage(const BatchIndex& index) {
    uint32_t failed = 0;
    std::array<uint64_t, 6> totals{};
    for (const BatchPairEntry& p : index.pairs) {
        if (p.state == BatchPairState::Failed) ++failed;
        if (p.counts)
            for (size_t k = 0; k < 6; ++k) totals[k] += (*p.counts)[k];
    }
    std::string title = "quillmere batch: " + htmlText(index.oldDir) + " \xE2\x86\x92 " + htmlText(index.newDir);
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
        "</title>\n<link rel=\"stylesheet\" href=\"assets/report.css\">\n"
        "<style>\n"
        "table.rows th, table.rows td { white-space: nowrap; }\n"
        "table.rows td.failed { background: var(--c4); }\n"
        "table.rows td.error { color: #8a0000; white-space: pre-wrap; font-family: \"DejaVu Sans Mono\", monospace; font-size: 0.85rem; }\n"
        "table.rows th.num { text-align: right; }\n"
        ".only { margin: 0.5rem 1rem; }\n.only ul { margin: 0.2rem 0; font-family: \"DejaVu Sans Mono\", monospace; }\n"
        "</style>\n</head>\n<body>\n<header>\n<h1>" + title + "</h1>\n";
    out += "<p class=\"time\">" + std::to_string(index.pairs.size()) + (index.pairs.size() == 1 ? " pair" : " pairs");
    if (failed) out += ", <strong>" + std::to_string(failed) + " failed</strong>";
    out += "; " + std::to_string(index.oldOnly.size()) + " only in the old folder, " +
           std::to_string(index.newOnly.size()) + " only in the new one</p>\n";
    out += "<ul class=\"categories\">\n";
    for (size_t k = 0; k < 6; ++k)
        out += "<li class=\"c" + std::to_string(k) + "\"><span class=\"label\">" +
               categoryName(k, CategoryWording::ByVersion) + "</span> <span class=\"count\">" +
               std::to_string(totals[k]) + "</span></li>\n";
    out += "</ul>\n</header>\n";
    out += "<table class=\"rows\">\n<tr><th class=\"num\">#</th><th>old</th><th>new</th><th>status</th>";
    for (size_t k = 0; k < 6; ++k)
        out += "<th class=\"num\">" + std::string(categoryName(k, CategoryWording::ByVersion)) + "</th>";
    out += "<th class=\"num\">time</th></tr>\n";
    for (const BatchPairEntry& p : index.pairs) {
        out += "<tr><td class=\"num\">" + std::to_string(p.number) + "</td><td class=\"name\">";
        if (p.report)
            out += "<a href=\"" + htmlText(urlPath(p.folder + "/report/index.html")) + "\">" + htmlText(p.oldPath) + "</a>";
        else
            out += htmlText(p.oldPath);
        out += "</td><td class=\"name\">" + htmlText(p.newPath) + "</td>";
        if (p.state == BatchPairState::Failed) {
            out += "<td class=\"failed\">failed</td><td class=\"error\" colspan=\"7\">" + htmlText(p.error) + "</td></tr>\n";
            continue;
        }
        out += std::string("<td>") + batchStateName(p.state) + "</td>";
        for (size_t k = 0; k < 6; ++k) out += "<td class=\"num\">" + std::to_string((*p.counts)[k]) + "</td>";
        out += "<td class=\"num\">" + secondsText(p.seconds) + "</td></tr>\n";
    }
    out += "</table>\n";
    auto only = [&](const std::vector<std::string>& names, const char* what) {
        if (names.empty()) return;
        out += "<div class=\"only\"><h2>" + std::string(what) + "</h2>\n<ul>\n";
        for (const std::string& n : names) out += "<li>" + htmlText(n) + "</li>\n";
        out += "</ul></div>\n";
    };
    only(index.oldOnly, "Only in the old folder");
    only(index.newOnly, "Only in the new folder");
    out += "</body>\n</html>\n";
    return out;
}

Status writeBatchIndex(const std::string& outDir, const BatchIndex& index) {
    if (Status s = makeFolderBelow(outDir, "assets"); !s) return s;
    for (const EmbeddedFile& f : htmlReportAssets())
        if (std::string(f.name) == "report.css")
            if (Status s = writeOwnFile(pathInDirectory(outDir, "assets/report.css"), std::string_view(f.data, f.size)); !s)
                return s;
    if (Status s = writeOwnFile(pathInDirectory(outDir, "index.json"), batchIndexJson(index)); !s) return s;
    return writeOwnFile(pathInDirectory(outDir, "index.html"), batchIndexPage(index));
}

}  // namespace qm
