#pragma once
// The similarity, the confidence and the change of each row of a comparison's results, for
// the results chooser's orders: from the comparison just made, or from the JSON file a
// comparison wrote beside its results (the results file keeps only categories and addresses).
#include <string>
#include <vector>

#include "containers/AddressOrigin.h"
#include "containers/Result.h"
#include "matching/MatchState.h"
#include "report/ResultRows.h"

namespace qm {

/// What the comparison measured of one row; each below 0 where it measured nothing (an
/// unmatched function, the exact passes).
struct RowMeasure {
    double similarity = -1;
    double confidence = -1;
    double change = -1;
};

/// One measure per row of `rows`, from the notes of the comparison `ws` that made them.
std::vector<RowMeasure> rowMeasuresOf(const MatchState& ws, const ResultLists& rows);

/// One measure per row of `rows`, read from the JSON file of the comparison at `path`
/// (compare --json, diff's results.json), read as a stream. An error naming the file when it
/// cannot be read, is no such file, or holds other rows than `rows` (their number, categories
/// or addresses, the program's own by `first` and `second` or the analysed ones).
Result<std::vector<RowMeasure>> readRowMeasures(const std::string& path, const ResultLists& rows,
                                                const AddressOrigin& first = {}, const AddressOrigin& second = {});

}  // namespace qm
