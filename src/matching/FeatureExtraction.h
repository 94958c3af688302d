#pragma once
// The features the extended matching steps compare, taken at compare time from a loaded
// analysis and its disassembly text: per block its shape fingerprint, the non-address constants
// and the imports it calls; per function its mnemonic-class histogram. Names and string
// contents that another source already put into the features are kept.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

/// The features of the block texts taken by take, as extractFeatures takes them from the
/// disassembly text file, while that file is made (piece by piece: streamDisassemblyText's
/// observer), and kept as the features file stores them, so that a comparison reads them in
/// place of taking them from the texts again.
class TextFeatureTaker {
public:
    TextFeatureTaker(const FunctionSet& set, unsigned threads);
    /// Takes the features of the records at [from, to) of the set's record list from their
    /// texts in `piece`, which begins `base` bytes into the disassembly text file.
    void take(size_t from, size_t to, std::string_view piece, uint64_t base);
    /// The range the features are taken with (the set's, addressRangeOf).
    FeatureAddressRange range() const { return range_; }
    /// The text part (appendTextFeatures) of each record of the set's list that is not null, in
    /// order; an empty one for a record whose features are not kept: one that a comparison
    /// may cut to its own code (it takes them from the texts again), one with a block missing,
    /// or with texts beyond the offsets the analysis file can hold.
    std::vector<std::string> parts();

private:
    const FunctionSet& set_;
    unsigned threads_;
    FeatureAddressRange range_;
    std::vector<std::string> parts_;  ///< by position in the record list
    std::vector<uint8_t> cut_;        ///< the records a comparison may cut (mayBeCutToOwnCode)
};

}  // namespace qm
