#pragma once
// Which programs of two folders (an old and a new release) a batch diffs with which.
//
// Both folders are walked whole; a regular file is an input when its first bytes make it an
// ELF or PE program, or when its name ends in ".json" and its first bytes name the host
// database format ("quillmere-db"). Symbolic links are
// not followed (a library's links name the file already paired), nor are the analysis files
// that take writes beside a program. Pairs are made in three rounds, each only between files
// of the same relative directory that are still without a partner, and only where the name
// is unique on both sides:
//   1. the same relative path;
//   2. the same name once trailing ".N" version parts are removed (libfoo.so.1 and
//      libfoo.so.2, libfoo.so.1.2.3 and libfoo.so.1.3.0; libfoo.so.1.json and libfoo.so.2.json);
//   3. the same name once a "-N" or "-N.N..." version before the extension is removed too
//      (libLLVM-14.so.1 and libLLVM-15.so.1, foo-1.2.dll and foo-1.3.dll).
// The pairs are sorted by the old file's relative path (byte order), the same on every
// machine that sees the same folders, so that shards agree on the numbering.
#include <string>
#include <vector>

#include "containers/Result.h"

namespace qm {

struct BatchInputPair {
    std::string oldPath;  ///< relative to the old folder, '/' between directories
    std::string newPath;  ///< relative to the new folder
};

struct BatchInputs {
    std::vector<BatchInputPair> pairs;  ///< by oldPath
    std::vector<std::string> oldOnly;   ///< inputs of the old folder without a partner, sorted
    std::vector<std::string> newOnly;
};

/// The name without its trailing ".N" version parts ("libfoo.so.1.2" gives "libfoo.so");
/// with `alsoDashed`, a "-N[.N...]" right before the last extension goes too ("libLLVM-14.so").
/// A name that would become empty stays as it is. A host database's name ("libfoo.so.1.json")
/// loses the versions of the program name before its ".json".
std::string versionlessName(const std::string& name, bool alsoDashed);

/// Pairs the inputs of the already-listed relative paths `oldFiles` and `newFiles`.
BatchInputs pairBatchFiles(std::vector<std::string> oldFiles, std::vector<std::string> newFiles);

/// The inputs of `directory`, relative to it, sorted. The error names the folder or file that
/// could not be read.
Result<std::vector<std::string>> listBatchFiles(const std::string& directory);

}  // namespace qm
