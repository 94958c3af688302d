#pragma once
// Whether two paired functions are the same code, instruction by instruction. Code that only
// moved differs in the operands that follow relocation alone: the names of places
// ("loc_1234", "sub_1234", "dword_1234", or a symbol where the other build has none),
// numbers inside the program's address range, and the targets of calls, which may move as
// long as they lead to the partner of the function they led to. Anything
// else that differs (a displacement, an immediate, an instruction, their order, a string the
// code refers to, a branch) makes the two functions different, however the byte sums of
// their blocks come out.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/Records.h"
#include "matching/MatchLookups.h"
#include "matching/MatchState.h"

namespace qm {

struct MatchRun;

/// The addresses of one program: from a little below its lowest function start to well
/// past its highest block end (its data lies after its code, within a few megabytes on every
/// layout seen). A number in this range is taken for an address.
struct AddressRange {
    uint64_t low = 0;
    uint64_t high = 0;
    /// The lowest function start: no address the code refers to lies below it.
    uint64_t code = 0;
    bool contains(uint64_t v) const { return v >= low && v < high; }
};

/// The address range of a set's functions; empty for a set without blocks.
AddressRange addressRangeOf(const FunctionSet& set);

/// What relocation changes in the instruction lines of one function: the numbers inside the
/// program's address range, and on i386 position-independent code the offsets from the
/// address the code finds itself at (the register set by a call and an "add REG, N" right
/// after it, and the displacements from that register), which move with the code. Code that
/// builds addresses from the page of its own position (AArch64's "adrp x1, #PAGE", then
/// "add x0, x1, #LOW" or "ldr x0, [x1, #LOW]") has the page and the low bits move with it.
struct RelocationContext {
    AddressRange range;
    /// Registers that hold the code's own position (as written, "ebx").
    std::vector<std::string> positionRegisters;
    /// Per line of the function, in the order given to relocationContextOf: the registers that
    /// hold a page built from the code's position there (64-bit names, "x1"), followed in
    /// that order from the line that set each to the next that writes it (a call writes the
    /// registers the callee may change).
    std::vector<std::vector<std::string>> pagesAt;
    /// The lines are AArch64 code (immediates written "#N", or its loads, stores and branches):
    /// its registers, shifts, extends and conditions are kept as words of the instruction.
    bool aarch64 = false;
};

/// The context of a function from its instruction lines, in block order.
RelocationContext relocationContextOf(const AddressRange& range, const std::vector<std::string_view>& lines);

/// An instruction line with what relocation changes replaced by "@": the names of places
/// (functions, data, string literals: what they name is compared apart, by the partners of
/// the functions, the names of the imports and the contents of the strings), numbers of at
/// least 0x10000 inside the range (smaller ones are constants and field offsets, whatever the
/// range), the offsets from a position register. The mnemonic, registers, size words and the
/// other numbers stay.
/// `index`, the line's place among the lines given to relocationContextOf, tells the page
/// registers it reads (every number of a bracket holding one, and of an add to one, is "@");
/// the page of an "adrp" and the address of an "adr" or of a literal load are "@" whatever
/// their value.
std::string relocationFreeLine(std::string_view line, const RelocationContext& context, size_t index = SIZE_MAX);

/// A line as relocationFreeLine gives it with every number replaced by "#" as well.
std::string valueFreeLine(std::string_view relocationFree);

/// An import's name without the decorations a symbol table adds and an import table lacks
/// (the leading underscores of i386 C names, the "@N" of stdcall ones).
std::string_view undecoratedImport(std::string_view name);

/// What the code of two functions says of their identity.
enum class CodeVerdict {
    Same,     ///< the same instructions in the same graph; only what follows relocation differs
    Differs,  ///< something beyond relocation differs
    Unknown,  ///< the features of either function are missing: nothing can be said
};

/// Compares the functions p (of the first set) and q (of the second) block by block, the
/// blocks taken in the order of their numbers: the same numbered graph (the signature and
/// each block's successors in order), the same instructions (BlockFeatures::code), the same
/// strings, the same imports called (where both name them), and calls and function
/// references that lead to partners (or, for functions left unpaired, to functions of the
/// same name). Two import stubs of the same name are the same code.
/// With `valuesAside`, the numbers of the lines (BlockFeatures::valueFreeLines) and the
/// strings are left out as well: Same then says that only constants or data differ.
CodeVerdict compareCode(const MatchState& ws, MatchLookups& lookups, const FunctionRecord& p,
                        const FunctionRecord& q, bool valuesAside = false);

/// The step that settles the identical pairs by their code, in the default mode, once every
/// pair is made: an identical pair whose code differs becomes a changed pair (at the end of
/// the changed pairs, in order), and a changed pair whose code is the same becomes identical
/// (at the end of the identical pairs, in order). Pairs whose features are missing keep their
/// place. Does nothing unless the features of both sets are loaded.
void settleIdentityByCode(MatchRun& run);

}  // namespace qm
