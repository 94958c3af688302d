// The driver of the auto-analysis: runs its stages in order (each is one file in
// autoanalysis/, listed in autoanalysis/Analyser.h).
//
//   layout -> facts of the program (imports, relocations, symbols, unwind tables, seeds, names
//   that never return) -> descent -> no-return analysis -> descent again -> references
//   relative to a base register -> pointer slots ->
//   names -> function extents -> items -> aliases and string literals (NamesAndStrings.cpp)
//
// The descent runs twice: the first finds the functions that never return, the second decodes
// again with that knowledge so that the bytes after calls of such functions are not taken for
// code. The second reuses the first one's decoding where it reaches the same instructions.
// Progress: the first descent reports 0 to 35 %, the second 40 to 75 %, the items 80 to 100 %.
#include "binhost/AutoAnalysis.h"

#include <algorithm>
#include <cstdio>

#include "binhost/NamesAndStrings.h"
#include "binhost/autoanalysis/Analyser.h"
#include "host/Platform.h"

namespace qm::bin {

namespace autoanalysis {

std::string hexName(const char* prefix, uint32_t address) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%X", prefix, address);
    return buffer;
}

Analyser::Analyser(const Program& program, const AnalysisProgress& progress, unsigned threads)
    : program_(program), progress_(progress), decoder_(makeDecoder(program.machine)),
      dis_(*decoder_), pointerSize_(program.pointerSize()),
      addressMask_(pointerSize_ == 8 ? ~uint64_t{0} : 0xFFFFFFFFull), threads_(threads) {}

void Analyser::report(unsigned percent) {
    if (!progress_ || percent > 100) return;
    if (started_ && percent <= reported_) return;
    started_ = true;
    reported_ = percent;
    progress_(percent);
}

bool Analyser::decodeAt(uint32_t index, DecodedInstruction& d) const {
    const Insn& insn = insns_[index];
    uint8_t bytes[MaxInstructionBytes];
    if (!layout_.readBytes(insn.ea, insn.len, bytes)) return false;
    return dis_.decode(bytes, insn.len, insn.ea, d);
}

Result<HostDatabase> Analyser::run() {
    if (Status built = layout_.build(program_); !built) return built.error();
    for (const SectionView& s : layout_.sections())
        if (s.exec) {
            owners_.emplace_back(s.fileSize, 0);  // 4 bytes per byte of code
            candidateBits_.emplace_back((s.fileSize + 63) / 64, 0);
        }
    HostDatabase db;
    db.path = program_.path;
    report(0);

    collectImportSlots();
    collectCodeRelocations();
    collectPointerTargets();
    collectSymbols();
    collectUnwindTables();
    collectSeeds();
    collectNoReturnNames();

    // A decoder that keeps what it decodes does the code ahead, on every thread the run has.
    const unsigned threads = std::min(threads_ ? threads_ : usableCores(), 16u);
    for (const SectionView& s : layout_.sections())
        if (s.exec) dis_.decodeAhead(s.bytes, s.fileSize, s.start, threads);
    runPass(0, 35);
    findNoReturn();
    report(40);
    keepFirstDecoding();
    // The second descent finds about as much as the first: room for it at once, in the
    // first one's tables.
    insns_.reserve(cacheInsns_.size());
    dataRefs_.reserve(cacheRefs_.size());
    runPass(40, 75);
    releaseFirstDecoding();
    releaseDescent();
    addBaseRelativeRefs();

    std::vector<uint32_t> order = addressOrder();
    noteInstructionStarts(order);
    findSlots();
    buildNames(order);
    buildFunctions(db);
    report(80);
    letGo(owners_);  // the items need only the instruction starts
    buildItems(db, order);
    releaseInstructions();
    report(100);
    return db;
}

namespace {

/// The lines of a database the analysis made, formatted when asked for by the analysis that
/// made it, kept with the program whose bytes and names it reads.
class AnalysedLines final : public ItemLines {
public:
    AnalysedLines(std::shared_ptr<Program> program, std::unique_ptr<Analyser> analyser)
        : program_(std::move(program)), analyser_(std::move(analyser)) {}
    std::string lineOf(const PackedItems::View& item) const override { return analyser_->itemLine(item); }

private:
    std::shared_ptr<Program> program_;
    std::unique_ptr<Analyser> analyser_;
};

}  // namespace

}  // namespace autoanalysis

namespace {

/// The database of `program` with its lines made by `lines` when asked for (run() made none).
/// When the program is `owned`, what the lines do not need of it is let go.
Result<HostDatabase> analyseLazily(const Program& program, std::shared_ptr<Program> owned,
                                   const AnalysisProgress& progress, unsigned threads) {
    auto analyser = std::make_unique<autoanalysis::Analyser>(program, progress, threads);
    Result<HostDatabase> analysed = analyser->run();
    if (!analysed) return analysed;
    HostDatabase& db = analysed.value();
    addFunctionAliases(program, db);
    addStringLiterals(program, db);
    if (program.rebasedFrom != 0) db.origin = AddressOrigin{program.rebasedFrom, static_cast<uint32_t>(program.imageBase)};
    if (owned) {
        // The lines need their names and the items' bytes, none of the program's contents.
        analyser->forgetSectionBytes();
        for (Section& s : owned->sections) autoanalysis::letGo(s.bytes);
        autoanalysis::letGo(owned->relocations);
        autoanalysis::letGo(owned->imports);
        autoanalysis::letGo(owned->symbols);  // the lines' names were taken from them
    }
    db.lines = std::make_shared<autoanalysis::AnalysedLines>(std::move(owned), std::move(analyser));
    return analysed;
}

}  // namespace

Result<HostDatabase> analyseProgram(std::shared_ptr<Program> program, const AnalysisProgress& progress,
                                    unsigned threads) {
    const Program& p = *program;
    return analyseLazily(p, std::move(program), progress, threads);
}

Result<HostDatabase> analyseProgram(const Program& program, const AnalysisProgress& progress, unsigned threads,
                                    ItemForm form) {
    // The program stays the caller's: the lines are made before it returns.
    Result<HostDatabase> analysed = analyseLazily(program, nullptr, progress, threads);
    if (!analysed) return analysed;
    if (form == ItemForm::Items)
        unpackItems(analysed.value());
    else
        keepLines(analysed.value());
    return analysed;
}

}  // namespace qm::bin
