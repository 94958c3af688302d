#pragma once
// The disassembly text file: one stored text per block, in record order and block order,
// each block's text being its instructions' plain lines. Writing it sets every textOffset.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/DisassemblyLine.h"
#include "analysis/Records.h"
#include "containers/Result.h"
#include "containers/String.h"
#include "host/HostServices.h"

namespace qm {

/// Appends the texts of one record's blocks to `out` (which holds the file from its start) and
/// sets each block's textOffset to where its text begins.
void writeFunctionText(ByteWriter& out, HostServices& host, FunctionRecord& record);

/// The texts of every record of `set`, in record-list order: the bytes of the disassembly
/// text file. Sets every block's textOffset to where its text begins.
std::string disassemblyFileImage(const FunctionSet& set, HostServices& host);

/// The bytes of disassemblyFileImage handed to `sink` in pieces (a batch of records at a
/// time), without holding the whole file; sets every block's textOffset as that does. The
/// texts are made on up to `threads` threads when the host offers concurrent views; the bytes
/// do not depend on it. The first error of `sink` is returned (the textOffsets of the records
/// written by then are set).
///
/// `observe`, when given, is told of each piece before it goes to the sink: the positions
/// [from, to) of the set's record list whose texts it holds, its bytes and where in the file
/// it begins (the textOffsets of those records are set by then).
using TextPieceObserver = std::function<void(size_t from, size_t to, std::string_view piece, uint64_t base)>;
Status streamDisassemblyText(const FunctionSet& set, HostServices& host, unsigned threads,
                             const std::function<Status(std::string_view bytes)>& sink,
                             const TextPieceObserver& observe = {});

/// Every block's textOffset, in record and block order, to put back with restoreTextOffsets
/// when the files that hold them could not be written.
std::vector<uint32_t> saveTextOffsets(const FunctionSet& set);
void restoreTextOffsets(const FunctionSet& set, const std::vector<uint32_t>& saved);

/// Writes the texts of every record of `set`, in record-list order, to `path` (atomically).
/// The error names the file when it cannot be written; textOffsets are then left as they were.
Status writeDisassemblyFile(const FunctionSet& set, HostServices& host, const std::string& path);

/// Reads block texts back from a disassembly text file.
/// The length of the first `lines` lines of a block text, each with its line break (the whole
/// text when it has fewer, or when `lines` is UINT32_MAX): what of a block's text is its own
/// when the comparison cut the block (BlockRecord::ownLines).
size_t ownTextLength(std::string_view text, uint32_t lines);

/// The text of a block as it lies in the bytes of a disassembly text file (its lines, each
/// with its line break), read as readBlockText reads it; empty when the entry does not lie
/// whole in the bytes. Not cut to the block's own lines.
std::string_view blockTextIn(std::string_view bytes, const BlockRecord& block);
/// blockTextIn of the entry at `at`.
std::string_view blockTextAt(std::string_view bytes, size_t at);

class DisassemblyReader {
public:
    /// Opens the file; the error names the file and the reason when it cannot be opened (every
    /// text is empty then).
    Status open(const std::string& path);
    bool isOpen() const;
    /// The block's text without its final line break. Empty, and false, when the file is not
    /// open or the entry at textOffset does not lie whole inside the file.
    bool readBlockText(const BlockRecord& block, String& text);
    ~DisassemblyReader();

private:
    FILE* file_ = nullptr;
    uint64_t size_ = 0;
};

}  // namespace qm
