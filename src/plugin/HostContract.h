#pragma once
// What the plug-in asks of the host module ("ida.wll") beyond its user-interface dispatcher:
// the database operations of HostServices, as plain functions that the host module exports
// by name and the plug-in looks up at the start of every run (GetProcAddress on Windows).
//
// Every function is named "qmhost_" followed by the operation, takes and returns only 32-bit
// values and pointers, and follows the callee-cleans convention of the Windows API (stdcall
// on 32-bit x86; nothing else elsewhere). Texts are handed back in a buffer of the caller:
// the function writes at most size - 1 bytes and a NUL and returns the whole text's length,
// so that a caller whose buffer was too small asks again with a larger one. docs/plugin.md
// describes each function.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#if defined(_WIN32) && defined(__i386__)
#define QM_HOSTCALL __attribute__((stdcall))
#else
#define QM_HOSTCALL
#endif

namespace qm {

/// The cursor of qmhost_first_ref_from / qmhost_next_ref_from: 20 bytes, five little-endian
/// 32-bit words: from, position (the host's own), target, code (1 code, 0 data), type.
constexpr size_t RefCursorBytes = 20;

/// The functions of the contract, resolved. Every pointer is non-null once resolved.
struct HostContract {
    using Count = uint32_t(QM_HOSTCALL*)();
    using Address = uint32_t(QM_HOSTCALL*)(uint32_t);
    using Next = uint32_t(QM_HOSTCALL*)(uint32_t, uint32_t);
    using TextOf = uint32_t(QM_HOSTCALL*)(uint32_t, char*, uint32_t);
    using NthText = uint32_t(QM_HOSTCALL*)(uint32_t, uint32_t, char*, uint32_t);
    using Demangle = uint32_t(QM_HOSTCALL*)(const char*, uint32_t, char*, uint32_t);
    using FirstRef = uint32_t(QM_HOSTCALL*)(uint8_t*, uint32_t);
    using NextRef = uint32_t(QM_HOSTCALL*)(uint8_t*);

    Count functionCount = nullptr;
    Address functionStartAt = nullptr;
    Address functionStartContaining = nullptr;
    TextOf functionName = nullptr;
    /// (start, index, buffer, size): the index-th name of the function (0: the host's name);
    /// NoAddress when it has no name of that index.
    NthText functionNameAt = nullptr;
    Demangle demangledName = nullptr;
    TextOf stringAt = nullptr;
    Address itemEnd = nullptr;
    Address byteAt = nullptr;
    Next byteSum = nullptr;
    TextOf disassemblyLine = nullptr;
    Address firstCodeRefFrom = nullptr;
    Next nextCodeRefFrom = nullptr;
    Address firstJumpRefFrom = nullptr;
    Next nextJumpRefFrom = nullptr;
    Address firstDataRefFrom = nullptr;
    Address firstCodeRefTo = nullptr;
    Next nextCodeRefTo = nullptr;
    Address firstJumpRefTo = nullptr;
    Address firstDataRefTo = nullptr;
    Next nextDataRefTo = nullptr;
    FirstRef firstRefFrom = nullptr;
    NextRef nextRefFrom = nullptr;
    Address isTableBoundary = nullptr;
};

/// The exported names of the contract, in the order of HostContract's members.
const std::vector<std::string>& hostContractNames();

/// Fills `contract` with `lookup` (name -> address, null when the host lacks it). Returns the
/// names that were not found; the contract is usable only when none is missing.
std::vector<std::string> resolveHostContract(HostContract& contract,
                                             const std::function<void*(const char*)>& lookup);

}  // namespace qm
