// The AArch64 decoder: flow kinds and branch targets, the operands that carry addresses, the
// addresses built by adrp and the instruction that completes them, the import stubs of .plt,
// the register-level view that jump tables are followed through, and listing lines; and the
// reuse of decoded words, checked against decoding every instruction afresh.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "binhost/arch/arm64/Arm64Decoder.h"
#include "support/InstructionView.h"
#include "support/UntaggedLine.h"

using namespace qm::bin;

namespace {

std::vector<uint8_t> words(std::initializer_list<uint32_t> list) {
    std::vector<uint8_t> out;
    for (uint32_t w : list)
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(w >> (8 * k)));
    return out;
}

DecodedInstruction decode(const Arm64Decoder& dis, uint32_t word, uint64_t address) {
    std::vector<uint8_t> b = words({word});
    DecodedInstruction d;
    EXPECT_TRUE(dis.decode(b.data(), b.size(), address, d)) << std::hex << word;
    return d;
}

// The line without its colour and address tags.
std::string plain(const std::string& line) { return qm::test::untaggedLine(line); }

}  // namespace

TEST(Arm64Decoder, DecodesFlowKindsTargetsAndLines) {
    struct Case {
        uint32_t word;
        uint64_t address;
        FlowKind flow;
        bool indirect;
        uint64_t target;  // 0: none
        const char* text;
    };
    const Case cases[] = {
        {0x94000004, 0x400000, FlowKind::Call, false, 0x400010, "bl      #0x400010"},
        {0xD63F0060, 0x400000, FlowKind::Call, true, 0, "blr     x3"},
        {0x17FFFFF6, 0x4006E8, FlowKind::Jump, false, 0x4006C0, "b       #0x4006c0"},
        {0xD61F0020, 0x400000, FlowKind::Jump, true, 0, "br      x1"},
        {0x54000720, 0x400694, FlowKind::ConditionalJump, false, 0x400778, "b.eq    #0x400778"},
        {0x340002C0, 0x40070C, FlowKind::ConditionalJump, false, 0x400764, "cbz     w0, #0x400764"},
        {0x37180001, 0x400000, FlowKind::ConditionalJump, false, 0x400000, "tbnz    w1, #3, #0x400000"},
        {0xD65F03C0, 0x400000, FlowKind::Return, false, 0, "ret"},
        {0xD4207D00, 0x400000, FlowKind::Stop, false, 0, "brk     #0x3e8"},
        {0xD503201F, 0x400000, FlowKind::Plain, false, 0, "nop"},
        {0xB9402C01, 0x400000, FlowKind::Plain, false, 0, "ldr     w1, [x0, #0x2c]"},
    };
    Arm64Decoder dis;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DecodedInstruction d = decode(dis, c.word, c.address);
        EXPECT_EQ(d.length, 4);
        EXPECT_EQ(d.flow, c.flow);
        EXPECT_EQ(d.indirect, c.indirect);
        EXPECT_EQ(d.hasTarget, c.target != 0);
        if (c.target) {
            EXPECT_EQ(d.target, c.target);
        }
        EXPECT_EQ(plain(dis.formatLine(d, {})), c.text);
    }
    // A branch target the caller names is shown by its name.
    DecodedInstruction bl = decode(dis, 0x94000004, 0x400000);
    AddressNamer namer = [](const DecodedInstruction&, const AddressOperand& op) {
        return op.use == AddressUse::Branch && op.value == 0x400010 ? std::string("puts") : std::string();
    };
    EXPECT_EQ(plain(dis.formatLine(bl, namer)), "bl      puts");
}

TEST(Arm64Decoder, RefusesUnalignedTruncatedAndUndefinedWords) {
    Arm64Decoder dis;
    std::vector<uint8_t> nop = words({0xD503201F});
    DecodedInstruction d;
    EXPECT_FALSE(dis.decode(nop.data(), 3, 0x400000, d));
    EXPECT_FALSE(dis.decode(nop.data(), 4, 0x400002, d));
    std::vector<uint8_t> zero = words({0});
    EXPECT_FALSE(dis.decode(zero.data(), 4, 0x400000, d));
}

TEST(Arm64Decoder, LiteralLoadsAndAdrCarryTheirAddresses) {
    Arm64Decoder dis;
    AddressOperand ops[MaxOperands];
    DecodedInstruction ldr = decode(dis, 0x58000140, 0x400000);  // ldr x0, #0x400028
    ASSERT_EQ(dis.addressOperands(ldr, ops), 1u);
    EXPECT_EQ(ops[0].use, AddressUse::RipRelative);
    EXPECT_EQ(ops[0].value, 0x400028u);
    EXPECT_TRUE(ops[0].read);
    EXPECT_EQ(ops[0].accessBits, 64);
    DecodedInstruction adr = decode(dis, 0x10000060, 0xA04);  // adr x0, #0xa10
    ASSERT_EQ(dis.addressOperands(adr, ops), 1u);
    EXPECT_EQ(ops[0].value, 0xA10u);
    EXPECT_TRUE(ops[0].addressOnly);
    // adrp alone names a page, no address.
    DecodedInstruction adrp = decode(dis, 0x90000100, 0x4006AC);
    EXPECT_EQ(dis.addressOperands(adrp, ops), 0u);
}

// adrp leaves a page in a register; an add or a load with the offset completes the address,
// however far after it in the run. A write of the register, or a call, forgets the page.
TEST(Arm64Decoder, FollowsThePagesAdrpLeavesInRegisters) {
    Arm64Decoder dis;
    struct Step {
        uint32_t word;
        uint64_t address;  // the address built, 0: none
        bool addressOnly;
    };
    const Step steps[] = {
        {0x90000100, 0, false},          // adrp x0, #0x420000
        {0xAA0203E1, 0, false},          // mov x1, x2: another register
        {0xF9405000, 0x4200A0, false},   // ldr x0, [x0, #0xa0]: read, and x0 overwritten
        {0xF9400001, 0, false},          // ldr x1, [x0]: x0 no longer known
        {0x90000100, 0, false},          // adrp x0, #0x420000
        {0x9112E000, 0x4204B8, true},    // add x0, x0, #0x4b8
        {0xB9400001, 0x4204B8, false},   // ldr w1, [x0]: x0 holds the address added
        {0x90000102, 0, false},          // adrp x2, #0x420000
        {0x94000004, 0, false},          // bl: the callee may change x2
        {0x91001042, 0, false},          // add x2, x2, #4
    };
    KnownAddresses known;
    AddressOperand ops[MaxOperands];
    uint64_t pc = 0x400000;
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(pc));
        DecodedInstruction d = decode(dis, s.word, pc);
        size_t n = dis.builtAddresses(d, known, ops);
        ASSERT_EQ(n, s.address ? 1u : 0u);
        if (n) {
            EXPECT_EQ(ops[0].value, s.address);
            EXPECT_EQ(ops[0].use, AddressUse::RipRelative);
            EXPECT_EQ(ops[0].addressOnly, s.addressOnly);
        }
        pc += 4;
    }
}

TEST(Arm64Decoder, FindsThePltStubsAndTheirSlots) {
    // PLT0 (stp x16, x30, [sp, #-16]!; then a stub through GOT[2]), then a stub through the
    // slot 0x410010 and one after a bti c through 0x410018.
    std::vector<uint8_t> plt = words({0xA9BF7BF0, 0x90000090, 0xF9400211, 0x91000210, 0xD61F0220,
                                      0x90000090, 0xF9400A11, 0x91004210, 0xD61F0220,
                                      0xD503245F, 0x90000090, 0xF9400E11, 0x91006210, 0xD61F0220});
    Arm64Decoder dis;
    std::vector<std::pair<uint64_t, uint64_t>> found;
    dis.findImportStubs(plt.data(), plt.size(), 0x400500, 0, [&](uint64_t start, uint64_t slot) {
        found.push_back({start, slot});
        return slot != 0x410000;  // GOT[2] is no import slot
    });
    // PLT0's jump (adrp at 0x400504, page 0x410000) is offered and declined.
    const std::vector<std::pair<uint64_t, uint64_t>> expected = {
        {0x400504, 0x410000}, {0x400514, 0x410010}, {0x400524, 0x410018}};
    EXPECT_EQ(found, expected);
}

TEST(Arm64Decoder, GivesTheRegisterLevelViewOfSwitchCode) {
    Arm64Decoder dis;
    // add x1, x0, w1, sxtb #2
    DecodedInstruction add = decode(dis, 0x8B218801, 0x400000);
    EXPECT_EQ(dis.operation(add), Operation::Add);
    ASSERT_EQ(add.operandCount, 3);
    OperandView op;
    ASSERT_TRUE(dis.operand(add, 2, op));
    EXPECT_EQ(op.kind, OperandView::Kind::Register);
    EXPECT_EQ(op.extendBits, 8);
    EXPECT_TRUE(op.extendSigned);
    EXPECT_EQ(op.shift, 2);
    // ldrb w1, [x1, w0, uxtw]: a zero-extending byte load indexed by x0.
    DecodedInstruction ldrb = decode(dis, 0x38604821, 0x400000);
    EXPECT_EQ(dis.operation(ldrb), Operation::ZeroExtendMove);
    ASSERT_TRUE(dis.operand(ldrb, 1, op));
    EXPECT_EQ(op.kind, OperandView::Kind::Memory);
    EXPECT_EQ(op.bits, 8);
    EXPECT_EQ(op.scale, 1);
    OperandView dst;
    dis.operand(ldrb, 0, dst);
    EXPECT_TRUE(dis.writesRegister(ldrb, dst.reg));
    // cmp w0, #0xc sets flags only; b.ls and b.hi are unsigned conditions.
    DecodedInstruction cmp = decode(dis, 0x7100301F, 0x400000);
    EXPECT_EQ(dis.operation(cmp), Operation::Compare);
    dis.operand(cmp, 0, op);
    EXPECT_FALSE(dis.writesRegister(cmp, op.reg));
    EXPECT_EQ(dis.condition(decode(dis, 0x54000069, 0x4009EC)), Condition::BelowOrEqual);
    EXPECT_EQ(dis.condition(decode(dis, 0x54000708, 0x4007AC)), Condition::Above);
    // str w1, [x0, #0x2c] stores; bl writes the link register.
    EXPECT_EQ(dis.operation(decode(dis, 0xB9002C01, 0x400000)), Operation::Store);
    DecodedInstruction bl = decode(dis, 0x94000004, 0x400000);
    DecodedInstruction lr = decode(dis, 0xD63F03C0, 0x400000);  // blr x30
    dis.operand(lr, 0, op);
    EXPECT_TRUE(dis.writesRegister(bl, op.reg));
}

namespace {

// Everything the decoder tells of `word` at `address`.
std::string everything(const Arm64Decoder& dis, uint32_t word, uint64_t address) {
    std::vector<uint8_t> b = words({word});
    return qm::test::instructionView(dis, b.data(), b.size(), address);
}

// Words of every kind: any, and many of each kind that names an address relative to its own.
std::vector<uint32_t> sampleWords() {
    struct Kind {
        uint32_t mask, value;
    };
    const Kind kinds[] = {
        {0, 0},                        // any
        {0x7C000000, 0x14000000},      // b, bl
        {0xFF000010, 0x54000000},      // b.cond
        {0x7E000000, 0x34000000},      // cbz, cbnz
        {0x7E000000, 0x36000000},      // tbz, tbnz
        {0x1F000000, 0x10000000},      // adr, adrp
        {0x3B000000, 0x18000000},      // ldr (literal), ldrsw (literal), prfm (literal)
    };
    std::vector<uint32_t> out;
    uint64_t state = 0x2545F4914F6CDD1Dull;
    for (const Kind& k : kinds)
        for (int i = 0; i < 1500; ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            out.push_back((static_cast<uint32_t>(state >> 32) & ~k.mask) | k.value);
        }
    // The same short branches and nearby adrp pages again, as programs repeat them.
    out.insert(out.end(), {0x14000002, 0x14000002, 0x17FFFFFE, 0x54000040, 0x90000000, 0xB0000000,
                           0x10000000, 0x10FFFFE0, 0x58000000, 0xD65F03C0, 0xD65F03C0});
    return out;
}

// Addresses near 0 (targets below it wrap), ordinary ones, above 4 GiB and at the very top.
const uint64_t Addresses[] = {0, 4, 0xFFC, 0x400000, 0x4006EC, 0x7FFFFFFC, 0x520001234 & ~uint64_t{3},
                              0xFFFFFFFFFFFFF000ull, 0xFFFFFFFFFFFFFFFCull};

}  // namespace

// A decoder that reuses decoded words tells exactly what one decoding every instruction afresh
// tells, for every kind of word at every address (the first time a word is seen, and again
// elsewhere), and so does one shared by threads decoding at once.
TEST(Arm64Decoder, ReusedWordsDecodeAsDecodingAfresh) {
    const Arm64Decoder afresh(Arm64Decoder::Decoding::EveryTime);
    const std::vector<uint32_t> sample = sampleWords();
    std::vector<std::string> expected;
    for (size_t i = 0; i < sample.size(); ++i)
        for (size_t k = 0; k < 3; ++k)
            expected.push_back(everything(afresh, sample[i], Addresses[(i + 4 * k) % std::size(Addresses)]));
    const Arm64Decoder reusing;
    size_t wrong = 0;
    for (size_t i = 0; i < sample.size(); ++i)
        for (size_t k = 0; k < 3; ++k)
            wrong += everything(reusing, sample[i], Addresses[(i + 4 * k) % std::size(Addresses)]) != expected[3 * i + k];
    EXPECT_EQ(wrong, 0u);
    // Threads starting at different words keep words and lines, and read them, at once.
    const Arm64Decoder shared;
    std::vector<size_t> wrongs(6, 0);
    {
        std::vector<std::jthread> threads;
        for (size_t t = 0; t < wrongs.size(); ++t)
            threads.emplace_back([&, t] {
                for (size_t n = 0; n < sample.size(); ++n) {
                    const size_t i = (t * 1777 + n) % sample.size();
                    const size_t k = t % 3;
                    wrongs[t] += everything(shared, sample[i], Addresses[(i + 4 * k) % std::size(Addresses)]) !=
                                 expected[3 * i + k];
                }
            });
    }
    for (size_t w : wrongs) EXPECT_EQ(w, 0u);
}

// Code decoded ahead on several threads is found by its place, and tells what decoding afresh
// tells; so do the same words elsewhere, and the words of another copy of the code.
TEST(Arm64Decoder, CodeDecodedAheadDecodesAsDecodingAfresh) {
    const std::vector<uint32_t> sample = sampleWords();
    std::vector<uint32_t> code;
    for (int k = 0; k < 4; ++k) code.insert(code.end(), sample.begin(), sample.end());  // four parts
    std::vector<uint8_t> image;
    for (uint32_t w : code)
        for (int k = 0; k < 4; ++k) image.push_back(static_cast<uint8_t>(w >> (8 * k)));
    const uint64_t base = 0x4006EC;
    const Arm64Decoder afresh(Arm64Decoder::Decoding::EveryTime);
    const Arm64Decoder ahead;
    ahead.decodeAhead(image.data(), image.size(), base, 4);
    const std::vector<uint8_t> copy = image;
    size_t wrong = 0;
    for (size_t i = 0; i < code.size(); i += 3) {
        const std::string expected = qm::test::instructionView(afresh, image.data() + 4 * i, 4, base + 4 * i);
        wrong += qm::test::instructionView(ahead, image.data() + 4 * i, 4, base + 4 * i) != expected;
        wrong += qm::test::instructionView(ahead, copy.data() + 4 * i, 4, base + 4 * i) != expected;
        wrong += everything(ahead, code[i], 0x7FFF0000 + 4 * i) != everything(afresh, code[i], 0x7FFF0000 + 4 * i);
    }
    EXPECT_EQ(wrong, 0u);
}
