#pragma once
// The rows of the results of a comparison, as the results file keeps them and the results
// chooser lists them.
#include "containers/List.h"

namespace qm {

/// The rows of the results: category code and the two start addresses (0 where none).
struct ResultLists {
    List categories;
    List firstAddresses;
    List secondAddresses;
};

}  // namespace qm
