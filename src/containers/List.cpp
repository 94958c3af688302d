#include "containers/List.h"

namespace qm {

void saveList(ByteWriter& out, const List& list) {
    out.i32(list.sorted());
    out.u32(list.count());
    out.u32(0);
    out.u32s(list.values());
}

void assignList(List& list, const StoredList& stored) {
    std::vector<uint32_t> values(stored.count);
    for (uint32_t i = 0; i < stored.count; ++i) values[i] = stored.value(i);
    list.assign(std::move(values), stored.sortedFlag);
}

bool loadList(ByteReader& in, List& list) {
    StoredList stored;
    if (!viewList(in, stored)) return false;
    assignList(list, stored);
    return true;
}

}  // namespace qm
