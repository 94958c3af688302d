#pragma once
// Matches functions by the names they carry in full, in the default mode, before the name pass
// that compares the names the records keep. A record keeps one name cut to its field and a
// short demangled form in which distinct functions coincide: the complete and the deleting
// destructor (D1, D0) both read "S::~S(void)", the variants of a constructor likewise, and long
// template names cut at 255 characters run together. The features files have every name of a
// function whole (its aliases too: C1/C2 and D1/D2 variants with one body are one function
// with several names) and its demangled form whole, so names decide exactly.
//
// A mangled name carries the function's scope, its parameter types and its variant
// (constructor, destructor, compiler clone), so two functions of different mangled names are
// different functions even when their code is the same: instantiations of one template, the
// base destructor of a class and that of its base class. A compiler clone (f.isra.0) is the
// function it was made from under another name; it pairs with that function only where the
// other build has no function of its own name. A function with a mangled name that found no partner by its names is therefore not
// paired later by its shape; it is set aside and joins the unmatched lists after the other
// steps. A plain (C) name carries nothing of the kind: a function renamed keeps its code, and
// the later steps may still find it.
#include <string_view>

namespace qm {

struct MatchRun;

/// True when a name is evidence: not empty and not a placeholder ("sub_...").
bool isEvidenceName(std::string_view name);

/// A name as the full-name step compares it: an Itanium name as i386 PE programs store it,
/// with one more leading underscore ("__ZN1S1fEv"), without that underscore ("_ZN1S1fEv").
std::string_view comparedName(std::string_view name);

/// A name without the suffixes a compiler gives the clones it makes of a function
/// (".isra.N", ".constprop.N", ".part.N", repeated): "f.constprop.0.isra.0" reads "f".
std::string_view cloneSourceName(std::string_view name);

/// True for a mangled C++ name: Itanium ("_Z...", "__Z..." as i386 PE programs store it) or
/// Microsoft ("?...").
bool isMangledName(std::string_view name);

/// The full-name step; does nothing unless the features of both sets are loaded. In the first
/// version's list order, over the waiting functions:
/// 1. Unique names: a function takes the function of the second version that holds the first
///    of its evidence names (in its order) held by exactly one waiting function on each side,
///    while that one waits. Aliases are names of one function: it is paired once.
/// 2. Shared names (a name several functions hold, as local functions of several files do):
///    a function takes, for the first of its names that a waiting function of the second
///    version holds, the one of those whose callers are the partners of most of its callers
///    (the first in list order among equals).
/// 3. Demangled forms: a function whose full demangled form no other function of its version
///    has takes the one function of the second version with that form, while that one waits.
/// 4. Compiler clones: among the functions still waiting none of whose names the other
///    version holds, a function takes the function of the second version whose names read
///    the same without clone suffixes (cloneSourceName), where that source name is held by
///    one such function on each side: "f" in one build and "f.isra.0" in the other are one
///    source function whose interface the compiler changed in one of them. Then a source
///    name several such functions hold pairs as a shared name does (2.), by their callers.
/// Import stubs (FunctionFeatures::importStub) take no part: they carry the names of the
/// functions they lead to, which the program may define too; the name pass pairs them.
/// A pair is identical when the two records are (isIdentical), changed otherwise. Then every
/// function still waiting that carries a mangled name leaves the waiting lists for
/// `run.namedFirst` / `run.namedSecond`, in list order.
void matchByFullName(MatchRun& run);

/// The functions the full-name step set aside join the end of `unmatchedFirst` and
/// `unmatchedSecond`, in their order.
void leaveNamedUnmatched(MatchRun& run);

}  // namespace qm
