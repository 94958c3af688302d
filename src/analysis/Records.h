#pragma once
// The three analysis records and their fixed-size byte images. The images are the records of
// the analysis file, so the offsets below are a file format.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "containers/Bytes.h"
#include "containers/List.h"
#include "host/HostServices.h"

namespace qm {

struct FunctionRecord;

/// One basic block of a function. 72 bytes stored.
struct BlockRecord {
    uint32_t startAddress = 0;       // 0   first instruction
    uint32_t endAddress = 0;         // 4   past the last instruction of the block's own run
    uint32_t instructionCount = 0;   // 8
    uint32_t byteCount = 0;          // 12
    uint32_t checksum = 0;           // 16
    int32_t depth = 0x7FFFFFFF;      // 20  shortest number of links from the entry block
    uint32_t exitDistance = 0xFFFFFFFF;  // 24
    uint32_t weight = 0;             // 28
    uint32_t textOffset = 0;         // 32  position of the block's text in the .dis file
    int32_t visited = 0;             // 36
    int32_t blockId = -1;            // 40  depth-first number, -1 when unreachable
    int32_t matchId = -1;            // 44  block pair number, -1 when unpaired
    int32_t matchKind = -1;          // 48  0 same checksum, 1 same count, 2 other, -1 unpaired
    List successors;                 // 52  (reference slot)
    uint32_t calleeCount = 0;        // 56
    List callees;                    // 60  (reference slot)
    List tableTargets;               // 64  (reference slot)
    List pieces;                     // 68  (reference slot) pairs (address, instruction count)
    /// Not stored. How many lines of the block's text are its own: all of them, unless the
    /// comparison cut the block to its function's own code (cutToOwnCode).
    uint32_t ownLines = UINT32_MAX;
};

/// One reference to a function's start from inside a function. 16 bytes stored.
struct CallerEntry {
    FunctionRecord* callerRecord = nullptr;  // 0  (reference slot) resolved on load
    uint32_t callerStart = 0;                // 4
    uint32_t siteAddress = 0;                // 8
    uint32_t siteFingerprint = 0;            // 12
};

constexpr size_t FunctionImageSize = 584;
constexpr size_t BlockImageSize = 72;
constexpr size_t CallerImageSize = 16;
constexpr size_t NameFieldSize = 256;

/// One analysed function. 584 bytes stored.
struct FunctionRecord {
    std::string name;                    // 0    256-byte field, at most 254 characters
    std::string demangledName;           // 256  256-byte field, at most 255 characters
    uint32_t startAddress = 0;           // 512
    uint32_t partnerAddress = NoAddress; // 516
    uint32_t instructionTotal = 0;       // 520
    uint32_t graphChecksum = 0;          // 524
    uint32_t checksumTotal = 0;          // 528
    uint32_t entryWeight = 0;            // 532
    bool hasSignature = false;           // 536  (reference slot) set only by the loader
    std::string graphSignature;
    int32_t identicalFlag = 0;           // 540
    int32_t matchedFlag = 0;             // 544
    uint32_t edgeCount = 0;              // 548
    uint32_t blockCount = 0;             // 552  equals blocks.size() once complete
    std::vector<std::unique_ptr<BlockRecord>> blocks;  // 556 (reference slot); [0] is the entry
    uint32_t callerCount = 0;            // 560  equals callers.size() once complete
    std::vector<CallerEntry> callers;    // 564 (reference slot)
    List tableUsers;                     // 568 (reference slot)
    uint32_t calleeTotal = 0;            // 572
    // 576: 8 reserved bytes, stored as 0
};

/// Writes the 584-byte image; reference slots, reserved bytes and bytes after each text's
/// terminator are 0.
void writeFunctionImage(ByteWriter& out, const FunctionRecord& r);
/// Reads a 584-byte image into the record's plain fields (`blockCount` and `callerCount` as
/// stored; `blocks`, `callers`, `tableUsers` and the signature are left as they are). False when
/// fewer than 584 bytes are left (nothing is changed then).
bool readFunctionImage(ByteReader& in, FunctionRecord& r);

/// Writes the 72-byte image; the four list slots are 0.
void writeBlockImage(ByteWriter& out, const BlockRecord& b);
/// Reads a 72-byte image into the block's plain fields; the lists are left as they are.
bool readBlockImage(ByteReader& in, BlockRecord& b);

/// Writes the 16-byte image; the record slot is 0.
void writeCallerImage(ByteWriter& out, const CallerEntry& e);
/// Reads a 16-byte image; `callerRecord` becomes null.
bool readCallerImage(ByteReader& in, CallerEntry& e);

/// Two parallel lists: function start addresses and their records, in the same order; the set
/// owns the records.
struct FunctionSet {
    List starts;
    BasicList<FunctionRecord*> records;
    std::vector<std::unique_ptr<FunctionRecord>> owned;

    /// A new record owned by the set; it is not added to either list.
    FunctionRecord* create() {
        owned.push_back(std::make_unique<FunctionRecord>());
        return owned.back().get();
    }
};

}  // namespace qm
