// Fuzz target for the JSON host database reader. A database it accepts must give the host its
// indexes, and must read back from the text written for it into a database written the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "host/JsonDatabase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    qm::HostDatabase db;
    std::string error;
    if (!qm::parseHostDatabase(text, "input", db, error)) {
        qm::fuzz::checkErrorLine(error, "input");
        return 0;
    }
    std::string written = qm::writeHostDatabaseJson(db);
    qm::HostDatabase again;
    if (!qm::parseHostDatabase(written, "input", again, error)) {
        std::fprintf(stderr, "the written database does not read back: %s\n", error.c_str());
        __builtin_trap();
    }
    if (qm::writeHostDatabaseJson(again) != written) {
        std::fprintf(stderr, "the database read back is written differently\n");
        __builtin_trap();
    }

    qm::ScriptedUi ui;
    qm::DatabaseHost host(std::move(db), ui);
    uint32_t count = host.functionCount();
    for (uint32_t n = 0; n < count && n < 4096; ++n) {
        uint32_t start = host.functionStartAt(n);
        (void)host.functionName(start);
        (void)host.functionStartContaining(start);
        (void)host.disassemblyLine(start);
        (void)host.itemEnd(start);
    }
    return 0;
}
