#pragma once
// The graph of one function after block matching as a Graphviz DOT file, and its drawing as
// SVG by Graphviz's `dot`: the same nodes, labels and colours as the graph file (white: same
// checksum, green: same number of instructions, yellow: other, red: not paired; edges green
// and red out of a conditional jump, blue otherwise), for the viewers a Linux desktop has.
#include <cstdint>
#include <string>

#include "analysis/Records.h"
#include "containers/Result.h"
#include "files/DisassemblyFile.h"
#include "host/Platform.h"
#include "report/OutputWriter.h"

namespace qm {

/// The DOT text of a record whose blocks are matched: a digraph titled "<titlePrefix> -
/// <display name>", one box per block in blocks order labelled as in the graph file ("ID_n",
/// "<start>: chk=<checksum>", an empty line, the block text from `texts`), left-aligned, filled
/// with the block's colour, and one edge per successor link. Control bytes of the title and
/// the texts are shown as blanks and bytes that are not UTF-8 as U+FFFD, so that the SVG
/// drawn from it is well-formed XML. The addresses are the program's own, by `origin`, as in the
/// graph file.
std::string dotGraphText(const std::string& titlePrefix, const FunctionRecord& record,
                         DisassemblyReader& texts, const AddressOrigin& origin = {});

/// Limits of the SVG drawing: Graphviz's network-simplex and crossing-minimisation iteration
/// factors (-Gnslimit, -Gmclimit) and the time after which `dot` is stopped.
struct SvgLimits {
    double nslimit = 2.0;
    double mclimit = 1.0;
    uint32_t timeoutMs = 30000;
};

/// Draws the DOT file `dotPath` as SVG into `svgPath` (through a temporary file renamed into
/// place) with `dot -Tsvg`, started without a shell, polyline edges and the limits. The error
/// names the file: `dot` missing, failing, or stopped after the timeout.
Status renderSvg(Platform& platform, const std::string& dotPath, const std::string& svgPath,
                 const SvgLimits& limits = {});

/// The DOT file of one side of a pair as an output of the pair comparison.
class DotGraphWriter : public PairOutputWriter {
public:
    DotGraphWriter(int side, std::string dotPath) : side_(side), dotPath_(std::move(dotPath)) {}
    std::string_view name() const override { return side_ == 1 ? "dot graph 1" : "dot graph 2"; }
    bool write(const PairResult& result, MessageSink& messages) override;

private:
    int side_;
    std::string dotPath_;
};

/// The SVG drawing of a DOT file written before it (renderSvg); the DOT file is removed after
/// when `dropDot` is set (only the SVG was asked for).
class SvgGraphWriter : public PairOutputWriter {
public:
    SvgGraphWriter(Platform& platform, std::string dotPath, std::string svgPath, bool dropDot)
        : platform_(platform), dotPath_(std::move(dotPath)), svgPath_(std::move(svgPath)), dropDot_(dropDot) {}
    std::string_view name() const override { return "svg graph"; }
    bool write(const PairResult& result, MessageSink& messages) override;

private:
    Platform& platform_;
    std::string dotPath_;
    std::string svgPath_;
    bool dropDot_;
};

}  // namespace qm
