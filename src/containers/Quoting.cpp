#include "containers/Quoting.h"

namespace qm {

size_t utf8SequenceLength(std::string_view text, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) return 1;
    size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    unsigned char d = byte(i + 1);
    if (c == 0xE0 && d < 0xA0) return 0;  // overlong
    if (c == 0xED && d > 0x9F) return 0;  // surrogates
    if (c == 0xF0 && d < 0x90) return 0;  // overlong
    if (c == 0xF4 && d > 0x8F) return 0;  // above U+10FFFF
    return n;
}

std::string plainText(std::string_view text, LineBreaks lineBreaks) {
    std::string out(text);
    for (size_t i = 0; i < out.size();) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c < 0x20 || c == 0x7f) {
            if (lineBreaks == LineBreaks::Replaced || (c != '\n' && c != '\t')) out[i] = '?';
            ++i;
        } else if (c < 0x80) {
            ++i;
        } else if (size_t n = utf8SequenceLength(out, i)) {
            i += n;
        } else {
            if (c <= 0x9f) out[i] = '?';
            ++i;
        }
    }
    return out;
}

}  // namespace qm
