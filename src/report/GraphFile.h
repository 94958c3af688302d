#pragma once
// The graph file of one function after block matching, in the graph description language of
// the graph viewer: one node per block (address, checksum, pair number, block text; coloured by
// how the block was paired) and one edge per successor link, laid out by vertical order.
#include <cstdint>
#include <string>

#include "analysis/Records.h"
#include "files/DisassemblyFile.h"
#include "host/MessageSink.h"
#include "report/OutputWriter.h"

namespace qm {

/// Work allowed to the depth-first walk of assignVerticalOrder (successor links examined plus
/// blocks left) before it gives way to the longest-path method.
constexpr uint64_t VerticalOrderStepBudget = 4'000'000;

/// Bound of a node label, terminator included.
constexpr size_t GraphLabelBound = 4096;

/// How assignVerticalOrder reached its values.
enum class VerticalOrderMethod {
    Walk,         ///< the walk's values (by the walk, or by longest paths on a graph without loops)
    LongestPath,  ///< the walk needed more than the budget: longest paths over forward links
};

/// Sets `depth` of every block of the record to its vertical order: −1 first on every block,
/// then, from the entry block with 0, the values of a depth-first walk that follows each
/// successor link in order, except to a block on the current path, and enters a block again
/// whenever a longer path reaches it. On a graph without loops those values are the lengths
/// of the longest paths from the entry block, computed directly in linear time. With loops
/// the walk itself runs; it enters a block at most once per value the block can take, which
/// can still be many for large functions, so when it needs more than `stepBudget` steps every
/// value becomes instead the length of the longest path from the entry block over the links
/// that are not back links of a depth-first search in successor order. Blocks the entry block
/// does not reach keep −1.
VerticalOrderMethod assignVerticalOrder(FunctionRecord& record,
                                        uint64_t stepBudget = VerticalOrderStepBudget);

/// The label of a node: "ID_<pair number>\n" for a paired block, then "<start>: chk=<checksum>"
/// in lower-case hexadecimal (the start as the program has it, by `origin`), an empty line and the block text (up to its first NUL) with each
/// double quote made a single quote and each control byte other than a tab or a line break
/// made '?' (plainText); at most 4095 characters, one fewer when the label would end in an odd
/// run of backslashes (which would escape the closing quote).
std::string graphNodeLabel(const BlockRecord& block, const std::string& text, const AddressOrigin& origin = {});

/// The whole graph file of a record whose blocks carry their vertical order in `depth`: the
/// header with the title "<prefix> - <display name>" (treated as a label is, its line breaks
/// and tabs made '?' too), the nodes in blocks order with their texts from `texts` (empty when it is not
/// open or an entry cannot be read), the edges and the closing brace. `unreadable`, when
/// given, receives the number of entries of an open file that could not be read. The
/// addresses of the nodes, the edges and the title's "sub_" name are the program's own, by
/// `origin` (ownDisplayName).
std::string graphFileText(const std::string& titlePrefix, const FunctionRecord& record,
                          DisassemblyReader& texts, uint32_t* unreadable = nullptr,
                          const AddressOrigin& origin = {});

/// Writes the graph file of the record to `graphPath` (atomically), with the block texts read
/// from the disassembly text file `disassemblyPath`; sets the blocks' `depth` to their vertical
/// order first. A disassembly text file that cannot be opened shows one "ERROR: " line and the
/// graph is written with empty block texts; so does one with entries that cannot be read
/// (one line for the file, with their number), those texts being empty; a graph file that cannot be written shows one
/// "ERROR: " line and leaves any earlier file in place. True when the graph file was written.
bool writeGraphFile(MessageSink& messages, const std::string& titlePrefix, const std::string& graphPath,
                    const std::string& disassemblyPath, FunctionRecord& record, const AddressOrigin& origin = {});

/// The graph file of one side of a pair comparison as an output: writeGraphFile of the first
/// (side 1) or the second (side 2) function to `graphPath`, titled "quillmere - <side>", with
/// the block texts of that side's disassembly text file (its analysis file with the extension
/// "dis").
class GraphFileWriter : public PairOutputWriter {
public:
    GraphFileWriter(int side, std::string graphPath) : side_(side), graphPath_(std::move(graphPath)) {}
    std::string_view name() const override { return side_ == 1 ? "graph 1" : "graph 2"; }
    bool write(const PairResult& result, MessageSink& messages) override;
    const std::string& path() const { return graphPath_; }

private:
    int side_;
    std::string graphPath_;
};

}  // namespace qm
