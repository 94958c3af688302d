/*
 * Answers forms, file requests and choosers from three queues filled beforehand, each request
 * taking the front entry of its own queue. An empty queue means cancel, so answers must be queued
 * in the order in which the program asks. Forms and choosers are recorded before their answer is
 * looked at, so cancelled ones show up in the record too.
 */
#include "ui/ScriptedUi.h"

#include <cerrno>
#include <cstdlib>

namespace qm {

namespace {

/// A decimal or 0x-hexadecimal number, optionally signed; false when the whole text is not one.
bool parseNumber(const std::string& text, int64_t lo, int64_t hi, int64_t& out) {
    if (text.empty()) return false;
    const char* s = text.c_str();
    bool negative = false;
    if (*s == '-' || *s == '+') {
        negative = *s == '-';
        ++s;
    }
    int base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    }
    // strtoull would itself accept a second sign or a leading blank, and would read the nothing
    // after "-" or "0x" as 0.
    if (*s == '\0' || *s == '-' || *s == '+' || *s == ' ') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s, &end, base);
    if (errno != 0 || *end != '\0') return false;
    // Above INT64_MAX the cast below would not keep the value; within it the negation cannot
    // overflow.
    if (v > static_cast<unsigned long long>(INT64_MAX)) return false;
    int64_t value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    if (value < lo || value > hi) return false;
    out = value;
    return true;
}

}  // namespace

void ScriptedUi::showMessage(const std::string& text) {
    messages_ += text;
    if (echo_) {
        std::fwrite(text.data(), 1, text.size(), echo_);
        std::fflush(echo_);
    }
}

int ScriptedUi::askForm(const std::string& form, std::vector<FormField>& fields) {
    formsShown_.push_back(form);
    if (forms_.empty()) return 0;
    FormAnswer answer = std::move(forms_.front());
    forms_.pop_front();
    // A refused form has still used up its queue entry.
    if (!answer.confirm) return 0;
    // Surplus values are ignored, and fields without a value stay as they are.
    for (size_t i = 0; i < fields.size() && i < answer.values.size(); ++i) {
        FormField& f = fields[i];
        const std::string& v = answer.values[i];
        int64_t n = 0;
        switch (f.kind) {
            case FormField::Kind::Integer:
                if (f.integer && parseNumber(v, INT32_MIN, INT32_MAX, n))
                    *f.integer = static_cast<int>(n);
                break;
            case FormField::Kind::Address:
                if (f.address && parseNumber(v, 0, 0xFFFFFFFFll, n))
                    *f.address = static_cast<uint32_t>(n);
                break;
            case FormField::Kind::Text:
                if (f.text) {
                    std::string t = v.substr(0, v.find('\0'));
                    // One byte is kept for the terminator: a maxLength of 8 leaves 7 characters,
                    // and 0 leaves an empty text.
                    size_t room = f.maxLength > 0 ? f.maxLength - 1 : 0;
                    if (t.size() > room) t.resize(room);
                    *f.text = t;
                }
                break;
        }
    }
    return 1;
}

std::optional<std::string> ScriptedUi::askFile(bool, const std::string&, const std::string&) {
    if (files_.empty()) return std::nullopt;
    std::optional<std::string> path = std::move(files_.front());
    files_.pop_front();
    return path;
}

uint32_t ScriptedUi::chooseFromList(const ChooserSpec& chooser) {
    formsShown_.push_back(chooser.title);
    size_t columns = chooser.widths.empty() ? 5 : chooser.widths.size();
    uint32_t count = chooser.rowCount ? chooser.rowCount() : 0;
    std::vector<std::vector<std::string>> rows;
    if (chooser.rowText) {
        rows.reserve(static_cast<size_t>(count) + 1);
        // The 64-bit counter lets the loop end even when count is the largest 32-bit number.
        for (uint64_t row = 0; row <= count; ++row) {
            std::vector<std::string> cells(columns);
            chooser.rowText(static_cast<uint32_t>(row), cells);
            rows.push_back(std::move(cells));
        }
    }
    choosers_.push_back(std::move(rows));

    std::vector<uint32_t> picks;
    if (!choices_.empty()) {
        picks = std::move(choices_.front());
        choices_.pop_front();
    }
    uint32_t chosen = 0;
    // Picks {3, 5} call onEnter for 3 and then 5 and return 5; {3, 0} calls it for 3 only and
    // returns 0.
    for (uint32_t row : picks) {
        chosen = row;
        if (row == 0) break;
        // The row count may change while the chooser is open (an enter callback may act on it).
        uint32_t now = chooser.rowCount ? chooser.rowCount() : 0;
        if (row <= now && chooser.onEnter) chooser.onEnter(row);
    }
    // Runs once after the picks, on a cancelled chooser as well.
    if (chooser.onClose) chooser.onClose();
    return chosen;
}

}  // namespace qm
