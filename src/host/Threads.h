#pragma once
// Work spread over threads (runParts, from containers/Threads.h) and what a host's concurrent
// view needs to stand in for the user interface on a thread of its own.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "containers/Threads.h"
#include "host/HostServices.h"

namespace qm {

/// The user interface of a concurrent view: keeps the messages shown, for the caller to show
/// in the order of the work; asks nothing (forms, files and choosers come back cancelled).
class HeldMessages : public UserInterface {
public:
    std::vector<std::string> texts;
    void showMessage(const std::string& text) override { texts.push_back(text); }
    int askForm(const std::string&, std::vector<FormField>&) override { return 0; }
    std::optional<std::string> askFile(bool, const std::string&, const std::string&) override { return {}; }
    uint32_t chooseFromList(const ChooserSpec&) override { return 0; }
};

/// A host's view for one thread, with the messages it holds.
struct ThreadHost {
    HeldMessages ui;
    std::unique_ptr<HostServices> host;
};

/// Views of `host` for up to `threads` threads (at most `work` of them, one item of work
/// each at least); empty when fewer than two would run or the host offers no views, so that
/// the work runs on the calling thread with `host` itself.
std::vector<std::unique_ptr<ThreadHost>> threadHosts(HostServices& host, unsigned threads, size_t work);

}  // namespace qm
