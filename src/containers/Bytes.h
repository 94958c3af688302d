#pragma once
// Little-endian byte images: the one way every file of the system is written and read.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qm {

/// The little-endian 32-bit value at `p`.
inline uint32_t readLe32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

/// Appends little-endian values to a growing byte buffer.
class ByteWriter {
public:
    void u8(uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
    void u32(uint32_t v) {
        const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
        bytes_.append(b, 4);
    }
    /// Each value as u32 does, in order.
    void u32s(std::span<const uint32_t> values) {
        const size_t at = bytes_.size();
        bytes_.resize(at + 4 * values.size());
        char* out = bytes_.data() + at;
        for (uint32_t v : values) {
            out[0] = static_cast<char>(v);
            out[1] = static_cast<char>(v >> 8);
            out[2] = static_cast<char>(v >> 16);
            out[3] = static_cast<char>(v >> 24);
            out += 4;
        }
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void raw(std::string_view data) { bytes_.append(data); }
    void zeros(size_t n) { bytes_.append(n, '\0'); }
    /// A text into a fixed field of `width` bytes: at most width - 1 characters, then zeros.
    void fixedText(std::string_view text, size_t width);

    /// Room for `n` bytes in all, so that a writer that knows its size grows the buffer once.
    void reserve(size_t n) { bytes_.reserve(n); }
    size_t size() const { return bytes_.size(); }
    const std::string& bytes() const { return bytes_; }
    std::string& bytes() { return bytes_; }

private:
    std::string bytes_;
};

/// Reads little-endian values from a byte range that may be hostile. Every read checks what is
/// left; a failed read changes nothing but the failure flag and leaves the position where the
/// read would have started (`failOffset`).
class ByteReader {
public:
    ByteReader(const void* data, size_t size, size_t startOffset = 0)
        : data_(static_cast<const unsigned char*>(data)), size_(size), pos_(startOffset) {}
    explicit ByteReader(std::string_view s, size_t startOffset = 0)
        : ByteReader(s.data(), s.size(), startOffset) {}

    bool u32(uint32_t& v);
    bool i32(int32_t& v);
    bool raw(void* out, size_t n);
    bool skip(size_t n);
    /// The next `n` bytes in place, the position moved past them; null, and the reader failed
    /// at the position, when fewer are left.
    const unsigned char* take(size_t n) {
        if (failed_ || pos_ > size_ || n > size_ - pos_) {
            fail();
            return nullptr;
        }
        const unsigned char* at = data_ + pos_;
        pos_ += n;
        return at;
    }
    /// A fixed text field of `width` bytes: the characters up to the first NUL (all of them
    /// when there is none).
    bool fixedText(std::string& out, size_t width);

    size_t offset() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }
    bool atEnd() const { return pos_ >= size_; }
    bool failed() const { return failed_; }
    /// Offset at which the first failed read started.
    size_t failOffset() const { return failOffset_; }
    /// Marks the reader failed at the current offset (for a value that is read in full but
    /// cannot be used, such as a count larger than what is left).
    void fail() { failAt(pos_); }
    /// Marks the reader failed, naming `offset` as the place where the input broke.
    void failAt(size_t offset);

private:
    bool need(size_t n);
    const unsigned char* data_;
    size_t size_;
    size_t pos_;
    bool failed_ = false;
    size_t failOffset_ = 0;
};

}  // namespace qm
