#include "matching/ClassifyChanged.h"

#include <vector>

#include "matching/MatchLists.h"
#include "matching/MatchSameShape.h"

namespace qm {

int classifyChanged(MatchState& ws) {
    // Each pair's class depends on the pair alone, so one pass in order that keeps the pairs
    // which stay gives what removing entries in place gives.
    PairList& changed = ws.changedPairs;
    std::vector<FunctionRecord*> keptFirst, keptSecond;
    for (uint32_t k = 0; k < changed.count(); ++k) {
        FunctionRecord* p = changed.first.get(k);
        FunctionRecord* q = changed.second.get(k);
        if (isSameShape(*p, *q)) {
            ws.suspiciousPairs.first.push(p);
            ws.suspiciousPairs.second.push(q);
        } else if (p->graphSignature != q->graphSignature) {
            keptFirst.push_back(p);
            keptSecond.push_back(q);
        } else {
            ws.doubleSuspiciousPairs.first.push(p);
            ws.doubleSuspiciousPairs.second.push(q);
        }
    }
    keepOnly(changed.first, std::move(keptFirst));
    keepOnly(changed.second, std::move(keptSecond));
    return 1;
}

}  // namespace qm
