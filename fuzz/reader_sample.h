// The bounded read of a picture the reader fuzz harness makes
// (fuzz_reader.cpp), and its test.
#pragma once

#include <cstdint>

#include "core/gfxbuffer.h"

namespace kxfuzz {

// A picture is read whole up to 64 KiB, else in a bounded sample: rows
// spread evenly over its block, of each its first bytes and its last one,
// and the end of the block, so that a block shorter than its size still
// shows up. A cut file loads as an incomplete picture, so a few bytes
// may bring a picture of gigabytes whose pages no one wrote: a whole walk
// would fault them all in, seconds and gigabytes an input, and the fuzzing
// run would stop on a timeout.
constexpr uint64_t kWholeBytes = 65536, kSampleRows = 16, kSampleRowBytes = 4096;

struct PictureSample {
    uint64_t bytes = 0;  // how many were read
    uint32_t sum = 0;
};

inline PictureSample readSample(const KX_GfxBuffer* b) {
    PictureSample s;
    const uint64_t size = b->BufferSize;
    if (!b->Data || !size) return s;
    auto read = [&](uint64_t at, uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) s.sum += b->Data[at + i];
        s.bytes += n;
    };
    if (size <= kWholeBytes) {
        read(0, size);
        return s;
    }
    // Planes follow each other in rows of BytesPerLine; pixels come in rows of the width.
    uint64_t row = b->Type == BITPLANE ? b->BytesPerLine : ((uint64_t)b->Width * b->PixelBits + 7) / 8;
    if (!row || row > size) row = size;
    const uint64_t rows = size / row, picks = rows < kSampleRows ? rows : kSampleRows;
    const uint64_t head = row < kSampleRowBytes ? row : kSampleRowBytes;
    for (uint64_t k = 0; k < picks; ++k) {
        const uint64_t at = (picks > 1 ? k * (rows - 1) / (picks - 1) : 0) * row;
        read(at, head);
        if (head < row) read(at + row - 1, 1);
    }
    // Bytes past the last whole row: their end.
    const uint64_t rest = size - rows * row, tail = rest < head ? rest : head;
    if (tail) read(size - tail, tail);
    return s;
}

}  // namespace kxfuzz
