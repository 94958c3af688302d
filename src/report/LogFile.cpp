#include "report/LogFile.h"

#include <cstdio>

#include "containers/Quoting.h"
#include "host/HostServices.h"

namespace qm {

const char* const ReportSeparator = "-------------------------------------------------------------\n";

std::string displayName(const FunctionRecord& record, size_t size, bool fill) {
    if (size == 0) return {};
    const std::string& source = record.demangledName.empty() ? record.name : record.demangledName;
    size_t n = source.find('\0');
    if (n == std::string::npos) n = source.size();
    if (n > size - 1) n = size - 1;
    std::string out = source.substr(0, n);
    if (fill) out.resize(size - 1, ' ');
    return out;
}

std::string ownStartName(std::string_view name, uint32_t start, const AddressOrigin& origin) {
    if (!origin.rebased()) return std::string(name);
    char analysed[24], own[24];
    std::snprintf(analysed, sizeof analysed, "sub_%X", start);
    if (name != analysed) return std::string(name);
    std::snprintf(own, sizeof own, "sub_%llX", static_cast<unsigned long long>(origin.own(start)));
    return own;
}

std::string ownDisplayName(const FunctionRecord& record, const AddressOrigin& origin, size_t size) {
    std::string name = displayName(record, size, false);
    if (!origin.rebased()) return name;
    return ownStartName(name, record.startAddress, origin).substr(0, size == 0 ? 0 : size - 1);
}

std::string wholeDisplayName(const MatchState& ws, const FunctionRecord& record) {
    if (const FunctionFeatures* f = ws.featuresOf(&record)) {
        if (!f->demangledName.empty()) return f->demangledName;
        if (!f->names.empty()) return f->names.front();
    }
    return displayName(record, std::string::npos, false);
}

std::vector<Name> allNames(const MatchState& ws, const FunctionRecord& record) {
    if (const FunctionFeatures* f = ws.featuresOf(&record)) return f->names;
    if (record.name.empty()) return {};
    return {record.name};
}

namespace {

/// Width of the name column of a pair row, and the most of a name an unmatched row shows.
constexpr size_t PairColumn = 48;
constexpr size_t UnmatchedColumn = 255;

/// The display name of `r` in a column of `width` characters: cut or padded to the width, its
/// control bytes made '?' after the cut (a newline would split the row, an escape sequence
/// would drive the terminal that shows the log), so that every row keeps its length.
/// A function without a symbol is named by its start as the program has it
/// (ownDisplayName); for a program analysed where it was linked, or with an empty origin (the
/// exact mode), the name is displayName's.
std::string rowName(const FunctionRecord& r, const AddressOrigin& origin, size_t width) {
    std::string name = ownDisplayName(r, origin, width + 1);
    name.resize(width, ' ');
    return plainText(name);
}

class ReportWriter {
public:
    /// `whole`: the state whose features give the names in full, for the lines that follow a
    /// row whose column cuts a name (the default mode); null for the exact passes' log.
    ReportWriter(MessageSink& messages, const MatchState* whole, const AddressOrigin& first,
                 const AddressOrigin& second)
        : messages_(messages), whole_(whole), origins_{first, second} {}

    /// A line for the output window and the log.
    void both(const std::string& text) {
        messages_.print(text);
        log_ += text;
    }
    void log(const std::string& text) { log_ += text; }

    void pairRows(const PairList& pairs, const char* format) {
        for (uint32_t i = 0; i < pairs.count(); ++i) {
            const FunctionRecord* p = pairs.first.get(i);
            const FunctionRecord* q = pairs.second.get(i);
            std::string a = rowName(*p, origins_[0], PairColumn);
            std::string b = rowName(*q, origins_[1], PairColumn);
            if (origins_[0].rebased() || origins_[1].rebased()) {
                // The program's own addresses, as wide as they are (at least 8 digits).
                std::string wide = replaceAll(format, "%.8x", "%.8llx");
                log(formatText(wide.c_str(), static_cast<unsigned long long>(origins_[0].own(p->startAddress)),
                               a.c_str(), static_cast<unsigned long long>(origins_[1].own(q->startAddress)),
                               b.c_str()));
            } else {
                log(formatText(format, p->startAddress, a.c_str(), q->startAddress, b.c_str()));
            }
            measures(*p);
            wholeName('1', *p, PairColumn);
            wholeName('2', *q, PairColumn);
        }
    }

    void unmatchedRows(const RecordList& records, char version) {
        for (const FunctionRecord* r : records) {
            std::string a = rowName(*r, origin(version), UnmatchedColumn);
            log(formatText("%.8llx %s\n", static_cast<unsigned long long>(origin(version).own(r->startAddress)),
                           a.c_str()));
            wholeName(version, *r, UnmatchedColumn);
        }
    }

    /// In the default mode, the similarity and the confidence of the pair whose first function
    /// is `p`, appended to its row (before its line end) as " S.SS C.CC": columns after the
    /// row's own, so that the row's own columns stand where they always stand. A value the
    /// comparison did not measure is "   -".
    void measures(const FunctionRecord& p) {
        if (!whole_) return;
        const PairNote* note = nullptr;
        if (auto it = whole_->pairNotes.find(&p); it != whole_->pairNotes.end()) note = &it->second;
        auto value = [](double v) { return v < 0 ? std::string("   -") : formatText("%4.2f", v); };
        log_.pop_back();  // the row's line end
        log_ += " " + value(note ? note->similarity : -1) + " " + value(note ? note->confidence : -1) + "\n";
    }

    /// After a row whose column of `width` characters cuts the whole name of `r`: the line
    /// "  V AAAAAAAA NAME", V the version (1 or 2), the start address and the whole name. It
    /// begins with a blank, as no row, count line or separator does, so that readers of the
    /// rows can pass it over; the row itself keeps its layout.
    void wholeName(char version, const FunctionRecord& r, size_t width) {
        if (!whole_) return;
        std::string name = wholeDisplayName(*whole_, r);
        if (name.size() <= width) return;
        log(formatText("  %c %.8llx ", version, static_cast<unsigned long long>(origin(version).own(r.startAddress))));
        log(plainText(name));
        log("\n");
    }

    std::string take() { return std::move(log_); }

private:
    const AddressOrigin& origin(char version) const { return origins_[version == '2' ? 1 : 0]; }

    static std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    }

    MessageSink& messages_;
    const MatchState* whole_;
    AddressOrigin origins_[2];
    std::string log_;
};

}  // namespace

std::string writeReport(const MatchState& ws, MessageSink& messages, const AddressOrigin& firstOrigin,
                        const AddressOrigin& secondOrigin) {
    ReportWriter w(messages, ws.extendedRan ? &ws : nullptr, firstOrigin, secondOrigin);
    w.both(ReportSeparator);
    w.both(ReportSeparator);
    w.both(formatText("identical functions: %i\n", static_cast<int32_t>(ws.identicalPairs.count())));
    w.pairRows(ws.identicalPairs, "%.8x %.48s - %.8x %.48s\n");
    w.both(ReportSeparator);
    w.both(formatText("matched functions: %i\n",
                      static_cast<int32_t>(ws.suspiciousPairs.count() + ws.doubleSuspiciousPairs.count())));
    w.pairRows(ws.suspiciousPairs, "[.] %.8x %.48s - %.8x %.48s\n");
    w.pairRows(ws.doubleSuspiciousPairs, "[*] %.8x %.48s - %.8x %.48s\n");
    w.both(ReportSeparator);
    w.both(formatText("unmatched functions1: %i\n", static_cast<int32_t>(ws.unmatchedFirst.count())));
    w.unmatchedRows(ws.unmatchedFirst, '1');
    w.both(ReportSeparator);
    w.both(formatText("unmatched functions2: %i\n", static_cast<int32_t>(ws.unmatchedSecond.count())));
    w.unmatchedRows(ws.unmatchedSecond, '2');
    w.both(ReportSeparator);
    w.both(formatText("changed functions: %i\n", static_cast<int32_t>(ws.changedPairs.count())));
    w.pairRows(ws.changedPairs, "[.] %.8x %.48s - [.] %.8x %.48s\n");
    w.both(ReportSeparator);
    w.both(ReportSeparator);
    return w.take();
}

bool LogWriter::open(MessageSink&, Platform& platform) {
    TemporaryFileOptions options;
    options.ownName = ownName_;
    Result<PendingFile> file = PendingFile::create(path_, options);
    if (!file) {
        // "<log>: cannot open log file: <why>", the reason taken from the temporary file's error.
        const std::string& why = file.error().what;
        size_t colon = why.find(": ");
        platform.messageBox(path_ + ": cannot open log file" + (colon == std::string::npos ? ": " + why : why.substr(colon)),
                            "ERROR");
        return false;
    }
    file_.emplace(std::move(file).value());
    return true;
}

bool LogWriter::write(const ComparisonResult& result, MessageSink& messages) {
    std::string text = writeReport(result.match, messages, result.firstOrigin, result.secondOrigin);
    if (!file_) {
        messages.print(formatText("ERROR: %s: the log file was not opened\n", plainText(path_).c_str()));
        return false;
    }
    Status written = file_->write(text);
    if (written) written = file_->commit();
    file_.reset();
    if (!written) {
        messages.print(formatText("ERROR: %s\n", written.error().text().c_str()));
        return false;
    }
    messages.print(formatText("logued output in %s\n", plainText(path_).c_str()));
    return true;
}

}  // namespace qm
