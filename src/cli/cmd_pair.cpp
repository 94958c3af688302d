/*
 * Ignores its arguments, reports one message and returns status 2.
 */
#include "cli/Commands.h"

namespace qm::cli {

int pairCommand(const Args&) {
    printError("pair: not built yet");
    return 2;
}

}  // namespace qm::cli
