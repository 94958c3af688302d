/*
 * Picks a demangler by the prefix of the raw name and returns its text, or an empty string when no
 * scheme fits or the demangler refuses. Itanium results get a further step that spells the
 * function's own empty parameter list as "(void)".
 */
#include "binhost/Demangle.h"

#include <cstdlib>
#include <cxxabi.h>

#include <llvm/Demangle/Demangle.h>

namespace qm::bin {

namespace {

// Removes one trailing qualifier or clone suffix from `rest`; false when there is none.
bool stripQualifier(std::string_view& rest) {
    // " &&" must stand before " &": the shorter word would match first and leave a lone "&" that
    // nothing strips.
    static constexpr std::string_view Words[] = {" const", " volatile", " &&", " &",
                                                 " noexcept", " restrict"};
    for (std::string_view w : Words) {
        if (rest.substr(0, w.size()) == w) {
            rest.remove_prefix(w.size());
            return true;
        }
    }
    // Takes a bracketed suffix such as " [clone .cold]" up to its first closing bracket.
    if (rest.substr(0, 2) == " [") {
        size_t close = rest.find(']');
        if (close == std::string_view::npos) return false;
        rest.remove_prefix(close + 1);
        return true;
    }
    return false;
}

// Writes the function's own empty parameter list as "(void)": the last "()" of the text, when
// nothing but qualifiers and clone suffixes follows it.
std::string voidParameters(std::string text) {
    // In "S::operator()(int)" the last "()" belongs to the operator's name; "(int)" remains after
    // it, so the text stays unchanged.
    size_t p = text.rfind("()");
    if (p == std::string::npos) return text;
    std::string_view rest = std::string_view(text).substr(p + 2);
    while (!rest.empty() && stripQualifier(rest)) {
    }
    // For "S::get() const" the "(" is at 6, so "void" goes in at 7.
    if (rest.empty()) text.insert(p + 1, "void");
    return text;
}

std::string demangleItanium(std::string_view name) {
    // Without an '@', find gives npos and the whole name is kept. The copy also supplies the
    // terminating zero that the C interface needs.
    std::string mangled(name.substr(0, name.find('@')));
    int status = 0;
    char* out = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    if (!out) return {};
    std::string text = status == 0 ? out : "";
    std::free(out);
    return text.empty() ? text : voidParameters(std::move(text));
}

std::string demangleMicrosoft(std::string_view name) {
    // Here '@' is part of the mangling itself, so nothing is cut off.
    std::string mangled(name);
    int status = 0;
    auto flags = static_cast<llvm::MSDemangleFlags>(
        llvm::MSDF_NoAccessSpecifier | llvm::MSDF_NoCallingConvention | llvm::MSDF_NoReturnType |
        llvm::MSDF_NoMemberType | llvm::MSDF_NoVariableType);
    char* out = llvm::microsoftDemangle(mangled.c_str(), nullptr, nullptr, nullptr, &status, flags);
    if (!out) return {};
    std::string text = status == llvm::demangle_success ? out : "";
    // The demangler allocates the result with malloc, so it is copied first and then freed.
    std::free(out);
    return text;
}

}  // namespace

std::string demangleShort(std::string_view name) {
    if (name.substr(0, 3) == "__Z") name.remove_prefix(1);
    if (name.substr(0, 2) == "_Z") return demangleItanium(name);
    if (name.substr(0, 1) == "?") return demangleMicrosoft(name);
    return {};
}

}  // namespace qm::bin
