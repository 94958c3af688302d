#pragma once
// Running one piece of work on several threads at once, with what it throws (memory running
// out) brought back to the calling thread: an exception that left a thread would end the
// process without a word, where the command line turns it into one line and exit status 1.
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qm {

/// Runs `work` on the calling thread and on `threads - 1` more, and returns when every run
/// has ended. `work` takes its share of a common job (a shared counter), so a thread that
/// cannot be started only leaves more to the others. The first exception a run throws is
/// thrown again here once all have ended; `stop` is called when a run fails, to make the
/// others end early.
template <class Work, class Stop>
void runOnThreads(unsigned threads, const Work& work, const Stop& stop) {
    std::exception_ptr failure;
    std::mutex failed;
    auto guarded = [&] {
        try {
            work();
        } catch (...) {
            std::lock_guard<std::mutex> lock(failed);
            if (!failure) failure = std::current_exception();
            stop();
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(guarded);
        } catch (const std::system_error&) {  // no more threads: this one does the rest
            break;
        }
    }
    guarded();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace qm
