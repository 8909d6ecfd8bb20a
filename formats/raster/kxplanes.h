// kxplanes: the format modules' one checked byte allocator (a work block
// through the checked size) and, for the planar formats (SGI, FBM, QRT,
// Scitex CT, CVP), the moves of one plane line into one component of
// interleaved pixels and back.
#pragma once

#include <cstdint>

#include "core/kxlib.h"

// A block of size bytes (at least one) formed through KXSUP_CheckSize: none
// when the size does not fit or memory runs out, and then *err, when given,
// says which (the checked size's 15 or 3, or 3).
KXVecBlock KXF_AllocBlock(uint64_t size, bool clear = false, uint32_t* err = nullptr);

// count samples of sampleBytes (1 or 2) from a plane line into the pixels,
// one sample every pixelBytes bytes: the caller points pixels at the
// component. KXF_PixelsToPlane is the way back.
void KXF_PlaneToPixels(const uint8_t* plane, uint8_t* pixels, uint32_t count, uint32_t sampleBytes, uint32_t pixelBytes);
// Three plane lines of 8-bit samples into count RGB pixels in one pass:
// what three KXF_PlaneToPixels calls at a stride of 3 make.
void KXF_ThreePlanesToPixels(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* pixels, uint32_t count);
void KXF_PixelsToPlane(const uint8_t* pixels, uint8_t* plane, uint32_t count, uint32_t sampleBytes, uint32_t pixelBytes);
