#pragma once
// The state of one auto-analysis and the stages that fill it, one file per stage:
//
//   Layout.cpp          the sections as the analysis sees them (bounded, not overlapping)
//   FunctionStarts.cpp  where functions start: entry points, exports, symbols, import thunks,
//                       call targets, code reached only through pointers; thunk names
//   UnwindTables.cpp    function starts and landing pads from .eh_frame and .pdata
//   Gaps.cpp            functions in the code between the known ones
//   Descent.cpp         recursive descent: decoding runs of instructions from a worklist
//   DataReferences.cpp  which operands are data references, and of which kind
//   BaseRelative.cpp    data references relative to a base register (i386 GOT-relative code)
//   JumpTables.cpp      the targets of indirect jumps through switch tables
//   NoReturn.cpp        functions that never return, by name and by their code
//   FunctionExtents.cpp the chunks of each function
//   PointerSlots.cpp    pointers stored in data: relocations and aligned values
//   Names.cpp           the names of functions and data shown in lines
//   DatabaseItems.cpp   the host database's items and their listing lines
//
// binhost/AutoAnalysis.cpp runs them in order. All addresses are 32-bit (the layout refuses
// sections above 4 GiB), so the stages keep them as uint32_t.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "binhost/AutoAnalysis.h"
#include "binhost/arch/InstructionDecoder.h"
#include "binhost/autoanalysis/Layout.h"
#include "host/HostDatabase.h"
#include "host/HostServices.h"

namespace qm::bin::autoanalysis {

constexpr uint32_t None = 0xFFFFFFFF;
constexpr uint32_t MultipleSources = 0xFFFFFFFE;

/// Empties `v` and gives back its storage (assigning {} to a vector keeps its room).
template <class T>
void letGo(T& v) {
    T().swap(v);
}

/// `prefix` and `address` in upper-case hex: "sub_401000".
std::string hexName(const char* prefix, uint32_t address);

enum InsnFlag : uint8_t {
    FlagFlow = 1,      ///< ordinary flow to the next instruction
    FlagIndirect = 2,  ///< call or jump through a register or memory
    FlagFar = 4,
    FlagStart = 8,     ///< a function starts here
    FlagCallsNoReturnSlot = 16,  ///< calls through the slot of an import that never returns
};

/// One decoded instruction, as the descent keeps it (small: there are millions).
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

/// A pointer stored in data.
struct Slot {
    uint32_t ea = 0;
    uint8_t size = 0;
    uint32_t target = None;  ///< None: no reference
    uint64_t value = 0;
};

/// One instruction on the way back from an indirect jump.
struct ChainStep {
    uint32_t index = 0;
    bool viaTaken = false;  ///< the path goes on along this instruction's jump
};

/// A register's value as the walk back from a jump knows it: c + k * (the unknown `leaf`);
/// k == 0 for a constant.
struct LinearValue {
    uint64_t c = 0;
    uint64_t k = 0;
    uint64_t leaf = 0;  ///< which unknown: where the walk lost the value, and of which register
    uint64_t limit = 0; ///< the unknown is below this (it was masked by "and r, limit - 1"); 0: no limit
};

/// Where a jump table lies and how its entries give targets.
struct TableShape {
    uint64_t table = 0;       ///< address of the first entry
    unsigned entrySize = 0;   ///< bytes per entry
    bool relative = false;    ///< entries are offsets from `base`, shifted left by `shift`
    bool isSigned = false;    ///< relative entries are signed
    unsigned shift = 0;
    uint64_t base = 0;
    LinearValue entries;      ///< the address of the entry read, in terms of the index
};

class Analyser;

/// The instructions on the way back from an indirect jump, each decoded when first asked for.
struct Chain {
    explicit Chain(const Analyser& a) : analyser(a) {}
    /// The decoded instruction of step i, or nullptr past the end or where it does not decode.
    const DecodedInstruction* at(size_t i) const;

    const Analyser& analyser;
    std::vector<ChainStep> steps;
    /// The register the bounds check compares, and the step that last wrote it before the
    /// check (None: none on the way).
    RegisterId comparedReg = NoRegister;
    size_t comparedWriter = 0;
    // Grown as far as asked for: a deque, so that what at() returned stays in place.
    mutable std::deque<DecodedInstruction> decoded;
    mutable std::vector<uint8_t> state;  ///< 0: not decoded yet, 1: decoded, 2: does not decode
};

/// A function as the unwind table records it: [begin, end), and its language-specific data.
struct UnwindFunction {
    uint32_t begin = 0;
    uint32_t end = 0;
    uint64_t lsda = 0;  ///< 0: none
    bool split = false; ///< a split part of a function entered by a jump, no function start
};

/// True for the names of functions known never to return (exit, abort, the C++ throw
/// helpers...), also behind an import prefix or a decoration.
bool isNoReturnName(std::string_view name);

class Analyser {
public:
    /// `threads`: the most threads the formatting of the items may use (0: as many as the
    /// process may run on).
    Analyser(const Program& program, const AnalysisProgress& progress, unsigned threads = 0);

    // --- the driver (AutoAnalysis.cpp) -----------------------------------------------------
    /// The host database of the program, or the Error of Layout::build. Its items hold no
    /// lines: itemLine makes them, from what run() keeps of the analysis.
    Result<HostDatabase> run();
    /// The listing line of an item of the database run() made. Safe from several threads.
    std::string itemLine(const PackedItems::View& item) const;
    /// Forgets the program's section contents, which the lines do not read (the decoder's
    /// decoding ahead, which reads them, is ended first).
    void forgetSectionBytes() {
        dis_.endAhead();
        layout_.forgetBytes();
    }

private:
    void report(unsigned percent);

    // --- instructions found so far ----------------------------------------------------------
    /// 0 when no instruction covers a, else its index + 1.
    uint32_t ownerAt(uint64_t a) const {
        const SectionView* s = layout_.codeSectionAt(a);
        return s ? owners_[s->codeIndex][a - s->start] : 0;
    }
    /// Index of the instruction starting at a, or None.
    uint32_t insnAt(uint64_t a) const {
        uint32_t o = ownerAt(a);
        return o && insns_[o - 1].ea == a ? o - 1 : None;
    }
    /// True when a (an address in a code section) is a function start candidate.
    bool isCandidate(uint32_t a) const {
        const SectionView* s = layout_.codeSectionAt(a);
        if (!s) return false;
        const size_t offset = a - s->start;
        return (candidateBits_[s->codeIndex][offset >> 6] >> (offset & 63)) & 1;
    }
    /// Makes a (in a code section) a candidate; true when it was none before.
    bool markCandidate(const SectionView& s, uint32_t a) {
        const size_t offset = a - s.start;
        uint64_t& word = candidateBits_[s.codeIndex][offset >> 6];
        const uint64_t bit = uint64_t{1} << (offset & 63);
        if (word & bit) return false;
        word |= bit;
        return true;
    }
    /// True when an instruction starts at a; from the bits noteInstructionStarts sets once the
    /// instructions are final, so that the items are made without the owners.
    bool isInstruction(uint32_t a) const {
        const SectionView* s = layout_.codeSectionAt(a);
        if (!s) return false;
        const size_t offset = a - s->start;
        return (instructionBits_[s->codeIndex][offset >> 6] >> (offset & 63)) & 1;
    }
    void noteInstructionStarts(const std::vector<uint32_t>& order);
    bool isStart(uint32_t a) const {
        uint32_t i = insnAt(a);
        return i != None && (insns_[i].flags & FlagStart);
    }
    /// Decodes instruction `index` again, operands and all.
    bool decodeAt(uint32_t index, DecodedInstruction& d) const;

    // --- function starts (FunctionStarts.cpp) ----------------------------------------------
    void collectImportSlots();
    void collectPointerTargets();
    void collectSeeds();
    void addStart(uint64_t a);
    void addPointerStarts();
    bool mayStartCode(uint32_t a) const;
    void markStarts();
    void detectThunks();
    const Import* thunkImport(uint32_t start) const;

    // --- unwind tables (UnwindTables.cpp) --------------------------------------------------
    void collectUnwindTables();
    bool parseEhFrame(const Section& section, bool mustParse);
    void parseLsda(uint64_t lsda, uint32_t begin, uint32_t end);
    void parsePdata(const Section& section);
    /// The end of the function the unwind table records around a, when a lies inside it
    /// (not at its start); else 0.
    uint32_t unwindRangeEndAround(uint32_t a) const;
    bool inImportStubs(uint32_t a) const;

    // --- the gaps between functions (Gaps.cpp) ---------------------------------------------
    void addGapStarts();
    /// The length of the alignment filler at a, or 0 when a holds no filler.
    size_t fillerAt(uint32_t a, const SectionView& s) const;
    bool plausibleBody(uint32_t a) const;
    bool isUnresolvedTableJump(uint32_t index) const;

    // --- descent (Descent.cpp) -------------------------------------------------------------
    void runPass(unsigned progressFrom, unsigned progressTo);
    void resetPass();
    void drain();
    void pushCode(uint64_t a);
    void decodeFrom(uint32_t a);
    bool decodeInsn(const SectionView& s, size_t offset, Insn& insn);
    bool reuseCached(const SectionView& s, size_t offset, Insn& insn);
    /// Keeps the first descent's instructions for the second (cacheInsns_ and the rest).
    void keepFirstDecoding();
    /// Lets go of what the second descent reused.
    void releaseFirstDecoding();
    bool followFlow(Insn& insn, uint32_t index);
    void noteJumpSource(uint32_t target, uint32_t index, uint32_t sourceEa);
    void splitJumpedPrefixes();
    void finishPass();
    /// Lets go of what only the descent needs, once the last one is done.
    void releaseDescent();

    // --- data references (DataReferences.cpp) ----------------------------------------------
    void collectCodeRelocations();
    bool acceptData(const DecodedInstruction& d, const AddressOperand& op) const;
    void addDataRefs(const DecodedInstruction& d, uint32_t refBegin, KnownAddresses& known);
    void addDataRefs(const DecodedInstruction& d, uint32_t refBegin, const AddressOperand* ops,
                     size_t n);

    // --- references relative to a base register (BaseRelative.cpp) ------------------------
    void addBaseRelativeRefs();

    // --- jump tables (JumpTables.cpp) ------------------------------------------------------
    friend struct Chain;
    void resolve(std::vector<uint32_t>& jumps);
    Chain chainBack(uint32_t index, size_t limit) const;
    bool resolveTable(uint32_t index, std::vector<uint32_t>& targets, uint64_t& table) const;
    size_t writerOf(RegisterId reg, const Chain& chain, size_t from, bool* stop = nullptr) const;
    LinearValue unknown(RegisterId reg, size_t at) const;
    LinearValue sum(const LinearValue& a, const LinearValue& b, bool& ok) const;
    LinearValue extended(LinearValue v, const OperandView& op, bool& ok) const;
    LinearValue valueOf(RegisterId reg, const Chain& chain, size_t from, int depth) const;
    LinearValue addressOf(const DecodedInstruction& d, const OperandView& m, const Chain& chain,
                          size_t from, int depth, bool& ok) const;
    LinearValue reloaded(const OperandView& m, const Chain& chain, size_t from, int depth,
                         RegisterId reg, size_t at) const;
    bool tableAt(const LinearValue& v, unsigned entrySize, TableShape& shape) const;
    bool entryLoad(RegisterId reg, const Chain& chain, size_t from, TableShape& shape,
                   bool narrow = false) const;
    bool scaledEntrySum(const DecodedInstruction& w, const Chain& chain, size_t from,
                        TableShape& shape) const;
    bool tableThroughRegister(RegisterId r, const Chain& chain, size_t from, TableShape& shape,
                              int depth) const;
    void readTable(const TableShape& shape, uint32_t count, std::vector<uint32_t>& targets) const;
    uint32_t tableBound(const Chain& chain, OperandView& compared, size_t& step) const;
    bool isPcThunk(uint64_t target, RegisterId reg) const;

    // --- functions that never return (NoReturn.cpp) ----------------------------------------
    void collectNoReturnNames();
    bool callsNoReturnSlot(const DecodedInstruction& d) const;
    void findNoReturn();
    bool mayReturn(uint32_t start, std::vector<uint32_t>& stamp, uint32_t mark) const;

    // --- function extents (FunctionExtents.cpp) --------------------------------------------
    void buildFunctions(HostDatabase& db);
    std::vector<std::pair<uint32_t, uint32_t>> chunksOf(uint32_t start, uint32_t mark,
                                                        std::vector<uint32_t>& stamp) const;

    // --- pointer slots (PointerSlots.cpp) --------------------------------------------------
    void findSlots();
    void relocationSlots(std::vector<Slot>& found) const;
    void alignedSlots(std::vector<Slot>& found) const;

    // --- names (Names.cpp) -----------------------------------------------------------------
    void collectSymbols();
    Name symbolNameAt(uint32_t a) const;
    Name functionNameAt(uint32_t start) const;
    void buildNames(const std::vector<uint32_t>& order);
    Name dataName(uint32_t t, const std::unordered_map<uint32_t, uint16_t>& firstBits,
                         const std::unordered_set<uint32_t>& slotAt,
                         std::unordered_set<std::string>& stringNames) const;
    Name nameOf(uint32_t a) const;
    /// nameOf's text, for the lines: the same, found faster once namedCode_ is set, and from
    /// lineNames_ once keepLineNames has run.
    std::string nameText(uint32_t a) const;
    /// Puts what nameOf gives for every address the tables of names hold into lineNames_,
    /// and lets the tables go (nameOf then knows no name: the lines ask nameText).
    void keepLineNames();
    /// Sets namedCode_ from the tables of names, once they are complete.
    void noteNamedCode();

    // --- the database's items (DatabaseItems.cpp) ------------------------------------------
    std::vector<uint32_t> addressOrder() const;
    void buildItems(HostDatabase& db, const std::vector<uint32_t>& order);
    void slotItem(const Slot& s, HostItem& item) const;
    void instructionItem(uint32_t index, HostItem& item) const;
    std::string slotLine(const Slot& s) const;
    std::string instructionLine(uint32_t ea, std::string_view bytes) const;
    /// Lets go of the instruction tables and the program's facts once the items are made: the
    /// lines need only the items' bytes, the instruction starts, the names and the slots.
    void releaseInstructions();

    const Program& program_;
    const AnalysisProgress& progress_;
    std::unique_ptr<InstructionDecoder> decoder_;
    const InstructionDecoder& dis_;
    unsigned pointerSize_;
    uint64_t addressMask_;  ///< the addresses the machine computes with
    unsigned reported_ = 0;
    bool started_ = false;
    unsigned threads_ = 0;

    Layout layout_;
    std::vector<std::vector<uint32_t>> owners_;         // per code section, per byte
    // The first descent, kept for the second to reuse its decoding: its instructions in
    // ascending address with their data references, where each starts (one bit per byte of each
    // code section) and, per 64-bit word of those bits, the index of the first instruction
    // that starts in it.
    std::vector<Insn> cacheInsns_;
    std::vector<DataRef> cacheRefs_;
    std::vector<std::vector<uint64_t>> cacheStarts_;
    std::vector<std::vector<uint32_t>> cacheFirst_;
    // facts of the program, gathered once
    std::vector<uint32_t> seeds_;                       // initial starts, in order
    std::unordered_map<uint32_t, size_t> importBySlot_; // slot address -> import index
    std::unordered_set<uint32_t> noReturnSlots_;
    std::vector<uint32_t> codeRelocations_;             // sorted addresses inside code
    std::unordered_map<uint32_t, size_t> symbolAt_;     // best symbol per address
    std::vector<uint32_t> pointerTargets_;              // code addresses held by data slots
    std::vector<UnwindFunction> unwindFunctions_;       // in table order
    std::vector<std::pair<uint32_t, uint32_t>> unwindRanges_;  // sorted [begin, end)
    std::vector<uint32_t> splitParts_;                  // split parts' begins, sorted
    std::vector<std::pair<uint32_t, uint32_t>> landingPads_;   // (function, pad), sorted
    std::vector<std::pair<uint32_t, uint32_t>> stubSections_;  // ELF .plt sections
    std::vector<std::pair<uint32_t, uint32_t>> codeData_;      // unwind data inside code, sorted

    // scratch space of decodeFrom, kept to spare its initialisation on every call
    DecodedInstruction scratch_;
    AddressOperand scratchOperands_[MaxOperands];
    /// The registers the current run of instructions has set to known addresses.
    KnownAddresses runAddresses_;

    // state of one descent
    std::vector<Insn> insns_;
    std::vector<DataRef> dataRefs_;
    std::vector<uint32_t> tableTargets_;
    std::vector<uint32_t> worklist_;
    std::vector<uint32_t> startCandidates_;
    /// The start candidates as one bit per byte of each code section: the gap walk asks for
    /// every instruction it passes.
    std::vector<std::vector<uint64_t>> candidateBits_;
    /// Where the final instructions start, one bit per byte of each code section.
    std::vector<std::vector<uint64_t>> instructionBits_;
    std::vector<uint32_t> pending_;                     // indirect jumps not yet tried
    std::vector<uint32_t> failed_;                      // indirect jumps tried once in vain
    /// The source of the jumps (direct, or through a table) to an address: its index, or
    /// MultipleSources.
    std::unordered_map<uint32_t, uint32_t> jumpSource_;
    /// For the addresses reached by several jumps: the source of lowest address.
    std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> lowestJumpSource_;  // index, ea
    /// The table read for an indirect jump: instruction index -> the table's address.
    std::unordered_map<uint32_t, uint32_t> tableAddress_;
    std::vector<uint32_t> starts_;                      // ascending
    uint64_t decodedBytes_ = 0;
    uint64_t lastReport_ = 0;
    unsigned progressFrom_ = 0, progressTo_ = 0;

    std::unordered_map<uint32_t, Name> thunkNames_;  // start -> import name
    std::unordered_set<uint32_t> noReturn_;                  // function starts

    // database building
    std::vector<Slot> slots_;
    std::unordered_map<uint32_t, Name> functionNames_;
    std::unordered_map<uint32_t, Name> dataNames_;
    /// One bit per byte of each code section: set where dataNames_, functionNames_ or
    /// symbolAt_ holds the address (nameText looks in them only there).
    std::vector<std::vector<uint64_t>> namedCode_;
    /// Once the items are made: every named address and its name, ascending (keepLineNames).
    std::vector<std::pair<uint32_t, Name>> lineNames_;
    bool lineNamesKept_ = false;
};

}  // namespace qm::bin::autoanalysis
