#pragma once
// Matches functions by the names they carry in full, before the name pass that compares the
// names the records keep. A record keeps one name cut to its field and a short demangled form
// in which distinct functions coincide: the complete and the deleting destructor (D1, D0) both
// read "S::~S(void)", the variants of a constructor likewise, and long template names cut at
// 255 characters run together. The features file has every name of a function whole (its
// aliases too: C1/C2 and D1/D2 variants with one body are one function with several names) and
// its demangled form whole, so names can decide exactly: first the names themselves, then a
// demangled form only where it is held by one function on each side.
#include <string_view>

namespace qm {

struct MatchRun;

/// True when a name is evidence: not empty and not a placeholder ("sub_...").
bool isEvidenceName(std::string_view name);

/// The full-name step; does nothing unless the features of both sets are loaded. Two stages
/// over the waiting records, in the first version's list order:
/// 1. Names, exactly: a first-version function takes, for the first of its evidence names (in
///    its order) that the second version also holds, the function of the same rank among the
///    functions holding that name on each side in list order, when both sides hold it equally
///    often (once each, most often) and that function is still waiting. Aliases are names of
///    one function, so a function with several names is paired once.
/// 2. Demangled forms: a function whose full demangled form no other function of its version
///    has takes the one function of the second version with that form, when it is still
///    waiting.
/// A pair is identical when the two records are (isIdentical), changed otherwise.
void matchByFullName(MatchRun& run);

}  // namespace qm
