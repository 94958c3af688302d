/*
 * Builds a callback that redraws a text bar whenever the percentage differs from the last one,
 * which starts at 101 so that even 0 gets drawn.
 */
#include "ui/ProgressBar.h"

#include <unistd.h>

#include <cstdio>

namespace qm {

ProgressCallback terminalProgressBar(const std::string& label) {
    if (!isatty(STDERR_FILENO)) return {};
    return [label, last = 101u](unsigned percent) mutable {
        if (percent == last) return;
        last = percent;
        constexpr unsigned Width = 40;
        if (percent >= 100) {
            // The 8 covers " [", "] ", three digits and "%", so the blanks wipe the whole line.
            std::fprintf(stderr, "\r%*s\r", static_cast<int>(label.size() + Width + 8), "");
        } else {
            unsigned filled = Width * percent / 100;
            std::string bar(filled, '#');
            bar.append(Width - filled, '.');
            std::fprintf(stderr, "\r%s [%s] %3u%%", label.c_str(), bar.c_str(), percent);
        }
        std::fflush(stderr);
    };
}

}  // namespace qm
