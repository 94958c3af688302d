#pragma once
// The analysis file: the version tag, then every function entry (record image, blocks with
// their lists and callees, caller table, table users) up to the end of the file.
#include <cstdint>
#include <string>

#include "analysis/Records.h"
#include "containers/Bytes.h"

namespace qm {

constexpr uint32_t AnalysisVersionTag = 0x101B0101;

/// The bytes of the analysis file of `set`: the tag and the entries in record-list order.
std::string analysisFileImage(const FunctionSet& set);

/// Writes the analysis file of `set` to `path` (atomically). False with `error` when it cannot.
bool saveAnalysis(const FunctionSet& set, const std::string& path, std::string& error);

}  // namespace qm
