#include "analysis/Records.h"

namespace qm {

namespace {

/// Reads the image `Image` of `r` at the reader's position; false, with the reader failed at
/// that offset, when fewer bytes are left.
template <typename Image, typename R>
bool readImage(ByteReader& in, R& r) {
    const unsigned char* image = in.take(Image::size);
    if (!image) return false;
    Image::read(image, r);
    return true;
}

}  // namespace

void writeFunctionImage(ByteWriter& out, const FunctionRecord& r) { FunctionImage::write(out, r); }

bool readFunctionImage(ByteReader& in, FunctionRecord& r) { return readImage<FunctionImage>(in, r); }

void writeBlockImage(ByteWriter& out, const BlockRecord& b) { BlockImage::write(out, b); }

bool readBlockImage(ByteReader& in, BlockRecord& b) { return readImage<BlockImage>(in, b); }

void writeCallerImage(ByteWriter& out, const CallerEntry& e) { CallerImage::write(out, e); }

bool readCallerImage(ByteReader& in, CallerEntry& e) {
    if (!readImage<CallerImage>(in, e)) return false;
    e.callerRecord = nullptr;
    return true;
}

}  // namespace qm
