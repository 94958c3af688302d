#pragma once
// The features the extended matching steps compare, taken at compare time from a loaded
// analysis and its disassembly text: per block its shape fingerprint, the non-address constants
// and the imports it calls; per function its mnemonic-class histogram. Names and string
// contents that another source already put into the features are kept.
#include <string>

#include "analysis/FunctionFeatures.h"
#include "analysis/Records.h"
#include "containers/Result.h"
#include "files/DisassemblyFile.h"

namespace qm {

/// Fills `features` for every record of `set`, in record-list order, from the block texts
/// that `texts` reads. Entries already in `features` (one per record, same order: the features
/// file taken with the analysis) keep their names, demangled names and block strings; anything
/// else is replaced. A block whose text cannot be read contributes nothing but its place.
///
/// Import names come from import slots ("[__imp_X]") and from calls to a thunk (a function of
/// one block whose text is a jump through an import slot), never from the names local
/// functions carry in the text (those are symbols, which a comparison without symbols must
/// not see). Without given entries, the names the analysis makes up for string literals from
/// their contents ("aCannotOpenS") stand for the strings.
void extractFeatures(const FunctionSet& set, DisassemblyReader& texts, FeatureSet& features);

/// The same, reading the disassembly text file at `disPath`, on up to `threads` threads (0: one
/// per core the process may run on; the features are the same for any number); the error names
/// the file when it cannot be opened.
Status extractFeatures(const FunctionSet& set, const std::string& disPath, FeatureSet& features,
                       unsigned threads = 0);

}  // namespace qm
