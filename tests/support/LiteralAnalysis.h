#pragma once
// The analysis in its plain, literal form: recursion once per block, linear scans for every
// lookup, the merge restarting from the first block after every merge, depth and exit
// distance revisiting a block whenever a shorter distance reaches it. Slow and limited by the
// call stack, it is the reference the faster forms of the system are compared with on
// generated databases.
#include <cstdint>

#include "analysis/Records.h"
#include "host/HostServices.h"
#include "analysis/AnalysisState.h"

namespace qm::literal {

void buildBlock(AnalysisState& ws, HostServices& host, uint32_t a, uint32_t level);
void removeEmptyBlocks(AnalysisState& ws);
void removeDanglingSuccessors(AnalysisState& ws);
void mergeBlocks(AnalysisState& ws);
void computeGraphChecksums(AnalysisState& ws, FunctionRecord& record);
void computeDepth(int32_t d, FunctionRecord& record, BlockRecord* b);
void computeExitDistance(FunctionRecord& record);
uint32_t computeWeight(HostServices& host, uint32_t d, FunctionRecord& record, BlockRecord* b);
void numberBlocks(AnalysisState& ws, int32_t n, FunctionRecord& record, BlockRecord* b);
void analyseFunction(AnalysisState& ws, HostServices& host, uint32_t start, FunctionRecord& record);
int findUndefinedStarts(AnalysisState& ws, HostServices& host, int depth, uint32_t a, List& out);
void fillSiteFingerprints(const FunctionSet& set, FunctionRecord& record);
int analyseDatabase(AnalysisState& ws, HostServices& host, int discoverUndefined);

}  // namespace qm::literal
