#pragma once
// The one way a message shows a text that came from input (a name read from a program, a path
// given on the command line): bytes outside printable ASCII appear as \xNN, so that an error
// line stays one line of plain characters whatever the input holds (a newline or a terminal
// control sequence in a section name, a file name in another encoding).
#include <string>
#include <string_view>

namespace qm {

/// `text` with every byte below 0x20, 0x7f and every byte above it written as "\x" and two
/// lower-case hexadecimal digits; printable ASCII stays as it is. Quoting a quoted text
/// changes nothing.
inline std::string quotedText(std::string_view text) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7f) {
            out.push_back(c);
        } else {
            out += "\\x";
            out.push_back(Hex[b >> 4]);
            out.push_back(Hex[b & 15]);
        }
    }
    return out;
}

}  // namespace qm
