// The auto-analysis on small programs assembled by hand: which functions it finds and how it
// names them, the chunks, flow, call, jump and data references of each instruction, jump
// tables, functions that never return, pointer slots and the names shown in lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "binhost/AutoAnalysis.h"
#include "containers/Threads.h"
#include "host/DatabaseHost.h"
#include "host/HostServices.h"
#include "host/JsonDatabase.h"
#include "ui/ScriptedUi.h"
#include "support/UntaggedLine.h"

using namespace qm;
using namespace qm::bin;

namespace {

using Bytes = std::vector<uint8_t>;

// A few bytes of machine code at a time, with rel32 / rip-relative displacements computed
// from the address where they land.
struct Asm {
    uint64_t base;
    Bytes bytes;
    explicit Asm(uint64_t b) : base(b) {}
    uint64_t here() const { return base + bytes.size(); }
    Asm& raw(std::initializer_list<int> b) {
        for (int x : b) bytes.push_back(static_cast<uint8_t>(x));
        return *this;
    }
    Asm& u32(uint64_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    /// A 32-bit displacement to `target` from the end of the instruction, which ends `tail`
    /// bytes after these four.
    Asm& rel32(uint64_t target, unsigned tail = 0) { return u32(target - (here() + 4 + tail)); }
    Asm& call(uint64_t t) { return raw({0xE8}).rel32(t); }
    Asm& jmp(uint64_t t) { return raw({0xE9}).rel32(t); }
    Asm& jcc(int cc, uint64_t t) { return raw({0x0F, 0x80 + cc}).rel32(t); }
    Asm& ret() { return raw({0xC3}); }
    Asm& movEax(uint32_t v) { return raw({0xB8}).u32(v); }
    /// int3 up to `address`, so that nothing flows into the padding.
    Asm& at(uint64_t address) {
        while (here() < address) bytes.push_back(0xCC);
        return *this;
    }
};

constexpr int JZ = 0x4, JA = 0x7;

Section section(const char* name, uint64_t address, Bytes bytes, bool exec, uint64_t size = 0) {
    Section s;
    s.name = name;
    s.address = address;
    s.size = size ? size : bytes.size();
    s.executable = exec;
    s.writable = !exec;
    s.bytes = std::move(bytes);
    return s;
}

Symbol function(const char* name, uint64_t address) {
    Symbol s;
    s.name = name;
    s.address = address;
    s.isFunction = true;
    return s;
}

Program program(Machine machine, const Asm& text, std::vector<Section> data = {}) {
    Program p;
    p.path = "/tmp/hand-made";
    p.machine = machine;
    p.sections.push_back(section(".text", text.base, text.bytes, true));
    for (Section& s : data) p.sections.push_back(std::move(s));
    p.entryPoints.push_back(text.base);
    return p;
}

Bytes le64(std::initializer_list<uint64_t> values) {
    Bytes out;
    for (uint64_t v : values)
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

HostDatabase analyse(const Program& p) {
    Result<HostDatabase> analysed = analyseProgram(p);
    EXPECT_TRUE(analysed) << analysed.error().text();
    HostDatabase db = analysed ? std::move(analysed).value() : HostDatabase{};
    // Whatever the program: items ascend without overlapping, lines fit the host's limit,
    // code items are table boundaries.
    for (size_t i = 0; i < db.items.size(); ++i) {
        const HostItem& it = db.items[i];
        EXPECT_GE(it.size, 1u);
        EXPECT_LE(it.line.size(), 255u);
        if (i > 0) {
            EXPECT_GE(it.ea, db.items[i - 1].ea + db.items[i - 1].size);
        }
    }
    for (size_t i = 1; i < db.functions.size(); ++i)
        EXPECT_LT(db.functions[i - 1].start, db.functions[i].start);
    return db;
}

const HostItem* item(const HostDatabase& db, uint32_t ea) {
    for (const HostItem& it : db.items)
        if (it.ea == ea) return &it;
    return nullptr;
}

const HostFunction* fn(const HostDatabase& db, uint32_t start) {
    for (const HostFunction& f : db.functions)
        if (f.start == start) return &f;
    return nullptr;
}

std::vector<uint32_t> starts(const HostDatabase& db) {
    std::vector<uint32_t> out;
    for (const HostFunction& f : db.functions) out.push_back(f.start);
    return out;
}

using Refs = std::vector<std::pair<uint32_t, int>>;
Refs code(const HostItem* it) {
    Refs out;
    if (it)
        for (const HostReference& r : it->code) out.emplace_back(r.target, r.type);
    return out;
}
Refs data(const HostItem* it) {
    Refs out;
    if (it)
        for (const HostReference& r : it->data) out.emplace_back(r.target, r.type);
    return out;
}

std::string plain(const HostItem* it) { return it ? qm::test::untaggedLine(it->line) : std::string(); }

using Chunks = std::vector<std::pair<uint32_t, uint32_t>>;

}  // namespace

TEST(AutoAnalysis, CallTargetsBecomeFunctionsNamedBySymbolOrAddress) {
    Asm a(0x401000);
    a.call(0x401010).call(0x40102A).ret();    // main
    a.at(0x401010).movEax(1).ret();           // no symbol
    a.at(0x40102A).ret();                     // helper
    Program p = program(Machine::X86_64, a);
    p.symbols = {function("main", 0x401000), function("helper", 0x40102A)};
    HostDatabase db = analyse(p);

    ASSERT_EQ(starts(db), (std::vector<uint32_t>{0x401000, 0x401010, 0x40102A}));
    EXPECT_EQ(db.functions[0].name, "main");
    EXPECT_EQ(db.functions[1].name, "sub_401010");
    EXPECT_EQ(db.functions[2].name, "helper");
    EXPECT_EQ(db.functions[0].chunks, (Chunks{{0x401000, 0x40100B}}));
    EXPECT_EQ(db.path, "/tmp/hand-made");

    const HostItem* call = item(db, 0x401000);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(code(call), (Refs{{0x401010, RefCallNear}}));
    EXPECT_TRUE(call->hasFlow);
    EXPECT_EQ(call->flow, 0x401005u);
    EXPECT_TRUE(call->boundary);
    EXPECT_EQ(call->bytes, std::string("\xE8\x0B\x00\x00\x00", 5));
    EXPECT_EQ(plain(call), "call    sub_401010");
    EXPECT_EQ(plain(item(db, 0x401005)), "call    helper");
    EXPECT_FALSE(item(db, 0x40100A)->hasFlow);  // ret
    EXPECT_EQ(item(db, 0x40100B), nullptr);     // padding is not code
}

TEST(AutoAnalysis, ATailJumpStaysAJumpAndTheOtherFunctionStaysOut) {
    Asm a(0x401000);
    a.movEax(1).jmp(0x401020);        // f: tail call of g
    a.at(0x401010).ret();             // shared: reached by a jump from h, below
    a.at(0x401020).ret();             // g
    a.at(0x401030).movEax(2).jmp(0x401010);  // h: jumps back into code no one else calls
    Program p = program(Machine::X86_64, a);
    p.symbols = {function("f", 0x401000), function("g", 0x401020), function("h", 0x401030)};
    HostDatabase db = analyse(p);

    ASSERT_EQ(starts(db), (std::vector<uint32_t>{0x401000, 0x401020, 0x401030}));
    EXPECT_EQ(fn(db, 0x401000)->chunks, (Chunks{{0x401000, 0x40100A}}));
    const HostItem* jump = item(db, 0x401005);
    EXPECT_EQ(code(jump), (Refs{{0x401020, RefJumpNear}}));
    EXPECT_FALSE(jump->hasFlow);
    EXPECT_EQ(plain(jump), "jmp     g");
    // The first chunk holds the start, even when a later one lies below it.
    EXPECT_EQ(fn(db, 0x401030)->chunks, (Chunks{{0x401030, 0x40103A}, {0x401010, 0x401011}}));
    EXPECT_EQ(plain(item(db, 0x401035)), "jmp     loc_401010");
}

TEST(AutoAnalysis, AConditionalJumpHasFlowAndAJumpReference) {
    Asm a(0x401000);
    a.raw({0x85, 0xFF});          // test edi, edi
    a.raw({0x74, 0x05});          // jz 0x401009
    a.movEax(1);
    a.ret();                      // 0x401009
    HostDatabase db = analyse(program(Machine::X86_64, a));
    const HostItem* jz = item(db, 0x401002);
    ASSERT_NE(jz, nullptr);
    EXPECT_TRUE(jz->hasFlow);
    EXPECT_EQ(jz->flow, 0x401004u);
    EXPECT_EQ(code(jz), (Refs{{0x401009, RefJumpNear}}));
    EXPECT_EQ(plain(jz), "jz      loc_401009");
    ASSERT_EQ(db.functions.size(), 1u);
    EXPECT_EQ(db.functions[0].name, "sub_401000");
    EXPECT_EQ(db.functions[0].chunks, (Chunks{{0x401000, 0x40100A}}));
}

TEST(AutoAnalysis, AJumpIntoTheMiddleOfAnInstructionIsDropped) {
    Asm a(0x401000);
    a.raw({0xB8, 0x01, 0xC3, 0x90, 0x90});  // mov eax, 0x9090C301
    a.raw({0x74, 0xFB});                    // jz 0x401002, inside the mov
    a.ret();
    HostDatabase db = analyse(program(Machine::X86_64, a));
    EXPECT_EQ(item(db, 0x401002), nullptr);
    const HostItem* jz = item(db, 0x401005);
    ASSERT_NE(jz, nullptr);
    EXPECT_TRUE(code(jz).empty());
    EXPECT_TRUE(jz->hasFlow);
    EXPECT_EQ(db.items.size(), 3u);
}

TEST(AutoAnalysis, AJumpOverALockPrefixLandsOnAnInstructionOfItsOwn) {
    // je 1f; lock; 1: cmpxchg [rdx], ecx; ret: once decoded with the prefix first, once with
    // the jump's target first (the entry jumps there before the function is decoded).
    for (bool targetFirst : {false, true}) {
        SCOPED_TRACE(targetFirst);
        Asm a(0x401000);
        if (targetFirst) a.jmp(0x40100D);
        else a.ret();
        a.at(0x401008).raw({0x85, 0xC0, 0x74, 0x01});  // test eax, eax; je 0x40100D
        a.raw({0xF0, 0x0F, 0xB1, 0x0A}).ret();          // lock cmpxchg [rdx], ecx; ret
        Program p = program(Machine::X86_64, a);
        p.symbols = {function("f", 0x401008)};
        HostDatabase db = analyse(p);
        EXPECT_EQ(code(item(db, 0x40100A)), (Refs{{0x40100D, RefJumpNear}}));
        EXPECT_TRUE(item(db, 0x40100A)->hasFlow);
        const HostItem* lock = item(db, 0x40100C);
        ASSERT_NE(lock, nullptr);
        EXPECT_EQ(lock->size, 1u);
        EXPECT_EQ(plain(lock), "lock");
        EXPECT_TRUE(lock->hasFlow);
        EXPECT_EQ(plain(item(db, 0x40100D)), "cmpxchg [rdx], ecx");
        EXPECT_EQ(fn(db, 0x401008)->chunks, (Chunks{{0x401008, 0x401011}}));
    }
}

TEST(AutoAnalysis, CallsOfFunctionsThatNeverReturnHaveNoFlow) {
    Asm a(0x401000);
    a.call(0x401020).movEax(1).ret();                  // main: calls die
    a.at(0x401020).raw({0xBF, 0x01, 0, 0, 0}).call(0x401100).raw({0xFF, 0xFF});  // die
    a.at(0x401040).call(0x401060).ret();               // calls loop_forever
    a.at(0x401060).raw({0xEB, 0xFE});                  // loop_forever: jmp $
    a.at(0x401100).raw({0xFF, 0x25}).rel32(0x403000);  // the import thunk of exit
    Program p = program(Machine::X86_64, a, {section(".got", 0x403000, le64({0}), false)});
    p.symbols = {function("main", 0x401000), function("caller", 0x401040)};
    Import exitImport;
    exitImport.name = "exit";
    exitImport.slotAddress = 0x403000;
    exitImport.thunkAddress = 0x401100;
    p.imports = {exitImport};
    HostDatabase db = analyse(p);

    // The code after the calls that never return (mov eax, 1; ret and the ret at 0x401045)
    // is reached by nothing: functions of their own, found in the gaps, never the callers'.
    ASSERT_EQ(starts(db), (std::vector<uint32_t>{0x401000, 0x401005, 0x401020, 0x401040, 0x401045,
                                                 0x401060, 0x401100}));
    EXPECT_EQ(fn(db, 0x401100)->name, "exit");
    EXPECT_FALSE(item(db, 0x401025)->hasFlow);  // call exit
    EXPECT_EQ(item(db, 0x40102A), nullptr);     // the bytes after it are not code
    EXPECT_FALSE(item(db, 0x401000)->hasFlow);  // call die: die never returns
    EXPECT_EQ(fn(db, 0x401000)->chunks, (Chunks{{0x401000, 0x401005}}));
    EXPECT_FALSE(item(db, 0x401040)->hasFlow);  // an endless loop never returns either
    EXPECT_EQ(plain(item(db, 0x401100)), "jmp     [__imp_exit]");
    EXPECT_EQ(data(item(db, 0x401100)), (Refs{{0x403000, RefDataRead}}));
}

TEST(AutoAnalysis, ImportThunksAreNamedByTheImportEvenWhenTheLoaderDidNotFindThem) {
    Asm a(0x401000);
    a.call(0x401010).call(0x401020).ret();
    a.at(0x401010).raw({0xF2, 0xFF, 0x25}).rel32(0x403000);         // bnd jmp [puts slot]
    a.at(0x401020).raw({0xF3, 0x0F, 0x1E, 0xFA});                    // endbr64
    a.raw({0xF2, 0xFF, 0x25}).rel32(0x403008);                       // bnd jmp [free slot]
    Program p = program(Machine::X86_64, a, {section(".got", 0x403000, le64({0, 0}), false)});
    Import puts, freeImport;
    puts.name = "puts";
    puts.slotAddress = 0x403000;
    freeImport.name = "free";
    freeImport.slotAddress = 0x403008;
    p.imports = {puts, freeImport};
    HostDatabase db = analyse(p);
    EXPECT_EQ(fn(db, 0x401010)->name, "puts");
    EXPECT_EQ(fn(db, 0x401020)->name, "free");
    EXPECT_EQ(plain(item(db, 0x401000)), "call    puts");
}

// An .eh_frame section at `base`: one CIE ("zLR", pc-relative sdata4 pointers) and one FDE per
// entry; an FDE with `split` changes the frame state before its first advance (a .cold part),
// one with `lsda` points at language-specific data.
struct FrameEntry {
    uint32_t begin, size;
    bool split = false;
    uint32_t lsda = 0;
};

Bytes ehFrame(uint32_t base, const std::vector<FrameEntry>& entries) {
    Bytes out;
    auto u32at = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto put32 = [&](uint32_t v) {
        out.resize(out.size() + 4);
        u32at(out.size() - 4, v);
    };
    // CIE: version 1, "zLR", code alignment 1, data alignment -8, return address r16,
    // augmentation data (L and R: pc-relative sdata4), def_cfa rsp+8, offset r16 at cfa-8.
    put32(0);
    put32(0);
    for (int b : std::initializer_list<int>{1, 'z', 'L', 'R', 0, 1, 0x78, 16, 2, 0x1B, 0x1B, 0x0C, 7, 8, 0x90, 1, 0, 0})
        out.push_back(static_cast<uint8_t>(b));
    u32at(0, static_cast<uint32_t>(out.size() - 4));
    for (const FrameEntry& e : entries) {
        size_t start = out.size();
        put32(0);
        put32(static_cast<uint32_t>(out.size()));  // back to the CIE at 0
        put32(e.begin - (base + static_cast<uint32_t>(out.size())));
        put32(e.size);
        out.push_back(4);  // augmentation data: the LSDA pointer
        put32(e.lsda ? e.lsda - (base + static_cast<uint32_t>(out.size())) : 0);
        if (e.split) out.insert(out.end(), {0x0E, 0x10});  // def_cfa_offset 16
        else out.insert(out.end(), {0x41, 0x0E, 0x10});    // advance 1, def_cfa_offset 16
        while ((out.size() - start) % 4) out.push_back(0);  // nops
        u32at(start, static_cast<uint32_t>(out.size() - start - 4));
    }
    put32(0);  // terminator
    return out;
}

TEST(AutoAnalysis, TheUnwindTableGivesFunctionsTheirLandingPadsAndSplitParts) {
    Asm a(0x401000);
    a.ret();                                              // the entry point
    a.at(0x401010).movEax(1).jcc(JZ, 0x401030).ret();     // F: reached by nothing but its FDE
    a.at(0x401020).raw({0x31, 0xC0}).ret();               // F's landing pad
    a.at(0x401030).movEax(2).jmp(0x40101B);               // F's .cold part, back into F
    a.at(0x401040);
    // LSDA: no landing-pad base or type table, uleb128 call sites: [1, 1+5) lands at +0x10.
    Bytes lsda = {0xFF, 0xFF, 0x01, 4, 1, 5, 0x10, 0};
    Program p = program(Machine::X86_64, a,
                        {section(".eh_frame", 0x402000,
                                 ehFrame(0x402000, {{0x401010, 0x18, false, 0x403000},
                                                    {0x401030, 0x0A, true}}), false),
                         section(".gcc_except_table", 0x403000, lsda, false)});
    HostDatabase db = analyse(p);
    EXPECT_EQ(starts(db), (std::vector<uint32_t>{0x401000, 0x401010}));
    const HostFunction* f = fn(db, 0x401010);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->chunks, (Chunks{{0x401010, 0x40101C}, {0x401020, 0x401023}, {0x401030, 0x40103A}}));
}

TEST(AutoAnalysis, CodeInTheGapsBecomesAFunctionWhereItIsAPlausibleBody) {
    Asm a(0x401000);
    a.ret();
    a.at(0x401010).raw({0x0F, 0x1F, 0x44, 0, 0, 0x66, 0x90});  // nop [rax+rax], xchg ax,ax
    a.movEax(3).ret();                                          // 0x401017: a body
    a.at(0x401020).raw({0, 0, 0, 0});                           // zeros
    a.raw({0x48, 0x89, 0xC8, 0xFF, 0xFF});                      // mov rax, rcx; undecodable
    a.at(0x401030).raw({0x48, 0x89, 0xC8, 0x90, 0x90});         // mov rax, rcx; runs into int3
    a.at(0x401040).raw({0xB0, 0xC3});                           // mov al, 0xC3: its byte 2 is no start
    a.at(0x401050);
    HostDatabase db = analyse(program(Machine::X86_64, a));
    EXPECT_EQ(starts(db), (std::vector<uint32_t>{0x401000, 0x401017}));
    EXPECT_EQ(item(db, 0x401010), nullptr);
}

TEST(AutoAnalysis, DamagedUnwindTablesAreReadAsFarAsTheyParse) {
    Asm a(0x401000);
    a.ret();
    a.at(0x401010).movEax(1).ret();
    a.at(0x401020).movEax(2).ret();
    a.at(0x401030);
    Bytes good = ehFrame(0x402000, {{0x401010, 6}, {0x401020, 6}});
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        Bytes bytes = good;
        for (int k = 0; k < 3; ++k) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
        if (round % 3 == 0) bytes.resize(rng() % bytes.size());
        Program p = program(Machine::X86_64, a, {section(".eh_frame", 0x402000, bytes, false)});
        HostDatabase db = analyse(p);
        EXPECT_TRUE(fn(db, 0x401000));
    }
    // Cut in the middle of the second FDE: the first stays.
    Bytes cut(good.begin(), good.begin() + 0x18 + 0x18 + 8);
    Program p = program(Machine::X86_64, a, {section(".eh_frame", 0x402000, cut, false)});
    HostDatabase db = analyse(p);
    EXPECT_TRUE(fn(db, 0x401010));
}

TEST(AutoAnalysis, AnAbsoluteJumpTableGivesOneJumpReferencePerTarget) {
    Asm a(0x401000);
    a.raw({0x83, 0xFF, 0x03});                          // cmp edi, 3
    a.jcc(JA, 0x401040);                                // ja default
    a.raw({0x89, 0xFF});                                // mov edi, edi
    a.raw({0xFF, 0x24, 0xFD}).u32(0x402000);            // jmp [rdi*8+0x402000]
    a.at(0x401020).movEax(1).ret();
    a.at(0x401030).movEax(2).ret();
    a.at(0x401040).raw({0x31, 0xC0}).ret();             // default
    a.at(0x401050).movEax(5).ret();                     // beyond the bound: never read
    Bytes table = le64({0x401030, 0x401020, 0x401030, 0x401040, 0x401050});
    HostDatabase db = analyse(program(Machine::X86_64, a, {section(".rodata", 0x402000, table, false)}));

    // One reference per distinct target, in the order of the entries (case 0 first).
    const HostItem* jump = item(db, 0x40100B);
    ASSERT_NE(jump, nullptr);
    EXPECT_EQ(code(jump), (Refs{{0x401030, RefJumpNear}, {0x401020, RefJumpNear}, {0x401040, RefJumpNear}}));
    EXPECT_FALSE(jump->hasFlow);
    EXPECT_EQ(data(jump), (Refs{{0x402000, RefDataRead}}));
    // Beyond the bound: no case; nothing reaches it, so it is a function of its own.
    ASSERT_EQ(db.functions.size(), 2u);
    EXPECT_EQ(db.functions[1].start, 0x401050u);
    EXPECT_EQ(db.functions[0].chunks,
              (Chunks{{0x401000, 0x401012}, {0x401020, 0x401026}, {0x401030, 0x401036}, {0x401040, 0x401043}}));
}

TEST(AutoAnalysis, ARelativeJumpTableOfPositionIndependentCodeIsRead) {
    Asm a(0x1000);
    a.raw({0x83, 0xFF, 0x02});                          // cmp edi, 2
    a.raw({0x77, 0x2B});                                // ja 0x1030
    a.raw({0x48, 0x8D, 0x15}).rel32(0x2000);            // lea rdx, [rip+table]
    a.raw({0x48, 0x63, 0x04, 0xBA});                    // movsxd rax, dword [rdx+rdi*4]
    a.raw({0x48, 0x01, 0xD0});                          // add rax, rdx
    a.raw({0xFF, 0xE0});                                // jmp rax
    a.at(0x1020).movEax(1).ret();
    a.at(0x1028).movEax(2).ret();
    a.at(0x1030).raw({0xBE, 0x04, 0x20, 0, 0}).ret();   // mov esi, 0x2004: a number here
    Bytes table;
    for (int32_t e : {0x1020 - 0x2000, 0x1028 - 0x2000, 0x1030 - 0x2000})
        for (int i = 0; i < 4; ++i) table.push_back(static_cast<uint8_t>(static_cast<uint32_t>(e) >> (8 * i)));
    Program p = program(Machine::X86_64, a, {section(".rodata", 0x2000, table, false)});
    p.isPositionIndependent = true;
    HostDatabase db = analyse(p);

    EXPECT_EQ(code(item(db, 0x1013)), (Refs{{0x1020, RefJumpNear}, {0x1028, RefJumpNear}, {0x1030, RefJumpNear}}));
    EXPECT_EQ(data(item(db, 0x1013)), (Refs{{0x2000, RefDataRead}}));  // the jump reads its table
    EXPECT_EQ(data(item(db, 0x1005)), (Refs{{0x2000, RefDataOffset}}));
    EXPECT_TRUE(data(item(db, 0x1030)).empty());
    EXPECT_EQ(plain(item(db, 0x1030)), "mov     esi, 0x2004");
}

TEST(AutoAnalysis, AnI386JumpTableRelativeToThePcThunkBaseIsRead) {
    Asm a(0x1000);
    a.call(0x1040);                                   // call __x86.get_pc_thunk.bx
    a.raw({0x81, 0xC3}).u32(0x3000 - 0x1005);         // add ebx, ...: ebx = 0x3000
    a.raw({0x83, 0xF8, 0x02});                        // cmp eax, 2
    a.raw({0x77, 0x20});                              // ja 0x1030
    a.raw({0x8B, 0x94, 0x83}).u32(0xFFFFF000);        // mov edx, [ebx+eax*4-0x1000]
    a.raw({0x01, 0xDA});                              // add edx, ebx
    a.raw({0xFF, 0xE2});                              // jmp edx
    a.at(0x1020).movEax(1).ret();
    a.at(0x1028).movEax(2).ret();
    a.at(0x1030).raw({0x31, 0xC0}).ret();
    a.at(0x1040).raw({0x8B, 0x1C, 0x24}).ret();       // mov ebx, [esp]; ret
    Bytes table;
    for (uint32_t target : {0x1020u, 0x1028u, 0x1030u})
        for (int i = 0; i < 4; ++i) table.push_back(static_cast<uint8_t>((target - 0x3000u) >> (8 * i)));
    Program p = program(Machine::X86, a, {section(".rodata", 0x2000, table, false),
                                          section(".got.plt", 0x3000, Bytes(4, 0), false)});
    p.isPositionIndependent = true;
    HostDatabase db = analyse(p);
    EXPECT_EQ(code(item(db, 0x1019)), (Refs{{0x1020, RefJumpNear}, {0x1028, RefJumpNear}, {0x1030, RefJumpNear}}));
    EXPECT_EQ(data(item(db, 0x1019)), (Refs{{0x2000, RefDataRead}}));
    EXPECT_TRUE(data(item(db, 0x1005)).empty());  // position-independent: a number
}

TEST(AutoAnalysis, AnIndirectJumpWithoutABoundsCheckReadsNoTable) {
    Asm a(0x401000);
    a.raw({0x89, 0xFF});                                // mov edi, edi
    a.raw({0xFF, 0x24, 0xFD}).u32(0x402000);            // jmp [rdi*8+0x402000]
    a.at(0x401020).movEax(1).ret();
    HostDatabase db = analyse(program(Machine::X86_64, a, {section(".rodata", 0x402000, le64({0x401020}), false)}));
    EXPECT_TRUE(code(item(db, 0x401002)).empty());
    EXPECT_EQ(item(db, 0x401020), nullptr);
}

TEST(AutoAnalysis, I386CodeRelativeToItsGotBaseHasDataReferences) {
    Asm a(0x1000);
    a.call(0x1080);                                   // call __x86.get_pc_thunk.bx
    a.raw({0x81, 0xC3}).u32(0x3000 - 0x1005);         // add ebx, ...: ebx = 0x3000
    a.raw({0x8B, 0x83}).u32(0xFFFFF000);              // mov eax, [ebx-0x1000]
    a.raw({0x8D, 0x8B}).u32(0x10);                    // lea ecx, [ebx+0x10]
    a.raw({0x8B, 0x93}).u32(0x100);                   // mov edx, [ebx+0x100]: beyond the sections
    a.call(0x1040);
    a.ret();
    a.at(0x1040).raw({0x8B, 0x83}).u32(0xFFFFF000);   // another function: ebx is no base here
    a.call(0x104B);                                   // call next; pop eax; add eax, ...
    a.raw({0x58});
    a.raw({0x05}).u32(0x3000 - 0x104B);               // add eax, ...: eax = 0x3000
    a.raw({0x8B, 0x88}).u32(0x4);                     // mov ecx, [eax+0x4]
    a.raw({0x8B, 0x00});                              // mov eax, [eax]: eax is no base after it
    a.raw({0x8B, 0x80}).u32(0x4);                     // mov eax, [eax+0x4]
    a.ret();
    a.at(0x1080).raw({0x8B, 0x1C, 0x24}).ret();       // mov ebx, [esp]; ret
    Program p = program(Machine::X86, a, {section(".rodata", 0x2000, Bytes(16, 0), false),
                                          section(".got.plt", 0x3000, Bytes(32, 0), false)});
    p.isPositionIndependent = true;
    HostDatabase db = analyse(p);
    EXPECT_TRUE(data(item(db, 0x1005)).empty());
    EXPECT_EQ(data(item(db, 0x100B)), (Refs{{0x2000, RefDataRead}}));
    EXPECT_EQ(data(item(db, 0x1011)), (Refs{{0x3010, RefDataOffset}}));
    EXPECT_TRUE(data(item(db, 0x1017)).empty());
    EXPECT_TRUE(data(item(db, 0x1040)).empty());
    EXPECT_EQ(data(item(db, 0x1051)), (Refs{{0x3004, RefDataRead}}));
    EXPECT_TRUE(data(item(db, 0x1059)).empty());
}

TEST(AutoAnalysis, DataReferencesAreTypedAndShownByName) {
    Asm a(0x401000);
    a.raw({0x8B, 0x05}).rel32(0x403000);                // mov eax, [rip+0x403000]
    a.raw({0x89, 0x05}).rel32(0x403004);                // mov [rip+0x403004], eax
    a.raw({0x48, 0x8D, 0x3D}).rel32(0x402000);          // lea rdi, [rip+"Hello, world!"]
    a.raw({0x48, 0x8D, 0x35}).rel32(0x402010);          // lea rsi, [rip+"Hello, world!"] again
    a.raw({0xBA}).u32(0x402020);                        // mov edx, offset "%d"... too short: unk_
    a.raw({0x0F, 0xB6, 0x05}).rel32(0x403008);          // movzx eax, byte [rip+0x403008]
    a.raw({0x8B, 0x05}).rel32(0x403008);                // mov eax, [rip+0x403008]: named by the first access
    a.ret();
    Bytes rodata(0x30, 0);
    const char hello[] = "Hello, world!";
    std::copy(hello, hello + sizeof hello, rodata.begin());
    std::copy(hello, hello + sizeof hello, rodata.begin() + 0x10);
    rodata[0x20] = '%';
    rodata[0x21] = 'd';
    Program p = program(Machine::X86_64, a,
                        {section(".rodata", 0x402000, rodata, false), section(".data", 0x403000, Bytes(16, 0), false)});
    HostDatabase db = analyse(p);

    EXPECT_EQ(data(item(db, 0x401000)), (Refs{{0x403000, RefDataRead}}));
    EXPECT_EQ(plain(item(db, 0x401000)), "mov     eax, [dword_403000]");
    EXPECT_EQ(data(item(db, 0x401006)), (Refs{{0x403004, RefDataWrite}}));
    EXPECT_EQ(data(item(db, 0x40100C)), (Refs{{0x402000, RefDataOffset}}));
    EXPECT_EQ(plain(item(db, 0x40100C)), "lea     rdi, [aHelloWorld]");
    EXPECT_EQ(plain(item(db, 0x401013)), "lea     rsi, [aHelloWorld_0]");
    EXPECT_EQ(data(item(db, 0x40101A)), (Refs{{0x402020, RefDataOffset}}));
    EXPECT_EQ(plain(item(db, 0x40101A)), "mov     edx, offset unk_402020");
    EXPECT_EQ(plain(item(db, 0x40101F)), "movzx   eax, byte ptr [byte_403008]");
    EXPECT_EQ(plain(item(db, 0x401026)), "mov     eax, [byte_403008]");
    // Addresses outside every section are numbers, not references.
}

TEST(AutoAnalysis, CodeRelocationsDecideWhichConstantsAreAddresses) {
    Asm a(0x401000);
    a.raw({0x68}).u32(0x402000);   // push 0x402000, relocated
    a.raw({0x68}).u32(0x402004);   // push 0x402004, not relocated: a number
    a.raw({0xA1}).u32(0x402008);   // mov eax, [0x402008], relocated
    a.raw({0xA3}).u32(0x40200C);   // mov [0x40200C], eax, relocated
    a.raw({0x9A}).u32(0x401020).raw({0x08, 0x00});  // call far 0x8:0x401020
    a.ret();
    a.at(0x401020).raw({0xCB});    // retf
    Program p = program(Machine::X86, a, {section(".data", 0x402000, Bytes(16, 0), false)});
    for (uint64_t at : {0x401001, 0x40100B, 0x401010}) {
        Relocation r;
        r.address = at;
        r.size = 4;
        p.relocations.push_back(r);
    }
    HostDatabase db = analyse(p);
    EXPECT_EQ(data(item(db, 0x401000)), (Refs{{0x402000, RefDataOffset}}));
    EXPECT_TRUE(data(item(db, 0x401005)).empty());
    EXPECT_EQ(plain(item(db, 0x401005)), "push    0x402004");
    EXPECT_EQ(data(item(db, 0x40100A)), (Refs{{0x402008, RefDataRead}}));
    EXPECT_EQ(data(item(db, 0x40100F)), (Refs{{0x40200C, RefDataWrite}}));
    EXPECT_EQ(code(item(db, 0x401014)), (Refs{{0x401020, RefCallFar}}));
    // Relocations inside instructions are no pointer slots.
    for (const HostItem& it : db.items) EXPECT_TRUE(it.boundary);
}

TEST(AutoAnalysis, PositionIndependentCodeTakesNoConstantForAnAddress) {
    Asm a(0x1000);
    a.raw({0xBF}).u32(0x2000);                          // mov edi, 0x2000
    a.raw({0x8B, 0x04, 0x85}).u32(0x2000);              // mov eax, [rax*4+0x2000]
    a.ret();
    Program p = program(Machine::X86_64, a, {section(".data", 0x2000, Bytes(16, 0), false)});
    p.isPositionIndependent = true;
    HostDatabase db = analyse(p);
    for (const HostItem& it : db.items) EXPECT_TRUE(it.data.empty()) << plain(&it);
    p.isPositionIndependent = false;
    HostDatabase fixed = analyse(p);
    EXPECT_EQ(data(item(fixed, 0x1000)), (Refs{{0x2000, RefDataOffset}}));
    EXPECT_EQ(data(item(fixed, 0x1005)), (Refs{{0x2000, RefDataRead}}));
}

TEST(AutoAnalysis, RelocatedPointerSlotsAreDataItemsWithOneOffsetReference) {
    Asm a(0x1000);
    a.raw({0x48, 0x8D, 0x05}).rel32(0x3000);            // lea rax, [rip+vtable]
    a.ret();
    a.at(0x1010).movEax(1).ret();                       // f1
    a.at(0x1020).movEax(2).ret();                       // only a slot points here
    Program p = program(Machine::X86_64, a, {section(".data.rel.ro", 0x3000, Bytes(24, 0), false)});
    p.isPositionIndependent = true;
    p.symbols = {function("f1", 0x1010)};
    Relocation r1, r2, imp;
    r1.address = 0x3000;
    r1.target = 0x1010;
    r1.size = 8;
    r2.address = 0x3008;
    r2.target = 0x1020;
    r2.size = 8;
    imp.address = 0x3010;
    imp.size = 8;
    imp.isImportSlot = true;
    p.relocations = {r1, r2, imp};
    HostDatabase db = analyse(p);

    ASSERT_EQ(starts(db), (std::vector<uint32_t>{0x1000, 0x1010, 0x1020}));
    EXPECT_EQ(fn(db, 0x1020)->name, "sub_1020");
    const HostItem* slot = item(db, 0x3000);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->size, 8u);
    EXPECT_FALSE(slot->boundary);
    EXPECT_EQ(data(slot), (Refs{{0x1010, RefDataOffset}}));
    EXPECT_EQ(plain(slot), "dq      offset f1");
    EXPECT_EQ(data(item(db, 0x3008)), (Refs{{0x1020, RefDataOffset}}));
    const HostItem* importSlot = item(db, 0x3010);
    ASSERT_NE(importSlot, nullptr);
    EXPECT_TRUE(importSlot->data.empty());
    EXPECT_FALSE(importSlot->boundary);
    EXPECT_EQ(plain(item(db, 0x1000)), "lea     rax, [off_3000]");
}

TEST(AutoAnalysis, WithoutRelocationsAlignedFunctionAddressesInDataAreSlots) {
    Asm a(0x401000);
    a.call(0x401010).ret();
    a.at(0x401010).ret();
    Bytes values = le64({0x401010, 0x401011});
    Bytes misaligned(12, 0);
    for (int i = 0; i < 8; ++i) misaligned[4 + i] = static_cast<uint8_t>(uint64_t{0x401010} >> (8 * i));
    HostDatabase db = analyse(program(Machine::X86_64, a,
                                      {section(".data", 0x403000, values, false),
                                       section(".data2", 0x404000, misaligned, false)}));
    const HostItem* slot = item(db, 0x403000);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(data(slot), (Refs{{0x401010, RefDataOffset}}));
    EXPECT_FALSE(slot->boundary);
    EXPECT_EQ(item(db, 0x403008), nullptr);  // not a function start
    EXPECT_EQ(item(db, 0x404004), nullptr);  // not aligned
}

TEST(AutoAnalysis, CodeWhoseAddressIsTakenBecomesAFunction) {
    Asm a(0x401000);
    a.raw({0x48, 0x8D, 0x3D}).rel32(0x40101A);  // lea rdi, [rip+callback]
    a.call(0x40100C);                            // call $+5: loads the instruction pointer
    a.raw({0x58});                               // pop rax
    a.raw({0x48, 0x8D, 0x1D}).rel32(0x401030);   // lea rbx, [rip+zeros]
    a.ret();
    a.at(0x40101A).movEax(7).ret();
    a.at(0x401030).raw({0x00, 0x00, 0x00, 0x00});  // zeros whose address is taken: data
    HostDatabase db = analyse(program(Machine::X86_64, a));
    ASSERT_EQ(starts(db), (std::vector<uint32_t>{0x401000, 0x40101A}));
    EXPECT_EQ(db.functions[1].name, "sub_40101A");
    EXPECT_EQ(plain(item(db, 0x401000)), "lea     rdi, [sub_40101A]");
    EXPECT_EQ(code(item(db, 0x401007)), (Refs{{0x40100C, RefCallNear}}));
}

TEST(AutoAnalysis, RefusesAnImageAbove4GiB) {
    Asm a(0x140001000);
    a.ret();
    Program p = program(Machine::X86_64, a);
    p.path = "big.exe";
    Result<HostDatabase> analysed = analyseProgram(p);
    ASSERT_FALSE(analysed);
    std::string error = analysed.error().text();
    EXPECT_NE(error.find("big.exe"), std::string::npos);
    EXPECT_NE(error.find("4 GiB"), std::string::npos);
}

TEST(AutoAnalysis, ReportsProgressUpToAHundred) {
    Asm a(0x401000);
    a.ret();
    std::vector<unsigned> seen;
    ASSERT_TRUE(analyseProgram(program(Machine::X86_64, a), [&](unsigned percent) { seen.push_back(percent); }));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0u);
    EXPECT_EQ(seen.back(), 100u);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
}

TEST(AutoAnalysis, DemangledNamesOfFunctionsGoIntoTheDatabase) {
    Asm a(0x401000);
    a.call(0x401010).ret();
    a.at(0x401010).ret();
    Program p = program(Machine::X86_64, a);
    p.symbols = {function("main", 0x401000), function("_ZN3app4initEv", 0x401010)};
    HostDatabase db = analyse(p);
    EXPECT_EQ(db.demangled.size(), 1u);
    EXPECT_EQ(db.demangled["_ZN3app4initEv"], "app::init(void)");
}

TEST(AutoAnalysis, EverySymbolAtAFunctionStartIsOneOfItsNames) {
    Asm a(0x401000);
    a.call(0x401010).call(0x401020).ret();
    a.at(0x401010).ret();
    a.at(0x401020).ret();
    Program p = program(Machine::X86_64, a);
    // The complete and base destructors share one body; the host's name stays the best symbol
    // (a function before another, the first in table order).
    Symbol label;
    label.name = "label_at_d";
    label.address = 0x401010;
    Symbol section;
    section.name = ".text";
    section.address = 0x401020;
    p.symbols = {function("main", 0x401000), label, function("_ZN1SD1Ev", 0x401010),
                 function("_ZN1SD2Ev", 0x401010), function("only", 0x401020), section};
    HostDatabase db = analyse(p);
    ASSERT_EQ(db.functions.size(), 3u);
    EXPECT_TRUE(db.functions[0].names.empty());
    EXPECT_EQ(db.functions[1].name, "_ZN1SD1Ev");
    EXPECT_EQ(db.functions[1].names,
              (std::vector<Name>{"_ZN1SD1Ev", "label_at_d", "_ZN1SD2Ev"}));
    EXPECT_TRUE(db.functions[2].names.empty());
}

TEST(AutoAnalysis, StringLiteralsThatCodeRefersToAreKeptWithTheirContents) {
    Asm a(0x401000);
    const uint64_t targets[] = {0x402000, 0x402010, 0x402020, 0x402030, 0x402040,
                                0x402050, 0x402060, 0x402070, 0x403000, 0x401000};
    for (uint64_t t : targets) a.raw({0x48, 0x8D, 0x3D}).rel32(t);  // lea rdi, [rip+t]
    a.ret();
    Bytes rodata(0x80, 0);
    auto put = [&](size_t at, const std::string& text) { std::copy(text.begin(), text.end(), rodata.begin() + at); };
    put(0x00, "two words\n");
    put(0x10, "caf\xc3\xa9 \xe2\x82\xac");  // UTF-8
    put(0x20, "x");                          // one character: none
    put(0x30, "ab\x01");                      // a control byte: none
    put(0x40, "bad \xc3\x28");                  // broken UTF-8: none
    put(0x50, "\xc0\xaf!");                     // an overlong form: none
    put(0x60, "\x30\x10\x40");                   // the pointer 0x401030 in its low bytes: none
    put(0x70, "end");                        // runs to the end of the section without a zero
    rodata.resize(0x73);
    Bytes big(MaxStringLiteral + 100, 'q');
    big.push_back(0);
    Program p = program(Machine::X86_64, a,
                        {section(".rodata", 0x402000, rodata, false),
                         section(".big", 0x403000, big, false)});
    HostDatabase db = analyse(p);
    std::map<uint32_t, std::string> expected = {
        {0x402000, "two words\n"},
        {0x402010, "caf\xc3\xa9 \xe2\x82\xac"},
        {0x403000, std::string(MaxStringLiteral, 'q')},
    };
    EXPECT_EQ(db.strings, expected);
    // The JSON host database carries them, and its host answers as the program's.
    Result<HostDatabase> back = parseHostDatabase(writeHostDatabaseJson(db), "back.json");
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(back.value().strings, expected);
}

TEST(AutoAnalysis, TheZeroFilledRestOfACodeSectionIsNoCode) {
    Asm a(0x401000);
    a.raw({0x90});  // nop, then nothing the file holds
    Program p = program(Machine::X86_64, a);
    p.sections[0].size = 0xE0000000;  // a huge zero-filled tail costs nothing
    HostDatabase db = analyse(p);
    ASSERT_EQ(db.items.size(), 1u);
    EXPECT_FALSE(db.items[0].hasFlow);
}

TEST(AutoAnalysis, RandomCodeGivesADatabaseTheJsonReaderAccepts) {
    std::mt19937 rng(20261222);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        Asm text(0x401000);
        size_t size = 256 + rng() % 4096;
        for (size_t i = 0; i < size; ++i) {
            // Mostly call, jump and common opcodes, so that the descent goes far.
            static const uint8_t common[] = {0xE8, 0xE9, 0xEB, 0x74, 0x75, 0xC3, 0xFF, 0x8B, 0x89,
                                             0x48, 0x0F, 0x83, 0x8D, 0x90, 0x05, 0x25};
            text.bytes.push_back(rng() % 3 ? common[rng() % sizeof common] : static_cast<uint8_t>(rng()));
        }
        Bytes data(512);
        for (uint8_t& b : data) b = static_cast<uint8_t>(rng() % 4 ? 0 : rng());
        Program p = program(round % 2 ? Machine::X86 : Machine::X86_64, text,
                            {section(".data", 0x402000, data, false)});
        p.isPositionIndependent = round % 3 == 0;
        for (int k = 0; k < 8; ++k) {
            p.symbols.push_back(function(("f" + std::to_string(k)).c_str(), 0x401000 + rng() % size));
            Relocation r;
            r.address = 0x402000 + 8 * (rng() % 60);
            r.size = p.pointerSize();
            r.target = rng() % 2 ? 0x401000 + rng() % size : 0;
            p.relocations.push_back(r);
        }
        std::sort(p.relocations.begin(), p.relocations.end(),
                  [](const Relocation& x, const Relocation& y) { return x.address < y.address; });
        HostDatabase db = analyse(p);
        std::string json = writeHostDatabaseJson(db);
        Result<HostDatabase> back = parseHostDatabase(json, "random.json");
        ASSERT_TRUE(back.ok()) << back.error().text();
        EXPECT_EQ(writeHostDatabaseJson(back.value()), json);
        for (const HostItem& it : db.items) {
            if (it.hasFlow) {
                EXPECT_NE(item(db, it.flow), nullptr) << std::hex << it.ea;
            }
            for (const HostReference& r : it.code) EXPECT_NE(item(db, r.target), nullptr) << std::hex << it.ea;
        }
    }
}

TEST(AutoAnalysis, ItemsPackedOnSeveralThreadsAreTheItemsOfOneThread) {
    // Enough instructions for several threads to format stretches of their own, with pointer
    // slots in a data section between two code sections (slots fall inside a middle stretch)
    // and at the end: the packed items, on any number of threads, are the items built one by
    // one, in the same order.
    std::mt19937 rng(7);
    Asm first(0x401000), second(0x481000);
    for (Asm* text : {&first, &second}) {
        const uint64_t end = text->base + 0x60000;
        while (text->here() + 16 < end) {
            text->movEax(static_cast<uint32_t>(rng()));
            if (rng() % 8 == 0) text->call(text->base + 16 * (rng() % 0x4000));
            if (rng() % 16 == 0) text->ret();
        }
        text->ret();
    }
    Bytes slots, tail;
    for (int k = 0; k < 64; ++k) {
        const uint64_t target = first.base + 16 * (rng() % 0x4000);
        for (int i = 0; i < 8; ++i) slots.push_back(static_cast<uint8_t>(target >> (8 * i)));
        for (int i = 0; i < 8; ++i) tail.push_back(static_cast<uint8_t>(target >> (8 * i)));
    }
    Program p = program(Machine::X86_64, first,
                        {section(".data", 0x470000, slots, false), section(".text2", second.base, second.bytes, true),
                         section(".data2", 0x4F0000, tail, false)});
    for (int k = 0; k < 64; ++k)
        for (uint64_t at : {0x470000u + 8u * k, 0x4F0000u + 8u * k}) {
            Relocation r;
            r.address = at;
            r.size = 8;
            uint64_t target = 0;
            const Bytes& from = at < 0x4F0000 ? slots : tail;
            for (int i = 0; i < 8; ++i) target |= uint64_t{from[8 * k + i]} << (8 * i);
            r.target = target;
            p.relocations.push_back(r);
        }
    std::sort(p.relocations.begin(), p.relocations.end(),
              [](const Relocation& x, const Relocation& y) { return x.address < y.address; });
    Result<HostDatabase> analysedOnce = analyseProgram(p, {}, 1);
    ASSERT_TRUE(analysedOnce) << analysedOnce.error().text();
    const HostDatabase& one = analysedOnce.value();
    ASSERT_GT(one.items.size(), 60000u);
    EXPECT_TRUE(one.packed.empty());
    const std::string expected = writeHostDatabaseJson(one);
    for (unsigned threads : {2u, 3u, 5u}) {
        SCOPED_TRACE(threads);
        Result<HostDatabase> analysed = analyseProgram(p, {}, threads, ItemForm::Packed);
        ASSERT_TRUE(analysed) << analysed.error().text();
        HostDatabase& packed = analysed.value();
        EXPECT_TRUE(packed.items.empty());
        ASSERT_EQ(packed.packed.size(), one.items.size());
        EXPECT_EQ(writeHostDatabaseJson(packed), expected);
        unpackItems(packed);
        EXPECT_EQ(writeHostDatabaseJson(packed), expected);

        // The items without lines, each made when asked for: the same database, and the host
        // hands out the same lines, from several threads at once.
        Result<HostDatabase> lazy = analyseProgram(std::make_shared<Program>(p), {}, threads);
        ASSERT_TRUE(lazy) << lazy.error().text();
        ASSERT_TRUE(lazy.value().lines);
        EXPECT_EQ(writeHostDatabaseJson(lazy.value()), expected);
        ScriptedUi ui;
        DatabaseHost host(std::move(lazy).value(), ui);
        std::vector<std::unique_ptr<HostServices>> views;
        for (unsigned t = 0; t < threads; ++t) views.push_back(host.concurrentView(ui));
        std::vector<size_t> wrong(threads, 0);
        runParts(threads, [&](size_t t) {
            for (size_t i = t; i < one.items.size(); i += threads)
                if (views[t]->disassemblyLine(one.items[i].ea) != one.items[i].line.substr(0, 255)) ++wrong[t];
        });
        for (unsigned t = 0; t < threads; ++t) EXPECT_EQ(wrong[t], 0u) << "thread " << t;
    }
}
