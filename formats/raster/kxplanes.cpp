// kxplanes: plane lines and interleaved pixels (see kxplanes.h).
#include "formats/raster/kxplanes.h"

#include <cstring>

// A size of 0 asks for one byte, so an empty request still gets a block; no allocation is made
// when the size check fails, and that code or KXERR_NOMEMORY reaches err only when err is given.
KXVecBlock KXF_AllocBlock(uint64_t size, bool clear, uint32_t* err) {
    uint32_t n = 0, code = KXSUP_CheckSize(&n, size ? size : 1);
    KXVecBlock block;
    if (code == KXERR_NONE && !(block = KXVecBlock(static_cast<uint8_t*>(AllocVec(n, clear ? MEMF_CLEAR : MEMF_ANY)))))
        code = KXERR_NOMEMORY;
    if (err) *err = code;
    return block;
}

// The common strides get loops of their own, so that the compiler sees a
// constant step.
void KXF_PlaneToPixels(const uint8_t* plane, uint8_t* pixels, uint32_t count, uint32_t sampleBytes, uint32_t pixelBytes) {
    // Two-byte samples are copied as they stand, keeping their byte order; pixelBytes is the step
    // between pixels.
    if (sampleBytes == 2) {
        for (uint32_t x = 0; x < count; ++x, plane += 2, pixels += pixelBytes) memcpy(pixels, plane, 2);
        return;
    }
    // Only the first byte of each pixel is written, so another plane is placed by passing pixels
    // offset by its channel: with pixelBytes 3 and count 2, bytes 0 and 3 are set.
    switch (pixelBytes) {
    case 1:
        memcpy(pixels, plane, count);
        break;
    case 3:
        for (uint32_t x = 0; x < count; ++x) pixels[3 * (size_t)x] = plane[x];
        break;
    case 4:
        for (uint32_t x = 0; x < count; ++x) pixels[4 * (size_t)x] = plane[x];
        break;
    default:
        for (uint32_t x = 0; x < count; ++x) pixels[(size_t)pixelBytes * x] = plane[x];
    }
}

void KXF_ThreePlanesToPixels(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* pixels, uint32_t count) {
    for (uint32_t x = 0; x < count; ++x, pixels += 3) {
        pixels[0] = r[x];
        pixels[1] = g[x];
        pixels[2] = b[x];
    }
}

// The reverse of KXF_PlaneToPixels: reads the first sampleBytes of each pixel.
void KXF_PixelsToPlane(const uint8_t* pixels, uint8_t* plane, uint32_t count, uint32_t sampleBytes, uint32_t pixelBytes) {
    if (sampleBytes == 2) {
        for (uint32_t x = 0; x < count; ++x, plane += 2, pixels += pixelBytes) memcpy(plane, pixels, 2);
        return;
    }
    switch (pixelBytes) {
    case 1:
        memcpy(plane, pixels, count);
        break;
    case 3:
        for (uint32_t x = 0; x < count; ++x) plane[x] = pixels[3 * (size_t)x];
        break;
    default:
        for (uint32_t x = 0; x < count; ++x) plane[x] = pixels[(size_t)pixelBytes * x];
    }
}
