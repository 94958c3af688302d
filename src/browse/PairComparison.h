#pragma once
// The comparison of one pair of functions: match their blocks, write "graph1.gdl" for the first
// and "graph2.gdl" for the second, then start the graph viewer on each.
#include <string>
#include <vector>

#include "analysis/Records.h"
#include "browse/RowMeasures.h"
#include "containers/AddressOrigin.h"
#include "host/HostServices.h"
#include "host/Platform.h"
#include "matching/MatchState.h"
#include "report/ResultRows.h"

namespace qm {

/// What the block-level operations need besides their records: the run's two function sets
/// (in its match state) and its result rows, the output window, the operating system, and where the graphs go and who shows them.
struct BrowseContext {
    MatchState& ws;
    ResultLists& results;
    HostServices& host;
    Platform& platform;
    /// The program started on each graph file: on Windows with the arguments "-remove" and the
    /// file's name (the graph viewer's way), elsewhere with the file's name alone. Empty: on
    /// Windows the viewer "wingraph32.exe" beside the host executable; on other systems none.
    std::string viewer;
    /// Directory of the graph files; empty for the current directory (the graph names are
    /// then the plain names "graph1.gdl" and "graph2.gdl").
    std::string graphDirectory;
    /// After the block matcher's passes, the extended block pairing (ExtendedBlockPairing.h)
    /// on the blocks left unpaired, with the block texts of both disassembly text files and
    /// the function pairs of `results` as evidence. Off: the matcher's passes alone.
    bool extendedBlocks = false;
    /// Name the graph files after their functions ("graph1-<name>.gdl") instead of graph1.gdl.
    bool nameGraphs = false;
    /// Also write each graph as Graphviz DOT (".dot"), and as SVG drawn by Graphviz (".svg").
    bool dot = false;
    bool svg = false;
    /// Where the results file of browse is looked for, and the HTML report whose pair pages
    /// the results chooser opens; empty for the results file beside the first analysis and
    /// the report in its default folder (defaultReportDirectory).
    std::string resultsDirectory{};
    /// Mode 1 needs the results file, and it must hold the results of the two loaded analyses
    /// (loadResultsFileOf): one that is missing, damaged or of another comparison shows one
    /// "ERROR: " line and nothing is browsed (the command line's browse). Off: an empty chooser
    /// instead of a missing or damaged file, and the rows of any usable one.
    bool resultsRequired = false;
    /// Where each side's addresses lie in its program: the results list, the graph files and
    /// the pair pages show the program's own addresses (the command line's default mode; not
    /// rebased otherwise).
    AddressOrigin firstOrigin{};
    AddressOrigin secondOrigin{};
    /// The results chooser's enter callback shows "columna: N" for the row picked, as the
    /// menu's chooser does; off on the command line, where the line would say nothing.
    bool saysPickedRow = true;
    /// Of each row of `results`, what the comparison measured (RowMeasures.h), for the
    /// results chooser's orders by similarity, confidence and change; empty when not known.
    std::vector<RowMeasure> measures{};
    /// The JSON file of the comparison (compare --json, diff's results.json), read into
    /// `measures` when the results chooser opens; empty for none. A file that cannot be read
    /// or holds other rows is said in one line and left out.
    std::string measuresFile{};
};

/// The path of a graph file: `name` inside the context's graph directory.
std::string graphFilePath(const BrowseContext& ctx, const std::string& name);

/// Starts the viewer on a graph file, not waiting for it: the context's viewer program, or on
/// Windows "wingraph32.exe" in the directory of the host executable (nothing when that path
/// holds no backslash); on other systems without a viewer program, nothing. The program is
/// started directly, without a command line for a shell to split. A viewer program that
/// cannot be started shows one "ERROR: " line. True when a viewer was started.
bool launchGraphViewer(BrowseContext& ctx, const std::string& graphFile);

/// True when launchGraphViewer has a program to start.
bool hasGraphViewer(const BrowseContext& ctx);

/// Reads the function pairs of an earlier comparison of the two analysis files (their results
/// file) into the context's rows, for the extended block pairing; nothing is shown when the
/// file is absent or not usable. True when read.
bool useSavedFunctionPairs(BrowseContext& ctx, const std::string& firstAnalysis,
                           const std::string& secondAnalysis);

/// The base name (without extension) of graph file `n` (1 or 2) of `record`: "graph<n>", or with
/// nameGraphs "graph<n>-<name>" (the display name as the program has it, ownDisplayName with
/// the side's origin, with every character other than letters, digits, "_", "-" and "."
/// replaced by "_", at most 100 of them).
std::string graphBaseName(const BrowseContext& ctx, int n, const FunctionRecord& record);

/// Matches the blocks of `first` (of firstSet) and `second` (of secondSet) (with the extended
/// block pairing when the context asks for it), writes "graph1.gdl" with the texts of P1's disassembly text file (P1 with the extension "dis")
/// and "graph2.gdl" with P2's (named by graphBaseName; with `dot` and `svg` also ".dot" and
/// ".svg" files), then starts the viewer on the first graph and, 250 ms later, on the second
/// (the SVG when written, else the DOT when written, else the GDL file). When a graph file cannot be written no later graph is written and no viewer is
/// started (the error line has been shown). True when both graph files were written.
bool compareFunctionPair(BrowseContext& ctx, const std::string& firstAnalysis,
                         const std::string& secondAnalysis, FunctionRecord& first,
                         FunctionRecord& second);

}  // namespace qm
