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

/// Loads the program at `path` and builds its host database (`db.path` becomes `path` as
/// given), its items packed. False with `error`: one line that begins with the path.
/// `threads` bounds the threads of the analysis (0: as many as the process may run on).
bool loadProgramDatabase(const std::string& path, HostDatabase& db, std::string& error,
                         const AnalysisProgress& progress = {}, const LoadNotice& notice = {},
                         unsigned threads = 0);

}  // namespace qm::bin
