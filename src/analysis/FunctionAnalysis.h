#pragma once
// Record assembly for one function: block discovery, normalisation of the block graph (blocks
// that hold nothing but a jump are removed, straight chains merged), the function totals and
// the graph checksum, the caller table and pointer-table users, and per block the depth, exit
// distance, weight and depth-first number.
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "analysis/Lookups.h"
#include "analysis/Records.h"
#include "host/HostServices.h"
#include "analysis/AnalysisState.h"

namespace qm {

/// Analyses functions one after another into records, keeping across functions what a run
/// collects (the orphan sites in `ws.orphanSites`, `ws.lastBlockId`).
class FunctionAnalyser {
public:
    FunctionAnalyser(AnalysisState& ws, HostServices& host);

    /// Fills every field of `record` from the function that starts at `start` (the caller
    /// entries' siteFingerprint stays 0; the inventory sets it). The record's previous content
    /// does not matter. The blocks move from `ws.workBlocks` into the record. Prints
    /// "funcion %x, bb %x = -1\n" for each block the numbering does not reach.
    void analyseFunction(uint32_t start, FunctionRecord& record);

private:
    AnalysisState& ws_;
    HostServices& host_;
    std::unordered_set<uint32_t> orphanIndex_;  // the values of ws_.orphanSites
};

/// One function, with an analyser made for the call.
void analyseFunction(AnalysisState& ws, HostServices& host, uint32_t start, FunctionRecord& record);

// The steps of the analysis, in the order analyseFunction runs them. The first three work on
// `ws.workBlocks`.

/// Removes every block whose instruction count is 0 (its only instruction was an
/// unconditional jump elsewhere), one at a time in list order, after redirecting every
/// successor entry that names it to its jump target.
void removeEmptyBlocks(AnalysisState& ws);

/// Takes out (removeAt) every successor entry that names no block of `ws.workBlocks`: after
/// removeEmptyBlocks, jumps among removed blocks in a cycle can leave such entries.
void removeDanglingSuccessors(AnalysisState& ws);

/// Merges a block into its only predecessor while that predecessor has it as its single
/// successor and the block is not the first work block (the entry), always merging at the
/// lowest eligible position first. The merged block's run is added to the predecessor's
/// pieces; counts, checksums and callees are added; the successors become the merged block's.
void mergeBlocks(AnalysisState& ws);

/// graphChecksum and checksumTotal of the record from `blocks`: block checksums, and the k-th
/// successor link (counted over all blocks from 1) weighted by 10^k, all modulo 2^32.
void computeGraphChecksums(const BlockSequence& blocks, FunctionRecord& record);

/// Appends the caller entries (code references to the start from inside a function first,
/// then data references) and fills tableUsers (each walk back to a table's head goes at most
/// MaxTableSlots slots). Code reference sites outside every function
/// are pushed to `orphanSites` unless already there; `orphanIndex` (when given) holds the
/// values of `orphanSites` and is kept so. `tableWalks` (when given) remembers the walks
/// back to a table's head across functions, with the same heads as walking each again.
void collectCallers(HostServices& host, FunctionRecord& record, List& orphanSites,
                    std::unordered_set<uint32_t>* orphanIndex = nullptr,
                    std::unordered_map<uint32_t, AnalysisState::TableWalkEnd>* tableWalks = nullptr);

/// Depth of every block: the shortest number of links from blocks[0]; 0x7FFFFFFF for a block
/// it does not reach. Needs at least one block.
void computeDepth(FunctionRecord& record);

/// Exit distance of every block: the shortest number of links to a block without successors;
/// 0xFFFFFFFF where none is reachable.
void computeExitDistance(FunctionRecord& record);

/// Weights from blocks[0] (after depth and exit distance); returns the entry block's weight.
/// A block's weight is its own terms plus the weights of its successors at the same or a
/// greater depth; a successor already visited adds the weight it holds at that moment (the
/// partial weight of a block whose computation is still in progress).
/// `counts`, when given, caches the code-reference count of each block start across calls.
uint32_t computeWeight(HostServices& host, FunctionRecord& record,
                       std::unordered_map<uint32_t, uint32_t>* counts = nullptr);

/// The same, with each block's code-reference count given by `codeRefs`.
uint32_t computeWeight(FunctionRecord& record, const std::function<uint32_t(const BlockRecord&)>& codeRefs);

/// Depth-first numbers from blocks[0] (0 upwards), visiting the successors of each block from
/// the lightest to the heaviest; leaves -1 on blocks it does not reach. `lastBlockId` receives
/// each number given.
void numberBlocks(FunctionRecord& record, int32_t& lastBlockId);

/// Own weight terms of a block (without its successors).
uint32_t ownWeight(HostServices& host, const BlockRecord& b);
/// The same, given the block's code-reference count.
uint32_t ownWeight(const BlockRecord& b, uint32_t codeRefs);

}  // namespace qm
