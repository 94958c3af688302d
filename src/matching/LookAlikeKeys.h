#pragma once
// The keys by which the extended steps tell whether a function has look-alikes: the same size,
// graph signature and (for the same code) graph checksum, or the same size and signature alone
// (the same shape). The identical and same-shape passes pair by these keys; a key that more
// functions hold than a pair's two says the pair was one of several alike.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "analysis/Records.h"

namespace qm {

struct LookAlikeKey {
    uint32_t instructions;
    uint32_t checksum;  ///< 0 for the same-shape key
    std::string_view signature;
    bool operator==(const LookAlikeKey&) const = default;
};

struct LookAlikeKeyHash {
    size_t operator()(const LookAlikeKey& k) const {
        size_t h = std::hash<std::string_view>{}(k.signature);
        h ^= (static_cast<size_t>(k.instructions) * 0x9E3779B97F4A7C15ull) + (h << 6) + (h >> 2);
        h ^= (static_cast<size_t>(k.checksum) * 0xC2B2AE3D27D4EB4Full) + (h << 6) + (h >> 2);
        return h;
    }
};

/// The key of the same code (`sameCode`) or of the same shape; it views the record's signature.
inline LookAlikeKey lookAlikeKey(const FunctionRecord& r, bool sameCode) {
    return {r.instructionTotal, sameCode ? r.graphChecksum : 0, r.graphSignature};
}

/// How many functions hold each key.
using LookAlikeCounts = std::unordered_map<LookAlikeKey, uint32_t, LookAlikeKeyHash>;

}  // namespace qm
