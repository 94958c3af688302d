// quillmere pair FIRST SECOND FUNCTION1 FUNCTION2 [options]: the free comparison of one pair
// without forms. FIRST and SECOND name the two databases (their analysis files are found by the
// naming rule); the graph files graph1.gdl and graph2.gdl are written in the current directory,
// or in DIR with -o. The blocks are paired by the block matcher and then by the extended block
// pairing, which also uses the function pairs of an earlier comparison of FIRST with SECOND when
// its results file is there; --exact keeps the block matcher alone.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "analysis/Lookups.h"
#include "browse/PairDriver.h"
#include "cli/AnalysisArgs.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/OpenDatabase.h"
#include "files/AnalysisStamp.h"
#include "host/DatabaseHost.h"
#include "io/AnalysisNames.h"
#include "usecases/Workspace.h"
#include "ui/FormLanguage.h"
#include "containers/Quoting.h"
#include "report/LogFile.h"

namespace qm::cli {

const CommandSpec& pairSpec() {
    static const CommandSpec command{
        "pair",
        "pair FIRST SECOND FUNCTION1 FUNCTION2 [-o DIR] [--name-graphs] [--dot] [--svg] [--viewer PROGRAM] "
        "[--exact] [--stale-ok] [-q]",
        "Matches the blocks of FUNCTION1 of FIRST with those of FUNCTION2 of SECOND and writes\n"
        "both as graph files, graph1.gdl and graph2.gdl. A function is named by its start address\n"
        "(hexadecimal, with or without 0x) or by its name (luaV_concat, Foo::bar, Foo::bar(int));\n"
        "a name several functions have is refused with their addresses.\n"
        "  -o, --out-dir DIR  write the graph files in DIR instead of the current folder\n"
        "  --name-graphs      name them after the functions: graph1-NAME.gdl, graph2-NAME.gdl\n"
        "  --dot              also write them as Graphviz DOT (.dot)\n"
        "  --svg              also draw them as SVG with Graphviz's dot (.svg)\n"
        "  --viewer PROGRAM   start PROGRAM on each graph (the SVG or DOT file when written)\n"
        "  --exact            pair the blocks by their checksums, counts and links alone\n"
        "  --stale-ok         use an analysis older than its program, or without a stamp\n"
        "  -q, --quiet        print nothing but errors",
        {{"--out-dir", "-o", true},
         {"--name-graphs", "", false},
         {"--dot", "", false},
         {"--svg", "", false},
         {"--viewer", "", true},
         {"--exact", "", false},
         {"--stale-ok", "", false},
         {"--quiet", "-q", false}},
        4,
        4};
    return command;
}

namespace {

/// How a FUNCTION argument names its function.
enum class Naming {
    Address,         ///< begins with a decimal digit or 0x: a start address
    AddressOrName,   ///< hexadecimal digits beginning with a letter (add, dead): a name where a
                     ///< function has it, else an address
    Name,            ///< anything else
};

Naming namingOf(const std::string& text) {
    if (text.empty()) return Naming::Name;
    if ((text[0] >= '0' && text[0] <= '9')) return Naming::Address;
    if (text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) return Naming::AddressOrName;
    return Naming::Name;
}

/// The start of the one function `name` names in `files`' analysis, or nothing after a
/// failure line (none named so, or several: their addresses and names listed). `orNone`:
/// no line when none is named so.
std::optional<uint32_t> startOfNamed(FailureLog& failures, const AnalysisPaths& files, const AddressOrigin& origin,
                                     const std::string& name, bool orNone = false) {
    Result<std::vector<NamedFunction>> found = functionsNamed(files.ana, name);
    if (!found) {
        failures.fail(found.error());
        return std::nullopt;
    }
    const std::vector<NamedFunction>& named = found.value();
    if (named.size() == 1) return named[0].start;
    if (named.empty()) {
        if (!orNone) failures.fail(files.ana + ": no function is named " + name);
        return std::nullopt;
    }
    std::string line = files.ana + ": " + std::to_string(named.size()) + " functions are named " + name +
                       "; give the address of one:";
    const size_t listed = std::min<size_t>(named.size(), 10);
    for (size_t i = 0; i < listed; ++i)
        line += formatText(" %llx", static_cast<unsigned long long>(origin.own(named[i].start))) + " (" +
                named[i].shown + ")" + (i + 1 < listed ? "," : "");
    if (listed < named.size()) line += " and " + std::to_string(named.size() - listed) + " more";
    failures.fail(line);
    return std::nullopt;
}

/// What pair wrote, for its closing lines: the files and how many blocks it paired.
void sayWritten(const BrowseContext& ctx, const FunctionRecord& first, const FunctionRecord& second) {
    auto paired = [](const FunctionRecord& r) {
        size_t n = 0;
        for (const auto& b : r.blocks) n += b->matchId >= 0;
        return n;
    };
    std::printf("paired %zu %s: %zu of the %zu of %s, %zu of the %zu of %s\n", paired(first),
                paired(first) == 1 ? "block" : "blocks", paired(first),
                first.blocks.size(), plainText(displayName(first, 256, false)).c_str(), paired(second),
                second.blocks.size(), plainText(displayName(second, 256, false)).c_str());
    std::string files;
    for (const char* extension : {".gdl", ".dot", ".svg"}) {
        if ((extension[1] == 'd' && !ctx.dot) || (extension[1] == 's' && !ctx.svg)) continue;
        for (int k = 1; k <= 2; ++k)
            files += (files.empty() ? "" : ", ") + graphFilePath(ctx, graphBaseName(ctx, k, k == 1 ? first : second)) + extension;
    }
    std::printf("wrote %s\n", plainText(files).c_str());
    std::fflush(stdout);
}

}  // namespace

int pairCommand(const Args& args) {
    ParsedArgs parsed;
    if (int status = parseArgs(pairSpec(), args, parsed)) return status;
    const std::vector<std::string>& positional = parsed.positional;
    // The addresses are taken as each program has them: a program analysed rebased (linked
    // above 4 GiB) is named by its own addresses, and by the analysed ones all the same.
    uint32_t starts[2] = {0, 0};
    Naming namings[2] = {namingOf(positional[2]), namingOf(positional[3])};
    AddressOrigin origins[2] = {addressOriginOf(analysisPathsOf(positional[0])),
                                addressOriginOf(analysisPathsOf(positional[1]))};
    for (int k = 0; k < 2; ++k) {
        if (namings[k] == Naming::Name) continue;
        const std::string& text = positional[2 + static_cast<size_t>(k)];
        uint64_t own = 0;
        std::optional<uint32_t> analysed;
        if (parseHexValue64(text, own)) analysed = origins[k].analysed(own);
        if (!analysed && namings[k] == Naming::AddressOrName) {
            namings[k] = Naming::Name;
            continue;
        }
        if (!analysed)
            return usageError(pairSpec(), "FUNCTION" + std::to_string(k + 1) + " '" + text +
                                              (origins[k].rebased() ? "' is not an address of the program"
                                                                    : "' is not a hexadecimal number of at most 32 bits"));
        starts[k] = *analysed;
    }
    FailureLog failures("pair");
    AnalysisCheck check;
    check.staleOk = parsed.has("--stale-ok");
    // The two functions are read from the analysis files while the stamps are checked (both
    // hash every byte of the files); nothing of the reading is said or used unless the checks
    // pass.
    // A function named by its name is found once the analyses are checked; then its start is
    // read as an address is.
    bool byName = namings[0] != Naming::Address || namings[1] != Naming::Address;
    std::optional<FunctionPairReading> reading;
    if (!byName)
        reading.emplace(analysisPathsOf(positional[0]).ana, analysisPathsOf(positional[1]).ana, starts[0], starts[1],
                        !parsed.has("--exact"));
    AnalysisPaths first, second;
    if (!openAnalyses(failures, positional[0], positional[1], check, first, second)) return 1;
    if (byName) {
        const AnalysisPaths* sides[2] = {&first, &second};
        for (int k = 0; k < 2; ++k) {
            if (namings[k] == Naming::Address) continue;
            // A text of hexadecimal digits (add, dead) is a name where a function has it.
            bool orAddress = namings[k] == Naming::AddressOrName;
            std::optional<uint32_t> start =
                startOfNamed(failures, *sides[k], origins[k], positional[2 + static_cast<size_t>(k)], orAddress);
            if (start) starts[k] = *start;
            else if (!orAddress || failures.failed()) return 1;
        }
        reading.emplace(first.ana, second.ana, starts[0], starts[1], !parsed.has("--exact"));
    }
    std::string outDir = parsed.value("--out-dir");
    if (Status made = ensureDirectory(outDir); !made) {
        failures.fail(made.error());
        return 1;
    }

    CommandOutput out(failures, parsed.has("--quiet"));
    HostDatabase none;
    none.path = positional[0];
    DatabaseHost host(std::move(none), out);
    CommandPlatform platform(failures);
    Workspace ws;
    BrowseContext ctx{ws, ws.results, host, platform, parsed.value("--viewer"), outDir};
    ctx.nameGraphs = parsed.has("--name-graphs");
    ctx.dot = parsed.has("--dot");
    ctx.svg = parsed.has("--svg");
    ctx.extendedBlocks = !parsed.has("--exact");
    // The graphs show the programs' own addresses; --exact keeps the analysed ones.
    if (!parsed.has("--exact")) {
        ctx.firstOrigin = origins[0];
        ctx.secondOrigin = origins[1];
    }
    if (!loadFunctionPair(ctx, *reading)) return failures.finish(false);
    // The extended block pairing also uses the function pairs of an earlier comparison.
    if (ctx.extendedBlocks) useSavedFunctionPairs(ctx, first.ana, second.ana);
    // Which start names no function, said with its analysis file.
    const AnalysisPaths* files[2] = {&first, &second};
    FunctionSet* sets[2] = {&ws.firstSet, &ws.secondSet};
    std::string missing;
    for (int k = 0; k < 2; ++k)
        if (!setRecordByStart(*sets[k], starts[k])) {
            char at[24];
            std::snprintf(at, sizeof at, "%llx", static_cast<unsigned long long>(origins[k].own(starts[k])));
            missing += (missing.empty() ? "" : "; ") + files[k]->ana + ": no function starts at " + at;
        }
    int ok = comparePairByAddress(ctx, first.ana, second.ana, starts[0], starts[1]);
    if (!missing.empty()) failures.fail(missing);
    // In the default mode, what was paired and written (the exact mode says what the menu's
    // free comparison says, no more).
    if (ok == 1 && ctx.extendedBlocks && !parsed.has("--quiet"))
        sayWritten(ctx, *setRecordByStart(ws.firstSet, starts[0]), *setRecordByStart(ws.secondSet, starts[1]));
    return failures.finish(ok == 1);
}

}  // namespace qm::cli
