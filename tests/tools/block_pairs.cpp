// qm_block_pairs FIRST.ana SECOND.ana: the block pairs of every pair of functions that carry the
// same name once on each side, by the block matcher alone and with the extended block pairing,
// for scripts/score-blocks. The disassembly text files are found beside the analysis files as
// the pair command finds them, and the results file of an earlier comparison is used when it
// is there. Output, one line each:
//   F NAME FIRST_START SECOND_START   a function pair (hexadecimal starts)
//   B MODE SIDE START END COUNT ID KIND STEP  a block: MODE exact or extended, SIDE 1 or 2, the
//                                     end of its first run of instructions, its instruction
//                                     count (all runs), its pair number and kind (-1 unpaired),
//                                     and the step that paired it ("matcher", the name of an
//                                     extended step, "-" unpaired)
#include <cstdio>
#include <map>
#include <string>

#include "analysis/InstructionShape.h"
#include "browse/PairDriver.h"
#include "host/DatabaseHost.h"
#include "host/Platform.h"
#include "io/AnalysisNames.h"
#include "report/ComparisonBlockMatcher.h"
#include "usecases/Workspace.h"

namespace {

class QuietUi : public qm::UserInterface {
public:
    void showMessage(const std::string& text) override { std::fputs(text.c_str(), stderr); }
    int askForm(const std::string&, std::vector<qm::FormField>&) override { return 0; }
    std::optional<std::string> askFile(bool, const std::string&, const std::string&) override {
        return std::nullopt;
    }
    uint32_t chooseFromList(const qm::ChooserSpec&) override { return 0; }
};

/// Records by name, only names held once and not standing for an address.
std::map<std::string, qm::FunctionRecord*> byName(const qm::FunctionSet& set) {
    std::map<std::string, qm::FunctionRecord*> out;
    std::map<std::string, int> seen;
    for (qm::FunctionRecord* r : set.records) {
        if (r->name.empty() || qm::isAddressName(r->name)) continue;
        if (seen[r->name]++ == 0) out[r->name] = r;
        else out.erase(r->name);
    }
    return out;
}

void printBlocks(const char* mode, int side, const qm::FunctionRecord& r, const qm::PairOrigins& origins) {
    for (const auto& b : r.blocks) {
        const char* step = "-";
        if (b->matchId >= 0)
            step = static_cast<size_t>(b->matchId) < origins.size() ? origins[static_cast<size_t>(b->matchId)] : "matcher";
        std::printf("B %s %d %x %x %u %d %d %s\n", mode, side, b->startAddress, b->endAddress,
                    b->instructionCount, b->matchId, b->matchKind, step);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qm_block_pairs FIRST.ana SECOND.ana\n");
        return 2;
    }
    std::string first = argv[1], second = argv[2];
    QuietUi ui;
    qm::DatabaseHost host(qm::HostDatabase{}, ui);
    qm::SystemPlatform platform;
    qm::Workspace ws;
    qm::BrowseContext ctx{ws, ws.results, host, platform, "", ""};
    ctx.extendedBlocks = true;  // so that the features files are read
    if (!qm::loadPairAnalyses(ctx, first, second)) return 1;
    qm::useSavedFunctionPairs(ctx, first, second);
    std::string firstTexts = qm::filesOfAnalysis(first).dis;
    std::string secondTexts = qm::filesOfAnalysis(second).dis;
    qm::ComparisonBlockMatcher exactMatcher(ws.results, firstTexts, secondTexts, false);
    qm::ComparisonBlockMatcher extendedMatcher(ws.results, firstTexts, secondTexts, true);
    extendedMatcher.useFeaturesOf(ws);
    auto a = byName(ws.firstSet);
    auto b = byName(ws.secondSet);
    for (auto& [name, fa] : a) {
        auto it = b.find(name);
        if (it == b.end() || fa->blocks.empty() || it->second->blocks.empty()) continue;
        qm::FunctionRecord* fb = it->second;
        std::printf("F %s %x %x\n", name.c_str(), fa->startAddress, fb->startAddress);
        for (bool extended : {false, true}) {
            qm::PairOrigins origins;
            const qm::ComparisonBlockMatcher& matcher = extended ? extendedMatcher : exactMatcher;
            matcher.match(*fa, *fb, &origins);
            const char* mode = extended ? "extended" : "exact";
            printBlocks(mode, 1, *fa, origins);
            printBlocks(mode, 2, *fb, origins);
        }
    }
    return 0;
}
