// Fuzz target for the disassembly text file reader: block texts read from a damaged file at
// the offsets a chain of entries gives (each entry's end is the next one's start, as the
// writer lays them out) and at offsets near the end of the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "files/DisassemblyFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::filesystem::path path = qm::fuzz::scratchDirectory() / "input.dis";
    qm::fuzz::writeScratchFile(path, data, size);
    qm::DisassemblyReader reader;
    if (!reader.open(path)) __builtin_trap();

    qm::BlockRecord block;
    qm::String text;
    uint64_t offset = 0;
    for (int entry = 0; entry < 4096 && offset < size; ++entry) {
        block.textOffset = static_cast<uint32_t>(offset);
        reader.readBlockText(block, text);
        if (offset + 8 > size) break;
        uint32_t length = static_cast<uint32_t>(data[offset]) | static_cast<uint32_t>(data[offset + 1]) << 8 |
                          static_cast<uint32_t>(data[offset + 2]) << 16 |
                          static_cast<uint32_t>(data[offset + 3]) << 24;
        offset += 9 + uint64_t{length};
    }
    for (uint64_t back : {1, 8, 9, 10}) {
        block.textOffset = static_cast<uint32_t>(size - back);
        reader.readBlockText(block, text);
    }
    block.textOffset = 0xFFFFFFFF;
    if (reader.readBlockText(block, text) || text.length() != 0) __builtin_trap();
    return 0;
}
