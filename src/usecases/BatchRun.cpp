#include "usecases/BatchRun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "host/Subprocess.h"
#include "io/FileIO.h"
#include "io/OutputFolder.h"
#include "io/Paths.h"
#include "report/JsonEvents.h"
#include "report/ResultsFile.h"
#include "usecases/BatchPairs.h"

namespace qm {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* StampName = "batch-pair.json";
constexpr const char* OutputName = "batch-output.txt";
constexpr const char* StampFormat = "quillmere batch pair";

/// The largest files read back from OUT: a pair's stamp (two paths and a few numbers), a pair's
/// JSON file (some hundred bytes per row, for millions of rows) and a shard's index (some
/// hundred bytes per pair, for about a million pairs).
constexpr size_t PairStampBound = size_t(1) << 20;
constexpr size_t ResultsJsonBound = size_t(1) << 30;
constexpr size_t ShardIndexBound = size_t(1) << 28;
/// How many missing shards the merge's refusal names before it only counts them.
constexpr size_t MissingShardsNamed = 10;

// File names may hold bytes that are not UTF-8, on which the default error handler throws; here
// they become replacement characters.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

/// True when `path` is a regular file itself, not reached through a link.
bool ownRegularFile(const std::string& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

/// What the stamp of a pair says about its inputs: a pair is current while these are equal.
Json stampInputs(const BatchOptions& options, const BatchPairEntry& pair) {
    auto file = [](const std::string& path) {
        std::error_code ec;
        Json j = Json::object();
        auto size = fs::file_size(path, ec);
        j["size"] = ec ? -1 : static_cast<int64_t>(size);
        auto time = fs::last_write_time(path, ec);
        j["modified"] = ec ? 0 : static_cast<int64_t>(time.time_since_epoch().count());
        return j;
    };
    Json j = Json::object();
    j["old"] = pair.oldPath;
    j["new"] = pair.newPath;
    j["old_file"] = file(pathInDirectory(options.oldDir, pair.oldPath));
    j["new_file"] = file(pathInDirectory(options.newDir, pair.newPath));
    j["quillmere"] = options.version;
    j["options"] = options.diffOptions;
    // Through the text and back, so that names that are not UTF-8 compare as they were stored.
    return Json::parse(dump(j), nullptr, false);
}

/// The counts and time of a pair whose stamp is current, read into `pair`; false otherwise.
bool currentStamp(const std::string& folder, const Json& inputs, BatchPairEntry& pair) {
    std::string path = pathInDirectory(folder, StampName);
    Result<std::string> text = readSmallFile(path, PairStampBound);
    if (!text || !checkJsonNesting(path, text.value())) return false;
    Json stamp = Json::parse(text.value(), nullptr, false);
    if (!stamp.is_object() || stamp.value("format", Json()) != StampFormat || stamp.value("version", Json()) != 1 ||
        stamp.value("inputs", Json()) != inputs)
        return false;
    const Json& counts = stamp.value("counts", Json());
    if (!counts.is_object()) return false;
    std::array<uint32_t, 6> c{};
    for (size_t k = 0; k < 6; ++k) {
        const Json& n = counts.value(categoryName(k, CategoryWording::BySide), Json());
        if (!n.is_number_unsigned() || n.get<uint64_t>() > UINT32_MAX) return false;
        c[k] = n.get<uint32_t>();
    }
    const Json& report = stamp.value("report", Json());
    const Json& seconds = stamp.value("seconds", Json());
    if (!report.is_boolean() || !seconds.is_number()) return false;
    if (!ownRegularFile(pathInDirectory(folder, "results.json"))) return false;
    if (report.get<bool>() && !ownRegularFile(pathInDirectory(folder, "report/index.html"))) return false;
    pair.counts = c;
    pair.report = report.get<bool>();
    pair.seconds = std::max(0.0, seconds.get<double>());
    return true;
}

/// Counts the rows of each category in a comparison's JSON file without keeping the rows: the
/// file of a large program pair holds some hundred thousand of them.
class CategoryCounter : public JsonEvents {
public:
    std::array<uint32_t, 6> counts{};

    bool string(string_t& value) override {
        // A row is an object inside the list "rows" of the top object: depth 3.
        if (depth_ == 3 && inRows_ && key_ == "category") {
            for (size_t k = 0; k < 6; ++k)
                if (value == categoryName(k, CategoryWording::BySide)) {
                    ++counts[k];
                    return true;
                }
            problem = "a row of unknown category \"" + value + "\"";
            return false;
        }
        return true;
    }
    bool start_object(std::size_t) override {
        ++depth_;
        return true;
    }
    bool key(string_t& value) override {
        key_ = value;
        if (depth_ == 1) topKey_ = value;
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        ++depth_;
        if (depth_ == 2) inRows_ = topKey_ == "rows";
        return true;
    }
    bool end_array() override {
        if (depth_ == 2) inRows_ = false;
        --depth_;
        return true;
    }

private:
    int depth_ = 0;
    bool inRows_ = false;
    std::string key_, topKey_;
};

Result<std::array<uint32_t, 6>> countResults(const std::string& path) {
    Result<std::string> text = readSmallFile(path, ResultsJsonBound);
    if (!text) return text.error();
    CategoryCounter counter;
    if (!Json::sax_parse(text.value(), &counter) || !counter.problem.empty())
        return Error{path, std::nullopt, "cannot read the comparison's JSON file: " +
                                             (counter.problem.empty() ? std::string("damaged") : counter.problem)};
    return counter.counts;
}

/// The failure lines of a diff's output ("quillmere: diff: ..."), else what ended it.
std::string failureText(const ProgramRun& run) {
    std::string lines;
    size_t begin = 0;
    while (begin < run.output.size()) {
        size_t end = run.output.find('\n', begin);
        // A last line without a newline runs to the end of the output; the next start then lies
        // past the end and the loop finishes.
        if (end == std::string::npos) end = run.output.size();
        std::string line = run.output.substr(begin, end - begin);
        // "quillmere: diff: WHAT": the batch's own failure line names the pair, not diff.
        const std::string prefix = "quillmere: diff: ";
        // The matching lines are joined without their prefix: "quillmere: diff: a" and "quillmere:
        // diff: b" among other output give "a" and "b" on two lines.
        if (line.rfind(prefix, 0) == 0) lines += (lines.empty() ? "" : "\n") + line.substr(prefix.size());
        begin = end + 1;
    }
    if (!lines.empty()) return lines;
    if (run.exitStatus >= 0) return "diff ended with status " + std::to_string(run.exitStatus);
    return "diff was ended by a signal";
}

/// Runs (or finds current) one pair; `pair` gets its state, counts and time.
void runPair(const BatchOptions& options, BatchPairEntry& pair) {
    std::string folder = pathInDirectory(options.outDir, pair.folder);
    Json inputs = stampInputs(options, pair);
    if (currentStamp(folder, inputs, pair)) {
        pair.state = BatchPairState::UpToDate;
        return;
    }
    pair.state = BatchPairState::Failed;
    if (Status made = makeFolderBelow(options.outDir, pair.folder); !made) {
        pair.error = made.error().text();
        return;
    }
    std::error_code ec;
    fs::remove(pathInDirectory(folder, StampName), ec);
    std::vector<std::string> args{"diff", "-q", "-o", folder};
    if (options.threadsPerPair) {
        args.push_back("-j");
        args.push_back(std::to_string(options.threadsPerPair));
    }
    args.insert(args.end(), options.diffOptions.begin(), options.diffOptions.end());
    args.push_back("--");
    args.push_back(pathInDirectory(options.oldDir, pair.oldPath));
    args.push_back(pathInDirectory(options.newDir, pair.newPath));
    auto start = std::chrono::steady_clock::now();
    Result<ProgramRun> run = runProgram(options.program, args, {}, UINT32_MAX, true);
    pair.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!run) {
        pair.error = run.error().text();
        return;
    }
    if (Status s = writeOwnFile(pathInDirectory(folder, OutputName), run.value().output); !s) {
        pair.error = s.error().text();
        return;
    }
    if (run.value().exitStatus != 0) {
        pair.error = failureText(run.value());
        return;
    }
    Result<std::array<uint32_t, 6>> counts = countResults(pathInDirectory(folder, "results.json"));
    if (!counts) {
        pair.error = counts.error().text();
        return;
    }
    pair.counts = counts.value();
    pair.report = ownRegularFile(pathInDirectory(folder, "report/index.html"));
    Json stamp = Json::object();
    stamp["format"] = StampFormat;
    stamp["version"] = 1;
    stamp["inputs"] = inputs;
    Json c = Json::object();
    for (size_t k = 0; k < 6; ++k) c[categoryName(k, CategoryWording::BySide)] = (*pair.counts)[k];
    stamp["counts"] = c;
    stamp["report"] = pair.report;
    stamp["seconds"] = pair.seconds;
    if (Status s = writeOwnFile(pathInDirectory(folder, StampName), stamp.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
        !s) {
        pair.error = s.error().text();
        pair.counts.reset();
        return;
    }
    pair.state = BatchPairState::Compared;
}

}  // namespace

// The file name part must keep matching the pattern by which mergeBatch finds the shard indexes.
std::string shardIndexName(uint32_t shard, uint32_t shards) {
    return "shards/" + std::to_string(shard) + "-of-" + std::to_string(shards) + ".json";
}

Result<BatchIndex> runBatch(const BatchOptions& options) {
    Result<std::vector<std::string>> oldFiles = listBatchFiles(options.oldDir);
    if (!oldFiles) return oldFiles.error();
    Result<std::vector<std::string>> newFiles = listBatchFiles(options.newDir);
    if (!newFiles) return newFiles.error();
    BatchInputs inputs = pairBatchFiles(std::move(oldFiles).value(), std::move(newFiles).value());

    BatchIndex index;
    index.oldDir = options.oldDir;
    index.newDir = options.newDir;
    index.pairCount = static_cast<uint32_t>(inputs.pairs.size());
    index.shard = options.shard;
    index.shards = options.shards;
    index.oldOnly = inputs.oldOnly;
    index.newOnly = inputs.newOnly;
    for (size_t i = 0; i < inputs.pairs.size(); ++i) {
        if (options.shards && i % options.shards != options.shard - 1) continue;
        BatchPairEntry entry;
        entry.number = static_cast<uint32_t>(i + 1);
        entry.oldPath = inputs.pairs[i].oldPath;
        entry.newPath = inputs.pairs[i].newPath;
        entry.folder = "pairs/" + entry.oldPath;
        index.pairs.push_back(std::move(entry));
    }
    std::error_code ec;
    fs::create_directories(options.outDir, ec);
    if (!fs::is_directory(options.outDir, ec))
        return Error{options.outDir, std::nullopt, "cannot create the folder" + (ec ? ": " + ec.message() : std::string())};
    const uint32_t total = static_cast<uint32_t>(index.pairs.size());
    if (options.started) options.started(index, total);

    std::atomic<size_t> next{0};
    std::mutex lock;
    uint32_t finished = 0;
    auto work = [&] {
        for (size_t i; (i = next++) < index.pairs.size();) {
            // Whatever goes wrong in one pair's work (memory running out included) is that
            // pair's failure; the others and the index go on.
            BatchPairEntry& pair = index.pairs[i];
            try {
                runPair(options, pair);
            } catch (const std::bad_alloc&) {
                pair.state = BatchPairState::Failed;
                pair.counts.reset();
                pair.error = "out of memory";
            } catch (const std::exception& e) {
                pair.state = BatchPairState::Failed;
                pair.counts.reset();
                pair.error = std::string("failed: ") + e.what();
            }
            std::lock_guard<std::mutex> hold(lock);
            ++finished;
            if (options.pairDone) options.pairDone(index.pairs[i], finished, total);
        }
    };
    unsigned threads = std::max(1u, std::min<unsigned>(options.jobs, total));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();

    if (options.shards) {
        if (Status s = makeFolderBelow(options.outDir, "shards"); !s) return s.error();
        if (Status s = writeOwnFile(pathInDirectory(options.outDir, shardIndexName(options.shard, options.shards)),
                                           batchIndexJson(index));
            !s)
            return s.error();
    } else if (Status s = writeBatchIndex(options.outDir, index); !s) {
        return s.error();
    }
    return index;
}

Result<BatchIndex> mergeBatch(const std::string& outDir) {
    std::string shardDir = pathInDirectory(outDir, "shards");
    std::error_code ec;
    if (!fs::is_directory(shardDir, ec)) return Error{shardDir, std::nullopt, "no shard indexes here (no such folder)"};
    static const std::regex shardName("([0-9]{1,9})-of-([0-9]{1,9})\\.json");
    std::vector<std::pair<uint32_t, std::string>> found;  // shard number, file
    uint32_t shards = 0;
    for (fs::directory_iterator it(shardDir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::smatch m;
        if (!std::regex_match(name, m, shardName)) continue;
        uint32_t count = static_cast<uint32_t>(std::stoul(m[2]));
        if (shards && count != shards)
            return Error{shardDir, std::nullopt,
                         "shard indexes of different counts (" + std::to_string(shards) + " and " + std::to_string(count) +
                             "): remove those of the other run"};
        shards = count;
        found.emplace_back(static_cast<uint32_t>(std::stoul(m[1])), it->path().string());
    }
    if (ec) return Error{shardDir, std::nullopt, "cannot read the folder: " + ec.message()};
    if (found.empty()) return Error{shardDir, std::nullopt, "no shard indexes here (K-of-N.json)"};
    std::sort(found.begin(), found.end());
    // The indexes found are read and checked before anything is built: each must hold the
    // shard its name gives, of the count N its name gives. N comes from a file name, so the
    // shards missing are counted, not listed, beyond the first few.
    std::vector<BatchIndex> parts;
    for (size_t i = 0; i < found.size(); ++i) {
        const auto& [k, path] = found[i];
        if (k == 0 || k > shards) return Error{path, std::nullopt, "not a shard of " + std::to_string(shards)};
        if (i > 0 && found[i - 1].first == k)
            return Error{path, std::nullopt, "a second index of shard " + std::to_string(k) + " (beside " +
                                                 found[i - 1].second + ")"};
        Result<std::string> text = readSmallFile(path, ShardIndexBound);
        if (!text) return text.error();
        Result<BatchIndex> part = parseBatchIndex(path, text.value());
        if (!part) return part.error();
        if (part.value().shard != k || part.value().shards != shards)
            return Error{path, std::nullopt, "holds shard " + std::to_string(part.value().shard) + "/" +
                                                 std::to_string(part.value().shards)};
        parts.push_back(std::move(part).value());
    }
    if (found.size() < shards) {
        std::string list;
        size_t named = 0;
        for (uint32_t k = 1, at = 0; k <= shards && named < MissingShardsNamed; ++k) {
            if (at < found.size() && found[at].first == k) {
                ++at;
                continue;
            }
            list += (list.empty() ? "" : ", ") + std::to_string(k) + "/" + std::to_string(shards);
            ++named;
        }
        uint64_t missing = shards - found.size();
        if (missing > named) list += " and " + std::to_string(missing - named) + " more";
        return Error{shardDir, std::nullopt, "shards missing: " + list};
    }
    BatchIndex merged;
    for (size_t i = 0; i < found.size(); ++i) {
        const auto& [k, path] = found[i];
        BatchIndex& p = parts[i];
        if (k == 1) {
            merged.oldDir = p.oldDir;
            merged.newDir = p.newDir;
            merged.pairCount = p.pairCount;
            merged.oldOnly = p.oldOnly;
            merged.newOnly = p.newOnly;
        } else if (p.pairCount != merged.pairCount || p.oldOnly != merged.oldOnly || p.newOnly != merged.newOnly) {
            return Error{path, std::nullopt, "a shard of another batch: its folders hold other programs than shard 1's"};
        }
        for (BatchPairEntry& e : p.pairs) {
            if ((e.number - 1) % shards != k - 1)
                return Error{path, std::nullopt, "pair " + std::to_string(e.number) + " is not of shard " + std::to_string(k)};
            merged.pairs.push_back(std::move(e));
        }
    }
    std::sort(merged.pairs.begin(), merged.pairs.end(),
              [](const BatchPairEntry& a, const BatchPairEntry& b) { return a.number < b.number; });
    for (uint32_t i = 0; i < merged.pairs.size() || i < merged.pairCount; ++i) {
        if (i >= merged.pairs.size() || merged.pairs[i].number != i + 1) {
            bool twice = i < merged.pairs.size() && i > 0 && merged.pairs[i].number == merged.pairs[i - 1].number;
            uint32_t n = twice ? merged.pairs[i].number : i + 1;
            return Error{shardDir, std::nullopt,
                         "the shard indexes " + std::string(twice ? "hold pair " : "lack pair ") + std::to_string(n) +
                             (twice ? " twice" : "") + " of " + std::to_string(merged.pairCount)};
        }
    }
    if (Status s = writeBatchIndex(outDir, merged); !s) return s.error();
    return merged;
}

}  // namespace qm
