// Names in lines: what a listing line shows for an address.
//
// A function start shows its function's name: the import's for an import thunk, else its
// symbol's, else "sub_%X". Another instruction shows "loc_%X", a symbol its name, an import
// slot "__imp_" and the import's name, a pointer slot "off_%X", a C string "a" and its words
// capitalised ("aHelloWorld", "_0", "_1"... for repeats, "asc_%X" without letters), other data
// by the size of the first access in address order ("byte_%X", "word_%X", "dword_%X",
// "fword_%X", "qword_%X", "tbyte_%X", "xmmword_%X", "ymmword_%X", "zmmword_%X") or "unk_%X".
// At one address the best symbol is a function's before another, an exported one before
// another, the first in table order before later ones.
#include <algorithm>

#include "binhost/autoanalysis/Analyser.h"

namespace qm::bin::autoanalysis {

namespace {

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

// The name of a C string at `a` (at least four printable characters, then a zero), or empty.
std::string stringName(const Layout& layout, uint32_t a) {
    const SectionView* s = layout.sectionAt(a);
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

}  // namespace

void Analyser::collectSymbols() {
    auto rank = [](const Symbol& x) { return (x.isFunction ? 2 : 0) + (x.isExported ? 1 : 0); };
    for (size_t i = 0; i < program_.symbols.size(); ++i) {
        const Symbol& s = program_.symbols[i];
        if (s.name.empty() || s.name[0] == '.' || s.address > 0xFFFFFFFFull ||
            !layout_.sectionAt(s.address))
            continue;
        uint32_t a = static_cast<uint32_t>(s.address);
        auto it = symbolAt_.find(a);
        if (it == symbolAt_.end()) symbolAt_.emplace(a, i);
        else if (rank(s) > rank(program_.symbols[it->second])) it->second = i;
    }
}

Name Analyser::symbolNameAt(uint32_t a) const {
    auto it = symbolAt_.find(a);
    return it == symbolAt_.end() ? Name() : program_.symbols[it->second].name;
}

Name Analyser::functionNameAt(uint32_t start) const {
    auto t = thunkNames_.find(start);
    if (t != thunkNames_.end() && !t->second.empty()) return t->second;
    Name name = symbolNameAt(start);
    return name.empty() ? Name(hexName("sub_", start)) : name;
}

// The name of data address `t`; `stringNames` holds the string names given so far.
Name Analyser::dataName(uint32_t t, const std::unordered_map<uint32_t, uint16_t>& firstBits,
                               const std::unordered_set<uint32_t>& slotAt,
                               std::unordered_set<std::string>& stringNames) const {
    Name name;
    if (auto f = functionNames_.find(t); f != functionNames_.end()) name = f->second;
    if (name.empty()) name = symbolNameAt(t);
    if (name.empty()) {
        if (auto imp = importBySlot_.find(t); imp != importBySlot_.end())
            name = "__imp_" + program_.imports[imp->second].name.str();
    }
    if (name.empty() && insnAt(t) != None) name = hexName("loc_", t);
    if (name.empty() && slotAt.count(t)) name = hexName("off_", t);
    if (name.empty()) {
        name = stringName(layout_, t);
        if (!name.empty() && name.view().substr(0, 4) != "asc_") {
            std::string unique = name;
            for (unsigned k = 0; stringNames.count(unique); ++k)
                unique = name.str() + "_" + std::to_string(k);
            stringNames.insert(unique);
            name = unique;
        }
    }
    if (name.empty()) {
        auto b = firstBits.find(t);
        name = hexName(sizeName(b == firstBits.end() ? 0 : b->second).c_str(), t);
    }
    return name;
}

// Names every function start and every target of a data reference or pointer slot, the
// targets in ascending order (which decides the numbering of repeated string names).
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
    std::unordered_set<uint32_t> slotAt;
    for (const Slot& s : slots_) slotAt.insert(s.ea);
    std::unordered_set<std::string> stringNames;
    for (uint32_t t : targets) dataNames_.emplace(t, dataName(t, firstBits, slotAt, stringNames));
    noteNamedCode();
}

void Analyser::noteNamedCode() {
    namedCode_.clear();
    for (const SectionView& s : layout_.sections())
        if (s.exec) namedCode_.emplace_back((s.fileSize + 63) / 64, 0);
    auto note = [this](uint32_t a) {
        if (const SectionView* s = layout_.codeSectionAt(a)) {
            const size_t offset = a - s->start;
            namedCode_[s->codeIndex][offset >> 6] |= uint64_t{1} << (offset & 63);
        }
    };
    for (const auto& entry : dataNames_) note(entry.first);
    for (const auto& entry : functionNames_) note(entry.first);
    for (const auto& entry : symbolAt_) note(entry.first);
}

void Analyser::keepLineNames() {
    // Each address's name as nameOf gives it from the three tables, in one table of its own.
    lineNames_.clear();
    lineNames_.reserve(dataNames_.size() + functionNames_.size() + symbolAt_.size());
    for (const auto& [a, name] : dataNames_) lineNames_.emplace_back(a, name);
    for (const auto& [a, name] : functionNames_)
        if (!dataNames_.count(a)) lineNames_.emplace_back(a, name);
    for (const auto& [a, symbol] : symbolAt_)
        if (!dataNames_.count(a) && !functionNames_.count(a) && !program_.symbols[symbol].name.empty())
            lineNames_.emplace_back(a, program_.symbols[symbol].name);
    std::sort(lineNames_.begin(), lineNames_.end(),
              [](const std::pair<uint32_t, Name>& x, const std::pair<uint32_t, Name>& y) { return x.first < y.first; });
    lineNames_.shrink_to_fit();
    letGo(dataNames_);
    letGo(functionNames_);
    letGo(symbolAt_);
    lineNamesKept_ = true;
}

std::string Analyser::nameText(uint32_t a) const {
    // Most addresses named in lines are jump targets inside code, which none of the tables
    // holds: the bits tell so without looking in each.
    if (!namedCode_.empty())
        if (const SectionView* s = layout_.codeSectionAt(a)) {
            const size_t offset = a - s->start;
            if (!((namedCode_[s->codeIndex][offset >> 6] >> (offset & 63)) & 1))
                return hexName(isInstruction(a) ? "loc_" : "unk_", a);
        }
    if (!lineNamesKept_) return nameOf(a).str();
    auto it = std::lower_bound(lineNames_.begin(), lineNames_.end(), a,
                               [](const std::pair<uint32_t, Name>& x, uint32_t v) { return x.first < v; });
    if (it != lineNames_.end() && it->first == a) return it->second.str();
    return hexName(isInstruction(a) ? "loc_" : "unk_", a);
}

Name Analyser::nameOf(uint32_t a) const {
    if (auto d = dataNames_.find(a); d != dataNames_.end()) return d->second;
    if (auto f = functionNames_.find(a); f != functionNames_.end()) return f->second;
    Name name = symbolNameAt(a);
    if (!name.empty()) return name;
    return hexName(isInstruction(a) ? "loc_" : "unk_", a);
}

}  // namespace qm::bin::autoanalysis
