#pragma once
// The block matcher written as the plain recursive procedure with linear lookups over
// `blocks` and the shared lookups of the analysis and the matching. The production matcher
// (explicit stack, indexed lookups) must give the same fields. Its passes are those of the
// production table (blockMatchStepTable) in its order, each in its literal form found by the
// pass's name.
#include <cstdint>

#include "analysis/Records.h"
#include "blockmatching/BlockMatcher.h"

namespace qm::literal {

struct BlockMatcher {
    FunctionRecord& A;
    FunctionRecord& B;
    int32_t counter = 0;

    /// Resets both records, then runs the matcher's passes of the table. Throws when the table
    /// holds a step this form does not know.
    void run();

    static BlockRecord* successorBlock(FunctionRecord& r, const BlockRecord* x, uint32_t i);
    void record(BlockRecord* a, BlockRecord* b, int32_t kind);
    static int kindOf(const BlockRecord* a, const BlockRecord* b);
    int pairBlocks(BlockRecord* a, BlockRecord* b);
    int crossed(BlockRecord* a, BlockRecord* b);
    void tally(int maxDepth, int depth, BlockRecord* a, BlockRecord* b, SimilarityTally& t);
    uint32_t similarity(int maxDepth, BlockRecord* a, BlockRecord* b);

    // The passes, by the names of the table.
    void entryPairing();
    void seed();
    void entryFallback();
    void propagate();
    void bestUnique();
};

}  // namespace qm::literal
