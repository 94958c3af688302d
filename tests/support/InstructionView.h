#pragma once
// Everything a decoder tells of one instruction, as one text, so that two decoders (or one
// decoder at two times) can be checked against each other: what decode gives, both listing
// lines (no name; every address named), the address operands, the register-level view, the
// registers written among those named, and the addresses built from known registers. Header
// only: the tests and the fuzz targets share it.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "binhost/arch/InstructionDecoder.h"

namespace qm::test {

// Numbers in hex, each followed by a comma; characters and texts as they are.
class ViewText {
public:
    ViewText& operator<<(char c) {
        text_.push_back(c);
        return *this;
    }
    ViewText& operator<<(const std::string& s) {
        text_ += s;
        return *this;
    }
    ViewText& operator<<(uint64_t v) {
        char digits[20];
        text_.append(digits, std::to_chars(digits, digits + sizeof digits, v, 16).ptr);
        text_.push_back(',');
        return *this;
    }
    ViewText& operator<<(int v) { return *this << static_cast<uint64_t>(static_cast<int64_t>(v)); }
    ViewText& operator<<(bool v) { return *this << static_cast<uint64_t>(v); }
    ViewText& operator<<(uint16_t v) { return *this << static_cast<uint64_t>(v); }
    std::string str() { return std::move(text_); }

private:
    std::string text_;
};

inline std::string instructionView(const bin::InstructionDecoder& dis, const uint8_t* bytes, size_t available,
                                   uint64_t address) {
    using namespace qm::bin;
    DecodedInstruction d;
    if (!dis.decode(bytes, available, address, d)) return "undefined";
    ViewText out;
    out << d.address << int(d.length) << int(d.flow) << d.far << d.indirect << d.hasTarget << d.target
        << int(d.operandCount) << '|';
    const AddressNamer named = [](const DecodedInstruction&, const AddressOperand& op) {
        return "n" + std::to_string(op.value);
    };
    out << dis.formatLine(d, {}) << '|' << dis.formatLine(d, named) << '|';
    AddressOperand ops[MaxOperands];
    auto put = [&](size_t n) {
        for (size_t k = 0; k < n; ++k)
            out << ops[k].value << int(ops[k].use) << int(ops[k].operandIndex) << int(ops[k].encodedOffset)
                << int(ops[k].encodedBits) << ops[k].hasBase << ops[k].hasIndex << ops[k].read << ops[k].written
                << ops[k].addressOnly << ops[k].accessBits << ';';
        out << '|';
    };
    put(dis.addressOperands(d, ops));
    out << int(dis.operation(d)) << int(dis.condition(d)) << dis.isFiller(d) << dis.keepsFlags(d) << '|';
    std::vector<RegisterId> regs = {NoRegister};
    for (size_t i = 0; i <= d.operandCount; ++i) {
        OperandView v;
        out << dis.operand(d, i, v) << int(v.kind) << v.bits << v.reg << int(v.extendBits) << v.extendSigned
            << int(v.shift) << v.immediate << v.accessed << v.threadLocal << v.base << v.index << int(v.scale)
            << v.displacement << ';';
        regs.insert(regs.end(), {v.reg, v.base, v.index});
    }
    out << '|';
    KnownAddresses known;
    for (RegisterId r : regs) {
        out << dis.writesRegister(d, r) << dis.calleeSaved(r);
        if (r != NoRegister) known.set(r, 0x12345000);
    }
    out << '|';
    put(dis.builtAddresses(d, known, ops));
    out << int(known.count);
    return out.str();
}

}  // namespace qm::test
