/*
 * Formats printf-style arguments into strings through formatTextV, whose result message() hands to
 * the UserInterface.
 */
#include "host/HostServices.h"

#include <cstdio>

namespace qm {

std::string formatTextV(const char* format, va_list args) {
    va_list copy;
    // Measuring consumes a va_list, so it uses a copy; `args` stays fresh for writing.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return {};
    // Room for the terminator: "abc" gives n = 3, four bytes, then trimmed to 3.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string formatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = formatTextV(format, args);
    va_end(args);
    return s;
}

void HostServices::message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = formatTextV(format, args);
    va_end(args);
    // Failed formatting still sends an empty string.
    ui_->showMessage(s);
}

}  // namespace qm
