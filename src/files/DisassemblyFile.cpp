#include "files/DisassemblyFile.h"

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/Threads.h"
#include "io/FileIO.h"

namespace qm {

namespace {

/// Appends the texts of one record's blocks to `out`, and the position in `out` where each
/// block's text begins to `offsets` (in block order, the blocks that have a text).
void appendFunctionText(ByteWriter& out, HostServices& host, const FunctionRecord& record,
                        std::vector<size_t>& offsets) {
    String t;
    size_t blocks = record.blocks.size() < record.blockCount ? record.blocks.size()
                                                            : record.blockCount;
    for (size_t b = 0; b < blocks; ++b) {
        const BlockRecord* block = record.blocks[b].get();
        if (!block) continue;
        offsets.push_back(out.size());
        t.clear();
        const List& pieces = block->pieces;
        for (uint64_t k = 0; k < pieces.count(); k += 2) {
            uint32_t address = pieces.get(static_cast<uint32_t>(k));
            uint32_t n = pieces.get(static_cast<uint32_t>(k + 1));
            for (uint32_t m = 0; m < n; ++m) {
                uint32_t next = host.itemEnd(address);
                t.append(plainDisassemblyLine(host, address, 256));
                t.append("\n");
                address = next;
            }
        }
        saveString(out, t);
    }
}

/// Sets the textOffsets of the record's blocks that have a text from `offsets` (positions in
/// a piece that begins `base` bytes into the file); the offsets are 32-bit, as the file
/// stores them.
void setTextOffsets(const FunctionRecord& record, const std::vector<size_t>& offsets, uint64_t base) {
    size_t blocks = record.blocks.size() < record.blockCount ? record.blocks.size()
                                                            : record.blockCount;
    size_t k = 0;
    for (size_t b = 0; b < blocks && k < offsets.size(); ++b)
        if (BlockRecord* block = record.blocks[b].get())
            block->textOffset = static_cast<uint32_t>(base + offsets[k++]);
}

/// The records of one piece of the file, whose texts threads make at the same time.
constexpr size_t RecordsPerPiece = 512;

}  // namespace

void writeFunctionText(ByteWriter& out, HostServices& host, FunctionRecord& record) {
    std::vector<size_t> offsets;
    appendFunctionText(out, host, record, offsets);
    setTextOffsets(record, offsets, 0);
}

Status streamDisassemblyText(const FunctionSet& set, HostServices& host, unsigned threads,
                             const std::function<Status(std::string_view bytes)>& sink,
                             const TextPieceObserver& observe) {
    const std::vector<FunctionRecord*>& records = set.records.values();
    std::vector<std::unique_ptr<ThreadHost>> views = threadHosts(host, threads, records.size() / 8 + 1);
    struct Text {
        ByteWriter bytes;
        std::vector<size_t> offsets;
    };
    const size_t pieces = (records.size() + RecordsPerPiece - 1) / RecordsPerPiece;
    // The threads work at most `Ahead` pieces beyond the one the sink is handed next; their
    // texts wait in a ring of places, the place of record i being texts[i % texts.size()].
    const size_t Ahead = views.empty() ? 0 : 2 * views.size();
    std::vector<Text> texts(std::min(records.size(), (Ahead + 1) * RecordsPerPiece));
    auto textOf = [&](size_t i) -> Text& { return texts[i % texts.size()]; };
    uint64_t written = 0;
    std::string piece;
    // Joins piece p's texts in record order, as one pass over the list sets the offsets (a
    // record listed twice keeps the offsets of its last place), and hands it to the sink.
    auto emit = [&](size_t p) -> Status {
        piece.clear();
        for (size_t i = p * RecordsPerPiece; i < std::min(records.size(), (p + 1) * RecordsPerPiece); ++i) {
            if (!records[i]) continue;
            Text& text = textOf(i);
            setTextOffsets(*records[i], text.offsets, written + piece.size());
            piece += text.bytes.bytes();
            text = Text{};
        }
        if (observe)
            observe(p * RecordsPerPiece, std::min(records.size(), (p + 1) * RecordsPerPiece), piece, written);
        if (piece.empty()) return {};
        if (Status s = sink(piece); !s) return s;
        written += piece.size();
        return {};
    };
    if (views.empty()) {
        for (size_t p = 0; p < pieces; ++p) {
            for (size_t i = p * RecordsPerPiece; i < std::min(records.size(), (p + 1) * RecordsPerPiece); ++i)
                if (records[i]) appendFunctionText(textOf(i).bytes, host, *records[i], textOf(i).offsets);
            if (Status s = emit(p); !s) return s;
        }
        return {};
    }
    // A record's text depends on the record and the database alone: the threads take the
    // records in order, each into its own place, and the calling thread hands each piece to
    // the sink as soon as every text of it is made.
    std::mutex m;
    std::condition_variable changed;
    size_t next = 0, emitted = 0;
    bool stop = false;
    std::vector<size_t> left(pieces, RecordsPerPiece);
    if (pieces) left.back() = records.size() - (pieces - 1) * RecordsPerPiece;
    Status result;
    runParts(views.size() + 1, [&](size_t part) {
        if (part == 0) {
            for (size_t p = 0; p < pieces; ++p) {
                {
                    std::unique_lock<std::mutex> lock(m);
                    changed.wait(lock, [&] { return stop || left[p] == 0; });
                    if (stop) return;
                }
                Status s;
                try {
                    s = emit(p);
                } catch (...) {  // the threads making texts ahead end too
                    std::lock_guard<std::mutex> lock(m);
                    stop = true;
                    changed.notify_all();
                    throw;
                }
                std::lock_guard<std::mutex> lock(m);
                emitted = p + 1;
                if (!s) {
                    result = s;
                    stop = true;
                }
                changed.notify_all();
                if (stop) return;
            }
            return;
        }
        HostServices& h = *views[part - 1]->host;
        try {
            for (;;) {
                size_t i;
                {
                    std::unique_lock<std::mutex> lock(m);
                    changed.wait(lock, [&] {
                        return stop || next >= records.size() || next / RecordsPerPiece < emitted + Ahead;
                    });
                    if (stop || next >= records.size()) return;
                    i = next++;
                }
                if (records[i]) appendFunctionText(textOf(i).bytes, h, *records[i], textOf(i).offsets);
                std::lock_guard<std::mutex> lock(m);
                if (--left[i / RecordsPerPiece] == 0) changed.notify_all();
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(m);
            stop = true;
            changed.notify_all();
            throw;
        }
    });
    return result;
}

std::vector<uint32_t> saveTextOffsets(const FunctionSet& set) {
    std::vector<uint32_t> saved;
    for (FunctionRecord* r : set.records)
        if (r)
            for (const auto& b : r->blocks)
                if (b) saved.push_back(b->textOffset);
    return saved;
}

void restoreTextOffsets(const FunctionSet& set, const std::vector<uint32_t>& saved) {
    // In reverse order, so that a record standing twice in the list gets its first values back.
    size_t k = saved.size();
    for (auto ri = set.records.values().rbegin(); ri != set.records.values().rend(); ++ri) {
        FunctionRecord* r = *ri;
        if (!r) continue;
        for (auto bi = r->blocks.rbegin(); bi != r->blocks.rend(); ++bi)
            if (*bi && k > 0) (*bi)->textOffset = saved[--k];
    }
}

std::string disassemblyFileImage(const FunctionSet& set, HostServices& host) {
    ByteWriter out;
    for (FunctionRecord* r : set.records)
        if (r) writeFunctionText(out, host, *r);
    return std::move(out.bytes());
}

Status writeDisassemblyFile(const FunctionSet& set, HostServices& host, const std::string& path) {
    // Keep the offsets as they were, to put them back when the file cannot be written.
    std::vector<uint32_t> saved = saveTextOffsets(set);
    Status written = writeFileAtomically(path, disassemblyFileImage(set, host));
    if (!written) restoreTextOffsets(set, saved);
    return written;
}

Status DisassemblyReader::open(const std::string& path) {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    size_ = 0;
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) return Error{path, std::nullopt, std::string("cannot open: ") + std::strerror(errno)};
    auto fail = [&](const char* what) {
        int saved = errno;
        std::fclose(file_);
        file_ = nullptr;
        return Error{path, std::nullopt, std::string(what) + std::strerror(saved)};
    };
    if (fseeko(file_, 0, SEEK_END) != 0) return fail("cannot find its size: ");
    off_t end = ftello(file_);
    if (end < 0) return fail("cannot find its size: ");
    size_ = static_cast<uint64_t>(end);
    return {};
}

bool DisassemblyReader::isOpen() const { return file_ != nullptr; }

bool DisassemblyReader::readBlockText(const BlockRecord& block, String& text) {
    text.clear();
    if (!file_) return false;
    uint64_t offset = block.textOffset;
    if (offset + 8 > size_) return false;
    unsigned char header[8];
    if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    if (std::fread(header, 1, sizeof header, file_) != sizeof header) return false;
    uint64_t length = readLe32(header);
    // The entry must lie whole inside the file, its terminator included.
    if (offset + 9 + length > size_) return false;
    std::string entry(sizeof header + length + 1, '\0');
    std::copy(header, header + sizeof header, entry.begin());
    if (std::fread(entry.data() + sizeof header, 1, length + 1, file_) != length + 1) return false;
    if (entry.back() != '\0') return false;

    ByteReader in(entry);
    if (!loadString(in, text)) {
        text.clear();
        return false;
    }
    // Drop the line break that ends the block's last line; an empty text stays empty.
    text.truncate(text.length() - 1);
    if (block.ownLines != UINT32_MAX) {
        size_t keep = ownTextLength(text.text(), block.ownLines);
        if (keep < text.length()) text.truncate(static_cast<uint32_t>(keep > 0 ? keep - 1 : 0));
    }
    return true;
}

std::string_view blockTextIn(std::string_view bytes, const BlockRecord& block) {
    return blockTextAt(bytes, block.textOffset);
}

std::string_view blockTextAt(std::string_view bytes, size_t at) {
    // Its length word and reserved word, then the length's bytes and one more (the NUL).
    if (at >= bytes.size() || bytes.size() - at < 8) return {};
    uint64_t length = readLe32(reinterpret_cast<const unsigned char*>(bytes.data() + at));
    if (length + 1 > bytes.size() - at - 8) return {};
    return bytes.substr(at + 8, static_cast<size_t>(length));
}

size_t ownTextLength(std::string_view text, uint32_t lines) {
    if (lines == UINT32_MAX) return text.size();
    size_t at = 0;
    for (uint32_t k = 0; k < lines; ++k) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) return text.size();
        at = end + 1;
    }
    return at;
}

DisassemblyReader::~DisassemblyReader() {
    if (file_) std::fclose(file_);
}

}  // namespace qm
