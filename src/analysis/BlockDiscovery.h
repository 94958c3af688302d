#pragma once
// Basic-block discovery: splits one function into blocks by following the host's references
// instruction by instruction, and gives every block its counts, its checksum, its callees, the
// function addresses of the pointer tables it references, and its successor links.
//
// Checksums survive relocation: an instruction that refers to a function, to data or to a
// jump target contributes a fixed value or the letters of its mnemonic; only instructions
// without any reference contribute their raw bytes.
#include <cstdint>
#include <vector>

#include "analysis/Records.h"
#include "host/HostServices.h"
#include "analysis/AnalysisState.h"

namespace qm {

/// Added to a block checksum by each kind of instruction.
constexpr uint32_t CallToStartValue = 0x100000;
constexpr uint32_t OtherCallValue = 0xF0000;
constexpr uint32_t DataRefToStartValue = 0x80000;
constexpr uint32_t OtherDataRefValue = 0x10000;

/// The successor of the instruction at `a` other than its jump target: the next instruction
/// of an ordinary instruction, the fall-through of a conditional jump, the second reference of
/// a jump without ordinary flow that has several targets. NoAddress for an unconditional jump
/// or an instruction without ordinary flow.
uint32_t otherCodeSuccessor(HostServices& host, uint32_t a);

/// t = firstDataRefFrom(a) when t is the start of the function that contains it; else
/// NoAddress.
uint32_t referencedFunctionStart(HostServices& host, uint32_t a);

/// Number of code references to `a`, ordinary flow included.
uint32_t codeRefCount(HostServices& host, uint32_t a);

/// codeRefCount(host, a) > 1, without counting past the second reference.
bool hasSeveralCodeRefs(HostServices& host, uint32_t a);

/// Target of the first call reference (code, type 16 or 17) among the references from `a`, in
/// host order; NoAddress when `a` makes no call.
uint32_t firstCallTarget(HostServices& host, uint32_t a);

/// Target of the first call reference from `a`, in host order, that is exactly the start of
/// the function containing it; NoAddress when none qualifies.
uint32_t calledFunctionStart(HostServices& host, uint32_t a);

/// Every jump target of `a` (code references other than ordinary flow), in host order.
std::vector<uint32_t> jumpTargets(HostServices& host, uint32_t a);

/// Most slots a pointer-table walk reads, forward or back; far beyond any real table.
constexpr uint32_t MaxTableSlots = 1u << 20;

/// The function addresses of the pointer table that the instruction at `a` references, into
/// `ws.tableScratch` (emptied first): slot by slot in steps of 4 from the referenced address, a
/// slot without a function start repeating the previous one, up to a boundary slot without a
/// function start or to a slot that something references, and at most MaxTableSlots slots.
/// Meant for instructions whose referenced slot holds a function start.
const List& walkPointerTable(AnalysisState& ws, HostServices& host, uint32_t a);

/// Builds the block that starts at `address`, and every block it reaches through jumps and
/// fall-through that does not exist yet, appending each new block to `ws.workBlocks` when it
/// is created (depth-first discovery order). Level 0 starts a new function: `ws.workBlocks` is
/// emptied first; a higher level adds to the blocks already there, and `address` must not be
/// the start of one of them. Runs on an explicit stack, so the length of a chain of blocks is
/// not bounded by the call stack. Ordinary flow that leads back into an instruction already
/// scanned for the same block ends the block there, with that instruction as its successor
/// (and the start of a block of its own).
void buildBlock(AnalysisState& ws, HostServices& host, uint32_t address, uint32_t level = 0);

}  // namespace qm
