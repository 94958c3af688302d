#pragma once
// The JSON host database file: reading (hostile input: every value checked, one clear error
// naming the file and the offending function or item) and writing. The reader is
// JsonReader.cpp, the checks of the parsed values JsonChecks.cpp, the writer JsonWriter.cpp.
#include <string>

#include "containers/Result.h"
#include "host/HostDatabase.h"

namespace qm {

/// Reads and validates a host database file; the database's `path` is `path` as given. The
/// error names the file, and the function or item index where there is one; a syntax error
/// carries its byte offset.
Result<HostDatabase> readHostDatabaseFile(const std::string& path);

/// The same from text already in memory; `path` is used for the database's `path` and in
/// the error.
Result<HostDatabase> parseHostDatabase(const std::string& text, const std::string& path);

/// The JSON text of a database: every field whose value differs from its default, addresses
/// as "0x%x" strings, so that reading it back answers every query as `db` does.
std::string writeHostDatabaseJson(const HostDatabase& db);

/// Writes the JSON text of `db` to `path` (atomically); the error names the file.
Status writeHostDatabaseFile(const HostDatabase& db, const std::string& path);

}  // namespace qm
