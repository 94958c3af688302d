#include "usecases/TakeInfo.h"

#include "analysis/HostFeatures.h"
#include "analysis/Inventory.h"
#include "containers/Quoting.h"
#include "files/AnalysisFile.h"
#include "files/AnalysisStamp.h"
#include "files/DisassemblyFile.h"
#include "files/FeaturesFile.h"
#include "io/AnalysisNames.h"
#include "io/FileIO.h"
#include "io/Paths.h"
#include "matching/FeatureExtraction.h"

namespace qm {

namespace {

/// The analysis files are names quillmere chose beside the input or in an output folder: never
/// written through into a pipe or a device planted under one of them.
TemporaryFileOptions ownFile() {
    TemporaryFileOptions options;
    options.ownName = true;
    return options;
}

/// A temporary file beside `path` holding `bytes`, completed (on the disk) but not yet in place.
Result<PendingFile> writePending(const std::string& path, const std::string& bytes) {
    Result<PendingFile> file = PendingFile::create(path, ownFile());
    if (!file) return file;
    Status s = file.value().write(bytes);
    if (s) s = file.value().complete();
    if (!s) return s.error();
    return file;
}

/// A temporary file beside `path` holding the bytes `make` hands to its sink, completed but
/// not yet in place; `hash` sees every byte written.
Result<PendingFile> streamPending(const std::string& path, StampHasher& hash,
                                  const std::function<Status(const ByteSink&)>& make) {
    Result<PendingFile> file = PendingFile::create(path, ownFile());
    if (!file) return file;
    Status s = make([&](std::string_view bytes) {
        hash.add(bytes);
        return file.value().write(bytes);
    });
    if (s) s = file.value().complete();
    if (!s) return s.error();
    return file;
}

}  // namespace

std::string analysisNamesTooLong(const std::string& input) {
    return "the names of the analysis files for " + input + " do not fit in " + std::to_string(PathBufferSize - 1) +
           " characters";
}

Status checkFunctionDensity(const std::string& input, uint64_t inputBytes, size_t functions) {
    uint64_t most = inputBytes / MinInputBytesPerFunction;
    if (inputBytes <= DenseInputExemptBytes || functions <= most) return {};
    return Error{input, std::nullopt,
                 std::to_string(functions) + " functions in " + std::to_string(inputBytes) +
                     " bytes: more than one function per " + std::to_string(MinInputBytesPerFunction) +
                     " bytes of input; quillmere analyses at most " + std::to_string(most) +
                     " functions for an input of this size"};
}

Status runTakeInfo(Workspace& ws, HostServices& host, Platform& platform, bool discoverUndefined,
                   const std::function<void(unsigned percent)>& progress, const std::string& outDir,
                   unsigned threads) {
    uint32_t start = platform.tickCount();
    // The output paths are checked before the work: a refused one stops take at once.
    AnalysisPaths paths = analysisPathsOf(host.databasePath(), outDir);
    if (!paths.fits) {
        Error refused{{}, std::nullopt, analysisNamesTooLong(host.databasePath())};
        host.message("ERROR: %s\n", plainText(refused.what).c_str());
        return refused;
    }
    host.message("\nworking ...\n");
    analyseDatabase(ws, host, discoverUndefined, progress, threads);

    Status written;
    // The four files are written to temporary files and replace the old ones only when all
    // are complete, so that a failure or a kill leaves the old analysis as it was. The analysis
    // file stores the text offsets that writing the disassembly text file assigns, so it is
    // made after that file; when the files are not written the offsets are put back. The
    // stamp ties the two to each other and to the input.
    std::vector<uint32_t> offsets = saveTextOffsets(ws.analysisSet);
    {
        // The two large files go to their temporary files as they are made, hashed on the way
        // for the stamp, so that neither stands whole in memory.
        host.message("generating %s\n", plainText(paths.dis).c_str());
        StampHasher disHash;
        // The features of the block texts are taken as the texts are made, so that a
        // comparison reads them from the features file instead of the texts.
        TextFeatureTaker textFeatures(ws.analysisSet, threads);
        Result<PendingFile> dis = streamPending(paths.dis, disHash, [&](const ByteSink& sink) {
            return streamDisassemblyText(ws.analysisSet, host, threads, sink,
                                         [&](size_t from, size_t to, std::string_view piece, uint64_t base) {
                                             textFeatures.take(from, to, piece, base);
                                         });
        });
        if (!dis) {
            written = dis.error();
        } else {
            host.message("generating %s\n", plainText(paths.ana).c_str());
            StampHasher anaHash;
            Result<PendingFile> ana = streamPending(paths.ana, anaHash, [&](const ByteSink& sink) {
                return streamAnalysisFile(ws.analysisSet, sink);
            });
            // The features file, unannounced: the messages of take stay those of the pair. The
            // stamp lists it with the other two; a comparison without it runs the exact steps
            // alone, so only a features file of another take is refused, not a missing one.
            FeatureSet features = takeHostFeatures(ws.analysisSet, host, threads);
            features.textRange = textFeatures.range();
            std::vector<std::string> textParts = textFeatures.parts();
            StampHasher feaHash;
            Result<PendingFile> fea = ana ? streamPending(paths.features, feaHash,
                                                          [&](const ByteSink& sink) {
                                                              return streamFeaturesFile(features, textParts, sink);
                                                          })
                                          : ana.error();
            features = FeatureSet{};
            textParts = {};
            Result<std::string> stampBytes =
                fea ? analysisStampText(paths, {anaHash.entry("ana"), disHash.entry("dis"), feaHash.entry("fea")},
                                        host.addressOrigin())
                    : fea.error();
            Result<PendingFile> stamp = stampBytes ? writePending(paths.stamp, stampBytes.value()) : stampBytes.error();
            written = stamp ? PendingFile::commitTogether({&dis.value(), &ana.value(), &fea.value(), &stamp.value()})
                            : stamp.error();
        }
    }
    if (!written) {
        restoreTextOffsets(ws.analysisSet, offsets);
        host.message("ERROR: %s\n", written.error().text().c_str());
    }
    host.showMessage(elapsedTimeMessage(start, platform.tickCount()));
    if (!written) return written;
    host.message("done\n");
    return {};
}

}  // namespace qm
