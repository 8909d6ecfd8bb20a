// kxsample: an evenly sampled copy of a picture, for previews of pictures
// many times their box: a copy of a few times the box that Resize then
// averages, in place of a Resize of the whole picture (whose 12-bit steps
// misplace a side reduced thousands of times, and which first makes a
// byte-a-pixel copy of bit planes).
#pragma once

#include <cstdint>

#include "core/kxlib.h"

// A width x height copy of source (each side at most the source's): the
// pixel at the middle of each of width columns and height rows, nearest,
// no averaging. Bit planes of 1 to 8 planes come as 8-bit chunky indices
// (only the rows taken are converted), chunky 8, 24 and 48 bits as they
// are (48-bit samples in the source's byte order); palette, view mode,
// flags and alpha (index, table, or the 8- or 16-bit map sampled alike)
// go along. Pixels in pages the process never wrote (the rows of a
// picture whose file filled only its start) are zero and stay untouched.
// *result gets the copy (the caller frees it) or stays null:
// HAM (whose colours run on along the row) gives KXERR_NOHAM, a buffer
// whose data is short of its size KXERR_FILEREQUIREMENTS.
uint32_t KX_SampledCopy(const KX_GfxBuffer* source, uint32_t width, uint32_t height, KX_GfxBuffer** result);
