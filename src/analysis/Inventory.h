#pragma once
// The function inventory: every function the host knows becomes a record of the analysis set,
// in the host's order; on request, code that the host never made into a function but that
// refers to an analysed function's start is walked back to where it begins, and each such
// start gets a record named "sub_%x_undefined"; last, every caller entry gets its site's
// fingerprint.
#include <cstdint>
#include <functional>

#include "analysis/Records.h"
#include "containers/List.h"
#include "host/HostServices.h"
#include "analysis/AnalysisState.h"

namespace qm {

/// Analyses the database into `ws.analysisSet` (which must be empty), printing
/// "detected functions = %i\n" and the "analazing %i%%...\n" progress lines; with
/// discoverUndefined also the undefined functions ("undefined functions detected =
/// %i\n"). Fills every caller entry's siteFingerprint. `progress`, when given, is told the
/// share of the host's functions analysed (0 to 99), and 100 at the end.
/// With `threads` above 1 the host's functions are analysed on up to that many threads (when
/// the host offers concurrent views); the records, the collected orphan sites and the
/// messages are the same, in the same order, as on one.
void analyseDatabase(AnalysisState& ws, HostServices& host, bool discoverUndefined,
                     const std::function<void(unsigned percent)>& progress = {},
                     unsigned threads = 1);

/// From the address `a`, walks back over ordinary flow, then over every code reference, to
/// where the code begins: an address that is called, or one that nothing leads into; appends
/// each such start to `out` (once per call site, so repeats are possible). Depth 0 starts a
/// walk: `ws.walkVisited` and `out` are emptied first. Every address reached by a reference
/// is examined once per walk. Runs on an explicit stack. True when `out` is not empty.
bool findUndefinedStarts(AnalysisState& ws, HostServices& host, int depth, uint32_t a, List& out);

/// Empties `list`, then appends every source of a code reference to `a` (ordinary flow
/// included), in host order. True when it found one.
bool codeRefsTo(HostServices& host, uint32_t a, List& list);

/// Sets the siteFingerprint of each caller entry of `record` whose site lies in a block
/// [startAddress, endAddress) of its caller (the caller's record found in `set` by its start;
/// the last such block in blocks order) to (endAddress - startAddress) * 10000 + checksum,
/// modulo 2^32. Other entries keep theirs.
void fillSiteFingerprints(const FunctionSet& set, FunctionRecord& record);

}  // namespace qm
