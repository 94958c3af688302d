#pragma once
// Whole-file reads and safe whole-file writes.
//
// A file is never written in place. Its bytes go to a temporary file created exclusively in the
// target's directory: an unnamed one (O_TMPFILE) where the filesystem has them, else one under
// a random name "TARGET.qmtmp-XXXXXXXXXXXX" opened with O_CREAT|O_EXCL|O_NOFOLLOW, so that no
// symbolic link planted beside the target is ever followed. Every write, the fsync and the close
// are checked; only a complete file is renamed over the target. A failure leaves the old target
// as it was and no temporary file behind.
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "containers/Result.h"

namespace qm {

/// Reads a whole file. The error names the file and the reason.
Result<std::string> readWholeFile(const std::string& path);

/// The bytes of a whole file, read-only: a regular file is mapped into memory (its pages read
/// as they are used, never copied, and given back when the view goes), anything else read
/// whole. The file must not be cut short by another program while it is mapped.
class FileView {
public:
    FileView() = default;
    FileView(FileView&& other) noexcept;
    FileView& operator=(FileView&& other) noexcept;
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;
    ~FileView();

    std::string_view bytes() const { return mapped_ ? std::string_view(mapped_, size_) : std::string_view(read_); }
    /// Gives the bytes back at once.
    void release();
    /// Gives back the memory that holds the bytes from `begin` to `end` (the whole pages of the
    /// mapping inside them), for a reader that walks a large file once: they stay readable,
    /// read again from the file when used later. Nothing for a view read whole.
    void giveBack(size_t begin, size_t end);

private:
    friend Result<FileView> viewWholeFile(const std::string& path);
    const char* mapped_ = nullptr;
    size_t size_ = 0;
    std::string read_;
};

/// A view of a whole file; fails as readWholeFile would.
Result<FileView> viewWholeFile(const std::string& path);

/// Reads the first `count` bytes of a file (fewer when it is shorter), failing as
/// readWholeFile would: to check a file that is read whole later, without holding it yet.
Result<std::string> readFileHead(const std::string& path, size_t count);

/// How temporary files are made. The defaults are what every write uses; tests turn off the
/// unnamed files to reach the named way and choose the random part of the names.
struct TemporaryFileOptions {
    bool unnamed = true;                       ///< try an unnamed file (O_TMPFILE) first
    std::function<std::string()> randomPart;   ///< 12 characters of [0-9A-Za-z]; empty: random
    /// The target is a name quillmere chose inside a folder (the log, JSON and results files of
    /// an output folder, a report's pages, a batch's stamps), not one the user named: it is never
    /// written in place. A pipe, a device or a socket under that name is refused with one line;
    /// a symbolic link is replaced, as always, never followed.
    bool ownName = false;
    /// Look through the target's folder for the temporary files of its name that an earlier,
    /// killed process left. A writer of many files into one folder turns this off and sweeps
    /// the folder once first (removeStaleTemporaries): a look per file would cost a read of
    /// the whole folder each time.
    bool sweepStale = true;
    /// Flush the file to the disk before it replaces its target (fsync), so that a crash cannot
    /// leave an empty file there. Off only for files that are written by the thousand and made
    /// again by running the command again (the pair pages of the HTML report).
    bool durable = true;
};

/// Removes the temporary files that an earlier, killed process left in `directory` for any
/// target (regular files owned by this user, last written before this process started, with
/// the temporary files' name pattern), as a PendingFile does for its own target's name.
void removeStaleTemporaries(const std::string& directory);

/// A file being written beside its target, put in place by commit(). Dropped before that (or
/// after a failure), it leaves the target as it was and removes its temporary file.
///
/// create() checks the target: a directory, or a file this user may not write (as `cp` would
/// refuse it), is refused. A replaced file's permission bits are kept, and its owner and group
/// where this user may set them; a new file gets 0666 under the umask, as fopen gives it.
/// Temporary files of the target's name pattern that an earlier, killed process left (regular
/// files owned by this user, last written before this process started) are removed.
class PendingFile {
public:
    static Result<PendingFile> create(const std::string& path, const TemporaryFileOptions& options = {});

    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    const std::string& path() const { return path_; }

    /// The name of the temporary file while it is named (always so when created with
    /// `unnamed` off), for a helper program to write the bytes into; empty otherwise.
    const std::string& temporaryPath() const { return temp_; }

    /// Appends bytes to the temporary file.
    Status write(std::string_view bytes);

    /// Flushes the written bytes to the disk (and closes a named file), so that what can fail
    /// before the rename has failed now. Nothing replaces the target yet.
    Status complete();

    /// Completes the file (when that was not done) and renames it over the target.
    Status commit();

    /// Commits several files so that none replaces its target unless every one is complete:
    /// all are completed, closed and named first, then renamed in the order given.
    static Status commitTogether(std::initializer_list<PendingFile*> files);

private:
    PendingFile() = default;
    /// Opens the temporary file of `path_` (or the target itself, for a device or a pipe),
    /// once the directory and the names' prefix are known: the system's own part of create().
    Status open(const TemporaryFileOptions& options);
    Status giveName();
    Status replace();
    void discard();

    std::string path_;       ///< the target
    std::string directory_;  ///< the target's directory ("." for a bare name)
    std::string prefix_;     ///< the temporary names' part before the random characters
    std::string temp_;       ///< the temporary file's name; empty while it has none (O_TMPFILE)
    std::function<std::string()> randomPart_;
    int fd_ = -1;
    bool completed_ = false;
    bool inPlace_ = false;  ///< the target is a device or a pipe, written directly
    bool durable_ = true;   ///< TemporaryFileOptions::durable
};

/// True when both paths name one existing file (through links or other names): the same
/// device and inode, on Windows the same volume and file index.
bool sameFile(const std::string& first, const std::string& second);

/// Writes `bytes` to `path` through a PendingFile. The error names the file and the reason
/// ("cannot create: ...", "write failed: ...", "cannot replace: ...").
Status writeFileAtomically(const std::string& path, std::string_view bytes,
                           const TemporaryFileOptions& options = {});

}  // namespace qm
