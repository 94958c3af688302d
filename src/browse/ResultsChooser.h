#pragma once
// The results chooser: the rows of the results (category, and address and name of each side)
// in the host's five-column list chooser titled "Quillmere results". Each matched pair the
// user picks is compared block by block; the chooser then opens again on the picked row,
// until the user cancels.
#include <cstdint>
#include <string>
#include <vector>

#include "browse/PairComparison.h"
#include "report/ResultsFile.h"

namespace qm {

/// The number of rows (entries of firstAddresses).
uint32_t resultRowCount(const BrowseContext& ctx);

/// The five cell texts of chooser row n: n = 0 gives the column titles "category",
/// "address", "name", "address", "name"; n >= 1 shows results row n - 1: its category name
/// (at most 13 characters), then for each side the function's start in lower-case
/// hexadecimal and its display name (at most 255 characters), or "-" and "-" for the side an
/// unmatched row lacks. A row address that names no function of the loaded set shows the
/// address and "-" for the name; a code outside 0 to 5 shows "unknown".
void resultRowText(const BrowseContext& ctx, uint32_t n, std::vector<std::string>& cells);

/// Shows "columna: %i\n" with n; nothing else.
void resultRowEnter(BrowseContext& ctx, uint32_t n);

/// Does nothing.
void resultChooserClose(BrowseContext& ctx);

/// Opens the chooser with the 1-based default row and the given row actions; the picked
/// row's 0-based index, or −1 when the user cancelled.
int32_t chooseResultRow(BrowseContext& ctx, uint32_t defaultRow, std::vector<ChooserAction> actions = {});

/// The action "h N" of the chooser: the HTML page of results row `index` (0-based) in the
/// report folder (the context's results directory, or the default report folder), written there first when it is missing (a pair of a report without
/// --all-pairs, or no report yet), then opened with xdg-open (started without a shell) where
/// it is installed; otherwise its path is shown. An unmatched row shows "an unmatched row has
/// no pair page\n". The path of the page; empty when there is none.
std::string openResultPage(BrowseContext& ctx, const std::string& firstAnalysis,
                           const std::string& secondAnalysis, uint32_t index);

/// The chooser loop: first with row 1 preselected, then after every pick with the picked row;
/// "h N" opens the HTML page of row N (openResultPage).
/// A matched pair picked is handed to compareFunctionPair with P1 and P2; an unmatched row
/// shows "Don't choose unmatched functions !\n"; a row whose address names no function of the
/// loaded sets shows "ERROR: the function %x or function %x don't exist !\n" with its two
/// addresses and compares nothing. Returns when the user cancels.
void browseResults(BrowseContext& ctx, const std::string& firstAnalysis,
                   const std::string& secondAnalysis);

}  // namespace qm
