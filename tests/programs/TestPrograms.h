#pragma once
// The real programs built for the tests (tests/programs/CMakeLists.txt): full paths, in build
// order. Empty when the build was configured with QM_TEST_PROGRAMS=OFF.
#include <string>
#include <vector>

namespace qm::test {

inline std::vector<std::string> programList(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < list.size()) {
        size_t bar = list.find('|', start);
        if (bar == std::string::npos) bar = list.size();
        if (bar > start) out.push_back(list.substr(start, bar - start));
        start = bar + 1;
    }
    return out;
}

inline std::vector<std::string> testPrograms() {
#ifdef QM_TEST_PROGRAMS
    return programList(QM_TEST_PROGRAMS);
#else
    return {};
#endif
}

/// The stripped programs built to measure the analysis against their unstripped twins
/// (quality-NAME-stripped beside quality-NAME).
inline std::vector<std::string> qualityPrograms() {
#ifdef QM_QUALITY_PROGRAMS
    return programList(QM_QUALITY_PROGRAMS);
#else
    return {};
#endif
}

/// The builds of tests/programs/switches.c, each compiler, target and optimisation level.
inline std::vector<std::string> switchPrograms() {
#ifdef QM_SWITCH_PROGRAMS
    return programList(QM_SWITCH_PROGRAMS);
#else
    return {};
#endif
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
