#pragma once
// A comparison run for the tests: two modelled versions written as analysis files into a
// scratch directory, compared with a scripted user interface and a fixed clock, and the
// outcome read back as start addresses.
#include <string>
#include <utility>
#include <vector>

#include "host/DatabaseHost.h"
#include "host/Platform.h"
#include "usecases/CompareAnalyses.h"
#include "usecases/Workspace.h"
#include "support/RecordGenerator.h"
#include "support/TestPaths.h"
#include "ui/ScriptedUi.h"

namespace qm::test {

/// A clock that advances 7 ms per reading; message boxes are collected.
class FixedPlatform : public Platform {
public:
    uint32_t tickCount() override { return ticks_ += 7; }
    void messageBox(const std::string& text, const std::string& title) override {
        boxes.push_back(title + ": " + text);
    }
    void sleepMs(uint32_t) override {}
    std::string executablePath() override { return {}; }
    bool startProcess(const std::string&, const std::vector<std::string>&) override { return false; }
    std::vector<std::string> boxes;

private:
    uint32_t ticks_ = 1000;
};

/// Start addresses of a record list, in order.
std::vector<uint32_t> startsOf(const RecordList& list);
/// (first start, second start) of each pair, in order.
std::vector<std::pair<uint32_t, uint32_t>> pairsOf(const PairList& list);

struct CompareRun {
    ScratchDir dir;
    ScriptedUi ui;
    DatabaseHost host{HostDatabase{}, ui};
    FixedPlatform platform;
    Workspace ws;
    CompareOutcome outcome;
    std::string firstPath = dir.file("first.ana");
    std::string secondPath = dir.file("second.ana");
    std::string logPath = dir.file("results.txt");
    std::string log;  ///< the log file's bytes after the run

    /// Writes both images and compares them.
    CompareOutcome compareImages(const std::string& first, const std::string& second, bool useSymbols = true);
    CompareOutcome compare(const ModelVersion& first, const ModelVersion& second, bool useSymbols = true);
};

/// Empty string when every record of both sets stands in exactly one category, the pairs are
/// one-to-one with partner addresses naming each other, the flags fit the categories and the
/// waiting lists are empty; otherwise what breaks.
std::string checkOutcomeInvariants(const MatchState& ws);

}  // namespace qm::test
