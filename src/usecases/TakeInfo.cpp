#include "usecases/TakeInfo.h"

#include "analysis/Inventory.h"
#include "files/AnalysisFile.h"
#include "files/DisassemblyFile.h"
#include "io/FileIO.h"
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

/// A temporary file beside `path` holding `bytes`, completed (on the disk) but not yet in place.
Result<PendingFile> writePending(const std::string& path, const std::string& bytes) {
    Result<PendingFile> file = PendingFile::create(path);
    if (!file) return file;
    Status s = file.value().write(bytes);
    if (s) s = file.value().complete();
    if (!s) return s.error();
    return file;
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
    std::string disPath, anaPath;
    // Both files are written to temporary files and replace the old pair only when both are
    // complete, so that a failure or a kill leaves the old pair as it was. The analysis file
    // stores the text offsets that writing the disassembly text file assigns, so it is made
    // after that file; when the pair is not written the offsets are put back.
    std::vector<uint32_t> offsets = saveTextOffsets(ws.analysisSet);
    if (derivePath(database, "dis", disPath, reason)) {
        host.message("generating %s\n", disPath.c_str());
        Result<PendingFile> dis = writePending(disPath, disassemblyFileImage(ws.analysisSet, host));
        if (!dis) {
            reason = dis.error().text();
        } else if (derivePath(database, "ana", anaPath, reason)) {
            host.message("generating %s\n", anaPath.c_str());
            Result<PendingFile> ana = writePending(anaPath, analysisFileImage(ws.analysisSet));
            Status pair = ana ? PendingFile::commitTogether({&dis.value(), &ana.value()}) : ana.error();
            if (pair) written = true;
            else reason = pair.error().text();
        }
    }
    if (!written) restoreTextOffsets(ws.analysisSet, offsets);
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
