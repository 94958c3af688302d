#pragma once
// A user interface for the benchmarks that shows nothing and answers every question with
// "cancel", counting only how much would have been shown.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/HostServices.h"

namespace qm::test {

class QuietUi : public UserInterface {
public:
    void showMessage(const std::string& text) override { shown += text.size(); }
    int askForm(const std::string&, std::vector<FormField>&) override { return 0; }
    std::optional<std::string> askFile(bool, const std::string&, const std::string&) override { return std::nullopt; }
    uint32_t chooseFromList(const ChooserSpec&) override { return 0; }
    size_t shown = 0;
};

}  // namespace qm::test
