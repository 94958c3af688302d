#pragma once
// A live progress bar on standard error, for long work on a terminal.
#include <string>

#include "host/Progress.h"

namespace qm {

/// The progress sink the bar implements.
using ProgressCallback = ProgressSink;

/// A bar "label [####....]  42%" redrawn in place on standard error when standard error is
/// a terminal, erased at 100%; an empty callback otherwise, so that logs and pipes see only
/// the ordinary output.
ProgressCallback terminalProgressBar(const std::string& label);

}  // namespace qm
