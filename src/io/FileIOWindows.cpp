// The Windows side of FileIO.h: the same temporary file beside its target, under a random
// name "TARGET.qmtmp-XXXXXXXXXXXX" created exclusively (Windows has no unnamed files), written
// and flushed to the disk (_commit), closed, then moved over the target in one step
// (MoveFileExA replacing an existing file, which rename() does not do on Windows). Directories
// are separated by "\" or "/".
#include "io/FileIO.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

namespace qm {

namespace {

// create() puts this marker between the target's own name and the random characters, so a leftover
// temporary file still shows which target it belonged to.
constexpr std::string_view TempMarker = ".qmtmp-";
constexpr size_t RandomChars = 12;
constexpr std::string_view NameAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// The longest file name create() builds, counted without its directory.
constexpr size_t NameMax = 255;
// A bound on the retries: a randomPart function that keeps returning a name already taken ends in
// an error instead of an endless loop.
constexpr int NameAttempts = 100;

// Takes the error code as an argument so that callers can save errno before a cleanup call that
// may overwrite it.
Error failure(const std::string& path, const std::string& what, int err) {
    return Error{path, std::nullopt, what + ": " + std::strerror(err)};
}

// Uniqueness is not checked here. The exclusive open in create() detects a name already taken and
// asks for another.
std::string randomCharacters() {
    std::random_device device;
    std::string out;
    for (size_t i = 0; i < RandomChars; ++i) out += NameAlphabet[device() % NameAlphabet.size()];
    return out;
}

}  // namespace

// Reads in blocks of 64 KiB until fread returns 0, so the size need not be known beforehand. An
// empty file gives an empty string, not an error.
Result<std::string> readWholeFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return failure(path, "cannot open", errno);
    std::string out;
    char buf[1 << 16];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // fread returns 0 both at the end of the file and on an error. Only ferror tells them apart,
    // and it has to be asked before the stream is closed.
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) return Error{path, std::nullopt, "read error"};
    return out;
}

// Windows reads a viewed file whole: no mapping is needed for the files the plug-in reads.
FileView::FileView(FileView&& other) noexcept
    : mapped_(std::exchange(other.mapped_, nullptr)), size_(std::exchange(other.size_, 0)), read_(std::move(other.read_)) {}

// The old bytes are released before the new ones are taken, so assigning a view to itself must be
// skipped or it would lose its contents.
FileView& FileView::operator=(FileView&& other) noexcept {
    if (this != &other) {
        release();
        mapped_ = std::exchange(other.mapped_, nullptr);
        size_ = std::exchange(other.size_, 0);
        read_ = std::move(other.read_);
    }
    return *this;
}

FileView::~FileView() { release(); }

void FileView::release() {
    mapped_ = nullptr;
    size_ = 0;
    // Swapping with an empty temporary frees the memory, whereas clear() could keep the capacity
    // of a large file.
    std::string().swap(read_);
}

// With no mapping there are no pages to hand back, so the bytes stay readable until release().
void FileView::giveBack(size_t, size_t) {}

Result<FileView> viewWholeFile(const std::string& path) {
    Result<std::string> bytes = readWholeFile(path);
    if (!bytes) return bytes.error();
    FileView view;
    // The view owns its bytes through read_, and mapped_ takes no part.
    view.read_ = std::move(bytes.value());
    return view;
}

// Gives at most `count` bytes. A shorter file is no error: asking for 16 bytes of a 5-byte file
// returns 5.
Result<std::string> readFileHead(const std::string& path, size_t count) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return failure(path, "cannot open", errno);
    std::string out(count, '\0');
    size_t n = std::fread(out.data(), 1, count, f);
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) return Error{path, std::nullopt, "read error"};
    // Drops the zero bytes that the read did not fill.
    out.resize(n);
    return out;
}

Result<PendingFile> PendingFile::create(const std::string& path, const TemporaryFileOptions& options) {
    PendingFile file;
    file.path_ = path;
    file.randomPart_ = options.randomPart;
    size_t slash = path.find_last_of("/\\");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // The directory keeps no trailing separator, except when the only one is the first character:
    // "C:\a\b.txt" gives "C:\a", "\b.txt" gives "\", and a bare name gives ".". The temporary file
    // must share the target's directory so that the final move is a rename within it.
    file.directory_ = slash == std::string::npos ? "." : slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
    if (base.empty() || base == "." || base == "..") return failure(path, "cannot replace", EISDIR);
    // 255 - 7 - 12 leaves 236 characters for the target's name, so a name of 250 characters is cut
    // to 236 and the whole stays within 255. A randomPart function has to return no more than 12
    // characters for this to hold.
    size_t room = NameMax - TempMarker.size() - RandomChars;
    file.prefix_ = base.substr(0, room) + std::string(TempMarker);

    struct stat target;
    bool replacing = ::stat(path.c_str(), &target) == 0;
    if (replacing && S_ISDIR(target.st_mode)) return failure(path, "cannot replace", EISDIR);
    // Checked before the temporary file is created, so a refused target leaves nothing behind.
    if (replacing && !(target.st_mode & S_IWRITE)) return failure(path, "cannot replace a read-only file", EACCES);

    // Starting from EEXIST lets the first attempt run. Afterwards only a name already taken causes
    // another try, and any other error ends the loop at once.
    int err = EEXIST;
    for (int attempt = 0; attempt < NameAttempts && err == EEXIST; ++attempt) {
        std::string name = file.directory_ + "\\" + file.prefix_ +
                           (file.randomPart_ ? file.randomPart_() : randomCharacters());
        // _O_EXCL makes the open fail if the name exists, so another file is never overwritten.
        // _O_BINARY stops the runtime from turning "\n" into "\r\n".
        file.fd_ = ::_open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (file.fd_ >= 0) {
            // Stored only after the open succeeds, since discard() deletes whatever temp_ names.
            file.temp_ = name;
            err = 0;
        } else {
            err = errno;
        }
    }
    if (err != 0) return failure(path, "cannot create", err);
    return file;
}

// The assignment calls discard() on this new object first, so its members must start with no
// descriptor and no temporary name.
PendingFile::PendingFile(PendingFile&& other) noexcept { *this = std::move(other); }

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        directory_ = std::move(other.directory_);
        prefix_ = std::move(other.prefix_);
        temp_ = std::move(other.temp_);
        randomPart_ = std::move(other.randomPart_);
        fd_ = other.fd_;
        completed_ = other.completed_;
        inPlace_ = other.inPlace_;
        // The source gives up both the descriptor and the name. Otherwise its destructor would
        // close and delete the file that now belongs here.
        other.fd_ = -1;
        other.temp_.clear();
    }
    return *this;
}

PendingFile::~PendingFile() { discard(); }

// Closes before deleting, because Windows does not delete a file this descriptor still holds open.
// Calling it again does nothing, and path_ is kept for error messages.
void PendingFile::discard() {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = -1;
    completed_ = false;
    if (!temp_.empty()) ::_unlink(temp_.c_str());
    temp_.clear();
}

Status PendingFile::write(std::string_view bytes) {
    if (fd_ < 0 || completed_) return failure(path_, "write failed", EBADF);
    while (!bytes.empty()) {
        // _write takes an unsigned count but returns an int, so chunks of at most 1 GiB keep the
        // result in range: 2.5 GiB goes out as 1, 1 and 0.5 GiB.
        unsigned chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(bytes.size());
        int n = ::_write(fd_, bytes.data(), chunk);
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so EIO is reported. The code is saved before
            // discard(), whose own calls may change errno.
            int err = n < 0 ? errno : EIO;
            discard();
            return failure(path_, "write failed", err);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Status PendingFile::complete() {
    // Makes a second call harmless, which commitTogether() needs because giveName() calls
    // complete() again.
    if (completed_) return {};
    if (fd_ < 0) return failure(path_, "write failed", EBADF);
    if (::_commit(fd_) != 0) {
        int err = errno;
        discard();
        return failure(path_, "write failed", err);
    }
    int closed = ::_close(fd_);
    int err = errno;
    // Cleared even when the close failed, so that discard() does not close the same descriptor
    // twice.
    fd_ = -1;
    if (closed != 0) {
        discard();
        return failure(path_, "write failed", err);
    }
    completed_ = true;
    return {};
}

// The temporary file has had its name since create(), so this step only makes sure it is complete.
Status PendingFile::giveName() { return complete(); }

// Call complete() first: temp_ is set from the moment the file is opened, so the test below does
// not show that writing has ended.
Status PendingFile::replace() {
    if (temp_.empty()) return failure(path_, "cannot replace", EBADF);
    if (!MoveFileExA(temp_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // MoveFileExA reports its cause through GetLastError, not errno, so every failed move is
        // given as EACCES.
        discard();
        return failure(path_, "cannot replace", EACCES);
    }
    temp_.clear();
    return {};
}

Status PendingFile::commit() { return commitTogether({this}); }

// Runs in separate passes so that no target is replaced until every file has been written out and
// closed.
Status PendingFile::commitTogether(std::initializer_list<PendingFile*> files) {
    for (PendingFile* f : files)
        if (Status s = f->complete(); !s) return s;
    for (PendingFile* f : files)
        if (Status s = f->giveName(); !s) return s;
    for (PendingFile* f : files)
        if (Status s = f->replace(); !s) return s;
    return {};
}

namespace {

/// The volume and file index of an existing file.
bool fileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    // Access 0 is enough to ask for the identity, full sharing avoids conflicts with other users
    // of the file, and FILE_FLAG_BACKUP_SEMANTICS allows directories to be opened too.
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
}

}  // namespace

// Two hard links to one file count as the same. False can also mean that one of the paths could
// not be opened.
bool sameFile(const std::string& first, const std::string& second) {
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    if (!fileIdentity(first, a) || !fileIdentity(second, b)) return false;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

Status writeFileAtomically(const std::string& path, std::string_view bytes,
                           const TemporaryFileOptions& options) {
    Result<PendingFile> file = PendingFile::create(path, options);
    if (!file) return file.error();
    // On an early return the destructor of `file` deletes the temporary file, and the target keeps
    // its old contents.
    if (Status s = file.value().write(bytes); !s) return s;
    return file.value().commit();
}

}  // namespace qm
