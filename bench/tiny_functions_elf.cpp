// Writes an x86-64 ELF executable of N one-byte functions, each with a symbol of a one-letter
// name: about 25 bytes of input per function, the input whose analysis costs the most memory
// for its size (the bound of take's function density is measured on it).
//
//   tiny-functions-elf N OUTPUT
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/ProgramImages.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tiny-functions-elf N OUTPUT\n");
        return 2;
    }
    const unsigned long n = std::strtoul(argv[1], nullptr, 10);
    const std::string image = qm::test::sharedNameElf(static_cast<uint32_t>(n), 1);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out || std::fwrite(image.data(), 1, image.size(), out) != image.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }
    return 0;
}
