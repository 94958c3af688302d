#include "binhost/arch/x86/X86Decoder.h"

#include <Zydis/Zydis.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "binhost/ListingLine.h"

namespace qm::bin {

namespace {

// Zydis's view of one instruction, kept in DecodedInstruction::archState.
struct X86State {
    ZydisDecodedInstruction raw;
    // Only the first raw.operand_count entries hold values, and only when operandsDecoded is true;
    // placement new leaves the rest uninitialised.
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
};
// archState is a plain byte array of fixed size, so a Zydis whose structs outgrow it must fail
// here at compile time instead of writing past its end.
static_assert(sizeof(X86State) <= DecodedInstruction::ArchStateSize);
static_assert(alignof(X86State) <= 8);
// addressOperands may write one entry per Zydis operand into an array that callers size by
// MaxOperands.
static_assert(ZYDIS_MAX_OPERAND_COUNT <= MaxOperands);

// The object was created in the byte array by placement new, so a pointer to the bytes has to be
// laundered before it may be used as an X86State.
const X86State& state(const DecodedInstruction& d) {
    return *std::launder(reinterpret_cast<const X86State*>(d.archState));
}

// Token types of our own, appended by the formatter hooks. A name token's text is the
// referenced address as eight hex digits followed by the name; a keyword token is plain text.
constexpr ZydisTokenType TokenCodeName = ZYDIS_TOKEN_USER + 0;
// Also used for an immediate that happens to name a function: the hooks choose the type by how the
// operand is used, not by what lies at the address.
constexpr ZydisTokenType TokenDataName = ZYDIS_TOKEN_USER + 1;
constexpr ZydisTokenType TokenKeyword = ZYDIS_TOKEN_USER + 2;

// Names longer than this are cut before they go into the formatter's buffer; the line itself
// holds at most 255 bytes anyway.
constexpr size_t MaxNameInLine = 240;

// What the hooks need while one instruction is formatted.
struct FormatContext {
    const X86Decoder::Engine* engine;
    const DecodedInstruction* insn;
    // tokenize sets this to null to switch names off for its second attempt.
    const AddressNamer* namer;
};

// The order matters: ZydisFormatterBufferAppend opens a new token, and the string fetched after it
// is that token's text. ZYAN_CHECK returns the first failing status, so a full buffer is reported
// up through the hook to tokenize.
ZyanStatus appendToken(ZydisFormatterBuffer* buffer, ZydisTokenType type, std::string_view text) {
    ZYAN_CHECK(ZydisFormatterBufferAppend(buffer, type));
    ZyanString* string = nullptr;
    ZYAN_CHECK(ZydisFormatterBufferGetString(buffer, &string));
    ZyanStringView view;
    ZYAN_CHECK(ZyanStringViewInsideBufferEx(&view, text.data(), text.size()));
    return ZyanStringAppend(string, &view);
}

ZyanStatus appendName(ZydisFormatterBuffer* buffer, ZydisTokenType type, uint64_t address,
                      const std::string& name) {
    // Exactly eight digits and the terminator. The width is fixed so that appendOperandToken can
    // split the text without a separator: 0x401000 and "start" become "00401000start". Only the
    // low 32 bits survive, so 0x140001000 is written as 40001000.
    char head[9];
    std::snprintf(head, sizeof head, "%08X", static_cast<unsigned>(address & 0xFFFFFFFFu));
    std::string text = head;
    text.append(name, 0, MaxNameInLine);
    return appendToken(buffer, type, text);
}

// Decides whether formatLine drops the prefixes. Return belongs here too, so a prefix before a ret
// is not listed either.
bool isBranchFlow(FlowKind flow) {
    return flow == FlowKind::Call || flow == FlowKind::Jump ||
           flow == FlowKind::ConditionalJump || flow == FlowKind::Return;
}

// One name per condition, as listings usually spell them.
std::string_view conditionalName(std::string_view mnemonic) {
    // Spellings not tested here pass through unchanged, so jnb stays jnb.
    if (mnemonic == "jnbe") return "ja";
    if (mnemonic == "jnl") return "jge";
    if (mnemonic == "jnle") return "jg";
    return mnemonic;
}

// What the instruction does to the flow of control.
FlowKind flowKind(const X86State& st, bool operandsDecoded) {
    const ZydisDecodedInstruction& raw = st.raw;
    // Mnemonics come before categories, so that hlt, int3 and the ud instructions end the flow
    // instead of reaching the Plain default below.
    switch (raw.mnemonic) {
    case ZYDIS_MNEMONIC_IRET:
    case ZYDIS_MNEMONIC_IRETD:
    case ZYDIS_MNEMONIC_IRETQ:
    case ZYDIS_MNEMONIC_SYSRET:
    case ZYDIS_MNEMONIC_SYSEXIT: return FlowKind::Return;
    case ZYDIS_MNEMONIC_HLT:
    case ZYDIS_MNEMONIC_INT3:
    case ZYDIS_MNEMONIC_UD0:
    case ZYDIS_MNEMONIC_UD1:
    case ZYDIS_MNEMONIC_UD2: return FlowKind::Stop;
    case ZYDIS_MNEMONIC_INT:
        // int 0x29 is the fast-fail trap: it never returns.
        if (operandsDecoded && raw.operand_count_visible > 0 &&
            st.operands[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE && st.operands[0].imm.value.u == 0x29)
            return FlowKind::Stop;
        // Other interrupts, such as int 0x80, go on to the category switch and come out as Plain,
        // since execution resumes after them.
        break;
    default: break;
    }
    switch (raw.meta.category) {
    case ZYDIS_CATEGORY_CALL: return FlowKind::Call;
    case ZYDIS_CATEGORY_COND_BR: return FlowKind::ConditionalJump;
    case ZYDIS_CATEGORY_UNCOND_BR: return FlowKind::Jump;
    case ZYDIS_CATEGORY_RET: return FlowKind::Return;
    default: return FlowKind::Plain;
    }
}

// The far, indirect and direct-target fields of a branch.
void setBranch(const X86State& st, uint64_t address, DecodedInstruction& out) {
    // The fields are cleared first because `out` may be reused from an earlier instruction, whose
    // target must not linger. out.flow and out.operandsDecoded have to be set before this call. A
    // Return leaves with no target: the operand of "ret 8" is a stack adjustment.
    out.far = st.raw.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR;
    out.indirect = false;
    out.hasTarget = false;
    out.target = 0;
    if ((out.flow != FlowKind::Call && out.flow != FlowKind::Jump &&
         out.flow != FlowKind::ConditionalJump) || !out.operandsDecoded ||
        st.raw.operand_count_visible == 0)
        return;
    const ZydisDecodedOperand& op = st.operands[0];
    if (op.type == ZYDIS_OPERAND_TYPE_REGISTER || op.type == ZYDIS_OPERAND_TYPE_MEMORY) {
        // The destination is known only at run time. For a jump through [rip+x], the address of
        // the slot is still found by addressOperands.
        out.indirect = true;
    } else if (op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && op.imm.is_relative) {
        ZyanU64 target = 0;
        // A relative target counts from the end of the instruction: E8 05 00 00 00 at 0x1000 is
        // five bytes long, so it calls 0x1005 + 5 = 0x100A.
        if (ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&st.raw, &op, address, &target))) {
            out.hasTarget = true;
            out.target = target;
        }
    } else if (op.type == ZYDIS_OPERAND_TYPE_POINTER) {
        // Only the offset of a far pointer is kept; the segment selector is not part of the
        // target.
        out.hasTarget = true;
        out.target = op.ptr.offset;
    }
}

}  // namespace

// --- the engine: Zydis's decoder and formatter --------------------------------------------

struct X86Decoder::Engine {
    explicit Engine(Machine machine);

    // The widest register depends on the mode: al becomes rax in 64-bit code but eax in 32-bit
    // code. Register ids compared with one another must therefore come from the same kind of
    // decoder.
    RegisterId wide(ZydisRegister r) const {
        return r == ZYDIS_REGISTER_NONE
                   ? NoRegister
                   : static_cast<RegisterId>(ZydisRegisterGetLargestEnclosing(mode, r));
    }
    // The entry to the three: it checks the index, resets `out` and dispatches on the operand
    // type. The other two rely on that and check neither index nor type themselves.
    bool describeOperand(const DecodedInstruction& insn, size_t index, AddressOperand& out) const;
    bool describeImmediate(const DecodedInstruction& insn, size_t index, AddressOperand& out) const;
    bool describeMemory(const DecodedInstruction& insn, size_t index, AddressOperand& out) const;

    Machine machine;
    ZydisMachineMode mode;
    ZydisDecoder decoder{};
    ZydisFormatter formatter{};
    // The print functions that the hooks replaced. A hook falls back to its original when the
    // operand gets no name, so the number is printed as Zydis would.
    ZydisFormatterFunc originalAddressAbs = nullptr;
    ZydisFormatterFunc originalDisp = nullptr;
    ZydisFormatterFunc originalImm = nullptr;
};

namespace {

// --- formatter hooks ------------------------------------------------------------------------

struct Hooks {
    // user_data is the pointer that tokenize passes to Zydis, so the hooks work only for calls
    // that supply a FormatContext.
    static const FormatContext& context(const ZydisFormatterContext* c) {
        return *static_cast<const FormatContext*>(c->user_data);
    }

    // Returns the name for the operand being printed and fills `operand` on the way, so the hook
    // can use its value and use. Empty means print the number: names are off, the operand holds no
    // address, or the namer declined. `operand` is meaningful only when the name is not empty.
    static std::string nameFor(const ZydisFormatterContext* c, AddressOperand& operand) {
        const FormatContext& fc = context(c);
        // Zydis gives the hook a pointer to the current operand; its distance from the start of
        // the array is the index describeOperand wants.
        size_t index = static_cast<size_t>(c->operand - c->operands);
        if (!fc.namer || !*fc.namer || index >= ZYDIS_MAX_OPERAND_COUNT) return {};
        if (!fc.engine->describeOperand(*fc.insn, index, operand)) return {};
        return (*fc.namer)(*fc.insn, operand);
    }

    static ZyanStatus printAddressAbs(const ZydisFormatter* formatter, ZydisFormatterBuffer* buffer,
                                      ZydisFormatterContext* c) {
        AddressOperand operand;
        std::string name = nameFor(c, operand);
        if (!name.empty()) {
            // Zydis comes here for branch targets as well as for memory operands with a computable
            // address, so the use has to tell code from data.
            ZydisTokenType type =
                operand.use == AddressUse::Branch ? TokenCodeName : TokenDataName;
            return appendName(buffer, type, operand.value, name);
        }
        return context(c).engine->originalAddressAbs(formatter, buffer, c);
    }

    static ZyanStatus printDisp(const ZydisFormatter* formatter, ZydisFormatterBuffer* buffer,
                                ZydisFormatterContext* c) {
        AddressOperand operand;
        std::string name = nameFor(c, operand);
        if (!name.empty()) {
            // The original function prints the sign together with the displacement, so a name must
            // bring its own plus, as in [eax*4+table].
            ZYAN_CHECK(appendToken(buffer, ZYDIS_TOKEN_DELIMITER, "+"));
            return appendName(buffer, TokenDataName, operand.value, name);
        }
        return context(c).engine->originalDisp(formatter, buffer, c);
    }

    static ZyanStatus printImm(const ZydisFormatter* formatter, ZydisFormatterBuffer* buffer,
                               ZydisFormatterContext* c) {
        AddressOperand operand;
        std::string name = nameFor(c, operand);
        if (!name.empty()) {
            ZydisTokenType type =
                operand.use == AddressUse::Branch ? TokenCodeName : TokenDataName;
            // Marks the operand as the address itself, not the contents found there: "push offset
            // name". A branch target needs no such word.
            if (operand.use == AddressUse::Immediate)
                ZYAN_CHECK(appendToken(buffer, TokenKeyword, "offset "));
            return appendName(buffer, type, operand.value, name);
        }
        return context(c).engine->originalImm(formatter, buffer, c);
    }
};

}  // namespace

// --- decoder --------------------------------------------------------------------------------

X86Decoder::Engine::Engine(Machine m)
    : machine(m),
      mode(m == Machine::X86_64 ? ZYDIS_MACHINE_MODE_LONG_64 : ZYDIS_MACHINE_MODE_LEGACY_32) {
    // The stack width goes with the mode: pushes, pops and near returns default to 64 bits in long
    // mode and 32 in legacy mode.
    if (m == Machine::X86_64)
        ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    else
        ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
    ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL);
    // With padding off, numbers carry no leading zeros: 0x5, not 0x05.
    ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_ADDR_PADDING_ABSOLUTE,
                              ZYDIS_PADDING_DISABLED);
    ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_DISP_PADDING, ZYDIS_PADDING_DISABLED);
    ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_IMM_PADDING, ZYDIS_PADDING_DISABLED);
    // ZydisFormatterSetHook swaps: it takes the new function through `hook` and leaves the
    // previous one in the same variable. The original must be saved after each call, before `hook`
    // is loaded with the next function.
    const void* hook = reinterpret_cast<const void*>(&Hooks::printAddressAbs);
    ZydisFormatterSetHook(&formatter, ZYDIS_FORMATTER_FUNC_PRINT_ADDRESS_ABS, &hook);
    originalAddressAbs = reinterpret_cast<ZydisFormatterFunc>(const_cast<void*>(hook));
    hook = reinterpret_cast<const void*>(&Hooks::printDisp);
    ZydisFormatterSetHook(&formatter, ZYDIS_FORMATTER_FUNC_PRINT_DISP, &hook);
    originalDisp = reinterpret_cast<ZydisFormatterFunc>(const_cast<void*>(hook));
    hook = reinterpret_cast<const void*>(&Hooks::printImm);
    ZydisFormatterSetHook(&formatter, ZYDIS_FORMATTER_FUNC_PRINT_IMM, &hook);
    originalImm = reinterpret_cast<ZydisFormatterFunc>(const_cast<void*>(hook));
}

X86Decoder::X86Decoder(Machine machine)
    : machine_(machine), engine_(std::make_unique<Engine>(machine)) {}

// Defined here because destroying the engine needs the complete Engine type, which only this file
// has.
X86Decoder::~X86Decoder() = default;

bool X86Decoder::decode(const uint8_t* bytes, size_t available, uint64_t address,
                        DecodedInstruction& out) const {
    return decodeWith(bytes, available, address, out, true);
}

bool X86Decoder::decodeForAddresses(const uint8_t* bytes, size_t available, uint64_t address,
                                    DecodedInstruction& out) const {
    return decodeWith(bytes, available, address, out, false);
}

bool X86Decoder::decodeWith(const uint8_t* bytes, size_t available, uint64_t address,
                            DecodedInstruction& out, bool allOperands) const {
    if (!bytes || available == 0) return false;
    // From here on the old state in `out` is overwritten, while its general fields are set only at
    // the end. After a false return the two no longer match, so the caller must not use `out`.
    X86State& st = *new (out.archState) X86State;
    ZydisDecoderContext context;
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&engine_->decoder, &context, bytes, available,
                                                    &st.raw)))
        return false;
    const ZydisDecodedInstruction& raw = st.raw;
    // Operands are costly, so bulk decoding skips them unless they matter: branches need their
    // target, int needs its number for the fast-fail test, and a displacement or immediate of 32
    // bits or more may be an address. So mov eax,[rbp-8], with its 8-bit displacement, is left
    // undecoded, while mov eax,[0x404000] is decoded in 32-bit code.
    bool needed = allOperands || raw.meta.category == ZYDIS_CATEGORY_CALL ||
                  raw.meta.category == ZYDIS_CATEGORY_COND_BR ||
                  raw.meta.category == ZYDIS_CATEGORY_UNCOND_BR || raw.mnemonic == ZYDIS_MNEMONIC_INT ||
                  raw.raw.disp.size >= 32 || raw.raw.imm[0].size >= 32 || raw.raw.imm[1].size >= 32;
    out.operandsDecoded = needed;
    // Asks for operand_count entries, not just the visible ones, because writesRegister also looks
    // at the implicit operands.
    if (needed && !ZYAN_SUCCESS(ZydisDecoderDecodeOperands(&engine_->decoder, &context, &st.raw,
                                                           st.operands, st.raw.operand_count)))
        return false;
    // This count comes from the instruction itself and can be above zero with no operands decoded,
    // so readers have to check operandsDecoded as well.
    out.operandCount = raw.operand_count_visible;
    out.address = address;
    out.length = raw.length;
    // flowKind may read the operands, and setBranch reads the flow just stored, so both run after
    // the operands are decoded and in this order.
    out.flow = flowKind(st, out.operandsDecoded);
    setBranch(st, address, out);
    return true;
}

bool X86Decoder::Engine::describeImmediate(const DecodedInstruction& insn, size_t index,
                                           AddressOperand& out) const {
    const X86State& st = state(insn);
    const ZydisDecodedOperand& op = st.operands[index];
    // The k-th encoded immediate of the instruction; implicit ones such as the 1 of
    // "shl eax, 1" are not encoded and hold no address.
    size_t k = 0;
    // Counts the encoded immediates before this operand to find its slot in raw.imm. In "enter
    // 0x10, 1" the second operand has one before it, so k is 1 and its offset and size come from
    // imm[1].
    for (size_t i = 0; i < index; ++i) {
        const ZydisDecodedOperand& o = st.operands[i];
        if (o.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && o.encoding != ZYDIS_OPERAND_ENCODING_NONE &&
            o.encoding != ZYDIS_OPERAND_ENCODING_IS4)
            ++k;
    }
    // An IS4 immediate shares its byte with a register number, so it has no slot of its own.
    // raw.imm has two slots, hence the bound on k.
    if (op.encoding == ZYDIS_OPERAND_ENCODING_NONE || op.encoding == ZYDIS_OPERAND_ENCODING_IS4 ||
        k >= 2)
        return false;
    out.encodedOffset = st.raw.raw.imm[k].offset;
    out.encodedBits = st.raw.raw.imm[k].size;
    if (op.imm.is_relative) {
        ZyanU64 target = 0;
        if (!ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&st.raw, &op, insn.address, &target)))
            return false;
        out.use = AddressUse::Branch;
        out.value = target;
        return true;
    }
    uint64_t value = op.imm.is_signed ? static_cast<uint64_t>(op.imm.value.s) : op.imm.value.u;
    // The value the instruction works with: sign-extended to its operand width.
    unsigned width = st.raw.operand_width;
    // Example: "and eax, -16" stores the byte F0, which sign-extends to FFFFFFFFFFFFFFF0 and is
    // cut to FFFFFFF0 for a width of 32. A width of 64 must skip the mask, because shifting a
    // 64-bit value by 64 is undefined.
    if (width > 0 && width < 64) value &= (uint64_t{1} << width) - 1;
    out.use = AddressUse::Immediate;
    out.value = value;
    return true;
}

bool X86Decoder::Engine::describeMemory(const DecodedInstruction& insn, size_t index,
                                        AddressOperand& out) const {
    const X86State& st = state(insn);
    const ZydisDecodedOperand& op = st.operands[index];
    const ZydisDecodedOperandMem& mem = op.mem;
    // Accepts ordinary accesses and address computations (lea); other kinds, such as
    // vector-indexed memory, do not describe one address.
    if (mem.type != ZYDIS_MEMOP_TYPE_MEM && mem.type != ZYDIS_MEMOP_TYPE_AGEN) return false;
    // Displacements under fs or gs are offsets from that segment's base, usually thread data, and
    // not addresses in the program.
    if (mem.segment == ZYDIS_REGISTER_FS || mem.segment == ZYDIS_REGISTER_GS) return false;
    if (!mem.disp.has_displacement) return false;
    out.encodedOffset = st.raw.raw.disp.offset;
    out.encodedBits = st.raw.raw.disp.size;
    out.addressOnly = mem.type == ZYDIS_MEMOP_TYPE_AGEN;
    out.read = !out.addressOnly && (op.actions & ZYDIS_OPERAND_ACTION_MASK_READ) != 0;
    out.written = !out.addressOnly && (op.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) != 0;
    out.accessBits = out.addressOnly ? 0 : op.size;
    // In 64-bit code an address-size prefix turns the rip base into eip, which is just as relative
    // to the instruction.
    bool ripBase = mem.base == ZYDIS_REGISTER_RIP || mem.base == ZYDIS_REGISTER_EIP;
    out.hasBase = mem.base != ZYDIS_REGISTER_NONE && !ripBase;
    out.hasIndex = mem.index != ZYDIS_REGISTER_NONE;
    // The address is fully known without register values. Relative to rip it counts from the next
    // instruction: 7 bytes at 0x1000 with displacement 0x2000 give 0x3007.
    if (ripBase || (!out.hasBase && !out.hasIndex)) {
        ZyanU64 address = 0;
        if (!ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&st.raw, &op, insn.address, &address)))
            return false;
        out.use = ripBase ? AddressUse::RipRelative : AddressUse::Absolute;
        out.value = address;
        return true;
    }
    out.use = AddressUse::Displacement;
    uint64_t value = static_cast<uint64_t>(mem.disp.value);
    // Zydis holds the displacement as a signed 64-bit number, so in 32-bit code [eax*4+0x80401000]
    // arrives as FFFFFFFF80401000. The mask restores the 32-bit address; in 64-bit code the sign
    // extension is what the processor does and stays.
    if (machine == Machine::X86) value &= 0xFFFFFFFFu;
    out.value = value;
    return true;
}

bool X86Decoder::Engine::describeOperand(const DecodedInstruction& insn, size_t index,
                                         AddressOperand& out) const {
    const X86State& st = state(insn);
    if (!insn.operandsDecoded || index >= st.raw.operand_count_visible) return false;
    const ZydisDecodedOperand& op = st.operands[index];
    // Resets the entry because addressOperands offers the same slot again after an operand that
    // held no address.
    out = AddressOperand{};
    out.operandIndex = static_cast<uint8_t>(index);
    switch (op.type) {
    case ZYDIS_OPERAND_TYPE_IMMEDIATE: return describeImmediate(insn, index, out);
    case ZYDIS_OPERAND_TYPE_POINTER:
        out.use = AddressUse::Branch;
        out.value = op.ptr.offset;
        return true;
    case ZYDIS_OPERAND_TYPE_MEMORY: return describeMemory(insn, index, out);
    default: return false;
    }
}

// Entries are packed: n advances only on success and never passes i, so the array cannot overrun,
// and operandIndex tells which operand an entry belongs to. A failed attempt may leave partial
// data behind, so entries from the returned count on mean nothing.
size_t X86Decoder::addressOperands(const DecodedInstruction& insn, AddressOperand* out) const {
    size_t n = 0;
    for (size_t i = 0; i < insn.operandCount && i < ZYDIS_MAX_OPERAND_COUNT; ++i)
        if (engine_->describeOperand(insn, i, out[n])) ++n;
    return n;
}

// --- formatting -----------------------------------------------------------------------------

namespace {

// The tokens of `insn`'s line; with names where `namer` gives them, or else (when names make
// the line overflow the buffer) with numbers. Null when even that fails.
const ZydisFormatterToken* tokenize(const ZydisFormatter& formatter, FormatContext& context,
                                    char* buffer, size_t size) {
    // The operands are handed to Zydis without a look at operandsDecoded, so an instruction to be
    // listed should come from decode, not decodeForAddresses.
    const X86State& st = state(*context.insn);
    const ZydisFormatterToken* token = nullptr;
    for (int attempt = 0; attempt < 2; ++attempt) {
        ZyanStatus status = ZydisFormatterTokenizeInstruction(
            &formatter, &st.raw, st.operands, st.raw.operand_count_visible, buffer, size,
            context.insn->address, &token, &context);
        // The tokens lie inside `buffer`, so the result is valid only as long as the caller keeps
        // that buffer.
        if (ZYAN_SUCCESS(status)) return token;
        // Only a buffer overflow can fail here; numbers instead of names always fit.
        context.namer = nullptr;
    }
    return nullptr;
}

// One operand token into the line, coloured by its type.
void appendOperandToken(ListingLine& line, ZydisTokenType type, std::string_view text) {
    switch (type) {
    case ZYDIS_TOKEN_REGISTER: line.coloured(ColourRegister, text); break;
    case ZYDIS_TOKEN_ADDRESS_ABS:
    case ZYDIS_TOKEN_ADDRESS_REL:
    case ZYDIS_TOKEN_DISPLACEMENT:
    case ZYDIS_TOKEN_IMMEDIATE: line.coloured(ColourNumber, text); break;
    case ZYDIS_TOKEN_TYPECAST:
    case TokenKeyword: line.coloured(ColourKeyword, text); break;
    case TokenCodeName:
    case TokenDataName:
        // The first eight characters are the address written by appendName and the rest is the
        // name.
        if (text.size() > 8) {
            // The digits are copied out first because strtoul would read on into the name:
            // "00401000add" would parse as 401000ADD.
            uint32_t address = static_cast<uint32_t>(
                std::strtoul(std::string(text.substr(0, 8)).c_str(), nullptr, 16));
            line.name(address, type == TokenCodeName ? ColourCodeName : ColourDataName,
                      text.substr(8));
        }
        break;
    // Brackets, commas, blanks, signs and other punctuation keep the default colour.
    default: line.plain(text); break;
    }
}

}  // namespace

std::string X86Decoder::formatLine(const DecodedInstruction& insn,
                                   const AddressNamer& namer) const {
    char buffer[1024];
    FormatContext context{engine_.get(), &insn, &namer};
    // On a second attempt tokenize has cleared context.namer, so the whole line then shows
    // numbers, not just the operand that was too long.
    const ZydisFormatterToken* token = tokenize(engine_->formatter, context, buffer, sizeof buffer);
    if (!token) return {};

    const bool branch = isBranchFlow(insn.flow);
    ListingLine line;
    std::string mnemonic;  // prefixes and mnemonic, the first column
    bool mnemonicDone = false;
    bool pendingSpace = false;
    for (;;) {
        ZydisTokenType type = ZYDIS_TOKEN_INVALID;
        ZyanConstCharPointer value = nullptr;
        if (!ZYAN_SUCCESS(ZydisFormatterTokenGetValue(token, &type, &value))) break;
        std::string_view text = value ? value : "";
        if (!mnemonicDone) {
            if (type == ZYDIS_TOKEN_PREFIX) {
                // On other instructions the prefix belongs to the first column, so "lock cmpxchg"
                // is gathered as one mnemonic with the blank added here.
                if (!branch) {
                    mnemonic.append(text);
                    mnemonic.push_back(' ');
                }
            } else if (type == ZYDIS_TOKEN_MNEMONIC) {
                mnemonic.append(insn.flow == FlowKind::ConditionalJump ? conditionalName(text)
                                                                       : text);
                mnemonicDone = true;
            }
            // Whitespace between prefixes and the mnemonic is already in `mnemonic`.
        } else if (type == ZYDIS_TOKEN_WHITESPACE && !pendingSpace && line.plainLength() == 0) {
            pendingSpace = true;  // the blank after the mnemonic becomes the column padding
        } else {
            // The mnemonic is held back until the first operand token, because the last argument
            // of appendMnemonic differs when operands follow.
            if (line.plainLength() == 0) appendMnemonic(line, mnemonic, true);
            appendOperandToken(line, type, text);
        }
        // Moving on fails after the last token, which is how the loop normally ends.
        if (!ZYAN_SUCCESS(ZydisFormatterTokenNext(&token))) break;
    }
    // Nothing was written in the loop, so the instruction has no operands, as with a bare ret, and
    // the mnemonic stands alone.
    if (line.plainLength() == 0) appendMnemonic(line, mnemonic, false);
    return line.text();
}

// --- register level -------------------------------------------------------------------------

Operation X86Decoder::operation(const DecodedInstruction& insn) const {
    // Looks at the mnemonic only, so it also answers for an instruction whose operands were left
    // undecoded. Relatives that are not listed, such as cwde and movsx, count as Other, which
    // stops a caller from treating them as one of the known operations.
    switch (state(insn).raw.mnemonic) {
    case ZYDIS_MNEMONIC_MOV: return Operation::Move;
    case ZYDIS_MNEMONIC_LEA: return Operation::LoadAddress;
    case ZYDIS_MNEMONIC_ADD: return Operation::Add;
    case ZYDIS_MNEMONIC_SUB: return Operation::Subtract;
    case ZYDIS_MNEMONIC_CMP: return Operation::Compare;
    case ZYDIS_MNEMONIC_CDQE: return Operation::SignExtend;
    case ZYDIS_MNEMONIC_MOVSXD: return Operation::SignExtendMove;
    case ZYDIS_MNEMONIC_MOVZX: return Operation::ZeroExtendMove;
    case ZYDIS_MNEMONIC_SHL: return Operation::ShiftLeft;
    case ZYDIS_MNEMONIC_AND: return Operation::And;
    case ZYDIS_MNEMONIC_POP: return Operation::Pop;
    case ZYDIS_MNEMONIC_ENDBR32:
    case ZYDIS_MNEMONIC_ENDBR64: return Operation::BranchLanding;
    default: return Operation::Other;
    }
}

// nop (90, 66 90 which is xchg ax,ax, 0f 1f /0 with any prefixes), int3, and in 32-bit code
// lea esi,[esi+0] / lea edi,[edi+0] (disp8 or disp32, with or without an empty SIB) and
// mov edi,edi / mov esi,esi, which 32-bit toolchains use as multi-byte fillers.
bool X86Decoder::isFiller(const DecodedInstruction& insn) const {
    const X86State& st = state(insn);
    switch (st.raw.mnemonic) {
    case ZYDIS_MNEMONIC_NOP:
    case ZYDIS_MNEMONIC_INT3: return true;
    case ZYDIS_MNEMONIC_LEA:
    case ZYDIS_MNEMONIC_MOV: break;
    default: return false;
    }
    // Only in 32-bit code do these do nothing: in 64-bit code "mov edi, edi" clears the upper half
    // of rdi and so is real work.
    if (machine_ != Machine::X86 || !insn.operandsDecoded || st.raw.operand_count_visible != 2)
        return false;
    const ZydisDecodedOperand& dst = st.operands[0];
    const ZydisDecodedOperand& src = st.operands[1];
    if (dst.type != ZYDIS_OPERAND_TYPE_REGISTER || dst.size != 32) return false;
    if (st.raw.mnemonic == ZYDIS_MNEMONIC_MOV)
        return src.type == ZYDIS_OPERAND_TYPE_REGISTER && src.reg.value == dst.reg.value;
    // The address must be the register itself: lea esi,[esi+0] qualifies, while lea esi,[esi+4] or
    // any index register changes the value.
    return src.type == ZYDIS_OPERAND_TYPE_MEMORY && src.mem.base == dst.reg.value &&
           src.mem.index == ZYDIS_REGISTER_NONE &&
           src.mem.disp.value == 0;
}

Condition X86Decoder::condition(const DecodedInstruction& insn) const {
    // Only unsigned conditions are told apart, as they bound an index from both sides: after "cmp
    // eax, 5" a ja that is not taken leaves eax between 0 and 5. Signed and equality jumps are
    // Other.
    switch (state(insn).raw.mnemonic) {
    case ZYDIS_MNEMONIC_JNBE: return Condition::Above;
    case ZYDIS_MNEMONIC_JNB: return Condition::AboveOrEqual;
    case ZYDIS_MNEMONIC_JBE: return Condition::BelowOrEqual;
    case ZYDIS_MNEMONIC_JB: return Condition::Below;
    default: return Condition::Other;
    }
}

bool X86Decoder::operand(const DecodedInstruction& insn, size_t index, OperandView& out) const {
    // Cleared first, so a false return leaves an operand of kind Other and no values from an
    // earlier call.
    out = OperandView{};
    const X86State& st = state(insn);
    if (!insn.operandsDecoded || index >= st.raw.operand_count_visible) return false;
    const ZydisDecodedOperand& op = st.operands[index];
    out.bits = op.size;
    switch (op.type) {
    case ZYDIS_OPERAND_TYPE_REGISTER:
        out.kind = OperandView::Kind::Register;
        // The register is widened but `bits` keeps the size as written: al in 64-bit code gives
        // rax with 8 bits.
        out.reg = engine_->wide(op.reg.value);
        break;
    case ZYDIS_OPERAND_TYPE_IMMEDIATE:
        out.kind = OperandView::Kind::Immediate;
        // Not cut to the operand width, unlike in describeImmediate: the -1 of "cmp eax, -1" has
        // all 64 bits set, so a caller comparing 32-bit values must mask it.
        out.immediate = op.imm.is_signed ? static_cast<uint64_t>(op.imm.value.s) : op.imm.value.u;
        break;
    case ZYDIS_OPERAND_TYPE_MEMORY:
        out.kind = OperandView::Kind::Memory;
        out.accessed = op.mem.type == ZYDIS_MEMOP_TYPE_MEM;
        out.threadLocal = op.mem.segment == ZYDIS_REGISTER_FS || op.mem.segment == ZYDIS_REGISTER_GS;
        out.base = engine_->wide(op.mem.base);
        out.index = engine_->wide(op.mem.index);
        out.scale = op.mem.scale;
        // Kept sign-extended in 32-bit code too, where describeMemory masks it; 0x80401000 reads
        // here as FFFFFFFF80401000.
        out.displacement =
            op.mem.disp.has_displacement ? static_cast<uint64_t>(op.mem.disp.value) : 0;
        break;
    // A far pointer stays of kind Other, yet the result is true because the operand exists.
    default: break;
    }
    return true;
}

bool X86Decoder::writesRegister(const DecodedInstruction& insn, RegisterId reg) const {
    const X86State& st = state(insn);
    // False here means unknown, not unwritten, so callers that follow values need instructions
    // from decode.
    if (!insn.operandsDecoded) return false;
    // Runs over operand_count, not the visible count, to catch implicit writes: cdq changes edx
    // without naming it.
    for (size_t i = 0; i < st.raw.operand_count && i < ZYDIS_MAX_OPERAND_COUNT; ++i) {
        const ZydisDecodedOperand& op = st.operands[i];
        // The mask includes conditional writes, so a cmov counts as a write. Both sides are
        // compared at their widest, so writing al matches rax; a narrower `reg` would match
        // nothing.
        if (op.type == ZYDIS_OPERAND_TYPE_REGISTER && (op.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) &&
            engine_->wide(op.reg.value) == reg)
            return true;
    }
    return false;
}

bool X86Decoder::calleeSaved(RegisterId reg) const {
    auto r = static_cast<ZydisRegister>(reg);
    // The registers kept by both the System V and the Windows x64 convention. rsi and rdi are left
    // out because only Windows keeps them, so a value followed across a call holds under either.
    if (machine_ == Machine::X86_64)
        return r == ZYDIS_REGISTER_RBX || r == ZYDIS_REGISTER_RBP || r == ZYDIS_REGISTER_R12 ||
               r == ZYDIS_REGISTER_R13 || r == ZYDIS_REGISTER_R14 || r == ZYDIS_REGISTER_R15;
    return r == ZYDIS_REGISTER_EBX || r == ZYDIS_REGISTER_ESI || r == ZYDIS_REGISTER_EDI ||
           r == ZYDIS_REGISTER_EBP;
}

void X86Decoder::findImportStubs(const uint8_t* b, size_t size, uint64_t address, uint64_t gotBase,
                                 const ImportStubFound& found) const {
    const bool x64 = machine_ == Machine::X86_64;
    auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
               static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
    };
    for (size_t i = 0; i + 6 <= size; ++i) {
        if (b[i] != 0xff) continue;
        uint64_t disp = le32(i + 2);
        uint64_t slot = 0;
        if (b[i + 1] == 0x25) {
            slot = x64 ? address + i + 6 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(disp)))
                       : disp;
        } else if (b[i + 1] == 0xa3 && !x64) {
            slot = (gotBase + disp) & 0xFFFFFFFFull;
        } else {
            continue;
        }
        size_t start = i;
        if (start >= 1 && b[start - 1] == 0xf2) --start;  // bnd jmp
        if (start >= 4 && b[start - 4] == 0xf3 && b[start - 3] == 0x0f && b[start - 2] == 0x1e &&
            (b[start - 1] == 0xfa || b[start - 1] == 0xfb))
            start -= 4;  // endbr64 / endbr32
        if (found(address + start, slot)) i += 5;
    }
}

RegisterId X86Decoder::returnAddressStack() const {
    // In 32-bit code such a function is typically "mov ebx, [esp]" followed by ret, hence esp.
    return machine_ == Machine::X86_64 ? NoRegister : static_cast<RegisterId>(ZYDIS_REGISTER_ESP);
}

}  // namespace qm::bin
