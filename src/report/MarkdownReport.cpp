#include "report/MarkdownReport.h"

#include <algorithm>
#include <cstdio>

#include "analysis/Lookups.h"
#include "containers/Quoting.h"
#include "files/DisassemblyFile.h"
#include "io/AnalysisNames.h"
#include "io/FileIO.h"
#include "io/OutputFolder.h"
#include "matching/ChangeMeasure.h"
#include "matching/CodeIdentity.h"
#include "report/LineAlignment.h"
#include "report/LogFile.h"
#include "report/ResultsFile.h"

namespace qm {

namespace {

/// `text` as inline code of Markdown: between runs of backticks longer than any inside it,
/// its "|" escaped so that it stays in its table cell, its control bytes made plain.
std::string inlineCode(const std::string& text) {
    std::string plain = plainText(text);
    size_t longest = 0, run = 0;
    for (char c : plain) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    std::string out;
    for (char c : plain) {
        if (c == '|') out += '\\';
        out += c;
    }
    std::string ticks(longest + 1, '`');
    bool pad = !out.empty() && (out.front() == '`' || out.back() == '`');
    return ticks + (pad ? " " : "") + out + (pad ? " " : "") + ticks;
}

std::string hex(const AddressOrigin& origin, uint32_t address) {
    return formatText("`0x%08llx`", static_cast<unsigned long long>(origin.own(address)));
}

/// The instruction lines of a function in the order of its blocks' addresses, each block's
/// own lines (the text file's bytes `texts`, empty when it could not be read).
std::vector<std::string> functionLines(const FunctionRecord& r, std::string_view texts) {
    std::vector<const BlockRecord*> blocks;
    for (const auto& b : r.blocks) blocks.push_back(b.get());
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const BlockRecord* a, const BlockRecord* b) { return a->startAddress < b->startAddress; });
    std::vector<std::string> lines;
    for (const BlockRecord* b : blocks) {
        std::string_view text = blockTextIn(texts, *b);
        text = text.substr(0, ownTextLength(text, b->ownLines));
        while (!text.empty()) {
            size_t end = text.find('\n');
            lines.emplace_back(text.substr(0, end));
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        }
    }
    return lines;
}

std::vector<std::string> keysOf(const std::vector<std::string>& lines, const AddressRange& range) {
    std::vector<std::string_view> views(lines.begin(), lines.end());
    RelocationContext context = relocationContextOf(range, views);
    std::vector<std::string> keys;
    keys.reserve(lines.size());
    for (const std::string& l : lines) keys.push_back(relocationFreeLine(l, context));
    return keys;
}

/// A fence for a code block holding `lines`: more backticks than any run at a line's start.
std::string fenceFor(const std::vector<std::string>& lines) {
    size_t longest = 2;
    for (const std::string& l : lines) {
        size_t at = l.find_first_not_of("+- ");
        if (at == std::string::npos) continue;
        size_t run = l.find_first_not_of('`', at);
        longest = std::max(longest, (run == std::string::npos ? l.size() : run) - at);
    }
    return std::string(longest + 1, '`');
}

}  // namespace

std::vector<std::string> instructionDiff(const std::vector<std::string>& first, const std::vector<std::string>& firstKeys,
                                         const std::vector<std::string>& second,
                                         const std::vector<std::string>& secondKeys, size_t most) {
    // The lines both begin and end with are aligned as they stand; what lies between them (a
    // patch's few places, even in a function of thousands of lines) is aligned by alignLines,
    // on keys that hold no address name any more, so compared whole.
    size_t head = 0, tail = 0;
    const size_t firstCount = firstKeys.size(), secondCount = secondKeys.size();
    while (head < firstCount && head < secondCount && firstKeys[head] == secondKeys[head]) ++head;
    while (tail < firstCount - head && tail < secondCount - head &&
           firstKeys[firstCount - 1 - tail] == secondKeys[secondCount - 1 - tail])
        ++tail;
    std::vector<AlignedLine> rows;
    for (size_t k = 0; k < head; ++k) rows.push_back({static_cast<int32_t>(k), static_cast<int32_t>(k), false});
    std::vector<std::string> middleFirst(firstKeys.begin() + static_cast<std::ptrdiff_t>(head),
                                         firstKeys.end() - static_cast<std::ptrdiff_t>(tail));
    std::vector<std::string> middleSecond(secondKeys.begin() + static_cast<std::ptrdiff_t>(head),
                                          secondKeys.end() - static_cast<std::ptrdiff_t>(tail));
    for (AlignedLine row : alignLines(middleFirst, middleSecond, 4'000'000, std::string::npos)) {
        if (row.first >= 0) row.first += static_cast<int32_t>(head);
        if (row.second >= 0) row.second += static_cast<int32_t>(head);
        rows.push_back(row);
    }
    for (size_t k = tail; k-- > 0;)
        rows.push_back({static_cast<int32_t>(firstCount - 1 - k), static_cast<int32_t>(secondCount - 1 - k), false});
    std::vector<std::string> out;
    size_t total = 0;
    auto emit = [&](std::string line) {
        if (out.size() < most) out.push_back(plainText(line));
        ++total;
    };
    const size_t Context = 1;
    for (size_t i = 0; i < rows.size();) {
        if (!rows[i].differs) {
            ++i;
            continue;
        }
        // A hunk: the changed rows from i on, joined with the next changed run when at most
        // two context lines lie between them, and a line of context on either side.
        size_t end = i;
        for (size_t j = i; j < rows.size(); ++j) {
            if (rows[j].differs) end = j + 1;
            else if (j >= end + 2 * Context) break;
        }
        size_t from = i >= Context ? i - Context : 0, to = std::min(rows.size(), end + Context);
        int32_t a = -1, b = -1;
        size_t na = 0, nb = 0;
        for (size_t k = from; k < to; ++k) {
            if (rows[k].first >= 0) { if (a < 0) a = rows[k].first; ++na; }
            if (rows[k].second >= 0) { if (b < 0) b = rows[k].second; ++nb; }
        }
        emit(formatText("@@ -%d,%zu +%d,%zu @@", a < 0 ? 0 : a + 1, na, b < 0 ? 0 : b + 1, nb));
        // Within the hunk, each changed run's removed lines before its added ones.
        for (size_t k = from; k < to;) {
            if (!rows[k].differs) {
                emit(" " + second[static_cast<size_t>(rows[k].second)]);
                ++k;
                continue;
            }
            size_t run = k;
            while (run < to && rows[run].differs) ++run;
            for (size_t m = k; m < run; ++m)
                if (rows[m].first >= 0) emit("-" + first[static_cast<size_t>(rows[m].first)]);
            for (size_t m = k; m < run; ++m)
                if (rows[m].second >= 0) emit("+" + second[static_cast<size_t>(rows[m].second)]);
            k = run;
        }
        i = to;
    }
    if (total > out.size()) out.push_back(formatText("... %zu more lines", total - out.size()));
    return out;
}

std::string comparisonMarkdown(const ComparisonResult& result, const MarkdownOptions& options) {
    const MatchState& ws = result.match;
    std::string firstName = options.firstName.empty() ? result.firstAnalysis : options.firstName;
    std::string secondName = options.secondName.empty() ? result.secondAnalysis : options.secondName;
    uint32_t counts[6] = {};
    for (uint32_t code : result.rows.categories)
        if (code < 6) ++counts[code];

    std::string out = "# " + inlineCode(firstName) + " \xE2\x86\x92 " + inlineCode(secondName) + "\n\n";
    out += formatText("%u functions in the first version, %u in the second.\n\n", ws.firstSet.records.count(),
                      ws.secondSet.records.count());
    out += "| category | functions |\n|---|---:|\n";
    const char* meaning[6] = {"the same instructions", "the same shape, some instructions changed",
                              "the same graph, instructions added or removed", "blocks or links added or removed",
                              "in the first version only", "in the second version only"};
    for (uint32_t k = 0; k < 6; ++k)
        out += formatText("| %s (%s) | %u |\n", categoryName(k), meaning[k], counts[k]);

    // The functions of one version only, by name.
    auto onlyIn = [&](const RecordList& records, const AddressOrigin& origin, const char* title) {
        if (records.count() == 0) return;
        out += std::string("\n## ") + title + "\n\n";
        const uint32_t listed = std::min<uint32_t>(records.count(), static_cast<uint32_t>(options.mostChanged * 2));
        for (uint32_t i = 0; i < listed; ++i)
            out += "- " + inlineCode(wholeDisplayName(ws, *records.get(i))) + " " + hex(origin, records.get(i)->startAddress) + "\n";
        if (listed < records.count()) out += formatText("- and %u more\n", records.count() - listed);
    };
    std::vector<ChangedPair> changed = mostChangedPairs(ws, options.mostChanged);
    if (changed.empty()) {
        out += "\nNo pair changed beyond what relocation moves.\n";
        onlyIn(ws.unmatchedFirst, result.firstOrigin, "Only in the first version");
        onlyIn(ws.unmatchedSecond, result.secondOrigin, "Only in the second version");
        return out;
    }
    out += "\n## The most changed functions\n\n";
    out += "| | first version | second version | change | kind | similarity | confidence |\n"
           "|---:|---|---|---:|---|---:|---:|\n";
    auto ratio = [](double v) { return v < 0 ? std::string() : formatText("%.2f", v); };
    std::vector<const FunctionRecord*> partners;
    for (size_t k = 0; k < changed.size(); ++k) {
        const FunctionRecord& p = *changed[k].first;
        const FunctionRecord* q = setRecordByStart(ws.secondSet, p.partnerAddress);
        partners.push_back(q);
        const PairNote& note = *changed[k].note;
        out += formatText("| %zu | ", k + 1) + inlineCode(wholeDisplayName(ws, p)) + " " +
               hex(result.firstOrigin, p.startAddress) + " | " +
               (q ? inlineCode(wholeDisplayName(ws, *q)) + " " + hex(result.secondOrigin, q->startAddress) : "") +
               formatText(" | %.0f | ", note.change) + note.changeKind + " | " + ratio(note.similarity) + " | " +
               ratio(note.confidence) + " |\n";
    }

    onlyIn(ws.unmatchedFirst, result.firstOrigin, "Only in the first version");
    onlyIn(ws.unmatchedSecond, result.secondOrigin, "Only in the second version");

    // Each pair's instructions, set against each other.
    Result<FileView> firstTexts = viewWholeFile(filesOfAnalysis(result.firstAnalysis).dis);
    Result<FileView> secondTexts = viewWholeFile(filesOfAnalysis(result.secondAnalysis).dis);
    std::string_view firstBytes = firstTexts ? firstTexts.value().bytes() : std::string_view();
    std::string_view secondBytes = secondTexts ? secondTexts.value().bytes() : std::string_view();
    const AddressRange firstRange = addressRangeOf(ws.firstSet), secondRange = addressRangeOf(ws.secondSet);
    out += "\n## What changed in them\n\nThe instructions of each pair, the first version's (`-`) against the "
           "second's (`+`), in the order of their blocks' addresses; lines that differ only in addresses "
           "(moved call targets, shifted data) count as the same.\n";
    for (size_t k = 0; k < changed.size(); ++k) {
        const FunctionRecord& p = *changed[k].first;
        const FunctionRecord* q = partners[k];
        out += formatText("\n### %zu. ", k + 1) + inlineCode(wholeDisplayName(ws, p));
        if (q && wholeDisplayName(ws, *q) != wholeDisplayName(ws, p)) out += " \xE2\x86\x92 " + inlineCode(wholeDisplayName(ws, *q));
        out += "\n\n";
        if (!q) continue;
        auto size = [](const FunctionRecord& r) {
            return formatText("%zu %s, %u %s", r.blocks.size(), r.blocks.size() == 1 ? "block" : "blocks",
                              r.instructionTotal, r.instructionTotal == 1 ? "instruction" : "instructions");
        };
        out += size(p) + " \xE2\x86\x92 " + size(*q) +
               formatText("; change %.0f (%s)\n\n", changed[k].note->change, changed[k].note->changeKind.c_str());
        std::vector<std::string> a = functionLines(p, firstBytes), b = functionLines(*q, secondBytes);
        std::vector<std::string> diff = instructionDiff(a, keysOf(a, firstRange), b, keysOf(b, secondRange), options.diffLines);
        if (diff.empty()) {
            out += (a.empty() || b.empty()) ? "No instruction text to compare.\n"
                                            : "The same instruction lines; what differs is beyond them (the strings "
                                              "or the functions they lead to).\n";
            continue;
        }
        std::string fence = fenceFor(diff);
        out += fence + "diff\n";
        for (const std::string& line : diff) out += line + "\n";
        out += fence + "\n";
    }
    return out;
}

bool MarkdownReportWriter::write(const ComparisonResult& result, MessageSink& messages) {
    TemporaryFileOptions options;
    options.ownName = ownName_;
    Status written = writeFileAtomically(path_, comparisonMarkdown(result, options_), options);
    if (!written) {
        messages.print("ERROR: " + written.error().text() + "\n");
        return false;
    }
    return true;
}

}  // namespace qm
