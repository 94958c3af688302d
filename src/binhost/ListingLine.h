#pragma once
// Listing lines as the host stores them: coloured parts and address tags before names, at most
// 255 bytes. Every architecture's formatter and the auto-analysis (for data items) build their
// lines through ListingLine, so that the tags are written in one place.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm::bin {

/// The colour codes of listing lines (the byte after a 0x01 / 0x02 tag). None is 0x28, which
/// after 0x01 opens an address tag.
enum ListingColour : uint8_t {
    ColourMnemonic = 0x05,
    ColourRegister = 0x06,
    ColourNumber = 0x07,
    ColourKeyword = 0x08,
    ColourCodeName = 0x09,
    ColourDataName = 0x0A,
};

/// Maximum length of a listing line in bytes, tags included.
constexpr size_t MaxListingLine = 255;

/// Builds a listing line: coloured parts (0x01 c text 0x02 c) and address tags (0x01 '(' and
/// eight upper-case hex digits) before names, never longer than MaxListingLine. A part that
/// does not fit whole is cut; once the line is full, further parts are dropped. Bytes below
/// 0x20 in texts become '?', so that a text can never open or close a tag.
class ListingLine {
public:
    void plain(std::string_view text);
    void coloured(uint8_t colour, std::string_view text);
    /// An address tag for `address`, then `name` coloured.
    void name(uint32_t address, uint8_t colour, std::string_view name);
    /// Number of characters of the plain text so far (tags not counted).
    size_t plainLength() const { return plainLength_; }
    const std::string& text() const { return text_; }

private:
    bool room(size_t bytes) const { return text_.size() + bytes <= MaxListingLine; }
    void appendClean(std::string_view text);
    std::string text_;
    size_t plainLength_ = 0;
};

/// The mnemonic column: `mnemonic` coloured, then blanks up to column 8 (at least one) when
/// operands follow.
void appendMnemonic(ListingLine& line, std::string_view mnemonic, bool operandsFollow);

}  // namespace qm::bin
