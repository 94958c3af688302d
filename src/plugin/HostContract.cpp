/*
 * Turns the exported names of the host contract into typed function pointers.
 * `resolveHostContract` looks up each name from `hostContractNames`, keeps the addresses in list
 * order and then binds them one after another to the members. Nothing but position ties a name to
 * its member, so the list and the run of `bind` calls must change together.
 */
#include "plugin/HostContract.h"

namespace qm {

namespace {

// The function type comes from the member's declaration, and the cast takes the address on trust:
// a signature that differs from the host's compiles all the same and fails only when called.
template <typename F>
void bind(HostContract& c, F HostContract::*member, void* address) {
    c.*member = reinterpret_cast<F>(address);
}

}  // namespace

const std::vector<std::string>& hostContractNames() {
    // Built on the first call and kept, so the returned reference stays valid for later callers.
    static const std::vector<std::string> names = {
        "qmhost_function_count",       "qmhost_function_start_at",   "qmhost_function_start_containing",
        "qmhost_function_name",        "qmhost_function_name_at",    "qmhost_demangled_name",
        "qmhost_string_at",            "qmhost_item_end",            "qmhost_byte_at",
        "qmhost_byte_sum",             "qmhost_disassembly_line",    "qmhost_first_code_ref_from",
        "qmhost_next_code_ref_from",   "qmhost_first_jump_ref_from", "qmhost_next_jump_ref_from",
        "qmhost_first_data_ref_from",  "qmhost_first_code_ref_to",   "qmhost_next_code_ref_to",
        "qmhost_first_jump_ref_to",    "qmhost_first_data_ref_to",   "qmhost_next_data_ref_to",
        "qmhost_first_ref_from",       "qmhost_next_ref_from",       "qmhost_is_table_boundary",
    };
    return names;
}

std::vector<std::string> resolveHostContract(HostContract& c, const std::function<void*(const char*)>& lookup) {
    const std::vector<std::string>& names = hostContractNames();
    std::vector<void*> found;
    std::vector<std::string> missing;
    for (const std::string& name : names) {
        void* address = lookup(name.c_str());
        // The lookup goes on after a miss so that the caller can report how many names are
        // lacking. The null address is stored as well, which keeps the later positions aligned.
        if (!address) missing.push_back(name);
        found.push_back(address);
    }
    // `i` steps through `found` in the order of the names: index 3 is "qmhost_function_name" and
    // lands in `functionName`. A name inserted in the list without a `bind` at the same place
    // would shift every later member to the wrong function.
    size_t i = 0;
    bind(c, &HostContract::functionCount, found[i++]);
    bind(c, &HostContract::functionStartAt, found[i++]);
    bind(c, &HostContract::functionStartContaining, found[i++]);
    bind(c, &HostContract::functionName, found[i++]);
    bind(c, &HostContract::functionNameAt, found[i++]);
    bind(c, &HostContract::demangledName, found[i++]);
    bind(c, &HostContract::stringAt, found[i++]);
    bind(c, &HostContract::itemEnd, found[i++]);
    bind(c, &HostContract::byteAt, found[i++]);
    bind(c, &HostContract::byteSum, found[i++]);
    bind(c, &HostContract::disassemblyLine, found[i++]);
    bind(c, &HostContract::firstCodeRefFrom, found[i++]);
    bind(c, &HostContract::nextCodeRefFrom, found[i++]);
    bind(c, &HostContract::firstJumpRefFrom, found[i++]);
    bind(c, &HostContract::nextJumpRefFrom, found[i++]);
    bind(c, &HostContract::firstDataRefFrom, found[i++]);
    bind(c, &HostContract::firstCodeRefTo, found[i++]);
    bind(c, &HostContract::nextCodeRefTo, found[i++]);
    bind(c, &HostContract::firstJumpRefTo, found[i++]);
    bind(c, &HostContract::firstDataRefTo, found[i++]);
    bind(c, &HostContract::nextDataRefTo, found[i++]);
    bind(c, &HostContract::firstRefFrom, found[i++]);
    bind(c, &HostContract::nextRefFrom, found[i++]);
    bind(c, &HostContract::isTableBoundary, found[i++]);
    return missing;
}

}  // namespace qm
