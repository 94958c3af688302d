/*
 * Address lookups over a loaded program: a binary search finds the section, the byte reader copies
 * through it section by section, and the value reader assembles those bytes.
 */
#include "binhost/Program.h"

#include <algorithm>
#include <cstring>

namespace qm::bin {

const Section* findSection(const Program& program, uint64_t address) {
    // Sections ascend and do not overlap: the candidate is the last one starting at or below.
    const auto& s = program.sections;
    auto it = std::upper_bound(s.begin(), s.end(), address,
                               [](uint64_t a, const Section& sec) { return a < sec.address; });
    if (it == s.begin()) return nullptr;
    --it;
    // The subtraction cannot wrap, since the candidate starts at or below the address; an address
    // in a gap after it fails here.
    if (address - it->address < it->size) return &*it;
    return nullptr;
}

bool readProgramBytes(const Program& program, uint64_t address, void* out, size_t count) {
    auto* dst = static_cast<uint8_t*>(out);
    // Each pass stops at a section's end, so 8 bytes at 0x1FFC take 4 from a section ending at
    // 0x2000 and 4 from one starting there.
    while (count > 0) {
        const Section* sec = findSection(program, address);
        if (!sec) return false;
        uint64_t offset = address - sec->address;
        uint64_t here = std::min<uint64_t>(count, sec->size - offset);
        for (uint64_t i = 0; i < here; ++i) {
            uint64_t o = offset + i;
            dst[i] = o < sec->bytes.size() ? sec->bytes[o] : 0;
        }
        dst += here;
        address += here;
        count -= here;
    }
    return true;
}

bool readProgramValue(const Program& program, uint64_t address, unsigned size, uint64_t& value) {
    if (size != 1 && size != 2 && size != 4 && size != 8) return false;
    uint8_t b[8] = {};
    if (!readProgramBytes(program, address, b, size)) return false;
    // Written only after the read succeeds, so a failure leaves the caller's value untouched.
    value = 0;
    for (unsigned i = 0; i < size; ++i) value |= static_cast<uint64_t>(b[i]) << (8 * i);
    return true;
}

}  // namespace qm::bin
