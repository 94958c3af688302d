#include "binhost/AutoAnalysis.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "binhost/Demangle.h"
#include "binhost/Disassembler.h"
#include "host/HostServices.h"

// How the database is built, and why.
//
// Descent. A worklist of code addresses is decoded run by run (a run follows ordinary flow until
// an instruction without it). Call targets become function starts; jump targets are pushed.
// Instructions never overlap: a run that reaches the middle of an instruction decoded before, or
// bytes that do not decode, or the end of the code sections, ends there, and the instruction
// before loses its ordinary flow, so that every flow and jump reference names an instruction.
// The order of work (entry points, exports, symbol-table functions, import thunks, each in the
// program's order; the worklist last-in first-out) decides only which of two overlapping
// decodings wins, and is fixed.
//
// Jump tables. An indirect jmp is resolved once the worklist is empty, walking back from it along
// ordinary flow (or the single jump that reaches an instruction without flow predecessor):
//   jmp [table + index*P]                              P-byte absolute entries (P: pointer size)
//   mov r, [table + index*P]; jmp r                    the same through a register
//   movsxd r, dword [b + index*4 (+d)]; add r, c; jmp r  32-bit entries relative to c
//   mov r32, dword [b + index*4 (+d)]; add r, c; jmp r   unsigned 32-bit entries (image-relative)
// where b and c are registers whose value the walk finds (lea of a RIP-relative or absolute
// address, mov of an immediate, add / sub of an immediate, or the return address loaded by an
// i386 pc thunk: "mov reg, [esp]; ret"). The entry count comes from the bounds check on the way:
// "cmp reg, N" followed by ja / jae falling through to the table jump (or jbe / jb jumping to it)
// gives N + 1 / N entries. Reading stops at the first entry that points outside the code. The
// jmp then has one jump reference per distinct target, in ascending address order. A table
// without a bounds check is not read: guessing its end could make data into code.
//
// Functions that never return. Calls of such functions have no ordinary flow. Known by name:
// the C library's exit, abort, assertion and stack-protector failures, longjmp, the C++ throw
// helpers, Windows's ExitProcess and the like (imported or linked in). Others are found after a
// first descent: a function none of whose paths reaches a return, an unresolved indirect jump
// (perhaps a tail call) or a tail call of a function that returns never returns; this is
// repeated until nothing changes, and the descent is then run again from scratch with that
// knowledge, so that the bytes after such calls are not decoded as code.
//
// Data references. A memory operand relative to the instruction pointer always is one when it
// points into a section. An absolute memory operand, a displacement beside an index or base
// register, or an immediate of at least 32 encoded bits counts only where the program says it is
// an address: at a relocation, when the program has relocations in its code (PE with base
// relocations, i386 code with text relocations); by its value alone (pointing into a section)
// when the program is not position-independent and has none; never in position-independent
// code without code relocations, whose small constants would otherwise pass for addresses of an
// image linked at 0. lea and immediates give offset references (1), written memory write
// references (2), any other access read references (3); one reference per target and
// instruction, in operand order.
//
// Pointer slots. Every relocation of 4 or 8 bytes that does not overlap an instruction is a slot;
// its target is the relocation's target, or else the value stored in the file. A program that is
// not position-independent has no relocations for its own pointers, so there every
// pointer-aligned value in a non-executable section that equals a function start is a slot too.
// A slot's reference is there only when its target lies in a section.
//
// Names in lines. A function start shows its function's name, another instruction "loc_%X",
// a symbol its name, an import slot "__imp_" and the import's name, a pointer slot "off_%X", a
// C string "a" and its words capitalised ("aHelloWorld", "_0", "_1"... for repeats, "asc_%X"
// without letters), other data by the size of the first access in address order ("byte_%X",
// "word_%X", "dword_%X", "fword_%X", "qword_%X", "tbyte_%X", "xmmword_%X", "ymmword_%X",
// "zmmword_%X") or "unk_%X".

namespace qm::bin {

namespace {

constexpr uint32_t None = 0xFFFFFFFF;
constexpr uint32_t MultipleSources = 0xFFFFFFFE;

std::string hexName(const char* prefix, uint32_t address) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%X", prefix, address);
    return buffer;
}

struct SectionView {
    uint32_t start = 0;
    uint32_t end = 0;  ///< exclusive
    const uint8_t* bytes = nullptr;
    size_t fileSize = 0;
    bool exec = false;
    size_t codeIndex = 0;  ///< index of its owner map when exec
};

enum InsnFlag : uint8_t {
    FlagFlow = 1,      ///< ordinary flow to the next instruction
    FlagIndirect = 2,  ///< call or jump through a register or memory
    FlagFar = 4,
    FlagStart = 8,     ///< a function starts here
    FlagCallsNoReturnSlot = 16,  ///< calls through the slot of an import that never returns
};

struct Insn {
    uint32_t ea = 0;
    uint32_t branch = None;  ///< direct call / jump target inside a code section, as decoded
    uint32_t target = None;  ///< `branch` once it is known to be an instruction
    uint32_t refBegin = 0;   ///< first data reference in `dataRefs_`
    uint32_t tableBegin = 0; ///< first jump-table target in `tableTargets_`
    uint16_t tableCount = 0;
    uint8_t len = 0;
    FlowKind kind = FlowKind::Plain;
    uint8_t flags = 0;
    uint8_t refCount = 0;
};

struct DataRef {
    uint32_t target = 0;
    uint8_t type = 0;
    uint16_t accessBits = 0;
};

struct Slot {
    uint32_t ea = 0;
    uint8_t size = 0;
    uint32_t target = None;  ///< None: no reference
    uint64_t value = 0;
};

struct ChainStep {
    uint32_t index = 0;
    bool viaTaken = false;  ///< the path goes on along this instruction's jump
};

bool isNoReturnName(std::string_view name) {
    static const std::unordered_set<std::string_view> Names = {
        "exit", "_exit", "_Exit", "quick_exit", "abort", "__assert_fail", "__assert_perror_fail",
        "__assert_rtn", "_assert", "_wassert", "__stack_chk_fail", "__stack_chk_fail_local",
        "__fortify_fail", "__chk_fail", "__libc_start_main", "__libc_fatal", "err", "errx",
        "verr", "verrx", "longjmp", "_longjmp", "siglongjmp", "__longjmp_chk", "pthread_exit",
        "__cxa_throw", "__cxa_rethrow", "__cxa_bad_cast", "__cxa_bad_typeid",
        "__cxa_throw_bad_array_new_length", "__cxa_pure_virtual", "__cxa_deleted_virtual",
        "__cxa_call_terminate", "__cxa_call_unexpected", "_Unwind_Resume", "_ZSt9terminatev",
        "_ZSt10unexpectedv", "_ZSt17rethrow_exceptionNSt15__exception_ptr13exception_ptrE",
        "ExitProcess", "ExitThread", "FatalExit", "FatalAppExitA", "FatalAppExitW",
        "RaiseFailFastException", "_CxxThrowException", "__std_terminate",
        "_invalid_parameter_noinfo_noreturn", "__report_rangecheckfailure", "__report_gsfailure",
        "_amsg_exit", "?terminate@@YAXXZ"};
    for (std::string_view prefix : {"__imp_", "_imp__"})
        if (name.substr(0, prefix.size()) == prefix) name.remove_prefix(prefix.size());
    if (name.substr(0, 1) != "?") name = name.substr(0, name.find('@'));
    if (Names.count(name)) return true;
    // std::__throw_length_error and its relatives
    if (name.substr(0, 4) == "_ZSt" && name.find("__throw_") != std::string_view::npos) return true;
    if (name.size() > 1 && name[0] == '_') return Names.count(name.substr(1)) > 0;
    return false;
}

std::string sizeName(uint16_t bits) {
    switch (bits) {
    case 8: return "byte_";
    case 16: return "word_";
    case 32: return "dword_";
    case 48: return "fword_";
    case 64: return "qword_";
    case 80: return "tbyte_";
    case 128: return "xmmword_";
    case 256: return "ymmword_";
    case 512: return "zmmword_";
    default: return "unk_";
    }
}

class Analyser {
public:
    Analyser(const Program& program, const AnalysisProgress& progress)
        : program_(program), progress_(progress), dis_(program.machine),
          mode_(program.machine == Machine::X86_64 ? ZYDIS_MACHINE_MODE_LONG_64
                                                   : ZYDIS_MACHINE_MODE_LEGACY_32),
          pointerSize_(program.pointerSize()) {}

    bool run(HostDatabase& db, std::string& error);

private:
    // --- layout -------------------------------------------------------------------------
    bool buildLayout(std::string& error);
    const SectionView* sectionAt(uint64_t a) const;
    /// The executable section holding a within the part the file holds, or nullptr.
    const SectionView* codeSectionAt(uint64_t a) const {
        const SectionView* s = sectionAt(a);
        return s && s->exec && a - s->start < s->fileSize ? s : nullptr;
    }
    static uint64_t codeEnd(const SectionView& s) { return uint64_t{s.start} + s.fileSize; }
    bool readBytes(uint64_t a, size_t n, uint8_t* out) const;
    bool readValue(uint64_t a, unsigned size, uint64_t& value) const;
    /// 0 when no instruction covers a, else its index + 1.
    uint32_t ownerAt(uint64_t a) const {
        const SectionView* s = codeSectionAt(a);
        return s ? owners_[s->codeIndex][a - s->start] : 0;
    }
    /// Index of the instruction starting at a, or None.
    uint32_t insnAt(uint64_t a) const {
        uint32_t o = ownerAt(a);
        return o && insns_[o - 1].ea == a ? o - 1 : None;
    }
    bool isStart(uint32_t a) const {
        uint32_t i = insnAt(a);
        return i != None && (insns_[i].flags & FlagStart);
    }
    bool decodeAt(uint32_t index, DecodedInstruction& d) const;
    void report(unsigned percent);

    // --- descent ------------------------------------------------------------------------
    void runPass(unsigned progressFrom, unsigned progressTo);
    void addStart(uint64_t a);
    void pushCode(uint64_t a);
    void decodeFrom(uint32_t a);
    bool acceptData(const DecodedInstruction& d, const AddressOperand& op) const;
    bool callsNoReturnSlot(const DecodedInstruction& d) const;
    void finishPass();
    void detectThunks();

    // --- jump tables --------------------------------------------------------------------
    void drain();
    void addPointerStarts();
    bool mayStartCode(uint32_t a) const;
    void resolve(std::vector<uint32_t>& jumps);
    std::vector<ChainStep> chainBack(uint32_t index, size_t limit) const;
    bool resolveTable(uint32_t index, std::vector<uint32_t>& targets) const;
    bool registerValue(ZydisRegister reg, const std::vector<ChainStep>& chain, size_t from,
                       uint64_t& value, int depth) const;
    size_t writerOf(ZydisRegister reg, const std::vector<ChainStep>& chain, size_t from,
                    DecodedInstruction& d) const;
    bool tableLoad(const DecodedInstruction& d, const std::vector<ChainStep>& chain, size_t pos,
                   uint64_t& table, bool& isSigned) const;
    uint32_t tableBound(const std::vector<ChainStep>& chain) const;
    bool isPcThunk(uint64_t target, ZydisRegister reg) const;
    ZydisRegister wide(ZydisRegister r) const { return ZydisRegisterGetLargestEnclosing(mode_, r); }
    bool writesRegister(const DecodedInstruction& d, ZydisRegister wideReg) const;
    bool calleeSaved(ZydisRegister wideReg) const;

    // --- functions that never return ----------------------------------------------------
    void findNoReturn();
    bool mayReturn(uint32_t start, std::vector<uint32_t>& stamp, uint32_t mark) const;

    // --- the database -------------------------------------------------------------------
    std::vector<uint32_t> addressOrder() const;
    std::string symbolNameAt(uint32_t a) const;
    std::string functionNameAt(uint32_t start) const;
    void buildFunctions(HostDatabase& db, const std::vector<uint32_t>& order);
    void findSlots();
    void buildNames(const std::vector<uint32_t>& order);
    std::string stringName(uint32_t a) const;
    std::string nameOf(uint32_t a) const;
    void buildItems(HostDatabase& db, const std::vector<uint32_t>& order);
    HostItem slotItem(const Slot& s) const;
    HostItem instructionItem(const Insn& n, const AddressNamer& namer) const;

    const Program& program_;
    const AnalysisProgress& progress_;
    Disassembler dis_;
    ZydisMachineMode mode_;
    unsigned pointerSize_;
    unsigned reported_ = 0;
    bool started_ = false;

    std::vector<SectionView> sections_;                 // ascending, not overlapping
    std::vector<std::vector<uint32_t>> owners_;         // per code section, per byte
    // the first descent, kept for the second to reuse its decoding
    std::vector<std::vector<uint32_t>> cacheOwners_;
    std::vector<Insn> cacheInsns_;
    std::vector<DataRef> cacheRefs_;
    uint64_t codeBytes_ = 0;
    std::vector<uint32_t> seeds_;                       // initial starts, in order
    std::unordered_map<uint32_t, size_t> importBySlot_; // slot address -> import index
    std::unordered_set<uint32_t> noReturnSlots_;
    std::vector<uint32_t> codeRelocations_;             // sorted addresses inside code
    std::unordered_map<uint32_t, size_t> symbolAt_;     // best symbol per address

    // scratch space of decodeFrom, kept to spare its initialisation on every call
    DecodedInstruction scratch_;
    AddressOperand scratchOperands_[ZYDIS_MAX_OPERAND_COUNT];

    // state of one descent
    std::vector<Insn> insns_;
    std::vector<DataRef> dataRefs_;
    std::vector<uint32_t> tableTargets_;
    std::vector<uint32_t> worklist_;
    std::vector<uint32_t> startCandidates_;
    std::unordered_set<uint32_t> candidateSet_;
    std::vector<uint32_t> pending_;                     // indirect jumps not yet tried
    std::vector<uint32_t> failed_;                      // indirect jumps tried once in vain
    /// The source of the jumps (direct, or through a table) to an address: its index, or
    /// MultipleSources.
    std::unordered_map<uint32_t, uint32_t> jumpSource_;
    std::vector<uint32_t> pointerTargets_;              // code addresses held by data slots
    std::vector<uint32_t> starts_;                      // ascending
    uint64_t decodedBytes_ = 0;
    uint64_t lastReport_ = 0;
    unsigned progressFrom_ = 0, progressTo_ = 0;

    std::unordered_map<uint32_t, std::string> thunkNames_;  // start -> import name
    std::unordered_set<uint32_t> noReturn_;                  // function starts

    // database building
    std::vector<Slot> slots_;
    std::unordered_map<uint32_t, std::string> functionNames_;
    std::unordered_map<uint32_t, std::string> dataNames_;
};

// --- layout ---------------------------------------------------------------------------------

bool Analyser::buildLayout(std::string& error) {
    std::vector<size_t> order;
    for (size_t i = 0; i < program_.sections.size(); ++i) {
        const Section& s = program_.sections[i];
        if (s.size == 0) continue;
        if (s.address > 0xFFFFFFFFull || s.size > 0xFFFFFFFFull - s.address) {
            error = program_.path + ": section " + s.name +
                    " lies above 4 GiB; the analysis files hold 32-bit addresses";
            return false;
        }
        order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return program_.sections[a].address < program_.sections[b].address;
    });
    for (size_t i : order) {
        const Section& s = program_.sections[i];
        SectionView v;
        v.start = static_cast<uint32_t>(s.address);
        v.end = static_cast<uint32_t>(s.address + s.size);
        // A section that overlaps the one before keeps only its part beyond it.
        if (!sections_.empty() && v.start < sections_.back().end) {
            if (v.end <= sections_.back().end) continue;
            size_t skip = sections_.back().end - v.start;
            v.start = sections_.back().end;
            v.bytes = s.bytes.size() > skip ? s.bytes.data() + skip : nullptr;
            v.fileSize = s.bytes.size() > skip ? std::min<size_t>(s.bytes.size() - skip, v.end - v.start) : 0;
        } else {
            v.bytes = s.bytes.empty() ? nullptr : s.bytes.data();
            v.fileSize = std::min<size_t>(s.bytes.size(), v.end - v.start);
        }
        v.exec = s.executable;
        if (v.exec) {
            v.codeIndex = owners_.size();
            // Code is what the file holds: the zero-filled rest of a section is no code, and
            // the owner map (4 bytes per byte of code) stays bounded by the file's size.
            owners_.emplace_back(v.fileSize, 0);
            codeBytes_ += v.fileSize;
        }
        sections_.push_back(v);
    }
    return true;
}

const SectionView* Analyser::sectionAt(uint64_t a) const {
    if (a > 0xFFFFFFFFull) return nullptr;
    auto it = std::upper_bound(sections_.begin(), sections_.end(), a,
                               [](uint64_t v, const SectionView& s) { return v < s.start; });
    if (it == sections_.begin()) return nullptr;
    --it;
    return a < it->end ? &*it : nullptr;
}

bool Analyser::readBytes(uint64_t a, size_t n, uint8_t* out) const {
    const SectionView* s = sectionAt(a);
    if (!s || n > s->end - a) return false;
    size_t offset = a - s->start;
    for (size_t i = 0; i < n; ++i)
        out[i] = offset + i < s->fileSize ? s->bytes[offset + i] : 0;
    return true;
}

bool Analyser::readValue(uint64_t a, unsigned size, uint64_t& value) const {
    uint8_t b[8] = {};
    if (size > 8 || !readBytes(a, size, b)) return false;
    value = 0;
    for (unsigned i = 0; i < size; ++i) value |= uint64_t{b[i]} << (8 * i);
    return true;
}

bool Analyser::decodeAt(uint32_t index, DecodedInstruction& d) const {
    const Insn& insn = insns_[index];
    uint8_t bytes[16];
    if (!readBytes(insn.ea, insn.len, bytes)) return false;
    return dis_.decode(bytes, insn.len, insn.ea, d);
}

void Analyser::report(unsigned percent) {
    if (!progress_ || percent > 100) return;
    if (started_ && percent <= reported_) return;
    started_ = true;
    reported_ = percent;
    progress_(percent);
}

// --- descent --------------------------------------------------------------------------------

void Analyser::addStart(uint64_t a) {
    if (!codeSectionAt(a)) return;
    uint32_t v = static_cast<uint32_t>(a);
    if (candidateSet_.insert(v).second) startCandidates_.push_back(v);
    worklist_.push_back(v);
}

void Analyser::pushCode(uint64_t a) {
    if (codeSectionAt(a)) worklist_.push_back(static_cast<uint32_t>(a));
}

bool Analyser::acceptData(const DecodedInstruction& d, const AddressOperand& op) const {
    if (op.use == AddressUse::Branch) return false;
    if (op.value > 0xFFFFFFFFull || !sectionAt(op.value)) return false;
    if (op.use == AddressUse::RipRelative) return true;
    if (op.encodedBits < 32) return false;
    if (!codeRelocations_.empty()) {
        uint64_t at = d.address + op.encodedOffset;
        return std::binary_search(codeRelocations_.begin(), codeRelocations_.end(), at);
    }
    return !program_.isPositionIndependent;
}

bool Analyser::callsNoReturnSlot(const DecodedInstruction& d) const {
    if (!d.indirect || !d.operandsDecoded || d.raw.operand_count_visible == 0 ||
        d.operands[0].type != ZYDIS_OPERAND_TYPE_MEMORY)
        return false;
    AddressOperand ops[ZYDIS_MAX_OPERAND_COUNT];
    size_t n = dis_.addressOperands(d, ops);
    for (size_t i = 0; i < n; ++i)
        if (ops[i].operandIndex == 0 &&
            (ops[i].use == AddressUse::RipRelative || ops[i].use == AddressUse::Absolute) &&
            ops[i].value <= 0xFFFFFFFFull && noReturnSlots_.count(static_cast<uint32_t>(ops[i].value)))
            return true;
    return false;
}

void Analyser::decodeFrom(uint32_t a) {
    DecodedInstruction& d = scratch_;
    AddressOperand* ops = scratchOperands_;
    uint32_t previous = None;
    auto endRun = [&]() {
        if (previous != None) insns_[previous].flags &= static_cast<uint8_t>(~FlagFlow);
    };
    const SectionView* s = nullptr;
    for (;;) {
        if (!s || a < s->start || a >= codeEnd(*s)) s = codeSectionAt(a);
        if (!s) return endRun();
        std::vector<uint32_t>& owner = owners_[s->codeIndex];
        const size_t offset = a - s->start;
        if (owner[offset]) {
            if (insns_[owner[offset] - 1].ea != a) endRun();  // the middle of another instruction
            return;
        }
        uint32_t index = static_cast<uint32_t>(insns_.size());
        Insn insn;
        insn.ea = a;
        insn.refBegin = static_cast<uint32_t>(dataRefs_.size());

        // The first descent decoded most of these bytes already: reuse what it found.
        uint32_t cached = cacheOwners_.empty() ? 0 : cacheOwners_[s->codeIndex][offset];
        if (cached && cacheInsns_[cached - 1].ea == a) {
            const Insn& c = cacheInsns_[cached - 1];
            insn.len = c.len;
            insn.kind = c.kind;
            insn.flags = c.flags & (FlagIndirect | FlagFar | FlagCallsNoReturnSlot);
            insn.branch = c.branch;
            dataRefs_.insert(dataRefs_.end(), cacheRefs_.begin() + c.refBegin,
                             cacheRefs_.begin() + c.refBegin + c.refCount);
        } else {
            size_t available = std::min<size_t>(15, codeEnd(*s) - a);
            const uint8_t* bytes = s->bytes + offset;
            if (!dis_.decodeForAddresses(bytes, available, a, d)) return endRun();
            insn.len = d.length;
            insn.kind = d.flow;
            if (d.indirect) insn.flags |= FlagIndirect;
            if (d.far) insn.flags |= FlagFar;
            if (d.flow == FlowKind::Call && callsNoReturnSlot(d)) insn.flags |= FlagCallsNoReturnSlot;
            if (d.hasTarget && d.target <= 0xFFFFFFFFull && codeSectionAt(d.target))
                insn.branch = static_cast<uint32_t>(d.target);
            size_t n = dis_.addressOperands(d, ops);
            for (size_t k = 0; k < n; ++k) {
                if (!acceptData(d, ops[k])) continue;
                uint32_t target = static_cast<uint32_t>(ops[k].value);
                bool seen = false;
                for (size_t r = insn.refBegin; r < dataRefs_.size(); ++r)
                    seen = seen || dataRefs_[r].target == target;
                if (seen) continue;
                uint8_t type = RefDataRead;
                if (ops[k].addressOnly || ops[k].use == AddressUse::Immediate) type = RefDataOffset;
                else if (ops[k].written) type = RefDataWrite;
                dataRefs_.push_back({target, type, ops[k].accessBits});
            }
        }
        if (insn.len > codeEnd(*s) - a) return endRun();
        for (size_t k = 1; k < insn.len; ++k)
            if (owner[offset + k]) {
                dataRefs_.resize(insn.refBegin);
                return endRun();
            }
        insn.refCount = static_cast<uint8_t>(dataRefs_.size() - insn.refBegin);
        for (size_t k = 0; k < insn.len; ++k) owner[offset + k] = index + 1;
        decodedBytes_ += insn.len;

        uint32_t next = a + insn.len;
        bool flow = insn.kind == FlowKind::Plain || insn.kind == FlowKind::Call ||
                    insn.kind == FlowKind::ConditionalJump;
        insn.target = insn.branch;
        switch (insn.kind) {
        case FlowKind::Call:
            // A call of the next instruction loads the instruction pointer: no function there.
            if (insn.target != None && insn.target != next) addStart(insn.target);
            if ((insn.target != None && noReturn_.count(insn.target)) ||
                (insn.flags & FlagCallsNoReturnSlot))
                flow = false;
            break;
        case FlowKind::Jump:
        case FlowKind::ConditionalJump:
            if (insn.target != None) {
                pushCode(insn.target);
                auto [it, inserted] = jumpSource_.emplace(insn.target, index);
                if (!inserted) it->second = MultipleSources;
            } else if ((insn.flags & FlagIndirect) && insn.kind == FlowKind::Jump) {
                pending_.push_back(index);
            }
            break;
        default: break;
        }
        if (flow) insn.flags |= FlagFlow;
        insns_.push_back(insn);
        if (!flow) return;
        previous = index;
        a = next;
    }
}

void Analyser::runPass(unsigned progressFrom, unsigned progressTo) {
    insns_.clear();
    dataRefs_.clear();
    tableTargets_.clear();
    worklist_.clear();
    startCandidates_.clear();
    candidateSet_.clear();
    pending_.clear();
    failed_.clear();
    jumpSource_.clear();
    starts_.clear();
    decodedBytes_ = 0;
    for (auto& o : owners_) std::fill(o.begin(), o.end(), 0);

    for (uint32_t s : seeds_)
        if (codeSectionAt(s) && candidateSet_.insert(s).second) startCandidates_.push_back(s);
    // The worklist is last-in first-out: push the seeds in reverse so that the first is done
    // first.
    for (size_t i = startCandidates_.size(); i-- > 0;) worklist_.push_back(startCandidates_[i]);

    progressFrom_ = progressFrom;
    progressTo_ = progressTo;
    lastReport_ = 0;
    drain();
    // Jumps whose table could not be read may need code decoded after them: one more try.
    resolve(failed_);
    drain();
    addPointerStarts();
    resolve(failed_);
    drain();
    finishPass();
    report(progressTo);
}

void Analyser::finishPass() {
    for (Insn& insn : insns_)
        if (insn.target != None && insnAt(insn.target) == None) insn.target = None;
    // Jump-table targets: keep those that are instructions.
    for (Insn& insn : insns_) {
        if (!insn.tableCount) continue;
        uint32_t w = insn.tableBegin;
        for (uint32_t k = insn.tableBegin; k < insn.tableBegin + insn.tableCount; ++k)
            if (insnAt(tableTargets_[k]) != None) tableTargets_[w++] = tableTargets_[k];
        insn.tableCount = static_cast<uint16_t>(w - insn.tableBegin);
    }
    for (uint32_t c : startCandidates_) {
        uint32_t i = insnAt(c);
        if (i == None) continue;
        insns_[i].flags |= FlagStart;
        starts_.push_back(c);
    }
    std::sort(starts_.begin(), starts_.end());
    detectThunks();
}

void Analyser::detectThunks() {
    thunkNames_.clear();
    for (const Import& imp : program_.imports)
        if (imp.thunkAddress <= 0xFFFFFFFFull && isStart(static_cast<uint32_t>(imp.thunkAddress)))
            thunkNames_.emplace(static_cast<uint32_t>(imp.thunkAddress), imp.name);
    if (importBySlot_.empty()) return;
    DecodedInstruction d;
    AddressOperand ops[ZYDIS_MAX_OPERAND_COUNT];
    for (uint32_t s : starts_) {
        if (thunkNames_.count(s)) continue;
        uint32_t i = insnAt(s);
        if (!decodeAt(i, d)) continue;
        if (d.raw.mnemonic == ZYDIS_MNEMONIC_ENDBR32 || d.raw.mnemonic == ZYDIS_MNEMONIC_ENDBR64) {
            if (!(insns_[i].flags & FlagFlow)) continue;
            i = insnAt(s + insns_[i].len);
            if (i == None || !decodeAt(i, d)) continue;
        }
        if (d.flow != FlowKind::Jump || !d.indirect ||
            d.operands[0].type != ZYDIS_OPERAND_TYPE_MEMORY)
            continue;
        size_t n = dis_.addressOperands(d, ops);
        for (size_t k = 0; k < n; ++k) {
            if (ops[k].operandIndex != 0 || ops[k].value > 0xFFFFFFFFull) continue;
            if (ops[k].use != AddressUse::RipRelative && ops[k].use != AddressUse::Absolute) continue;
            auto it = importBySlot_.find(static_cast<uint32_t>(ops[k].value));
            if (it != importBySlot_.end()) thunkNames_.emplace(s, program_.imports[it->second].name);
        }
    }
}

// --- jump tables ----------------------------------------------------------------------------

void Analyser::drain() {
    for (;;) {
        while (!worklist_.empty()) {
            uint32_t a = worklist_.back();
            worklist_.pop_back();
            decodeFrom(a);
            if (codeBytes_ && decodedBytes_ - lastReport_ > codeBytes_ / 50) {
                lastReport_ = decodedBytes_;
                uint64_t share = std::min<uint64_t>(decodedBytes_, codeBytes_);
                report(progressFrom_ +
                       static_cast<unsigned>((progressTo_ - progressFrom_) * share / codeBytes_));
            }
        }
        if (pending_.empty()) return;
        std::vector<uint32_t> jumps;
        jumps.swap(pending_);
        resolve(jumps);
        failed_.insert(failed_.end(), jumps.begin(), jumps.end());
    }
}

// Code whose address is taken (lea or an immediate offset in code, a pointer slot in data) and
// that nothing has reached: a function reached through pointers, such as main, a callback or a
// virtual method. One at a time, each followed to the end, so that code reached from one such
// function is not started again as another.
void Analyser::addPointerStarts() {
    size_t refCursor = 0, slotCursor = 0;
    for (;;) {
        uint32_t next = None;
        while (next == None && refCursor < dataRefs_.size()) {
            const DataRef& r = dataRefs_[refCursor++];
            if (r.type == RefDataOffset && mayStartCode(r.target)) next = r.target;
        }
        while (next == None && slotCursor < pointerTargets_.size()) {
            uint32_t t = pointerTargets_[slotCursor++];
            if (mayStartCode(t)) next = t;
        }
        if (next == None) return;
        addStart(next);
        drain();
    }
}

// Code nothing has reached yet, and not zero bytes: data kept in a code section (the
// constructor lists of the mingw runtime, for one) is addressed too, and zeros decode as
// "add [eax], al".
bool Analyser::mayStartCode(uint32_t a) const {
    if (!codeSectionAt(a) || ownerAt(a)) return false;
    uint8_t b[2] = {};
    return readBytes(a, 2, b) && (b[0] != 0 || b[1] != 0);
}

// Tries to read the jump table of each jump; those resolved leave `jumps`.
void Analyser::resolve(std::vector<uint32_t>& jumps) {
    std::vector<uint32_t> still;
    std::vector<uint32_t> targets;
    for (uint32_t index : jumps) {
        targets.clear();
        if (!resolveTable(index, targets)) {
            still.push_back(index);
            continue;
        }
        std::sort(targets.begin(), targets.end());
        targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
        if (targets.size() > 0xFFFF) targets.resize(0xFFFF);
        insns_[index].tableBegin = static_cast<uint32_t>(tableTargets_.size());
        insns_[index].tableCount = static_cast<uint16_t>(targets.size());
        tableTargets_.insert(tableTargets_.end(), targets.begin(), targets.end());
        for (uint32_t t : targets) {
            pushCode(t);
            auto [it, inserted] = jumpSource_.emplace(t, index);
            if (!inserted) it->second = MultipleSources;
        }
    }
    jumps.swap(still);
}

std::vector<ChainStep> Analyser::chainBack(uint32_t index, size_t limit) const {
    std::vector<ChainStep> chain;
    uint32_t current = index;
    while (chain.size() < limit) {
        uint32_t ea = insns_[current].ea;
        uint32_t pred = None;
        bool viaTaken = false;
        if (ea > 0) {
            uint32_t o = ownerAt(ea - 1);
            if (o) {
                const Insn& p = insns_[o - 1];
                if (p.ea + p.len == ea && (p.flags & FlagFlow)) pred = o - 1;
            }
        }
        if (pred == None) {
            auto it = jumpSource_.find(ea);
            if (it != jumpSource_.end() && it->second != MultipleSources) {
                pred = it->second;
                viaTaken = true;
            }
        }
        if (pred == None) break;
        chain.push_back({pred, viaTaken});
        current = pred;
    }
    return chain;
}

bool Analyser::writesRegister(const DecodedInstruction& d, ZydisRegister wideReg) const {
    for (size_t i = 0; i < d.raw.operand_count && i < ZYDIS_MAX_OPERAND_COUNT; ++i) {
        const ZydisDecodedOperand& op = d.operands[i];
        if (op.type == ZYDIS_OPERAND_TYPE_REGISTER && (op.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) &&
            wide(op.reg.value) == wideReg)
            return true;
    }
    return false;
}

bool Analyser::calleeSaved(ZydisRegister r) const {
    if (mode_ == ZYDIS_MACHINE_MODE_LONG_64)
        return r == ZYDIS_REGISTER_RBX || r == ZYDIS_REGISTER_RBP || r == ZYDIS_REGISTER_R12 ||
               r == ZYDIS_REGISTER_R13 || r == ZYDIS_REGISTER_R14 || r == ZYDIS_REGISTER_R15;
    return r == ZYDIS_REGISTER_EBX || r == ZYDIS_REGISTER_ESI || r == ZYDIS_REGISTER_EDI ||
           r == ZYDIS_REGISTER_EBP;
}

bool Analyser::isPcThunk(uint64_t target, ZydisRegister reg) const {
    if (mode_ == ZYDIS_MACHINE_MODE_LONG_64) return false;
    uint8_t bytes[16] = {};
    const SectionView* s = codeSectionAt(target);
    if (!s) return false;
    size_t available = std::min<size_t>(15, codeEnd(*s) - target);
    readBytes(target, available, bytes);
    DecodedInstruction d;
    if (!dis_.decode(bytes, available, target, d)) return false;
    if (d.raw.mnemonic != ZYDIS_MNEMONIC_MOV || d.raw.operand_count_visible != 2) return false;
    const ZydisDecodedOperand& dst = d.operands[0];
    const ZydisDecodedOperand& src = d.operands[1];
    if (dst.type != ZYDIS_OPERAND_TYPE_REGISTER || wide(dst.reg.value) != reg) return false;
    if (src.type != ZYDIS_OPERAND_TYPE_MEMORY || src.mem.base != ZYDIS_REGISTER_ESP ||
        src.mem.index != ZYDIS_REGISTER_NONE || src.mem.disp.value != 0)
        return false;
    DecodedInstruction r;
    uint64_t next = target + d.length;
    if (next >= codeEnd(*s)) return false;
    available = std::min<size_t>(15, codeEnd(*s) - next);
    readBytes(next, available, bytes);
    return dis_.decode(bytes, available, next, r) && r.flow == FlowKind::Return;
}

size_t Analyser::writerOf(ZydisRegister reg, const std::vector<ChainStep>& chain, size_t from,
                          DecodedInstruction& d) const {
    for (size_t i = from; i < chain.size(); ++i) {
        if (!decodeAt(chain[i].index, d)) return None;
        if (d.flow == FlowKind::Call) {
            if (d.hasTarget && isPcThunk(d.target, reg)) return i;
            if (calleeSaved(reg)) continue;
            return None;
        }
        if (writesRegister(d, reg)) return i;
    }
    return None;
}

bool Analyser::registerValue(ZydisRegister reg, const std::vector<ChainStep>& chain, size_t from,
                             uint64_t& value, int depth) const {
    if (depth > 8) return false;
    DecodedInstruction d;
    size_t i = writerOf(reg, chain, from, d);
    if (i == None) return false;
    const uint64_t mask = mode_ == ZYDIS_MACHINE_MODE_LONG_64 ? ~uint64_t{0} : 0xFFFFFFFFull;
    if (d.flow == FlowKind::Call) {  // an i386 pc thunk: the return address
        value = (d.address + d.length) & mask;
        return true;
    }
    if (d.raw.operand_count_visible < 2 || d.operands[0].type != ZYDIS_OPERAND_TYPE_REGISTER ||
        wide(d.operands[0].reg.value) != reg)
        return false;
    const ZydisDecodedOperand& src = d.operands[1];
    auto immediate = [&](const ZydisDecodedOperand& op) {
        uint64_t v = op.imm.is_signed ? static_cast<uint64_t>(op.imm.value.s) : op.imm.value.u;
        unsigned bits = d.operands[0].size;
        if (bits > 0 && bits < 64) v &= (uint64_t{1} << bits) - 1;
        return v;
    };
    switch (d.raw.mnemonic) {
    case ZYDIS_MNEMONIC_LEA: {
        AddressOperand ops[ZYDIS_MAX_OPERAND_COUNT];
        size_t n = dis_.addressOperands(d, ops);
        for (size_t k = 0; k < n; ++k)
            if (ops[k].operandIndex == 1 &&
                (ops[k].use == AddressUse::RipRelative || ops[k].use == AddressUse::Absolute)) {
                value = ops[k].value & mask;
                return true;
            }
        return false;
    }
    case ZYDIS_MNEMONIC_MOV:
        if (src.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
            value = immediate(src) & mask;
            return true;
        }
        if (src.type == ZYDIS_OPERAND_TYPE_REGISTER)
            return registerValue(wide(src.reg.value), chain, i + 1, value, depth + 1);
        return false;
    case ZYDIS_MNEMONIC_ADD:
    case ZYDIS_MNEMONIC_SUB: {
        if (src.type != ZYDIS_OPERAND_TYPE_IMMEDIATE) return false;
        uint64_t before = 0;
        if (!registerValue(reg, chain, i + 1, before, depth + 1)) return false;
        uint64_t imm = src.imm.is_signed ? static_cast<uint64_t>(src.imm.value.s) : src.imm.value.u;
        value = (d.raw.mnemonic == ZYDIS_MNEMONIC_ADD ? before + imm : before - imm) & mask;
        return true;
    }
    default: return false;
    }
}

// A load of a 32-bit table entry: movsxd r, dword [b + i*4 + d] (signed) or mov r32, dword
// [...] (unsigned), with the table's address known from the base (or, as unoptimised code
// writes it, from the index register when the scale is 1 and the base holds index*4). A
// sign extension (cdqe, movsxd r, r32) between the load and its use makes the entry signed.
bool Analyser::tableLoad(const DecodedInstruction& d, const std::vector<ChainStep>& chain,
                         size_t pos, uint64_t& table, bool& isSigned) const {
    if (d.raw.operand_count_visible < 2) return false;
    const ZydisDecodedOperand& dst = d.operands[0];
    const ZydisDecodedOperand& src = d.operands[1];
    if (dst.type != ZYDIS_OPERAND_TYPE_REGISTER) return false;
    if (d.raw.mnemonic == ZYDIS_MNEMONIC_CDQE ||
        (d.raw.mnemonic == ZYDIS_MNEMONIC_MOVSXD && src.type == ZYDIS_OPERAND_TYPE_REGISTER &&
         wide(src.reg.value) == wide(dst.reg.value))) {
        DecodedInstruction before;
        size_t k = writerOf(wide(dst.reg.value), chain, pos + 1, before);
        if (k == None || !tableLoad(before, chain, k, table, isSigned)) return false;
        isSigned = true;
        return true;
    }
    if (src.type != ZYDIS_OPERAND_TYPE_MEMORY || src.size != 32 || src.mem.type != ZYDIS_MEMOP_TYPE_MEM)
        return false;
    if (d.raw.mnemonic == ZYDIS_MNEMONIC_MOVSXD) isSigned = true;
    else if (d.raw.mnemonic == ZYDIS_MNEMONIC_MOV && dst.size == 32) isSigned = false;
    else return false;
    const ZydisDecodedOperandMem& mem = src.mem;
    if (mem.index == ZYDIS_REGISTER_NONE) return false;
    uint64_t disp = mem.disp.has_displacement ? static_cast<uint64_t>(mem.disp.value) : 0;
    uint64_t known = 0;
    if (mem.scale == 4 && mem.base != ZYDIS_REGISTER_NONE &&
        registerValue(wide(mem.base), chain, pos + 1, known, 0)) {
        table = known + disp;
    } else if (mem.scale == 4 && mem.base == ZYDIS_REGISTER_NONE) {
        table = disp;
    } else if (mem.scale == 1 && mem.base != ZYDIS_REGISTER_NONE &&
               registerValue(wide(mem.index), chain, pos + 1, known, 0)) {
        table = known + disp;
    } else {
        return false;
    }
    if (mode_ != ZYDIS_MACHINE_MODE_LONG_64) table &= 0xFFFFFFFFull;
    return true;
}

uint32_t Analyser::tableBound(const std::vector<ChainStep>& chain) const {
    DecodedInstruction c;
    for (size_t i = 0; i < chain.size(); ++i) {
        if (!decodeAt(chain[i].index, c)) return 0;
        if (c.flow != FlowKind::ConditionalJump) continue;
        ZydisMnemonic m = c.raw.mnemonic;
        bool taken = chain[i].viaTaken;
        uint64_t extra;
        if ((m == ZYDIS_MNEMONIC_JNBE && !taken) || (m == ZYDIS_MNEMONIC_JBE && taken)) extra = 1;
        else if ((m == ZYDIS_MNEMONIC_JNB && !taken) || (m == ZYDIS_MNEMONIC_JB && taken)) extra = 0;
        else continue;
        if (i + 1 >= chain.size()) return 0;
        DecodedInstruction p;
        if (!decodeAt(chain[i + 1].index, p)) return 0;
        if (p.raw.mnemonic != ZYDIS_MNEMONIC_CMP || p.raw.operand_count_visible < 2 ||
            p.operands[1].type != ZYDIS_OPERAND_TYPE_IMMEDIATE)
            return 0;
        const ZydisDecodedOperand& imm = p.operands[1];
        uint64_t v = imm.imm.is_signed ? static_cast<uint64_t>(imm.imm.value.s) : imm.imm.value.u;
        unsigned bits = p.operands[0].size;
        if (bits > 0 && bits < 64) v &= (uint64_t{1} << bits) - 1;
        uint64_t count = v + extra;
        return count == 0 || count > 65536 ? 0 : static_cast<uint32_t>(count);
    }
    return 0;
}

bool Analyser::resolveTable(uint32_t index, std::vector<uint32_t>& targets) const {
    DecodedInstruction j;
    if (!decodeAt(index, j) || j.raw.operand_count_visible < 1) return false;
    std::vector<ChainStep> chain = chainBack(index, 256);
    uint64_t table = 0, base = 0;
    unsigned entrySize = pointerSize_;
    bool relative = false, isSigned = false;

    auto absoluteTable = [&](const ZydisDecodedOperand& op, size_t from) {
        if (op.type != ZYDIS_OPERAND_TYPE_MEMORY || op.mem.type != ZYDIS_MEMOP_TYPE_MEM) return false;
        const ZydisDecodedOperandMem& mem = op.mem;
        if (mem.segment == ZYDIS_REGISTER_FS || mem.segment == ZYDIS_REGISTER_GS) return false;
        if (mem.index == ZYDIS_REGISTER_NONE || mem.scale != pointerSize_ ||
            op.size != pointerSize_ * 8)
            return false;
        uint64_t disp = mem.disp.has_displacement ? static_cast<uint64_t>(mem.disp.value) : 0;
        if (mem.base == ZYDIS_REGISTER_NONE) {
            table = disp;
        } else {
            uint64_t known = 0;
            if (!registerValue(wide(mem.base), chain, from, known, 0)) return false;
            table = known + disp;
        }
        if (mode_ != ZYDIS_MACHINE_MODE_LONG_64) table &= 0xFFFFFFFFull;
        return true;
    };

    const ZydisDecodedOperand& op = j.operands[0];
    if (op.type == ZYDIS_OPERAND_TYPE_MEMORY) {
        if (!absoluteTable(op, 0)) return false;
    } else if (op.type == ZYDIS_OPERAND_TYPE_REGISTER) {
        ZydisRegister r = wide(op.reg.value);
        DecodedInstruction w;
        size_t i0 = writerOf(r, chain, 0, w);
        if (i0 == None || w.flow == FlowKind::Call || w.raw.operand_count_visible < 2) return false;
        const ZydisDecodedOperand& src = w.operands[1];
        if (w.raw.mnemonic == ZYDIS_MNEMONIC_MOV && src.type == ZYDIS_OPERAND_TYPE_MEMORY) {
            if (!absoluteTable(src, i0 + 1)) return false;
        } else if (w.raw.mnemonic == ZYDIS_MNEMONIC_ADD && src.type == ZYDIS_OPERAND_TYPE_REGISTER &&
                   w.operands[0].type == ZYDIS_OPERAND_TYPE_REGISTER) {
            ZydisRegister x = wide(src.reg.value);
            DecodedInstruction load;
            size_t k = writerOf(x, chain, i0 + 1, load);
            bool found = k != None && tableLoad(load, chain, k, table, isSigned) &&
                         registerValue(r, chain, i0 + 1, base, 0);
            if (!found) {
                k = writerOf(r, chain, i0 + 1, load);
                found = k != None && tableLoad(load, chain, k, table, isSigned) &&
                        registerValue(x, chain, i0 + 1, base, 0);
            }
            if (!found) return false;
            relative = true;
            entrySize = 4;
        } else {
            return false;
        }
    } else {
        return false;
    }

    uint32_t count = tableBound(chain);
    for (uint32_t k = 0; k < count; ++k) {
        uint64_t at = table + uint64_t{k} * entrySize;
        uint64_t value = 0;
        if (!readValue(at, entrySize, value)) break;
        uint64_t target = value;
        if (relative) {
            uint64_t entry = isSigned ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)))
                                      : value;
            target = base + entry;
        }
        if (mode_ != ZYDIS_MACHINE_MODE_LONG_64) target &= 0xFFFFFFFFull;
        if (!codeSectionAt(target)) break;
        targets.push_back(static_cast<uint32_t>(target));
    }
    return !targets.empty();
}

// --- functions that never return ------------------------------------------------------------

bool Analyser::mayReturn(uint32_t start, std::vector<uint32_t>& stamp, uint32_t mark) const {
    std::vector<uint32_t> stack;
    bool returns = false;
    // Follows a transfer to `target`; true when it shows that the function can return.
    auto visit = [&](uint32_t target) {
        uint32_t j = insnAt(target);
        if (j == None) return true;
        if ((insns_[j].flags & FlagStart) && target != start) return noReturn_.count(target) == 0;
        if (stamp[j] != mark) {
            stamp[j] = mark;
            stack.push_back(j);
        }
        return false;
    };
    visit(start);
    while (!stack.empty() && !returns) {
        const Insn& n = insns_[stack.back()];
        stack.pop_back();
        bool flow = (n.flags & FlagFlow) != 0;
        switch (n.kind) {
        case FlowKind::Return: returns = true; break;
        case FlowKind::Jump:
            if (n.flags & FlagIndirect) {
                if (n.tableCount == 0) returns = true;
                for (uint32_t k = 0; k < n.tableCount && !returns; ++k)
                    returns = visit(tableTargets_[n.tableBegin + k]);
            } else {
                returns = n.target == None || visit(n.target);
            }
            break;
        case FlowKind::ConditionalJump: returns = n.target == None || visit(n.target); break;
        case FlowKind::Call:
            if (n.target != None && noReturn_.count(n.target)) flow = false;
            break;
        default: break;
        }
        if (!returns && flow) returns = visit(n.ea + n.len);
    }
    return returns;
}

void Analyser::findNoReturn() {
    for (uint32_t s : starts_)
        if (isNoReturnName(functionNameAt(s))) noReturn_.insert(s);
    std::vector<uint32_t> stamp(insns_.size(), None);
    uint32_t mark = 0;
    for (int round = 0; round < 32; ++round) {
        bool changed = false;
        for (uint32_t s : starts_) {
            if (noReturn_.count(s) || thunkNames_.count(s)) continue;
            if (!mayReturn(s, stamp, mark++)) {
                noReturn_.insert(s);
                changed = true;
            }
        }
        if (!changed) break;
    }
}

// --- the database ---------------------------------------------------------------------------

std::vector<uint32_t> Analyser::addressOrder() const {
    std::vector<uint32_t> order;
    order.reserve(insns_.size());
    for (const SectionView& s : sections_) {
        if (!s.exec) continue;
        const std::vector<uint32_t>& owner = owners_[s.codeIndex];
        for (size_t off = 0; off < owner.size();) {
            uint32_t o = owner[off];
            if (o && insns_[o - 1].ea == s.start + off) {
                order.push_back(o - 1);
                off += insns_[o - 1].len;
            } else {
                ++off;
            }
        }
    }
    return order;
}

std::string Analyser::symbolNameAt(uint32_t a) const {
    auto it = symbolAt_.find(a);
    return it == symbolAt_.end() ? std::string() : program_.symbols[it->second].name;
}

std::string Analyser::functionNameAt(uint32_t start) const {
    auto t = thunkNames_.find(start);
    if (t != thunkNames_.end() && !t->second.empty()) return t->second;
    std::string name = symbolNameAt(start);
    return name.empty() ? hexName("sub_", start) : name;
}

void Analyser::buildFunctions(HostDatabase& db, const std::vector<uint32_t>& order) {
    (void)order;
    db.functions.reserve(starts_.size());
    std::vector<uint32_t> stamp(insns_.size(), None);
    std::vector<uint32_t> stack, body;
    for (uint32_t fi = 0; fi < starts_.size(); ++fi) {
        uint32_t start = starts_[fi];
        HostFunction f;
        f.start = start;
        f.name = functionNames_[start];
        body.clear();
        auto visit = [&](uint32_t target) {
            uint32_t j = insnAt(target);
            if (j == None || stamp[j] == fi) return;
            if ((insns_[j].flags & FlagStart) && target != start) return;  // a tail call
            stamp[j] = fi;
            stack.push_back(j);
        };
        visit(start);
        while (!stack.empty()) {
            uint32_t i = stack.back();
            stack.pop_back();
            body.push_back(i);
            const Insn& n = insns_[i];
            if (n.flags & FlagFlow) visit(n.ea + n.len);
            if ((n.kind == FlowKind::Jump || n.kind == FlowKind::ConditionalJump) && n.target != None)
                visit(n.target);
            for (uint32_t k = 0; k < n.tableCount; ++k) visit(tableTargets_[n.tableBegin + k]);
        }
        std::sort(body.begin(), body.end(),
                  [&](uint32_t a, uint32_t b) { return insns_[a].ea < insns_[b].ea; });
        // The chunk holding the start comes first.
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        for (uint32_t i : body) {
            const Insn& n = insns_[i];
            if (!ranges.empty() && ranges.back().second == n.ea) ranges.back().second = n.ea + n.len;
            else ranges.emplace_back(n.ea, n.ea + n.len);
        }
        auto first = std::find_if(ranges.begin(), ranges.end(),
                                  [&](const auto& r) { return r.first == start; });
        if (first != ranges.end()) std::rotate(ranges.begin(), first, first + 1);
        f.chunks = std::move(ranges);
        std::string demangled = demangleShort(f.name);
        if (!demangled.empty()) db.demangled.emplace(f.name, demangled);
        db.functions.push_back(std::move(f));
    }
}

void Analyser::findSlots() {
    std::vector<Slot> found;
    auto overlapsCode = [&](uint32_t a, unsigned size) {
        for (unsigned k = 0; k < size; ++k)
            if (ownerAt(uint64_t{a} + k)) return true;
        return false;
    };
    auto makeSlot = [&](uint32_t a, unsigned size, uint64_t value) {
        Slot s;
        s.ea = a;
        s.size = static_cast<uint8_t>(size);
        s.value = value;
        s.target = value <= 0xFFFFFFFFull && sectionAt(value) ? static_cast<uint32_t>(value) : None;
        return s;
    };
    for (const Relocation& r : program_.relocations) {
        if ((r.size != 4 && r.size != 8) || r.address > 0xFFFFFFFFull) continue;
        const SectionView* s = sectionAt(r.address);
        if (!s || r.size > s->end - r.address) continue;
        uint32_t a = static_cast<uint32_t>(r.address);
        if (s->exec && overlapsCode(a, r.size)) continue;
        // Import slots and slots the file does not resolve (target 0) have no reference.
        uint64_t value = r.target;
        if (value == 0) {
            readValue(a, r.size, value);
            Slot slot = makeSlot(a, r.size, value);
            slot.target = None;
            found.push_back(slot);
        } else {
            found.push_back(makeSlot(a, r.size, value));
        }
    }
    if (!program_.isPositionIndependent) {
        for (const SectionView& s : sections_) {
            if (s.exec || !s.fileSize) continue;
            uint64_t a = (uint64_t{s.start} + pointerSize_ - 1) / pointerSize_ * pointerSize_;
            for (; a + pointerSize_ <= uint64_t{s.start} + s.fileSize; a += pointerSize_) {
                uint64_t value = 0;
                const uint8_t* p = s.bytes + (a - s.start);
                for (unsigned k = 0; k < pointerSize_; ++k) value |= uint64_t{p[k]} << (8 * k);
                if (value <= 0xFFFFFFFFull && isStart(static_cast<uint32_t>(value)))
                    found.push_back(makeSlot(static_cast<uint32_t>(a), pointerSize_, value));
            }
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Slot& a, const Slot& b) { return a.ea < b.ea; });
    slots_.clear();
    uint64_t end = 0;
    for (const Slot& s : found) {
        if (s.ea < end) continue;
        slots_.push_back(s);
        end = uint64_t{s.ea} + s.size;
    }
}

std::string Analyser::stringName(uint32_t a) const {
    const SectionView* s = sectionAt(a);
    if (!s || s->exec) return {};
    std::string text;
    bool terminated = false;
    for (uint64_t p = a; p < uint64_t{s->start} + s->fileSize && text.size() < 256; ++p) {
        uint8_t c = s->bytes[p - s->start];
        if (c == 0) {
            terminated = true;
            break;
        }
        if ((c < 0x20 || c > 0x7E) && c != '\t' && c != '\n' && c != '\r') return {};
        text.push_back(static_cast<char>(c));
    }
    if (!terminated || text.size() < 4) return {};
    std::string name = "a";
    bool wordStart = true;
    for (char c : text) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) {
            wordStart = true;
            continue;
        }
        if (name.size() >= 25) break;
        name.push_back(wordStart && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        wordStart = false;
    }
    return name.size() > 1 ? name : hexName("asc_", a);
}

void Analyser::buildNames(const std::vector<uint32_t>& order) {
    functionNames_.clear();
    for (uint32_t s : starts_) functionNames_.emplace(s, functionNameAt(s));
    std::unordered_map<uint32_t, uint16_t> firstBits;
    std::vector<uint32_t> targets;
    for (uint32_t i : order) {
        const Insn& n = insns_[i];
        for (uint32_t r = n.refBegin; r < n.refBegin + n.refCount; ++r) {
            const DataRef& ref = dataRefs_[r];
            targets.push_back(ref.target);
            if (ref.accessBits) firstBits.emplace(ref.target, ref.accessBits);
        }
    }
    for (const Slot& s : slots_)
        if (s.target != None) targets.push_back(s.target);
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    std::unordered_map<uint32_t, bool> slotAt;
    for (const Slot& s : slots_) slotAt.emplace(s.ea, true);
    std::unordered_set<std::string> stringNames;
    for (uint32_t t : targets) {
        std::string name;
        if (auto f = functionNames_.find(t); f != functionNames_.end()) name = f->second;
        if (name.empty()) name = symbolNameAt(t);
        if (name.empty()) {
            if (auto imp = importBySlot_.find(t); imp != importBySlot_.end())
                name = "__imp_" + program_.imports[imp->second].name;
        }
        if (name.empty() && insnAt(t) != None) name = hexName("loc_", t);
        if (name.empty() && slotAt.count(t)) name = hexName("off_", t);
        if (name.empty()) {
            name = stringName(t);
            if (!name.empty() && name.compare(0, 4, "asc_") != 0) {
                std::string unique = name;
                for (unsigned k = 0; stringNames.count(unique); ++k)
                    unique = name + "_" + std::to_string(k);
                stringNames.insert(unique);
                name = unique;
            }
        }
        if (name.empty()) {
            auto b = firstBits.find(t);
            name = hexName(sizeName(b == firstBits.end() ? 0 : b->second).c_str(), t);
        }
        dataNames_.emplace(t, std::move(name));
    }
}

std::string Analyser::nameOf(uint32_t a) const {
    if (auto d = dataNames_.find(a); d != dataNames_.end()) return d->second;
    if (auto f = functionNames_.find(a); f != functionNames_.end()) return f->second;
    std::string name = symbolNameAt(a);
    if (!name.empty()) return name;
    return hexName(insnAt(a) != None ? "loc_" : "unk_", a);
}

HostItem Analyser::slotItem(const Slot& s) const {
    HostItem item;
    item.ea = s.ea;
    item.size = s.size;
    uint8_t bytes[8] = {};
    readBytes(s.ea, s.size, bytes);
    item.bytes.assign(reinterpret_cast<const char*>(bytes), s.size);
    ListingLine line;
    appendMnemonic(line, s.size == 8 ? "dq" : "dd", true);
    if (s.target != None) {
        line.coloured(ColourKeyword, "offset ");
        line.name(s.target, ColourDataName, nameOf(s.target));
        item.data.push_back({s.target, RefDataOffset});
    } else {
        char number[32];
        std::snprintf(number, sizeof number, "0x%llX", static_cast<unsigned long long>(s.value));
        line.coloured(ColourNumber, number);
    }
    item.line = line.text();
    item.boundary = false;
    return item;
}

HostItem Analyser::instructionItem(const Insn& n, const AddressNamer& namer) const {
    HostItem item;
    item.ea = n.ea;
    item.size = n.len;
    uint8_t bytes[16] = {};
    readBytes(n.ea, n.len, bytes);
    item.bytes.assign(reinterpret_cast<const char*>(bytes), n.len);
    DecodedInstruction d;
    if (dis_.decode(bytes, n.len, n.ea, d)) item.line = dis_.formatLine(d, namer);
    if (n.flags & FlagFlow) {
        item.hasFlow = true;
        item.flow = n.ea + n.len;
    }
    bool far = (n.flags & FlagFar) != 0;
    if (n.target != None) {
        if (n.kind == FlowKind::Call)
            item.code.push_back({n.target, far ? RefCallFar : RefCallNear});
        else if (n.kind == FlowKind::Jump || n.kind == FlowKind::ConditionalJump)
            item.code.push_back({n.target, far ? RefJumpFar : RefJumpNear});
    }
    for (uint32_t t = 0; t < n.tableCount; ++t)
        item.code.push_back({tableTargets_[n.tableBegin + t], RefJumpNear});
    for (uint32_t r = n.refBegin; r < n.refBegin + n.refCount; ++r)
        item.data.push_back({dataRefs_[r].target, dataRefs_[r].type});
    item.boundary = true;
    return item;
}

// The lines are formatted on several threads, each over its own stretch of instructions, into
// the item positions fixed beforehand: the result does not depend on the number of threads.
void Analyser::buildItems(HostDatabase& db, const std::vector<uint32_t>& order) {
    AddressNamer namer = [this](const DecodedInstruction& d, const AddressOperand& op) {
        if (op.use == AddressUse::Branch) {
            if (!d.hasTarget || op.value != d.target || op.value > 0xFFFFFFFFull) return std::string();
            uint32_t t = static_cast<uint32_t>(op.value);
            return insnAt(t) == None ? std::string() : nameOf(t);
        }
        if (!acceptData(d, op)) return std::string();
        return nameOf(static_cast<uint32_t>(op.value));
    };
    db.items.resize(order.size() + slots_.size());
    std::vector<size_t> position(order.size());
    size_t si = 0, at = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        while (si < slots_.size() && slots_[si].ea < insns_[order[k]].ea) db.items[at++] = slotItem(slots_[si++]);
        position[k] = at++;
    }
    while (si < slots_.size()) db.items[at++] = slotItem(slots_[si++]);

    size_t threads = std::max<size_t>(1, std::min<size_t>(std::thread::hardware_concurrency(), 16));
    threads = std::min(threads, std::max<size_t>(1, order.size() / 20000));
    auto work = [&](size_t part) {
        size_t from = order.size() * part / threads, to = order.size() * (part + 1) / threads;
        for (size_t k = from; k < to; ++k) {
            db.items[position[k]] = instructionItem(insns_[order[k]], namer);
            if (part == 0 && (k - from) % 4096 == 0 && to > from)
                report(80 + static_cast<unsigned>(20 * (k - from) / (to - from)));
        }
    };
    // What a part throws (memory running out) is kept and thrown on this thread once every
    // thread has ended, so that it reaches the command as it would without threads.
    std::vector<std::exception_ptr> thrown(threads);
    auto guarded = [&](size_t part) {
        try {
            work(part);
        } catch (...) {
            thrown[part] = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    std::vector<size_t> inline_;  // parts for which no thread could be started
    pool.reserve(threads);
    inline_.reserve(threads);
    for (size_t part = 1; part < threads; ++part) {
        try {
            pool.emplace_back(guarded, part);
        } catch (const std::exception&) {  // no thread (system_error) or no memory for one
            inline_.push_back(part);
        }
    }
    guarded(0);
    for (size_t part : inline_) guarded(part);
    for (std::thread& t : pool) t.join();
    for (const std::exception_ptr& e : thrown)
        if (e) std::rethrow_exception(e);
}

bool Analyser::run(HostDatabase& db, std::string& error) {
    if (!buildLayout(error)) return false;
    db = HostDatabase{};
    db.path = program_.path;
    report(0);

    for (size_t i = 0; i < program_.imports.size(); ++i) {
        const Import& imp = program_.imports[i];
        if (imp.slotAddress == 0 || imp.slotAddress > 0xFFFFFFFFull) continue;
        uint32_t slot = static_cast<uint32_t>(imp.slotAddress);
        importBySlot_.emplace(slot, i);
        if (isNoReturnName(imp.name)) noReturnSlots_.insert(slot);
    }
    for (const Relocation& r : program_.relocations)
        if (r.address <= 0xFFFFFFFFull && codeSectionAt(r.address))
            codeRelocations_.push_back(static_cast<uint32_t>(r.address));
    std::sort(codeRelocations_.begin(), codeRelocations_.end());
    for (const Relocation& r : program_.relocations) {
        const SectionView* s = sectionAt(r.address);
        if (s && !s->exec && r.target && codeSectionAt(r.target))
            pointerTargets_.push_back(static_cast<uint32_t>(r.target));
    }
    for (size_t i = 0; i < program_.symbols.size(); ++i) {
        const Symbol& s = program_.symbols[i];
        if (s.name.empty() || s.name[0] == '.' || s.address > 0xFFFFFFFFull || !sectionAt(s.address))
            continue;
        uint32_t a = static_cast<uint32_t>(s.address);
        auto rank = [](const Symbol& x) { return (x.isFunction ? 2 : 0) + (x.isExported ? 1 : 0); };
        auto it = symbolAt_.find(a);
        if (it == symbolAt_.end()) symbolAt_.emplace(a, i);
        else if (rank(s) > rank(program_.symbols[it->second])) it->second = i;
    }

    auto seed = [&](uint64_t a) {
        if (a <= 0xFFFFFFFFull && codeSectionAt(a)) seeds_.push_back(static_cast<uint32_t>(a));
    };
    for (uint64_t e : program_.entryPoints) seed(e);
    for (const Symbol& s : program_.symbols)
        if (s.isExported) seed(s.address);
    for (const Symbol& s : program_.symbols)
        if (s.isFunction) seed(s.address);
    for (const Import& imp : program_.imports)
        if (imp.thunkAddress) seed(imp.thunkAddress);

    // Functions known by name never to return, before anything is decoded.
    for (const Symbol& s : program_.symbols)
        if (s.isFunction && s.address <= 0xFFFFFFFFull && isNoReturnName(s.name))
            noReturn_.insert(static_cast<uint32_t>(s.address));
    for (const Import& imp : program_.imports)
        if (imp.thunkAddress && imp.thunkAddress <= 0xFFFFFFFFull && isNoReturnName(imp.name))
            noReturn_.insert(static_cast<uint32_t>(imp.thunkAddress));

    runPass(0, 35);
    findNoReturn();
    report(40);
    cacheOwners_ = owners_;
    cacheInsns_.swap(insns_);
    cacheRefs_.swap(dataRefs_);
    runPass(40, 75);
    cacheOwners_ = {};
    cacheInsns_ = {};
    cacheRefs_ = {};

    std::vector<uint32_t> order = addressOrder();
    findSlots();
    buildNames(order);
    buildFunctions(db, order);
    report(80);
    buildItems(db, order);
    report(100);
    return true;
}

}  // namespace

bool analyseProgram(const Program& program, HostDatabase& db, std::string& error,
                    const AnalysisProgress& progress) {
    Analyser analyser(program, progress);
    return analyser.run(db, error);
}

}  // namespace qm::bin
