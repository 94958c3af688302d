/*
 * Turns the two names given on a command line into checked analysis paths, stopping at the first
 * problem found.
 */
#include "cli/AnalysisArgs.h"

#include "io/Paths.h"

namespace qm::cli {

bool openAnalyses(FailureLog& failures, const std::string& first, const std::string& second,
                  const AnalysisCheck& check, AnalysisPaths& firstFiles, AnalysisPaths& secondFiles) {
    firstFiles = analysisPathsOf(first);
    secondFiles = analysisPathsOf(second);
    // When both names are too long, FIRST is the one reported.
    if (!firstFiles.fits || !secondFiles.fits) {
        failures.fail("the analysis file name of " + (firstFiles.fits ? second : first) + " does not fit in " +
                      std::to_string(PathBufferSize - 1) + " characters");
        return false;
    }
    auto [firstChecked, secondChecked] = checkAnalysisPair(firstFiles, secondFiles, check);
    // All three checks have run before the loop starts; their order here decides which error is
    // printed when several fail.
    for (const Status& checked : {firstChecked, secondChecked, checkDistinctAnalyses(firstFiles, secondFiles)}) {
        if (!checked) {
            failures.fail(checked.error().text());
            return false;
        }
    }
    return true;
}

}  // namespace qm::cli
