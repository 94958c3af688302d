#include "analysis/DisassemblyLine.h"

namespace qm {

std::string plainDisassemblyLine(HostServices& host, uint32_t ea, uint32_t bound) {
    // The host's line as it would stand in a 256-byte buffer: at most 255 characters, ending
    // at its first NUL.
    std::string line = host.disassemblyLine(ea);
    size_t n = line.find('\0');
    if (n == std::string::npos) n = line.size();
    if (n > 255) n = 255;

    std::string out;
    out.reserve(n);
    size_t i = 0;
    uint64_t j = 0;
    while (j + 1 < bound && i < n) {
        // An address tag: 0x01, "(" and eight characters. Tested once per step.
        if (line[i] == '\x01' && i + 1 < n && line[i + 1] == '(') {
            if (i + 10 > n) break;  // cut short by the end of the line: dropped, walk ends
            i += 10;
            if (i >= n) break;
        }
        char c = line[i];
        if (c == '\x01' || c == '\x02') {
            if (i + 2 > n) break;  // a colour tag without its code byte
            i += 2;
        } else if (c == '"') {
            out.push_back('\'');
            ++j;
            ++i;
        } else {
            out.push_back(c);
            ++j;
            ++i;
        }
    }
    return out;
}

}  // namespace qm
