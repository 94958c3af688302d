#pragma once
// A live progress bar on standard error, for long work on a terminal.
#include <functional>
#include <string>

namespace qm {

/// Called with the share of the work done, 0 to 100; 100 ends the work.
using ProgressCallback = std::function<void(unsigned percent)>;

/// A bar "label [####....]  42%" redrawn in place on standard error when standard error is
/// a terminal, erased at 100%; an empty callback otherwise, so that logs and pipes see only
/// the ordinary output.
ProgressCallback terminalProgressBar(const std::string& label);

}  // namespace qm
