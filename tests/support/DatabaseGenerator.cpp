/*
 * Builds synthetic host databases for tests: random ones from a seed, and regular ones whose size
 * the caller picks to stress a single shape of code. The random generator works in two passes. The
 * first fixes the address, kind and size of every instruction and the places of the data; the
 * second writes the items with their references, which may point forward and so need the finished
 * layout. Both passes draw from one random sequence, so a draw added or moved changes what is
 * generated after it. The regular builders use no randomness and compute their addresses directly.
 */
#include "support/DatabaseGenerator.h"

#include "host/HostServices.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace qm::test {

namespace {

/// splitmix64: small, fast, the same everywhere.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    /// Uniform in [0, n); 0 when n is 0.
    uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(next() % n); }
    // Both ends are included, and lo must not exceed hi, since the width is computed unsigned.
    uint32_t between(uint32_t lo, uint32_t hi) { return lo + below(hi - lo + 1); }
    // 0 never succeeds and 100 always does, but either way one number is drawn from the sequence.
    bool percent(uint32_t p) { return below(100) < p; }

private:
    uint64_t state_;
};

// What an instruction does to control flow or which data it refers to. The order must match
// Weights, which is indexed by these values; Count gives its size and is no real kind.
enum class Kind {
    Plain,
    Ret,
    CondJump,
    CondToNext,
    CondToSelf,
    Jump,
    SelfJump,
    TailJump,
    CallStart,
    FarCall,
    CallBody,
    CallOrphan,
    CallRegister,
    NoReturnCall,
    MultiJump,
    DataFunction,
    DataTable,
    DataTableMiddle,
    DataPlain,
    DataBody,
    Count
};

// Relative frequency of each kind inside a function body.
constexpr uint32_t Weights[static_cast<int>(Kind::Count)] = {
    40,  // Plain
    3,   // Ret
    12,  // CondJump
    1,   // CondToNext
    1,   // CondToSelf
    5,   // Jump
    1,   // SelfJump
    1,   // TailJump
    8,   // CallStart
    1,   // FarCall
    2,   // CallBody
    1,   // CallOrphan
    2,   // CallRegister
    1,   // NoReturnCall
    2,   // MultiJump
    3,   // DataFunction
    2,   // DataTable
    1,   // DataTableMiddle
    3,   // DataPlain
    1,   // DataBody
};

// Picks a kind in proportion to its weight by subtracting weights until the draw fits. The weights
// add up to 91: a draw of 41 passes Plain (40), leaves 1, and lands in Ret.
Kind randomKind(Rng& rng) {
    uint32_t total = 0;
    for (uint32_t w : Weights) total += w;
    uint32_t r = rng.below(total);
    for (int k = 0; k < static_cast<int>(Kind::Count); ++k) {
        if (r < Weights[k]) return static_cast<Kind>(k);
        r -= Weights[k];
    }
    return Kind::Plain;
}

// One laid-out instruction. Exactly one of function and run is 0 or more, and that tells which
// index vector the position in index refers to.
struct Ins {
    Kind kind = Kind::Plain;
    uint32_t ea = 0;
    uint32_t size = 1;
    int function = -1;  // index of the owning function, -1 for orphan code
    int run = -1;       // index of the orphan run
    uint32_t index = 0; // position inside its function or run
    bool fallsOut = false;  // last instruction of an orphan run that flows into a function
};

// Covers the addresses from start up to, but not including, end; its instructions lie back to
// back.
struct Function {
    uint32_t start = 0;
    uint32_t end = 0;
    std::vector<uint32_t> ins;  // indices into the instruction list
};

struct Run {
    std::vector<uint32_t> ins;
};

// Addresses of adjacent four-byte slots. There is at least one, and the first is the table's
// start.
struct Table {
    std::vector<uint32_t> slots;  // addresses
};

// The size is settled during layout, before the bytes exist, so fill must produce exactly as many.
// The 1 or 3 drawn for Ret later selects its encoding, and the 2 of CallRegister fits its two
// fixed bytes.
uint32_t sizeOf(Kind k, Rng& rng) {
    switch (k) {
        case Kind::Plain: return rng.between(1, 6);
        case Kind::Ret: return rng.percent(80) ? 1 : 3;
        case Kind::CondJump:
        case Kind::CondToNext:
        case Kind::CondToSelf: return rng.percent(70) ? 2 : 6;
        case Kind::Jump:
        case Kind::SelfJump:
        case Kind::TailJump: return rng.percent(60) ? 2 : 5;
        case Kind::CallRegister: return 2;
        case Kind::MultiJump: return 7;
        case Kind::DataFunction:
        case Kind::DataTable:
        case Kind::DataTableMiddle:
        case Kind::DataPlain:
        case Kind::DataBody: return rng.between(5, 7);
        default: return 5;
    }
}

const char* const PlainMnemonics[] = {"mov", "push", "pop", "add", "xor", "lea", "cmp",
                                      "test", "sub", "inc", "and", "or", "shl", "imul"};
const char* const Registers[] = {"eax", "ebx", "ecx", "edx", "esi", "edi", "ebp"};
const char* const CondMnemonics[] = {"jz", "jnz", "jb", "jnb", "ja", "jbe", "jl",
                                     "jge", "jle", "jg", "js", "jns", "jo", "jp"};

// Padded to eight digits, unlike hexName, which prints as few digits as the value needs.
std::string hex8(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

std::string hexName(const char* prefix, uint32_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%X", prefix, v);
    return buf;
}

/// A colour-tagged mnemonic, as the host writes it.
std::string tagged(const std::string& text, char colour) {
    // The colour character follows both the opening \x01 and the closing \x02, so the two must
    // agree.
    return std::string("\x01") + colour + text + "\x02" + colour;
}

/// An address tag and a name, as the host writes a reference.
std::string nameRef(uint32_t target, const char* prefix) {
    // For target 0x1000 and prefix "sub_" this gives the \x01( tag, the digits 00001000 and then
    // the tagged name sub_1000.
    return std::string("\x01(") + hex8(target) + tagged(hexName(prefix, target), '\x06');
}

// Six draws in a hundred give an odd mnemonic that tests how the text is parsed; the others pick
// evenly from the table.
std::string conditionalMnemonic(Rng& rng) {
    uint32_t r = rng.below(100);
    if (r < 3) return "j\xe9z";                 // a character above 0x7F
    if (r < 5) return "jnz\tshort";             // a tab is no blank
    if (r < 6) return "jumpifnotzeroxyz";       // longer than the 15 characters kept
    return CondMnemonics[rng.below(sizeof CondMnemonics / sizeof *CondMnemonics)];
}

// Good for one run, because run moves the database out. addr_ is the layout cursor, and the
// vectors filled by layOut are what fill reads.
class Generator {
public:
    explicit Generator(const GeneratorOptions& o) : o_(o), rng_(o.seed) {}

    HostDatabase run() {
        layOut();
        fill();
        return std::move(db_);
    }

private:
    // Places an instruction at the cursor and moves the cursor past it. Returns an index rather
    // than a reference because ins_ may reallocate as it grows.
    uint32_t addIns(Kind k, int function, int run, uint32_t index) {
        Ins in;
        in.kind = k;
        in.ea = addr_;
        in.size = sizeOf(k, rng_);
        in.function = function;
        in.run = run;
        in.index = index;
        addr_ += in.size;
        ins_.push_back(in);
        return static_cast<uint32_t>(ins_.size() - 1);
    }

    // Lays out code that belongs to no function: one to six instructions, plus a return in half of
    // the cases. Plain and CallStart stand twice in the table and so come up twice as often.
    void orphanRun() {
        Run r;
        int runIndex = static_cast<int>(runs_.size());
        uint32_t n = rng_.between(1, 6);
        static const Kind kinds[] = {Kind::Plain, Kind::Plain, Kind::CallStart, Kind::CallStart,
                                     Kind::CondJump, Kind::Jump, Kind::DataFunction,
                                     Kind::CallBody, Kind::FarCall};
        for (uint32_t i = 0; i < n; ++i) {
            Kind k = kinds[rng_.below(sizeof kinds / sizeof *kinds)];
            r.ins.push_back(addIns(k, -1, runIndex, i));
        }
        // The run either ends in a return or falls into the start of the function after it.
        if (rng_.percent(50)) r.ins.push_back(addIns(Kind::Ret, -1, runIndex, n));
        else ins_[r.ins.back()].fallsOut = true;
        // runIndex was taken before this push, so it is the position the run gets here.
        runs_.push_back(std::move(r));
    }

    // Lays out the functions, with orphan runs or gaps between them, then the data. The data
    // starts at a multiple of 0x1000, at least 0x1000 bytes on: code ending at 0x401234 puts it at
    // 0x403000.
    void layOut() {
        addr_ = o_.base;
        for (uint32_t f = 0; f < o_.functionCount; ++f) {
            // A gap is drawn only when no orphan run was placed. A run that falls out must end
            // exactly where the next function starts, so nothing may come between them.
            if (rng_.percent(o_.orphanPercent)) orphanRun();
            else if (!ins_.empty() && rng_.percent(20)) addr_ += rng_.between(1, 16);  // a gap
            Function fn;
            fn.start = addr_;
            // minInstructions has to be at least 1, since target selection reads the first
            // instruction of a function without checking.
            uint32_t n = rng_.between(o_.minInstructions, o_.maxInstructions);
            for (uint32_t i = 0; i < n; ++i) {
                // The last instruction is a return in at least 85 of 100 cases; otherwise the
                // function may flow on past its end.
                Kind k = i + 1 == n ? (rng_.percent(85) ? Kind::Ret : randomKind(rng_))
                                    : randomKind(rng_);
                // Kinds that would cut off the rest of the body become Plain, except in the last
                // position. Jump and MultiJump can stay because onwardTarget sends them forward.
                if (o_.reachableBodies && i + 1 < n &&
                    (k == Kind::Ret || k == Kind::NoReturnCall || k == Kind::TailJump ||
                     k == Kind::SelfJump))
                    k = Kind::Plain;
                fn.ins.push_back(addIns(k, static_cast<int>(f), -1, i));
            }
            fn.end = addr_;
            functions_.push_back(std::move(fn));
        }
        // Orphan runs that would fall into a function start need one after them.
        for (Ins& in : ins_)
            if (in.fallsOut && in.ea + in.size >= addr_) in.fallsOut = false;

        // Data: pointer tables, then plain data.
        addr_ = (addr_ + 0x1FFF) & ~0xFFFu;
        // Each table has one to six slots and its own entry in tables_, even when the next table
        // follows without a gap.
        for (uint32_t t = 0; t < o_.tableCount; ++t) {
            Table table;
            uint32_t n = rng_.between(1, 6);
            for (uint32_t i = 0; i < n; ++i) {
                table.slots.push_back(addr_);
                addr_ += 4;
            }
            tables_.push_back(std::move(table));
            // In 60 of 100 cases a separate four-byte item follows the table; otherwise the next
            // data begins right behind the last slot.
            if (rng_.percent(60)) {
                boundaries_.push_back(addr_);
                addr_ += 4;
            }
        }
        // There are always six of these, so fill can pick one without checking for an empty list.
        for (uint32_t i = 0; i < 6; ++i) {
            plainData_.push_back(addr_);
            addr_ += 4;
        }
    }

    uint32_t functionStart(uint32_t f) const { return functions_[f].start; }
    uint32_t randomFunction() { return rng_.below(static_cast<uint32_t>(functions_.size())); }

    /// An instruction address inside function f near position `from`.
    uint32_t localTarget(uint32_t f, uint32_t from) {
        const Function& fn = functions_[f];
        uint32_t n = static_cast<uint32_t>(fn.ins.size());
        uint32_t lo = 0;
        uint32_t hi = n - 1;
        // A jumpReach of 0 leaves the whole function open. With reach 4, position 2 and 20
        // instructions the range is 0 to 6; the comparison keeps the unsigned subtraction from
        // wrapping below zero.
        if (o_.jumpReach != 0) {
            lo = from > o_.jumpReach ? from - o_.jumpReach : 0;
            hi = std::min(n - 1, from + o_.jumpReach);
        }
        return ins_[fn.ins[rng_.between(lo, hi)]].ea;
    }

    /// Any instruction of a function other than its first (or its only one).
    uint32_t bodyAddress() {
        // The function is drawn afresh, so it can be the one the reference comes from.
        const Function& fn = functions_[randomFunction()];
        uint32_t i = fn.ins.size() > 1 ? rng_.between(1, static_cast<uint32_t>(fn.ins.size() - 1)) : 0;
        return ins_[fn.ins[i]].ea;
    }

    /// A jump target for an instruction of an orphan run: inside the run.
    uint32_t runTarget(const Ins& in) {
        const Run& r = runs_[static_cast<size_t>(in.run)];
        return ins_[r.ins[rng_.below(static_cast<uint32_t>(r.ins.size()))]].ea;
    }

    uint32_t jumpTarget(const Ins& in) {
        // The function index is -1 for orphan code, so it must be tested before the cast to
        // unsigned.
        if (in.function >= 0) return localTarget(static_cast<uint32_t>(in.function), in.index);
        return runTarget(in);
    }

    /// For a jump that ends the flow: with reachable bodies, forward within the function (the
    /// next instruction or a little further), so that the code after it stays reachable.
    uint32_t onwardTarget(const Ins& in) {
        if (!o_.reachableBodies || in.function < 0) return jumpTarget(in);
        const Function& fn = functions_[static_cast<size_t>(in.function)];
        uint32_t n = static_cast<uint32_t>(fn.ins.size());
        // One to eight instructions ahead, capped at the last. At index 5 of 10, a draw of 3 gives
        // 9 and a draw of 6 is cut back to 9; the last instruction can only target itself.
        uint32_t hi = std::min(n - 1, in.index + 1 + rng_.below(8));
        return ins_[fn.ins[std::max(hi, std::min(n - 1, in.index + 1))]].ea;
    }

    std::string randomBytes(uint32_t n) {
        std::string b;
        for (uint32_t i = 0; i < n; ++i) b.push_back(static_cast<char>(rng_.below(256)));
        return b;
    }

    // Mixes name styles: 55 in 100 are address names, 10 empty, 15 mangled, 15 plain and 5
    // overlong. It draws numbers and may add to db_.demangled, so the order of calls matters.
    std::string name(uint32_t f) {
        uint32_t r = rng_.below(100);
        uint32_t start = functions_[f].start;
        if (r < 55) return hexName("sub_", start);
        if (r < 65) return "";
        if (r < 80) {
            // The name depends on f % 7, so functions 3 and 10 can share _ZN3app3initEv; both then
            // store the same demangled text.
            std::string mangled = "_ZN3app" + std::to_string(f % 7) + "initEv";
            db_.demangled[mangled] = "app::init" + std::to_string(f % 7) + "(void)";
            return mangled;
        }
        if (r < 95) return "func_" + std::to_string(f);
        // Grows to at least 300 characters and holds a byte above 0x7F, to exercise length limits
        // and signed characters.
        std::string longName = "very_long_name_\xe9_";
        while (longName.size() < 300) longName += std::to_string(start);
        return longName;
    }

    // Turns the finished layout into host items and functions. Needs layOut to have run, as
    // targets are looked up in the completed vectors.
    void fill() {
        for (Ins& in : ins_) {
            HostItem item;
            item.ea = in.ea;
            item.size = in.size;
            item.boundary = rng_.percent(90);
            uint32_t next = in.ea + in.size;
            // Control passes to the next instruction unless a case below clears this.
            bool flow = true;
            // Drawn for every instruction, though Ret and CallRegister replace the result with
            // real encodings of the same length.
            std::string bytes = randomBytes(in.size);
            std::string line;
            auto code = [&item](uint32_t target, int type) { item.code.push_back({target, type}); };
            auto data = [&item](uint32_t target, int type) { item.data.push_back({target, type}); };
            switch (in.kind) {
                case Kind::Plain: {
                    std::string m = PlainMnemonics[rng_.below(sizeof PlainMnemonics / sizeof *PlainMnemonics)];
                    line = tagged(m, '\x05') + "     " + Registers[rng_.below(7)] + ", " +
                           Registers[rng_.below(7)];
                    // Now and then a code item shows a data directive with no colour tags, so a
                    // reader cannot count on finding a mnemonic.
                    if (rng_.percent(5)) line = "db \"text\", 0";
                    break;
                }
                case Kind::Ret:
                    // The longer form holds a zero byte, so its length is given explicitly;
                    // otherwise the string would stop after two bytes.
                    bytes = in.size == 1 ? std::string("\xc3") : std::string("\xc2\x08\x00", 3);
                    line = tagged("retn", '\x05');
                    flow = false;
                    break;
                case Kind::CondJump:
                case Kind::CondToNext:
                case Kind::CondToSelf: {
                    uint32_t t = in.kind == Kind::CondToNext ? next
                                 : in.kind == Kind::CondToSelf ? in.ea
                                                                : jumpTarget(in);
                    // Only for jumps inside functions. bodyAddress may also pick the same
                    // function, so not every such jump leaves it.
                    if (in.kind == Kind::CondJump && in.function >= 0 && rng_.percent(3))
                        t = bodyAddress();  // into another function's body
                    code(t, 19);
                    line = tagged(conditionalMnemonic(rng_), '\x05') + "      short " + nameRef(t, "loc_");
                    break;
                }
                case Kind::Jump:
                case Kind::SelfJump:
                case Kind::TailJump: {
                    uint32_t t = in.kind == Kind::SelfJump ? in.ea
                                 : in.kind == Kind::TailJump ? functionStart(randomFunction())
                                                              : onwardTarget(in);
                    // One jump in ten carries the other reference type, so code that handles only
                    // 19 shows up.
                    code(t, rng_.percent(90) ? 19 : 18);
                    line = tagged("jmp", '\x05') + "     " + nameRef(t, "loc_");
                    flow = false;
                    break;
                }
                case Kind::CallStart:
                case Kind::FarCall:
                case Kind::NoReturnCall: {
                    uint32_t t = functionStart(randomFunction());
                    // FarCall differs from CallStart in nothing but this type.
                    code(t, in.kind == Kind::FarCall ? 16 : 17);
                    line = tagged("call", '\x05') + "    " + nameRef(t, "sub_");
                    flow = in.kind != Kind::NoReturnCall;
                    break;
                }
                case Kind::CallBody: {
                    uint32_t t = bodyAddress();
                    code(t, 17);
                    line = tagged("call", '\x05') + "    " + nameRef(t, "loc_");
                    break;
                }
                case Kind::CallOrphan: {
                    // Without orphan runs there is nothing to aim at, so a body address stands in.
                    // Otherwise the target is the first instruction of a run.
                    uint32_t t = runs_.empty() ? bodyAddress()
                                               : ins_[runs_[rng_.below(static_cast<uint32_t>(runs_.size()))].ins[0]].ea;
                    code(t, 17);
                    line = tagged("call", '\x05') + "    " + nameRef(t, "unk_");
                    break;
                }
                case Kind::CallRegister:
                    bytes = "\xff\xd0";
                    line = tagged("call", '\x05') + "    eax";
                    break;
                case Kind::MultiJump: {
                    uint32_t k = rng_.between(2, 6);
                    // The first target goes through onwardTarget, so with reachableBodies the code
                    // behind the jump is still entered; the others may lie anywhere jumpTarget
                    // allows.
                    code(onwardTarget(in), 19);
                    for (uint32_t i = 1; i < k; ++i) code(jumpTarget(in), 19);
                    if (rng_.percent(20)) code(item.code[0].target, 19);  // a repeated case
                    // A few of these jumps also keep a flow to the next instruction, an unusual
                    // mix of edges.
                    flow = rng_.percent(15);
                    line = tagged("jmp", '\x05') + "     ds:off_" + hex8(in.ea) + "[eax*4]";
                    break;
                }
                case Kind::DataFunction: {
                    uint32_t t = functionStart(randomFunction());
                    data(t, 1);
                    line = tagged("mov", '\x05') + "     eax, offset " + nameRef(t, "sub_");
                    break;
                }
                case Kind::DataTable:
                case Kind::DataTableMiddle: {
                    // With no tables the item keeps its random bytes but has an empty line and no
                    // reference.
                    if (tables_.empty()) break;
                    const Table& t = tables_[rng_.below(static_cast<uint32_t>(tables_.size()))];
                    // The middle variant draws from all slots, so it can hit the first one as
                    // well.
                    uint32_t slot = in.kind == Kind::DataTable ? t.slots[0]
                                    : t.slots[rng_.below(static_cast<uint32_t>(t.slots.size()))];
                    data(slot, 1);
                    line = tagged("mov", '\x05') + "     eax, off_" + hex8(slot) + "[ecx*4]";
                    break;
                }
                case Kind::DataPlain: {
                    uint32_t t = plainData_[rng_.below(static_cast<uint32_t>(plainData_.size()))];
                    data(t, rng_.percent(50) ? 3 : 2);
                    line = tagged("mov", '\x05') + "     eax, dword_" + hex8(t);
                    break;
                }
                case Kind::DataBody: {
                    uint32_t t = bodyAddress();
                    data(t, 1);
                    line = tagged("push", '\x05') + "    offset " + nameRef(t, "loc_");
                    break;
                }
                case Kind::Count: break;
            }
            // Such a run has to stop here, or its last instruction would flow into whatever is
            // laid out next.
            if (in.function < 0 && in.kind != Kind::Ret && !in.fallsOut && in.index + 1 ==
                runs_[static_cast<size_t>(in.run)].ins.size())
                flow = false;  // the end of a run that neither returns nor falls out
            item.bytes = bytes;
            item.line = line;
            item.hasFlow = flow;
            // Filled in even when there is no flow, so hasFlow is the field to test.
            item.flow = next;
            db_.items.push_back(std::move(item));
        }

        // Pointer tables: slots holding function starts, some empty; then the boundaries.
        for (const Table& t : tables_) {
            // The first slot always holds a function start because DataTable instructions refer to
            // it. Later slots are left empty in 20 of 100 cases, which makes holes within a table.
            for (size_t i = 0; i < t.slots.size(); ++i) {
                HostItem slot;
                slot.ea = t.slots[i];
                slot.size = 4;
                if (i == 0 || rng_.percent(80)) {
                    uint32_t f = functionStart(randomFunction());
                    slot.data.push_back({f, 1});
                    slot.line = "dd offset " + hexName("sub_", f);
                } else {
                    slot.line = "dd 0";
                }
                slot.boundary = rng_.percent(10);
                db_.items.push_back(std::move(slot));
            }
        }
        for (uint32_t b : boundaries_) {
            HostItem item;
            item.ea = b;
            item.size = 4;
            item.line = "align 8";
            item.boundary = true;
            db_.items.push_back(std::move(item));
        }
        for (uint32_t d : plainData_) {
            HostItem item;
            item.ea = d;
            item.size = 4;
            item.bytes = randomBytes(4);
            item.line = "dd 0";
            item.boundary = rng_.percent(50);
            db_.items.push_back(std::move(item));
        }
        // Items were added group by group, and the separating items lie between tables, so only
        // this sort puts them in address order. No two share an address, which makes the result
        // unambiguous.
        std::sort(db_.items.begin(), db_.items.end(),
                  [](const HostItem& a, const HostItem& b) { return a.ea < b.ea; });

        std::vector<uint32_t> order(functions_.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        // A Fisher-Yates shuffle, applied to the whole list or not at all. It changes the order in
        // which functions are listed and named; their addresses are already fixed.
        if (rng_.percent(o_.shuffledPercent))
            for (size_t i = order.size(); i > 1; --i)
                std::swap(order[i - 1], order[rng_.below(static_cast<uint32_t>(i))]);
        for (uint32_t f : order) {
            HostFunction hf;
            hf.start = functions_[f].start;
            hf.name = name(f);
            // One chunk with an exclusive end, covering the function's instructions without gaps.
            hf.chunks.push_back({functions_[f].start, functions_[f].end});
            db_.functions.push_back(std::move(hf));
        }
    }

    GeneratorOptions o_;
    Rng rng_;
    HostDatabase db_;
    uint32_t addr_ = 0;
    std::vector<Ins> ins_;
    std::vector<Function> functions_;
    std::vector<Run> runs_;
    std::vector<Table> tables_;
    std::vector<uint32_t> boundaries_;
    std::vector<uint32_t> plainData_;
};

// Sets neither flow nor references. Builders add these for instructions that continue or branch,
// and use the item as it is for a return.
HostItem codeItem(uint32_t ea, uint32_t size, std::string bytes, std::string line) {
    HostItem it;
    it.ea = ea;
    it.size = size;
    it.bytes = std::move(bytes);
    it.line = std::move(line);
    it.boundary = true;
    return it;
}

}  // namespace

HostDatabase generateDatabase(const GeneratorOptions& options) { return Generator(options).run(); }

// Each conditional jump skips a single inc and both ways meet again, so the code grows linearly
// while the number of paths doubles per step: 20 steps make over a million. With two steps the
// blocks start at 0x1000 and 0x1006 and the return lies at 0x100C.
HostDatabase generateDiamondChain(uint32_t steps) {
    HostDatabase db;
    const uint32_t base = 0x1000;
    // Step i: cmp (3 bytes), jz (2 bytes), inc (1 byte): 6 bytes; then the final ret.
    for (uint32_t i = 0; i < steps; ++i) {
        uint32_t a = base + 6 * i;
        HostItem cmp = codeItem(a, 3, "\x83\xf8\x01", "cmp     eax, 1");
        cmp.hasFlow = true;
        cmp.flow = a + 3;
        HostItem jz = codeItem(a + 3, 2, "\x74\x01", "jz      short loc_next");
        jz.hasFlow = true;
        jz.flow = a + 5;
        // Lands on the compare of the next step, or on the final return after the last one.
        jz.code.push_back({a + 6, 19});
        HostItem inc = codeItem(a + 5, 1, "\x40", "inc     eax");
        inc.hasFlow = true;
        inc.flow = a + 6;
        db.items.push_back(std::move(cmp));
        db.items.push_back(std::move(jz));
        db.items.push_back(std::move(inc));
    }
    uint32_t end = base + 6 * steps;
    db.items.push_back(codeItem(end, 1, "\xc3", "retn"));
    db.functions.push_back({base, "chain", {{base, end + 1}}});
    return db;
}

// Control runs through the blocks from high to low addresses, against the address order. With
// three blocks they lie at 0x100018, 0x100010 and 0x100008; six bytes of every eight are used, so
// two-byte gaps remain.
HostDatabase generateJumpChain(uint32_t blocks) {
    HostDatabase db;
    // Run i lies at top - 8 * i: nop (1 byte), jmp to run i + 1 (5 bytes); the last returns.
    const uint32_t top = 0x100000 + 8 * blocks;
    uint32_t lowest = top;
    for (uint32_t i = 0; i < blocks; ++i) {
        uint32_t a = top - 8 * i;
        lowest = a;
        HostItem nop = codeItem(a, 1, "\x90", "nop");
        nop.hasFlow = true;
        nop.flow = a + 1;
        db.items.push_back(std::move(nop));
        if (i + 1 < blocks) {
            HostItem jmp = codeItem(a + 1, 5, "\xe9\x00\x00\x00\x00", "jmp     loc_next");
            // The displacement bytes are zero, so this reference alone says where the jump goes.
            // It has no flow, unlike the nop before it.
            jmp.code.push_back({a - 8, 19});
            db.items.push_back(std::move(jmp));
        } else {
            db.items.push_back(codeItem(a + 1, 1, "\xc3", "retn"));
        }
    }
    // The blocks were added from the highest address down.
    std::sort(db.items.begin(), db.items.end(),
              [](const HostItem& a, const HostItem& b) { return a.ea < b.ea; });
    // The chunk with the entry point comes first although it has the highest addresses. The second
    // spans the other blocks along with the gaps between them.
    db.functions.push_back({top, "chain", {{top, top + 6}, {lowest, top}}});
    return db;
}

// A chain of jumps that each lead to the very next address, so there are many blocks with no other
// work in them. Three jumps lie at 0x100000, 0x100002 and 0x100004, with the return at 0x100006.
HostDatabase generateEmptyJumpChain(uint32_t jumps) {
    HostDatabase db;
    const uint32_t base = 0x100000;
    for (uint32_t i = 0; i < jumps; ++i) {
        uint32_t a = base + 2 * i;
        // The length is passed because the second byte is zero and would otherwise be lost.
        HostItem jmp = codeItem(a, 2, std::string("\xeb\x00", 2), "jmp     short loc_next");
        jmp.code.push_back({a + 2, 19});
        db.items.push_back(std::move(jmp));
    }
    const uint32_t end = base + 2 * jumps;
    db.items.push_back(codeItem(end, 1, "\xc3", "retn"));
    db.functions.push_back({base, "jumps", {{base, end + 1}}});
    return db;
}

namespace {

// The value follows the opcode with its lowest byte first: 0x102 becomes B8 02 01 00 00. Distinct
// values thus give distinct bytes and text.
HostItem movItem(uint32_t ea, uint32_t value) {
    std::string bytes = "\xb8";
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>(value >> (8 * k)));
    HostItem it = codeItem(ea, 5, bytes, formatText("mov     eax, 0x%x", value));
    it.hasFlow = true;
    it.flow = ea + 5;
    return it;
}

}  // namespace

// One indirect jump with a reference to every case, and a small block per case at intervals of
// 0x10. Case 3 starts at 0x100040, has its inc at 0x100045 and returns at 0x100046.
HostDatabase generateJumpTable(uint32_t cases) {
    HostDatabase db;
    const uint32_t base = 0x100000;
    HostItem jump = codeItem(base, 7, std::string("\xff\x24\xc5\x00\x00\x00\x00", 7), "jmp     ds:table[rax*8]");
    for (uint32_t k = 0; k < cases; ++k) jump.code.push_back({base + 0x10 + 0x10 * k, 19});
    db.items.push_back(std::move(jump));
    for (uint32_t k = 0; k < cases; ++k) {
        uint32_t a = base + 0x10 + 0x10 * k;
        db.items.push_back(movItem(a, k));
        a += 5;
        // Every third case has one more instruction, so the blocks come in two shapes and differ
        // by more than their constant.
        if (k % 3 == 0) {
            HostItem inc = codeItem(a, 1, "\x40", "inc     eax");
            inc.hasFlow = true;
            inc.flow = a + 1;
            db.items.push_back(std::move(inc));
            a += 1;
        }
        db.items.push_back(codeItem(a, 1, "\xc3", "retn"));
    }
    // The chunk runs to the end of the last 0x10 interval, so it includes the unused bytes after
    // each case.
    db.functions.push_back({base, "table", {{base, base + 0x10 + 0x10 * cases}}});
    return db;
}

// Nine tiny functions that load different constants, the first of which carries as many names as
// asked for. This shows the cost of a long alias list apart from the amount of code.
HostDatabase generateManyNames(uint32_t names) {
    HostDatabase db;
    const uint32_t base = 0x100000;
    for (uint32_t f = 0; f < 9; ++f) {
        uint32_t a = base + 0x10 * f;
        db.items.push_back(movItem(a, f));
        db.items.push_back(codeItem(a + 5, 1, "\xc3", "retn"));
        HostFunction fn{a, formatText("g_%u", f), {{a, a + 6}}};
        if (f == 0) {
            // The main name is also the first entry of the list, unless names is 0, when the list
            // gets no entries.
            fn.name = "alias_0";
            for (uint32_t k = 0; k < names; ++k) fn.names.push_back(formatText("alias_%u", k));
        }
        db.functions.push_back(std::move(fn));
    }
    return db;
}

// Eight small functions and, beyond them, a run of calls that no function entry covers. The number
// of calls sets the length of that run, while the number of functions stays at eight.
HostDatabase generateOrphanRun(uint32_t calls) {
    HostDatabase db;
    const uint32_t base = 0x100000;
    for (uint32_t f = 0; f < 8; ++f) {
        uint32_t a = base + 0x10 * f;
        db.items.push_back(movItem(a, f));
        db.items.push_back(codeItem(a + 5, 1, "\xc3", "retn"));
        db.functions.push_back({a, formatText("f_%u", f), {{a, a + 6}}});
    }
    // The last function ends at base + 0x76, so the run starts clear of all of them.
    const uint32_t run = base + 0x100;
    for (uint32_t i = 0; i < calls; ++i) {
        uint32_t a = run + 5 * i;
        HostItem call = codeItem(a, 5, std::string("\xe8\x00\x00\x00\x00", 5), "call    f");
        call.hasFlow = true;
        call.flow = a + 5;
        // Goes round the eight functions in turn: call 9 refers to f_1 at 0x100010.
        call.code.push_back({base + 0x10 * (i % 8), 17});
        db.items.push_back(std::move(call));
    }
    db.items.push_back(codeItem(run + 5 * calls, 1, "\xc3", "retn"));
    return db;
}

}  // namespace qm::test
