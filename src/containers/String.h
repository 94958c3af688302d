#pragma once
// The text buffer: a growable NUL-terminated text with its length, and its stored form.
#include <cstdint>
#include <string>
#include <string_view>

#include "containers/Bytes.h"

namespace qm {

class String {
public:
    uint32_t length() const { return static_cast<uint32_t>(text_.size()); }
    /// False until the first `append` after creation or `clear`.
    bool hasStorage() const { return hasStorage_; }
    /// The characters (empty when there is no storage). A text read from a file holds exactly
    /// its stored `length` bytes, which a damaged file may give an inner NUL; where the text is
    /// used as a C text it ends at the first NUL.
    const std::string& text() const { return text_; }
    /// Replaces the contents with stored bytes, inner NULs included.
    void assignStored(std::string bytes) {
        text_ = std::move(bytes);
        hasStorage_ = true;
    }

    /// Appends a text up to its first NUL. Always 1.
    int append(std::string_view text);
    /// length 0, no storage.
    void clear();
    /// 0 and no change when position >= length; otherwise cuts the text at position, 1.
    int truncate(uint32_t position);

private:
    std::string text_;
    bool hasStorage_ = false;
};

/// Writes the stored form: length, a reserved word 0, the characters and a NUL
/// (8 + length + 1 bytes; a buffer without storage writes a single NUL).
void saveString(ByteWriter& out, const String& s);

/// Reads a stored text, replacing the buffer's contents. A length that runs past the input is
/// refused before anything is allocated: false, the buffer unchanged, the reader marked failed
/// at the header. The characters are taken up to the stored NUL.
bool loadString(ByteReader& in, String& s);

}  // namespace qm
