#include <cstdio>

#include "cli/Commands.h"

namespace qm::cli {

void printError(const std::string& text) { std::fprintf(stderr, "quillmere: %s\n", text.c_str()); }

}  // namespace qm::cli
