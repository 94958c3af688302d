#pragma once
// A live progress bar on standard error, for long work on a terminal.
#include <cstdint>
#include <functional>
#include <string>

#include "host/Progress.h"

namespace qm {

/// The progress sink the bar implements.
using ProgressCallback = ProgressSink;

/// A bar "label [####....]  42%" redrawn in place on standard error when standard error is
/// a terminal, erased at 100%; an empty callback otherwise, so that logs and pipes see only
/// the ordinary output.
ProgressCallback terminalProgressBar(const std::string& label);

/// Told how many of how many things are done, and the share of the work that is done (0 to
/// 1: things of different sizes take different times).
using CountProgress = std::function<void(uint64_t done, uint64_t total, double share)>;

/// A line "label: 1,234 of 52,000 (2%), about 40 s left" redrawn in place on standard error
/// (at most ten times a second) when standard error is a terminal, erased when the last is
/// done; an empty callback otherwise. The time left is the time so far over the share of the
/// work done.
CountProgress terminalCountProgress(const std::string& label);

}  // namespace qm
