/*
 * Converts function, block and caller records to and from their fixed-size images, one value after
 * another in offset order. A writer and its reader must list the same fields in the same order,
 * since position alone ties a stored value to its field. Lists, pointers and the signature are not
 * stored: their slots are written as 0 and dropped on reading. Each reader checks the full image
 * size before it touches the record.
 */
#include "analysis/Records.h"

namespace qm {

void writeFunctionImage(ByteWriter& out, const FunctionRecord& r) {
    out.fixedText(r.name, NameFieldSize);
    out.fixedText(r.demangledName, NameFieldSize);
    out.u32(r.startAddress);
    out.u32(r.partnerAddress);
    out.u32(r.instructionTotal);
    out.u32(r.graphChecksum);
    out.u32(r.checksumTotal);
    out.u32(r.entryWeight);
    out.u32(0);  // graphSignature slot
    out.i32(r.identicalFlag);
    out.i32(r.matchedFlag);
    out.u32(r.edgeCount);
    out.u32(r.blockCount);
    out.u32(0);  // blocks slot
    out.u32(r.callerCount);
    out.u32(0);  // callers slot
    out.u32(0);  // tableUsers slot
    out.u32(r.calleeTotal);
    // The two names take 512 bytes and the 16 values above 64, so these 8 bring the image to 584.
    out.zeros(8);
}

bool readFunctionImage(ByteReader& in, FunctionRecord& r) {
    // One check for the whole image up front keeps a short input from leaving the record half
    // filled.
    if (in.remaining() < FunctionImageSize) {
        in.skip(FunctionImageSize);  // marks the failure at this offset
        return false;
    }
    uint32_t slot = 0;
    in.fixedText(r.name, NameFieldSize);
    in.fixedText(r.demangledName, NameFieldSize);
    in.u32(r.startAddress);
    in.u32(r.partnerAddress);
    in.u32(r.instructionTotal);
    in.u32(r.graphChecksum);
    in.u32(r.checksumTotal);
    in.u32(r.entryWeight);
    // Each slot value lands in the same scratch variable and is dropped, but it must be read to
    // keep the later fields at their offsets.
    in.u32(slot);
    in.i32(r.identicalFlag);
    in.i32(r.matchedFlag);
    in.u32(r.edgeCount);
    in.u32(r.blockCount);
    in.u32(slot);
    in.u32(r.callerCount);
    in.u32(slot);
    in.u32(slot);
    in.u32(r.calleeTotal);
    in.skip(8);
    return true;
}

void writeBlockImage(ByteWriter& out, const BlockRecord& b) {
    out.u32(b.startAddress);
    out.u32(b.endAddress);
    out.u32(b.instructionCount);
    out.u32(b.byteCount);
    out.u32(b.checksum);
    out.i32(b.depth);
    out.u32(b.exitDistance);
    out.u32(b.weight);
    out.u32(b.textOffset);
    out.i32(b.visited);
    out.i32(b.blockId);
    out.i32(b.matchId);
    out.i32(b.matchKind);
    out.u32(0);  // successors slot
    out.u32(b.calleeCount);
    out.u32(0);  // callees slot
    out.u32(0);  // tableTargets slot
    // This is the 18th four-byte value, which completes the 72 bytes.
    out.u32(0);  // pieces slot
}

bool readBlockImage(ByteReader& in, BlockRecord& b) {
    if (in.remaining() < BlockImageSize) {
        in.skip(BlockImageSize);
        return false;
    }
    uint32_t slot = 0;
    in.u32(b.startAddress);
    in.u32(b.endAddress);
    in.u32(b.instructionCount);
    in.u32(b.byteCount);
    in.u32(b.checksum);
    in.i32(b.depth);
    in.u32(b.exitDistance);
    in.u32(b.weight);
    in.u32(b.textOffset);
    in.i32(b.visited);
    in.i32(b.blockId);
    in.i32(b.matchId);
    in.i32(b.matchKind);
    in.u32(slot);
    in.u32(b.calleeCount);
    in.u32(slot);
    in.u32(slot);
    in.u32(slot);
    return true;
}

void writeCallerImage(ByteWriter& out, const CallerEntry& e) {
    out.u32(0);
    out.u32(e.callerStart);
    out.u32(e.siteAddress);
    out.u32(e.siteFingerprint);
}

bool readCallerImage(ByteReader& in, CallerEntry& e) {
    if (in.remaining() < CallerImageSize) {
        in.skip(CallerImageSize);
        return false;
    }
    uint32_t slot = 0;
    in.u32(slot);
    in.u32(e.callerStart);
    in.u32(e.siteAddress);
    in.u32(e.siteFingerprint);
    // The stored slot carries no pointer; callerStart is what identifies the calling function
    // until the pointer is resolved.
    e.callerRecord = nullptr;
    return true;
}

}  // namespace qm
