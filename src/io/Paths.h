#pragma once
// File naming and the elapsed-time message.
#include <cstdint>
#include <string>

namespace qm {

/// Paths live in buffers of this many bytes (terminator included).
constexpr size_t PathBufferSize = 260;

/// The characters that separate directories in a path: "/" (and "\" on Windows, where both do;
/// on Linux a backslash is an ordinary character of a file name).
#ifdef _WIN32
constexpr const char* PathSeparators = "\\/";
#else
constexpr const char* PathSeparators = "/";
#endif

/// The position of the last separator of directories in `path`, or npos.
size_t lastPathSeparator(const std::string& path);
bool isPathSeparator(char c);

/// Replaces what follows the last "." of the file name (after the last separator) with
/// `extension`; a file name without a dot gets "." and the extension appended. The result is
/// bounded to PathBufferSize - 1 characters; `fits` (when given) tells whether it was not cut.
std::string replaceExtension(const std::string& path, const std::string& extension,
                             bool* fits = nullptr);

/// True when a path fits the 260-byte buffers of the design.
bool fitsPathBuffer(const std::string& path);

/// "elapsed time: S.mmm sec.\n" for the difference end - start of two tick readings
/// (unsigned 32-bit, so a wrap between them still gives the right difference).
std::string elapsedTimeMessage(uint32_t startTicks, uint32_t endTicks);

/// Directory part of a path: up to its last separator (on Windows its last "\", or "/" when it
/// holds no "\"), without the separator; a path without a separator is returned whole.
std::string directoryOf(const std::string& path);

/// `name` inside `dir` ("dir/name", no second separator when `dir` ends with one); `name`
/// itself when `dir` is empty. The one way a path is joined.
std::string pathInDirectory(const std::string& dir, const std::string& name);

}  // namespace qm
