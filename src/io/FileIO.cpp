// Whole-file reads and safe whole-file writes (FileIO.h). What every system does alike is
// here: the temporary names, the moves, committing files together. The calls to the operating
// system are in FileIOPosix.inc or FileIOWindows.inc, the one of this system compiled here.
#include "io/FileIO.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "io/Paths.h"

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

Error failure(const std::string& path, const std::string& what, int err) {
    return Error{path, std::nullopt, what + ": " + std::strerror(err)};
}

}  // namespace

}  // namespace qm

#ifdef _WIN32
#include "io/FileIOWindows.inc"
#else
#include "io/FileIOPosix.inc"
#endif

namespace qm {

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

Result<PendingFile> PendingFile::create(const std::string& path, const TemporaryFileOptions& options) {
    PendingFile file;
    file.path_ = path;
    file.randomPart_ = options.randomPart;
    size_t slash = path.find_last_of(PathSeparators);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    file.directory_ = slash == std::string::npos ? "." : slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
    if (base.empty() || base == "." || base == "..") return failure(path, "cannot replace", EISDIR);
    // The temporary names must fit a directory entry; a long name is cut for them.
    size_t room = NameMax - TempMarker.size() - RandomChars;
    file.prefix_ = base.substr(0, room) + std::string(TempMarker);
    file.durable_ = options.durable;
    if (Status opened = file.open(options); !opened) return opened.error();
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

Status writeFileAtomically(const std::string& path, std::string_view bytes,
                           const TemporaryFileOptions& options) {
    Result<PendingFile> file = PendingFile::create(path, options);
    if (!file) return file.error();
    if (Status s = file.value().write(bytes); !s) return s;
    return file.value().commit();
}

}  // namespace qm
