/*
 * Edits the text buffer in place and converts it to and from its stored form, an eight-byte header
 * before the characters and their NUL.
 */
#include "containers/String.h"

namespace qm {

int String::append(std::string_view text) {
    size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    text_.append(text);
    // Set even when the text added is empty.
    hasStorage_ = true;
    return 1;
}

void String::clear() {
    text_.clear();
    text_.shrink_to_fit();
    hasStorage_ = false;
}

int String::truncate(uint32_t position) {
    if (position >= length()) return 0;
    text_.resize(position);
    return 1;
}

void saveString(ByteWriter& out, const String& s) {
    out.u32(s.length());
    out.u32(0);
    out.raw(s.text());
    out.u8(0);
}

bool loadString(ByteReader& in, String& s) {
    size_t start = in.offset();
    uint32_t length = 0;
    uint32_t reserved = 0;
    if (in.remaining() < 8) {
        in.failAt(start);
        return false;
    }
    in.u32(length);
    in.u32(reserved);
    // Widened before adding the NUL's byte: in 32 bits a length of 0xFFFFFFFF would wrap to 0 and
    // pass.
    if (static_cast<uint64_t>(length) + 1 > in.remaining()) {
        in.failAt(start);
        return false;
    }
    std::string bytes(static_cast<size_t>(length) + 1, '\0');
    in.raw(bytes.data(), bytes.size());
    // Drops the terminator, which was read along with the characters.
    bytes.resize(length);
    s.assignStored(std::move(bytes));
    return true;
}

}  // namespace qm
