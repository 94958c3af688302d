#pragma once
// The features of a function that only the host knows, taken with the analysis: every name
// the function carries in full, the full demangled form of its first name, and the contents of
// the string literals each block refers to. The analysis file keeps names cut to its fields;
// these go to the features file beside it.
#include "analysis/FunctionFeatures.h"
#include "analysis/Records.h"
#include "host/HostServices.h"

namespace qm {

/// The host's features of one analysed function: `names` from functionNames (the record's
/// own name when the host has none for the start, as for an undefined function), the
/// demangled form of the first name (DemangleMask), and per block of the record, in block
/// order, the string literal (stringAt) at each data reference of its instructions, in
/// instruction and reference order. Every text is cut to MaxFeatureText bytes. The other
/// fields stay empty.
FunctionFeatures takeHostFeatures(const FunctionRecord& record, HostServices& host);

/// takeHostFeatures for every record of `set`, in record-list order (null records left out), made on up to
/// `threads` threads when the host offers concurrent views; the result does not depend on it.
FeatureSet takeHostFeatures(const FunctionSet& set, HostServices& host, unsigned threads = 1);

}  // namespace qm
