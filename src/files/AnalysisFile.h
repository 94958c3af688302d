#pragma once
// The analysis file: the version tag, then every function entry (record image, blocks with
// their lists and callees, caller table, table users) up to the end of the file.
#include <cstdint>
#include <memory>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/Records.h"
#include "containers/Bytes.h"
#include "containers/Result.h"
#include "host/HostServices.h"
#include "io/FileKind.h"  // AnalysisVersionTag: the tag tells an analysis file among the kinds of input

namespace qm {

/// The bytes of the analysis file of `set`: the tag and the entries in record-list order.
std::string analysisFileImage(const FunctionSet& set);

/// Where a file's bytes go, piece by piece, as they are made; an error stops the writing.
using ByteSink = std::function<Status(std::string_view bytes)>;

/// The bytes of analysisFileImage handed to `sink` in pieces of about a megabyte, without
/// holding the whole file; the first error of `sink` is returned.
Status streamAnalysisFile(const FunctionSet& set, const ByteSink& sink);

/// The function entries of one analysis file, read and checked but not yet part of a set.
struct ParsedAnalysis {
    std::vector<std::unique_ptr<FunctionRecord>> records;  ///< file order
};

/// True when `bytes` begins with the version tag.
bool hasAnalysisVersionTag(std::string_view bytes);

/// Reads every function entry of an analysis file image from `start` (just past the version
/// tag) to its end, checking every count against what the file still holds and every record
/// against the block invariants (numbered blocks carry 0 to n-1 once each; every successor
/// names a block of the record). Prints nothing. The error at the first fault names `name` as
/// its file and the byte offset (its text: "<name>: damaged analysis file at byte N: <what>").
/// `parsedUpTo`, when given, is told about every megabyte the offset below which the bytes have
/// been read for the last time (so that a caller may give those pages back).
Result<ParsedAnalysis> parseAnalysisEntries(std::string_view bytes, size_t start,
                                            const std::string& name,
                                            const std::function<void(size_t offset)>& parsedUpTo = {});

/// Appends parsed records to `set` in file order, building each record's graph signature (its
/// "bb %x = ID -1" lines go to `host`), then resolves every caller entry's record with
/// "Warning: parent function %x doesn't exist\n" for a caller the set lacks. The signatures
/// are built on up to `threads` threads; what is said, and its order, is the same for any number.
void installAnalysis(ParsedAnalysis&& parsed, FunctionSet& set, HostServices& host, unsigned threads = 1);

/// What one function pair needs of an analysis file, read without building its records: the
/// file is walked and checked whole, as parseAnalysisEntries checks it (the same fault, the
/// same error), keeping where each entry lies and what installing the set would say.
struct AnalysisIndex {
    /// Each record's start in file order, pushed as installAnalysis pushes them (so `find`
    /// picks the index setRecordByStart would).
    List starts;
    std::vector<size_t> offsets;        ///< where each record's entry begins in the file
    std::vector<uint32_t> blockCounts;  ///< each record's number of blocks
    /// The caller entries' starts of every record, in file order.
    std::vector<uint32_t> callerStarts;
    /// Where each record's caller entries end in callerStarts (those of record i begin where
    /// record i - 1's end).
    std::vector<size_t> callerEnds;
    /// The records whose graph signature prints a line ("bb %x = ID -1"), in file order.
    std::vector<uint32_t> speakingSignatures;
};

/// Walks the entries of an analysis file image from `start` as parseAnalysisEntries does,
/// building no record; the same error at the first fault. `passed`, when given, is told now
/// and then (every few megabytes) of an offset below which the walk reads nothing more.
Result<AnalysisIndex> indexAnalysisEntries(std::string_view bytes, size_t start, const std::string& name,
                                           const std::function<void(size_t)>& passed = {});

/// The record of the entry at `offset` of an image `index` was made from (its blocks,
/// callers and lists, not yet part of a set, callers unresolved).
Result<std::unique_ptr<FunctionRecord>> parseAnalysisEntryAt(std::string_view bytes, size_t offset,
                                                             const std::string& name);

/// What installAnalysis prints for the whole indexed set, in its order: the signature lines of
/// `speaking` (the records of index.speakingSignatures, parsed), then a warning for each caller
/// entry whose function the set lacks.
void sayInstallMessages(const AnalysisIndex& index, const std::vector<std::unique_ptr<FunctionRecord>>& speaking,
                        HostServices& host);

/// The caller entries' starts of the indexed set (in file order) that name no function of it:
/// those installAnalysis warns of.
std::vector<uint32_t> missingCallers(const AnalysisIndex& index);

/// sayInstallMessages with the missing callers worked out already (by missingCallers).
void sayInstallMessages(const std::vector<std::unique_ptr<FunctionRecord>>& speaking,
                        const std::vector<uint32_t>& missing, HostServices& host);

/// parseAnalysisEntries and installAnalysis in one: reads the entries of an analysis file image
/// (from `start`, past the tag the caller has checked) into `set`. The error of
/// parseAnalysisEntries when the file is damaged; nothing is added to the set then.
Status loadAnalysis(std::string_view bytes, size_t start, const std::string& name,
                    FunctionSet& set, HostServices& host);

}  // namespace qm
