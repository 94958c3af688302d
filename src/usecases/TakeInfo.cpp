#include "usecases/TakeInfo.h"

#include "analysis/Inventory.h"
#include "files/AnalysisFile.h"
#include "files/DisassemblyFile.h"
#include "io/Paths.h"

namespace qm {

namespace {

/// The database path with another extension; false with the reason when it does not fit.
bool derivePath(const std::string& database, const std::string& extension, std::string& out,
                std::string& error) {
    bool fits = false;
    out = replaceExtension(database, extension, &fits);
    if (fits) return true;
    error = "the name of the ." + extension + " file for " + database + " does not fit in " +
            std::to_string(PathBufferSize - 1) + " characters";
    return false;
}

}  // namespace

int runTakeInfo(Workspace& ws, HostServices& host, Platform& platform, int discoverUndefined,
                std::string* error, const std::function<void(unsigned percent)>& progress) {
    uint32_t start = platform.tickCount();
    host.message("\nworking ...\n");
    analyseDatabase(ws, host, discoverUndefined, progress);

    std::string database = host.databasePath();
    std::string reason;
    bool written = false;
    std::string path;
    if (derivePath(database, "dis", path, reason)) {
        host.message("generating %s\n", path.c_str());
        // The analysis file stores the text offsets that writing the disassembly text file
        // assigns, so it is written only after that file was.
        if (Status dis = writeDisassemblyFile(ws.analysisSet, host, path); !dis) {
            reason = dis.error().text();
        } else if (derivePath(database, "ana", path, reason)) {
            host.message("generating %s\n", path.c_str());
            Status ana = saveAnalysis(ws.analysisSet, path);
            written = ana.ok();
            if (!written) reason = ana.error().text();
        }
    }
    if (!written) host.message("ERROR: %s\n", reason.c_str());
    host.showMessage(elapsedTimeMessage(start, platform.tickCount()));
    if (!written) {
        if (error) *error = reason;
        return 0;
    }
    host.message("done\n");
    return 1;
}

}  // namespace qm
