#pragma once
// How a text that came from input (a name read from a program, a path given on the command
// line or found in a folder) is shown. In a message it is quoted: bytes outside printable
// ASCII appear as \xNN, so that an error line stays one line of plain characters whatever the
// input holds (a newline or a terminal control sequence in a section name, a file name in
// another encoding). Where it stands among other output (a list on a terminal, a row of the
// log, a label of a graph file) it is made plain: its control bytes become '?', byte for byte,
// so that it can neither start a line nor drive the terminal, and every column keeps its width.
#include <cstddef>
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

/// The length of the well-formed UTF-8 sequence that starts at text[i] (1 to 4; 1 for an
/// ASCII byte), or 0 when none starts there (a stray continuation byte, a sequence cut short,
/// an overlong form, a surrogate, a value above U+10FFFF).
size_t utf8SequenceLength(std::string_view text, size_t i);

/// Whether plainText keeps line breaks and tabs (a text of several lines, as a block's
/// instructions) or replaces them with the other control bytes (a name, a path: one line).
enum class LineBreaks { Replaced, Kept };

/// `text` with every control byte made '?': the bytes below 0x20 (line breaks and tabs kept
/// with LineBreaks::Kept), 0x7f, and the bytes 0x80 to 0x9f that belong to no well-formed
/// UTF-8 sequence (the C1 controls of a text in an 8-bit encoding; inside UTF-8 they are
/// parts of characters and stay). Every other byte stays where it is, so the text keeps its
/// length and a text without control bytes comes back unchanged.
std::string plainText(std::string_view text, LineBreaks lineBreaks = LineBreaks::Replaced);

}  // namespace qm
