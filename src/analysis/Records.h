#pragma once
// The three analysis records and their fixed-size byte images. The images are the records of
// the analysis file, so the tables of their fields below (FunctionImage, BlockImage,
// CallerImage) are a file format: the writer, the reader and the index of the analysis file
// all go by them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "containers/Bytes.h"
#include "containers/ImageLayout.h"
#include "containers/List.h"
#include "host/HostServices.h"

namespace qm {

struct FunctionRecord;

/// One basic block of a function (BlockImage stores it).
struct BlockRecord {
    uint32_t startAddress = 0;  // first instruction
    uint32_t endAddress = 0;    // past the last instruction of the block's own run
    uint32_t instructionCount = 0;
    uint32_t byteCount = 0;
    uint32_t checksum = 0;
    int32_t depth = 0x7FFFFFFF;  // shortest number of links from the entry block
    uint32_t exitDistance = 0xFFFFFFFF;
    uint32_t weight = 0;
    uint32_t textOffset = 0;  // position of the block's text in the .dis file
    int32_t visited = 0;
    int32_t blockId = -1;    // depth-first number, -1 when unreachable
    int32_t matchId = -1;    // block pair number, -1 when unpaired
    int32_t matchKind = -1;  // 0 same checksum, 1 same count, 2 other, -1 unpaired
    List successors;
    uint32_t calleeCount = 0;
    List callees;
    List tableTargets;
    List pieces;  // pairs (address, instruction count)
    /// Not stored. How many lines of the block's text are its own: all of them, unless the
    /// comparison cut the block to its function's own code (cutToOwnCode).
    uint32_t ownLines = UINT32_MAX;
};

/// One reference to a function's start from inside a function (CallerImage stores it).
struct CallerEntry {
    FunctionRecord* callerRecord = nullptr;  // resolved on load
    uint32_t callerStart = 0;
    uint32_t siteAddress = 0;
    uint32_t siteFingerprint = 0;
};

constexpr size_t NameFieldSize = 256;

/// One analysed function (FunctionImage stores it).
struct FunctionRecord {
    std::string name;           // at most 254 characters
    std::string demangledName;  // at most 255 characters
    uint32_t startAddress = 0;
    uint32_t partnerAddress = NoAddress;
    uint32_t instructionTotal = 0;
    uint32_t graphChecksum = 0;
    uint32_t checksumTotal = 0;
    uint32_t entryWeight = 0;
    bool hasSignature = false;  // set only by the loader
    std::string graphSignature;
    int32_t identicalFlag = 0;
    int32_t matchedFlag = 0;
    uint32_t edgeCount = 0;
    uint32_t blockCount = 0;                           // equals blocks.size() once complete
    std::vector<std::unique_ptr<BlockRecord>> blocks;  // [0] is the entry
    uint32_t callerCount = 0;                          // equals callers.size() once complete
    std::vector<CallerEntry> callers;
    List tableUsers;
    uint32_t calleeTotal = 0;
};

// The stored images, field by field (offsets on the right). A slot is where the record in
// memory keeps a pointer or list: 0 in the file. Every list and block of a record follows its
// image in the analysis file (files/AnalysisFile.h).

/// A function record: 584 bytes.
using FunctionImage = image::Layout<image::Text<&FunctionRecord::name, NameFieldSize>,           // 0
                                    image::Text<&FunctionRecord::demangledName, NameFieldSize>,  // 256
                                    image::Word<&FunctionRecord::startAddress>,                  // 512
                                    image::Word<&FunctionRecord::partnerAddress>,                // 516
                                    image::Word<&FunctionRecord::instructionTotal>,              // 520
                                    image::Word<&FunctionRecord::graphChecksum>,                 // 524
                                    image::Word<&FunctionRecord::checksumTotal>,                 // 528
                                    image::Word<&FunctionRecord::entryWeight>,                   // 532
                                    image::Slot,                                  // 536 the graph signature
                                    image::Word<&FunctionRecord::identicalFlag>,  // 540
                                    image::Word<&FunctionRecord::matchedFlag>,    // 544
                                    image::Word<&FunctionRecord::edgeCount>,      // 548
                                    image::Word<&FunctionRecord::blockCount>,     // 552
                                    image::Slot,                                  // 556 the blocks
                                    image::Word<&FunctionRecord::callerCount>,    // 560
                                    image::Slot,                                  // 564 the callers
                                    image::Slot,                                  // 568 the table users
                                    image::Word<&FunctionRecord::calleeTotal>,    // 572
                                    image::Reserved<8>>;                          // 576

/// A block record: 72 bytes.
using BlockImage = image::Layout<image::Word<&BlockRecord::startAddress>,      // 0
                                 image::Word<&BlockRecord::endAddress>,        // 4
                                 image::Word<&BlockRecord::instructionCount>,  // 8
                                 image::Word<&BlockRecord::byteCount>,         // 12
                                 image::Word<&BlockRecord::checksum>,          // 16
                                 image::Word<&BlockRecord::depth>,             // 20
                                 image::Word<&BlockRecord::exitDistance>,      // 24
                                 image::Word<&BlockRecord::weight>,            // 28
                                 image::Word<&BlockRecord::textOffset>,        // 32
                                 image::Word<&BlockRecord::visited>,           // 36
                                 image::Word<&BlockRecord::blockId>,           // 40
                                 image::Word<&BlockRecord::matchId>,           // 44
                                 image::Word<&BlockRecord::matchKind>,         // 48
                                 image::Slot,                                  // 52 the successors
                                 image::Word<&BlockRecord::calleeCount>,       // 56
                                 image::Slot,                                  // 60 the callees
                                 image::Slot,                                  // 64 the table targets
                                 image::Slot>;                                 // 68 the pieces

/// A caller entry: 16 bytes.
using CallerImage = image::Layout<image::Slot,                                  // 0 the caller's record
                                  image::Word<&CallerEntry::callerStart>,       // 4
                                  image::Word<&CallerEntry::siteAddress>,       // 8
                                  image::Word<&CallerEntry::siteFingerprint>>;  // 12

constexpr size_t FunctionImageSize = FunctionImage::size;
constexpr size_t BlockImageSize = BlockImage::size;
constexpr size_t CallerImageSize = CallerImage::size;
static_assert(FunctionImageSize == 584 && BlockImageSize == 72 && CallerImageSize == 16,
              "the images are the records of the analysis file");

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
