#include "containers/Bytes.h"

#include <cstring>

namespace qm {

void ByteWriter::fixedText(std::string_view text, size_t width) {
    if (width == 0) return;
    // One byte is kept for the closing zero. With width 4, "abcdef" is stored as "abc" and one
    // zero.
    size_t n = text.size() < width - 1 ? text.size() : width - 1;
    size_t nul = text.find('\0');
    if (nul != std::string_view::npos && nul < n) n = nul;
    bytes_.append(text.data(), n);
    bytes_.append(width - n, '\0');
}

void ByteReader::failAt(size_t offset) {
    if (!failed_) {
        failed_ = true;
        failOffset_ = offset;
    }
}

bool ByteReader::need(size_t n) {
    if (failed_) return false;
    // Comparing with size_ - pos_ avoids the overflow pos_ + n could have; the first test keeps
    // that subtraction from wrapping when the start offset is past the end.
    if (pos_ > size_ || n > size_ - pos_) {
        fail();
        return false;
    }
    return true;
}

bool ByteReader::u32(uint32_t& v) {
    if (!need(4)) return false;
    v = readLe32(data_ + pos_);
    pos_ += 4;
    return true;
}

bool ByteReader::i32(int32_t& v) {
    uint32_t u = 0;
    if (!u32(u)) return false;
    v = static_cast<int32_t>(u);
    return true;
}

bool ByteReader::raw(void* out, size_t n) {
    if (!need(n)) return false;
    if (n) std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
}

bool ByteReader::skip(size_t n) {
    if (!need(n)) return false;
    pos_ += n;
    return true;
}

bool ByteReader::fixedText(std::string& out, size_t width) {
    if (!need(width)) return false;
    const char* p = reinterpret_cast<const char*>(data_ + pos_);
    out.assign(p, strnlen(p, width));
    pos_ += width;
    return true;
}

}  // namespace qm
