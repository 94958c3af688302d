#pragma once
// Where the analysis of a program or host database lives. A program's analysis files are its
// whole file name with ".ana", ".dis", ".fea" and ".id" appended (libx.so.1 gives
// libx.so.1.ana), so versions told apart only after their last dot keep apart analyses; a host
// database's are its name with the extension replaced (prog.json gives prog.ana), as the
// database stands for the disassembler's own database file. take writes them by this rule and
// compare, pair, browse, diff and the reports find them by it; every other file of an analysis
// is found from its analysis file (filesOfAnalysis).
#include <string>

#include "io/Paths.h"

namespace qm {

/// What a path given on the command line names.
enum class InputKind {
    Program,       ///< an ELF or PE program (its first bytes say so)
    HostDatabase,  ///< anything else that exists, or a missing file named like a database
    AnalysisFile,  ///< a name ending in ".ana": the analysis file itself
};

/// The kind of `path`: a program by its first bytes (fileKindOf), else an analysis file by its ".ana"
/// ending, else a host database. A missing file counts as a program unless its name ends in
/// ".json", ".idb" or ".i64" (so a program that is gone still finds its analysis).
InputKind inputKindOf(const std::string& path);

/// The four files take writes for one analysis, and the input they were taken from.
struct AnalysisPaths {
    std::string source;    ///< the program or host database; empty when the .ana was named itself
    std::string ana;       ///< the analysis file
    std::string dis;       ///< the disassembly text file
    std::string features;  ///< the features file (names and string literals of every function)
    std::string stamp;     ///< the stamp tying the others together and to the source
    bool fits = true;      ///< false when a name does not fit the 260-byte path buffers
};

/// The analysis files of `input` by the naming rule, in `outDir` when it is not empty (the
/// file names are then those the rule gives, without the input's directory).
AnalysisPaths analysisPathsOf(const std::string& input, const std::string& outDir = "");

/// The analysis files when the kind is known (take knows it from the database it read).
AnalysisPaths analysisPathsOf(const std::string& input, InputKind kind, const std::string& outDir);

/// The files of the analysis whose analysis file is `analysisFile` (as outputs and the pair
/// know an analysis): that file, and the others named by replacing its extension (a name
/// without a dot gets the extension appended); no source.
AnalysisPaths filesOfAnalysis(const std::string& analysisFile);

/// True when a file name ends like one of the files take writes (.ana, .dis, .fea, .id).
bool isAnalysisFileName(const std::string& name);

/// The file name of a path: what follows its last "/" or "\".
std::string fileNameOf(const std::string& path);

}  // namespace qm
