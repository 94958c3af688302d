// Fuzz target for the JSON host database reader. A database it accepts must give the host its
// indexes, and must read back from the text written for it into a database written the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "host/JsonDatabase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    qm::Result<qm::HostDatabase> read = qm::parseHostDatabase(text, "input");
    if (!read) {
        qm::fuzz::checkError(read.error(), "input");
        return 0;
    }
    qm::HostDatabase db = std::move(read).value();
    std::string written = qm::writeHostDatabaseJson(db);
    qm::Result<qm::HostDatabase> again = qm::parseHostDatabase(written, "input");
    if (!again) {
        std::fprintf(stderr, "the written database does not read back: %s\n", again.error().text().c_str());
        __builtin_trap();
    }
    if (qm::writeHostDatabaseJson(again.value()) != written) {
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
