// Record images: sizes, offsets, initial values, and a field-by-field round trip.
#include <gtest/gtest.h>

#include "analysis/Records.h"

using namespace qm;

namespace {
// Reads one little-endian word; the caller must make sure that four bytes exist at the offset,
// which the tests do by asserting the image size first.
uint32_t at(const std::string& b, size_t off) { return readLe32(reinterpret_cast<const unsigned char*>(b.data() + off)); }
}  // namespace

TEST(Records, FreshRecordsCarryTheirInitialValues) {
    FunctionRecord r;
    EXPECT_EQ(r.partnerAddress, NoAddress);
    EXPECT_EQ(r.identicalFlag, 0);
    EXPECT_EQ(r.matchedFlag, 0);
    EXPECT_FALSE(r.hasSignature);
    BlockRecord b;
    // Depth starts at the largest signed 32-bit value and exit distance at the largest unsigned
    // one, so any real value compares smaller.
    EXPECT_EQ(b.depth, 0x7FFFFFFF);
    EXPECT_EQ(b.exitDistance, 0xFFFFFFFFu);
    EXPECT_EQ(b.blockId, -1);
    CallerEntry e;
    EXPECT_EQ(e.callerRecord, nullptr);
}

TEST(Records, FunctionImageHasTheFieldsAtTheirOffsets) {
    FunctionRecord r;
    r.name = "main";
    r.demangledName = "app::main()";
    r.startAddress = 0x401000;
    r.instructionTotal = 7;
    r.graphChecksum = 0xDEADBEEF;
    r.checksumTotal = 0x1234;
    r.entryWeight = 0x55;
    r.identicalFlag = 1;
    r.matchedFlag = 1;
    r.edgeCount = 3;
    r.blockCount = 2;
    r.callerCount = 4;
    r.calleeTotal = 9;
    ByteWriter w;
    writeFunctionImage(w, r);
    const std::string& b = w.bytes();
    ASSERT_EQ(b.size(), 584u);
    EXPECT_EQ(b.substr(0, 5), std::string("main\0", 5));
    EXPECT_EQ(b.substr(4, 252), std::string(252, '\0'));
    EXPECT_EQ(b.substr(256, 12), std::string("app::main()\0", 12));
    EXPECT_EQ(at(b, 512), 0x401000u);
    EXPECT_EQ(at(b, 516), NoAddress);
    EXPECT_EQ(at(b, 520), 7u);
    EXPECT_EQ(at(b, 524), 0xDEADBEEFu);
    EXPECT_EQ(at(b, 528), 0x1234u);
    EXPECT_EQ(at(b, 532), 0x55u);
    EXPECT_EQ(at(b, 536), 0u);
    EXPECT_EQ(at(b, 540), 1u);
    EXPECT_EQ(at(b, 544), 1u);
    EXPECT_EQ(at(b, 548), 3u);
    EXPECT_EQ(at(b, 552), 2u);
    EXPECT_EQ(at(b, 556), 0u);
    EXPECT_EQ(at(b, 560), 4u);
    EXPECT_EQ(at(b, 564), 0u);
    EXPECT_EQ(at(b, 568), 0u);
    EXPECT_EQ(at(b, 572), 9u);
    EXPECT_EQ(b.substr(576), std::string(8, '\0'));
    // The index of an analysis file reads single fields in place, where the table puts them.
    const auto* image = reinterpret_cast<const unsigned char*>(b.data());
    EXPECT_EQ(FunctionImage::offsetOf<&FunctionRecord::blockCount>(), 552u);
    EXPECT_EQ(FunctionImage::offsetOf<&FunctionRecord::callerCount>(), 560u);
    EXPECT_EQ(FunctionImage::get<&FunctionRecord::startAddress>(image), 0x401000u);
    EXPECT_EQ(FunctionImage::get<&FunctionRecord::callerCount>(image), 4u);

    FunctionRecord back;
    ByteReader in(b);
    ASSERT_TRUE(readFunctionImage(in, back));
    ByteWriter again;
    writeFunctionImage(again, back);
    EXPECT_EQ(again.bytes(), b);
}

TEST(Records, BlockAndCallerImages) {
    BlockRecord blk;
    blk.startAddress = 1;
    blk.endAddress = 2;
    blk.instructionCount = 3;
    blk.byteCount = 4;
    blk.checksum = 5;
    blk.depth = 6;
    blk.exitDistance = 7;
    blk.weight = 8;
    blk.textOffset = 9;
    blk.visited = 1;
    blk.blockId = 11;
    blk.matchId = -1;
    blk.matchKind = -1;
    blk.calleeCount = 14;
    blk.successors.push(0x77);
    ByteWriter w;
    writeBlockImage(w, blk);
    const std::string& b = w.bytes();
    ASSERT_EQ(b.size(), 72u);
    uint32_t expected[18] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 11, 0xFFFFFFFF, 0xFFFFFFFF, 0, 14, 0, 0, 0};
    for (size_t i = 0; i < 18; ++i) EXPECT_EQ(at(b, i * 4), expected[i]) << "offset " << i * 4;
    const auto* image = reinterpret_cast<const unsigned char*>(b.data());
    EXPECT_EQ(BlockImage::offsetOf<&BlockRecord::calleeCount>(), 56u);
    EXPECT_EQ(BlockImage::get<&BlockRecord::blockId>(image), 11);
    EXPECT_EQ(BlockImage::get<&BlockRecord::matchId>(image), -1);  // signed fields read back signed
    EXPECT_EQ(CallerImage::offsetOf<&CallerEntry::callerStart>(), 4u);
    BlockRecord back;
    ByteReader in(b);
    ASSERT_TRUE(readBlockImage(in, back));
    ByteWriter again;
    writeBlockImage(again, back);
    EXPECT_EQ(again.bytes(), b);

    FunctionRecord caller;
    CallerEntry e{&caller, 0x1000, 0x1004, 120007};
    ByteWriter cw;
    writeCallerImage(cw, e);
    ASSERT_EQ(cw.size(), 16u);
    EXPECT_EQ(at(cw.bytes(), 0), 0u);
    EXPECT_EQ(at(cw.bytes(), 12), 120007u);
    CallerEntry eb;
    ByteReader cin(cw.bytes());
    ASSERT_TRUE(readCallerImage(cin, eb));
    EXPECT_EQ(eb.callerStart, 0x1000u);
    EXPECT_EQ(eb.siteAddress, 0x1004u);
    EXPECT_EQ(eb.callerRecord, nullptr);
}

TEST(Records, ShortImagesAreRefusedAtTheirOffset) {
    std::string bytes(100, '\0');
    ByteReader in(bytes, 40);
    FunctionRecord r;
    EXPECT_FALSE(readFunctionImage(in, r));
    EXPECT_TRUE(in.failed());
    // The failure is reported where the record begins, not where the bytes run out; 100 bytes
    // cannot hold the 584 of a function image.
    EXPECT_EQ(in.failOffset(), 40u);
}
