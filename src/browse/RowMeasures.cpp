/*
 * Gives each row of a results list its similarity, confidence and change, taken either from the
 * notes of a comparison in memory or from a JSON file. For the file, an event-driven reader
 * collects the rows without building the whole document, and they are then checked one by one, in
 * order, against the results. Both ways return a vector as long as the category list and in the
 * same order, so a row's index serves for both.
 */
#include "browse/RowMeasures.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "analysis/Lookups.h"
#include "report/ResultsFile.h"

namespace qm {

// The vector starts out with the -1 defaults, and a row passed over by a `continue` keeps them, so
// positions never shift.
std::vector<RowMeasure> rowMeasuresOf(const MatchState& ws, const ResultLists& rows) {
    std::vector<RowMeasure> out(rows.categories.count());
    for (uint32_t i = 0; i < rows.categories.count(); ++i) {
        if (rows.categories.get(i) > ResultChanged) continue;
        const FunctionRecord* first = setRecordByStart(ws.firstSet, rows.firstAddresses.get(i));
        if (!first) continue;
        // The notes are keyed by the record's pointer, not by its address in the program, so the
        // lookup works only with records of this same `ws`.
        auto it = ws.pairNotes.find(first);
        if (it == ws.pairNotes.end()) continue;
        out[i] = {it->second.similarity, it->second.confidence, it->second.change};
    }
    return out;
}

namespace {

/// The rows of a comparison's JSON file, as its stream of events goes by: of each object of
/// the top object's "rows", the category, both addresses and the three measures.
class RowsReader : public nlohmann::json_sax<nlohmann::json> {
public:
    struct Row {
        std::string category;
        std::string addresses[2];
        RowMeasure measure;
    };
    std::vector<Row> rows;

    // Returning true lets the parser go on. A null measure is thereby ignored and stays at -1.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t v) override { return number(static_cast<double>(v)); }
    bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v)); }
    bool number_float(number_float_t v, const string_t&) override { return number(v); }
    bool string(string_t& v) override {
        // The depth tells where a value stands: the top object is 1, the "rows" array 2, a row's
        // object 3, and the object of one side 4. A "category" nested deeper is therefore not
        // taken for the row's own.
        if (inRow(3) && key_ == "category") rows.back().category = v;
        if (inRow(4) && key_ == "address" && (side_ == "first" || side_ == "second"))
            rows.back().addresses[side_ == "first" ? 0 : 1] = v;
        return true;
    }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        ++depth_;
        if (depth_ == 3 && rowsOpen_) rows.emplace_back();
        // The last key read is the one that opened this object, so it names the side. It must be
        // saved here, because the keys inside overwrite `key_`.
        if (depth_ == 4) side_ = key_;
        return true;
    }
    bool key(string_t& k) override {
        key_ = k;
        // Only keys of the top object are kept here, so that a "rows" array nested elsewhere does
        // not open the list.
        if (depth_ == 1) topKey_ = k;
        return true;
    }
    bool end_object() override {
        if (depth_ == 4) side_.clear();
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        ++depth_;
        if (depth_ == 2 && topKey_ == "rows") rowsOpen_ = true;
        return true;
    }
    bool end_array() override {
        // Must come before the depth is lowered: the "rows" array closes while the depth is still
        // 2, whereas arrays inside a row close at 4 or more.
        if (depth_ == 2) rowsOpen_ = false;
        --depth_;
        return true;
    }
    bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception&) override {
        errorAt_ = at;
        // False ends the parse, and `sax_parse` then returns false to readRowMeasures, which
        // reports the byte kept here.
        return false;
    }
    size_t errorAt() const { return errorAt_; }

private:
    bool inRow(int depth) const { return rowsOpen_ && depth_ == depth && !rows.empty(); }
    bool number(double v) {
        if (!inRow(3)) return true;
        RowMeasure& m = rows.back().measure;
        if (key_ == "similarity") m.similarity = v;
        if (key_ == "confidence") m.confidence = v;
        if (key_ == "change") m.change = v;
        return true;
    }
    // Counts open objects and arrays together, so both kinds of start and end must change it.
    int depth_ = 0;
    bool rowsOpen_ = false;
    std::string key_, topKey_, side_;
    size_t errorAt_ = 0;
};

/// The address a row of the JSON file gives ("0x00001000"), as a number; false when it is none.
bool addressOf(const std::string& text, uint64_t& out) {
    // At most 18 characters means "0x" and 16 digits, which fit in 64 bits. "0x00001000" gives
    // 4096; a bare "0x" is refused.
    if (text.size() < 3 || text.compare(0, 2, "0x") != 0 || text.size() > 18) return false;
    char* end = nullptr;
    out = std::strtoull(text.c_str() + 2, &end, 16);
    return *end == '\0';
}

}  // namespace

Result<std::vector<RowMeasure>> readRowMeasures(const std::string& path, const ResultLists& rows,
                                                const AddressOrigin& first, const AddressOrigin& second) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error{path, std::nullopt, "cannot open it"};
    RowsReader reader;
    if (!nlohmann::json::sax_parse(in, &reader))
        return Error{path, reader.errorAt(), "not a JSON file (at byte " + std::to_string(reader.errorAt()) + ")"};
    const uint32_t n = rows.categories.count();
    // Checked before the loop, which indexes the reader's rows by the results' row numbers.
    if (reader.rows.size() != n)
        return Error{path, std::nullopt,
                     "holds " + std::to_string(reader.rows.size()) + " rows, the results " + std::to_string(n)};
    std::vector<RowMeasure> out(n);
    for (uint32_t i = 0; i < n; ++i) {
        const RowsReader::Row& row = reader.rows[i];
        uint32_t code = rows.categories.get(i);
        bool same = row.category == categoryName(code, CategoryWording::BySide);
        const uint32_t addresses[2] = {rows.firstAddresses.get(i), rows.secondAddresses.get(i)};
        const AddressOrigin* origins[2] = {&first, &second};
        for (int k = 0; k < 2 && same; ++k) {
            // A row unmatched in the second program has no first side, and the reverse; the file
            // must then have left that address empty.
            bool has = k == 0 ? code != ResultUnmatchedSecond : code != ResultUnmatchedFirst;
            uint64_t a = 0;
            // An address may be the analysed one or the one its origin maps it to, as either form
            // may have been written.
            if (!has) same = row.addresses[k].empty();
            else same = addressOf(row.addresses[k], a) && (a == addresses[k] || a == origins[k]->own(addresses[k]));
        }
        if (!same) return Error{path, std::nullopt, "row " + std::to_string(i + 1) + " is not that of the results"};
        out[i] = row.measure;
    }
    return out;
}

}  // namespace qm
