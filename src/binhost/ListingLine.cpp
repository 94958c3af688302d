/*
 * Appends text to one listing line under a fixed byte budget. A part is cut to the space left
 * before appendClean copies it, which works because cleaning swaps bytes one for one. Tag bytes
 * use up the budget but do not count in plainLength_.
 */
#include "binhost/ListingLine.h"

#include <algorithm>
#include <cstdio>

namespace qm::bin {

void ListingLine::appendClean(std::string_view text) {
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        text_.push_back(u < 0x20 ? '?' : c);
    }
}

void ListingLine::plain(std::string_view text) {
    if (text_.size() >= MaxListingLine) return;
    size_t n = std::min(text.size(), MaxListingLine - text_.size());
    appendClean(text.substr(0, n));
    plainLength_ += n;
}

void ListingLine::coloured(uint8_t colour, std::string_view text) {
    // Needs room for the four tag bytes and one character: at 250 bytes a single character still
    // fits, at 251 the part is dropped.
    if (text.empty() || !room(5)) return;
    size_t n = std::min(text.size(), MaxListingLine - text_.size() - 4);
    text_.push_back('\x01');
    text_.push_back(static_cast<char>(colour));
    appendClean(text.substr(0, n));
    text_.push_back('\x02');
    text_.push_back(static_cast<char>(colour));
    plainLength_ += n;
}

void ListingLine::name(uint32_t address, uint8_t colour, std::string_view name) {
    // The tag alone is useless: keep it only when at least one character of the name fits.
    if (name.empty() || !room(10 + 5)) return;
    char tag[11];
    std::snprintf(tag, sizeof tag, "\x01(%08X", address);
    text_.append(tag, 10);
    coloured(colour, name);
}

void appendMnemonic(ListingLine& line, std::string_view mnemonic, bool operandsFollow) {
    line.coloured(ColourMnemonic, mnemonic);
    if (!operandsFollow) return;
    // "mov" is followed by five blanks up to column 8, a nine-letter mnemonic by one.
    size_t width = std::max<size_t>(8, mnemonic.size() + 1);
    line.plain(std::string(width - mnemonic.size(), ' '));
}

}  // namespace qm::bin
