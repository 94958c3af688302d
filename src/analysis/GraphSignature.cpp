#include "analysis/GraphSignature.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>
#include <vector>

namespace qm {

BlockRecord* blockById(const FunctionRecord& record, int32_t id) {
    for (const auto& b : record.blocks)
        if (b->blockId == id) return b.get();
    return nullptr;
}

BlockRecord* blockByMatchId(const FunctionRecord& record, int32_t id) {
    for (const auto& b : record.blocks)
        if (b->matchId == id) return b.get();
    return nullptr;
}

namespace {

/// The lookups of the builder over one record, answered from indexes so that a record of many
/// blocks costs n log n rather than n squared. Each answers what the linear scan in `blocks`
/// order answers: the first block holding the value.
class SignatureLookups {
public:
    explicit SignatureLookups(const FunctionRecord& record) : record_(record) {
        const auto& blocks = record.blocks;
        byStart_.reserve(blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i) byStart_.push_back({blocks[i]->startAddress, i});
        // Sorted by address, then by position: the first of equal addresses is the earliest.
        std::sort(byStart_.begin(), byStart_.end());
        for (size_t i = 0; i < blocks.size(); ++i) {
            int32_t id = blocks[i]->blockId;
            if (id == -1) {
                if (!firstUnnumbered_) firstUnnumbered_ = blocks[i].get();
                ++unnumbered_;
            } else if (id >= 0 && static_cast<size_t>(id) < blocks.size()) {
                if (byId_.empty()) byId_.assign(blocks.size(), nullptr);
                if (!byId_[static_cast<size_t>(id)]) byId_[static_cast<size_t>(id)] = blocks[i].get();
            }
        }
    }

    size_t numbered() const { return record_.blocks.size() - unnumbered_; }

    const BlockRecord* byStart(uint32_t address) const {
        auto it = std::lower_bound(byStart_.begin(), byStart_.end(),
                                   std::pair<uint32_t, size_t>{address, 0});
        if (it == byStart_.end() || it->first != address) return nullptr;
        return record_.blocks[it->second].get();
    }

    const BlockRecord* byId(int32_t id) const {
        if (id == -1) return firstUnnumbered_;
        if (id < 0 || byId_.empty() || static_cast<size_t>(id) >= byId_.size()) return nullptr;
        return byId_[static_cast<size_t>(id)];
    }

private:
    const FunctionRecord& record_;
    std::vector<std::pair<uint32_t, size_t>> byStart_;
    std::vector<const BlockRecord*> byId_;
    const BlockRecord* firstUnnumbered_ = nullptr;
    size_t unnumbered_ = 0;
};

/// Appends `value` in decimal, as "%i" writes it.
void appendNumber(std::string& text, int32_t value) {
    char digits[16];
    char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, static_cast<size_t>(end - digits));
}

}  // namespace

std::string buildGraphSignature(const FunctionRecord& record, HostServices& host) {
    std::vector<uint32_t> unnumbered;
    std::string text = buildGraphSignature(record, unnumbered);
    for (uint32_t address : unnumbered) host.message("bb %x = ID -1\n", address);
    return text;
}

std::string buildGraphSignature(const FunctionRecord& record, std::vector<uint32_t>& unnumbered) {
    SignatureLookups look(record);
    size_t n = look.numbered();
    std::string text;
    std::vector<uint32_t> scratch;
    for (size_t k = 0; k < n; ++k) {
        const BlockRecord* b = look.byId(static_cast<int32_t>(k));
        if (!b) continue;  // cannot happen while the numbering holds
        scratch.clear();
        for (uint32_t address : b->successors) {
            const BlockRecord* s = look.byStart(address);
            if (s) scratch.push_back(static_cast<uint32_t>(s->blockId));
        }
        // Ascending as unsigned 32-bit numbers, so -1 sorts after every real number.
        std::sort(scratch.begin(), scratch.end());
        for (uint32_t number : scratch) {
            const BlockRecord* s = look.byId(static_cast<int32_t>(number));
            if (!s) continue;
            if (s->blockId == -1) unnumbered.push_back(s->startAddress);
            // "%i(%i)-%i(%i),", the numbers written without a formatter: the signatures were
            // the largest cost of loading an analysis.
            appendNumber(text, b->blockId);
            text += '(';
            appendNumber(text, static_cast<int32_t>(b->callees.count()));
            text += ")-";
            appendNumber(text, s->blockId);
            text += '(';
            appendNumber(text, static_cast<int32_t>(s->callees.count()));
            text += "),";
        }
    }
    return text;
}

}  // namespace qm
