// A small standalone driver for the fuzz targets, for builds without libFuzzer (GCC has none).
// It runs every seed once, then damages seeds with a fixed-seed random generator (bit flips,
// byte changes, interesting integers, inserted, removed and repeated ranges, splices of two
// seeds) and runs each damaged input, for a fixed count or until a time budget is spent,
// whichever comes first. The same seed gives the same sequence of inputs, so a failure in CI
// happens again on any machine.
//
//   fuzz_TARGET [--runs N] [--seconds S] [--seed N] [--timeout S] [--max-len N]
//               [--failing-input FILE] SEED_FILE_OR_DIR...
//
// A crash, a sanitizer report (run with abort_on_error=1 so that the sanitizers abort), or an
// input that runs longer than --timeout seconds stops the run: the input is written to the
// --failing-input file (default: NAME-failing-input in the temporary directory), whose path
// is printed, and the run stops with the signal or status of the failure. Given only files and
// --runs 0, it replays them (to reproduce a failure from its saved input).
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// What the signal handlers need: the input being run and where to leave it. Set before the
// handlers are installed and only read by them; a handler may use nothing but write(2).
struct FailureRecord {
    const char* path = nullptr;
    const char* data = nullptr;
    size_t size = 0;
};
FailureRecord* g_failure = nullptr;

void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void say(const char* text) { writeAll(2, text, std::strlen(text)); }

void leaveFailingInput(const char* why) {
    static volatile sig_atomic_t reported = 0;  // a sanitizer's death callback, then its abort
    if (reported || !g_failure || !g_failure->path) return;
    reported = 1;
    int fd = open(g_failure->path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        writeAll(fd, g_failure->data, g_failure->size);
        close(fd);
    }
    say("fuzz: ");
    say(why);
    say("; the failing input is in ");
    say(g_failure->path);
    say("\n");
}

extern "C" void onSignal(int sig) {
    leaveFailingInput(sig == SIGALRM ? "an input ran longer than the time limit" : "the target died");
    if (sig == SIGALRM) _exit(1);
    signal(sig, SIG_DFL);
    raise(sig);
}

extern "C" void onSanitizerDeath() { leaveFailingInput("a sanitizer stopped the target"); }

}  // namespace

// Provided by the sanitizer runtime; absent (null) in a build without sanitizers.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

struct Options {
    uint64_t runs = 2000;
    double seconds = 5;
    uint64_t seed = 1;
    unsigned timeout = 10;
    size_t maxLen = 1 << 20;
    std::string failingInput;  ///< default: NAME-failing-input in the temporary directory
    std::vector<std::string> seedPaths;
};

bool readFile(const std::filesystem::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

/// The seeds: each file named, and every regular file of each directory named, in name order.
std::vector<std::string> loadSeeds(const Options& options) {
    std::vector<std::string> seeds;
    for (const std::string& given : options.seedPaths) {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        if (std::filesystem::is_directory(given, ec)) {
            for (const auto& entry : std::filesystem::directory_iterator(given, ec))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
        } else {
            files.push_back(given);
        }
        for (const auto& file : files) {
            std::string bytes;
            if (!readFile(file, bytes)) {
                std::fprintf(stderr, "fuzz: cannot read seed %s\n", file.c_str());
                std::exit(2);
            }
            if (bytes.size() > options.maxLen) bytes.resize(options.maxLen);
            seeds.push_back(std::move(bytes));
        }
    }
    return seeds;
}

/// Damages inputs, one to four changes at a time, each change drawn from the generator alone.
class Mutator {
public:
    explicit Mutator(uint64_t seed) : random_(seed) {}

    std::string mutate(const std::vector<std::string>& seeds, size_t maxLen) {
        std::string data = seeds[below(seeds.size())];
        uint64_t changes = 1 + below(4);
        for (uint64_t i = 0; i < changes; ++i) change(data, seeds);
        if (data.size() > maxLen) data.resize(maxLen);
        return data;
    }

private:
    uint64_t below(uint64_t n) { return n == 0 ? 0 : random_() % n; }

    /// A position in `data`; around a small offset more often, where the headers lie.
    size_t position(const std::string& data) {
        if (data.empty()) return 0;
        if (below(4) == 0) return below(std::min<size_t>(data.size(), 64));
        return below(data.size());
    }

    /// A length for a range: mostly short, sometimes long.
    size_t rangeLength(size_t limit) {
        if (limit == 0) return 0;
        size_t cap = below(8) == 0 ? limit : std::min<size_t>(limit, 16);
        return 1 + below(cap);
    }

    uint64_t interesting(const std::string& data) {
        static const uint64_t values[] = {0,          1,          2,          0x7f,       0x80,
                                          0xff,       0x100,      0x7fff,     0x8000,     0xffff,
                                          0x10000,    0x7fffffff, 0x80000000, 0xffffffff, 0x100000000,
                                          0xfffffffffffffff0ull,  0x7fffffffffffffffull,
                                          0xffffffffffffffffull};
        uint64_t pick = below(std::size(values) + 3);
        if (pick < std::size(values)) return values[pick];
        // Sizes near the input's own length make counts and offsets that just fit or just miss.
        return data.size() + pick - std::size(values) - 1;
    }

    void change(std::string& data, const std::vector<std::string>& seeds) {
        switch (below(data.empty() ? 2 : 9)) {
            case 0: {  // insert random bytes or a repeated byte
                size_t at = data.empty() ? 0 : below(data.size() + 1);
                size_t n = rangeLength(64);
                std::string bytes(n, static_cast<char>(random_()));
                if (below(2)) for (char& c : bytes) c = static_cast<char>(random_());
                data.insert(at, bytes);
                break;
            }
            case 1: {  // splice: a range of another seed over or into this one
                const std::string& other = seeds[below(seeds.size())];
                if (other.empty()) break;
                size_t from = below(other.size());
                size_t n = rangeLength(other.size() - from);
                size_t at = data.empty() ? 0 : below(data.size() + 1);
                if (below(2) || at + n > data.size()) data.insert(at, other, from, n);
                else data.replace(at, n, other, from, n);
                break;
            }
            case 2: {  // flip one bit
                size_t at = position(data);
                data[at] = static_cast<char>(data[at] ^ (1u << below(8)));
                break;
            }
            case 3: {  // set one byte
                data[position(data)] = static_cast<char>(random_());
                break;
            }
            case 4: {  // add or subtract a little
                size_t at = position(data);
                data[at] = static_cast<char>(data[at] + static_cast<char>(below(33)) - 16);
                break;
            }
            case 5: {  // an interesting integer of 1, 2, 4 or 8 bytes, little-endian
                size_t width = size_t{1} << below(4);
                if (data.size() < width) break;
                size_t at = below(data.size() - width + 1);
                uint64_t value = interesting(data);
                for (size_t i = 0; i < width; ++i) data[at + i] = static_cast<char>(value >> (8 * i));
                break;
            }
            case 6: {  // remove a range
                size_t at = position(data);
                data.erase(at, rangeLength(data.size() - at));
                break;
            }
            case 7: {  // repeat a range in place
                size_t at = position(data);
                size_t n = rangeLength(data.size() - at);
                data.insert(at, data.substr(at, n));
                break;
            }
            case 8: {  // copy a range elsewhere over the input
                size_t from = position(data);
                size_t n = rangeLength(data.size() - from);
                size_t to = below(data.size() - n + 1);
                std::string piece = data.substr(from, n);
                data.replace(to, n, piece);
                break;
            }
        }
    }

    std::mt19937_64 random_;
};

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (arg == "--runs" && (v = value())) options.runs = std::strtoull(v, nullptr, 10);
        else if (arg == "--seconds" && (v = value())) options.seconds = std::strtod(v, nullptr);
        else if (arg == "--seed" && (v = value())) options.seed = std::strtoull(v, nullptr, 10);
        else if (arg == "--timeout" && (v = value())) options.timeout = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
        else if (arg == "--max-len" && (v = value())) options.maxLen = std::strtoull(v, nullptr, 10);
        else if (arg == "--failing-input" && (v = value())) options.failingInput = v;
        else if (arg.rfind("--", 0) == 0) return false;
        else options.seedPaths.push_back(arg);
    }
    return !options.seedPaths.empty();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--runs N] [--seconds S] [--seed N] [--timeout S] [--max-len N] "
                     "[--failing-input FILE] SEED_FILE_OR_DIR...\n",
                     argv[0]);
        return 2;
    }
    if (options.failingInput.empty())
        options.failingInput = (std::filesystem::temp_directory_path() /
                                (std::filesystem::path(argv[0]).filename().string() + "-failing-input"))
                                   .string();
    std::vector<std::string> seeds = loadSeeds(options);
    if (seeds.empty()) {
        std::fprintf(stderr, "fuzz: no seeds in the paths given\n");
        return 2;
    }

    FailureRecord failure;
    failure.path = options.failingInput.c_str();
    g_failure = &failure;
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGALRM}) signal(sig, onSignal);
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(onSanitizerDeath);

    std::string input;
    auto runOne = [&](const std::string& bytes) {
        input = bytes;
        failure.data = input.data();
        failure.size = input.size();
        alarm(options.timeout);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
        alarm(0);
    };

    auto began = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    };
    for (const std::string& seed : seeds) runOne(seed);

    Mutator mutator(options.seed);
    uint64_t done = 0;
    while (done < options.runs && elapsed() < options.seconds) {
        runOne(mutator.mutate(seeds, options.maxLen));
        ++done;
    }
    std::printf("fuzz: %zu seeds and %llu damaged inputs (seed %llu) in %.1f s, no failure%s\n",
                seeds.size(), static_cast<unsigned long long>(done),
                static_cast<unsigned long long>(options.seed), elapsed(),
                done < options.runs ? " (time budget reached before the run count)" : "");
    return 0;
}
