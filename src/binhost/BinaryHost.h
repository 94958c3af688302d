#pragma once
// The binary host in one call: a program file (ELF or PE) loaded and auto-analysed into the
// host database that DatabaseHost answers, reporting the analysis's progress to a sink.
#include <functional>
#include <string>

#include "binhost/AutoAnalysis.h"
#include "host/HostDatabase.h"

namespace qm::bin {

/// Receives the lines that tell how the program was loaded (an image loaded rebased), before
/// its analysis begins.
using LoadNotice = std::function<void(const std::string&)>;

/// Loads the program at `path` and builds its host database (its `path` is `path` as given),
/// its items packed. On failure an Error whose text() is one line that begins with the path.
/// `threads` bounds the threads of the analysis (0: as many as the process may run on).
Result<HostDatabase> loadProgramDatabase(const std::string& path, const AnalysisProgress& progress = {},
                                         const LoadNotice& notice = {}, unsigned threads = 0);

}  // namespace qm::bin
