// The plug-in DLL: the descriptor _PLUGIN that the host reads, its init and run entries, and
// the binding to the host at the start of every run.
//
// The host module "ida.wll" is found among the loaded modules; at fixed offsets from its base
// lie a variable holding the address of the host's user-interface dispatcher and the
// NUL-terminated path of the open database. The database operations are the functions of the
// host contract (HostContract.h), looked up in the same module by name. Everything a run
// works on is created inside the run and dropped at its end, so a host that keeps the DLL
// loaded between runs gets the same results as one that unloads it after each (flags 8).
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <exception>

#include "host/Platform.h"
#include "plugin/HostContract.h"
#include "plugin/PluginHost.h"
#include "usecases/RunEntry.h"
#include "usecases/Workspace.h"

namespace {

/// Where the host's objects lie, counted from the base of "ida.wll".
constexpr uintptr_t DispatcherOffset = 0xD2364;
constexpr uintptr_t DatabasePathOffset = 0xF9698;

constexpr const char* WantedName = "quillmere v1.01b r1";

/// The descriptor: two 32-bit fields and seven pointers, in the order the host reads them (nine
/// 32-bit fields in the 32-bit plug-in; the pointers are 64-bit in the 64-bit test build).
struct PluginDescriptor {
    int32_t version;                        ///< 76
    int32_t flags;                          ///< 8: unload after every run
    int(QM_ENTRYCALL* init)();              ///< returns 1
    void(QM_ENTRYCALL* terminate)();        ///< none
    void(QM_ENTRYCALL* run)(int argument);  ///< the argument is ignored
    const char* comment;                    ///< filled in when the library loads
    const char* help;                       ///< filled in when the library loads
    const char* wantedName;
    const char* wantedHotKey;
};
constexpr size_t P = sizeof(void*);
static_assert(P == 4 || P == 8);
static_assert(sizeof(PluginDescriptor) == 8 + 7 * P);
static_assert(offsetof(PluginDescriptor, flags) == 4 && offsetof(PluginDescriptor, init) == 8 &&
              offsetof(PluginDescriptor, terminate) == 8 + P && offsetof(PluginDescriptor, run) == 8 + 2 * P &&
              offsetof(PluginDescriptor, comment) == 8 + 3 * P && offsetof(PluginDescriptor, help) == 8 + 4 * P &&
              offsetof(PluginDescriptor, wantedName) == 8 + 5 * P &&
              offsetof(PluginDescriptor, wantedHotKey) == 8 + 6 * P);

int QM_ENTRYCALL initEntry() { return 1; }

void bindAndRun() {
    qm::SystemPlatform platform;
    HMODULE module = GetModuleHandleA("ida.wll");
    if (!module) {
        platform.messageBox("the host module ida.wll is not loaded", "ERROR");
        return;
    }
    const char* base = reinterpret_cast<const char*>(module);
    // The variable is as wide as a pointer of the host: 32 bits in the 32-bit host.
    uintptr_t dispatcherAddress = 0;
    std::memcpy(&dispatcherAddress, base + DispatcherOffset, sizeof dispatcherAddress);
    if (dispatcherAddress == 0) {
        platform.messageBox("ida.wll holds no user-interface dispatcher", "ERROR");
        return;
    }
    auto dispatcher = reinterpret_cast<qm::HostDispatcher>(dispatcherAddress);
    qm::HostContract contract;
    std::vector<std::string> missing = qm::resolveHostContract(
        contract, [module](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); });
    if (!missing.empty()) {
        platform.messageBox("ida.wll does not export " + missing.front() + " (and " +
                                std::to_string(missing.size() - 1) + " more of the host contract)",
                            "ERROR");
        return;
    }
    qm::DispatcherUi ui(dispatcher);
    qm::ContractHost host(contract, base + DatabasePathOffset, ui);
    qm::Workspace ws;
    qm::BrowseContext ctx{ws, ws.results, host, platform, "", ""};
    qm::runEntry(ws, ctx);
}

void QM_ENTRYCALL runEntry(int) {
    // Nothing may leave the run into the host: a failure the logic did not foresee (memory
    // exhausted) ends the run with a box.
    try {
        bindAndRun();
    } catch (const std::exception& e) {
        qm::SystemPlatform().messageBox(std::string("the run failed: ") + e.what(), "ERROR");
    } catch (...) {
        qm::SystemPlatform().messageBox("the run failed", "ERROR");
    }
}

}  // namespace

extern "C" {

/// The exported descriptor. Its comment and help are filled in by DllMain when the library
/// loads.
__declspec(dllexport) PluginDescriptor _PLUGIN = {76, 8, &initEntry, nullptr, &runEntry, nullptr, nullptr,
                                                  WantedName, "Ctrl-F11"};

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        _PLUGIN.comment = WantedName;
        _PLUGIN.help = "...";
    }
    return TRUE;
}

}  // extern "C"
