#include "report/DotGraph.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "containers/Quoting.h"
#include "host/HostServices.h"
#include "io/FileIO.h"
#include "io/AnalysisNames.h"
#include "report/HtmlText.h"
#include "report/LogFile.h"

namespace qm {

namespace {

/// A text inside a DOT string: quotes and backslashes escaped, control bytes shown as blanks,
/// and each byte that belongs to no well-formed UTF-8 sequence written as U+FFFD, so that the
/// SVG drawn from it is well-formed XML whatever bytes a name or an instruction holds. With
/// `lines`, each line is ended by "\l" (left aligned).
std::string dotText(std::string_view text, bool lines) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        auto b = static_cast<unsigned char>(c);
        size_t n = b < 0x80 ? 1 : utf8SequenceLength(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (lines && c == '\n') out += "\\l";
        else if (c == '"' || c == '\\') out += std::string("\\") + c;
        else if (b < 0x20 || b == 0x7f) out += ' ';
        else out.append(text, i, n);
        i += n;
    }
    if (lines && (out.size() < 2 || out.compare(out.size() - 2, 2, "\\l") != 0)) out += "\\l";
    return out;
}

std::string dotLines(const std::string& text) { return dotText(text, true); }

std::string dotString(const std::string& text) { return "\"" + dotText(text, false) + "\""; }

}  // namespace

std::string dotGraphText(const std::string& titlePrefix, const FunctionRecord& record,
                         DisassemblyReader& texts, const AddressOrigin& origin) {
    auto hex = [&origin](uint32_t address) { return ownHexPlain(origin, address); };
    std::string title = titlePrefix + " - " + ownDisplayName(record, origin);
    std::string out = "digraph " + dotString(title) + " {\n";
    out += "  graph [label=" + dotString(title) + ", labelloc=t, splines=polyline];\n";
    out += "  node [shape=box, style=filled, color=black, fontcolor=black, fontname=\"monospace\", fontsize=10];\n";
    String text;
    for (const auto& b : record.blocks) {
        texts.readBlockText(*b, text);
        const char* colour = "red";
        if (b->matchId != -1) colour = b->matchKind == 2 ? "yellow" : b->matchKind == 0 ? "white" : "green";
        std::string label;
        if (b->matchId != -1) label = "ID_" + std::to_string(b->matchId) + "\n";
        char head[64];
        std::snprintf(head, sizeof head, "%llx: chk=%x", static_cast<unsigned long long>(origin.own(b->startAddress)),
                      b->checksum);
        label += std::string(head) + "\n\n";
        std::string body = text.text();
        label += body.substr(0, body.find('\0'));
        out += "  \"" + hex(b->startAddress) + "\" [label=\"" + dotLines(label) + "\", fillcolor=" + colour + "];\n";
    }
    for (const auto& b : record.blocks) {
        const List& s = b->successors;
        std::string from = "  \"" + hex(b->startAddress) + "\" -> \"";
        if (s.count() == 2) {
            out += from + hex(s.get(0)) + "\" [color=green];\n";
            out += from + hex(s.get(1)) + "\" [color=red];\n";
        } else {
            for (uint32_t t : s) out += from + hex(t) + "\" [color=blue];\n";
        }
    }
    out += "}\n";
    return out;
}

Status renderSvg(Platform& platform, const std::string& dotPath, const std::string& svgPath,
                 const SvgLimits& limits) {
    // dot writes into a temporary file created here, exclusively and under a random name, so
    // that it never follows a link planted beside the drawing; it is renamed into place only
    // when dot succeeded, and removed otherwise.
    TemporaryFileOptions named;
    // dot opens its output by path, so the temporary file needs a name.
    named.unnamed = false;
    Result<PendingFile> pending = PendingFile::create(svgPath, named);
    if (!pending) return pending.error();
    PendingFile& file = pending.value();
    if (Status closed = file.complete(); !closed) return closed;
    char ns[32], mc[32];
    // The default limits give "-Gnslimit=2" and "-Gmclimit=1"; %g yields at most 13 characters, so
    // each fits its 32 bytes.
    std::snprintf(ns, sizeof ns, "-Gnslimit=%g", limits.nslimit);
    std::snprintf(mc, sizeof mc, "-Gmclimit=%g", limits.mclimit);
    ProcessOutcome run = platform.runProcess(
        "dot", {"-Tsvg", ns, mc, "-Gsplines=polyline", "-o", file.temporaryPath(), dotPath}, limits.timeoutMs);
    auto fail = [&](const std::string& what) -> Status { return Error{svgPath, std::nullopt, what}; };
    switch (run.state) {
        case ProcessOutcome::State::NotStarted:
            return fail("cannot start dot (Graphviz; Debian package graphviz)");
        case ProcessOutcome::State::TimedOut:
            return fail("dot stopped after " + std::to_string(limits.timeoutMs / 1000) +
                        " s: the graph is too large to lay out; open the .dot or .gdl file instead");
        case ProcessOutcome::State::Exited:
            if (run.status != 0) return fail("dot failed with exit status " + std::to_string(run.status));
            break;
    }
    // Reached only after exit status 0. Until here dot was given the temporary path alone, so a
    // failed run leaves an earlier drawing at svgPath as it was.
    return file.commit();
}

bool DotGraphWriter::write(const PairResult& result, MessageSink& messages) {
    bool first = side_ == 1;
    std::string texts = filesOfAnalysis(first ? result.firstAnalysis : result.secondAnalysis).dis;
    DisassemblyReader reader;
    (void)reader.open(texts);  // the graph file said so already when it cannot be opened
    std::string text = dotGraphText(first ? "quillmere - 1" : "quillmere - 2", first ? result.first : result.second, reader,
                                    first ? result.firstOrigin : result.secondOrigin);
    if (Status written = writeFileAtomically(dotPath_, text); !written) {
        messages.print("ERROR: " + written.error().text() + "\n");
        return false;
    }
    return true;
}

bool SvgGraphWriter::write(const PairResult&, MessageSink& messages) {
    Status drawn = renderSvg(platform_, dotPath_, svgPath_);
    // Comes after renderSvg because dot reads this file, and before the check, so that it also
    // goes when the drawing failed.
    if (dropDot_) std::remove(dotPath_.c_str());
    if (!drawn) {
        messages.print("ERROR: " + drawn.error().text() + "\n");
        return false;
    }
    return true;
}

}  // namespace qm
