#pragma once
// The two analyses named on the command line of compare, pair, browse and diff.
#include <string>

#include "cli/CommandLine.h"
#include "files/AnalysisStamp.h"

namespace qm::cli {

/// Finds the analysis files of FIRST and SECOND by the naming rule and checks them
/// (checkAnalysisFiles, checkDistinctAnalyses). False after one failure line.
bool openAnalyses(FailureLog& failures, const std::string& first, const std::string& second,
                  const AnalysisCheck& check, AnalysisPaths& firstFiles, AnalysisPaths& secondFiles);

}  // namespace qm::cli
