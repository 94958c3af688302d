// ida.wll of the stand-in host: the module the plug-in binds to. It holds, at the offsets
// from its base where the plug-in looks for them, the variable with the address of the
// user-interface dispatcher and the path of the open database, and it exports the functions
// of the host contract. The stand-in host program (StandInHost.cpp) puts the dispatcher, the
// path and the functions that answer the contract in place with qmstandin_install before it
// runs the plug-in; the exports here pass each call on to them.
//
// The two fixed offsets lie inside `image`, a zero-filled area in this module's .bss: this
// module's own code is small, so the area begins below the first offset (checked when the
// host is installed, and by the test with objdump).
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "plugin/HostContract.h"
#include "plugin/PluginHost.h"

namespace {

constexpr uintptr_t DispatcherOffset = 0xD2364;
constexpr uintptr_t DatabasePathOffset = 0xF9698;
constexpr size_t PathBytes = 260;

alignas(4096) unsigned char image[0x100000];
qm::HostContract answers;

}  // namespace

extern "C" {

/// Puts the host in place: `dispatcher` at base + 0xD2364, `databasePath` (cut to 259
/// characters) at base + 0xF9698, `contract` as the functions the exports call. 0 when the
/// fixed offsets do not fall inside this module's area.
__declspec(dllexport) int qmstandin_install(qm::HostDispatcher dispatcher, const char* databasePath,
                                            const qm::HostContract* contract) {
    HMODULE self = GetModuleHandleA("ida.wll");
    if (!self) return 0;
    uintptr_t base = reinterpret_cast<uintptr_t>(self);
    uintptr_t begin = reinterpret_cast<uintptr_t>(image) - base;
    if (begin > DispatcherOffset || DatabasePathOffset + PathBytes > begin + sizeof image) return 0;
    // As wide as a pointer: 32 bits in the 32-bit host, 64 in the 64-bit test build.
    uintptr_t address = reinterpret_cast<uintptr_t>(dispatcher);
    std::memcpy(image + (DispatcherOffset - begin), &address, sizeof address);
    char* path = reinterpret_cast<char*>(image + (DatabasePathOffset - begin));
    std::memset(path, 0, PathBytes);
    std::strncpy(path, databasePath, PathBytes - 1);
    answers = *contract;
    return 1;
}

/// The area's offset from the module's base and its size, for the test's check.
__declspec(dllexport) uint32_t qmstandin_area(uint32_t* size) {
    *size = sizeof image;
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image) -
                                 reinterpret_cast<uintptr_t>(GetModuleHandleA("ida.wll")));
}

#define QM_PASS(name, member, Ret, params, args) \
    __declspec(dllexport) Ret QM_HOSTCALL name params { return answers.member args; }

QM_PASS(qmhost_function_count, functionCount, uint32_t, (), ())
QM_PASS(qmhost_function_start_at, functionStartAt, uint32_t, (uint32_t n), (n))
QM_PASS(qmhost_function_start_containing, functionStartContaining, uint32_t, (uint32_t ea), (ea))
QM_PASS(qmhost_function_name, functionName, uint32_t, (uint32_t ea, char* b, uint32_t n), (ea, b, n))
QM_PASS(qmhost_function_name_at, functionNameAt, uint32_t, (uint32_t ea, uint32_t i, char* b, uint32_t n),
        (ea, i, b, n))
QM_PASS(qmhost_demangled_name, demangledName, uint32_t, (const char* s, uint32_t m, char* b, uint32_t n),
        (s, m, b, n))
QM_PASS(qmhost_string_at, stringAt, uint32_t, (uint32_t ea, char* b, uint32_t n), (ea, b, n))
QM_PASS(qmhost_item_end, itemEnd, uint32_t, (uint32_t ea), (ea))
QM_PASS(qmhost_byte_at, byteAt, uint32_t, (uint32_t ea), (ea))
QM_PASS(qmhost_byte_sum, byteSum, uint32_t, (uint32_t ea, uint32_t n), (ea, n))
QM_PASS(qmhost_disassembly_line, disassemblyLine, uint32_t, (uint32_t ea, char* b, uint32_t n), (ea, b, n))
QM_PASS(qmhost_first_code_ref_from, firstCodeRefFrom, uint32_t, (uint32_t ea), (ea))
QM_PASS(qmhost_next_code_ref_from, nextCodeRefFrom, uint32_t, (uint32_t ea, uint32_t p), (ea, p))
QM_PASS(qmhost_first_jump_ref_from, firstJumpRefFrom, uint32_t, (uint32_t ea), (ea))
QM_PASS(qmhost_next_jump_ref_from, nextJumpRefFrom, uint32_t, (uint32_t ea, uint32_t p), (ea, p))
QM_PASS(qmhost_first_data_ref_from, firstDataRefFrom, uint32_t, (uint32_t ea), (ea))
QM_PASS(qmhost_first_code_ref_to, firstCodeRefTo, uint32_t, (uint32_t ea), (ea))
QM_PASS(qmhost_next_code_ref_to, nextCodeRefTo, uint32_t, (uint32_t ea, uint32_t p), (ea, p))
QM_PASS(qmhost_first_jump_ref_to, firstJumpRefTo, uint32_t, (uint32_t ea), (ea))
QM_PASS(qmhost_first_data_ref_to, firstDataRefTo, uint32_t, (uint32_t ea), (ea))
QM_PASS(qmhost_next_data_ref_to, nextDataRefTo, uint32_t, (uint32_t ea, uint32_t p), (ea, p))
QM_PASS(qmhost_first_ref_from, firstRefFrom, uint32_t, (uint8_t * cursor, uint32_t ea), (cursor, ea))
QM_PASS(qmhost_next_ref_from, nextRefFrom, uint32_t, (uint8_t * cursor), (cursor))
QM_PASS(qmhost_is_table_boundary, isTableBoundary, uint32_t, (uint32_t ea), (ea))

}  // extern "C"
