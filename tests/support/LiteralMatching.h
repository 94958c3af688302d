#pragma once
// The comparison written as the plain procedure: every search a linear scan of its list from
// the start, every match moved between Lists with recordMatch, the caller walk as a recursion.
// The production passes (indexes, explicit stacks) must leave the same lists, flags, messages
// and report.
#include <string>

#include "files/AnalysisFile.h"
#include "host/HostServices.h"
#include "matching/MatchSteps.h"
#include "matching/MatchState.h"

namespace qm::test {

/// The signature with linear lookups and the exchange sort.
std::string literalGraphSignature(const FunctionRecord& record, HostServices& host);

/// Appends parsed records to a set with literal signatures and `setRecordByStart`.
void literalInstall(ParsedAnalysis&& parsed, FunctionSet& set, HostServices& host);

/// The matching steps on the loaded sets, literally: the steps of the production table
/// (matchSteps) in its order, each in its literal form found by the step's name.
void literalMatchFunctions(MatchState& ws, HostServices& host, const MatchOptions& options);

/// The whole comparison of two analysis file images, literally; returns the log text (empty
/// when the comparison did not run) and prints what compareAnalyses prints.
std::string literalCompare(MatchState& ws, HostServices& host, const std::string& firstBytes,
                           const std::string& secondBytes, const std::string& firstName,
                           const std::string& secondName, const std::string& logPath, int useSymbols);

}  // namespace qm::test
