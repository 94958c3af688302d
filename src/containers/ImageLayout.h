#pragma once
// Fixed-size byte images described once, as a table of their fields in stored order: the one
// table writes an image, reads it back and gives the offset of each field, so that no layout is
// spelt out twice (once to write and once to read, or again as offsets).
//
//   using PairImage = image::Layout<image::Word<&Pair::first>, image::Slot, image::Word<&Pair::second>>;
//   PairImage::write(out, pair);                       // 12 bytes, the slot 0
//   PairImage::read(bytes, pair);                      // from PairImage::size bytes in place
//   PairImage::offsetOf<&Pair::second>()               // 8, at compile time
//   PairImage::get<&Pair::second>(bytes)               // that one field, read in place
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "containers/Bytes.h"

namespace qm::image {

namespace detail {

template <typename Class, typename T>
T memberType(T Class::*);

/// Whether the two member pointers name the same member (false when their types differ).
template <auto A, auto B>
constexpr bool sameMember() {
    if constexpr (std::is_same_v<decltype(A), decltype(B)>) return A == B;
    else return false;
}

}  // namespace detail

/// The type of the member `Member` points to.
template <auto Member>
using MemberType = decltype(detail::memberType(Member));

/// A 32-bit little-endian field holding the member (uint32_t or int32_t).
template <auto Member>
struct Word {
    static_assert(std::is_integral_v<MemberType<Member>> && sizeof(MemberType<Member>) == 4);
    static constexpr size_t size = 4;
    template <auto M>
    static constexpr bool holds() {
        return detail::sameMember<M, Member>();
    }
    template <typename R>
    static void write(ByteWriter& out, const R& r) {
        out.u32(static_cast<uint32_t>(r.*Member));
    }
    template <typename R>
    static void read(const unsigned char* at, R& r) {
        r.*Member = static_cast<MemberType<Member>>(readLe32(at));
    }
};

/// A text in a field of `Width` bytes: at most Width - 1 characters, then zeros; read up to its
/// first NUL (all Width bytes when there is none).
template <auto Member, size_t Width>
struct Text {
    static constexpr size_t size = Width;
    template <auto M>
    static constexpr bool holds() {
        return detail::sameMember<M, Member>();
    }
    template <typename R>
    static void write(ByteWriter& out, const R& r) {
        out.fixedText(r.*Member, Width);
    }
    template <typename R>
    static void read(const unsigned char* at, R& r) {
        const char* text = reinterpret_cast<const char*>(at);
        (r.*Member).assign(text, strnlen(text, Width));
    }
};

/// A reference slot (where the record in memory keeps a pointer): 4 bytes, stored as 0 and
/// passed over on reading.
struct Slot {
    static constexpr size_t size = 4;
    template <auto M>
    static constexpr bool holds() {
        return false;
    }
    template <typename R>
    static void write(ByteWriter& out, const R&) {
        out.u32(0);
    }
    template <typename R>
    static void read(const unsigned char*, R&) {}
};

/// `N` reserved bytes, stored as 0 and passed over on reading.
template <size_t N>
struct Reserved {
    static constexpr size_t size = N;
    template <auto M>
    static constexpr bool holds() {
        return false;
    }
    template <typename R>
    static void write(ByteWriter& out, const R&) {
        out.zeros(N);
    }
    template <typename R>
    static void read(const unsigned char*, R&) {}
};

/// The image made of `Fields`, one after the other.
template <typename... Fields>
struct Layout {
    static constexpr size_t size = (Fields::size + ... + 0);

    /// Where the field of `Member` begins in the image.
    template <auto Member>
    static constexpr size_t offsetOf() {
        constexpr size_t at = find<Member>();
        static_assert(at != NotFound, "the member has no field in this image");
        return at;
    }

    /// The 32-bit field of `Member`, read from an image in place.
    template <auto Member>
    static MemberType<Member> get(const unsigned char* image) {
        return static_cast<MemberType<Member>>(readLe32(image + offsetOf<Member>()));
    }

    /// Appends the image of `r`: every field in order.
    template <typename R>
    static void write(ByteWriter& out, const R& r) {
        (Fields::write(out, r), ...);
    }

    /// Reads the fields of `r` from the `size` bytes at `image`; slots and reserved bytes leave
    /// `r` as it was.
    template <typename R>
    static void read(const unsigned char* image, R& r) {
        size_t at = 0;
        ((Fields::read(image + at, r), at += Fields::size), ...);
    }

private:
    static constexpr size_t NotFound = ~size_t{0};

    template <auto Member>
    static constexpr size_t find() {
        size_t at = 0, found = NotFound;
        ((found = found == NotFound && Fields::template holds<Member>() ? at : found, at += Fields::size), ...);
        return found;
    }
};

}  // namespace qm::image
