#include "cli/OpenDatabase.h"

#include "host/JsonDatabase.h"

namespace qm::cli {

bool openDatabase(const std::string& input, HostDatabase& db, std::string& error) {
    return readHostDatabaseFile(input, db, error);
}

}  // namespace qm::cli
