#pragma once
// Where the addresses of an analysis lie in the program itself. Analyses hold 32-bit addresses;
// a program linked above 4 GiB (a 64-bit Windows program at 0x140000000, an ELF image above
// 4 GiB) is analysed rebased below it, and every output a person or a script reads gives its
// addresses back in the program's own form: the address as analysed, less the base it was
// analysed at, plus the base it was linked at.
#include <cstdint>
#include <optional>

namespace qm {

struct AddressOrigin {
    uint64_t linkedBase = 0;  ///< the base the program was linked at; 0: not rebased
    uint32_t loadedBase = 0;  ///< the base it was analysed at

    bool rebased() const { return linkedBase != 0; }

    /// The program's own form of an analysed address (the address itself when not rebased).
    uint64_t own(uint32_t analysed) const {
        return rebased() && analysed >= loadedBase ? analysed - loadedBase + linkedBase : analysed;
    }

    /// The analysed form of an address given in the program's own form: for a rebased program,
    /// an address at or above its linked base is moved down (none when it then leaves the 32
    /// bits of the analysis); any other address is taken as analysed already.
    std::optional<uint32_t> analysed(uint64_t own) const {
        uint64_t a = rebased() && own >= linkedBase ? own - linkedBase + loadedBase : own;
        if (a > 0xFFFFFFFFull) return std::nullopt;
        return static_cast<uint32_t>(a);
    }
};

}  // namespace qm
