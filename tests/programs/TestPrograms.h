#pragma once
// The real programs built for the tests (tests/programs/CMakeLists.txt): full paths, in build
// order. Empty when the build was configured with QM_TEST_PROGRAMS=OFF.
#include <string>
#include <vector>

namespace qm::test {

inline std::vector<std::string> testPrograms() {
    std::vector<std::string> out;
#ifdef QM_TEST_PROGRAMS
    std::string list = QM_TEST_PROGRAMS;
    size_t start = 0;
    while (start < list.size()) {
        size_t bar = list.find('|', start);
        if (bar == std::string::npos) bar = list.size();
        if (bar > start) out.push_back(list.substr(start, bar - start));
        start = bar + 1;
    }
#endif
    return out;
}

/// The built test program whose file name is `name` ("calc-x64", "msvc_app.exe"), or "".
inline std::string testProgram(const std::string& name) {
    for (const std::string& p : testPrograms()) {
        size_t slash = p.find_last_of('/');
        if (p.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, name) == 0) return p;
    }
    return {};
}

}  // namespace qm::test
