#pragma once
// The operation "take info from this idb": analyse the open database, then write its
// disassembly text file, its analysis file, their stamp and its features file beside it (or in
// a chosen folder).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "containers/Result.h"
#include "host/HostServices.h"
#include "host/Platform.h"
#include "usecases/Workspace.h"

namespace qm {

/// Prints "\nworking ...\n", analyses the database into `ws.analysisSet` (undefined functions
/// too when discoverUndefined is set), writes its disassembly text file, then its analysis file
/// (each announced by "generating %s\n"), named by analysisPathsOf (in `outDir` when it is not
/// empty), then the stamp tying them together and, unannounced, the features file (the
/// analysis file's name with "fea": the host's names, demangled names and string literals of
/// every function), and prints the elapsed time and "done\n".
/// A name that does not fit the 260-byte path buffers is refused before the analysis (one
/// "ERROR: " line, analysisNamesTooLong, nothing written); a file that cannot be written is
/// reported by one "ERROR: " line; the analysis file is made only after the disassembly
/// text file was, both go to temporary files, and they replace the old pair only when both
/// are complete (a failure leaves the old pair, and the textOffsets, as they were). "done\n"
/// is printed only when both were written. Succeeds when all the files were written, else
/// the Error that stopped it.
/// `progress` is handed to the analysis (see analyseDatabase), and so is `threads`, the most
/// threads the analysis may use; the files and messages do not depend on it.
/// The refusal of an input whose analysis file names do not fit the path buffers.
std::string analysisNamesTooLong(const std::string& input);

/// The least input, in bytes, that each function of a large input must stand for. Taking an
/// input costs about 1.3 KB of memory per function, whatever the size of the function, and the
/// analysis file's fixed layout about 700 bytes; with one function per 128 bytes of input at
/// the least, the memory of take stays within ten times the size of the input.
inline constexpr uint64_t MinInputBytesPerFunction = 128;
/// Inputs up to this size are taken however many functions they hold.
inline constexpr uint64_t DenseInputExemptBytes = uint64_t{1} << 20;

/// Refuses an input (a program or a host database of `inputBytes` bytes) larger than
/// DenseInputExemptBytes that holds more than one function per MinInputBytesPerFunction
/// bytes: an Error naming the input, the two counts and the most functions taken for an input
/// of that size. Checked once the input's function list is known, before its analysis.
Status checkFunctionDensity(const std::string& input, uint64_t inputBytes, size_t functions);

Status runTakeInfo(Workspace& ws, HostServices& host, Platform& platform, bool discoverUndefined,
                   const std::function<void(unsigned percent)>& progress = {},
                   const std::string& outDir = {}, unsigned threads = 1);

}  // namespace qm
