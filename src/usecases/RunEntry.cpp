#include "usecases/RunEntry.h"

#include "browse/PairDriver.h"
#include "browse/ResultsChooser.h"
#include "containers/Quoting.h"
#include "files/AnalysisStamp.h"
#include "io/AnalysisNames.h"
#include "io/Paths.h"
#include "usecases/CompareWith.h"
#include "usecases/TakeInfo.h"

namespace qm {

// The order of the radio buttons sets the number stored in `option`, 0 for the first to 3 for the
// last, so moving an entry means changing the switch in runEntry as well.
const char* const ChooseOperationForm =
    "Choose operation\n"
    "quillmere v1.01b r1\n"
    "Compares two versions of an analysed program, function by function and block by block.\n"
    "Take the analysis in both databases first, then compare them from either one.\n"
    "\noptions\t<take info from this idb:R><compare with ...:R><compare functions with ...:R>"
    "<free comparison with ...:R>>\n\n\n\n\n";

const char* const TakeAnalysisForm =
    "Take the analysis\n"
    "quillmere v1.01b r1\n"
    "Splits every function of this database into basic blocks with their checksums,\n"
    "and keeps the instruction text of every block for the graphs.\n"
    "\n\nImportant: The analysis will be saved on the current idb path.\n\n\n"
    "<analize undefined functions:C>>\n\n";

namespace {

bool pathFits(HostServices& host, const std::string& path) {
    if (fitsPathBuffer(path)) return true;
    host.message("ERROR: the path %s does not fit in %zu characters\n", plainText(path).c_str(), PathBufferSize - 1);
    return false;
}

}  // namespace

bool runCompareFunctions(BrowseContext& ctx, int mode) {
    std::string first = ctx.host.databasePath();
    std::optional<std::string> chosen = ctx.host.askFile(false, "*.idb", "Choose the compared idb");
    if (!chosen) return false;
    if (!pathFits(ctx.host, first) || !pathFits(ctx.host, *chosen)) return true;
    AnalysisPaths firstFiles = analysisPathsOf(first);
    AnalysisPaths secondFiles = analysisPathsOf(*chosen);
    if (!firstFiles.fits || !secondFiles.fits) {
        ctx.host.message("ERROR: the analysis file name of %s does not fit in %zu characters\n",
                         plainText(firstFiles.fits ? *chosen : first).c_str(), PathBufferSize - 1);
        return true;
    }
    auto [firstChecked, secondChecked] = checkAnalysisPair(firstFiles, secondFiles);
    for (const Status& checked : {firstChecked, secondChecked, checkDistinctAnalyses(firstFiles, secondFiles)}) {
        if (!checked) {
            ctx.platform.messageBox(checked.error().text(), "ERROR");
            return true;
        }
    }
    const std::string& firstAnalysis = firstFiles.ana;
    const std::string& secondAnalysis = secondFiles.ana;
    runPairComparison(ctx, mode, firstAnalysis, secondAnalysis);
    return true;
}

bool runEntry(Workspace& ws, BrowseContext& ctx) {
    int option = 0;
    std::vector<FormField> menu{FormField::ofInteger(&option)};
    if (ctx.host.askForm(ChooseOperationForm, menu) != 1) return false;
    switch (option) {
        case 0: {
            int undefined = 0;
            std::vector<FormField> take{FormField::ofInteger(&undefined)};
            if (ctx.host.askForm(TakeAnalysisForm, take) != 1) return false;
            // Prints "\nworking ...\n", analyses, writes both files and the elapsed time.
            return runTakeInfo(ws, ctx.host, ctx.platform, (undefined & 1) != 0).ok();
        }
        case 1: {
            ctx.host.message("\nworking ...\n");
            BrowseResultsHook browse = [&ctx](Workspace&, HostServices&, const std::string& first,
                                              const std::string& second) { browseResults(ctx, first, second); };
            return runCompareWith(ws, ctx.host, ctx.platform, browse);
        }
        case 2: return runCompareFunctions(ctx, 1);
        case 3: return runCompareFunctions(ctx, 0);
        default: return false;
    }
}

}  // namespace qm
