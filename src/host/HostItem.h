#pragma once
// One item of a host database (an instruction or a piece of data) and its references.
#include <cstdint>
#include <string>
#include <vector>

namespace qm {

struct HostReference {
    uint32_t target = 0;
    int type = 0;  ///< code: 16 call far, 17 call near, 18 jump far, 19 jump near; data: 1, 2, 3
};

struct HostItem {
    uint32_t ea = 0;
    uint32_t size = 1;             ///< >= 1; the item covers [ea, ea + size)
    std::string bytes;             ///< up to `size` raw bytes; missing bytes read 0
    std::string line;              ///< host line with colour tags, at most 255 bytes
    bool hasFlow = false;          ///< ordinary flow to `flow`
    uint32_t flow = 0;
    std::vector<HostReference> code;  ///< code references other than ordinary flow, host order
    std::vector<HostReference> data;  ///< data references, host order
    bool boundary = false;         ///< answer of isTableBoundary inside this item
};

}  // namespace qm
