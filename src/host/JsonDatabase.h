#pragma once
// The JSON host database file: reading (hostile input: every value checked, one clear error
// line naming the file and the offending function or item) and writing.
#include <string>

#include "host/HostDatabase.h"

namespace qm {

/// Reads and validates a host database file. `db.path` becomes `path` as given. False with
/// `error` (one line: the file, and the function or item index where there is one).
bool readHostDatabaseFile(const std::string& path, HostDatabase& db, std::string& error);

/// The same from text already in memory; `path` is used for `db.path` and in messages.
bool parseHostDatabase(const std::string& text, const std::string& path, HostDatabase& db,
                       std::string& error);

/// The JSON text of a database: every field whose value differs from its default, addresses
/// as "0x%x" strings, so that reading it back answers every query as `db` does.
std::string writeHostDatabaseJson(const HostDatabase& db);

}  // namespace qm
