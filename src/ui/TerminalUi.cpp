// The terminal rendering of forms, the file prompt and the list chooser: what is shown on the
// screen stream and how each answer line is read and checked.
#include "ui/TerminalUi.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "containers/Quoting.h"

namespace qm {

namespace {

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Lower-case digits without leading zeros, in a form that parseHexValue reads back.
std::string hexText(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

// Accepts a text that is a decimal int from end to end. `out` is written only on success, and
// callers rely on that to keep their old value after a wrong answer.
bool parseDecimal(const std::string& text, int& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    // errno reports values too large even for long long, and the range test then narrows to int.
    // The end pointer refuses trailing text such as "12x", and also "-", where strtoll converts
    // nothing and stops at the start.
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    // strtoll itself would skip a leading blank and take a plus sign.
    if (text[0] == ' ' || text[0] == '+') return false;
    out = static_cast<int>(v);
    return true;
}

// Ignores case and leaves `out` as it was when the word is not one of these.
bool parseYesNo(const std::string& text, int& out) {
    std::string t = text;
    // tolower is defined for unsigned char values and EOF, so a negative char must not reach it;
    // hence the parameter type.
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    if (t == "y" || t == "yes" || t == "1" || t == "x" || t == "on") { out = 1; return true; }
    if (t == "n" || t == "no" || t == "0" || t == "off") { out = 0; return true; }
    return false;
}

/// A cell cut or padded to `width` characters; a cut text ends in ".." to show it goes on.
std::string cell(const std::string& text, int width) {
    // A width below 1 counts as 1, so the size arithmetic below cannot wrap around.
    size_t w = static_cast<size_t>(width < 1 ? 1 : width);
    // The cell ends at its first zero byte, as a C string would.
    std::string t = plainText(text.substr(0, text.find('\0')));
    if (t.size() > w) {
        t.resize(w);
        // "longname" at width 6 becomes "long..". Below four characters the dots would take up
        // half the cell or more, so the text is simply cut.
        if (w >= 4) t.replace(w - 2, 2, "..");
    }
    t.append(w - t.size(), ' ');
    return t;
}

}  // namespace

// A page size of 0 becomes 20, since the chooser divides by it. When the answers do not come from
// a terminal, nothing shows them as they are typed, so readAnswer echoes each one after its
// prompt.
TerminalUi::TerminalUi(FILE* in, FILE* screen, FILE* messages, uint32_t pageSize)
    : in_(in), screen_(screen), messages_(messages), pageSize_(pageSize ? pageSize : 20),
      echo_(!isatty(fileno(in))) {}

void TerminalUi::showMessage(const std::string& text) {
    // No control byte of a name or a path in a message reaches the terminal; the line breaks
    // of the message itself stay.
    std::string shown = plainText(text, LineBreaks::Kept);
    std::fwrite(shown.data(), 1, shown.size(), messages_);
    std::fflush(messages_);
}

void TerminalUi::screen(const std::string& text) {
    // The two streams buffer separately. Flushing the messages first keeps earlier ones ahead of
    // the text written here.
    if (messages_ != screen_) std::fflush(messages_);
    std::string shown = plainText(text, LineBreaks::Kept);
    std::fwrite(shown.data(), 1, shown.size(), screen_);
    std::fflush(screen_);
}

// Reads one answer up to the newline, which is not stored. End of input before any byte counts as
// Cancel, so that a question repeated after wrong answers stops when the input runs out. A last
// line without a newline is still an answer.
TerminalUi::Read TerminalUi::readAnswer(std::string& line) {
    line.clear();
    bool any = false;
    int c;
    while ((c = std::fgetc(in_)) != EOF) {
        any = true;
        if (c == '\n') break;
        line += static_cast<char>(c);
    }
    if (!any) {
        screen("\n");
        return Read::Cancel;
    }
    // Drops the carriage return of a CR LF line end before the comparison below; otherwise
    // "cancel" from such input would not be recognised.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (echo_) screen(line + "\n");
    // The word must match exactly, in lower case and without blanks around it. A line that begins
    // with the Escape byte cancels too.
    if (line == "cancel" || (!line.empty() && line[0] == '\x1b')) return Read::Cancel;
    return Read::Line;
}

// Parses the form, checks it against the fields, prints it with the current values and then asks
// for each value in turn. Returns 1 when every question was answered, and 0 on cancel, on a form
// that does not parse or on fields that do not match. In the cases that return 0 the caller's
// values are untouched.
int TerminalUi::askForm(const std::string& form, std::vector<FormField>& fields) {
    Result<ParsedForm> read = parseForm(form);
    if (!read) {
        screen("form \"" + formTitle(form) + "\": " + read.error().text() + "\n");
        return 0;
    }
    const ParsedForm& parsed = read.value();
    // Control k belongs to field k, and a whole radio or check group takes one field. The loop
    // below runs only while `fits` holds, so with unequal counts it does not index either list.
    bool fits = parsed.controls.size() == fields.size();
    for (size_t k = 0; fits && k < fields.size(); ++k) {
        const FormField& f = fields[k];
        switch (parsed.controls[k].kind) {
            case FormControl::Kind::Text: fits = f.kind == FormField::Kind::Text && f.text; break;
            case FormControl::Kind::Address: fits = f.kind == FormField::Kind::Address && f.address; break;
            // Both kinds of group and both kinds of number are held in an int. The pointer must be
            // set as well, because a field without it has nowhere to put the answer.
            default: fits = f.kind == FormField::Kind::Integer && f.integer; break;
        }
    }
    if (!fits) {
        screen("form \"" + parsed.title + "\": its controls do not match the values given to it\n");
        return 0;
    }

    // Working copies: the fields change only when the whole form is answered.
    std::vector<int> integers(fields.size(), 0);
    std::vector<std::string> texts(fields.size());
    std::vector<uint32_t> addresses(fields.size(), 0);
    for (size_t k = 0; k < fields.size(); ++k) {
        if (fields[k].integer) integers[k] = *fields[k].integer;
        if (fields[k].text) texts[k] = *fields[k].text;
        if (fields[k].address) addresses[k] = *fields[k].address;
    }

    // The form as it stands.
    std::string shown = "\n== " + parsed.title + " ==\n";
    std::string body;
    walkForm(
        parsed,
        [&](std::string_view text) {
            for (char c : text) body += c == '\t' ? ' ' : c;
        },
        [&](size_t k) {
            const FormControl& ctl = parsed.controls[k];
            switch (ctl.kind) {
                case FormControl::Kind::RadioGroup:
                    // The number shown before each button is its index from 0, which is also the
                    // value stored and an answer the prompt accepts. The heading is not printed
                    // here because it already stands in the body text before the marker.
                    for (size_t j = 0; j < ctl.items.size(); ++j)
                        body += "\n    " + std::to_string(j) + (integers[k] == static_cast<int>(j) ? " (*) " : " ( ) ") +
                                ctl.items[j];
                    break;
                case FormControl::Kind::CheckGroup:
                    // Bit j of the value belongs to box j, so 5 ticks boxes 0 and 2. The first box
                    // stays on the line of its heading, and the others get lines of their own.
                    for (size_t j = 0; j < ctl.items.size(); ++j)
                        body += std::string(j ? "\n    " : "") + ((integers[k] >> j) & 1 ? "[x] " : "[ ] ") + ctl.items[j];
                    break;
                case FormControl::Kind::Text: body += ctl.label + ": [" + plainText(texts[k]) + "]"; break;
                case FormControl::Kind::Address: body += ctl.label + ": [" + hexText(addresses[k]) + "]"; break;
                case FormControl::Kind::HexNumber: body += ctl.label + ": [" + hexText(static_cast<uint32_t>(integers[k])) + "]"; break;
                case FormControl::Kind::DecimalNumber: body += ctl.label + ": [" + std::to_string(integers[k]) + "]"; break;
            }
        });
    // No blanks at line ends, at most one empty line in a row, none at the end.
    std::string tidy;
    size_t newlines = 0;
    for (char c : body) {
        if (c == '\n')
            while (!tidy.empty() && tidy.back() == ' ') tidy.pop_back();
        // Counts adjacent newlines and drops the third and later ones, so "a\n\n\n\nb" becomes
        // "a\n\nb".
        newlines = c == '\n' ? newlines + 1 : 0;
        if (newlines <= 2) tidy += c;
    }
    while (!tidy.empty() && (tidy.back() == '\n' || tidy.back() == ' ')) tidy.pop_back();
    shown += tidy + "\n\n(Enter keeps the value in brackets; \"cancel\" cancels the form)\n";
    screen(shown);

    std::string line;
    for (size_t k = 0; k < fields.size(); ++k) {
        const FormControl& ctl = parsed.controls[k];
        // Check boxes are asked one by one; every other control once.
        size_t asks = ctl.kind == FormControl::Kind::CheckGroup ? ctl.items.size() : 1;
        for (size_t j = 0; j < asks; ++j) {
            // Repeats one question until its answer is accepted. A `break` inside the inner
            // switches leaves just the switch; `reason` then decides whether the question is asked
            // again.
            for (;;) {
                std::string prompt;
                switch (ctl.kind) {
                    case FormControl::Kind::RadioGroup:
                        prompt = (ctl.label.empty() ? std::string("choice") : ctl.label) + " (0-" +
                                 std::to_string(ctl.items.empty() ? 0 : ctl.items.size() - 1) + ") [" +
                                 std::to_string(integers[k]) + "]: ";
                        break;
                    case FormControl::Kind::CheckGroup:
                        prompt = ctl.items[j] + " (y/n) [" + ((integers[k] >> j) & 1 ? "y" : "n") + "]: ";
                        break;
                    case FormControl::Kind::Text: prompt = ctl.label + " [" + plainText(texts[k]) + "]: "; break;
                    case FormControl::Kind::Address: prompt = ctl.label + " [" + hexText(addresses[k]) + "]: "; break;
                    case FormControl::Kind::HexNumber:
                        prompt = ctl.label + " [" + hexText(static_cast<uint32_t>(integers[k])) + "]: ";
                        break;
                    case FormControl::Kind::DecimalNumber:
                        prompt = ctl.label + " [" + std::to_string(integers[k]) + "]: ";
                        break;
                }
                screen(prompt);
                // Answers given so far are in the working copies alone, so returning here discards
                // them all.
                if (readAnswer(line) == Read::Cancel) return 0;
                // For a check group this keeps the current box, and the next one is still asked.
                if (line.empty()) break;  // keep the value
                std::string reason;
                switch (ctl.kind) {
                    case FormControl::Kind::RadioGroup: {
                        int v = -1;
                        // An answer may be a button's exact label or its index. Labels are tried
                        // first, so a button labelled "1" at index 0 is picked by "1". v stays -1
                        // without a match, which sends the answer on to the number test.
                        for (size_t n = 0; n < ctl.items.size(); ++n)
                            if (trim(line) == ctl.items[n]) v = static_cast<int>(n);
                        if (v < 0 && (!parseDecimal(trim(line), v) || v < 0 || v >= static_cast<int>(ctl.items.size())))
                            reason = "answer with a number from 0 to " + std::to_string(ctl.items.size() - 1);
                        else integers[k] = v;
                        break;
                    }
                    case FormControl::Kind::CheckGroup: {
                        int v = 0;
                        if (!parseYesNo(trim(line), v)) reason = "answer y or n";
                        else integers[k] = v ? (integers[k] | (1 << j)) : (integers[k] & ~(1 << j));
                        break;
                    }
                    case FormControl::Kind::Text: {
                        // Enter keeps the old text, so a pair of quotes is the way to ask for an
                        // empty one. The line is not trimmed, and blanks at its ends become part
                        // of the text.
                        std::string t = line == "\"\"" ? std::string() : line;
                        // Leaves one byte of the field's buffer for the terminating zero: a
                        // maxLength of 8 keeps 7 characters. The test for 0 keeps the unsigned
                        // subtraction from wrapping.
                        size_t room = fields[k].maxLength > 0 ? fields[k].maxLength - 1 : 0;
                        if (t.size() > room) t.resize(room);
                        texts[k] = t;
                        break;
                    }
                    case FormControl::Kind::Address:
                        // parseHexValue trims the line itself and writes its result only on
                        // success, so a refused answer leaves the old address for the next prompt.
                        if (!parseHexValue(line, addresses[k])) reason = "answer with a hexadecimal address";
                        break;
                    case FormControl::Kind::HexNumber: {
                        uint32_t v = 0;
                        // All 32 bits are accepted. "ffffffff" is stored as -1 in the int, and the
                        // cast back to uint32_t in the prompt shows it as 0xffffffff again.
                        if (!parseHexValue(line, v)) reason = "answer with a hexadecimal number";
                        else integers[k] = static_cast<int>(v);
                        break;
                    }
                    case FormControl::Kind::DecimalNumber:
                        // Parsing straight into the working copy is fine because parseDecimal does
                        // not touch it on failure.
                        if (!parseDecimal(trim(line), integers[k])) reason = "answer with a decimal number";
                        break;
                }
                if (reason.empty()) break;
                screen("  ? " + reason + "\n");
            }
        }
    }
    // The one place where the caller's values change, reached after the last question has been
    // answered.
    for (size_t k = 0; k < fields.size(); ++k) {
        if (fields[k].integer) *fields[k].integer = integers[k];
        if (fields[k].text) *fields[k].text = texts[k];
        if (fields[k].address) *fields[k].address = addresses[k];
    }
    return 1;
}

// Shows `defaultOrMask` as a hint and does not return it: an empty answer cancels, even when a
// default is displayed. The path comes back as typed, with any blanks at its ends. `forSaving`
// changes just the wording.
std::optional<std::string> TerminalUi::askFile(bool forSaving, const std::string& defaultOrMask,
                                               const std::string& prompt) {
    std::string shown = "\n" + prompt;
    if (!defaultOrMask.empty()) shown += " (" + defaultOrMask + ")";
    shown += forSaving ? "\nfile to write (Enter or \"cancel\" cancels): " : "\nfile (Enter or \"cancel\" cancels): ";
    screen(shown);
    std::string line;
    if (readAnswer(line) == Read::Cancel || line.empty()) return std::nullopt;
    return line;
}

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

/// True when `text` is a non-empty run of hexadecimal digits (an address cell).
bool isHex(const std::string& text) {
    // At most 16 digits, so the conversion in cellBefore fits in 64 bits.
    return !text.empty() && text.size() <= 16 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

/// Sort order of two cells of one column: addresses by value, other text by its lower case; a
/// "-" (the side an unmatched row lacks) and an empty cell last.
bool cellBefore(const std::string& a, const std::string& b) {
    bool noA = a.empty() || a == "-", noB = b.empty() || b == "-";
    // Two missing cells compare as equal, and the stable sort then leaves them in list order.
    if (noA || noB) return !noA && noB;
    if (isHex(a) && isHex(b)) return std::strtoull(a.c_str(), nullptr, 16) < std::strtoull(b.c_str(), nullptr, 16);
    return lower(a) < lower(b);
}

/// The action an answer names: its key alone, or its key, blanks and more.
const ChooserAction* actionOf(const ChooserSpec& chooser, const std::string& answer) {
    // Takes the first action that fits: the key "k" matches "k" and "k 5" but not "kk". An empty
    // key would fit any answer, so it is skipped. The chooser handles its own commands c, f, a, w
    // and s before it comes here, so an action with one of those keys is not reached.
    for (const ChooserAction& a : chooser.actions) {
        if (a.key.empty() || answer.compare(0, a.key.size(), a.key) != 0) continue;
        if (answer.size() == a.key.size() || answer[a.key.size()] == ' ') return &a;
    }
    return nullptr;
}

}  // namespace

// Shows the list a page at a time and runs commands until a row is picked or the chooser is
// cancelled. Returns the row's number in the whole list, counted from 1, or 0 for cancel. `shown`
// holds the row numbers on view, `page` counts from 0 within it, and `def` is the row that Enter
// picks. Commands change these and set `show` to have the page drawn again.
uint32_t TerminalUi::chooseFromList(const ChooserSpec& chooser) {
    std::vector<int> widths = chooser.widths;
    // Without widths the list has one column of 40 characters.
    if (widths.empty()) widths.assign(1, 40);
    auto cellsOf = [&](uint32_t row) {
        std::vector<std::string> cells(widths.size());
        if (chooser.rowText) chooser.rowText(row, cells);
        // The callback may have resized the vector. Restoring one cell per column lets the
        // filters, the sort and the drawing index it without checks.
        cells.resize(widths.size());
        return cells;
    };
    std::function<void()> keepViewOnClose;
    // Every way out goes through here. The view is stored before the callbacks run, a picked row
    // then gets onEnter, and onClose follows even after a cancel.
    auto finish = [&](uint32_t row) {
        if (keepViewOnClose) keepViewOnClose();
        if (row && chooser.onEnter) chooser.onEnter(row);
        if (chooser.onClose) chooser.onClose();
        return row;
    };
    const std::vector<std::string> titles = cellsOf(0);

    // What is shown: the rows that pass the filters, in the chosen order. Row numbers stay those
    // of the whole list, so a number picks the same row whatever is shown.
    std::string categoryFilter, textFilter;
    int sortColumn = -1;
    // Points into `chooser.sortKeys`, or is null. The s command sets either this or `sortColumn`,
    // or clears both.
    const ChooserSortKey* sortKey = nullptr;  // an order besides the columns'
    bool wide = false;
    // The view the last chooser of this title closed with.
    if (view_.title == chooser.title) {
        categoryFilter = view_.categoryFilter;
        textFilter = view_.textFilter;
        // A chooser with the same title may have fewer columns this time; a column it lacks falls
        // back to list order.
        sortColumn = view_.sortColumn < static_cast<int>(widths.size()) ? view_.sortColumn : -1;
        wide = view_.wide;
        // The key is looked up by name because the pointer from the earlier chooser belonged to
        // that chooser's own list. A name no longer offered leaves the key unset.
        for (const ChooserSortKey& k : chooser.sortKeys)
            if (k.name == view_.sortKey) sortKey = &k;
    }
    auto keepView = [&] {
        // One view is remembered, so closing a chooser with another title replaces it.
        view_ = View{chooser.title, categoryFilter, textFilter, sortKey ? sortKey->name : std::string(), sortColumn, wide};
    };
    uint32_t count = 0;
    std::vector<uint32_t> shown;
    std::vector<std::vector<std::string>> cache;
    // Asks for the row count and all cells again, then filters and sorts. It runs at the start and
    // after c, f, a and s, which is also when a changed list is noticed.
    auto rebuild = [&] {
        count = chooser.rowCount ? chooser.rowCount() : 0;
        // Indexed by row number, so slot 0 stays empty and the size is one more than the count.
        cache.assign(count + 1, {});
        shown.clear();
        for (uint32_t r = 1; r <= count; ++r) {
            cache[r] = cellsOf(r);
            const std::vector<std::string>& c = cache[r];
            // rfind from position 0 is a prefix test on the first column. The filter was put in
            // lower case when it was entered, so "lib" shows a row whose category is "Library".
            if (!categoryFilter.empty() && lower(c[0]).rfind(categoryFilter, 0) != 0) continue;
            if (!textFilter.empty() &&
                std::none_of(c.begin(), c.end(), [&](const std::string& x) { return lower(x).find(textFilter) != std::string::npos; }))
                continue;
            shown.push_back(r);
        }
        if (sortColumn >= 0)
            std::stable_sort(shown.begin(), shown.end(), [&](uint32_t a, uint32_t b) {
                return cellBefore(cache[a][static_cast<size_t>(sortColumn)], cache[b][static_cast<size_t>(sortColumn)]);
            });
        if (sortKey) {
            // Each value is fetched once here, not in every comparison, and stays the same
            // throughout the sort.
            std::vector<double> value(count + 1, -1);
            for (uint32_t r : shown) value[r] = sortKey->value(r);
            std::stable_sort(shown.begin(), shown.end(), [&](uint32_t a, uint32_t b) {
                double x = value[a], y = value[b];
                // A negative value means the row has none, and such rows go last in either
                // direction: 3, -1, 7 sorted highest first gives 7, 3, -1.
                if (x < 0 || y < 0) return x >= 0 && y < 0;
                return sortKey->highestFirst ? x > y : x < y;
            });
        }
    };
    // Index of a row within `shown`, or -1 when a filter hides it or no such row exists, as with a
    // default of 0.
    auto positionOf = [&](uint32_t row) -> int64_t {
        auto it = std::find(shown.begin(), shown.end(), row);
        return it == shown.end() ? -1 : it - shown.begin();
    };
    keepViewOnClose = keepView;
    rebuild();
    uint32_t def = chooser.defaultRow;
    int64_t defAt = positionOf(def);
    // Opens at the page of the default row: index 45 with 20 rows to a page is page 2, counted
    // from 0.
    uint32_t page = defAt >= 0 ? static_cast<uint32_t>(defAt) / pageSize_ : 0;
    bool show = true;
    std::string line;
    for (;;) {
        uint32_t visible = static_cast<uint32_t>(shown.size());
        // Checked anew each round, so that Enter does not pick a default row hidden by a filter.
        bool hasDefault = positionOf(def) >= 0;
        // Rounds up: 40 rows at 20 to a page give 2 pages and 41 give 3. An empty list still has
        // one page, which keeps `pages - 1` from wrapping.
        uint32_t pages = visible == 0 ? 1 : (visible - 1) / pageSize_ + 1;
        if (page >= pages) page = pages - 1;
        // Taken from the full count, because a filtered page can still hold the highest row
        // numbers.
        size_t numberWidth = std::to_string(count).size();
        if (show) {
            uint32_t first = page * pageSize_;
            uint32_t last = std::min(visible, first + pageSize_);
            // Column widths: the chooser's, or with `w` as wide as the longest cell of the page.
            std::vector<int> w = widths;
            if (wide)
                for (uint32_t i = first; i < last; ++i)
                    for (size_t c = 0; c < w.size(); ++c)
                        w[c] = std::max(w[c], static_cast<int>(cache[shown[i]][c].size()));
            // Sorted by a key, its values in a column after the others.
            auto keyCell = [&](uint32_t row) {
                if (!sortKey) return std::string();
                double v = row ? sortKey->value(row) : -1;
                // Row 0 is the title line and gets the key's name; a row without a value gets "-".
                // The text is aligned right in ten characters.
                std::string text = row == 0 ? sortKey->name : v < 0 ? "-" : formatText("%.*f", sortKey->decimals, v);
                return "  " + std::string(text.size() < 10 ? 10 - text.size() : 0, ' ') + text;
            };
            auto rowLine = [&](const std::vector<std::string>& cells, uint32_t row) {
                std::string out;
                for (size_t c = 0; c < w.size(); ++c) out += (c ? "  " : "") + cell(cells[c], w[c]);
                out += keyCell(row);
                while (!out.empty() && out.back() == ' ') out.pop_back();
                return out;
            };
            std::string out = "\n== " + chooser.title + " ==";
            if (visible == 0) {
                out += count == 0 ? "  (no rows)" : "  (no rows shown of " + std::to_string(count) + ")";
            } else {
                // These are positions in the filtered and sorted list, not the row numbers printed
                // before each line.
                out += "  (rows " + std::to_string(first + 1) + "-" + std::to_string(last) + " of " +
                       std::to_string(visible);
                if (visible != count) out += " shown, " + std::to_string(count) + " in all";
                out += ")";
            }
            std::string view;
            if (!categoryFilter.empty()) view += "; category " + categoryFilter;
            if (!textFilter.empty()) view += "; holding \"" + textFilter + "\"";
            if (sortColumn >= 0) view += "; by " + titles[static_cast<size_t>(sortColumn)];
            if (sortKey) view += "; by " + sortKey->name + (sortKey->highestFirst ? ", highest first" : ", lowest first");
            // Each part begins with "; ", and substr(2) removes the first of these.
            if (!view.empty()) out += "  [" + view.substr(2) + "]";
            out += "\n  " + std::string(numberWidth, ' ') + "  " + rowLine(titles, 0) + "\n";
            for (uint32_t i = first; i < last; ++i) {
                uint32_t r = shown[i];
                std::string n = std::to_string(r);
                out += (r == def ? "> " : "  ") + std::string(numberWidth - n.size(), ' ') + n + "  " + rowLine(cache[r], r) + "\n";
            }
            out += "row number picks a row";
            if (hasDefault) out += ", Enter picks row " + std::to_string(def);
            if (pages > 1) out += ", n/p next/previous page, g N the page of row N";
            for (const ChooserAction& a : chooser.actions) out += ", " + a.key + " N " + a.description;
            out += ", q cancels\n";
            if (count > 0) {
                std::string keys;
                for (const ChooserSortKey& k : chooser.sortKeys) keys += ", s " + k.name;
                out += "c CATEGORY shows one category, f TEXT the rows holding TEXT, s COLUMN sorts by a column\n"
                       "(s address, s name" + keys + "), a shows all rows again, w " +
                       std::string(wide ? "cuts long names" : "shows long names whole") + "\n";
            }
            screen(out);
            // A wrong answer then brings back just the prompt, without printing the page again.
            show = false;
        }
        screen(hasDefault ? "row [" + std::to_string(def) + "]: " : std::string("row: "));
        if (readAnswer(line) == Read::Cancel) return finish(0);
        std::string t = trim(line);
        if (t == "q") return finish(0);
        if (t.empty()) {
            if (hasDefault) return finish(def);
            // With no rows at all there is nothing to pick, so Enter closes the chooser. When
            // filters merely hide the default row, it asks again.
            if (count == 0) return finish(0);
            screen("  ? give a row number\n");
            continue;
        }
        if (t == "n" || t == "p") {
            if (t == "n" && page + 1 < pages) { ++page; show = true; continue; }
            if (t == "p" && page > 0) { --page; show = true; continue; }
            screen(t == "n" ? "  ? this is the last page\n" : "  ? this is the first page\n");
            continue;
        }
        std::string verb = t.substr(0, t.find(' '));
        // The argument is put in lower case because it is compared with lower-case cells, titles
        // and names: "f  Main" gives the verb "f" and the argument "main".
        std::string arg = verb.size() < t.size() ? lower(trim(t.substr(verb.size()))) : std::string();
        if (verb == "c" || verb == "f" || verb == "a" || verb == "w" || verb == "s") {
            // Refuses a category that begins none of the known names, and the filter in force
            // stays. Without a list of categories any text is taken.
            if (verb == "c" && !arg.empty() && !chooser.categories.empty() &&
                std::none_of(chooser.categories.begin(), chooser.categories.end(),
                             [&](const std::string& k) { return lower(k).rfind(arg, 0) == 0; })) {
                std::string list;
                for (const std::string& k : chooser.categories) list += (list.empty() ? "" : ", ") + k;
                screen("  ? no category \"" + arg + "\"; the categories: " + list + "\n");
                continue;
            }
            // c or f without an argument clears its own filter.
            if (verb == "c") categoryFilter = arg;
            if (verb == "f") textFilter = arg;
            // Long names stay as chosen, since `wide` is not part of what a resets.
            if (verb == "a") categoryFilter.clear(), textFilter.clear(), sortColumn = -1, sortKey = nullptr;
            if (verb == "w") wide = !wide;
            if (verb == "s") {
                int column = -1;
                int v = 0;
                // s alone returns to list order. Otherwise a number from 1, so that "s 2" means
                // index 1, is tried first, then the start of a column title, and last the start of
                // a sort key's name.
                if (arg.empty()) column = -1;
                else if (parseDecimal(arg, v) && v >= 1 && static_cast<size_t>(v) <= titles.size()) column = v - 1;
                else
                    for (size_t c = 0; c < titles.size() && column < 0; ++c)
                        if (lower(titles[c]).rfind(arg, 0) == 0) column = static_cast<int>(c);
                const ChooserSortKey* key = nullptr;
                if (!arg.empty() && column < 0)
                    for (const ChooserSortKey& k : chooser.sortKeys)
                        if (!key && lower(k.name).rfind(arg, 0) == 0) key = &k;
                // Leaves before the assignments below, so an unknown name keeps the current order.
                if (!arg.empty() && column < 0 && !key) {
                    screen("  ? no column \"" + arg + "\"\n");
                    continue;
                }
                sortColumn = column;
                sortKey = key;
            }
            // w changes how cells are drawn, not which rows are shown or their order.
            if (verb != "w") rebuild();
            // A new order opens at its top, where its first rows are; a filter or the long
            // names open at the page of the default row, which stays the one Enter picks.
            int64_t at = verb == "s" ? -1 : positionOf(def);
            page = at >= 0 ? static_cast<uint32_t>(at) / pageSize_ : 0;
            show = true;
            continue;
        }
        int v = 0;
        if (const ChooserAction* action = actionOf(chooser, t)) {
            std::string rest = trim(t.substr(action->key.size()));
            // The key alone acts on the default row, provided it is on view. With a number it acts
            // on that row, which may be hidden by a filter, and makes it the new default.
            if (rest.empty() && hasDefault) {
                action->run(def);
            } else if (!rest.empty() && parseDecimal(rest, v) && v >= 1 && static_cast<uint32_t>(v) <= count) {
                def = static_cast<uint32_t>(v);
                action->run(def);
            } else {
                screen("  ? " + action->key + " takes a row number from 1 to " + std::to_string(count) + "\n");
            }
            // The chooser stays open after an action, and the page is not drawn again.
            continue;
        }
        if (verb == "g" && parseDecimal(arg, v) && v >= 1 && static_cast<uint32_t>(v) <= count) {
            int64_t at = positionOf(static_cast<uint32_t>(v));
            if (at < 0) {
                screen("  ? row " + std::to_string(v) + " is not shown\n");
                continue;
            }
            // g moves the view without changing the row that Enter picks.
            page = static_cast<uint32_t>(at) / pageSize_;
            show = true;
            continue;
        }
        if (parseDecimal(t, v) && v >= 1 && static_cast<uint32_t>(v) <= count) return finish(static_cast<uint32_t>(v));
        screen(count ? "  ? give a row number from 1 to " + std::to_string(count) + "\n" : std::string("  ? there are no rows\n"));
    }
}

}  // namespace qm
