#include "files/AnalysisStamp.h"

#include <sys/stat.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>

#include "containers/Threads.h"
#include "host/Platform.h"
#include "io/FileIO.h"
#include "io/OutputFolder.h"

namespace qm {

namespace {

constexpr const char* StampHeader = "quillmere stamp 1";
/// The line of a program analysed rebased below 4 GiB: "rebased LINKED LOADED", both bases in
/// 16 lower-case hexadecimal digits.
constexpr const char* RebasedRole = "rebased";

/// A stamp is a few lines; anything larger is not one.
constexpr size_t StampSizeBound = 4096;

// Zero padding keeps the width at 16 digits, which parseStamp demands: 255 becomes
// 00000000000000ff.
std::string hex16(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016" PRIx64, v);
    return buf;
}

// Accepts digits and lower-case a to f only, with no sign, space or prefix, and leaves `out`
// untouched on failure.
bool parseUnsigned(const std::string& text, int base, size_t maxDigits, uint64_t& out) {
    if (text.empty() || text.size() > maxDigits) return false;
    uint64_t v = 0;
    for (char c : text) {
        // 99 is above both bases in use, so a character that is no digit fails the test below.
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99;
        if (d >= base) return false;
        uint64_t next = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        // Dividing back reveals a wrapped product. For 18446744073709551616 in base 10, the last
        // digit wraps `next` to 0, and 0 / 10 differs from 1844674407370955161.
        if (next / static_cast<uint64_t>(base) != v) return false;
        v = next;
    }
    out = v;
    return true;
}

// The pointer refers into `entries` and is valid only while that vector lives unchanged.
const StampEntry* findEntry(const std::vector<StampEntry>& entries, const std::string& role) {
    for (const StampEntry& e : entries)
        if (e.role == role) return &e;
    return nullptr;
}

/// "run quillmere take SOURCE again" (the analysis file when the source is not known).
std::string takeAgain(const AnalysisPaths& paths) {
    return "run quillmere take " + (paths.source.empty() ? std::string("on its program") : paths.source) +
           " again";
}

}  // namespace

// Size and hash come from the same pass over the bytes, so they describe the same read even if the
// file grows meanwhile.
Result<StampEntry> stampEntryOf(const std::string& role, const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) return Error{path, std::nullopt, std::string("cannot open: ") + std::strerror(errno)};
    std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state(XXH3_createState(), XXH3_freeState);
    if (!state || XXH3_64bits_reset(state.get()) != XXH_OK) return Error{path, std::nullopt, "cannot hash"};
    StampEntry entry;
    entry.role = role;
    std::vector<char> buffer(1 << 16);
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f.get())) > 0) {
        XXH3_64bits_update(state.get(), buffer.data(), n);
        entry.size += n;
    }
    // fread returns 0 at the end of the file and on an error alike; without this test a partly
    // read file would get a plausible hash.
    if (std::ferror(f.get())) return Error{path, std::nullopt, "read error"};
    entry.hash = XXH3_64bits_digest(state.get());
    return entry;
}

std::string stampText(const std::vector<StampEntry>& entries, const AddressOrigin& origin) {
    std::string out = std::string(StampHeader) + "\n";
    for (const StampEntry& e : entries) out += e.role + " " + std::to_string(e.size) + " " + hex16(e.hash) + "\n";
    if (origin.rebased()) out += std::string(RebasedRole) + " " + hex16(origin.linkedBase) + " " + hex16(origin.loadedBase) + "\n";
    return out;
}

Result<std::vector<StampEntry>> parseStamp(const std::string& text, const std::string& path, AddressOrigin* origin) {
    auto damaged = [&](size_t line, const char* what) {
        return Error{path, std::nullopt, "damaged stamp file, line " + std::to_string(line) + ": " + what};
    };
    if (text.size() > StampSizeBound) return Error{path, std::nullopt, "damaged stamp file: too large"};
    std::vector<StampEntry> entries;
    bool sawRebased = false;
    size_t at = 0, line = 0;
    while (at < text.size()) {
        ++line;
        size_t end = text.find('\n', at);
        if (end == std::string::npos) return damaged(line, "no line end");
        std::string row = text.substr(at, end - at);
        at = end + 1;
        if (line == 1) {
            if (row != StampHeader) return damaged(line, "not a quillmere stamp");
            continue;
        }
        size_t a = row.find(' '), b = a == std::string::npos ? a : row.find(' ', a + 1);
        if (b == std::string::npos || row.find(' ', b + 1) != std::string::npos)
            return damaged(line, "not \"ROLE SIZE HASH\"");
        if (row.compare(0, a, RebasedRole) == 0) {
            uint64_t linked = 0, loaded = 0;
            if (sawRebased || b - a - 1 != 16 || row.size() - b - 1 != 16 ||
                !parseUnsigned(row.substr(a + 1, 16), 16, 16, linked) ||
                !parseUnsigned(row.substr(b + 1), 16, 16, loaded) || linked <= 0xFFFFFFFFull ||
                loaded > 0xFFFFFFFFull)
                return damaged(line, "not \"rebased LINKED LOADED\"");
            sawRebased = true;
            if (origin) *origin = AddressOrigin{linked, static_cast<uint32_t>(loaded)};
            continue;
        }
        StampEntry e;
        e.role = row.substr(0, a);
        if (e.role.empty() || !parseUnsigned(row.substr(a + 1, b - a - 1), 10, 20, e.size) ||
            row.size() - b - 1 != 16 || !parseUnsigned(row.substr(b + 1), 16, 16, e.hash))
            return damaged(line, "not \"ROLE SIZE HASH\"");
        if (findEntry(entries, e.role)) return damaged(line, "a role named twice");
        entries.push_back(std::move(e));
    }
    if (line == 0) return damaged(1, "empty");
    return entries;
}

StampEntry stampEntryOfBytes(const std::string& role, std::string_view bytes) {
    // The one-shot hash equals the streamed one over the same bytes, so entries made here can be
    // compared with those of stampEntryOf.
    return StampEntry{role, bytes.size(), XXH3_64bits(bytes.data(), bytes.size())};
}

struct StampHasher::State {
    XXH3_state_t* xxh = XXH3_createState();
    ~State() { XXH3_freeState(xxh); }
};

StampHasher::StampHasher() : state_(std::make_unique<State>()) {
    if (!state_->xxh) throw std::bad_alloc();
    XXH3_64bits_reset(state_->xxh);
}

// Defined here because the header only declares State, and unique_ptr needs the complete type to
// delete it.
StampHasher::~StampHasher() = default;

void StampHasher::add(std::string_view bytes) {
    XXH3_64bits_update(state_->xxh, bytes.data(), bytes.size());
    size_ += bytes.size();
}

// Taking the digest leaves the hash state as it was, so more bytes may be added afterwards and a
// later entry covers them all.
StampEntry StampHasher::entry(const std::string& role) const {
    return StampEntry{role, size_, XXH3_64bits_digest(state_->xxh)};
}

Result<std::string> analysisStampText(const AnalysisPaths& paths, std::vector<StampEntry> written,
                                      const AddressOrigin& origin) {
    std::vector<StampEntry> entries;
    if (!paths.source.empty()) {
        Result<StampEntry> source = stampEntryOf("source", paths.source);
        if (!source) return source.error();
        entries.push_back(std::move(source).value());
    }
    for (StampEntry& e : written) entries.push_back(std::move(e));
    return stampText(entries, origin);
}

AddressOrigin addressOriginOf(const AnalysisPaths& paths) {
    AddressOrigin origin;
    Result<std::string> text = readWholeFile(paths.stamp);
    if (text) (void)parseStamp(text.value(), paths.stamp, &origin);
    return origin;
}

Result<std::string> analysisStampText(const AnalysisPaths& paths, std::string_view anaBytes,
                                      std::string_view disBytes,
                                      const std::vector<std::pair<std::string, std::string_view>>& more) {
    std::vector<StampEntry> written;
    written.push_back(stampEntryOfBytes("ana", anaBytes));
    written.push_back(stampEntryOfBytes("dis", disBytes));
    for (const auto& [role, bytes] : more) written.push_back(stampEntryOfBytes(role, bytes));
    return analysisStampText(paths, std::move(written));
}

namespace {

/// True when the file of `later` was last written after the file of `earlier`.
bool writtenAfter(const struct stat& later, const struct stat& earlier) {
#ifdef _WIN32
    // The stat of Windows keeps whole seconds.
    return later.st_mtime > earlier.st_mtime;
#else
    // Nanoseconds count only when the seconds are equal. Identical times are not "after", so a
    // source written at the same instant as its analysis passes this test and is left to the hash
    // comparison.
    return later.st_mtim.tv_sec > earlier.st_mtim.tv_sec ||
           (later.st_mtim.tv_sec == earlier.st_mtim.tv_sec && later.st_mtim.tv_nsec > earlier.st_mtim.tv_nsec);
#endif
}

}  // namespace

namespace {

/// The state of a file when its hash was worked out: a later look at the file finds the same
/// device, file, size and time of last writing, or the hash is worked out again.
bool sameState(const struct stat& a, const struct stat& b) {
#ifdef _WIN32
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtime == b.st_mtime;
#else
    // Device and inode catch a file replaced by another under the same path, even when size and
    // time agree.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
#endif
}

/// Content hashes worked out ahead, by path, each with the state of its file then.
struct KnownHash {
    struct stat state{};
    StampEntry entry;
};
using KnownHashes = std::map<std::string, KnownHash>;

/// The file of the analysis a stamp entry of `role` ("dis", "fea") stands for; empty for a role
/// this build does not know.
std::string pathOfRole(const AnalysisPaths& paths, const std::string& role) {
    if (role == "dis") return paths.dis;
    if (role == "fea") return paths.features;
    return {};
}

/// The stamp's entries for `paths`, when it has a stamp that reads.
std::optional<std::vector<StampEntry>> stampEntries(const AnalysisPaths& paths) {
    Result<std::string> text = readSmallFile(paths.stamp, StampSizeBound);
    if (!text) return std::nullopt;
    Result<std::vector<StampEntry>> stamp = parseStamp(text.value(), paths.stamp);
    if (!stamp) return std::nullopt;
    return std::move(stamp).value();
}

/// The files whose content checkAnalysisFiles may hash for `paths`: those its stamp lists for
/// the check, of the size the stamp gives (another size needs no reading).
void filesToHash(const AnalysisPaths& paths, const AnalysisCheck& check, std::vector<std::string>& out) {
    struct stat ana{};
    if (::stat(paths.ana.c_str(), &ana) != 0) return;
    std::optional<std::vector<StampEntry>> entries = stampEntries(paths);
    if (!entries) return;
    for (const StampEntry& e : *entries) {
        std::string path;
        if (e.role == "ana")
            path = paths.ana;
        else if (e.role == "source")
            path = check.staleOk ? std::string() : paths.source;
        else if (e.role == "dis" || std::find(check.alsoCheck.begin(), check.alsoCheck.end(), e.role) != check.alsoCheck.end())
            path = pathOfRole(paths, e.role);
        struct stat file{};
        if (path.empty() || ::stat(path.c_str(), &file) != 0 || static_cast<uint64_t>(file.st_size) != e.size) continue;
        if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
    }
}

/// The hashes of `paths`, worked out on up to one thread per file (as many as the process may
/// use); a file that cannot be read is left out, for the check to read it again and say why.
KnownHashes hashFiles(const std::vector<std::string>& paths) {
    // One slot per path, fixed in size before the threads start. Each index is handed out once, so
    // no two threads write the same slot and no lock is needed.
    std::vector<std::optional<KnownHash>> hashed(paths.size());
    std::atomic<size_t> next{0};
    unsigned threads = static_cast<unsigned>(std::min<size_t>(paths.size(), usableCores()));
    runOnThreads(
        threads,
        [&] {
            // The atomic increment gives every worker its own index, and the loop ends once the
            // indexes run out.
            for (size_t i = next++; i < paths.size(); i = next++) {
                KnownHash known;
                // The state is taken before reading and compared again afterwards, so that a hash
                // is kept only if the file looked the same on both sides of the read.
                if (::stat(paths[i].c_str(), &known.state) != 0) continue;
                // The role given here does not matter: the result is looked up by path, and only
                // size and hash are compared.
                Result<StampEntry> entry = stampEntryOf("", paths[i]);
                struct stat after{};
                // A file that changed while it was read is read again by the check itself.
                if (!entry || ::stat(paths[i].c_str(), &after) != 0 || !sameState(known.state, after)) continue;
                known.entry = std::move(entry).value();
                hashed[i] = std::move(known);
            }
        },
        [&] { next = paths.size(); });
    KnownHashes known;
    for (size_t i = 0; i < paths.size(); ++i)
        if (hashed[i]) known.emplace(paths[i], std::move(*hashed[i]));
    return known;
}

Status checkFiles(const AnalysisPaths& paths, const AnalysisCheck& check, const KnownHashes* known) {
    struct stat ana{}, source{};
    if (::stat(paths.ana.c_str(), &ana) != 0)
        return Error{paths.ana, std::nullopt,
                     "no analysis file; run quillmere take " +
                         (paths.source.empty() ? std::string("on its program") : paths.source) + " first"};
    const std::string staleHint = " (or --stale-ok to use it anyway)";
    bool haveSource = !paths.source.empty() && ::stat(paths.source.c_str(), &source) == 0;
    if (haveSource && !check.staleOk && writtenAfter(source, ana))
        return Error{paths.source, std::nullopt,
                     "newer than its analysis " + paths.ana + "; " + takeAgain(paths) + staleHint};

    // An analysis without a stamp was not written by take (made by hand or by another
    // program); nothing ties its files, so they are taken as they are.
    struct stat st{};
    if (::stat(paths.stamp.c_str(), &st) != 0 && errno == ENOENT) {
        if (check.sourceMustMatch)
            return Error{paths.ana, std::nullopt, "has no stamp to tell which input it was taken from"};
        return {};
    }
    Result<std::string> text = readSmallFile(paths.stamp, StampSizeBound);
    if (!text) return text.error();
    Result<std::vector<StampEntry>> stamp = parseStamp(text.value(), paths.stamp);
    if (!stamp) {
        Error e = stamp.error();
        e.what += "; " + takeAgain(paths);
        return e;
    }
    const std::vector<StampEntry>& entries = stamp.value();
    auto matches = [&](const std::string& role, const std::string& path) -> bool {
        const StampEntry* want = findEntry(entries, role);
        if (!want) return false;
        // Another size needs no reading.
        struct stat file{};
        if (::stat(path.c_str(), &file) != 0 || static_cast<uint64_t>(file.st_size) != want->size) return false;
        if (known) {
            auto it = known->find(path);
            if (it != known->end() && sameState(it->second.state, file))
                return it->second.entry.size == want->size && it->second.entry.hash == want->hash;
        }
        Result<StampEntry> have = stampEntryOf(role, path);
        return have && have.value().size == want->size && have.value().hash == want->hash;
    };
    if (!matches("ana", paths.ana))
        return Error{paths.ana, std::nullopt, "not the analysis file its stamp " + paths.stamp +
                                                  " was written for (another take's file); " + takeAgain(paths)};
    // The disassembly text file, and any other file of the take the stamp lists (NAME.ROLE).
    if (!findEntry(entries, "dis"))
        return Error{paths.stamp, std::nullopt, "damaged stamp file: no dis line; " + takeAgain(paths)};
    for (const StampEntry& e : entries) {
        if (e.role == "source" || e.role == "ana") continue;
        bool read = e.role == "dis" ||
                    std::find(check.alsoCheck.begin(), check.alsoCheck.end(), e.role) != check.alsoCheck.end();
        std::string path = pathOfRole(paths, e.role);
        if (!read || path.empty()) continue;
        // A file the reader can do without (the features file) may be missing; the disassembly
        // text file may not.
        struct stat there{};
        if (e.role != "dis" && ::stat(path.c_str(), &there) != 0 && errno == ENOENT) continue;
        if (!matches(e.role, path))
            return Error{path, std::nullopt, "does not belong to " + paths.ana + " (another take's file, per " +
                                                 paths.stamp + "); " + takeAgain(paths)};
    }
    if (check.sourceMustMatch && (!haveSource || !findEntry(entries, "source")))
        return Error{paths.ana, std::nullopt, "its stamp does not tell which input it was taken from"};
    if (haveSource && !check.staleOk && findEntry(entries, "source") && !matches("source", paths.source))
        return Error{paths.source, std::nullopt,
                     "changed since its analysis " + paths.ana + " was taken; " + takeAgain(paths) + staleHint};
    return {};
}

}  // namespace

Status checkAnalysisFiles(const AnalysisPaths& paths, const AnalysisCheck& check) {
    return checkFiles(paths, check, nullptr);
}

// Hashes are gathered for both analyses before either is checked. The answers stay separate, so a
// refusal of the first does not hide one of the second.
std::pair<Status, Status> checkAnalysisPair(const AnalysisPaths& first, const AnalysisPaths& second,
                                            const AnalysisCheck& check) {
    std::vector<std::string> paths;
    filesToHash(first, check, paths);
    filesToHash(second, check, paths);
    KnownHashes known = hashFiles(paths);
    return {checkFiles(first, check, &known), checkFiles(second, check, &known)};
}

namespace {

AnalysisFileState stateOf(const std::string& path) {
    AnalysisFileState state;
    state.path = path;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return state;
    state.present = true;
    state.device = static_cast<uint64_t>(st.st_dev);
    state.file = static_cast<uint64_t>(st.st_ino);
    state.size = static_cast<uint64_t>(st.st_size);
#ifdef _WIN32
    state.seconds = static_cast<int64_t>(st.st_mtime);
#else
    state.seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    state.nanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
#endif
    return state;
}

bool sameFileState(const AnalysisFileState& a, const AnalysisFileState& b) {
    return a.present == b.present && a.device == b.device && a.file == b.file && a.size == b.size &&
           a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

}  // namespace

std::vector<AnalysisFileState> analysisFileStates(const AnalysisPaths& paths, const AnalysisCheck& check) {
    std::vector<AnalysisFileState> states{stateOf(paths.ana), stateOf(paths.stamp)};
    std::string base = paths.ana.size() > 4 ? paths.ana.substr(0, paths.ana.size() - 4) : paths.ana;
    states.push_back(stateOf(paths.dis.empty() ? base + ".dis" : paths.dis));
    for (const std::string& role : check.alsoCheck) states.push_back(stateOf(base + "." + role));
    return states;
}

Status checkUnchangedSince(const std::vector<AnalysisFileState>& before) {
    for (const AnalysisFileState& was : before)
        if (!sameFileState(was, stateOf(was.path)))
            return Error{was.path, std::nullopt,
                         "changed while it was compared (another run wrote it); compare again"};
    return {};
}

Status checkDistinctAnalyses(const AnalysisPaths& first, const AnalysisPaths& second) {
    // Equal path texts settle it without asking the file system; sameFile is needed for two
    // different paths that lead to one file.
    bool same = first.ana == second.ana || sameFile(first.ana, second.ana);
    if (!same) return {};
    std::string named = first.source.empty() ? first.ana : first.source;
    std::string other = second.source.empty() ? second.ana : second.source;
    return Error{first.ana, std::nullopt,
                 "both " + named + " and " + other + " name this one analysis file; compare two different analyses"};
}

}  // namespace qm
