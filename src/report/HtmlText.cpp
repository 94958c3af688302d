/*
 * Turns names, addresses and byte counts into text that can be put straight into a page. The two
 * escapers scan their input once: characters with a meaning in the target syntax are escaped
 * first, and the rest goes through utf8SequenceLength, where 0 marks a byte to be replaced.
 * Nothing here keeps state between calls.
 */
#include "report/HtmlText.h"

#include <cstdio>

#include "containers/Quoting.h"

namespace qm {

namespace {

const char* const Replacement = "\xEF\xBF\xBD";

}  // namespace

std::string htmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '&': out += "&amp;"; ++i; continue;
            case '<': out += "&lt;"; ++i; continue;
            case '>': out += "&gt;"; ++i; continue;
            case '"': out += "&quot;"; ++i; continue;
            case '\'': out += "&#39;"; ++i; continue;
            default: break;
        }
        // Line feeds and carriage returns are caught here too, so a name holding a line break
        // stays on one line.
        if (c < 0x20 && c != '\t') {
            out += Replacement;
            ++i;
            continue;
        }
        size_t n = utf8SequenceLength(text, i);
        // Only the one bad byte is skipped, so the character after it is still escaped: the bytes
        // C3 3C give U+FFFD and then "&lt;".
        if (n == 0) {
            out += Replacement;
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

std::string jsString(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c == '<' && i + 1 < text.size() && text[i + 1] == '/') {
            out += "<\\/";
            i += 2;
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            // The escape takes six characters and the terminator, at most 7 of the 8 bytes.
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            ++i;
        } else {
            size_t n = utf8SequenceLength(text, i);
            if (n == 0) {
                out += "\\ufffd";
                // U+2028 and U+2029 are E2 80 A8 and E2 80 A9. Testing n == 3 first keeps the
                // reads at i + 1 and i + 2 inside the text.
                ++i;
            } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                i += 3;
            } else {
                out.append(text, i, n);
                i += n;
            }
        }
    }
    out += '"';
    return out;
}

std::string hex8(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", value);
    return buf;
}

std::string hexPlain(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", value);
    return buf;
}

std::string ownHexPlain(const AddressOrigin& origin, uint32_t address) {
    // Room for the 16 digits of a 64-bit address, since the program's own address can be wider
    // than the analysed one.
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(origin.own(address)));
    return buf;
}

std::string sizeText(int64_t bytes) {
    // A negative size means unknown and is shown as a dash.
    if (bytes < 0) return "\xE2\x80\x94";
    char buf[64];
    // Each unit lasts until 10 of the next: 10239 gives "10239 bytes", 10240 gives "10.0 KiB" and
    // 10485760 gives "10.0 MiB".
    if (bytes < 10 * 1024)
        std::snprintf(buf, sizeof buf, "%lld bytes", static_cast<long long>(bytes));
    else if (bytes < 10 * 1024 * 1024)
        std::snprintf(buf, sizeof buf, "%.1f KiB", static_cast<double>(bytes) / 1024);
    else
        std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
    return buf;
}

}  // namespace qm
