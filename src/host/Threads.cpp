#include "host/Threads.h"

#include <algorithm>
#include <exception>
#include <thread>

namespace qm {

void runParts(size_t parts, const std::function<void(size_t part)>& work) {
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

std::vector<std::unique_ptr<ThreadHost>> threadHosts(HostServices& host, unsigned threads, size_t work) {
    std::vector<std::unique_ptr<ThreadHost>> views;
    size_t parts = std::min<size_t>(threads, work);
    if (parts < 2) return views;
    for (size_t t = 0; t < parts; ++t) {
        auto v = std::make_unique<ThreadHost>();
        v->host = host.concurrentView(v->ui);
        if (!v->host) return {};
        views.push_back(std::move(v));
    }
    return views;
}

}  // namespace qm
