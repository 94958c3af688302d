#pragma once
// The stamp file (NAME.id) written by take with the analysis file: the size and content hash of
// the input it was taken from, of the analysis file and of the disassembly text file. It ties
// the files of one take together, so that a disassembly text file left by another take (one
// interrupted between its renames, or a copy of the wrong version) is refused rather than
// drawn with the wrong texts, and it tells when the input changed after the take. Its layout
// is in docs/analysis-stamp.md.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "containers/AddressOrigin.h"
#include "containers/Result.h"
#include "io/AnalysisNames.h"

namespace qm {

/// One file recorded in a stamp.
struct StampEntry {
    std::string role;   ///< "source", "ana", "dis", or another file of the analysis
    uint64_t size = 0;  ///< bytes
    uint64_t hash = 0;  ///< 64-bit XXH3 of the content
};

/// Size and XXH3-64 hash of a file's content, read in pieces.
Result<StampEntry> stampEntryOf(const std::string& role, const std::string& path);

/// The stamp text of the entries: "quillmere stamp 1\n", then one line "ROLE SIZE HASH" per
/// entry (size in decimal, hash in 16 lower-case hexadecimal digits), then, for a program
/// analysed rebased, "rebased LINKED LOADED" (both bases in 16 lower-case hexadecimal digits).
std::string stampText(const std::vector<StampEntry>& entries, const AddressOrigin& origin = {});

/// The entries of a stamp text, and its rebased line into `origin` when given; an Error naming
/// `path` when it is not one.
Result<std::vector<StampEntry>> parseStamp(const std::string& text, const std::string& path,
                                           AddressOrigin* origin = nullptr);

/// Where the addresses of the analysis of `paths` lie in its program, as its stamp says (not
/// rebased when it has no stamp, or one that does not read: checkAnalysisFiles refuses that).
AddressOrigin addressOriginOf(const AnalysisPaths& paths);

/// Size and XXH3-64 hash of bytes in memory.
StampEntry stampEntryOfBytes(const std::string& role, std::string_view bytes);

/// Size and XXH3-64 hash of bytes given piece by piece, for a file written as it is made: the
/// entry is that of stampEntryOfBytes over all the pieces together.
class StampHasher {
public:
    StampHasher();
    ~StampHasher();
    StampHasher(const StampHasher&) = delete;
    StampHasher& operator=(const StampHasher&) = delete;
    void add(std::string_view bytes);
    StampEntry entry(const std::string& role) const;

private:
    struct State;
    std::unique_ptr<State> state_;
    uint64_t size_ = 0;
};

/// The stamp of one take from the entries of the files it wrote (the analysis file's "ana",
/// the disassembly text file's "dis", then the others), after the source's when
/// `paths.source` is not empty. The error names the source when it cannot be read.
Result<std::string> analysisStampText(const AnalysisPaths& paths, std::vector<StampEntry> written,
                                      const AddressOrigin& origin = {});

/// The stamp of one take: the source (when `paths.source` is not empty, read from its file),
/// the analysis file's and the disassembly text file's bytes, and those of each other file the
/// take writes beside them (`more`: its role, the NAME.ROLE file's extension, and its bytes).
/// The error names the source when it cannot be read.
Result<std::string> analysisStampText(const AnalysisPaths& paths, std::string_view anaBytes,
                                      std::string_view disBytes,
                                      const std::vector<std::pair<std::string, std::string_view>>& more = {});

/// How strictly checkAnalysisFiles judges an analysis.
struct AnalysisCheck {
    /// Accept an analysis older than its input, or whose input changed since it was taken
    /// (--stale-ok). A disassembly text file of another take is refused all the same.
    bool staleOk = false;
    /// Refuse an analysis whose stamp does not name its input (or that has no stamp): the
    /// analysis must be shown to be of this very input (diff, which reuses the analyses it
    /// keeps in its folder only then).
    bool sourceMustMatch = false;
    /// The other files of the take (by role, NAME.ROLE) that this use reads and so are checked
    /// against the stamp too, when present ("fea": the features file of the default mode). A
    /// listed file this use does not read is not checked.
    std::vector<std::string> alsoCheck;
};

/// Checks the analysis of `paths` before it is used: the analysis file exists; when the source
/// exists, it is not newer than the analysis file and (per the stamp) has the size and content
/// it had at the take; when there is a stamp (take always writes one; an analysis made
/// otherwise may have none), its entries for the analysis file, the disassembly text file and
/// the other files of `check.alsoCheck` it lists (NAME.ROLE, which may be missing) match the
/// files on disk. Each refusal is one Error
/// naming the file concerned and saying to run take again.
Status checkAnalysisFiles(const AnalysisPaths& paths, const AnalysisCheck& check = {});

/// checkAnalysisFiles of `first` and of `second`, the same two answers, with the content
/// hashes both checks need worked out first, together, on several threads.
std::pair<Status, Status> checkAnalysisPair(const AnalysisPaths& first, const AnalysisPaths& second,
                                            const AnalysisCheck& check = {});

/// One file of an analysis as it stood when looked at: there or not, and which file of which
/// size and time of last writing.
struct AnalysisFileState {
    std::string path;
    bool present = false;
    uint64_t device = 0, file = 0, size = 0;
    int64_t seconds = 0, nanoseconds = 0;
};

/// The states of the files of `paths` that a use reads (the analysis file, the disassembly text
/// file, the stamp and the files of `check.alsoCheck`), taken before checkAnalysisFiles: a
/// comparison that finds them the same when it has read everything compared the files it
/// checked, not files another run wrote meanwhile.
std::vector<AnalysisFileState> analysisFileStates(const AnalysisPaths& paths, const AnalysisCheck& check = {});

/// Refuses, naming the first file that differs, when the files of `before` are no longer as
/// they were (replaced, rewritten, removed or made).
Status checkUnchangedSince(const std::vector<AnalysisFileState>& before);

/// Refuses two analyses that are one file (the same path, or one file reached by two paths).
Status checkDistinctAnalyses(const AnalysisPaths& first, const AnalysisPaths& second);

}  // namespace qm
