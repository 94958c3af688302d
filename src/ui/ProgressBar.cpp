/*
 * Draws one self-overwriting status line on standard error while long work runs. Each factory
 * checks for a terminal once and otherwise returns an empty callback, which a caller has to test
 * before calling. All state between calls lives in the lambda's own captures, so a copied callback
 * counts on separately from then on. A carriage return goes back to the line start, and a final
 * call at completion blanks the line.
 */
#include "ui/ProgressBar.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace qm {

ProgressCallback terminalProgressBar(const std::string& label) {
    if (!isatty(STDERR_FILENO)) return {};
    // 101 lies outside 0 to 100, so even a first call with 0 draws.
    return [label, last = 101u](unsigned percent) mutable {
        if (percent == last) return;
        last = percent;
        constexpr unsigned Width = 40;
        if (percent >= 100) {
            // Besides label and bar, the line has 8 characters: two spaces, two brackets, three
            // digits and the percent sign.
            std::fprintf(stderr, "\r%*s\r", static_cast<int>(label.size() + Width + 8), "");
        } else {
            // At 42 percent this gives 40 * 42 / 100 = 16 hashes and 24 dots.
            unsigned filled = Width * percent / 100;
            std::string bar(filled, '#');
            bar.append(Width - filled, '.');
            std::fprintf(stderr, "\r%s [%s] %3u%%", label.c_str(), bar.c_str(), percent);
        }
        std::fflush(stderr);
    };
}

namespace {

std::string withCommas(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // In 1234 the comma falls before the 2, where three digits remain.
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string timeLeft(double seconds) {
    char buf[48];
    if (seconds < 90)
        std::snprintf(buf, sizeof buf, "about %.0f s left", seconds);
    else if (seconds < 5400)
        std::snprintf(buf, sizeof buf, "about %.0f min left", seconds / 60);
    else
        std::snprintf(buf, sizeof buf, "about %.1f h left", seconds / 3600);
    return buf;
}

}  // namespace

CountProgress terminalCountProgress(const std::string& label) {
    if (!isatty(STDERR_FILENO)) return {};
    using Clock = std::chrono::steady_clock;
    return [label, start = Clock::now(), last = Clock::time_point{}, width = size_t{0}](uint64_t done,
                                                                                       uint64_t total,
                                                                                       double share) mutable {
        Clock::time_point now = Clock::now();
        // Tested before the time limit below, so the erasing call is not dropped.
        if (done >= total) {
            std::fprintf(stderr, "\r%*s\r", static_cast<int>(width), "");
            std::fflush(stderr);
            return;
        }
        if (now - last < std::chrono::milliseconds(100)) return;
        last = now;
        double elapsed = std::chrono::duration<double>(now - start).count();
        std::string line = label + ": " + withCommas(done) + " of " + withCommas(total) + " (" +
                           std::to_string(total ? done * 100 / total : 0) + "%)";
        // After 10 s at share 0.2 this gives 10 * 0.8 / 0.2 = 40 s.
        if (share > 0 && elapsed > 1) line += ", " + timeLeft(elapsed * (1 - std::min(share, 1.0)) / share);
        size_t shown = line.size();
        // Blanks cover what a longer earlier line left behind.
        if (shown < width) line.append(width - shown, ' ');
        width = std::max(width, shown);
        std::fprintf(stderr, "\r%s", line.c_str());
        std::fflush(stderr);
    };
}

}  // namespace qm
