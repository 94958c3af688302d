/*
 * Decodes x86 and x64 instructions with Zydis, classifies their control flow, extracts the
 * operands that may hold addresses, and renders coloured listing lines. Decoding fills a
 * DecodedInstruction, which both the operand description and the formatter then read. While a line
 * is formatted, hooks inside Zydis describe the current operand, ask the caller's namer for a name
 * and emit it as a private token; without a name the original Zydis printer runs. The line builder
 * then turns the tokens into text with colour codes and address tags. Formatting needs an
 * instruction whose operands were decoded.
 */
#include "binhost/Disassembler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qm::bin {

namespace {

// Token types of our own, appended by the formatter hooks. A name token's text is the
// referenced address as eight hex digits followed by the name; a keyword token is plain text.
constexpr ZydisTokenType TokenCodeName = ZYDIS_TOKEN_USER + 0;
constexpr ZydisTokenType TokenDataName = ZYDIS_TOKEN_USER + 1;
constexpr ZydisTokenType TokenKeyword = ZYDIS_TOKEN_USER + 2;

// Names longer than this are cut before they go into the formatter's buffer; the line itself
// holds at most 255 bytes anyway.
constexpr size_t MaxNameInLine = 240;

// What the hooks need while one instruction is formatted.
struct FormatContext {
    // The pointers refer to arguments and locals of formatLine, so a context must not outlive that
    // call.
    const Disassembler* self;
    const DecodedInstruction* insn;
    const AddressNamer* namer;
};

// Starts a new token of the given type and appends the text to it. ZYAN_CHECK returns a failure at
// once, so a full buffer travels back through the hook to formatLine, which then formats again
// without names.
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
    // Eight digits and the terminator. The mask keeps a 64-bit address from widening the field,
    // because formatLine cuts the token after exactly eight characters: 0x401000 with the name
    // "main" becomes "00401000main".
    char head[9];
    std::snprintf(head, sizeof head, "%08X", static_cast<unsigned>(address & 0xFFFFFFFFu));
    std::string text = head;
    text.append(name, 0, MaxNameInLine);
    return appendToken(buffer, type, text);
}

// For these kinds formatLine leaves out the prefixes, so "bnd jmp" is listed as "jmp".
bool isBranchFlow(FlowKind flow) {
    return flow == FlowKind::Call || flow == FlowKind::Jump ||
           flow == FlowKind::ConditionalJump || flow == FlowKind::Return;
}

// One name per condition, as listings usually spell them.
std::string_view conditionalName(std::string_view mnemonic) {
    // Zydis spells these three conditions in their negated form; other mnemonics pass through
    // unchanged.
    if (mnemonic == "jnbe") return "ja";
    if (mnemonic == "jnl") return "jge";
    if (mnemonic == "jnle") return "jg";
    return mnemonic;
}

}  // namespace

// --- listing lines --------------------------------------------------------------------------

void ListingLine::appendClean(std::string_view text) {
    // Bytes 0x01 and 0x02 introduce colour codes and tags in a line, so a control character within
    // a name would be taken for markup. Each is replaced one for one, which keeps the lengths
    // counted by the callers right. The unsigned comparison lets bytes from 0x80 up through.
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        text_.push_back(u < 0x20 ? '?' : c);
    }
}

void ListingLine::plain(std::string_view text) {
    // Returning here also keeps the subtraction below from wrapping around, as both sizes are
    // unsigned.
    if (text_.size() >= MaxListingLine) return;
    size_t n = std::min(text.size(), MaxListingLine - text_.size());
    appendClean(text.substr(0, n));
    // plainLength_ counts visible characters, without colour codes and tags; formatLine uses it to
    // tell whether anything has been written yet.
    plainLength_ += n;
}

void ListingLine::coloured(uint8_t colour, std::string_view text) {
    // Five bytes are two codes before the text, two after it and at least one character.
    if (text.empty() || !room(5)) return;
    // The closing codes are reserved before the text is cut, so a colour that is opened is also
    // closed. With 10 bytes left, at most 6 characters go in.
    size_t n = std::min(text.size(), MaxListingLine - text_.size() - 4);
    text_.push_back('\x01');
    text_.push_back(static_cast<char>(colour));
    appendClean(text.substr(0, n));
    text_.push_back('\x02');
    text_.push_back(static_cast<char>(colour));
    plainLength_ += n;
}

void ListingLine::name(uint32_t address, uint8_t colour, std::string_view name) {
    // The tag alone is useless: keep it only when at least one character of the name fits.
    if (name.empty() || !room(10 + 5)) return;
    // One control byte, "(" and eight digits make 10 characters, plus the terminator. The tag is
    // appended directly, so it does not count as visible text.
    char tag[11];
    std::snprintf(tag, sizeof tag, "\x01(%08X", address);
    text_.append(tag, 10);
    coloured(colour, name);
}

void appendMnemonic(ListingLine& line, std::string_view mnemonic, bool operandsFollow) {
    line.coloured(ColourMnemonic, mnemonic);
    if (!operandsFollow) return;
    // Operands start at column 8, or one blank after a longer mnemonic: "mov" gets 5 blanks,
    // "cvttsd2si" with its 9 characters gets 1.
    size_t width = std::max<size_t>(8, mnemonic.size() + 1);
    line.plain(std::string(width - mnemonic.size(), ' '));
}

// --- formatter hooks ------------------------------------------------------------------------

struct Disassembler::Hooks {
    // The user data is the last argument formatLine passes to the tokenizer. The hooks dereference
    // it unchecked, so each use of formatter_ has to supply a FormatContext.
    static const FormatContext& context(const ZydisFormatterContext* c) {
        return *static_cast<const FormatContext*>(c->user_data);
    }

    // An empty result tells the hook to fall back to the original printer; `operand` is to be used
    // only when a name comes back.
    static std::string nameFor(const ZydisFormatterContext* c, AddressOperand& operand) {
        const FormatContext& fc = context(c);
        // Zydis passes a pointer into the operand array, and its distance from the start is the
        // index describeOperand expects.
        size_t index = static_cast<size_t>(c->operand - c->operands);
        if (!fc.namer || !*fc.namer || index >= ZYDIS_MAX_OPERAND_COUNT) return {};
        if (!fc.self->describeOperand(*fc.insn, index, operand)) return {};
        return (*fc.namer)(*fc.insn, operand);
    }

    static ZyanStatus printAddressAbs(const ZydisFormatter* formatter, ZydisFormatterBuffer* buffer,
                                      ZydisFormatterContext* c) {
        AddressOperand operand;
        std::string name = nameFor(c, operand);
        if (!name.empty()) {
            ZydisTokenType type =
                operand.use == AddressUse::Branch ? TokenCodeName : TokenDataName;
            return appendName(buffer, type, operand.value, name);
        }
        return context(c).self->originalAddressAbs_(formatter, buffer, c);
    }

    static ZyanStatus printDisp(const ZydisFormatter* formatter, ZydisFormatterBuffer* buffer,
                                ZydisFormatterContext* c) {
        AddressOperand operand;
        std::string name = nameFor(c, operand);
        if (!name.empty()) {
            // The name replaces the sign as well as the number, so the hook has to write the "+"
            // itself, as in "[ecx*4+name]".
            ZYAN_CHECK(appendToken(buffer, ZYDIS_TOKEN_DELIMITER, "+"));
            return appendName(buffer, TokenDataName, operand.value, name);
        }
        return context(c).self->originalDisp_(formatter, buffer, c);
    }

    static ZyanStatus printImm(const ZydisFormatter* formatter, ZydisFormatterBuffer* buffer,
                               ZydisFormatterContext* c) {
        AddressOperand operand;
        std::string name = nameFor(c, operand);
        if (!name.empty()) {
            ZydisTokenType type =
                operand.use == AddressUse::Branch ? TokenCodeName : TokenDataName;
            // The keyword marks the address itself as the value, as in "push offset name", and not
            // the memory found there. Branch targets go without it.
            if (operand.use == AddressUse::Immediate)
                ZYAN_CHECK(appendToken(buffer, TokenKeyword, "offset "));
            return appendName(buffer, type, operand.value, name);
        }
        return context(c).self->originalImm_(formatter, buffer, c);
    }
};

// --- decoder --------------------------------------------------------------------------------

Disassembler::Disassembler(Machine machine) : machine_(machine) {
    // A machine other than X86_64 is decoded as 32-bit code.
    if (machine == Machine::X86_64)
        ZydisDecoderInit(&decoder_, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    else
        ZydisDecoderInit(&decoder_, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
    ZydisFormatterInit(&formatter_, ZYDIS_FORMATTER_STYLE_INTEL);
    // With padding off, numbers are printed without leading zeros.
    ZydisFormatterSetProperty(&formatter_, ZYDIS_FORMATTER_PROP_ADDR_PADDING_ABSOLUTE,
                              ZYDIS_PADDING_DISABLED);
    ZydisFormatterSetProperty(&formatter_, ZYDIS_FORMATTER_PROP_DISP_PADDING, ZYDIS_PADDING_DISABLED);
    ZydisFormatterSetProperty(&formatter_, ZYDIS_FORMATTER_PROP_IMM_PADDING, ZYDIS_PADDING_DISABLED);
    // ZydisFormatterSetHook swaps: it installs the function that `hook` points to and stores the
    // previous one there. That is why the pointer is saved after each call and set anew before the
    // next; the saved printers serve operands without a name.
    const void* hook = reinterpret_cast<const void*>(&Hooks::printAddressAbs);
    ZydisFormatterSetHook(&formatter_, ZYDIS_FORMATTER_FUNC_PRINT_ADDRESS_ABS, &hook);
    originalAddressAbs_ = reinterpret_cast<ZydisFormatterFunc>(const_cast<void*>(hook));
    hook = reinterpret_cast<const void*>(&Hooks::printDisp);
    ZydisFormatterSetHook(&formatter_, ZYDIS_FORMATTER_FUNC_PRINT_DISP, &hook);
    originalDisp_ = reinterpret_cast<ZydisFormatterFunc>(const_cast<void*>(hook));
    hook = reinterpret_cast<const void*>(&Hooks::printImm);
    ZydisFormatterSetHook(&formatter_, ZYDIS_FORMATTER_FUNC_PRINT_IMM, &hook);
    originalImm_ = reinterpret_cast<ZydisFormatterFunc>(const_cast<void*>(hook));
}

// Decodes the operands in any case, which formatLine depends on.
bool Disassembler::decode(const uint8_t* bytes, size_t available, uint64_t address,
                          DecodedInstruction& out) const {
    return decodeWith(bytes, available, address, out, true);
}

// The cheaper form for scans: operands are decoded only where one could hold an address or decides
// the flow. Its result may lack the operands that formatLine reads.
bool Disassembler::decodeForAddresses(const uint8_t* bytes, size_t available, uint64_t address,
                                      DecodedInstruction& out) const {
    return decodeWith(bytes, available, address, out, false);
}

// Shared body of the two decoders. After a false return `out` may be partly overwritten and must
// not be used.
bool Disassembler::decodeWith(const uint8_t* bytes, size_t available, uint64_t address,
                              DecodedInstruction& out, bool allOperands) const {
    if (!bytes || available == 0) return false;
    ZydisDecoderContext context;
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder_, &context, bytes, available, &out.raw)))
        return false;
    const ZydisDecodedInstruction& raw = out.raw;
    // Calls, jumps and int need their first operand further down. Otherwise an address takes a
    // field of at least 32 bits: "mov eax, [ebp+8]" has an 8-bit displacement and is skipped,
    // while a RIP-relative access has a 32-bit one and is decoded.
    bool needed = allOperands || raw.meta.category == ZYDIS_CATEGORY_CALL ||
                  raw.meta.category == ZYDIS_CATEGORY_COND_BR ||
                  raw.meta.category == ZYDIS_CATEGORY_UNCOND_BR || raw.mnemonic == ZYDIS_MNEMONIC_INT ||
                  raw.raw.disp.size >= 32 || raw.raw.imm[0].size >= 32 || raw.raw.imm[1].size >= 32;
    out.operandsDecoded = needed;
    if (needed && !ZYAN_SUCCESS(ZydisDecoderDecodeOperands(&decoder_, &context, &out.raw, out.operands,
                                                           out.raw.operand_count)))
        return false;
    out.address = address;
    out.length = out.raw.length;
    out.far = out.raw.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR;
    out.indirect = false;
    out.hasTarget = false;
    out.target = 0;
    // The category gives a first answer, which the mnemonic may override below. The order matters:
    // hlt, for example, is Plain by category and would seem to run on into the next bytes.
    switch (out.raw.meta.category) {
    case ZYDIS_CATEGORY_CALL: out.flow = FlowKind::Call; break;
    case ZYDIS_CATEGORY_COND_BR: out.flow = FlowKind::ConditionalJump; break;
    case ZYDIS_CATEGORY_UNCOND_BR: out.flow = FlowKind::Jump; break;
    case ZYDIS_CATEGORY_RET: out.flow = FlowKind::Return; break;
    default: out.flow = FlowKind::Plain; break;
    }
    switch (out.raw.mnemonic) {
    case ZYDIS_MNEMONIC_IRET:
    case ZYDIS_MNEMONIC_IRETD:
    case ZYDIS_MNEMONIC_IRETQ:
    case ZYDIS_MNEMONIC_SYSRET:
    case ZYDIS_MNEMONIC_SYSEXIT:
        out.flow = FlowKind::Return;
        break;
    case ZYDIS_MNEMONIC_HLT:
    case ZYDIS_MNEMONIC_INT3:
    case ZYDIS_MNEMONIC_UD0:
    case ZYDIS_MNEMONIC_UD1:
    case ZYDIS_MNEMONIC_UD2:
        out.flow = FlowKind::Stop;
        break;
    case ZYDIS_MNEMONIC_INT:
        // int 0x29 is the fast-fail trap: it never returns.
        if (out.operandsDecoded && out.raw.operand_count_visible > 0 &&
            out.operands[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE &&
            out.operands[0].imm.value.u == 0x29)
            out.flow = FlowKind::Stop;
        // Other interrupt numbers, such as int 0x80, keep their Plain flow and continue with the
        // next instruction.
        break;
    default: break;
    }
    // Returns are left out on purpose: the immediate of "ret 8" is a stack adjustment and not a
    // target.
    if ((out.flow == FlowKind::Call || out.flow == FlowKind::Jump ||
         out.flow == FlowKind::ConditionalJump) && out.operandsDecoded &&
        out.raw.operand_count_visible > 0) {
        const ZydisDecodedOperand& op = out.operands[0];
        if (op.type == ZYDIS_OPERAND_TYPE_REGISTER || op.type == ZYDIS_OPERAND_TYPE_MEMORY) {
            // The destination depends on a register or on memory contents, so hasTarget stays
            // false.
            out.indirect = true;
        } else if (op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && op.imm.is_relative) {
            ZyanU64 target = 0;
            // Relative targets count from the end of the instruction: a 5-byte call at 0x401000
            // with displacement 0x10 goes to 0x401015.
            if (ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&out.raw, &op, address, &target))) {
                out.hasTarget = true;
                out.target = target;
            }
        } else if (op.type == ZYDIS_OPERAND_TYPE_POINTER) {
            out.hasTarget = true;
            // A far pointer also holds a segment selector, which is dropped here.
            out.target = op.ptr.offset;
        }
    }
    return true;
}

bool Disassembler::describeOperand(const DecodedInstruction& insn, size_t index,
                                   AddressOperand& out) const {
    // Operands that were skipped while decoding are refused, since the array then holds nothing
    // meaningful for this instruction.
    if (!insn.operandsDecoded || index >= insn.raw.operand_count_visible) return false;
    const ZydisDecodedOperand& op = insn.operands[index];
    out = AddressOperand{};
    out.operandIndex = static_cast<uint8_t>(index);
    switch (op.type) {
    case ZYDIS_OPERAND_TYPE_IMMEDIATE: {
        // The k-th encoded immediate of the instruction; implicit ones such as the 1 of
        // "shl eax, 1" are not encoded and hold no address.
        size_t k = 0;
        // Finds which of the two raw immediate fields belongs to this operand by counting the
        // encoded immediates before it. In "enter 16, 1" the first operand gets k = 0 and the
        // second k = 1.
        for (size_t i = 0; i < index; ++i) {
            const ZydisDecodedOperand& o = insn.operands[i];
            if (o.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && o.encoding != ZYDIS_OPERAND_ENCODING_NONE &&
                o.encoding != ZYDIS_OPERAND_ENCODING_IS4)
                ++k;
        }
        if (op.encoding == ZYDIS_OPERAND_ENCODING_NONE || op.encoding == ZYDIS_OPERAND_ENCODING_IS4 ||
            k >= 2)
            return false;
        // The position is in bytes from the start of the instruction, the size in bits.
        out.encodedOffset = insn.raw.raw.imm[k].offset;
        out.encodedBits = insn.raw.raw.imm[k].size;
        if (op.imm.is_relative) {
            ZyanU64 target = 0;
            if (!ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&insn.raw, &op, insn.address, &target)))
                return false;
            out.use = AddressUse::Branch;
            out.value = target;
            return true;
        }
        uint64_t value = op.imm.is_signed ? static_cast<uint64_t>(op.imm.value.s) : op.imm.value.u;
        // The value the instruction works with: sign-extended to its operand width.
        unsigned width = insn.raw.operand_width;
        // "or eax, -1" holds a sign-extended 64-bit -1, which becomes 0xFFFFFFFF at width 32.
        // Width 64 must skip the mask, because shifting a 64-bit value by 64 is undefined.
        if (width > 0 && width < 64) value &= (uint64_t{1} << width) - 1;
        // Whether the number really is an address is not decided here; while formatting, the namer
        // settles it by returning a name or an empty string.
        out.use = AddressUse::Immediate;
        out.value = value;
        return true;
    }
    case ZYDIS_OPERAND_TYPE_POINTER:
        out.use = AddressUse::Branch;
        out.value = op.ptr.offset;
        return true;
    case ZYDIS_OPERAND_TYPE_MEMORY: {
        const ZydisDecodedOperandMem& mem = op.mem;
        // Lets ordinary memory operands and address computations such as lea through; other kinds,
        // such as vector-indexed ones, are refused.
        if (mem.type != ZYDIS_MEMOP_TYPE_MEM && mem.type != ZYDIS_MEMOP_TYPE_AGEN) return false;
        // These offsets are relative to a segment base, usually that of thread data, and so are no
        // addresses in the program.
        if (mem.segment == ZYDIS_REGISTER_FS || mem.segment == ZYDIS_REGISTER_GS) return false;
        if (!mem.disp.has_displacement) return false;
        out.encodedOffset = insn.raw.raw.disp.offset;
        out.encodedBits = insn.raw.raw.disp.size;
        // lea computes an address without touching memory, so read, written and accessBits stay
        // empty for it. An "add [x], eax" sets both read and written.
        out.addressOnly = mem.type == ZYDIS_MEMOP_TYPE_AGEN;
        out.read = !out.addressOnly && (op.actions & ZYDIS_OPERAND_ACTION_MASK_READ) != 0;
        out.written = !out.addressOnly && (op.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) != 0;
        out.accessBits = out.addressOnly ? 0 : op.size;
        bool ripBase = mem.base == ZYDIS_REGISTER_RIP || mem.base == ZYDIS_REGISTER_EIP;
        // The instruction pointer is not counted as a base, since its value is known and the final
        // address can be computed.
        out.hasBase = mem.base != ZYDIS_REGISTER_NONE && !ripBase;
        out.hasIndex = mem.index != ZYDIS_REGISTER_NONE;
        // Here the address is a constant. A 6-byte "mov eax, [rip+0x20]" at 0x1000 refers to
        // 0x1026.
        if (ripBase || (!out.hasBase && !out.hasIndex)) {
            ZyanU64 address = 0;
            if (!ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&insn.raw, &op, insn.address, &address)))
                return false;
            out.use = ripBase ? AddressUse::RipRelative : AddressUse::Absolute;
            out.value = address;
            return true;
        }
        // A register takes part, so the value is just the constant portion: for "[ecx*4+0x404000]"
        // it is 0x404000.
        out.use = AddressUse::Displacement;
        uint64_t value = static_cast<uint64_t>(mem.disp.value);
        // Zydis sign-extends displacements to 64 bits; in 32-bit code the mask turns a
        // displacement of 0x80404000 back into that address.
        if (machine_ == Machine::X86) value &= 0xFFFFFFFFu;
        out.value = value;
        return true;
    }
    default: return false;
    }
}

// Packs the described operands at the front of `out` and returns their number. describeOperand may
// write to out[n] even when it then refuses the operand, so the array needs room for one entry per
// visible operand.
size_t Disassembler::addressOperands(const DecodedInstruction& insn, AddressOperand* out) const {
    size_t n = 0;
    for (size_t i = 0; i < insn.raw.operand_count_visible && i < ZYDIS_MAX_OPERAND_COUNT; ++i)
        if (describeOperand(insn, i, out[n])) ++n;
    return n;
}

// --- formatting -----------------------------------------------------------------------------

std::string Disassembler::formatLine(const DecodedInstruction& insn,
                                     const AddressNamer& namer) const {
    char buffer[1024];
    const ZydisFormatterToken* token = nullptr;
    // Holds the address of the local `context` fields' sources for the hooks; the tokens
    // themselves live in `buffer`, so both must last until the loop below ends.
    FormatContext context{this, &insn, &namer};
    ZyanStatus status = ZydisFormatterTokenizeInstruction(
        &formatter_, &insn.raw, insn.operands, insn.raw.operand_count_visible, buffer,
        sizeof buffer, insn.address, &token, &context);
    if (!ZYAN_SUCCESS(status)) {
        // Only a buffer overflow can fail here; numbers instead of names always fit.
        context.namer = nullptr;
        status = ZydisFormatterTokenizeInstruction(
            &formatter_, &insn.raw, insn.operands, insn.raw.operand_count_visible, buffer,
            sizeof buffer, insn.address, &token, &context);
        if (!ZYAN_SUCCESS(status)) return {};
    }

    const bool branch = isBranchFlow(insn.flow);
    ListingLine line;
    // Collected first and written later, because the padding depends on the full width and on
    // whether operands follow.
    std::string mnemonic;  // prefixes and mnemonic, the first column
    bool mnemonicDone = false;
    bool pendingSpace = false;
    for (;;) {
        ZydisTokenType type = ZYDIS_TOKEN_INVALID;
        ZyanConstCharPointer value = nullptr;
        if (!ZYAN_SUCCESS(ZydisFormatterTokenGetValue(token, &type, &value))) break;
        std::string_view text = value ? value : "";
        if (!mnemonicDone) {
            // Prefixes join the mnemonic in one column: "rep movsb" is padded as a single word of
            // 9 characters.
            if (type == ZYDIS_TOKEN_PREFIX) {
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
            // Later blanks, such as those between operands, fall through to the default case and
            // are kept.
            pendingSpace = true;  // the blank after the mnemonic becomes the column padding
        } else {
            // The first operand token releases the mnemonic. Its text makes plainLength nonzero,
            // so this happens once per line.
            if (line.plainLength() == 0) appendMnemonic(line, mnemonic, true);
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
                // Splits what appendName joined: eight hex digits for the tag, then the name. A
                // token without characters after the digits writes nothing.
                if (text.size() > 8) {
                    uint32_t address = static_cast<uint32_t>(
                        std::strtoul(std::string(text.substr(0, 8)).c_str(), nullptr, 16));
                    line.name(address, type == TokenCodeName ? ColourCodeName : ColourDataName,
                              text.substr(8));
                }
                break;
            default: line.plain(text); break;
            }
        }
        // Moving on from the last token reports a failure, which is the normal end of the loop.
        if (!ZYAN_SUCCESS(ZydisFormatterTokenNext(&token))) break;
    }
    // Nothing was written, so the instruction has no operands, as with a bare "ret", and the
    // mnemonic goes in without trailing blanks.
    if (line.plainLength() == 0) appendMnemonic(line, mnemonic, false);
    return line.text();
}

}  // namespace qm::bin
