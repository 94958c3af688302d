/*
 * Stores a list as a 12-byte header followed by its values, and loads it by checking both sizes
 * before the list is replaced.
 */
#include "containers/List.h"

namespace qm {

void saveList(ByteWriter& out, const List& list) {
    out.i32(list.sorted());
    out.u32(list.count());
    out.u32(0);
    out.u32s(list.values());
}

bool loadList(ByteReader& in, List& list) {
    size_t start = in.offset();
    int32_t sortedFlag = 0;
    uint32_t count = 0;
    uint32_t reserved = 0;
    if (in.remaining() < 12) {
        in.failAt(start);
        return false;
    }
    in.i32(sortedFlag);
    in.u32(count);
    in.u32(reserved);
    // Multiplied in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass.
    if (static_cast<uint64_t>(count) * 4 > in.remaining()) {
        in.failAt(start);
        return false;
    }
    std::vector<uint32_t> values(count);
    for (uint32_t i = 0; i < count; ++i) in.u32(values[i]);
    list.assign(std::move(values), sortedFlag);
    return true;
}

}  // namespace qm
