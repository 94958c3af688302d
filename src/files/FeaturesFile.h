#pragma once
// The features file: what the host knows of each analysed function beyond its record (names
// in full, the full demangled name, the string literals of each block), written by take beside
// the analysis file and read by compare for the matching steps of its default mode. Its layout
// is docs/features-file.md.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "containers/Bytes.h"

#include "analysis/FunctionFeatures.h"
#include "analysis/Records.h"
#include "containers/Result.h"
#include "files/AnalysisFile.h"

namespace qm {

/// The first four bytes: "QMFE".
constexpr uint32_t FeaturesFileMagic = 0x45464D51;
/// The layout's version, the second four bytes: the one written. Version 1 (without the
/// features taken from the block texts) is read too.
constexpr uint32_t FeaturesFileVersion = 2;
constexpr uint32_t OldestFeaturesFileVersion = 1;

/// The text part of one function as the features file stores it, after its blocks: its marks
/// and, when its text features are taken (FunctionFeatures::textTaken), the thunk's import,
/// the histogram and each block's text features.
void appendTextFeatures(ByteWriter& out, const FunctionFeatures& f);
/// The size of what appendTextFeatures writes.
size_t textPartSize(const FunctionFeatures& f);

/// The bytes of the features file of `features`: the tag, the version, the function count,
/// the address range of the text features, then every function in order. Texts longer than
/// MaxFeatureText are cut to it. The text part of function i is (*textParts)[i] when
/// `textParts` holds one for every function (an empty one: no text features), else what
/// appendTextFeatures makes of it.
std::string featuresFileImage(const FeatureSet& features, const std::vector<std::string>* textParts = nullptr);

/// The bytes of featuresFileImage(features, &textParts) handed to `sink` in pieces of about a
/// megabyte, without holding the whole file; each text part is let go once handed on. The
/// first error of `sink` is returned.
Status streamFeaturesFile(const FeatureSet& features, std::vector<std::string>& textParts, const ByteSink& sink);

/// Reads a features file image. The input is hostile: the tag and version are checked, every
/// count against what the file still holds, every text against MaxFeatureText, and the file
/// must end after its last function. The error names `name` with the byte offset of the fault
/// ("<name>: damaged features file at byte N: <what>"; a wrong tag or version says so).
Result<FeatureSet> parseFeaturesFile(std::string_view bytes, const std::string& name);

/// Checks that `features` (read from `name`) belongs to the analysis whose records are
/// `records` (file order): as many functions, each with the start address and the block
/// count of its record. The error names `name` and the first function that differs.
Status checkFeaturesMatch(const FeatureSet& features, const std::vector<const FunctionRecord*>& records,
                          const std::string& name);

/// The features file at `path`, read, checked and matched against the analysis it belongs
/// to (`analysis`, its records as parsed). Nothing (not an error) when there is no file at
/// `path`; the error of the reading, the parsing or the match otherwise.
Result<std::optional<FeatureSet>> readFeaturesFile(const std::string& path, const ParsedAnalysis& analysis);

/// What parseSomeFeatures keeps of a features file: the start and block count of every
/// function, in file order, and the functions asked for in full.
struct SomeFeatures {
    std::vector<uint32_t> starts;
    std::vector<uint32_t> blockCounts;
    std::vector<FunctionFeatures> kept;  ///< the functions asked for, in file order
};

/// parseFeaturesFile building only the functions at the positions `wanted` (ascending, each
/// once; a position past the last function keeps nothing): every function is checked as
/// parseFeaturesFile checks it, and the error is the one it gives.
Result<SomeFeatures> parseSomeFeatures(std::string_view bytes, const std::string& name,
                                       const std::vector<uint32_t>& wanted);

/// readFeaturesFile(path, analysis) keeping only the functions at `positions` (positions of
/// `analysis`'s records, in any order), one for each position in its order: the same error
/// when the file cannot be read, is damaged or belongs to another analysis; nothing when there
/// is no file at `path`.
Result<std::optional<std::vector<FunctionFeatures>>> readFeaturesOf(const std::string& path,
                                                                    const AnalysisIndex& analysis,
                                                                    const std::vector<uint32_t>& positions);

/// readFeaturesFile for an analysis read as an index (its records' starts and block counts).
Result<std::optional<FeatureSet>> readFeaturesFile(const std::string& path, const AnalysisIndex& analysis);

}  // namespace qm
