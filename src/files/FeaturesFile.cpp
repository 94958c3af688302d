// The features file, written with ByteWriter and read with ByteReader: little-endian values
// and texts with their length in front, in the order docs/features-file.md gives.
#include "files/FeaturesFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "containers/Bytes.h"
#include "host/HostServices.h"
#include "io/FileIO.h"

namespace qm {

namespace {

void putText(ByteWriter& out, const std::string& text) {
    size_t n = text.size() < MaxFeatureText ? text.size() : MaxFeatureText;
    out.u32(static_cast<uint32_t>(n));
    out.raw(std::string_view(text).substr(0, n));
}

/// Smallest encodings, to bound every count by what the file still holds.
constexpr uint64_t MinTextSize = 4;
constexpr uint64_t MinBlockSize = 4;                // its string count
constexpr uint64_t MinFunctionSize = 4 + 4 + 4 + 4;  // start, name count, demangled, block count

class Parser {
public:
    Parser(std::string_view bytes, const std::string& name) : in_(bytes), name_(name) {}

    Result<FeatureSet> parse() {
        uint32_t count = 0;
        if (!heading(count)) return fault_;
        FeatureSet out;
        out.functions.resize(count);
        for (FunctionFeatures& f : out.functions)
            if (!function(f)) return fault_;
        if (!atEnd()) return fault_;
        return out;
    }

    /// parse() keeping only the functions at the positions `wanted` (ascending, each once):
    /// the same checks in the same order and the same error, the other functions passed over
    /// without building them.
    Result<SomeFeatures> parseSome(const std::vector<uint32_t>& wanted) {
        uint32_t count = 0;
        if (!heading(count)) return fault_;
        SomeFeatures out;
        out.starts.reserve(count);
        out.blockCounts.reserve(count);
        size_t next = 0;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t start = 0, blocks = 0;
            if (next < wanted.size() && wanted[next] == i) {
                FunctionFeatures& f = out.kept.emplace_back();
                if (!function(f)) return fault_;
                start = f.startAddress;
                blocks = static_cast<uint32_t>(f.blocks.size());
                ++next;
            } else if (!passFunction(start, blocks)) {
                return fault_;
            }
            out.starts.push_back(start);
            out.blockCounts.push_back(blocks);
        }
        if (!atEnd()) return fault_;
        return out;
    }

private:
    /// The tag, the version and the function count.
    bool heading(uint32_t& count) {
        uint32_t magic = 0, version = 0;
        if (!in_.u32(magic) || magic != FeaturesFileMagic) {
            fault_ = Error{name_, 0, "not a features file (its first bytes are not \"QMFE\")"};
            return false;
        }
        if (!in_.u32(version)) return fail(in_.failOffset(), "the file ends inside its heading");
        if (version != FeaturesFileVersion) {
            fault_ = Error{name_, 4, formatText("features file of version %u, not %u: take the analysis again",
                                                version, FeaturesFileVersion)};
            return false;
        }
        size_t at = in_.offset();
        if (!in_.u32(count)) return fail(in_.failOffset(), "the file ends inside its heading");
        if (!fits(count, MinFunctionSize)) return fail(at, formatText("function count %u exceeds what the file holds", count));
        return true;
    }

    /// Nothing may follow the last function.
    bool atEnd() {
        if (in_.atEnd()) return true;
        return fail(in_.offset(), formatText("%zu bytes after the last function", in_.remaining()));
    }

    Error broke(size_t offset, const std::string& what) {
        return Error{name_, offset, formatText("damaged features file at byte %zu: ", offset) + what};
    }
    bool fail(size_t offset, const std::string& what) {
        fault_ = broke(offset, what);
        return false;
    }
    bool fits(uint64_t count, uint64_t each) const { return count * each <= in_.remaining(); }

    bool readCount(uint32_t& n, uint64_t each, const char* what) {
        size_t at = in_.offset();
        if (!in_.u32(n)) return fail(in_.failOffset(), std::string("the file ends inside ") + what);
        if (!fits(n, each)) return fail(at, formatText("%s %u exceeds what the file holds", what, n));
        return true;
    }

    bool text(std::string& out, const char* what) {
        size_t at = in_.offset();
        uint32_t n = 0;
        if (!in_.u32(n)) return fail(in_.failOffset(), std::string("the file ends inside ") + what);
        if (n > MaxFeatureText)
            return fail(at, formatText("%s of %u bytes is longer than %zu", what, n, MaxFeatureText));
        out.resize(n);
        if (!in_.raw(out.data(), n)) return fail(at, formatText("%s of %u bytes runs past the end of the file", what, n));
        return true;
    }

    /// text() for a text that is not kept: the same checks, the bytes passed over.
    bool passText(const char* what) {
        size_t at = in_.offset();
        uint32_t n = 0;
        if (!in_.u32(n)) return fail(in_.failOffset(), std::string("the file ends inside ") + what);
        if (n > MaxFeatureText)
            return fail(at, formatText("%s of %u bytes is longer than %zu", what, n, MaxFeatureText));
        if (!in_.skip(n)) return fail(at, formatText("%s of %u bytes runs past the end of the file", what, n));
        return true;
    }

    /// function() for a function that is not kept: its start and block count alone.
    bool passFunction(uint32_t& start, uint32_t& blocks) {
        if (!in_.u32(start)) return fail(in_.failOffset(), "the file ends inside a function");
        uint32_t names = 0;
        if (!readCount(names, MinTextSize, "name count")) return false;
        for (uint32_t i = 0; i < names; ++i)
            if (!passText("a name")) return false;
        if (!passText("a demangled name")) return false;
        if (!readCount(blocks, MinBlockSize, "block count")) return false;
        for (uint32_t k = 0; k < blocks; ++k) {
            uint32_t strings = 0;
            if (!readCount(strings, MinTextSize, "string count")) return false;
            for (uint32_t i = 0; i < strings; ++i)
                if (!passText("a string literal")) return false;
        }
        return true;
    }

    /// A text read as a Name: functions that carry one name share it.
    bool name(Name& out, const char* what) {
        if (!text(scratch_, what)) return false;
        out = names_.intern(scratch_);
        return true;
    }

    bool function(FunctionFeatures& f) {
        if (!in_.u32(f.startAddress)) return fail(in_.failOffset(), "the file ends inside a function");
        uint32_t names = 0;
        if (!readCount(names, MinTextSize, "name count")) return false;
        f.names.resize(names);
        for (Name& n : f.names)
            if (!name(n, "a name")) return false;
        if (!name(f.demangledName, "a demangled name")) return false;
        uint32_t blocks = 0;
        if (!readCount(blocks, MinBlockSize, "block count")) return false;
        f.blocks.resize(blocks);
        for (BlockFeatures& b : f.blocks) {
            uint32_t strings = 0;
            if (!readCount(strings, MinTextSize, "string count")) return false;
            b.strings.resize(strings);
            for (std::string& s : b.strings)
                if (!text(s, "a string literal")) return false;
        }
        return true;
    }

    ByteReader in_;
    const std::string& name_;
    Error fault_;
    NameTable names_;
    std::string scratch_;
};

}  // namespace

std::string featuresFileImage(const FeatureSet& features) {
    // The size first: the names of a hostile program can make the image many times the size
    // of the program, and a buffer grown by doubling would hold it twice at the end.
    auto textSize = [](const std::string& text) { return 4 + std::min(text.size(), MaxFeatureText); };
    size_t size = 12;
    for (const FunctionFeatures& f : features.functions) {
        size += 12 + textSize(f.demangledName);
        for (const Name& n : f.names) size += textSize(n);
        for (const BlockFeatures& b : f.blocks) {
            size += 4;
            for (const std::string& s : b.strings) size += textSize(s);
        }
    }
    ByteWriter out;
    out.reserve(size);
    out.u32(FeaturesFileMagic);
    out.u32(FeaturesFileVersion);
    out.u32(static_cast<uint32_t>(features.functions.size()));
    for (const FunctionFeatures& f : features.functions) {
        out.u32(f.startAddress);
        out.u32(static_cast<uint32_t>(f.names.size()));
        for (const Name& n : f.names) putText(out, n);
        putText(out, f.demangledName);
        out.u32(static_cast<uint32_t>(f.blocks.size()));
        for (const BlockFeatures& b : f.blocks) {
            out.u32(static_cast<uint32_t>(b.strings.size()));
            for (const std::string& s : b.strings) putText(out, s);
        }
    }
    return std::move(out.bytes());
}

Result<FeatureSet> parseFeaturesFile(std::string_view bytes, const std::string& name) {
    return Parser(bytes, name).parse();
}

namespace {

/// checkFeaturesMatch of `featureCount` functions whose starts and block counts `featureStart`
/// and `featureBlocks` give against `count` records whose starts and block counts `startOf`
/// and `blocksOf` give.
template <typename FeatureStart, typename FeatureBlocks, typename StartOf, typename BlocksOf>
Status countsMatch(size_t featureCount, FeatureStart featureStart, FeatureBlocks featureBlocks, size_t count,
                   StartOf startOf, BlocksOf blocksOf, const std::string& name) {
    auto differs = [&](const std::string& what) {
        return Error{name, std::nullopt, "does not belong to its analysis file: " + what +
                                             " (take the analysis again)"};
    };
    if (featureCount != count)
        return differs(formatText("%zu functions, the analysis file has %zu", featureCount, count));
    for (size_t i = 0; i < count; ++i) {
        uint32_t start = featureStart(i);
        size_t blocks = featureBlocks(i);
        if (start != startOf(i))
            return differs(formatText("function %zu starts at %x, in the analysis file at %x", i, start, startOf(i)));
        if (blocks != blocksOf(i))
            return differs(
                formatText("function %x has %zu blocks, in the analysis file %zu", start, blocks, blocksOf(i)));
    }
    return {};
}

/// countsMatch of a whole feature set.
template <typename StartOf, typename BlocksOf>
Status featuresMatch(const FeatureSet& features, size_t count, StartOf startOf, BlocksOf blocksOf,
                     const std::string& name) {
    return countsMatch(
        features.functions.size(), [&](size_t i) { return features.functions[i].startAddress; },
        [&](size_t i) { return features.functions[i].blocks.size(); }, count, startOf, blocksOf, name);
}

/// The bytes of the features file at `path`; nothing when there is none.
Result<std::optional<std::string>> readFeaturesBytes(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<std::string>();
    Result<std::string> bytes = readWholeFile(path);
    if (!bytes) return bytes.error();
    return std::optional<std::string>(std::move(bytes).value());
}

Result<std::optional<FeatureSet>> readMatchingFeatures(const std::string& path,
                                                       const std::function<Status(const FeatureSet&)>& check) {
    Result<std::optional<std::string>> bytes = readFeaturesBytes(path);
    if (!bytes) return bytes.error();
    if (!bytes.value()) return std::optional<FeatureSet>();
    Result<FeatureSet> features = parseFeaturesFile(*bytes.value(), path);
    if (!features) return features.error();
    if (Status match = check(features.value()); !match) return match.error();
    return std::optional<FeatureSet>(std::move(features).value());
}

}  // namespace

Status checkFeaturesMatch(const FeatureSet& features, const std::vector<const FunctionRecord*>& records,
                          const std::string& name) {
    return featuresMatch(
        features, records.size(), [&](size_t i) { return records[i]->startAddress; },
        [&](size_t i) { return records[i]->blocks.size(); }, name);
}

Result<std::optional<FeatureSet>> readFeaturesFile(const std::string& path, const ParsedAnalysis& analysis) {
    return readMatchingFeatures(path, [&](const FeatureSet& features) {
        std::vector<const FunctionRecord*> records;
        records.reserve(analysis.records.size());
        for (const auto& r : analysis.records) records.push_back(r.get());
        return checkFeaturesMatch(features, records, path);
    });
}

Result<std::optional<FeatureSet>> readFeaturesFile(const std::string& path, const AnalysisIndex& analysis) {
    return readMatchingFeatures(path, [&](const FeatureSet& features) {
        return featuresMatch(
            features, analysis.blockCounts.size(), [&](size_t i) { return analysis.starts.get(static_cast<uint32_t>(i)); },
            [&](size_t i) { return static_cast<size_t>(analysis.blockCounts[i]); }, path);
    });
}

Result<SomeFeatures> parseSomeFeatures(std::string_view bytes, const std::string& name,
                                       const std::vector<uint32_t>& wanted) {
    return Parser(bytes, name).parseSome(wanted);
}

Result<std::optional<std::vector<FunctionFeatures>>> readFeaturesOf(const std::string& path,
                                                                    const AnalysisIndex& analysis,
                                                                    const std::vector<uint32_t>& positions) {
    using Kept = std::optional<std::vector<FunctionFeatures>>;
    Result<std::optional<std::string>> bytes = readFeaturesBytes(path);
    if (!bytes) return bytes.error();
    if (!bytes.value()) return Kept();
    std::vector<uint32_t> wanted = positions;
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    Result<SomeFeatures> some = parseSomeFeatures(*bytes.value(), path, wanted);
    if (!some) return some.error();
    const SomeFeatures& read = some.value();
    Status match = countsMatch(
        read.starts.size(), [&](size_t i) { return read.starts[i]; },
        [&](size_t i) { return static_cast<size_t>(read.blockCounts[i]); }, analysis.blockCounts.size(),
        [&](size_t i) { return analysis.starts.get(static_cast<uint32_t>(i)); },
        [&](size_t i) { return static_cast<size_t>(analysis.blockCounts[i]); }, path);
    if (!match) return match.error();
    std::vector<FunctionFeatures> out;
    for (uint32_t p : positions) {
        if (p >= read.starts.size())
            return Error{path, std::nullopt, formatText("has no function %u to read", p)};
        out.push_back(read.kept[static_cast<size_t>(std::lower_bound(wanted.begin(), wanted.end(), p) - wanted.begin())]);
    }
    return Kept(std::move(out));
}

}  // namespace qm
