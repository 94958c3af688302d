#pragma once
// Short demangled names, as the host's function list shows them next to the raw names.
//
// The short form is fixed so that it stays the same across builds and tools:
// - Itanium C++ names ("_Z..."; "__Z..." as i386 PE programs store them, with one extra leading
//   underscore): a version suffix from the first '@' on ("@GLIBCXX_3.4", "@@GLIBCXX_3.4") is
//   dropped, then the text of abi::__cxa_demangle is taken, with the function's own empty
//   parameter list written "(void)": _ZN3app4initEv gives "app::init(void)",
//   _ZNK1S3getEv gives "S::get(void) const". Template instantiations keep the return type that
//   __cxa_demangle prints ("int max<int>(int, int)"); clone suffixes stay
//   ("f(void) [clone .cold]").
// - MSVC C++ names ("?..."): LLVM's Microsoft demangler without access specifier, calling
//   convention, return type, member type or variable type: ?init@app@@QAEXXZ gives
//   "app::init(void)".
// - Anything else (C names, "sub_..." names, names the demanglers refuse) has no demangled
//   form: the result is empty.
#include <string>
#include <string_view>

namespace qm::bin {

/// The short demangled form of `name`, or empty when it has none.
std::string demangleShort(std::string_view name);

}  // namespace qm::bin
