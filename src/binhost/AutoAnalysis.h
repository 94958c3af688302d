#pragma once
// The auto-analysis: from a loaded Program to the HostDatabase that the host answers, as a
// disassembler builds its database.
//
// - Code is found by recursive descent from the entry points, the exported and symbol-table
//   functions, the import thunks the loader names, the functions of the unwind tables
//   (.eh_frame, .pdata), every call target, code whose address is taken, and last the plausible
//   bodies in the gaps between known functions. Each such start whose
//   first instruction decodes is a host function; the list is in ascending address order. A
//   function is named by its symbol, an import thunk by the imported name, any other by
//   "sub_%X" (upper-case hex).
// - A function's chunks are the instructions reached from its start, its landing pads and the
//   split parts it jumps to by ordinary flow and jumps without entering another function's
//   start (a jump to another start is a tail call: it stays a jump reference). Chunks of two
//   functions may overlap where both reach shared code.
// - Instructions are items with a listing line, their bytes, ordinary flow (none after returns,
//   unconditional jumps, halts, traps, and calls of functions that never return), call
//   references (17 near, 16 far), jump references (19 near, 18 far; several for a jump through a
//   recovered jump table) and data references (3 read, 2 write, 1 offset). Every instruction is a
//   table boundary.
// - Pointer slots (from relocations; in programs that are not position-independent also aligned
//   values in data sections that hold a function start) are data items of pointer size with one
//   offset reference to their target, and are no table boundary.
// - A function whose start carries several symbols lists them all (its aliases), and the
//   string literals that code refers to are kept with their contents (NamesAndStrings.h).
// The details and the reasons are in the stage files of autoanalysis/ (listed in
// autoanalysis/Analyser.h).
#include <functional>
#include <memory>
#include <string>

#include "binhost/Program.h"
#include "containers/Result.h"
#include "host/HostDatabase.h"
#include "host/Progress.h"

namespace qm::bin {

/// Progress of the auto-analysis in percent (0 to 100), reported each time it grows.
using AnalysisProgress = ProgressSink;

/// The form the items of the database take: HostItems (`db.items`), or packed (`db.packed`,
/// a fraction of the memory, as the host keeps them).
enum class ItemForm { Items, Packed };

/// The host database of `program` (its `path` is `program.path`). An Error (one line, naming
/// the program) when a section lies at or above 4 GiB, since addresses in analysis files are
/// 32-bit. A program without code gives an
/// empty database. `threads` bounds the threads it uses (0: as many as the process may run on);
/// the database does not depend on it.
Result<HostDatabase> analyseProgram(const Program& program, const AnalysisProgress& progress = {},
                                    unsigned threads = 0, ItemForm form = ItemForm::Items);
/// The same, packed, with the items' lines made only when asked for (HostDatabase::lines):
/// the database keeps `program`, whose names the lines are formatted with. Once analysed, the
/// program's section contents, relocations and imports are let go (emptied).
Result<HostDatabase> analyseProgram(std::shared_ptr<Program> program, const AnalysisProgress& progress,
                                    unsigned threads);

}  // namespace qm::bin
