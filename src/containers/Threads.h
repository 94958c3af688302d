#pragma once
// Running work on several threads at once, with what it throws (memory running out) brought
// back to the calling thread: an exception that left a thread would end the process without a
// word, where the command line turns it into one line and exit status 1.
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace qm {

/// Runs work(part) for part = 0 .. parts-1: part 0 on the calling thread, every other on a
/// thread of its own (on the calling thread, after part 0, when no thread can be started: no
/// more threads, or no memory for one). What a part throws is kept and thrown again here once
/// every part has ended (of several, the lowest part's).
template <class Work>
void runParts(size_t parts, const Work& work) {
    std::vector<std::exception_ptr> thrown(parts);
    auto guarded = [&](size_t part) {
        try {
            work(part);
        } catch (...) {
            thrown[part] = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    std::vector<size_t> inline_;  // parts for which no thread could be started
    pool.reserve(parts);
    inline_.reserve(parts);
    for (size_t part = 1; part < parts; ++part) {
        try {
            pool.emplace_back(guarded, part);
        } catch (const std::exception&) {  // no thread (system_error) or no memory for one
            inline_.push_back(part);
        }
    }
    if (parts > 0) guarded(0);
    for (size_t part : inline_) guarded(part);
    for (std::thread& t : pool) t.join();
    for (const std::exception_ptr& e : thrown)
        if (e) std::rethrow_exception(e);
}

/// Runs `work` on the calling thread and on `threads - 1` more (runParts), and returns when
/// every run has ended. `work` takes its share of a common job (a shared counter), so a thread
/// that cannot be started only leaves more to the others. What a run throws is thrown again
/// here once all have ended; `stop` is called when a run fails (by one failing run at a time),
/// to make the others end early.
template <class Work, class Stop>
void runOnThreads(unsigned threads, const Work& work, const Stop& stop) {
    std::mutex failed;
    runParts(threads > 1 ? threads : 1, [&](size_t) {
        try {
            work();
        } catch (...) {
            std::lock_guard<std::mutex> lock(failed);
            stop();
            throw;
        }
    });
}

}  // namespace qm
