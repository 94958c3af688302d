// The features file, written with ByteWriter and read with ByteReader: little-endian values
// and texts with their length in front, in the order docs/features-file.md gives.
#include "files/FeaturesFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "containers/Bytes.h"
#include "host/HostServices.h"
#include "io/FileIO.h"

namespace qm {

namespace {

// The length written is the cut one, so a text over MaxFeatureText still reads back: text()
// refuses a longer length outright. The textSize lambdas in textPartSize and streamFeatures repeat
// this arithmetic (4 + the cut length) and must change together with it.
void putText(ByteWriter& out, const std::string& text) {
    size_t n = text.size() < MaxFeatureText ? text.size() : MaxFeatureText;
    out.u32(static_cast<uint32_t>(n));
    out.raw(std::string_view(text).substr(0, n));
}

// Low half first, the order in which Parser::u64 puts the halves together again.
void putU64(ByteWriter& out, uint64_t v) {
    out.u32(static_cast<uint32_t>(v));
    out.u32(static_cast<uint32_t>(v >> 32));
}

/// The marks of a function's text part.
constexpr uint32_t TextTakenMark = 1;
// Valid only together with TextTakenMark: textPart refuses a marks value of 2 alone, while 1 and 3
// pass.
constexpr uint32_t ImportStubMark = 2;

/// Smallest encodings, to bound every count by what the file still holds.
constexpr uint64_t MinTextSize = 4;
constexpr uint64_t MinBlockSize = 4;                // its string count
// Four words with no names, an empty demangled name and no blocks. The text part that version 2
// adds for each function is not counted, so the bound is loose there but never refuses a file that
// is whole.
constexpr uint64_t MinFunctionSize = 4 + 4 + 4 + 4;  // start, name count, demangled, block count
constexpr uint64_t MinTextPartSize = 4;              // the marks
/// A block's text features: shape, code, and its line, comparison, constant and import counts.
constexpr uint64_t MinBlockTextSize = 8 + 8 + 4 + 4 + 4 + 4;
/// The heading of version 1 and what version 2 adds to it (the address range).
constexpr size_t HeadingV1Size = 12;
// Three 64-bit values: low, high and code.
constexpr size_t RangeSize = 24;

// Reads the image front to back through one cursor, in_. The reading methods return false on a
// fault after leaving the error in fault_, so a caller just passes the false on and parse() or
// parseSome() returns fault_. The cursor is not rewound, so one Parser serves one parse.
class Parser {
public:
    // Both arguments are borrowed: the bytes and the string behind `name` must outlive the Parser.
    Parser(std::string_view bytes, const std::string& name) : in_(bytes), name_(name) {}

    /// `passed`, when given, is told now and then (every few megabytes) of an offset below
    /// which nothing more is read.
    Result<FeatureSet> parse(const std::function<void(size_t)>& passed = {}) {
        uint32_t count = 0;
        if (!heading(count)) return fault_;
        FeatureSet out;
        // heading() has already bounded `count` by the bytes that remain, so a forged count cannot
        // ask for more than one function per 16 bytes of file.
        out.functions.resize(count);
        constexpr size_t Step = size_t{8} << 20;
        size_t told = 0;
        for (FunctionFeatures& f : out.functions) {
            if (!function(f)) return fault_;
            // `told` is moved forward in the argument itself, so the next report comes at least 8
            // MiB after this one. What lies below the offset has been copied into `out` by then.
            if (passed && in_.offset() - told >= Step) passed(told = in_.offset());
        }
        if (version_ >= 2) {
            if (!textSection()) return fault_;
            // A second walk over the same functions: the text parts follow the last function in a
            // section of their own, and each is filled into the blocks that function() has already
            // sized.
            for (FunctionFeatures& f : out.functions) {
                if (!textPart(&f, f.blocks.size())) return fault_;
                if (passed && in_.offset() - told >= Step) passed(told = in_.offset());
            }
        }
        if (!atEnd()) return fault_;
        // Read by heading() from a version 2 file; for version 1 it keeps the value range_ was
        // constructed with.
        out.textRange = range_;
        return out;
    }

    /// parse() keeping only the functions at the positions `wanted` (ascending, each once):
    /// the same checks in the same order and the same error, the other functions passed over
    /// without building them.
    Result<SomeFeatures> parseSome(const std::vector<uint32_t>& wanted) {
        uint32_t count = 0;
        if (!heading(count)) return fault_;
        SomeFeatures out;
        out.starts.reserve(count);
        out.blockCounts.reserve(count);
        // Cursor into `wanted`, moved only on a hit. With wanted {1, 3} and four functions, 0 and
        // 2 are passed over, 1 becomes kept[0] and 3 becomes kept[1]. An unsorted or repeated
        // position would stop the cursor for good, and nothing after it would be kept.
        size_t next = 0;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t start = 0, blocks = 0;
            if (next < wanted.size() && wanted[next] == i) {
                // The reference holds until the next emplace_back, which may move the elements;
                // its start and block count are copied out before that.
                FunctionFeatures& f = out.kept.emplace_back();
                if (!function(f)) return fault_;
                start = f.startAddress;
                blocks = static_cast<uint32_t>(f.blocks.size());
                ++next;
            } else if (!passFunction(start, blocks)) {
                return fault_;
            }
            out.starts.push_back(start);
            out.blockCounts.push_back(blocks);
        }
        // The text section is checked only by the readers that use it: its size must be
        // what the file holds after it.
        if (version_ >= 2 && !(textSection() && in_.skip(in_.remaining()))) return fault_;
        // In version 2 the skip above has already consumed the rest, so this finds trailing bytes
        // in version 1 files.
        if (!atEnd()) return fault_;
        return out;
    }

private:
    /// The tag, the version and the function count.
    bool heading(uint32_t& count) {
        uint32_t magic = 0, version = 0;
        // A file shorter than four bytes gets the same error as one with a wrong tag.
        if (!in_.u32(magic) || magic != FeaturesFileMagic) {
            fault_ = Error{name_, 0, "not a features file (its first bytes are not \"QMFE\")"};
            return false;
        }
        if (!in_.u32(version)) return fail(in_.failOffset(), "the file ends inside its heading");
        if (version < OldestFeaturesFileVersion || version > FeaturesFileVersion) {
            fault_ = Error{name_, 4,
                           formatText("features file of version %u, not %u to %u: take the analysis again", version,
                                      OldestFeaturesFileVersion, FeaturesFileVersion)};
            return false;
        }
        version_ = version;
        // Taken before the read, so that the error for an excessive count points at the count
        // itself and not at what follows it.
        size_t at = in_.offset();
        if (!in_.u32(count)) return fail(in_.failOffset(), "the file ends inside its heading");
        if (version_ >= 2 && !(u64(range_.low) && u64(range_.high) && u64(range_.code)))
            return fail(in_.failOffset(), "the file ends inside its heading");
        const uint64_t each = MinFunctionSize;
        // Made after the address range is read, so the range is not counted as room for functions.
        // With 40 bytes left, a count of 2 passes (32 bytes) and 3 is refused (48).
        if (!fits(count, each)) return fail(at, formatText("function count %u exceeds what the file holds", count));
        return true;
    }

    /// The size of the text section (version 2), which must be what the file holds after it.
    bool textSection() {
        // Offset of the size field, which the mismatch error names.
        size_t at = in_.offset();
        uint64_t size = 0;
        if (!u64(size)) return fail(in_.failOffset(), "the file ends inside the size of its text section");
        // Equality, not just a bound: a section that is too short and bytes added after it are
        // both refused before a text part is read.
        if (size != in_.remaining())
            return fail(at, formatText("text section of %llu bytes, where %zu follow", static_cast<unsigned long long>(size),
                                       in_.remaining()));
        return true;
    }

    // Counterpart of putU64. `v` is left untouched when either half is missing.
    bool u64(uint64_t& v) {
        uint32_t low = 0, high = 0;
        if (!in_.u32(low) || !in_.u32(high)) return false;
        v = low | (uint64_t{high} << 32);
        return true;
    }

    /// `n` values of 32 bits (a count checked already) into `out`.
    bool words(std::vector<uint32_t>& out, uint32_t n) {
        // One bounds check for the whole run instead of one per value; `out` is not resized unless
        // the bytes are there.
        const unsigned char* at = in_.take(4 * static_cast<size_t>(n));
        if (!at) return false;
        out.resize(n);
        for (uint32_t i = 0; i < n; ++i) out[i] = readLe32(at + 4 * static_cast<size_t>(i));
        return true;
    }

    /// The text part of a function of `blocks` blocks (version 2): into `f` when given, else
    /// checked and passed over.
    bool textPart(FunctionFeatures* f, size_t blocks) {
        size_t at = in_.offset();
        uint32_t marks = 0;
        if (!in_.u32(marks)) return fail(in_.failOffset(), "the file ends inside a function");
        // An unknown bit is refused rather than ignored, since it could announce data this layout
        // does not describe. Marks of 4, for example, fail here.
        if (marks & ~(TextTakenMark | ImportStubMark)) return fail(at, formatText("unknown marks %x", marks));
        if (!(marks & TextTakenMark)) {
            // Without TextTakenMark the part is the marks word alone and must be zero.
            if (marks) return fail(at, formatText("marks %x without text features", marks));
            return true;
        }
        std::string scratch;
        std::string& thunk = f ? f->thunkImport : scratch;
        if (!text(thunk, "a thunk's import")) return false;
        uint32_t classes = 0;
        // Each entry is a class and a count, 8 bytes. Once this passes, the reads in the loop
        // below have their bytes, which is why their results are not looked at.
        if (!readCount(classes, 8, "histogram count")) return false;
        if (f) f->mnemonicHistogram.resize(classes);
        for (uint32_t i = 0; i < classes; ++i) {
            uint32_t cls = 0, count = 0;
            in_.u32(cls);
            in_.u32(count);
            if (f) f->mnemonicHistogram[i] = {cls, count};
        }
        // `blocks` comes from the function section, not from this part, so it has to be held
        // against the remaining bytes here. The bound is 32 bytes a block.
        if (!fits(blocks, MinBlockTextSize))
            return fail(in_.offset(), formatText("the text features of %zu blocks exceed what the file holds", blocks));
        BlockFeatures passed;
        for (size_t k = 0; k < blocks; ++k) {
            BlockFeatures& b = f ? f->blocks[k] : passed;
            if (!u64(b.shape) || !u64(b.code))
                return fail(in_.failOffset(), "the file ends inside the text features of a block");
            uint32_t n = 0;
            // One count serves two runs, lines and valueFreeLines, hence 8 bytes per line: a count
            // of 3 needs 24 bytes, 12 for each run.
            if (!readCount(n, 8, "line count")) return false;
            words(b.lines, n);
            words(b.valueFreeLines, n);
            // `n` is reused for each count in turn; the run it sized has been read by then.
            if (!readCount(n, 4, "comparison count")) return false;
            words(b.comparisons, n);
            if (!readCount(n, 8, "constant count")) return false;
            b.constants.resize(n);
            // readCount has made sure of 8 bytes for each constant, so u64 cannot run short here.
            for (uint64_t& c : b.constants) u64(c);
            // Four bytes is the least an import can take (an empty text). Longer ones are still
            // checked one by one by text().
            if (!readCount(n, MinTextSize, "import count")) return false;
            b.imports.resize(n);
            for (std::string& i : b.imports)
                if (!text(i, "an import")) return false;
            // Drops what this block held, so that nothing of it stays in the shared scratch block
            // when the next one is read.
            if (!f) passed = BlockFeatures{};
        }
        if (f) {
            // Set after the last block has been read, so a part that fails halfway does not mark
            // the function as having text features.
            f->importStub = (marks & ImportStubMark) != 0;
            f->textTaken = true;
        }
        return true;
    }

    /// Nothing may follow the last function.
    bool atEnd() {
        if (in_.atEnd()) return true;
        return fail(in_.offset(), formatText("%zu bytes after the last function", in_.remaining()));
    }

    // The offset goes both into the Error's own field and into the message text.
    Error broke(size_t offset, const std::string& what) {
        return Error{name_, offset, formatText("damaged features file at byte %zu: ", offset) + what};
    }
    // Returns false always, so that a reading method can record the fault and leave in one
    // statement.
    bool fail(size_t offset, const std::string& what) {
        fault_ = broke(offset, what);
        return false;
    }
    // The product cannot overflow: the counts come from 32-bit fields and `each` is at most 32,
    // which stays far below 64 bits. Equality passes, as the items may fill the file exactly.
    bool fits(uint64_t count, uint64_t each) const { return count * each <= in_.remaining(); }

    // Reads a count and bounds it by the least size of its items, before the caller sizes a
    // container with it. With 39 bytes left and items of 8, a count of 4 passes and 5 is refused
    // at the offset of the count.
    bool readCount(uint32_t& n, uint64_t each, const char* what) {
        size_t at = in_.offset();
        if (!in_.u32(n)) return fail(in_.failOffset(), std::string("the file ends inside ") + what);
        if (!fits(n, each)) return fail(at, formatText("%s %u exceeds what the file holds", what, n));
        return true;
    }

    bool text(std::string& out, const char* what) {
        size_t at = in_.offset();
        uint32_t n = 0;
        if (!in_.u32(n)) return fail(in_.failOffset(), std::string("the file ends inside ") + what);
        // Checked before the resize, so that a forged length cannot cause an allocation above
        // MaxFeatureText.
        if (n > MaxFeatureText)
            return fail(at, formatText("%s of %u bytes is longer than %zu", what, n, MaxFeatureText));
        out.resize(n);
        if (!in_.raw(out.data(), n)) return fail(at, formatText("%s of %u bytes runs past the end of the file", what, n));
        return true;
    }

    /// text() for a text that is not kept: the same checks, the bytes passed over.
    bool passText(const char* what) {
        size_t at = in_.offset();
        uint32_t n = 0;
        if (!in_.u32(n)) return fail(in_.failOffset(), std::string("the file ends inside ") + what);
        if (n > MaxFeatureText)
            return fail(at, formatText("%s of %u bytes is longer than %zu", what, n, MaxFeatureText));
        // The failure is reported at the length field, as text() does, so both ways of reading
        // name the same offset.
        if (!in_.skip(n)) return fail(at, formatText("%s of %u bytes runs past the end of the file", what, n));
        return true;
    }

    /// function() for a function that is not kept: its start and block count alone.
    bool passFunction(uint32_t& start, uint32_t& blocks) {
        // The checks, their order and their messages mirror function(). A change to the layout or
        // to a check there has to be made here too, or parseSome() and parse() would disagree
        // about the same file.
        if (!in_.u32(start)) return fail(in_.failOffset(), "the file ends inside a function");
        uint32_t names = 0;
        if (!readCount(names, MinTextSize, "name count")) return false;
        for (uint32_t i = 0; i < names; ++i)
            if (!passText("a name")) return false;
        if (!passText("a demangled name")) return false;
        if (!readCount(blocks, MinBlockSize, "block count")) return false;
        for (uint32_t k = 0; k < blocks; ++k) {
            uint32_t strings = 0;
            if (!readCount(strings, MinTextSize, "string count")) return false;
            for (uint32_t i = 0; i < strings; ++i)
                if (!passText("a string literal")) return false;
        }
        return true;
    }

    /// A text read as a Name: functions that carry one name share it.
    bool name(Name& out, const char* what) {
        // The bytes go through one buffer reused for every name, and intern() turns them into the
        // shared Name.
        if (!text(scratch_, what)) return false;
        out = names_.intern(scratch_);
        return true;
    }

    bool function(FunctionFeatures& f) {
        if (!in_.u32(f.startAddress)) return fail(in_.failOffset(), "the file ends inside a function");
        uint32_t names = 0;
        if (!readCount(names, MinTextSize, "name count")) return false;
        // The count has passed readCount, so this makes at most one name per four bytes left in
        // the file.
        f.names.resize(names);
        for (Name& n : f.names)
            if (!name(n, "a name")) return false;
        if (!name(f.demangledName, "a demangled name")) return false;
        uint32_t blocks = 0;
        if (!readCount(blocks, MinBlockSize, "block count")) return false;
        // Fixes the number of blocks for the rest of the parse: the text part carries no block
        // count of its own and relies on this one.
        f.blocks.resize(blocks);
        for (BlockFeatures& b : f.blocks) {
            uint32_t strings = 0;
            if (!readCount(strings, MinTextSize, "string count")) return false;
            b.strings.resize(strings);
            for (std::string& s : b.strings)
                if (!text(s, "a string literal")) return false;
        }
        return true;
    }

    ByteReader in_;
    // A reference, not a copy.
    const std::string& name_;
    // heading() replaces this with the file's version before the rest of the parse asks for it.
    uint32_t version_ = FeaturesFileVersion;
    FeatureAddressRange range_;
    // Meaningful only after a reading method has returned false.
    Error fault_;
    NameTable names_;
    // Working buffer of name(), overwritten at each call.
    std::string scratch_;
};

}  // namespace

// Has to agree byte for byte with appendTextFeatures: streamFeatures writes the sum of these sizes
// ahead of the parts, and the reader refuses a section whose size is off by even one byte.
size_t textPartSize(const FunctionFeatures& f) {
    if (!f.textTaken) return MinTextPartSize;
    auto textSize = [](const std::string& text) { return 4 + std::min(text.size(), MaxFeatureText); };
    // Marks, the thunk's import, the histogram count and 8 bytes per entry. Taken features with an
    // empty import, no histogram and no blocks come to 4 + 4 + 4 = 12 bytes.
    size_t size = MinTextPartSize + textSize(f.thunkImport) + 4 + 8 * f.mnemonicHistogram.size();
    for (const BlockFeatures& b : f.blocks) {
        // MinBlockTextSize already holds the shape, the code and the four counts. A block with 2
        // lines and 1 comparison and nothing else takes 32 + 4 * (2 + 2 + 1) = 52 bytes.
        size += MinBlockTextSize + 4 * (b.lines.size() + b.valueFreeLines.size() + b.comparisons.size()) +
                8 * b.constants.size();
        for (const std::string& i : b.imports) size += textSize(i);
    }
    return size;
}

void appendTextFeatures(ByteWriter& out, const FunctionFeatures& f) {
    if (!f.textTaken) {
        // importStub is not written in this case, because the reader refuses that mark without
        // TextTakenMark.
        out.u32(0);
        return;
    }
    out.u32(TextTakenMark | (f.importStub ? ImportStubMark : 0));
    putText(out, f.thunkImport);
    out.u32(static_cast<uint32_t>(f.mnemonicHistogram.size()));
    for (const auto& [cls, count] : f.mnemonicHistogram) {
        out.u32(cls);
        out.u32(count);
    }
    for (const BlockFeatures& b : f.blocks) {
        putU64(out, b.shape);
        putU64(out, b.code);
        // The count of lines stands for valueFreeLines as well, so the two must have the same
        // length; with a different one the reader would take the following fields from the wrong
        // place.
        out.u32(static_cast<uint32_t>(b.lines.size()));
        out.u32s(b.lines);
        out.u32s(b.valueFreeLines);
        out.u32(static_cast<uint32_t>(b.comparisons.size()));
        out.u32s(b.comparisons);
        out.u32(static_cast<uint32_t>(b.constants.size()));
        for (uint64_t c : b.constants) putU64(out, c);
        out.u32(static_cast<uint32_t>(b.imports.size()));
        for (const std::string& i : b.imports) putText(out, i);
    }
}

namespace {

/// The bytes of the features file handed to `sink` in pieces of about a megabyte; `size`, when
/// given, is told the whole size first. The text parts are `textParts` when it holds one for
/// every function (each handed on and then let go), else appendTextFeatures' of each function.
Status streamFeatures(const FeatureSet& features, std::vector<std::string>* textParts, const ByteSink& sink,
                      const std::function<void(size_t)>& size) {
    auto textSize = [](const std::string& text) { return 4 + std::min(text.size(), MaxFeatureText); };
    // Parts of the wrong number are ignored altogether, not matched up as far as they go: 2 parts
    // for 3 functions means that each part is made by appendTextFeatures.
    const bool partsGiven = textParts && textParts->size() == features.functions.size();
    // Summed before anything is written, since the size stands in front of the parts and pieces
    // already handed to the sink cannot be amended.
    size_t section = 0;
    for (size_t i = 0; i < features.functions.size(); ++i)
        section += partsGiven ? ((*textParts)[i].empty() ? MinTextPartSize : (*textParts)[i].size())
                              : textPartSize(features.functions[i]);
    if (size) {
        // The size first: the names of a hostile program can make the image many times the
        // size of the program, and a buffer grown by doubling would hold it twice at the end.
        size_t whole = HeadingV1Size + RangeSize + 8 + section;
        for (const FunctionFeatures& f : features.functions) {
            // The 12 bytes are the start address, the name count and the block count.
            whole += 12 + textSize(f.demangledName);
            for (const Name& n : f.names) whole += textSize(n);
            for (const BlockFeatures& b : f.blocks) {
                whole += 4;
                for (const std::string& s : b.strings) whole += textSize(s);
            }
        }
        size(whole);
    }
    constexpr size_t Piece = size_t{1} << 20;
    ByteWriter out;
    // Hands on what has gathered once it reaches `atLeast` bytes. The buffer is cleared and reused
    // afterwards, also when the sink failed, so a sink that needs the bytes later has to copy
    // them.
    auto flush = [&](size_t atLeast) -> Status {
        if (out.size() < atLeast) return {};
        Status s = sink(out.bytes());
        out.bytes().clear();
        return s;
    };
    out.u32(FeaturesFileMagic);
    out.u32(FeaturesFileVersion);
    out.u32(static_cast<uint32_t>(features.functions.size()));
    putU64(out, features.textRange.low);
    putU64(out, features.textRange.high);
    putU64(out, features.textRange.code);
    for (const FunctionFeatures& f : features.functions) {
        out.u32(f.startAddress);
        out.u32(static_cast<uint32_t>(f.names.size()));
        for (const Name& n : f.names) putText(out, n);
        putText(out, f.demangledName);
        out.u32(static_cast<uint32_t>(f.blocks.size()));
        for (const BlockFeatures& b : f.blocks) {
            out.u32(static_cast<uint32_t>(b.strings.size()));
            for (const std::string& s : b.strings) putText(out, s);
        }
        // Asked between functions, so a piece can exceed a megabyte by as much as the last
        // function adds.
        if (Status s = flush(Piece); !s) return s;
    }
    // The text parts after every function, in a section of their own that the readers of the
    // names and literals alone pass over whole.
    putU64(out, section);
    for (size_t i = 0; i < features.functions.size(); ++i) {
        if (!partsGiven) {
            appendTextFeatures(out, features.functions[i]);
        } else if ((*textParts)[i].empty()) {
            // An empty part stands for a function without text features: a zero marks word, the
            // four bytes counted for it in `section`.
            out.u32(0);
        } else {
            out.raw((*textParts)[i]);
            // Swapping with a temporary frees the memory at once, where clear() may keep the
            // capacity. The sizes were summed earlier, so emptying the part here changes nothing
            // in them.
            std::string().swap((*textParts)[i]);
        }
        if (Status s = flush(Piece); !s) return s;
    }
    // Sends whatever is left; with an empty buffer the sink is not called again.
    return flush(1);
}

}  // namespace

std::string featuresFileImage(const FeatureSet& features, const std::vector<std::string>* textParts) {
    std::string image;
    std::vector<std::string> parts;
    // A copy, because streamFeatures empties the parts as it hands them on and the caller's are
    // const.
    if (textParts) parts = *textParts;
    // The sink never fails.
    Status made = streamFeatures(
        features, textParts ? &parts : nullptr,
        [&](std::string_view bytes) {
            image.append(bytes);
            return Status{};
        },
        [&](size_t size) { image.reserve(size); });
    (void)made;
    return image;
}

Status streamFeaturesFile(const FeatureSet& features, std::vector<std::string>& textParts, const ByteSink& sink) {
    // With no `size` callback the walk that adds up the whole file's size is skipped.
    return streamFeatures(features, &textParts, sink, {});
}

Result<FeatureSet> parseFeaturesFile(std::string_view bytes, const std::string& name) {
    return Parser(bytes, name).parse();
}

namespace {

/// checkFeaturesMatch of `featureCount` functions whose starts and block counts `featureStart`
/// and `featureBlocks` give against `count` records whose starts and block counts `startOf`
/// and `blocksOf` give.
template <typename FeatureStart, typename FeatureBlocks, typename StartOf, typename BlocksOf>
Status countsMatch(size_t featureCount, FeatureStart featureStart, FeatureBlocks featureBlocks, size_t count,
                   StartOf startOf, BlocksOf blocksOf, const std::string& name) {
    // The error carries no byte offset: the file can be read, it just describes other functions
    // than the analysis does.
    auto differs = [&](const std::string& what) {
        return Error{name, std::nullopt, "does not belong to its analysis file: " + what +
                                             " (take the analysis again)"};
    };
    // Comes first because the loop below uses one index for both sides.
    if (featureCount != count)
        return differs(formatText("%zu functions, the analysis file has %zu", featureCount, count));
    for (size_t i = 0; i < count; ++i) {
        uint32_t start = featureStart(i);
        size_t blocks = featureBlocks(i);
        // The start is compared before the block count, so the block error can name the function
        // by an address both sides agree on.
        if (start != startOf(i))
            return differs(formatText("function %zu starts at %x, in the analysis file at %x", i, start, startOf(i)));
        if (blocks != blocksOf(i))
            return differs(
                formatText("function %x has %zu blocks, in the analysis file %zu", start, blocks, blocksOf(i)));
    }
    return {};
}

/// countsMatch of a whole feature set.
template <typename StartOf, typename BlocksOf>
Status featuresMatch(const FeatureSet& features, size_t count, StartOf startOf, BlocksOf blocksOf,
                     const std::string& name) {
    return countsMatch(
        features.functions.size(), [&](size_t i) { return features.functions[i].startAddress; },
        [&](size_t i) { return features.functions[i].blocks.size(); }, count, startOf, blocksOf, name);
}

/// The bytes of the features file at `path` (mapped where it can be: they are read once, into
/// the features); nothing when there is none.
Result<std::optional<FileView>> readFeaturesBytes(const std::string& path) {
    struct stat st;
    // Only a missing file counts as nothing. When stat fails for another reason, viewWholeFile is
    // left to try the path and its error is returned.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<FileView>();
    Result<FileView> bytes = viewWholeFile(path);
    if (!bytes) return bytes.error();
    return std::optional<FileView>(std::move(bytes).value());
}

Result<std::optional<FeatureSet>> readMatchingFeatures(const std::string& path,
                                                       const std::function<Status(const FeatureSet&)>& check) {
    Result<std::optional<FileView>> bytes = readFeaturesBytes(path);
    if (!bytes) return bytes.error();
    if (!bytes.value()) return std::optional<FeatureSet>();
    FileView& view = *bytes.value();
    // End of the bytes handed back so far. Each report gives back [given, passed), so the ranges
    // join up without overlapping.
    size_t given = 0;
    Result<FeatureSet> features = Parser(view.bytes(), path).parse([&](size_t passed) {
        view.giveBack(given, passed);
        given = passed;
    });
    // The features own copies of what they keep, so the view can go before the check, which reads
    // the features alone.
    view.release();
    if (!features) return features.error();
    if (Status match = check(features.value()); !match) return match.error();
    return std::optional<FeatureSet>(std::move(features).value());
}

}  // namespace

Status checkFeaturesMatch(const FeatureSet& features, const std::vector<const FunctionRecord*>& records,
                          const std::string& name) {
    return featuresMatch(
        features, records.size(), [&](size_t i) { return records[i]->startAddress; },
        [&](size_t i) { return records[i]->blocks.size(); }, name);
}

Result<std::optional<FeatureSet>> readFeaturesFile(const std::string& path, const ParsedAnalysis& analysis) {
    return readMatchingFeatures(path, [&](const FeatureSet& features) {
        std::vector<const FunctionRecord*> records;
        records.reserve(analysis.records.size());
        // Borrowed pointers: `analysis` keeps the records, and the list lives no longer than this
        // check.
        for (const auto& r : analysis.records) records.push_back(r.get());
        return checkFeaturesMatch(features, records, path);
    });
}

Result<std::optional<FeatureSet>> readFeaturesFile(const std::string& path, const AnalysisIndex& analysis) {
    return readMatchingFeatures(path, [&](const FeatureSet& features) {
        return featuresMatch(
            features, analysis.blockCounts.size(), [&](size_t i) { return analysis.starts.get(static_cast<uint32_t>(i)); },
            [&](size_t i) { return static_cast<size_t>(analysis.blockCounts[i]); }, path);
    });
}

Result<SomeFeatures> parseSomeFeatures(std::string_view bytes, const std::string& name,
                                       const std::vector<uint32_t>& wanted) {
    return Parser(bytes, name).parseSome(wanted);
}

Result<std::optional<std::vector<FunctionFeatures>>> readFeaturesOf(const std::string& path,
                                                                    const AnalysisIndex& analysis,
                                                                    const std::vector<uint32_t>& positions) {
    using Kept = std::optional<std::vector<FunctionFeatures>>;
    Result<std::optional<FileView>> bytes = readFeaturesBytes(path);
    if (!bytes) return bytes.error();
    if (!bytes.value()) return Kept();
    // parseSome() needs ascending positions without repeats, while `positions` may have any order,
    // so a copy is sorted and thinned. {5, 2, 5} becomes {2, 5}.
    std::vector<uint32_t> wanted = positions;
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    Result<SomeFeatures> some = parseSomeFeatures(bytes.value()->bytes(), path, wanted);
    if (!some) return some.error();
    const SomeFeatures& read = some.value();
    // The starts and block counts of every function are compared, not just those of the ones kept,
    // so a file from another analysis is refused even when the wanted functions happen to agree.
    Status match = countsMatch(
        read.starts.size(), [&](size_t i) { return read.starts[i]; },
        [&](size_t i) { return static_cast<size_t>(read.blockCounts[i]); }, analysis.blockCounts.size(),
        [&](size_t i) { return analysis.starts.get(static_cast<uint32_t>(i)); },
        [&](size_t i) { return static_cast<size_t>(analysis.blockCounts[i]); }, path);
    if (!match) return match.error();
    std::vector<FunctionFeatures> out;
    for (uint32_t p : positions) {
        // A position past the last function has nothing in `kept`. Such positions sort to the end
        // of `wanted`, so the index of a valid one is not shifted by them.
        if (p >= read.starts.size())
            return Error{path, std::nullopt, formatText("has no function %u to read", p)};
        // The rank of `p` in `wanted` is its index in `kept`. For positions {5, 2, 5} the ranks
        // are 1, 0, 1. The function is copied, not moved out, because a position may be asked for
        // again.
        out.push_back(read.kept[static_cast<size_t>(std::lower_bound(wanted.begin(), wanted.end(), p) - wanted.begin())]);
    }
    return Kept(std::move(out));
}

}  // namespace qm
