#pragma once
// A host's disassembly line without its tags, as the disassembly text file keeps it: address
// tags (0x01 '(' and eight characters) and colour tags (0x01 / 0x02 and a code byte) removed.
// Written independently of the analysis's own reading of the tags, so that tests can check
// decoders' lines against it. Header only.
#include <string>

namespace qm::test {

inline std::string untaggedLine(const std::string& line) {
    std::string out;
    for (size_t i = 0; i < line.size();) {
        if (line[i] == '\x01' && i + 1 < line.size() && line[i + 1] == '(') {
            i += 10;
            continue;
        }
        if (line[i] == '\x01' || line[i] == '\x02') {
            i += 2;
            continue;
        }
        out.push_back(line[i++]);
    }
    return out;
}

}  // namespace qm::test
