#include "cli/Commands.h"

namespace qm::cli {

int browseCommand(const Args&) {
    printError("browse: not built yet");
    return 2;
}

}  // namespace qm::cli
