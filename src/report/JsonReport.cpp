/*
 * Builds the JSON text of a comparison in memory and writes it to a file. comparisonJson indexes
 * the functions of each side by start address in a SetView, then goes through the rows, looking up
 * both functions and, for a paired row, the note kept for its match. The text is put together by
 * hand, so strings must go through quote and measures through number to stay valid JSON.
 * JsonReportWriter::write turns a failed write into a message.
 */
#include "report/JsonReport.h"

#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "io/FileIO.h"
#include "report/LogFile.h"
#include "report/ResultsFile.h"

namespace qm {

namespace {

/// A JSON string. Bytes outside ASCII are taken as Latin-1 (names in analyses are bytes, not
/// always UTF-8), so every output is valid JSON.
void quote(std::string& out, std::string_view text) {
    out.push_back('"');
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}

void number(std::string& out, double v) {
    // JSON has no NaN or infinity, and a negative value stands for "not known", so all of them
    // become null. Other values get four decimals: two thirds is written 0.6667.
    if (v < 0 || !std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    out += buf;
}

// One side of the comparison, with its functions found by start address. It refers to the set and
// the features without copying them, so both must outlive it. The keys are analysed addresses, as
// the rows hold them; origin is applied only when an address or name is written.
struct SetView {
    const FunctionSet& set;
    const FeatureSet& features;
    AddressOrigin origin;  ///< the addresses are shown as the program has them
    std::unordered_map<uint32_t, uint32_t> byStart;

    SetView(const FunctionSet& s, const FeatureSet& f, const AddressOrigin& o) : set(s), features(f), origin(o) {
        // The stored index serves both the records and the features. If two records shared a
        // start, emplace would keep the first.
        for (uint32_t i = 0; i < set.records.count(); ++i) byStart.emplace(set.records.get(i)->startAddress, i);
    }

    /// The function at `start` as a JSON object, or null.
    void function(std::string& out, uint32_t start, bool present) const {
        // `present` is false for the side an unmatched row lacks, so the address in that row is
        // not looked up. A start that is not in the index also gives null.
        auto it = present ? byStart.find(start) : byStart.end();
        if (it == byStart.end()) {
            out += "null";
            return;
        }
        const FunctionRecord& r = *set.records.get(it->second);
        // Features are matched to records by position, which holds only when both lists have the
        // same length. Otherwise the names come from the record alone.
        const FunctionFeatures* f =
            features.functions.size() == set.records.count() ? &features.functions[it->second] : nullptr;
        char address[24];
        // At least eight digits, more when needed: 0x401000 is written 0x00401000. The prefix, 16
        // digits and the terminator fit in 24 bytes.
        std::snprintf(address, sizeof address, "0x%08llX", static_cast<unsigned long long>(origin.own(r.startAddress)));
        out += "{\"address\": \"";
        out += address;
        out += "\", \"name\": ";
        // The first name in the features is preferred to the record's own, and the demangled name
        // below follows the same order.
        quote(out, ownStartName(f && !f->names.empty() ? std::string_view(f->names.front()) : std::string_view(r.name),
                                r.startAddress, origin));
        out += ", \"demangled\": ";
        quote(out, f && !f->demangledName.empty() ? std::string_view(f->demangledName)
                                                  : std::string_view(r.demangledName));
        // Every name of the function, its aliases too (the variants of a constructor or a
        // destructor that share its body): one function with several names.
        out += ", \"names\": [";
        if (f && !f->names.empty()) {
            for (size_t k = 0; k < f->names.size(); ++k) {
                if (k) out += ", ";
                quote(out, ownStartName(f->names[k], r.startAddress, origin));
            }
        } else if (!r.name.empty()) {
            // Without features, the record's name is the only entry; if that is empty too, the
            // array stays empty.
            quote(out, ownStartName(r.name, r.startAddress, origin));
        }
        out += "]";
        out += ", \"blocks\": " + std::to_string(r.blocks.size());
        out += ", \"instructions\": " + std::to_string(r.instructionTotal) + "}";
    }
};

}  // namespace

std::string comparisonJson(const ComparisonResult& result) {
    const MatchState& ms = result.match;
    SetView first(ms.firstSet, ms.firstFeatures, result.firstOrigin);
    SetView second(ms.secondSet, ms.secondFeatures, result.secondOrigin);
    const ResultLists& rows = result.rows;
    std::string out = "{\n  \"format\": \"quillmere comparison\",\n  \"version\": 1,\n  \"mode\": ";
    out += ms.extendedRan ? "\"default\"" : "\"exact\"";
    out += ",\n  \"first\": {\"analysis\": ";
    quote(out, result.firstAnalysis);
    out += ", \"functions\": " + std::to_string(ms.firstSet.records.count()) + "},\n  \"second\": {\"analysis\": ";
    quote(out, result.secondAnalysis);
    out += ", \"functions\": " + std::to_string(ms.secondSet.records.count()) + "},\n  \"rows\": [";
    for (uint32_t k = 0; k < rows.categories.count(); ++k) {
        uint32_t code = rows.categories.get(k);
        // Relies on the order of the category codes: those of paired rows go up to ResultChanged,
        // and the unmatched ones come after it.
        bool paired = code <= ResultChanged;
        uint32_t a = rows.firstAddresses.get(k);
        uint32_t b = rows.secondAddresses.get(k);
        // The comma goes before every row except the first, so none is left trailing.
        out += k == 0 ? "\n    {\"category\": " : ",\n    {\"category\": ";
        quote(out, categoryName(code, CategoryWording::BySide));
        out += ", \"first\": ";
        first.function(out, a, code != ResultUnmatchedSecond);
        out += ", \"second\": ";
        second.function(out, b, code != ResultUnmatchedFirst);
        const PairNote* note = nullptr;
        if (paired) {
            auto r = first.byStart.find(a);
            if (r != first.byStart.end()) {
                // Notes are keyed by the address of the first side's record, so the start address
                // is turned into an index and then into that record's pointer. If any lookup
                // fails, note stays null and the row is still written, with null measures.
                auto n = ms.pairNotes.find(ms.firstSet.records.get(r->second));
                if (n != ms.pairNotes.end()) note = &n->second;
            }
        }
        out += ", \"step\": ";
        if (note) quote(out, note->step);
        else out += "null";
        out += ", \"similarity\": ";
        // The -1 makes number write null.
        number(out, note ? note->similarity : -1);
        out += ", \"confidence\": ";
        number(out, note ? note->confidence : -1);
        // In exact mode these two keys are left out altogether, whereas an unmeasured pair in
        // default mode has them as null. Readers must accept both.
        if (ms.extendedRan) {
            // How much the pair changed, and how: the default mode measures every pair.
            bool measured = note && note->change >= 0;
            out += ", \"change\": ";
            if (measured) number(out, note->change);
            else out += "null";
            out += ", \"changeKind\": ";
            if (measured) quote(out, note->changeKind);
            else out += "null";
        }
        out += "}";
    }
    // Closes the array on its own line after rows; with no rows it reads "rows": [].
    out += rows.categories.count() ? "\n  ]\n}\n" : "]\n}\n";
    return out;
}

Status writeComparisonJson(const ComparisonResult& result, const std::string& path, bool ownName) {
    TemporaryFileOptions options;
    options.ownName = ownName;
    // The text is complete before the file is touched, so the whole report is held in memory once.
    return writeFileAtomically(path, comparisonJson(result), options);
}

// Prints only on failure, as a single "ERROR: " line, and returns false so the caller knows the
// output was not written.
bool JsonReportWriter::write(const ComparisonResult& result, MessageSink& messages) {
    Status written = writeComparisonJson(result, path_, ownName_);
    if (!written) {
        messages.print("ERROR: " + written.error().text() + "\n");
        return false;
    }
    return true;
}

}  // namespace qm
