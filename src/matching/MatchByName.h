#pragma once
// Matches functions by name: the demangled names when both functions have one, the raw names
// otherwise. Sound because a name the programmer gave survives recompilation; "sub_" names and
// empty names are the disassembler's placeholders and are never taken as evidence.
#include "analysis/Records.h"

namespace qm {

struct MatchRun;

/// True when the two names agree: the demangled names when both are not empty (a difference there
/// is final), otherwise the raw names. Exact and case-sensitive.
bool sameName(const FunctionRecord& p, const FunctionRecord& q);

/// True when the first version's function may be matched by name: its name is not empty and
/// does not begin with "sub_".
bool nameCanMatch(const FunctionRecord& p);

/// The name pass: each waiting first-version function with a name that can match takes the
/// first waiting second-version function of the same name, as an identical pair when the two
/// are identical and as a changed pair otherwise. In the default mode (features loaded), an
/// import stub takes only a stub and any other function only a function that is no stub: a
/// program that calls its own exported function through its import table has a stub that
/// carries the function's name, and the two are different functions.
void matchByName(MatchRun& run);

}  // namespace qm
