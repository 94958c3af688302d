// The index of an analysis file that one function pair needs: the file is walked and checked
// whole by the loader's own walk (files/AnalysisEntries.h), but no record is built. The index
// reads the few fields it needs straight from the images (the start, the block count, the
// callers' starts; the walk keeps the blocks' numbers, starts and successors for its checks)
// and the scratch of one entry is kept for the next, so that it runs at the speed of a linear
// scan over a file of some hundred megabytes.
#include <algorithm>
#include <functional>
#include <utility>

#include "analysis/GraphSignature.h"
#include "files/AnalysisEntries.h"
#include "files/AnalysisFile.h"

namespace qm {

namespace {

/// How far the walk goes between two calls of its `passed`.
constexpr size_t PassedStep = size_t{16} << 20;

/// Keeps of each entry what the index holds, reading its few fields straight from the images.
class IndexSink {
public:
    explicit IndexSink(AnalysisIndex& out) : out_(out) {}

    void function(const unsigned char* image) {
        start_ = FunctionImage::get<&FunctionRecord::startAddress>(image);
        blockCount_ = FunctionImage::get<&FunctionRecord::blockCount>(image);
    }
    void block(const unsigned char*, const StoredList&, const unsigned char*, uint32_t, const StoredList&) {}
    void blocksChecked(const entries::EntryBlocks& blocks) {
        // A numbered block's successor whose first block is unnumbered makes the signature
        // builder speak ("bb %x = ID -1"): such a record is built when the set is installed.
        if (blocks.unnumbered && signatureSpeaks(blocks))
            out_.speakingSignatures.push_back(static_cast<uint32_t>(out_.blockCounts.size()));
    }
    void callers(const unsigned char* images, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
            out_.callerStarts.push_back(CallerImage::get<&CallerEntry::callerStart>(images + CallerImageSize * i));
    }
    void tableUsers(const StoredList&) {
        out_.starts.push(start_);
        out_.blockCounts.push_back(blockCount_);
        out_.callerEnds.push_back(out_.callerStarts.size());
    }

private:
    /// Whether buildGraphSignature would print for this entry: a numbered block has a
    /// successor whose first block of that start (in file order) is unnumbered.
    bool signatureSpeaks(const entries::EntryBlocks& blocks) {
        byStart_.clear();
        for (size_t i = 0; i < blocks.starts.size(); ++i) byStart_.push_back({blocks.starts[i], i});
        std::sort(byStart_.begin(), byStart_.end());
        size_t at = 0;
        for (size_t i = 0; i < blocks.ids.size(); ++i) {
            size_t end = blocks.successorEnd[i];
            if (blocks.ids[i] == -1) {
                at = end;
                continue;
            }
            for (; at < end; ++at) {
                uint32_t s = blocks.successors[at];
                auto it = std::lower_bound(byStart_.begin(), byStart_.end(), std::pair<uint32_t, size_t>{s, 0});
                if (it != byStart_.end() && it->first == s && blocks.ids[it->second] == -1) return true;
            }
        }
        return false;
    }

    AnalysisIndex& out_;
    uint32_t start_ = 0, blockCount_ = 0;
    std::vector<std::pair<uint32_t, size_t>> byStart_;
};

}  // namespace

Result<AnalysisIndex> indexAnalysisEntries(std::string_view bytes, size_t start, const std::string& name,
                                           const std::function<void(size_t)>& passed) {
    AnalysisIndex index;
    entries::Fault fault;
    entries::EntryBlocks blocks;
    IndexSink sink(index);
    ByteReader in(bytes, start);
    size_t told = start;
    while (!in.atEnd()) {
        size_t entryStart = in.offset();
        if (!entries::walkEntry(in, blocks, sink, fault)) return Error{name, fault.offset, entries::faultText(fault)};
        index.offsets.push_back(entryStart);
        if (passed && in.offset() - told >= PassedStep) {
            passed(in.offset());
            told = in.offset();
        }
    }
    return index;
}

std::vector<uint32_t> missingCallers(const AnalysisIndex& index) {
    // Whether a caller's function is in the set: the answer of the set's lookup, whichever way
    // it searches.
    std::vector<uint32_t> starts(index.starts.begin(), index.starts.end());
    if (!std::is_sorted(starts.begin(), starts.end())) std::sort(starts.begin(), starts.end());
    std::vector<uint32_t> missing;
    for (uint32_t caller : index.callerStarts)
        if (!entries::holds(starts, caller)) missing.push_back(caller);
    return missing;
}

void sayInstallMessages(const std::vector<std::unique_ptr<FunctionRecord>>& speaking,
                        const std::vector<uint32_t>& missing, HostServices& host) {
    for (const auto& r : speaking) buildGraphSignature(*r, host);
    for (uint32_t caller : missing) host.message("Warning: parent function %x doesn't exist\n", caller);
}

void sayInstallMessages(const AnalysisIndex& index, const std::vector<std::unique_ptr<FunctionRecord>>& speaking,
                        HostServices& host) {
    sayInstallMessages(speaking, missingCallers(index), host);
}

}  // namespace qm
