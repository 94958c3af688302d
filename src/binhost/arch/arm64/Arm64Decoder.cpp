#include "binhost/arch/arm64/Arm64Decoder.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "binhost/ListingLine.h"

namespace qm::bin {

namespace {

// Capstone's view of one instruction, copied out of its handle into
// DecodedInstruction::archState (the handle goes back to the pool at once).
struct Arm64State {
    unsigned id;
    uint32_t word;   // the instruction's four bytes, little-endian
    bool sameEverywhere;  // decodes the same at every address: not relative to the pc
    char mnemonic[CS_MNEMONIC_SIZE];
    char text[160];  // the operands as Capstone writes them
    cs_arm64 detail;
};
static_assert(sizeof(Arm64State) <= DecodedInstruction::ArchStateSize);
static_assert(alignof(Arm64State) <= 8);
static_assert(sizeof(cs_insn{}.op_str) <= sizeof(Arm64State{}.text));

const Arm64State& state(const DecodedInstruction& d) {
    return *std::launder(reinterpret_cast<const Arm64State*>(d.archState));
}

// The 64-bit register of a 32-bit one (w3 -> x3, wsp -> sp, wzr -> xzr); others unchanged.
RegisterId wide(unsigned r) {
    if (r >= ARM64_REG_W0 && r <= ARM64_REG_W28) return static_cast<RegisterId>(ARM64_REG_X0 + (r - ARM64_REG_W0));
    switch (r) {
    case ARM64_REG_W29: return ARM64_REG_X29;
    case ARM64_REG_W30: return ARM64_REG_X30;
    case ARM64_REG_WSP: return ARM64_REG_SP;
    case ARM64_REG_WZR: return ARM64_REG_XZR;
    case ARM64_REG_INVALID: return NoRegister;
    default: return static_cast<RegisterId>(r);
    }
}

bool isW(unsigned r) {
    return (r >= ARM64_REG_W0 && r <= ARM64_REG_W30) || r == ARM64_REG_WSP || r == ARM64_REG_WZR;
}

// The size of a register in bits: w and s 32, x and d 64, q 128, h 16, b 8 (by its name).
uint16_t registerBits(csh handle, unsigned r) {
    const char* name = cs_reg_name(handle, r);
    if (!name) return 64;
    switch (name[0]) {
    case 'w':
    case 's': return 32;
    case 'q': return 128;
    case 'h': return 16;
    case 'b': return 8;
    default: return 64;
    }
}

bool isDirectBranch(unsigned id) {
    switch (id) {
    case ARM64_INS_B:
    case ARM64_INS_BL:
    case ARM64_INS_CBZ:
    case ARM64_INS_CBNZ:
    case ARM64_INS_TBZ:
    case ARM64_INS_TBNZ: return true;
    default: return false;
    }
}

// Loads whose second operand is an immediate read memory at that address (literal loads).
bool isLiteralLoad(const Arm64State& st) {
    switch (st.id) {
    case ARM64_INS_LDR:
    case ARM64_INS_LDRSW:
    case ARM64_INS_PRFM: break;
    default: return false;
    }
    return st.detail.op_count >= 2 && st.detail.operands[1].type == ARM64_OP_IMM;
}

// Instructions that name an address relative to their own (branch targets, adr and adrp,
// literal loads): Capstone gives that address, so their operands and text change with where
// they stand. No other AArch64 instruction depends on its address.
bool relativeToPc(const Arm64State& st) {
    return isDirectBranch(st.id) || st.id == ARM64_INS_ADR || st.id == ARM64_INS_ADRP || isLiteralLoad(st);
}

bool isStore(unsigned id) {
    switch (id) {
    case ARM64_INS_STR:
    case ARM64_INS_STRB:
    case ARM64_INS_STRH:
    case ARM64_INS_STUR:
    case ARM64_INS_STURB:
    case ARM64_INS_STURH:
    case ARM64_INS_STP:
    case ARM64_INS_STNP: return true;
    default: return false;
    }
}

// Instructions whose first register operand Capstone marks written though they only set flags
// or store it.
bool readsFirstOperandOnly(unsigned id) {
    if (isStore(id)) return true;
    switch (id) {
    case ARM64_INS_CMP:
    case ARM64_INS_CMN:
    case ARM64_INS_TST:
    case ARM64_INS_CCMP:
    case ARM64_INS_CCMN:
    case ARM64_INS_FCMP:
    case ARM64_INS_FCMPE:
    case ARM64_INS_STLR:
    case ARM64_INS_STLRB:
    case ARM64_INS_STLRH:
    case ARM64_INS_CBZ:
    case ARM64_INS_CBNZ:
    case ARM64_INS_TBZ:
    case ARM64_INS_TBNZ:
    case ARM64_INS_BR:
    case ARM64_INS_BLR:
    case ARM64_INS_RET: return true;
    default: return false;
    }
}

// The size of the memory a load or store of register `reg` accesses.
uint16_t accessBits(csh handle, const Arm64State& st, unsigned reg) {
    switch (st.id) {
    case ARM64_INS_LDRB:
    case ARM64_INS_LDRSB:
    case ARM64_INS_STRB:
    case ARM64_INS_LDURB:
    case ARM64_INS_LDURSB:
    case ARM64_INS_STURB: return 8;
    case ARM64_INS_LDRH:
    case ARM64_INS_LDRSH:
    case ARM64_INS_STRH:
    case ARM64_INS_LDURH:
    case ARM64_INS_LDURSH:
    case ARM64_INS_STURH: return 16;
    case ARM64_INS_LDRSW:
    case ARM64_INS_LDURSW: return 32;
    default: return registerBits(handle, reg);
    }
}

}  // namespace

// --- decoded words, for reuse -----------------------------------------------------------------

namespace {

// "#0x" and the hex digits of `value`, as Capstone writes a number above 9; returns the length.
size_t hexText(uint64_t value, char* out) {
    char digits[16];
    size_t n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value);
    out[0] = '#';
    out[1] = '0';
    out[2] = 'x';
    for (size_t i = 0; i < n; ++i) out[3 + i] = digits[n - 1 - i];
    out[3 + n] = 0;
    return 3 + n;
}

// The text Capstone writes for the address an instruction names relative to its own (a branch
// target, the page of adrp, the address of adr or of a literal load), as its last operand:
// the number in hex above 9, else in decimal. Returns the length.
constexpr size_t LabelRoom = 20;  // "#0x" and 16 digits, and the 0
size_t labelText(uint64_t value, char* out) {
    if (value > 9) return hexText(value, out);
    out[0] = '#';
    out[1] = static_cast<char>('0' + value);
    out[2] = 0;
    return 2;
}

// An operand as DecodedWords keeps it: each of Capstone's fields but the value in a byte,
// 24 bytes in place of 56.
struct PackedOperand {
    int8_t vectorIndex;
    uint8_t vas, vess, shiftType, shiftValue, ext, type, access;
    unsigned char value[16];
};
static_assert(sizeof(arm64_op_mem) <= sizeof(PackedOperand{}.value) && sizeof(int64_t) <= sizeof(PackedOperand{}.value));
constexpr size_t ValueOffset = offsetof(cs_arm64_op, imm);
static_assert(offsetof(cs_arm64_op, mem) == ValueOffset && offsetof(cs_arm64_op, reg) == ValueOffset);

template <typename T>
bool fitsByte(T v, int low = 0, int high = 255) {
    return static_cast<long long>(v) >= low && static_cast<long long>(v) <= high;
}

// False when a field does not fit its byte (then the word is not kept).
bool pack(const cs_arm64_op& op, PackedOperand& p) {
    if (!fitsByte(op.vector_index, -128, 127) || !fitsByte(op.vas) || !fitsByte(op.vess) ||
        !fitsByte(op.shift.type) || !fitsByte(op.shift.value) || !fitsByte(op.ext) || !fitsByte(op.type))
        return false;
    p.vectorIndex = static_cast<int8_t>(op.vector_index);
    p.vas = static_cast<uint8_t>(op.vas);
    p.vess = static_cast<uint8_t>(op.vess);
    p.shiftType = static_cast<uint8_t>(op.shift.type);
    p.shiftValue = static_cast<uint8_t>(op.shift.value);
    p.ext = static_cast<uint8_t>(op.ext);
    p.type = static_cast<uint8_t>(op.type);
    p.access = op.access;
    std::memcpy(p.value, reinterpret_cast<const unsigned char*>(&op) + ValueOffset, sizeof p.value);
    return true;
}

void unpack(const PackedOperand& p, cs_arm64_op& op) {
    op.vector_index = p.vectorIndex;
    op.vas = static_cast<arm64_vas>(p.vas);
    op.vess = static_cast<arm64_vess>(p.vess);
    op.shift.type = static_cast<arm64_shifter>(p.shiftType);
    op.shift.value = p.shiftValue;
    op.ext = static_cast<arm64_extender>(p.ext);
    op.type = static_cast<arm64_op_type>(p.type);
    op.access = p.access;
    std::memcpy(reinterpret_cast<unsigned char*>(&op) + ValueOffset, p.value, sizeof p.value);
}

// The instruction word at `bytes`, little-endian.
uint32_t wordAt(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Memory for the table's entries and lines, taken in chunks that go all at once with the
// decoder; one per Capstone handle, used by one thread at a time (the one holding the handle),
// so taking room needs no lock.
class Arena {
public:
    /// `bytes` of room, aligned to 8.
    void* room(size_t bytes) {
        bytes = (bytes + 7) & ~size_t{7};
        if (bytes > ChunkBytes - used_) {
            chunks_.push_back(std::make_unique_for_overwrite<unsigned char[]>(ChunkBytes));
            used_ = 0;
        }
        void* at = chunks_.back().get() + used_;
        used_ += bytes;
        return at;
    }

    /// Words the table let this arena keep and it has not kept yet (see DecodedWords::claim).
    size_t claimed = 0;

private:
    static constexpr size_t ChunkBytes = size_t{1} << 16;
    std::vector<std::unique_ptr<unsigned char[]>> chunks_;
    size_t used_ = ChunkBytes;
};

// Most instructions of a program repeat: one of 240,000 instructions has about 40,000 distinct
// words besides its branches and address loads, and those have about 30,000 (a short branch
// or an adrp of a nearby page repeats too). Capstone takes a good part of a microsecond an
// instruction (it writes the text of each, and finds the instruction of an alias by its
// mnemonic), and the analysis decodes most instructions more than once (the descent, the jump
// tables followed back, the listing). So the decoder keeps what Capstone gave for each word
// and gives it again: as it is for a word that decodes the same everywhere (with its listing
// line once formatted); for a word relative to the pc, with the address it names moved by as
// much as the instruction's own address (pages for adrp), in the last operand and at the end
// of the text, where Capstone writes it. A word that decodes to no instruction is kept as such.
//
// Shared by the threads that decode at once, without a lock: an open-addressed table of
// pointers to entries that never change once published (a compare-and-swap publishes one, or
// an entry's line; the loser of a race keeps nothing). Entries and lines live in the arena of
// the Capstone handle the keeping thread holds. Bounded: past MaxWords words, the others are
// decoded each time.
class DecodedWords {
public:
    enum class Found : uint8_t { Unknown, Instruction, Undefined };

    DecodedWords() : slots_(std::make_unique<std::atomic<Entry*>[]>(Capacity)) {
        for (size_t i = 0; i < Capacity; ++i) slots_[i].store(nullptr, std::memory_order_relaxed);
    }

    struct Entry;

    /// Fills `st` with the kept decoding of `word` at `address`, when there is one.
    Found find(uint32_t word, uint64_t address, Arm64State& st) const {
        return fill(entryFor(word, address), word, address, st);
    }

    /// Fills `st` with the decoding `e` keeps (of `word`), at `address`; Unknown when `e` is none.
    static Found fill(const Entry* e, uint32_t word, uint64_t address, Arm64State& st) {
        if (!e) return Found::Unknown;
        if (e->kind == Kind::Undefined) return Found::Undefined;
        st.id = e->id;
        st.word = word;
        st.sameEverywhere = e->kind == Kind::SameEverywhere;
        st.detail.cc = static_cast<arm64_cc>(e->cc);
        st.detail.update_flags = e->updateFlags;
        st.detail.writeback = e->writeback;
        st.detail.op_count = e->opCount;
        const auto* ops = reinterpret_cast<const PackedOperand*>(e->bytes());
        for (uint8_t i = 0; i < e->opCount; ++i) unpack(ops[i], st.detail.operands[i]);
        const char* text = reinterpret_cast<const char*>(ops + e->opCount);
        std::memcpy(st.mnemonic, text, e->mnemonicBytes);
        std::memcpy(st.text, text + e->mnemonicBytes, e->textBytes);
        if (e->kind == Kind::Relative) {
            const uint64_t moved = st.id == ARM64_INS_ADRP ? (address & ~uint64_t{0xFFF}) - (e->address & ~uint64_t{0xFFF})
                                                          : address - e->address;
            int64_t& label = st.detail.operands[st.detail.op_count - 1].imm;
            label = static_cast<int64_t>(static_cast<uint64_t>(label) + moved);
            labelText(static_cast<uint64_t>(label), st.text + e->labelAt);
        }
        return Found::Instruction;
    }

    /// Keeps `st`, decoded from st.word at `address`, for reuse.
    void keep(const Arm64State& st, uint64_t address, Arena& arena) {
        const cs_arm64& d = st.detail;
        const size_t textLength = std::strlen(st.text);
        size_t labelAt = 0;
        if (!st.sameEverywhere) {
            // The address must be the last operand and end the text, as Capstone writes it.
            if (d.op_count == 0 || d.operands[d.op_count - 1].type != ARM64_OP_IMM) return;
            char label[LabelRoom];
            const size_t length = labelText(static_cast<uint64_t>(d.operands[d.op_count - 1].imm), label);
            if (textLength < length || std::strcmp(st.text + textLength - length, label) != 0) return;
            labelAt = textLength - length;
            // Room for the longest label wherever it moves.
            if (labelAt + LabelRoom > sizeof st.text) return;
        }
        PackedOperand ops[sizeof d.operands / sizeof d.operands[0]];
        if (d.op_count > sizeof d.operands / sizeof d.operands[0] || !fitsByte(d.cc)) return;
        for (uint8_t i = 0; i < d.op_count; ++i)
            if (!pack(d.operands[i], ops[i])) return;
        if (!claim(arena)) return;
        const size_t opBytes = d.op_count * sizeof(PackedOperand);
        const size_t mnemonicBytes = std::strlen(st.mnemonic) + 1, textBytes = textLength + 1;
        Entry* e = new (arena.room(sizeof(Entry) + opBytes + mnemonicBytes + textBytes)) Entry;
        e->word = st.word;
        e->id = st.id;
        e->kind = st.sameEverywhere ? Kind::SameEverywhere : Kind::Relative;
        e->address = address;
        e->labelAt = static_cast<uint8_t>(labelAt);
        e->cc = static_cast<uint8_t>(d.cc);
        e->updateFlags = d.update_flags;
        e->writeback = d.writeback;
        e->opCount = d.op_count;
        e->mnemonicBytes = static_cast<uint8_t>(mnemonicBytes);
        e->textBytes = static_cast<uint8_t>(textBytes);
        unsigned char* p = e->bytes();
        std::memcpy(p, ops, opBytes);
        p += opBytes;
        std::memcpy(p, st.mnemonic, mnemonicBytes);
        p += mnemonicBytes;
        std::memcpy(p, st.text, textBytes);
        publish(e);
    }

    /// Remembers that `word` decodes to no instruction.
    void keepUndefined(uint32_t word, Arena& arena) {
        if (!claim(arena)) return;
        Entry* e = new (arena.room(sizeof(Entry))) Entry;
        e->word = word;
        publish(e);
    }

    /// A region for the entries of the `count` words at `address` (aligned), each to be found by
    /// its place rather than searched for once its entry is noted there (none is at first): the
    /// code that is decoded ahead. nullptr past MaxRegions regions.
    std::atomic<const Entry*>* keepRegion(uint64_t address, size_t count) {
        std::lock_guard<std::mutex> hold(regionLock_);
        const size_t n = regionCount_.load(std::memory_order_relaxed);
        if (n == MaxRegions) return nullptr;
        Region& r = regions_[n];
        r.address = address;
        r.count = count;
        r.entries = std::make_unique<std::atomic<const Entry*>[]>(count);
        for (size_t i = 0; i < count; ++i) r.entries[i].store(nullptr, std::memory_order_relaxed);
        regionCount_.store(n + 1, std::memory_order_release);
        return r.entries.get();
    }

    /// The entry kept for `word`, or nullptr.
    const Entry* entryOf(uint32_t word) const { return lookup(word); }

    /// The entry kept for `word` at `address`: the one noted at that place in a region when it
    /// is of the same word (the same bytes, or others of that word), else the one searched for.
    const Entry* entryFor(uint32_t word, uint64_t address) const {
        for (size_t k = 0, n = regionCount_.load(std::memory_order_acquire); k < n; ++k) {
            const Region& r = regions_[k];
            const uint64_t i = (address - r.address) / 4;
            if (address < r.address || i >= r.count) continue;
            const Entry* e = r.entries[i].load(std::memory_order_acquire);
            if (e && e->word == word) return e;
            break;
        }
        return lookup(word);
    }

    /// True when no more words are kept.
    bool full() const { return count_.load(std::memory_order_relaxed) >= MaxWords; }

    /// The listing line kept for `word` at `address` (a word that decodes the same everywhere),
    /// when there is one.
    bool findLine(uint32_t word, uint64_t address, std::string& line) const {
        const Entry* e = entryFor(word, address);
        const unsigned char* kept = e ? e->line.load(std::memory_order_acquire) : nullptr;
        if (!kept) return false;
        line.assign(reinterpret_cast<const char*>(kept + 1), kept[0]);
        return true;
    }

    /// Keeps the listing line (at most MaxListingLine bytes) of a kept word that decodes the
    /// same everywhere.
    void keepLine(uint32_t word, uint64_t address, const std::string& line, Arena& arena) {
        const Entry* e = entryFor(word, address);
        if (!e || e->kind != Kind::SameEverywhere || line.size() > MaxListingLine ||
            e->line.load(std::memory_order_acquire))
            return;
        unsigned char* kept = static_cast<unsigned char*>(arena.room(line.size() + 1));
        kept[0] = static_cast<unsigned char>(line.size());
        std::memcpy(kept + 1, line.data(), line.size());
        const unsigned char* none = nullptr;
        e->line.compare_exchange_strong(none, kept, std::memory_order_acq_rel);
    }

private:
    enum class Kind : uint8_t { Undefined, SameEverywhere, Relative };

public:
    // The operands (PackedOperand), the mnemonic and the text follow the entry.
    struct alignas(8) Entry {
        uint32_t word = 0;
        unsigned id = 0;
        uint64_t address = 0;  // Relative: where it was decoded
        mutable std::atomic<const unsigned char*> line{nullptr};  // its length, then its bytes; set once
        uint8_t cc = 0;
        bool updateFlags = false;
        bool writeback = false;
        uint8_t opCount = 0;
        uint8_t mnemonicBytes = 0;
        uint8_t textBytes = 0;
        uint8_t labelAt = 0;  // Relative: where the address begins in the text
        Kind kind = Kind::Undefined;

        unsigned char* bytes() { return reinterpret_cast<unsigned char*>(this + 1); }
        const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(this + 1); }
    };

private:
    static_assert(std::is_trivially_destructible_v<Entry>);
    static_assert(sizeof(Arm64State{}.text) <= 255 && CS_MNEMONIC_SIZE <= 255);

    static constexpr unsigned CapacityBits = 18;
    static constexpr size_t Capacity = size_t{1} << CapacityBits;
    static constexpr size_t MaxWords = Capacity / 4 * 3;  // keeps the probes short
    static size_t home(uint32_t word) { return (word * 0x9E3779B1u) >> (32 - CapacityBits); }

    Entry* lookup(uint32_t word) const {
        for (size_t i = home(word);; i = (i + 1) & (Capacity - 1)) {
            Entry* e = slots_[i].load(std::memory_order_acquire);
            if (!e || e->word == word) return e;
        }
    }
    /// True when there is room for one more word, kept in `arena`. Room is claimed for 64 words
    /// at a time, so that threads keeping words at once seldom meet on the count.
    bool claim(Arena& arena) {
        if (arena.claimed == 0) {
            if (count_.fetch_add(64, std::memory_order_relaxed) >= MaxWords) return false;
            arena.claimed = 64;
        }
        --arena.claimed;
        return true;
    }
    void publish(Entry* e) {
        for (size_t i = home(e->word);; i = (i + 1) & (Capacity - 1)) {
            Entry* seen = nullptr;
            if (slots_[i].compare_exchange_strong(seen, e, std::memory_order_acq_rel)) return;
            if (seen->word == e->word) return;  // another thread kept it first
        }
    }
    struct Region {
        uint64_t address = 0;
        size_t count = 0;
        std::unique_ptr<std::atomic<const Entry*>[]> entries;  // of each word; nullptr until noted
    };
    static constexpr size_t MaxRegions = 16;

    std::unique_ptr<std::atomic<Entry*>[]> slots_;
    std::atomic<size_t> count_{0};
    std::mutex regionLock_;  // for keepRegion alone: readers take none
    Region regions_[MaxRegions];
    std::atomic<size_t> regionCount_{0};
};

}  // namespace

// --- the engine: Capstone handles, one per thread decoding at once ---------------------------

// A Capstone handle keeps the state of the instruction it decodes, so threads do not share
// one. The engine keeps slots of handles opened as they are first needed; a thread takes a
// free slot (starting from one its id picks, so that it mostly finds its own again) without a
// lock, and one that finds every slot taken decodes with a handle of its own for the call.
struct Arm64Decoder::Engine {
    struct Handle {
        csh handle = 0;
        cs_insn* insn = nullptr;
    };
    enum SlotState : uint8_t { Empty, Free, Busy };
    // A cache line each: threads taking and giving back their slots do not contend.
    struct alignas(64) Slot {
        std::atomic<uint8_t> state{Empty};
        Handle h;
        Arena arena;  // for the words kept while holding the handle
    };
    static constexpr size_t Slots = 64;

    Engine() {
        // Slot 0 opened at once: its handle also names registers, and a decoder that cannot
        // be opened fails here rather than on its first instruction.
        slots[0].h = open();
        slots[0].state.store(Free);
    }
    ~Engine() {
        stopping.store(true, std::memory_order_relaxed);
        for (std::thread& t : ahead) t.join();
        for (Slot& s : slots)
            if (s.state.load() != Empty) close(s.h);
    }

    static Handle open() {
        Handle h;
        if (cs_open(CS_ARCH_ARM64, CS_MODE_ARM, &h.handle) != CS_ERR_OK)
            throw std::runtime_error("the AArch64 disassembler cannot be opened");
        cs_option(h.handle, CS_OPT_DETAIL, CS_OPT_ON);
        h.insn = cs_malloc(h.handle);
        if (!h.insn) {
            cs_close(&h.handle);
            throw std::bad_alloc();
        }
        return h;
    }
    static void close(Handle& h) {
        cs_free(h.insn, 1);
        cs_close(&h.handle);
    }

    /// A slot taken for the caller, or nullptr when every slot is taken.
    Slot* acquire() const {
        // Thread ids are often far apart by a power of two: mixed before they pick a slot.
        const uint64_t id = std::hash<std::thread::id>{}(std::this_thread::get_id());
        const size_t first = static_cast<size_t>(((id ^ (id >> 29)) * 0x9E3779B97F4A7C15ull) >> 58) % Slots;
        for (size_t k = 0; k < Slots; ++k) {
            Slot& s = slots[(first + k) % Slots];
            uint8_t expected = Free;
            if (s.state.compare_exchange_strong(expected, Busy, std::memory_order_acquire)) return &s;
            if (expected == Empty && s.state.compare_exchange_strong(expected, Busy, std::memory_order_acquire)) {
                try {
                    s.h = open();
                } catch (...) {
                    s.state.store(Empty, std::memory_order_release);
                    throw;
                }
                return &s;
            }
        }
        return nullptr;
    }
    static void release(Slot& s) { s.state.store(Free, std::memory_order_release); }
    /// A handle for the register names (which need no decoding state).
    csh names() const { return slots[0].h.handle; }

    mutable Slot slots[Slots];
    /// The words kept for reuse; none when every call decodes afresh.
    std::unique_ptr<DecodedWords> words;
    /// The threads decoding ahead, and what makes them stop early.
    std::mutex aheadLock;
    std::vector<std::thread> ahead;
    std::atomic<bool> stopping{false};
};

Arm64Decoder::Arm64Decoder(Decoding decoding) : engine_(std::make_unique<Engine>()) {
    if (decoding == Decoding::ReuseWords) engine_->words = std::make_unique<DecodedWords>();
}

Arm64Decoder::~Arm64Decoder() = default;

bool Arm64Decoder::decode(const uint8_t* bytes, size_t available, uint64_t address,
                          DecodedInstruction& out) const {
    if (!bytes || available < 4 || (address & 3) != 0) return false;
    Arm64State& st = *new (out.archState) Arm64State;
    const uint32_t word = wordAt(bytes);
    DecodedWords* words = engine_->words.get();
    DecodedWords::Found found = DecodedWords::Found::Unknown;
    if (words) found = words->find(word, address, st);
    if (found == DecodedWords::Found::Undefined) return false;
    if (found == DecodedWords::Found::Unknown) {
        Engine::Slot* slot = engine_->acquire();
        Engine::Handle own;
        if (!slot) own = Engine::open();
        const Engine::Handle& h = slot ? slot->h : own;
        const uint8_t* code = bytes;
        size_t size = 4;
        uint64_t at = address;
        bool ok = cs_disasm_iter(h.handle, &code, &size, &at, h.insn);
        if (ok) {
            st.id = h.insn->id;
            st.word = word;
            std::memcpy(st.mnemonic, h.insn->mnemonic, sizeof st.mnemonic);
            st.mnemonic[sizeof st.mnemonic - 1] = 0;
            std::memcpy(st.text, h.insn->op_str, sizeof h.insn->op_str);
            st.text[sizeof st.text - 1] = 0;
            st.detail = h.insn->detail->arm64;
            st.sameEverywhere = !relativeToPc(st);
        }
        if (words && slot) {
            if (ok) words->keep(st, address, slot->arena);
            else words->keepUndefined(word, slot->arena);
        }
        if (slot) Engine::release(*slot);
        else Engine::close(own);
        if (!ok) return false;
    }

    const cs_arm64& d = st.detail;
    out.address = address;
    out.length = 4;
    out.operandsDecoded = true;
    out.operandCount = d.op_count;
    out.far = false;
    out.indirect = false;
    out.hasTarget = false;
    out.target = 0;
    switch (st.id) {
    case ARM64_INS_BL: out.flow = FlowKind::Call; break;
    case ARM64_INS_BLR:
        out.flow = FlowKind::Call;
        out.indirect = true;
        break;
    case ARM64_INS_B:
        out.flow = d.cc == ARM64_CC_INVALID || d.cc == ARM64_CC_AL ? FlowKind::Jump
                                                                   : FlowKind::ConditionalJump;
        break;
    case ARM64_INS_BR:
        out.flow = FlowKind::Jump;
        out.indirect = true;
        break;
    case ARM64_INS_CBZ:
    case ARM64_INS_CBNZ:
    case ARM64_INS_TBZ:
    case ARM64_INS_TBNZ: out.flow = FlowKind::ConditionalJump; break;
    case ARM64_INS_RET:
    case ARM64_INS_ERET: out.flow = FlowKind::Return; break;
    case ARM64_INS_BRK:
    case ARM64_INS_HLT: out.flow = FlowKind::Stop; break;
    default: out.flow = FlowKind::Plain; break;
    }
    if (isDirectBranch(st.id) && d.op_count > 0 && d.operands[d.op_count - 1].type == ARM64_OP_IMM) {
        out.hasTarget = true;
        out.target = static_cast<uint64_t>(d.operands[d.op_count - 1].imm);
    }
    return true;
}

bool Arm64Decoder::decodeForAddresses(const uint8_t* bytes, size_t available, uint64_t address,
                                      DecodedInstruction& out) const {
    return decode(bytes, available, address, out);
}

void Arm64Decoder::decodeAhead(const uint8_t* bytes, size_t size, uint64_t address, unsigned threads) const {
    DecodedWords* words = engine_->words.get();
    const size_t first = static_cast<size_t>((4 - (address & 3)) & 3);
    if (!words || !bytes || threads < 2 || size < first + 4) return;
    const size_t count = (size - first) / 4;
    const uint8_t* code = bytes + first;
    const uint64_t start = address + first;
    std::atomic<const DecodedWords::Entry*>* entries = words->keepRegion(start, count);
    if (!entries) return;
    // Parts of at least 16,384 words, so that a small section is not spread over threads.
    const size_t parts = std::max<size_t>(1, std::min<size_t>(threads - 1, count / 16384));
    std::lock_guard<std::mutex> hold(engine_->aheadLock);
    for (size_t part = 0; part < parts; ++part) {
        const size_t begin = count * part / parts, end = count * (part + 1) / parts;
        auto work = [this, words, entries, code, start, begin, end] {
            try {
                DecodedInstruction d;
                for (size_t i = begin; i < end; ++i) {
                    if (i % 256 == 0 && (words->full() || engine_->stopping.load(std::memory_order_relaxed))) return;
                    const uint32_t word = wordAt(code + 4 * i);
                    const DecodedWords::Entry* e = words->entryOf(word);
                    if (!e) {
                        decode(code + 4 * i, 4, start + 4 * i, d);
                        e = words->entryOf(word);
                    }
                    entries[i].store(e, std::memory_order_release);
                }
            } catch (...) {
                // No memory or no Capstone handle: the rest is decoded when asked for.
            }
        };
        try {
            engine_->ahead.emplace_back(work);
        } catch (const std::exception&) {
            return;  // no thread (or no memory for one): the rest is decoded when asked for
        }
    }
}

void Arm64Decoder::endAhead() const {
    std::lock_guard<std::mutex> hold(engine_->aheadLock);
    engine_->stopping.store(true, std::memory_order_relaxed);
    for (std::thread& t : engine_->ahead) t.join();
    engine_->ahead.clear();
}

size_t Arm64Decoder::addressOperands(const DecodedInstruction& insn, AddressOperand* out) const {
    const Arm64State& st = state(insn);
    const cs_arm64& d = st.detail;
    if (insn.hasTarget) {
        out[0] = AddressOperand{};
        out[0].use = AddressUse::Branch;
        out[0].value = insn.target;
        out[0].operandIndex = static_cast<uint8_t>(d.op_count - 1);
        out[0].encodedBits = st.id == ARM64_INS_B || st.id == ARM64_INS_BL ? 26 : 19;
        return 1;
    }
    if (st.id == ARM64_INS_ADR && d.op_count == 2 && d.operands[1].type == ARM64_OP_IMM) {
        out[0] = AddressOperand{};
        out[0].use = AddressUse::RipRelative;
        out[0].value = static_cast<uint64_t>(d.operands[1].imm);
        out[0].operandIndex = 1;
        out[0].encodedBits = 21;
        out[0].addressOnly = true;
        return 1;
    }
    if (isLiteralLoad(st)) {
        out[0] = AddressOperand{};
        out[0].use = AddressUse::RipRelative;
        out[0].value = static_cast<uint64_t>(d.operands[1].imm);
        out[0].operandIndex = 1;
        out[0].encodedBits = 19;
        out[0].read = true;
        out[0].accessBits = st.id == ARM64_INS_PRFM
                                ? 0
                                : accessBits(engine_->names(), st, d.operands[0].reg);
        out[0].addressOnly = st.id == ARM64_INS_PRFM;
        return 1;
    }
    return 0;
}

size_t Arm64Decoder::builtAddresses(const DecodedInstruction& insn, KnownAddresses& known,
                                    AddressOperand* out) const {
    const Arm64State& st = state(insn);
    const cs_arm64& d = st.detail;
    size_t n = 0;
    auto formed = [&](uint64_t value, uint8_t index) -> AddressOperand& {
        AddressOperand& op = out[n++];
        op = AddressOperand{};
        op.use = AddressUse::RipRelative;
        op.value = value;
        op.operandIndex = index;
        op.encodedBits = 12;
        return op;
    };
    uint64_t page = 0;
    if (st.id == ARM64_INS_ADRP && d.op_count == 2 && d.operands[0].type == ARM64_OP_REG &&
        d.operands[1].type == ARM64_OP_IMM) {
        known.set(wide(d.operands[0].reg), static_cast<uint64_t>(d.operands[1].imm));
        return 0;
    }
    if (st.id == ARM64_INS_ADD && d.op_count == 3 && d.operands[0].type == ARM64_OP_REG &&
        d.operands[1].type == ARM64_OP_REG && d.operands[2].type == ARM64_OP_IMM &&
        !isW(d.operands[0].reg) && known.find(wide(d.operands[1].reg), page)) {
        uint64_t offset = static_cast<uint64_t>(d.operands[2].imm);
        if (d.operands[2].shift.type == ARM64_SFT_LSL) offset <<= d.operands[2].shift.value;
        const uint64_t address = page + offset;
        formed(address, 2).addressOnly = true;
        known.set(wide(d.operands[0].reg), address);
        return n;
    }
    // A load or store at [known + offset], without an index register.
    for (uint8_t i = 0; i < d.op_count; ++i) {
        const cs_arm64_op& op = d.operands[i];
        if (op.type != ARM64_OP_MEM || op.mem.index != ARM64_REG_INVALID) continue;
        if (known.find(wide(op.mem.base), page) && !d.writeback) {
            AddressOperand& a = formed(page + static_cast<uint64_t>(static_cast<int64_t>(op.mem.disp)), i);
            const bool store = isStore(st.id);
            a.read = !store;
            a.written = store;
            a.accessBits = d.op_count > 0 && d.operands[0].type == ARM64_OP_REG
                               ? accessBits(engine_->names(), st, d.operands[0].reg)
                               : 64;
        }
        break;
    }
    // What the instruction overwrites is no longer known.
    if (insn.flow == FlowKind::Call) {
        known.clear();  // the callee may change any register it need not keep
        return n;
    }
    for (uint8_t i = 0; i < d.op_count; ++i) {
        const cs_arm64_op& op = d.operands[i];
        if (op.type == ARM64_OP_REG && (op.access & CS_AC_WRITE)) known.forget(wide(op.reg));
        if (op.type == ARM64_OP_MEM && d.writeback) known.forget(wide(op.mem.base));
    }
    // Capstone 4 does not mark every written register (the second register of ldp).
    if (!readsFirstOperandOnly(st.id))
        for (uint8_t i = 0; i < d.op_count && i < 2; ++i)
            if (d.operands[i].type == ARM64_OP_REG) known.forget(wide(d.operands[i].reg));
    return n;
}

// --- import stubs ---------------------------------------------------------------------------

void Arm64Decoder::findImportStubs(const uint8_t* b, size_t size, uint64_t address, uint64_t,
                                   const ImportStubFound& found) const {
    auto word = [&](size_t at) {
        return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
               static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
    };
    constexpr uint32_t Br17 = 0xD61F0220, BtiC = 0xD503245F, Autia1716 = 0xD503219F;
    // Instructions are aligned in memory: the first whole one of the section.
    size_t i = static_cast<size_t>((4 - (address & 3)) & 3);
    for (; i + 16 <= size; i += 4) {
        const uint32_t adrp = word(i), ldr = word(i + 4), add = word(i + 8);
        if ((adrp & 0x9F00001F) != 0x90000010) continue;           // adrp x16, page
        if ((ldr & 0xFFC003FF) != 0xF9400211) continue;            // ldr x17, [x16, #offset]
        if ((add & 0xFFC003FF) != 0x91000210) continue;            // add x16, x16, #offset
        size_t br = i + 12;
        if (word(br) == Autia1716 && br + 8 <= size) br += 4;
        if (word(br) != Br17) continue;
        const uint64_t pc = address + i;
        const uint64_t immediate = (static_cast<uint64_t>((adrp >> 5) & 0x7FFFF) << 2) | ((adrp >> 29) & 3);
        const int64_t pages = static_cast<int64_t>(immediate << 43) >> 43;  // 21 bits, signed
        const uint64_t page = (pc & ~uint64_t{0xFFF}) + static_cast<uint64_t>(pages * 4096);
        const uint64_t slot = page + ((ldr >> 10) & 0xFFF) * 8;
        const size_t start = i >= 4 && word(i - 4) == BtiC ? i - 4 : i;
        if (found(address + start, slot)) i = br;
    }
}

// --- formatting -----------------------------------------------------------------------------

namespace {

bool isWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}

}  // namespace

std::string Arm64Decoder::formatLine(const DecodedInstruction& insn,
                                     const AddressNamer& namer) const {
    const Arm64State& st = state(insn);
    // A word that decodes the same everywhere has no address operand to name: one line for all.
    DecodedWords* words = st.sameEverywhere ? engine_->words.get() : nullptr;
    std::string line;
    if (words && words->findLine(st.word, insn.address, line)) return line;
    line = format(insn, namer);
    if (words)
        if (Engine::Slot* slot = engine_->acquire()) {
            words->keepLine(st.word, insn.address, line, slot->arena);
            Engine::release(*slot);
        }
    return line;
}

std::string Arm64Decoder::format(const DecodedInstruction& insn, const AddressNamer& namer) const {
    const Arm64State& st = state(insn);
    ListingLine line;
    std::string_view text = st.text;
    appendMnemonic(line, st.mnemonic, !text.empty());
    if (text.empty()) return line.text();

    // The operands that may be shown by name, and their names.
    AddressOperand ops[MaxOperands];
    size_t count = namer ? addressOperands(insn, ops) : 0;
    std::string names[MaxOperands];
    for (size_t k = 0; k < count; ++k) names[k] = namer(insn, ops[k]);

    csh handle = engine_->names();
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '#') {  // an immediate: "#0x4005a0", "#-8", "#1.0"
            size_t j = i + 1;
            while (j < text.size() && (isWordChar(text[j]) || text[j] == '-' || text[j] == '+')) ++j;
            std::string_view number = text.substr(i, j - i);
            bool named = false;
            for (size_t k = 0; k < count && !named; ++k) {
                if (names[k].empty()) continue;
                char expected[LabelRoom];
                if (number == std::string_view(expected, hexText(ops[k].value, expected))) {
                    line.name(static_cast<uint32_t>(ops[k].value),
                              ops[k].use == AddressUse::Branch ? ColourCodeName : ColourDataName,
                              names[k]);
                    named = true;
                }
            }
            if (!named) line.coloured(ColourNumber, number);
            i = j;
        } else if (isWordChar(c)) {  // a register, or a shift, extension or condition
            size_t j = i;
            while (j < text.size() && isWordChar(text[j])) ++j;
            std::string_view word = text.substr(i, j - i);
            bool reg = false;
            for (uint8_t k = 0; k < st.detail.op_count && !reg; ++k) {
                const cs_arm64_op& op = st.detail.operands[k];
                auto is = [&](unsigned r) {
                    const char* name = r ? cs_reg_name(handle, r) : nullptr;
                    return name && word.substr(0, word.find('.')) == name;
                };
                reg = (op.type == ARM64_OP_REG && is(op.reg)) ||
                      (op.type == ARM64_OP_MEM && (is(op.mem.base) || is(op.mem.index)));
            }
            if (reg || (word.size() >= 2 && (word[0] == 'v' || word[0] == 'z') &&
                        std::isdigit(static_cast<unsigned char>(word[1]))))
                line.coloured(ColourRegister, word);
            else
                line.coloured(ColourKeyword, word);
            i = j;
        } else {
            size_t j = i;
            while (j < text.size() && text[j] != '#' && !isWordChar(text[j])) ++j;
            line.plain(text.substr(i, j - i));
            i = j;
        }
    }
    return line.text();
}

// --- register level -------------------------------------------------------------------------

Operation Arm64Decoder::operation(const DecodedInstruction& insn) const {
    const Arm64State& st = state(insn);
    const cs_arm64& d = st.detail;
    const bool toRegister = d.op_count == 2 && d.operands[0].type == ARM64_OP_REG;
    const bool load = toRegister && d.operands[1].type == ARM64_OP_MEM && !d.writeback;
    switch (st.id) {
    case ARM64_INS_MOV: return Operation::Move;
    case ARM64_INS_MOVZ:
        return toRegister && d.operands[1].type == ARM64_OP_IMM && d.operands[1].shift.value == 0
                   ? Operation::Move
                   : Operation::Other;
    // adrp and adr: the register = the page or the address, a constant.
    case ARM64_INS_ADRP:
    case ARM64_INS_ADR: return toRegister && d.operands[1].type == ARM64_OP_IMM ? Operation::Move : Operation::Other;
    // Loads of a register from [base, index...]: moves from memory, widened as their name says.
    case ARM64_INS_LDR:
    case ARM64_INS_LDUR: return load ? Operation::Move : Operation::Other;
    case ARM64_INS_LDRB:
    case ARM64_INS_LDRH:
    case ARM64_INS_LDURB:
    case ARM64_INS_LDURH: return load ? Operation::ZeroExtendMove : Operation::Other;
    case ARM64_INS_LDRSB:
    case ARM64_INS_LDRSH:
    case ARM64_INS_LDRSW:
    case ARM64_INS_LDURSB:
    case ARM64_INS_LDURSH:
    case ARM64_INS_LDURSW: return load ? Operation::SignExtendMove : Operation::Other;
    case ARM64_INS_STR:
    case ARM64_INS_STUR:
        return toRegister && d.operands[1].type == ARM64_OP_MEM && !d.writeback ? Operation::Store
                                                                               : Operation::Other;
    case ARM64_INS_ADD: return Operation::Add;
    case ARM64_INS_SUB: return Operation::Subtract;
    case ARM64_INS_CMP: return Operation::Compare;
    case ARM64_INS_AND: return Operation::And;
    case ARM64_INS_LSL: return Operation::ShiftLeft;
    case ARM64_INS_SXTW: return Operation::SignExtendMove;
    case ARM64_INS_HINT:
        // bti, bti c, bti j, bti jc
        if (st.detail.op_count == 1 && st.detail.operands[0].type == ARM64_OP_IMM) {
            const int64_t v = st.detail.operands[0].imm;
            if (v == 0x20 || v == 0x22 || v == 0x24 || v == 0x26) return Operation::BranchLanding;
        }
        return Operation::Other;
    default: return Operation::Other;
    }
}

Condition Arm64Decoder::condition(const DecodedInstruction& insn) const {
    const Arm64State& st = state(insn);
    if (st.id != ARM64_INS_B) return Condition::Other;
    switch (st.detail.cc) {
    case ARM64_CC_HI: return Condition::Above;
    case ARM64_CC_HS: return Condition::AboveOrEqual;
    case ARM64_CC_LS: return Condition::BelowOrEqual;
    case ARM64_CC_LO: return Condition::Below;
    default: return Condition::Other;
    }
}

bool Arm64Decoder::isFiller(const DecodedInstruction& insn) const {
    const Arm64State& st = state(insn);
    switch (st.id) {
    case ARM64_INS_NOP:
    case ARM64_INS_BRK: return true;
    case ARM64_INS_HINT:
        return st.detail.op_count == 1 && st.detail.operands[0].type == ARM64_OP_IMM &&
               st.detail.operands[0].imm == 0;
    default: return false;
    }
}

bool Arm64Decoder::operand(const DecodedInstruction& insn, size_t index, OperandView& out) const {
    out = OperandView{};
    const Arm64State& st = state(insn);
    if (index >= st.detail.op_count) return false;
    const cs_arm64_op& op = st.detail.operands[index];
    switch (op.type) {
    case ARM64_OP_REG:
        out.kind = OperandView::Kind::Register;
        out.reg = wide(op.reg);
        out.bits = registerBits(engine_->names(), op.reg);
        switch (op.ext) {
        case ARM64_EXT_UXTB: out.extendBits = 8; break;
        case ARM64_EXT_UXTH: out.extendBits = 16; break;
        case ARM64_EXT_UXTW: out.extendBits = 32; break;
        case ARM64_EXT_SXTB: out.extendBits = 8; out.extendSigned = true; break;
        case ARM64_EXT_SXTH: out.extendBits = 16; out.extendSigned = true; break;
        case ARM64_EXT_SXTW: out.extendBits = 32; out.extendSigned = true; break;
        default: break;
        }
        if (op.shift.type == ARM64_SFT_LSL) out.shift = static_cast<uint8_t>(op.shift.value);
        else if (op.shift.type != ARM64_SFT_INVALID) out.shift = 0xFF;  // not a left shift
        break;
    case ARM64_OP_IMM:
    case ARM64_OP_CIMM:
        out.kind = OperandView::Kind::Immediate;
        out.immediate = static_cast<uint64_t>(op.imm);
        if (op.shift.type == ARM64_SFT_LSL && op.shift.value < 64) out.immediate <<= op.shift.value;
        out.bits = 64;
        break;
    case ARM64_OP_MEM:
        out.kind = OperandView::Kind::Memory;
        out.accessed = true;
        out.bits = st.detail.op_count > 0 && st.detail.operands[0].type == ARM64_OP_REG
                       ? accessBits(engine_->names(), st, st.detail.operands[0].reg)
                       : 64;
        out.base = wide(op.mem.base);
        out.index = wide(op.mem.index);
        out.scale = out.index == NoRegister
                        ? 0
                        : static_cast<uint8_t>(1u << (op.shift.type == ARM64_SFT_LSL ? op.shift.value : 0));
        out.displacement = static_cast<uint64_t>(static_cast<int64_t>(op.mem.disp));
        break;
    default: break;
    }
    return true;
}

bool Arm64Decoder::writesRegister(const DecodedInstruction& insn, RegisterId reg) const {
    const Arm64State& st = state(insn);
    const cs_arm64& d = st.detail;
    if ((st.id == ARM64_INS_BL || st.id == ARM64_INS_BLR) && reg == ARM64_REG_X30) return true;
    for (uint8_t i = 0; i < d.op_count; ++i) {
        const cs_arm64_op& op = d.operands[i];
        if (op.type == ARM64_OP_MEM && d.writeback && wide(op.mem.base) == reg) return true;
        if (op.type != ARM64_OP_REG || wide(op.reg) != reg) continue;
        if (i == 0 && readsFirstOperandOnly(st.id)) continue;
        if ((op.access & CS_AC_WRITE) || (i <= 1 && !readsFirstOperandOnly(st.id) && i == 0))
            return true;
        // The second register of a load pair.
        if (i == 1 && (st.id == ARM64_INS_LDP || st.id == ARM64_INS_LDPSW || st.id == ARM64_INS_LDNP))
            return true;
    }
    return false;
}

bool Arm64Decoder::keepsFlags(const DecodedInstruction& insn) const {
    return insn.flow == FlowKind::Plain && !state(insn).detail.update_flags;
}

bool Arm64Decoder::calleeSaved(RegisterId reg) const {
    return (reg >= ARM64_REG_X19 && reg <= ARM64_REG_X28) || reg == ARM64_REG_X29;
}

}  // namespace qm::bin
