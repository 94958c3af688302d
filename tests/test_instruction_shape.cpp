// The shape of an instruction line: what is abstracted (registers, offsets, addresses) and what
// is kept (mnemonic, operand kinds, immediates, names of called imports).
#include <gtest/gtest.h>

#include "analysis/InstructionShape.h"

namespace qm {
namespace {

using K = OperandKind;

// Each row gives one line of text and the whole shape expected of it. An address name such as
// sub_401000 yields operand kind Name but an empty targetName, while strtol is kept. A memory
// operand drops its displacement, so 0x20 in [rbx+0x20] must not turn up among the immediates.
TEST(InstructionShape, AbstractsOperandsAndKeepsWhatSurvivesRecompilation) {
    struct Case {
        const char* line;
        const char* mnemonic;
        const char* mnemonicClass;
        std::vector<K> operands;
        std::vector<uint64_t> immediates;
        const char* targetName;
        const char* importSlot;
    };
    // Jump, cmov and set conditions fold into jcc, cmovcc and setcc, while the mnemonic stays as
    // written. Immediates are compared as 64-bit values, so -1 is expected as ~0ull. An empty line
    // gives an empty shape.
    const Case cases[] = {
        {"mov     rax, [rbx+0x20]", "mov", "mov", {K::Register, K::Memory}, {}, "", ""},
        {"add     dword ptr [ebx+0x2C], 0x11", "add", "add", {K::Memory, K::Immediate}, {0x11}, "", ""},
        {"and     rsp, 0xFFFFFFFFFFFFFFF0", "and", "and", {K::Register, K::Immediate}, {0xFFFFFFFFFFFFFFF0ull}, "", ""},
        {"jz      loc_1500", "jz", "jcc", {K::Name}, {}, "", ""},
        {"jnbe    loc_40", "jnbe", "jcc", {K::Name}, {}, "", ""},
        {"jmp     [__imp_fprintf]", "jmp", "jmp", {K::Memory}, {}, "", "fprintf"},
        {"call    strtol", "call", "call", {K::Name}, {}, "strtol", ""},
        {"call    sub_401000", "call", "call", {K::Name}, {}, "", ""},
        {"call    rax", "call", "call", {K::Register}, {}, "", ""},
        {"cmovnz  eax, edx", "cmovnz", "cmovcc", {K::Register, K::Register}, {}, "", ""},
        {"setnz   al", "setnz", "setcc", {K::Register}, {}, "", ""},
        {"movaps  xmm0, [rsp+0x10]", "movaps", "movaps", {K::Vector, K::Memory}, {}, "", ""},
        {"rep stosq", "rep stosq", "rep stosq", {}, {}, "", ""},
        {"mov     rax, fs:0x28", "mov", "mov", {K::Register, K::Memory}, {}, "", ""},
        {"lea     rdi, [main]", "lea", "lea", {K::Register, K::Memory}, {}, "", ""},
        {"push    -1", "push", "push", {K::Immediate}, {~0ull}, "", ""},
        {"ret", "ret", "ret", {}, {}, "", ""},
        {"", "", "", {}, {}, "", ""},
    };
    for (const Case& c : cases) {
        InstructionShape s = shapeOfLine(c.line);
        SCOPED_TRACE(c.line);
        EXPECT_EQ(s.mnemonic, c.mnemonic);
        EXPECT_EQ(s.mnemonicClass, c.mnemonicClass);
        EXPECT_EQ(s.operands, c.operands);
        EXPECT_EQ(s.immediates, c.immediates);
        EXPECT_EQ(s.targetName, c.targetName);
        EXPECT_EQ(s.importSlot, c.importSlot);
    }
}

// The first two pairs must hash alike, the last two must differ.
TEST(InstructionShape, HashIgnoresRegistersOffsetsAndBranchSense) {
    EXPECT_EQ(shapeHash(shapeOfLine("mov     rax, [rbx+0x20]")),
              shapeHash(shapeOfLine("mov     r12, [rsp+0x48]")));
    // Both mnemonics have class jcc, and loc_10 and loc_99 are address names, so nothing is left
    // to tell the two lines apart.
    EXPECT_EQ(shapeHash(shapeOfLine("jz      loc_10")), shapeHash(shapeOfLine("jnz     loc_99")));
    // The operand kinds are the same but swapped, so the hash has to depend on their order: a load
    // is not a store.
    EXPECT_NE(shapeHash(shapeOfLine("mov     rax, [rbx]")), shapeHash(shapeOfLine("mov     [rbx], rax")));
    EXPECT_NE(shapeHash(shapeOfLine("add     eax, 0x1")), shapeHash(shapeOfLine("sub     eax, 0x1")));
}

// A known prefix is not enough: hexadecimal digits must follow it. "loc_" has none and "sub_zz"
// has other letters, so both count as ordinary names.
TEST(InstructionShape, AddressNamesAreNotThings) {
    for (const char* n : {"loc_1A00", "sub_401000", "off_4010", "byte_4068", "qword_10", "asc_40"})
        EXPECT_TRUE(isAddressName(n)) << n;
    for (const char* n : {"main", "loc_", "sub_zz", "strlen", "aHelloWorld", "__imp_exit"})
        EXPECT_FALSE(isAddressName(n)) << n;
}

}  // namespace
}  // namespace qm
