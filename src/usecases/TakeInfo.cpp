#include "usecases/TakeInfo.h"

#include "analysis/HostFeatures.h"
#include "analysis/Inventory.h"
#include "files/AnalysisFile.h"
#include "files/AnalysisStamp.h"
#include "files/DisassemblyFile.h"
#include "files/FeaturesFile.h"
#include "io/AnalysisNames.h"
#include "io/FileIO.h"
#include "io/Paths.h"

namespace qm {

namespace {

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

std::string analysisNamesTooLong(const std::string& input) {
    return "the names of the analysis files for " + input + " do not fit in " + std::to_string(PathBufferSize - 1) +
           " characters";
}

int runTakeInfo(Workspace& ws, HostServices& host, Platform& platform, int discoverUndefined,
                std::string* error, const std::function<void(unsigned percent)>& progress,
                const std::string& outDir, unsigned threads) {
    uint32_t start = platform.tickCount();
    // The output paths are checked before the work: a refused one stops take at once.
    AnalysisPaths paths = analysisPathsOf(host.databasePath(), outDir);
    if (!paths.fits) {
        std::string reason = analysisNamesTooLong(host.databasePath());
        host.message("ERROR: %s\n", reason.c_str());
        if (error) *error = reason;
        return 0;
    }
    host.message("\nworking ...\n");
    analyseDatabase(ws, host, discoverUndefined, progress, threads);

    std::string reason;
    bool written = false;
    // The four files are written to temporary files and replace the old ones only when all
    // are complete, so that a failure or a kill leaves the old analysis as it was. The analysis
    // file stores the text offsets that writing the disassembly text file assigns, so it is
    // made after that file; when the files are not written the offsets are put back. The
    // stamp ties the two to each other and to the input.
    std::vector<uint32_t> offsets = saveTextOffsets(ws.analysisSet);
    {
        host.message("generating %s\n", paths.dis.c_str());
        std::string disBytes = disassemblyFileImage(ws.analysisSet, host);
        Result<PendingFile> dis = writePending(paths.dis, disBytes);
        if (!dis) {
            reason = dis.error().text();
        } else {
            host.message("generating %s\n", paths.ana.c_str());
            std::string anaBytes = analysisFileImage(ws.analysisSet);
            Result<PendingFile> ana = writePending(paths.ana, anaBytes);
            // The features file, unannounced: the messages of take stay those of the pair. The
            // stamp lists it with the other two; a comparison without it runs the exact steps
            // alone, so only a features file of another take is refused, not a missing one.
            std::string feaBytes = featuresFileImage(takeHostFeatures(ws.analysisSet, host));
            Result<PendingFile> fea = ana ? writePending(featuresPathFor(paths.ana), feaBytes) : ana.error();
            Result<std::string> stampBytes =
                fea ? analysisStampText(paths, anaBytes, disBytes, {{"fea", feaBytes}}) : fea.error();
            Result<PendingFile> stamp = stampBytes ? writePending(paths.stamp, stampBytes.value()) : stampBytes.error();
            Status all = stamp ? PendingFile::commitTogether({&dis.value(), &ana.value(), &fea.value(), &stamp.value()})
                               : stamp.error();
            if (all) written = true;
            else reason = all.error().text();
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
