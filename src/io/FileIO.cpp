#include "io/FileIO.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <random>
#include <utility>

namespace qm {

namespace {

/// What a temporary name adds to the target's name: the marker and 12 random characters.
constexpr std::string_view TempMarker = ".qmtmp-";
constexpr size_t RandomChars = 12;
constexpr std::string_view NameAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
/// The longest name a directory entry may have on the filesystems we write to.
constexpr size_t NameMax = 255;
/// How many names are tried before giving up when every one is taken.
constexpr int NameAttempts = 100;
/// A temporary file counts as stale only when it was last written this long before the process
/// started (filesystem timestamps may be coarse, FAT's by two seconds).
constexpr time_t StaleMarginSeconds = 2;

Error failure(const std::string& path, const std::string& what, int err) {
    return Error{path, std::nullopt, what + ": " + std::strerror(err)};
}

std::string randomCharacters() {
    unsigned char bytes[RandomChars];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < sizeof bytes) {
        std::random_device device;
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
    }
    std::string out;
    for (unsigned char b : bytes) out += NameAlphabet[b % NameAlphabet.size()];
    return out;
}

bool isTemporaryName(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + RandomChars || name.substr(0, prefix.size()) != prefix)
        return false;
    for (char c : name.substr(prefix.size()))
        if (NameAlphabet.find(c) == std::string_view::npos) return false;
    return true;
}

/// When this process started, on the real-time clock; nothing when /proc cannot tell.
std::optional<time_t> processStartTime() {
    FILE* f = std::fopen("/proc/self/stat", "rb");
    if (!f) return std::nullopt;
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // The command name (field 2) stands in parentheses and may hold anything; the fields
    // after its last ')' are numbers, the start time in clock ticks since boot being field 22.
    const char* p = std::strrchr(buf, ')');
    if (!p) return std::nullopt;
    for (int field = 2; field < 22 && p; ++field) p = std::strchr(p + 1, ' ');
    if (!p) return std::nullopt;
    char* end = nullptr;
    unsigned long long ticks = std::strtoull(p + 1, &end, 10);
    long perSecond = sysconf(_SC_CLK_TCK);
    if (end == p + 1 || perSecond <= 0) return std::nullopt;
    timespec sinceBoot{}, now{};
    if (clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0 || clock_gettime(CLOCK_REALTIME, &now) != 0)
        return std::nullopt;
    time_t age = sinceBoot.tv_sec - static_cast<time_t>(ticks / static_cast<unsigned long long>(perSecond));
    return now.tv_sec - age;
}

/// Removes the temporary files of `prefix` in `directory` that an earlier process left: regular
/// files owned by this user, last written before this process started. Anything else of the
/// name, or anything this cannot be sure of, stays.
void removeStaleTemporaries(const std::string& directory, const std::string& prefix) {
    std::optional<time_t> started = processStartTime();
    if (!started) return;
    DIR* dir = opendir(directory.c_str());
    if (!dir) return;
    int dfd = dirfd(dir);
    uid_t self = geteuid();
    while (dirent* entry = readdir(dir)) {
        if (!isTemporaryName(entry->d_name, prefix)) continue;
        struct stat st;
        if (fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != self) continue;
        if (st.st_mtim.tv_sec + StaleMarginSeconds >= *started) continue;
        unlinkat(dfd, entry->d_name, 0);
    }
    closedir(dir);
}

/// Creates `directory`/`prefix`XXXXXXXXXXXX exclusively, never through a link; the descriptor,
/// and the name in `name`.
int createNamed(const std::string& directory, const std::string& prefix,
                const std::function<std::string()>& randomPart, mode_t mode, std::string& name) {
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        name = directory + "/" + prefix + (randomPart ? randomPart() : randomCharacters());
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

/// An unnamed file in `directory`, when the filesystem has them and it can later be given a
/// name through /proc; else -1.
int createUnnamed(const std::string& directory, mode_t mode) {
#ifdef O_TMPFILE
    int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (access(self.c_str(), F_OK) == 0) return fd;
    ::close(fd);
#else
    (void)directory;
    (void)mode;
#endif
    return -1;
}

}  // namespace

Result<std::string> readWholeFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return failure(path, "cannot open", errno);
    // A regular file is read straight into a buffer of its size (an analysis of a large
    // program is some hundred megabytes: no doubling copies); what a pipe or a device gives,
    // or a file that grew meanwhile, is read on to its end in pieces.
    std::string out;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) st.st_size = 0;
    if (st.st_size > 0) out.resize(static_cast<size_t>(st.st_size));
    size_t have = 0;
    bool bad = false;
    int err = 0;
    while (have < out.size()) {
        ssize_t n = ::read(fd, out.data() + have, out.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            bad = n < 0;
            err = errno;
            break;
        }
        have += static_cast<size_t>(n);
    }
    out.resize(have);
    if (!bad && have == static_cast<size_t>(std::max<off_t>(st.st_size, 0))) {
        char buf[1 << 16];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                bad = n < 0;
                err = errno;
                break;
            }
            out.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    if (bad) return failure(path, "read error", err);
    return out;
}

FileView::FileView(FileView&& other) noexcept
    : mapped_(std::exchange(other.mapped_, nullptr)), size_(std::exchange(other.size_, 0)), read_(std::move(other.read_)) {}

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
    if (mapped_) munmap(const_cast<char*>(mapped_), size_);
    mapped_ = nullptr;
    size_ = 0;
    std::string().swap(read_);
}

void FileView::giveBack(size_t begin, size_t end) {
    if (!mapped_) return;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    end = std::min(end, size_);
    // The mapping starts on a page; only the pages wholly inside the range go.
    size_t first = (begin + page - 1) / page * page, last = end / page * page;
    if (first < last) madvise(const_cast<char*>(mapped_) + first, last - first, MADV_DONTNEED);
}

Result<FileView> viewWholeFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return failure(path, "cannot open", errno);
    struct stat st {};
    FileView view;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        void* at = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (at != MAP_FAILED) {
            ::close(fd);
            madvise(at, static_cast<size_t>(st.st_size), MADV_SEQUENTIAL);
            view.mapped_ = static_cast<const char*>(at);
            view.size_ = static_cast<size_t>(st.st_size);
            return view;
        }
    }
    ::close(fd);
    // Not a regular file, or one that cannot be mapped: read as it comes.
    Result<std::string> read = readWholeFile(path);
    if (!read) return read.error();
    view.read_ = std::move(read).value();
    return view;
}

Result<std::string> readFileHead(const std::string& path, size_t count) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return failure(path, "cannot open", errno);
    std::string out(count, '\0');
    size_t have = 0;
    bool bad = false;
    int err = 0;
    while (have < count) {
        ssize_t n = ::read(fd, out.data() + have, count - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            bad = n < 0;
            err = errno;
            break;
        }
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    if (bad) return failure(path, "read error", err);
    out.resize(have);
    return out;
}

Result<PendingFile> PendingFile::create(const std::string& path, const TemporaryFileOptions& options) {
    PendingFile file;
    file.path_ = path;
    file.randomPart_ = options.randomPart;
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    file.directory_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (base.empty() || base == "." || base == "..") return failure(path, "cannot replace", EISDIR);
    // The temporary names must fit a directory entry; a long name is cut for them.
    size_t room = NameMax - TempMarker.size() - RandomChars;
    file.prefix_ = base.substr(0, room) + std::string(TempMarker);

    // A device or a pipe (/dev/null, /dev/stdout, a named pipe), itself or behind a link, is
    // written in place when the user named it: it cannot be replaced by a file, and renaming
    // over it would destroy it. A name of quillmere's own is only ever a regular file.
    struct stat special;
    if (options.ownName) {
        if (lstat(path.c_str(), &special) == 0 && !S_ISREG(special.st_mode) && !S_ISDIR(special.st_mode) &&
            !S_ISLNK(special.st_mode))
            return Error{path, std::nullopt,
                         "not a regular file (a pipe, a device or a socket); quillmere writes this name only "
                         "as a regular file of its own"};
    } else if (stat(path.c_str(), &special) == 0 && !S_ISREG(special.st_mode) && !S_ISDIR(special.st_mode)) {
        file.fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (file.fd_ < 0) return failure(path, "cannot open", errno);
        file.inPlace_ = true;
        return file;
    }

    // The target as it stands: a link is replaced, not followed; a file is kept as it is
    // unless this user may write it.
    struct stat target;
    bool replacing = lstat(path.c_str(), &target) == 0 && !S_ISLNK(target.st_mode);
    if (replacing && S_ISDIR(target.st_mode)) return failure(path, "cannot replace", EISDIR);
    if (replacing && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM || errno == EROFS))
        return failure(path, "cannot replace a read-only file", errno);

    removeStaleTemporaries(file.directory_, file.prefix_);

    // A replaced file's bits are set once the file is ours alone; until then nobody else may
    // open it.
    mode_t mode = replacing ? 0600 : 0666;
    file.fd_ = options.unnamed ? createUnnamed(file.directory_, mode) : -1;
    if (file.fd_ < 0) {
        file.fd_ = createNamed(file.directory_, file.prefix_, file.randomPart_, mode, file.temp_);
        if (file.fd_ < 0) {
            int err = errno;
            file.temp_.clear();
            return failure(path, "cannot create", err);
        }
    }
    if (replacing) {
        if ((target.st_uid != geteuid() || target.st_gid != getegid()) &&
            fchown(file.fd_, target.st_uid, target.st_gid) != 0)
            (void)!fchown(file.fd_, static_cast<uid_t>(-1), target.st_gid);
        (void)!fchmod(file.fd_, target.st_mode & 0777);
    }
    return file;
}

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
        other.fd_ = -1;
        other.temp_.clear();
    }
    return *this;
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    completed_ = false;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

Status PendingFile::write(std::string_view bytes) {
    if (fd_ < 0 || completed_) return failure(path_, "write failed", EBADF);
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            discard();
            return failure(path_, "write failed", err);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Status PendingFile::complete() {
    if (completed_) return {};
    if (fd_ < 0) return failure(path_, "write failed", EBADF);
    if (inPlace_) {
        completed_ = true;
        return {};
    }
    // On the disk before it replaces anything, so that a crash cannot leave an empty target.
    if (fsync(fd_) != 0 && errno != EINVAL) {
        int err = errno;
        discard();
        return failure(path_, "write failed", err);
    }
    // An unnamed file stays open (and nameless, so that a kill leaves nothing) until it is
    // given its name, the moment before it replaces the target.
    if (!temp_.empty()) {
        int closed = ::close(fd_);
        int err = errno;
        fd_ = -1;
        if (closed != 0) {
            discard();
            return failure(path_, "write failed", err);
        }
    }
    completed_ = true;
    return {};
}

Status PendingFile::giveName() {
    if (Status s = complete(); !s) return s;
    if (!temp_.empty() || inPlace_) return {};
    std::string self = "/proc/self/fd/" + std::to_string(fd_);
    int err = EEXIST;
    for (int attempt = 0; attempt < NameAttempts && err == EEXIST; ++attempt) {
        std::string name = directory_ + "/" + prefix_ + (randomPart_ ? randomPart_() : randomCharacters());
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp_ = name;
            err = 0;
        } else {
            err = errno;
        }
    }
    if (err != 0) {
        discard();
        return failure(path_, "cannot replace", err);
    }
    int closed = ::close(fd_);
    err = errno;
    fd_ = -1;
    if (closed != 0) {
        discard();
        return failure(path_, "write failed", err);
    }
    return {};
}

Status PendingFile::replace() {
    if (inPlace_) {
        int closed = ::close(fd_);
        int err = errno;
        fd_ = -1;
        inPlace_ = false;
        if (closed != 0) return failure(path_, "write failed", err);
        return {};
    }
    if (temp_.empty()) return failure(path_, "cannot replace", EBADF);
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
        int err = errno;
        discard();
        return failure(path_, "cannot replace", err);
    }
    temp_.clear();
    return {};
}

Status PendingFile::commit() { return commitTogether({this}); }

Status PendingFile::commitTogether(std::initializer_list<PendingFile*> files) {
    for (PendingFile* f : files)
        if (Status s = f->complete(); !s) return s;
    for (PendingFile* f : files)
        if (Status s = f->giveName(); !s) return s;
    for (PendingFile* f : files)
        if (Status s = f->replace(); !s) return s;
    return {};
}

bool sameFile(const std::string& first, const std::string& second) {
    struct stat a{}, b{};
    if (::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Status writeFileAtomically(const std::string& path, std::string_view bytes,
                           const TemporaryFileOptions& options) {
    Result<PendingFile> file = PendingFile::create(path, options);
    if (!file) return file.error();
    if (Status s = file.value().write(bytes); !s) return s;
    return file.value().commit();
}

}  // namespace qm
