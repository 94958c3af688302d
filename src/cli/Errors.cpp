/*
 * Prints an error as one prefixed standard error line, quoting its text.
 */
#include <cstdio>

#include "cli/Commands.h"
#include "containers/Quoting.h"

namespace qm::cli {

void printError(const std::string& text) { std::fprintf(stderr, "quillmere: %s\n", quotedText(text).c_str()); }

}  // namespace qm::cli
