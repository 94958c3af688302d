#pragma once
// Hand-made program images for the tests and benchmarks of hostile inputs.
#include <cstddef>
#include <cstdint>
#include <string>

namespace qm::test {

/// An x86-64 ELF executable: `functions` functions of one byte (`ret`) in .text,
/// each a global function symbol whose name is the one string of `nameLength` characters
/// ('n'), stored once in the string table.
std::string sharedNameElf(uint32_t functions, size_t nameLength);

}  // namespace qm::test
