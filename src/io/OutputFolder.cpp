#include "io/OutputFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/file.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "io/Paths.h"

namespace qm {

namespace {

Error failure(const std::string& path, const std::string& what, int err) {
    return Error{path, std::nullopt, what + ": " + std::strerror(err)};
}

Error tooLarge(const std::string& path, size_t bound) {
    return Error{path, std::nullopt, "larger than " + std::to_string(bound) + " bytes: not a file quillmere wrote"};
}

}  // namespace

bool isPlainRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    for (size_t begin = 0; begin <= path.size();) {
        size_t end = path.find('/', begin);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(begin, end - begin);
        if (part.empty() || part == "." || part == "..") return false;
        begin = end + 1;
    }
    return true;
}

#ifndef _WIN32

Result<std::string> readSmallFile(const std::string& path, size_t bound) {
    // Non-blocking, so that opening a named pipe does not wait for a writer; it is refused
    // below as every file that is not a regular one.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ELOOP)
            return Error{path, std::nullopt, "a symbolic link: quillmere reads this file only as a regular file"};
        return failure(path, "cannot open", errno);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error{path, std::nullopt, "not a regular file: quillmere reads this file only as a regular file"};
    }
    if (static_cast<uint64_t>(st.st_size) > bound) {
        ::close(fd);
        return tooLarge(path, bound);
    }
    // One byte more than the bound tells a file that grew since fstat.
    std::string out(static_cast<size_t>(st.st_size) + 1, '\0');
    size_t have = 0;
    for (;;) {
        if (have == out.size()) {
            if (out.size() > bound) break;
            out.resize(std::min(bound + 1, out.size() * 2));
        }
        ssize_t n = ::read(fd, out.data() + have, out.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return failure(path, "read error", err);
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    if (have > bound) return tooLarge(path, bound);
    out.resize(have);
    return out;
}

Status makeFolderBelow(const std::string& root, const std::string& relative) {
    if (!relative.empty() && !isPlainRelativePath(relative))
        return Error{pathInDirectory(root, std::string(relative)), std::nullopt,
                     "not a folder quillmere makes (a name \".\", \"..\" or empty)"};
    int fd = ::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failure(root, "cannot open the folder", errno);
    std::string at = root;
    for (size_t begin = 0; begin < relative.size();) {
        size_t end = relative.find('/', begin);
        if (end == std::string::npos) end = relative.size();
        std::string part = relative.substr(begin, end - begin);
        begin = end + 1;
        at = pathInDirectory(at, std::string(part));
        if (mkdirat(fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
            int err = errno;
            ::close(fd);
            return failure(at, "cannot create the folder", err);
        }
        int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int err = errno;
        ::close(fd);
        if (next < 0) {
            if (err == ELOOP || err == ENOTDIR)
                return Error{at, std::nullopt,
                             "not a folder of its own (a symbolic link or a file is in its place); "
                             "quillmere makes this folder itself"};
            return failure(at, "cannot open the folder", err);
        }
        fd = next;
    }
    ::close(fd);
    return {};
}

Result<OutputFolderLock> OutputFolderLock::take(const std::string& dir) {
    OutputFolderLock lock;
    lock.path_ = pathInDirectory(dir, std::string(FileName));
    auto notOwn = [&] {
        return Error{lock.path_, std::nullopt,
                     "not a regular file (a symbolic link or a special file); quillmere keeps its lock here"};
    };
    // The run that holds the lock removes the file as it ends: a file opened just before that
    // is locked but no longer named, and is let go to try the new one.
    for (int attempt = 0; attempt < 16; ++attempt) {
        struct stat before {};
        if (lstat(lock.path_.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) return notOwn();
        int fd = ::open(lock.path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) {
            if (errno == ELOOP) return notOwn();
            return failure(lock.path_, "cannot create the lock file", errno);
        }
        struct stat held {};
        if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            ::close(fd);
            return notOwn();
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK)
                return Error{dir, std::nullopt,
                             "in use by another quillmere run (it holds " + lock.path_ +
                                 "); wait for it to end, or write into another folder"};
            return failure(lock.path_, "cannot lock", err);
        }
        struct stat named {};
        if (lstat(lock.path_.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            lock.fd_ = fd;
            return lock;
        }
        ::close(fd);
    }
    return Error{lock.path_, std::nullopt, "cannot lock: the lock file is replaced again and again"};
}

void OutputFolderLock::release() {
    if (fd_ < 0) return;
    // Removed while still held, and only while it is still this file.
    struct stat held {}, named {};
    if (fstat(fd_, &held) == 0 && lstat(path_.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
        ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

#else  // Windows: the plug-in runs one operation at a time inside its host and reads back only
       // results files; the checks that need links and locks of POSIX are left out.

Result<std::string> readSmallFile(const std::string& path, size_t bound) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !(st.st_mode & S_IFREG))
        return Error{path, std::nullopt, "not a regular file: quillmere reads this file only as a regular file"};
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return failure(path, "cannot open", errno);
    std::string out;
    char buf[1 << 16];
    size_t n = 0;
    while (out.size() <= bound && (n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) return Error{path, std::nullopt, "read error"};
    if (out.size() > bound) return tooLarge(path, bound);
    return out;
}

Status makeFolderBelow(const std::string& root, const std::string& relative) {
    if (!relative.empty() && !isPlainRelativePath(relative))
        return Error{pathInDirectory(root, std::string(relative)), std::nullopt,
                     "not a folder quillmere makes (a name \".\", \"..\" or empty)"};
    std::string path = relative.empty() ? root : pathInDirectory(root, std::string(relative));
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (!std::filesystem::is_directory(path, ec))
        return Error{path, std::nullopt, "cannot create the folder" + (ec ? ": " + ec.message() : std::string())};
    return {};
}

Result<OutputFolderLock> OutputFolderLock::take(const std::string& dir) {
    OutputFolderLock lock;
    lock.path_ = pathInDirectory(dir, std::string(FileName));
    return lock;
}

void OutputFolderLock::release() { fd_ = -1; }

#endif

OutputFolderLock::OutputFolderLock(OutputFolderLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

OutputFolderLock& OutputFolderLock::operator=(OutputFolderLock&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

OutputFolderLock::~OutputFolderLock() { release(); }

}  // namespace qm
