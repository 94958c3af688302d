#include "usecases/BatchPairs.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "io/AnalysisNames.h"
#include "io/FileKind.h"

namespace qm {

namespace {

namespace fs = std::filesystem;

bool allDigits(const std::string& s, size_t begin, size_t end) {
    // An empty range is no number, so the trailing dot of "foo." is not taken for a version part.
    if (begin >= end) return false;
    for (size_t i = begin; i < end; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

/// Splits "dir/sub/name" into "dir/sub/" and "name".
std::pair<std::string, std::string> splitPath(const std::string& path) {
    // The slash stays with the directory, so directory plus name rebuilds the path, and a path
    // without a slash gets an empty directory.
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

bool endsWith(const std::string& s, const std::string& tail) {
    // The length test comes first because the unsigned subtraction would wrap for a name shorter
    // than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

/// One round: pairs the files of `oldLeft` and `newLeft` whose keys are equal and unique on
/// both sides, removing them from the two lists.
template <typename Key>
void pairRound(std::vector<std::string>& oldLeft, std::vector<std::string>& newLeft, Key key,
               std::vector<BatchInputPair>& pairs) {
    // Keys map to indexes rather than paths, so both lists must keep their order until the taken
    // files are dropped at the end.
    std::map<std::string, std::vector<size_t>> oldKeys, newKeys;
    for (size_t i = 0; i < oldLeft.size(); ++i) oldKeys[key(oldLeft[i])].push_back(i);
    for (size_t i = 0; i < newLeft.size(); ++i) newKeys[key(newLeft[i])].push_back(i);
    std::vector<bool> oldTaken(oldLeft.size()), newTaken(newLeft.size());
    for (const auto& [k, olds] : oldKeys) {
        auto it = newKeys.find(k);
        // If two old files share a key, as libfoo.so.1 and libfoo.so.2 do once stripped, neither
        // is paired, since nothing tells which one belongs to the new file.
        if (olds.size() != 1 || it == newKeys.end() || it->second.size() != 1) continue;
        pairs.push_back({oldLeft[olds[0]], newLeft[it->second[0]]});
        oldTaken[olds[0]] = true;
        newTaken[it->second[0]] = true;
    }
    auto keep = [](std::vector<std::string>& list, const std::vector<bool>& taken) {
        std::vector<std::string> rest;
        for (size_t i = 0; i < list.size(); ++i)
            if (!taken[i]) rest.push_back(std::move(list[i]));
        list = std::move(rest);
    };
    keep(oldLeft, oldTaken);
    keep(newLeft, newTaken);
}

}  // namespace

std::string versionlessName(const std::string& name, bool alsoDashed) {
    // A host database is named after its program: its versions are those of the program's name.
    if (endsWith(name, ".json") && name.size() > 5) {
        std::string stem = versionlessName(name.substr(0, name.size() - 5), alsoDashed);
        return stem + ".json";
    }
    std::string out = name;
    for (;;) {
        // Parts go one at a time from the end: "libfoo.so.1.2" becomes "libfoo.so.1", then
        // "libfoo.so", where "so" is not digits and the loop stops. A dot at position 0 is kept,
        // so a hidden file's name is never emptied.
        size_t dot = out.rfind('.');
        if (dot == std::string::npos || dot == 0 || !allDigits(out, dot + 1, out.size())) break;
        out.resize(dot);
    }
    if (alsoDashed) {
        // "-N" or "-N.N..." right before the last extension.
        size_t ext = out.rfind('.');
        // In "foo-1.2.dll" the extension's dot is at 7 and the dash at 3, so "1.2" is tested and
        // erasing four characters leaves "foo.dll".
        size_t end = ext == std::string::npos || ext == 0 ? out.size() : ext;
        size_t dash = out.rfind('-', end);
        if (dash != std::string::npos && dash > 0 && dash + 1 < end) {
            bool version = true;
            bool digitSeen = false;
            for (size_t i = dash + 1; i < end; ++i) {
                char c = out[i];
                if (c >= '0' && c <= '9') {
                    // A dot counts only between digits: one right after the dash, at the end or
                    // before another dot makes the text no version.
                    digitSeen = true;
                } else if (c != '.' || !digitSeen || i + 1 == end || out[i + 1] == '.') {
                    version = false;
                    break;
                }
            }
            if (version && digitSeen) out.erase(dash, end - dash);
        }
    }
    return out.empty() ? name : out;
}

BatchInputs pairBatchFiles(std::vector<std::string> oldFiles, std::vector<std::string> newFiles) {
    BatchInputs inputs;
    pairRound(oldFiles, newFiles, [](const std::string& p) { return p; }, inputs.pairs);
    for (bool dashed : {false, true})
        pairRound(oldFiles, newFiles,
                  [dashed](const std::string& p) {
                      auto [dir, name] = splitPath(p);
                      return dir + versionlessName(name, dashed);
                  },
                  inputs.pairs);
    // An old path is in at most one pair, so this order has no ties, and pair numbers can be
    // derived from it.
    std::sort(inputs.pairs.begin(), inputs.pairs.end(),
              [](const BatchInputPair& a, const BatchInputPair& b) { return a.oldPath < b.oldPath; });
    std::sort(oldFiles.begin(), oldFiles.end());
    std::sort(newFiles.begin(), newFiles.end());
    inputs.oldOnly = std::move(oldFiles);
    inputs.newOnly = std::move(newFiles);
    return inputs;
}

Result<std::vector<std::string>> listBatchFiles(const std::string& directory) {
    std::error_code ec;
    if (!fs::is_directory(directory, ec))
        return Error{directory, std::nullopt, fs::exists(directory, ec) ? "not a folder" : "no such folder"};
    std::vector<std::string> files;
    fs::recursive_directory_iterator it(directory, fs::directory_options::none, ec), end;
    if (ec) return Error{directory, std::nullopt, "cannot read the folder: " + ec.message()};
    for (; it != end; it.increment(ec)) {
        if (ec) return Error{directory, std::nullopt, "cannot read the folder: " + ec.message()};
        const fs::directory_entry& entry = *it;
        if (entry.is_symlink(ec) || !entry.is_regular_file(ec)) continue;
        std::string relative = entry.path().lexically_relative(directory).generic_string();
        std::string name = entry.path().filename().string();
        // The files the take of a program writes beside it are never inputs of their own.
        if (isAnalysisFileName(name)) continue;
        std::string head = fileHead(entry.path().string(), 256);
        FileKind kind = fileKindOf(head);
        if (kind == FileKind::Program || (kind == FileKind::HostDatabase && endsWith(name, ".json") &&
                                          head.find("\"quillmere-db\"") != std::string::npos))
            files.push_back(relative);
    }
    if (ec) return Error{directory, std::nullopt, "cannot read the folder: " + ec.message()};
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace qm
