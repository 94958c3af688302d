// The x86 decoder and listing formatter: lengths, flow kinds and branch targets, the operands
// that carry addresses, and listing lines with the mnemonic first, conditional jumps named one
// way, names where the caller gives them, and tags that the plain-text rule strips cleanly.
#include <gtest/gtest.h>

#include <vector>

#include "binhost/Demangle.h"
#include "binhost/ListingLine.h"
#include "binhost/arch/x86/X86Decoder.h"
#include "support/UntaggedLine.h"

using namespace qm::bin;

namespace {

using Bytes = std::vector<uint8_t>;

// EXPECT_TRUE does not stop the test, so a failed decode is recorded and the caller still gets d
// back to check. The default address 0x401000 is the base from which the tables below work out
// their relative targets.
DecodedInstruction decode(X86Decoder& dis, const Bytes& bytes, uint64_t address = 0x401000) {
    DecodedInstruction d;
    EXPECT_TRUE(dis.decode(bytes.data(), bytes.size(), address, d));
    return d;
}

// The host's line without tags, as the disassembly text file keeps it.
std::string plain(const std::string& line) { return qm::test::untaggedLine(line); }

// The result keeps its colour and address tags, so tests that compare readable text pass it
// through plain() first. With the default empty namer, addresses come out as numbers.
std::string format(X86Decoder& dis, const Bytes& bytes, uint64_t address = 0x401000,
                   const AddressNamer& namer = {}) {
    DecodedInstruction d = decode(dis, bytes, address);
    return dis.formatLine(d, namer);
}

}  // namespace

// A relative target counts from the end of the instruction: address + length + signed
// displacement. E8 0B 00 00 00 is five bytes long, so it gives 0x401000 + 5 + 0xB = 0x401010. E9
// with FB FF FF FF, which is -5, leads back to 0x401000.
TEST(Disassembler, DecodesLengthsFlowKindsAndDirectTargets) {
    struct Case {
        Bytes bytes;
        uint8_t length;
        FlowKind flow;
        bool hasTarget;
        uint64_t target;
        bool indirect;
    };
    // A branch through a register or a memory slot is indirect and has no target, even where the
    // slot's own address is known, as in FF 15. The flow kind can also hang on an immediate: int
    // 0x29 stops, while int 0x80 goes on to the next instruction.
    const Case cases[] = {
        {{0xC3}, 1, FlowKind::Return, false, 0, false},
        {{0xC2, 0x08, 0x00}, 3, FlowKind::Return, false, 0, false},
        {{0xE8, 0x0B, 0x00, 0x00, 0x00}, 5, FlowKind::Call, true, 0x401010, false},
        {{0xE9, 0xFB, 0xFF, 0xFF, 0xFF}, 5, FlowKind::Jump, true, 0x401000, false},
        {{0xEB, 0xFE}, 2, FlowKind::Jump, true, 0x401000, false},
        {{0x74, 0x10}, 2, FlowKind::ConditionalJump, true, 0x401012, false},
        {{0x0F, 0x85, 0x00, 0x01, 0x00, 0x00}, 6, FlowKind::ConditionalJump, true, 0x401106, false},
        {{0xE2, 0xFE}, 2, FlowKind::ConditionalJump, true, 0x401000, false},  // loop
        {{0xFF, 0xE0}, 2, FlowKind::Jump, false, 0, true},                    // jmp rax
        {{0xFF, 0x15, 0x00, 0x10, 0x00, 0x00}, 6, FlowKind::Call, false, 0, true},
        {{0xF4}, 1, FlowKind::Stop, false, 0, false},              // hlt
        {{0xCC}, 1, FlowKind::Stop, false, 0, false},              // int3
        {{0x0F, 0x0B}, 2, FlowKind::Stop, false, 0, false},        // ud2
        {{0xCD, 0x29}, 2, FlowKind::Stop, false, 0, false},        // int 0x29, the fast-fail trap
        {{0xCD, 0x80}, 2, FlowKind::Plain, false, 0, false},       // int 0x80 returns
        {{0x48, 0xCF}, 2, FlowKind::Return, false, 0, false},      // iretq
        {{0x90}, 1, FlowKind::Plain, false, 0, false},
    };
    X86Decoder dis(Machine::X86_64);
    for (const Case& c : cases) {
        DecodedInstruction d = decode(dis, c.bytes);
        // The listing line is attached to the checks of this round, so a failure names the
        // instruction and not just the differing values.
        SCOPED_TRACE(plain(dis.formatLine(d, {})));
        EXPECT_EQ(d.length, c.length);
        EXPECT_EQ(d.flow, c.flow);
        EXPECT_EQ(d.hasTarget, c.hasTarget);
        // Rows without a target hold 0 only to fill the field. What the decoder leaves in d.target
        // for them is not checked, so callers must look at hasTarget first.
        if (c.hasTarget) {
            EXPECT_EQ(d.target, c.target);
        }
        EXPECT_EQ(d.indirect, c.indirect);
    }
}

// Only the return values are checked here. The same d is passed to each attempt, and nothing is
// promised about its contents after a refusal.
TEST(Disassembler, RefusesTruncatedAndInvalidBytes) {
    X86Decoder dis(Machine::X86_64);
    DecodedInstruction d;
    // E8 needs four displacement bytes and only two follow, so the decoder must answer false and
    // not read beyond the given size.
    const uint8_t call[] = {0xE8, 0x00, 0x00};
    EXPECT_FALSE(dis.decode(call, sizeof call, 0x1000, d));
    const uint8_t invalid[] = {0x06};  // push es does not exist in 64-bit mode
    EXPECT_FALSE(dis.decode(invalid, sizeof invalid, 0x1000, d));
    EXPECT_FALSE(dis.decode(nullptr, 0, 0x1000, d));
    X86Decoder dis32(Machine::X86);
    // The same byte is a whole instruction in 32-bit mode, which shows that the machine given to
    // the constructor decides what is valid.
    EXPECT_TRUE(dis32.decode(invalid, sizeof invalid, 0x1000, d));
}

TEST(Disassembler, FarBranchesAreMarkedFar) {
    X86Decoder dis(Machine::X86);
    // The bytes after 9A are a four-byte offset, 0x00402000 in little-endian order, and then a
    // two-byte segment selector, 0x0008. The offset is absolute, so the target is 0x402000 with
    // neither the instruction address nor the selector added.
    DecodedInstruction d = decode(dis, {0x9A, 0x00, 0x20, 0x40, 0x00, 0x08, 0x00});  // call far
    EXPECT_TRUE(d.far);
    EXPECT_EQ(d.flow, FlowKind::Call);
    EXPECT_TRUE(d.hasTarget);
    EXPECT_EQ(d.target, 0x402000u);
    DecodedInstruction n = decode(dis, {0xE8, 0x00, 0x00, 0x00, 0x00});
    EXPECT_FALSE(n.far);
}

// The mnemonic is padded to eight characters before the operands: jz gets six spaces, mov five.
// One that fills the column or runs past it, such as cvttss2si or lock cmpxchg, is followed by a
// single space, and ret without operands gets no trailing spaces.
TEST(Disassembler, NamesEachConditionOnceAndPadsTheMnemonicColumn) {
    X86Decoder dis(Machine::X86_64);
    struct Case {
        Bytes bytes;
        const char* text;
    };
    // The short jumps have displacement 0, so each leads to its own end, 0x401000 + 2. A prefix
    // left out of the text still counts in the length: the bnd jmp is seven bytes long, so its
    // slot is 0x401000 + 7 + 0x10 = 0x401017.
    const Case cases[] = {
        {{0x74, 0x00}, "jz      0x401002"},  {{0x75, 0x00}, "jnz     0x401002"},
        {{0x72, 0x00}, "jb      0x401002"},  {{0x73, 0x00}, "jnb     0x401002"},
        {{0x76, 0x00}, "jbe     0x401002"},  {{0x77, 0x00}, "ja      0x401002"},
        {{0x7C, 0x00}, "jl      0x401002"},  {{0x7D, 0x00}, "jge     0x401002"},
        {{0x7E, 0x00}, "jle     0x401002"},  {{0x7F, 0x00}, "jg      0x401002"},
        {{0x78, 0x00}, "js      0x401002"},  {{0x79, 0x00}, "jns     0x401002"},
        {{0x70, 0x00}, "jo      0x401002"},  {{0x7A, 0x00}, "jp      0x401002"},
        {{0x0F, 0x87, 0, 0, 0, 0}, "ja      0x401006"},
        {{0xC3}, "ret"},
        {{0x48, 0x89, 0xD8}, "mov     rax, rbx"},
        {{0xF3, 0x48, 0xA5}, "rep movsq"},
        {{0xF0, 0x0F, 0xB1, 0x0A}, "lock cmpxchg [rdx], ecx"},
        {{0xF3, 0x0F, 0x2C, 0xC0}, "cvttss2si eax, xmm0"},
        {{0x48, 0x83, 0xEC, 0x08}, "sub     rsp, 0x8"},
        {{0xF2, 0xFF, 0x25, 0x10, 0, 0, 0}, "jmp     [0x401017]"},  // bnd prefix left out
        {{0x3E, 0xFF, 0xE0}, "jmp     rax"},                      // notrack prefix left out
        {{0x64, 0x48, 0x8B, 0x04, 0x25, 0x28, 0, 0, 0}, "mov     rax, fs:[0x28]"},
    };
    for (const Case& c : cases) EXPECT_EQ(plain(format(dis, c.bytes)), c.text);
}

// A coloured part opens with 0x01 and a colour byte and closes with 0x02 and the same byte. The
// padding and the comma stay outside the tags, and the tag bytes do not count towards the column
// width.
TEST(Disassembler, LinesCarryColourTagsAroundTheParts) {
    X86Decoder dis(Machine::X86_64);
    EXPECT_EQ(format(dis, {0xC3}), "\x01\x05ret\x02\x05");
    EXPECT_EQ(format(dis, {0x48, 0x89, 0xD8}),
              "\x01\x05mov\x02\x05     \x01\x06rax\x02\x06, \x01\x06rbx\x02\x06");
}

TEST(Disassembler, FindsTheOperandsThatMayHoldAddresses) {
    X86Decoder dis(Machine::X86_64);
    // Each call below writes its results from the first entry on, so entries from an earlier
    // instruction can remain. The returned count is therefore asserted before ops[0] is read.
    AddressOperand ops[MaxOperands];

    // mov eax, [rip+0x10] at 0x401000 (6 bytes): 0x401016, read
    DecodedInstruction d = decode(dis, {0x8B, 0x05, 0x10, 0, 0, 0});
    ASSERT_EQ(dis.addressOperands(d, ops), 1u);
    EXPECT_EQ(ops[0].use, AddressUse::RipRelative);
    EXPECT_EQ(ops[0].value, 0x401016u);
    EXPECT_TRUE(ops[0].read);
    EXPECT_FALSE(ops[0].written);
    // This is the width of the data moved, set by eax, and not the width of the address.
    EXPECT_EQ(ops[0].accessBits, 32);

    // mov [rip+0x10], eax: written
    d = decode(dis, {0x89, 0x05, 0x10, 0, 0, 0});
    ASSERT_EQ(dis.addressOperands(d, ops), 1u);
    EXPECT_TRUE(ops[0].written);
    EXPECT_EQ(ops[0].operandIndex, 0);

    // lea rdi, [rip+0x20]: address only
    d = decode(dis, {0x48, 0x8D, 0x3D, 0x20, 0, 0, 0});
    ASSERT_EQ(dis.addressOperands(d, ops), 1u);
    EXPECT_TRUE(ops[0].addressOnly);
    // The lea is seven bytes long, so the value is 0x401000 + 7 + 0x20. Nothing is read or written
    // at that address, which is why accessBits is 0.
    EXPECT_EQ(ops[0].value, 0x401027u);
    EXPECT_EQ(ops[0].accessBits, 0);

    // jmp [rax*8+0x402000]: a displacement beside an index register, encoded at offset 3
    d = decode(dis, {0xFF, 0x24, 0xC5, 0x00, 0x20, 0x40, 0x00});
    ASSERT_EQ(dis.addressOperands(d, ops), 1u);
    EXPECT_EQ(ops[0].use, AddressUse::Displacement);
    EXPECT_EQ(ops[0].value, 0x402000u);
    EXPECT_TRUE(ops[0].hasIndex);
    EXPECT_FALSE(ops[0].hasBase);
    // The opcode, the ModRM byte and the SIB byte come first, so the four displacement bytes start
    // at offset 3.
    EXPECT_EQ(ops[0].encodedOffset, 3);
    EXPECT_EQ(ops[0].encodedBits, 32);

    // mov edi, 0x402010: an immediate of 32 encoded bits at offset 1
    d = decode(dis, {0xBF, 0x10, 0x20, 0x40, 0x00});
    ASSERT_EQ(dis.addressOperands(d, ops), 1u);
    EXPECT_EQ(ops[0].use, AddressUse::Immediate);
    EXPECT_EQ(ops[0].value, 0x402010u);
    EXPECT_EQ(ops[0].encodedOffset, 1);
    EXPECT_EQ(ops[0].encodedBits, 32);

    // call rel32: the branch target
    d = decode(dis, {0xE8, 0x0B, 0, 0, 0});
    ASSERT_EQ(dis.addressOperands(d, ops), 1u);
    EXPECT_EQ(ops[0].use, AddressUse::Branch);
    EXPECT_EQ(ops[0].value, 0x401010u);

    // mov rax, fs:[0x28] is thread-local; mov eax, [rbp-0x14] has no address; shl eax, 1 none
    d = decode(dis, {0x64, 0x48, 0x8B, 0x04, 0x25, 0x28, 0, 0, 0});
    // The 0x28 is an offset from the fs base, not an address in the image, so reporting it would
    // produce a false reference.
    EXPECT_EQ(dis.addressOperands(d, ops), 0u);
    d = decode(dis, {0xD1, 0xE0});
    // The shift count of 1 is implied by the opcode D1 and has no bytes of its own, so there is no
    // immediate to report.
    EXPECT_EQ(dis.addressOperands(d, ops), 0u);
    d = decode(dis, {0x8B, 0x45, 0xEC});
    // A displacement beside a base register is reported even when it is a small frame offset. The
    // caller has to judge it, and encodedBits of 8 shows that it is too narrow to hold a full
    // image address.
    ASSERT_EQ(dis.addressOperands(d, ops), 1u);
    EXPECT_EQ(ops[0].use, AddressUse::Displacement);
    EXPECT_EQ(ops[0].encodedBits, 8);

    // i386: mov eax, [0x404000] is absolute; push 0x402000 an immediate
    X86Decoder dis32(Machine::X86);
    d = decode(dis32, {0xA1, 0x00, 0x40, 0x40, 0x00});
    ASSERT_EQ(dis32.addressOperands(d, ops), 1u);
    EXPECT_EQ(ops[0].use, AddressUse::Absolute);
    EXPECT_EQ(ops[0].value, 0x404000u);
    d = decode(dis32, {0x68, 0x00, 0x20, 0x40, 0x00});
    ASSERT_EQ(dis32.addressOperands(d, ops), 1u);
    EXPECT_EQ(ops[0].use, AddressUse::Immediate);
    EXPECT_EQ(ops[0].value, 0x402000u);
    d = decode(dis32, {0x6A, 0xFF});  // push -1: masked to the operand size
    ASSERT_EQ(dis32.addressOperands(d, ops), 1u);
    // The byte FF is sign-extended to -1 and then cut to the 32-bit operand, giving 0xFFFFFFFF and
    // not a value with all 64 bits set.
    EXPECT_EQ(ops[0].value, 0xFFFFFFFFu);
}

TEST(Disassembler, ShowsNamedAddressesByNameBehindAnAddressTag) {
    X86Decoder dis(Machine::X86_64);
    // The namer gets each address operand with its use and value, so one function can name branch
    // targets, data and immediates differently. The values are compared exactly, so that
    // neighbouring addresses stay unnamed.
    AddressNamer namer = [](const DecodedInstruction&, const AddressOperand& op) -> std::string {
        switch (op.use) {
        case AddressUse::Branch: return op.value == 0x401010 ? "helper" : "";
        case AddressUse::RipRelative: return "dword_401016";
        case AddressUse::Displacement: return op.value == 0x402000 ? "off_402000" : "";
        case AddressUse::Immediate: return op.value == 0x402010 ? "aHello" : "";
        default: return "";
        }
    };
    std::string call = format(dis, {0xE8, 0x0B, 0, 0, 0}, 0x401000, namer);
    // The name stands behind an address tag, 0x01 and an opening bracket followed by the target as
    // eight hex digits, and then has its own colour tags. The literal is split before call because
    // c is a hex digit and would otherwise be read as part of the \x05 escape.
    EXPECT_EQ(call, "\x01\x05" "call\x02\x05    \x01(00401010\x01\x09helper\x02\x09");
    EXPECT_EQ(plain(call), "call    helper");
    EXPECT_EQ(plain(format(dis, {0x8B, 0x05, 0x10, 0, 0, 0}, 0x401000, namer)),
              "mov     eax, [dword_401016]");
    // Only the displacement is replaced by the name; the scaled index beside it stays.
    EXPECT_EQ(plain(format(dis, {0xFF, 0x24, 0xC5, 0x00, 0x20, 0x40, 0x00}, 0x401000, namer)),
              "jmp     [rax*8+off_402000]");
    // The word offset marks the operand as the address of the name, to tell it from a load of what
    // is stored there.
    EXPECT_EQ(plain(format(dis, {0xBF, 0x10, 0x20, 0x40, 0x00}, 0x401000, namer)),
              "mov     edi, offset aHello");
    // An operand the namer leaves unnamed prints its number.
    EXPECT_EQ(plain(format(dis, {0xE8, 0x00, 0, 0, 0}, 0x401000, namer)), "call    0x401005");
    EXPECT_EQ(plain(format(dis, {0xBF, 0x11, 0x20, 0x40, 0x00}, 0x401000, namer)),
              "mov     edi, 0x402011");
}

TEST(Disassembler, KeepsLinesWithinTheHostLimitWithWholeTags) {
    X86Decoder dis(Machine::X86_64);
    std::string longName(400, 'n');
    longName[10] = '\x01';  // a name can never open a tag
    AddressNamer namer = [&](const DecodedInstruction&, const AddressOperand&) { return longName; };
    std::string line = format(dis, {0xE8, 0x0B, 0, 0, 0}, 0x401000, namer);
    EXPECT_LE(line.size(), MaxListingLine);
    // The line must end with the name's complete closing tag, so any cut in the name has to leave
    // room for those two bytes. Cutting the finished line at the limit could leave the colour
    // open.
    EXPECT_EQ(line.substr(line.size() - 2), "\x02\x09");
    std::string text = plain(line);
    EXPECT_EQ(text.substr(0, 8), "call    ");
    EXPECT_EQ(text.find('\x01'), std::string::npos);
    // The padded mnemonic takes eight characters, so character 10 of the name lands at 18. The
    // control byte is replaced, not removed, and the characters after it keep their places.
    EXPECT_EQ(text[18], '?');

    ListingLine full;
    // Each piece is six characters plus four tag bytes, so a hundred of them would come to 1000
    // without a bound. The checks below want both the limit kept and the last tag closed.
    for (int i = 0; i < 100; ++i) full.coloured(ColourNumber, "0x1234");
    EXPECT_LE(full.text().size(), MaxListingLine);
    EXPECT_EQ(full.text().substr(full.text().size() - 2), "\x02\x07");
}

// The register-level view that the jump-table recovery follows values through: operations,
// unsigned conditions, operands with registers widened (a write of edi is a write of rdi), lea
// as an address computation rather than an access, fs-relative memory as thread-local.
TEST(Disassembler, GivesOperationsConditionsAndOperandsAtRegisterLevel) {
    using Kind = OperandView::Kind;
    X86Decoder dis(Machine::X86_64);
    struct Case {
        Bytes bytes;
        Operation operation;
        Condition condition;
    };
    // Only the unsigned comparisons have a condition of their own; equality and signed jumps such
    // as jg fall under Condition::Other. The jumps themselves give Operation::Other, so a caller
    // must ask condition() to recognise them.
    const Case cases[] = {
        {{0x48, 0x8D, 0x15, 0x00, 0x10, 0, 0}, Operation::LoadAddress, Condition::Other},
        {{0x48, 0x63, 0x04, 0xBA}, Operation::SignExtendMove, Condition::Other},
        {{0x48, 0x98}, Operation::SignExtend, Condition::Other},                // cdqe
        {{0x83, 0xFF, 0x03}, Operation::Compare, Condition::Other},
        {{0x48, 0x01, 0xD0}, Operation::Add, Condition::Other},
        {{0x48, 0x83, 0xE8, 0x10}, Operation::Subtract, Condition::Other},
        {{0x89, 0xF8}, Operation::Move, Condition::Other},
        {{0x0F, 0xB6, 0xC9}, Operation::ZeroExtendMove, Condition::Other},      // movzx ecx, cl
        {{0x48, 0xC1, 0xE0, 0x02}, Operation::ShiftLeft, Condition::Other},     // shl rax, 2
        {{0x5B}, Operation::Pop, Condition::Other},                             // pop rbx
        {{0x83, 0xE1, 0x03}, Operation::And, Condition::Other},                 // and ecx, 3
        {{0xF3, 0x0F, 0x1E, 0xFA}, Operation::BranchLanding, Condition::Other}, // endbr64
        {{0x77, 0x10}, Operation::Other, Condition::Above},                     // ja
        {{0x73, 0x10}, Operation::Other, Condition::AboveOrEqual},              // jnb
        {{0x76, 0x10}, Operation::Other, Condition::BelowOrEqual},              // jbe
        {{0x72, 0x10}, Operation::Other, Condition::Below},                     // jb
        {{0x74, 0x10}, Operation::Other, Condition::Other},                     // jz
        {{0x7F, 0x10}, Operation::Other, Condition::Other},                     // jg: signed
    };
    for (const Case& c : cases) {
        DecodedInstruction d = decode(dis, c.bytes);
        SCOPED_TRACE(plain(dis.formatLine(d, {})));
        EXPECT_EQ(dis.operation(d), c.operation);
        EXPECT_EQ(dis.condition(d), c.condition);
    }

    // These views are kept through the test so that later instructions can be compared by register
    // id without naming any id. The order matters: rdx is filled before load.base is compared with
    // it, and load before edi.
    OperandView rdx, lea, rax, load, edi, three, mov, tls;
    DecodedInstruction leaRdx = decode(dis, {0x48, 0x8D, 0x15, 0x00, 0x10, 0, 0});
    ASSERT_TRUE(dis.operand(leaRdx, 0, rdx));
    ASSERT_TRUE(dis.operand(leaRdx, 1, lea));
    EXPECT_EQ(rdx.kind, Kind::Register);
    EXPECT_EQ(lea.kind, Kind::Memory);
    EXPECT_FALSE(lea.accessed);
    EXPECT_FALSE(dis.operand(leaRdx, 2, mov));  // no third operand

    DecodedInstruction movsxd = decode(dis, {0x48, 0x63, 0x04, 0xBA});  // rax, dword [rdx+rdi*4]
    ASSERT_TRUE(dis.operand(movsxd, 0, rax));
    ASSERT_TRUE(dis.operand(movsxd, 1, load));
    EXPECT_EQ(rax.bits, 64);
    EXPECT_TRUE(load.accessed);
    // The memory operand has the width of the data read, 32 bits, though the destination is 64
    // bits wide.
    EXPECT_EQ(load.bits, 32);
    EXPECT_EQ(load.base, rdx.reg);
    EXPECT_EQ(load.scale, 4);
    EXPECT_EQ(load.displacement, 0u);

    DecodedInstruction cmp = decode(dis, {0x83, 0xFF, 0x03});  // cmp edi, 3
    ASSERT_TRUE(dis.operand(cmp, 0, edi));
    ASSERT_TRUE(dis.operand(cmp, 1, three));
    EXPECT_EQ(edi.bits, 32);
    EXPECT_EQ(edi.reg, load.index);  // edi is a part of rdi
    EXPECT_EQ(three.kind, Kind::Immediate);
    EXPECT_EQ(three.immediate, 3u);
    DecodedInstruction sub = decode(dis, {0x48, 0x83, 0xE8, 0xF0});  // sub rax, -0x10
    ASSERT_TRUE(dis.operand(sub, 1, three));
    EXPECT_EQ(three.immediate, ~uint64_t{0xF});  // sign-extended to 64 bits

    DecodedInstruction movEaxEdi = decode(dis, {0x89, 0xF8});
    // rax.reg came from a 64-bit operand, yet a write of eax must count as a write of it, or a
    // followed value would seem to survive. edi is only the source here.
    EXPECT_TRUE(dis.writesRegister(movEaxEdi, rax.reg));
    EXPECT_FALSE(dis.writesRegister(movEaxEdi, edi.reg));
    DecodedInstruction fsLoad = decode(dis, {0x64, 0x48, 0x8B, 0x04, 0x25, 0x28, 0, 0, 0});
    ASSERT_TRUE(dis.operand(fsLoad, 1, tls));
    // The displacement 0x28 is still given and there is no base, just as for an absolute address,
    // so threadLocal must be checked before the displacement is used as one.
    EXPECT_TRUE(tls.threadLocal);
    EXPECT_EQ(tls.base, NoRegister);
    EXPECT_EQ(tls.displacement, 0x28u);

    // Callee-saved registers and the pc-thunk stack differ between the two machines.
    DecodedInstruction movRbx = decode(dis, {0x48, 0x89, 0xC3});  // mov rbx, rax
    OperandView rbx;
    ASSERT_TRUE(dis.operand(movRbx, 0, rbx));
    EXPECT_TRUE(dis.calleeSaved(rbx.reg));
    EXPECT_FALSE(dis.calleeSaved(rax.reg));
    EXPECT_EQ(dis.returnAddressStack(), NoRegister);
    X86Decoder dis32(Machine::X86);
    DecodedInstruction thunk = decode(dis32, {0x8B, 0x1C, 0x24});  // mov ebx, [esp]
    OperandView stack;
    ASSERT_TRUE(dis32.operand(thunk, 1, stack));
    // This check comes before the comparison because two NoRegister values would also be equal and
    // would prove nothing.
    EXPECT_NE(dis32.returnAddressStack(), NoRegister);
    EXPECT_EQ(stack.base, dis32.returnAddressStack());
    // The view is filled again by the 32-bit decoder, so the register id passed to dis32 comes
    // from dis32 itself and not from the 64-bit one.
    ASSERT_TRUE(dis32.operand(thunk, 0, rbx));
    EXPECT_TRUE(dis32.calleeSaved(rbx.reg));
}

TEST(Demangle, GivesTheShortFormOfItaniumAndMicrosoftNames) {
    struct Case {
        const char* name;
        const char* shortForm;
    };
    // The short form leaves out the access, calling convention and return type that Microsoft
    // names carry, and writes an empty parameter list as (void) for the function itself, though
    // not for a function pointer or lambda inside it. A familiar prefix is not enough: _main and
    // _Znot_mangled give no short form.
    const Case cases[] = {
        {"_ZN3app4initEv", "app::init(void)"},
        {"__ZN3app4initEv", "app::init(void)"},             // i386 PE: one more underscore
        {"_ZNK1S3getEv", "S::get(void) const"},
        {"_ZN3app4initEv@GLIBCXX_3.4", "app::init(void)"},  // version suffix dropped
        {"_ZNSt6vectorIiSaIiEE9push_backERKi@@GLIBCXX_3.4",
         "std::vector<int, std::allocator<int> >::push_back(int const&)"},
        {"_Z3addii", "add(int, int)"},
        {"_Z4callPFvvE", "call(void (*)())"},                // only the function's own list
        {"_ZZ4mainENKUlvE_clEv", "main::{lambda()#1}::operator()(void) const"},
        {"_Z3foov.cold", "foo(void) [clone .cold]"},
        {"?init@app@@QAEXXZ", "app::init(void)"},
        {"?add@@YAHHH@Z", "add(int, int)"},
        {"??0Shape@@QAE@XZ", "Shape::Shape(void)"},
        {"?area@Circle@@UBENXZ", "Circle::area(void) const"},
        {"main", ""},
        {"sub_401000", ""},
        {"_main", ""},
        {"_Znot_mangled", ""},
        {"?", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(demangleShort(c.name), c.shortForm) << c.name;
}
