#pragma once
// "compare functions with ..." (mode 1) and "free comparison with ..." (mode 0): load the two
// analysis files, then compare pairs picked in the results chooser or typed as two start
// addresses, block by block.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "browse/PairComparison.h"
#include "containers/Result.h"

namespace qm {

/// The free-comparison form.
extern const char* const FunctionAddressesForm;

/// Reads the analysis files P1 into firstSet and P2 into secondSet. "ERROR: analized files
/// don't exist !\n" when either cannot be read; "ERROR: Different file versions, please take
/// the analysis again\n" when either does not begin with the version tag; otherwise
/// "loading functions to compare ...\n" and both are loaded, the first first. A damaged file
/// shows one "ERROR: " line naming it and the byte offset, and nothing is loaded. True when
/// both were loaded. With the context's extendedBlocks, the features files beside both (when
/// both are there and sound) are read into the match state for the block pairing.
bool loadPairAnalyses(BrowseContext& ctx, const std::string& firstAnalysis,
                      const std::string& secondAnalysis);

/// loadPairAnalyses for one pair of functions: the two files are read, checked and answered
/// exactly as loadPairAnalyses does (the same lines, the same failures, the same messages of
/// installing both sets), but of each set only the record setRecordByStart would give for
/// `firstStart` (`secondStart`) is built and put in it, alone, with its features; the others
/// are walked over, not built. For `pair`, which reads two functions of two analyses that may
/// hold a hundred thousand each.
bool loadFunctionPair(BrowseContext& ctx, const std::string& firstAnalysis, const std::string& secondAnalysis,
                      uint32_t firstStart, uint32_t secondStart);

/// What loadFunctionPair reads of two analysis files, read ahead on a thread of its own from
/// the moment it is made, while other work runs (the checks of both analyses' stamps). It
/// says nothing; loadFunctionPair says what the reading found. Dropped unused, it waits for
/// the reading to end.
class FunctionPairReading {
public:
    FunctionPairReading(const std::string& firstAnalysis, const std::string& secondAnalysis, uint32_t firstStart,
                        uint32_t secondStart, bool withFeatures);
    ~FunctionPairReading();
    FunctionPairReading(const FunctionPairReading&) = delete;
    FunctionPairReading& operator=(const FunctionPairReading&) = delete;

    struct State;
    /// Waits for the reading (reads on this thread when no thread could be started); what
    /// the reading threw is thrown here.
    State& wait();

private:
    std::unique_ptr<State> state_;
    std::thread thread_;
    std::exception_ptr failure_;
    bool done_ = false;
};

/// loadFunctionPair of a reading made ahead (with the context's extendedBlocks as its
/// `withFeatures`): the same lines, failures and sets.
bool loadFunctionPair(BrowseContext& ctx, FunctionPairReading& reading);

/// A function of an analysis file found by its name: its start and the name it is shown by.
struct NamedFunction {
    uint32_t start = 0;
    std::string shown;
};

/// The functions of the analysis file `analysisPath` that `name` names, in file order: those
/// whose name or demangled name is `name`; when none is, those whose demangled name is `name`
/// followed by its parameter list (`Foo::bar` for `Foo::bar(int)`). The file is walked and
/// checked whole, with the error of the load when it is damaged.
Result<std::vector<NamedFunction>> functionsNamed(const std::string& analysisPath, const std::string& name);

/// Compares the functions starting exactly at `firstStart` in firstSet and `secondStart` in
/// secondSet; when either is no function start, shows "ERROR: the function %x or function %x
/// don't exist !\n" with both addresses. True when the pair was compared and both graph files
/// were written.
bool comparePairByAddress(BrowseContext& ctx, const std::string& firstAnalysis,
                          const std::string& secondAnalysis, uint32_t firstStart,
                          uint32_t secondStart);

/// The driver: loadPairAnalyses, then in mode 1 the saved results (loadResultsFile) in the
/// results chooser (false without the chooser when the context requires the results and they
/// could not be read or are not those of the two analyses: loadResultsFileOf), in any other
/// mode the form "Write function addresses to compare" again and again until it is cancelled,
/// each answer compared by comparePairByAddress. The two address fields start at 0 and keep
/// the last answer. True when both files were loaded.
bool runPairComparison(BrowseContext& ctx, int mode, const std::string& firstAnalysis,
                       const std::string& secondAnalysis);

}  // namespace qm
