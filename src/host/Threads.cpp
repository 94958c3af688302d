#include "host/Threads.h"

#include <algorithm>

namespace qm {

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
