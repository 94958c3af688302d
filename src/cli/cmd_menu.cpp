#include "cli/Commands.h"

namespace qm::cli {

int menuCommand(const Args&) {
    printError("menu: not built yet");
    return 2;
}

}  // namespace qm::cli
