#pragma once
// The folders quillmere writes into and the small files it reads back from them, treated as
// places another program (or a planted link) may have touched:
//
// - A run that writes an output folder holds it for its whole life (OutputFolderLock): a second
//   run into the same folder is refused at once with one line, never mixed with the first.
// - The folders quillmere makes below a folder the user named (OUT/old, OUT/report/assets,
//   OUT/pairs/lib/libx.so.1) are made one component at a time, never through a symbolic link:
//   a link or a file in the place of one is refused.
// - A file quillmere reads back (a stamp, a shard index, a pair's stamp, a results file) is
//   opened without following a link, must be a regular file and is read only up to a bound, so
//   that a link to /dev/zero or a named pipe is refused rather than read for ever.
#include <cstddef>
#include <string>
#include <string_view>

#include "containers/Result.h"
#include "io/FileIO.h"

namespace qm {

/// Reads a whole file that is at most `bound` bytes: refused (one Error naming the file) when
/// it is a symbolic link, not a regular file, or larger than `bound`. Never waits on a pipe.
Result<std::string> readSmallFile(const std::string& path, size_t bound);

/// Writes `bytes` to `path`, a name quillmere chose itself (TemporaryFileOptions::ownName).
inline Status writeOwnFile(const std::string& path, std::string_view bytes) {
    TemporaryFileOptions options;
    options.ownName = true;
    return writeFileAtomically(path, bytes, options);
}

/// True when `path` is a relative path of ordinary names: not empty, no leading "/", and no
/// component that is empty, "." or "..".
bool isPlainRelativePath(std::string_view path);

/// Makes `root`/`relative` and every folder between them, each component made or opened without
/// following a link. `root` is the user's (it may be reached through links) and must exist or be
/// made first; `relative` must be a plain relative path (isPlainRelativePath) or empty. The
/// error names the first component that is not a folder of its own (a link, a file) or cannot
/// be made.
Status makeFolderBelow(const std::string& root, const std::string& relative);

/// The lock of one output folder, held while it lives: the file ".quillmere-lock" in the folder,
/// taken with an exclusive lock of the whole file (flock). Dropping it removes the file and lets
/// the folder go; a run killed leaves the file, and the next run takes it as its own.
class OutputFolderLock {
public:
    /// The name of the lock file in a folder.
    static constexpr const char* FileName = ".quillmere-lock";

    /// Takes the lock of `dir` (which must exist). Refused at once, with one Error naming the
    /// folder, when another run holds it, or when the lock file is a link or not a regular file.
    static Result<OutputFolderLock> take(const std::string& dir);

    OutputFolderLock(OutputFolderLock&& other) noexcept;
    OutputFolderLock& operator=(OutputFolderLock&& other) noexcept;
    OutputFolderLock(const OutputFolderLock&) = delete;
    OutputFolderLock& operator=(const OutputFolderLock&) = delete;
    ~OutputFolderLock();

private:
    OutputFolderLock() = default;
    void release();
    std::string path_;
    int fd_ = -1;
};

}  // namespace qm
