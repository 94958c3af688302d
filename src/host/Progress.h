#pragma once
// Where long work reports how far it has come. The work (the binary host's auto-analysis, the
// analysis of a database's functions) calls the sink; the user interface supplies one that
// draws, and the command line passes it in. An empty sink shows nothing.
#include <functional>

namespace qm {

/// Called with the share of the work done, 0 to 100; 100 ends the work.
using ProgressSink = std::function<void(unsigned percent)>;

}  // namespace qm
