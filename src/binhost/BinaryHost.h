#pragma once
// The binary host in one call: a program file (ELF or PE) loaded and auto-analysed into the
// host database that DatabaseHost answers, and the terminal progress bar that goes with it.
#include <string>

#include "binhost/AutoAnalysis.h"
#include "host/HostDatabase.h"

namespace qm::bin {

/// Loads the program at `path` and builds its host database (`db.path` becomes `path` as
/// given). False with `error`: one line that begins with the path.
bool loadProgramDatabase(const std::string& path, HostDatabase& db, std::string& error,
                         const AnalysisProgress& progress = {});

/// A progress bar on standard error while a program is analysed, drawn only when standard
/// error is a terminal (otherwise an empty function). It erases itself at 100%.
AnalysisProgress terminalProgressBar();

}  // namespace qm::bin
