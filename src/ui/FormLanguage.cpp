// Parsing the form language: controls are found by their `<label:type...>` shape, grouped
// buttons and boxes are gathered under the heading text of their line, and the rest stays as
// text with a marker where each control stands.
#include "ui/FormLanguage.h"

#include <cstdlib>

namespace qm {

namespace {

const char MarkOpen = '\x01';
const char MarkClose = '\x02';

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool controlType(const std::string& type, FormControl::Kind& kind, bool& grouped) {
    grouped = false;
    if (type == "R") { kind = FormControl::Kind::RadioGroup; grouped = true; return true; }
    if (type == "C") { kind = FormControl::Kind::CheckGroup; grouped = true; return true; }
    if (type == "A") { kind = FormControl::Kind::Text; return true; }
    if (type == "$") { kind = FormControl::Kind::Address; return true; }
    if (type == "N") { kind = FormControl::Kind::HexNumber; return true; }
    if (type == "D") { kind = FormControl::Kind::DecimalNumber; return true; }
    return false;
}

}  // namespace

bool parseHexValue64(const std::string& input, uint64_t& out, size_t maxDigits) {
    std::string t = trim(input);
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
    else if (t.size() > 1 && (t.back() == 'h' || t.back() == 'H')) t.pop_back();
    if (t.empty() || t.size() > maxDigits) return false;
    uint64_t v = 0;
    for (char c : t) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v * 16 + static_cast<uint64_t>(d);
    }
    out = v;
    return true;
}

bool parseHexValue(const std::string& input, uint32_t& out) {
    uint64_t v = 0;
    if (!parseHexValue64(input, v, 8)) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

std::string formTitle(const std::string& form) { return form.substr(0, form.find('\n')); }

Result<ParsedForm> parseForm(const std::string& form) {
    ParsedForm out;
    size_t nl = form.find('\n');
    out.title = formTitle(form);
    std::string rest = nl == std::string::npos ? std::string() : form.substr(nl + 1);
    // The body marks each control with these two bytes; the same bytes in the text itself
    // would pass for the mark of a control that does not exist.
    size_t stray = rest.find_first_of(std::string{MarkOpen, MarkClose});
    if (stray != std::string::npos) return Error{{}, nl + 1 + stray, "the form text holds a byte 0x01 or 0x02"};
    int openGroup = -1;  // index of the radio or check group still taking items
    size_t i = 0;
    while (i < rest.size()) {
        char c = rest[i];
        size_t close = c == '<' ? rest.find('>', i + 1) : std::string::npos;
        size_t colon = close == std::string::npos ? std::string::npos : rest.find(':', i + 1);
        if (c != '<' || close == std::string::npos || colon == std::string::npos || colon > close) {
            out.body += c;
            ++i;
            continue;
        }
        std::string inner = rest.substr(i + 1, close - i - 1);
        std::string label = trim(inner.substr(0, colon - i - 1));
        std::string after = inner.substr(colon - i);
        std::string type = after.substr(0, after.find(':'));
        FormControl::Kind kind;
        bool grouped = false;
        if (!controlType(type, kind, grouped)) {
            if (type.size() == 1)
                return Error{{}, nl + 1 + i, "unknown form control <" + inner + ">"};
            out.body += c;  // not a control: plain text
            ++i;
            continue;
        }
        size_t start = i;
        i = close + 1;
        if (grouped) {
            if (openGroup < 0 || out.controls[static_cast<size_t>(openGroup)].kind != kind) {
                FormControl g;
                g.kind = kind;
                size_t lineStart = out.body.find_last_of('\n');
                std::string heading = out.body.substr(lineStart == std::string::npos ? 0 : lineStart + 1);
                g.label = trim(heading.find(MarkClose) == std::string::npos ? heading : std::string());
                out.controls.push_back(g);
                openGroup = static_cast<int>(out.controls.size()) - 1;
                out.body += MarkOpen + std::to_string(openGroup) + MarkClose;
            }
            FormControl& group = out.controls[static_cast<size_t>(openGroup)];
            // A check group's value holds box k in bit k of one int field.
            if (kind == FormControl::Kind::CheckGroup && group.items.size() == 32)
                return Error{{}, nl + 1 + start, "a group of check boxes holds more than 32 boxes"};
            group.items.push_back(label);
            if (i < rest.size() && rest[i] == '>') {  // the group ends here
                ++i;
                openGroup = -1;
            }
            continue;
        }
        openGroup = -1;
        FormControl f;
        f.kind = kind;
        f.label = label;
        out.controls.push_back(f);
        out.body += MarkOpen + std::to_string(out.controls.size() - 1) + MarkClose;
    }
    return out;
}

void walkForm(const ParsedForm& form, const std::function<void(std::string_view)>& text,
              const std::function<void(size_t)>& control) {
    const std::string& body = form.body;
    size_t i = 0;
    while (i < body.size()) {
        size_t mark = body.find(MarkOpen, i);
        if (mark == std::string::npos) mark = body.size();
        if (mark > i) text(std::string_view(body).substr(i, mark - i));
        if (mark == body.size()) break;
        size_t end = body.find(MarkClose, mark);
        if (end == std::string::npos) {  // a stray marker byte in the form's own text
            text(std::string_view(body).substr(mark));
            break;
        }
        control(static_cast<size_t>(std::atoi(body.substr(mark + 1, end - mark - 1).c_str())));
        i = end + 1;
    }
}

}  // namespace qm
