// kxoTIFFInternal: what the TIFF module's files share among themselves
// beyond kxoTIFF.h: the libtiff opener, the default transfer curve, the
// orientation names, and the seam through which the tests watch and steer
// the reader.
#pragma once

#include <tiffio.h>

#include <cstdint>

struct KXTiffLayout;

// A libtiff handle on path (mode as TIFFOpen takes it) whose errors and
// warnings go to handler and whose single allocations stay within the
// library's size limit. Null when the file cannot be opened. With fd (not
// -1) the handle works on a duplicate of that open file from its start and
// path only names it: an own temporary file has no name in the folder.
TIFF* KXTIFF_Open(const char* path, const char* mode, TIFFErrorHandlerExtR handler, int fd = -1);

// The default transfer curve, gamma 2.2, at entries points (at least 2)
// from 0 to 65535, in an AllocVec block; null without memory.
uint16_t* KXTIFF_NewGamma22Curve(uint32_t entries);

// A colour map of n entries a component (at most 256) as an 8-bit
// palette of n RGB triples: the high byte of each 16-bit value, which
// gives v back from maps written as v x 257 (TIFF's full scale) and as
// v x 256 alike; a map whose values all fit in 8 bits (some writers store
// the 8-bit values themselves) is taken as it stands, as libtiff's own
// RGBA reader does.
void KXTIFF_MapToPalette(const uint16_t* red, const uint16_t* green, const uint16_t* blue, uint32_t n, uint8_t* palette);

// Colours stored multiplied by their alpha (associated alpha) divided out
// again, as a picture with an alpha map holds them: the three samples of
// each of n pixels (rgb, sampleBytes 1 or 2 each, 16-bit samples
// big-endian when big, as the alpha's) become c x max / a, rounded, at
// most max. A pixel of alpha 0 keeps what it holds.
void KXTIFF_Unpremultiply(uint8_t* rgb, const uint8_t* alpha, uint64_t n, uint32_t sampleBytes, bool big);

// n one-bit samples (most significant bit first) as bytes of 0 or 255,
// step bytes apart in out: 1 for samples side by side, 3 for one
// component of RGB pixels (1-bit RGB has no grey levels to keep).
void KXTIFF_BitsToBytes(const uint8_t* bits, uint64_t n, uint8_t* out, uint32_t step);

// n pixels of four one-bit samples side by side (R, G, B and alpha, most
// significant bit first) as 24-bit RGB in rgb and an 8-bit alpha map in
// alpha, each sample 0 or 255. Associated alpha needs nothing divided
// out: an alpha of 0 or full leaves the colours as they are.
void KXTIFF_BitsToRgba(const uint8_t* bits, uint64_t n, uint8_t* rgb, uint8_t* alpha);

// Whether the page has samples beside its colours that no road of the
// reader reads: extra samples on any page but RGB (grey and palette, and
// CMYK, Lab or YCbCr as well; only RGB keeps its alpha), and a second
// sample of any page of two (grey with alpha). The own strip reader
// refuses such a page (15), and its refusal stands as the last road's.
bool KXTIFF_ExtraSamplesUnread(const KXTiffLayout& l);

// The checked size of a buffer of a x b x c bytes for a page's pixels, as
// KXSUP_CheckSize gives it, except that a count beyond 32 bits is refused
// as memory that is not there (3), as one over the size limit is: a
// picture of more than 4 GiB is only a larger one, and the limit can be
// raised to no more than that.
uint32_t KXTIFF_Room(uint32_t* out, uint64_t a, uint64_t b = 1, uint64_t c = 1);

// The names of the Orientation values 1 to 8, as the metadata texts and
// the log give them.
extern const char* const KXTIFF_OrientationNames[8];

// A strip's byte count that the file does not list (its list of counts is
// shorter than its offsets'): the pre-parser fills the rest of the table
// with it.
constexpr uint32_t KXTIFF_UNLISTED_LENGTH = 0xFFFFFFFFu;

// ---- the tests' seam -------------------------------------------------------
// What the reader's loads went through, and libtiff failures asked for so
// that the fall-backs can be driven. A test declares one around its loads;
// while it lives, every load in the process reports to it (and the seam
// before it is back when it goes). Without one, loads record nothing.
struct KXTiffTestSeam {
    enum Road : uint32_t { ROAD_NONE = 0, ROAD_OWN = 1, ROAD_LIBTIFF = 2, ROAD_FALLBACK1 = 3, ROAD_FALLBACK2 = 4,
                           ROAD_FALLBACK3 = 5, ROAD_OWN_LAST = 6, ROAD_THUMBNAIL = 7 };
    // The road of the last load.
    uint32_t LastRoad = ROAD_NONE;
    // The copies the fall-backs of the last load made.
    uint32_t Copies = 0;
    // The tiles libtiff's road decoded, and the rows of them it asked for,
    // in every load while the seam lives.
    uint64_t Tiles = 0, TileRows = 0;
    // The runs of a colour profile's transform libtiff's road made, in
    // every load while the seam lives.
    uint64_t ColourRuns = 0;
    // The bytes libtiff's road cleared in its tile and unit buffers before
    // decoding into them, in every load while the seam lives.
    uint64_t Cleared = 0;
    // A libtiff decode of a file whose name contains one of these texts
    // fails as if libtiff could not decode it.
    const char* FailLibtiffOn[4] = {};

    KXTiffTestSeam();
    ~KXTiffTestSeam();
    KXTiffTestSeam(const KXTiffTestSeam&) = delete;
    KXTiffTestSeam& operator=(const KXTiffTestSeam&) = delete;

private:
    KXTiffTestSeam* Previous;
};

// The seam in force, null in production.
KXTiffTestSeam* KXTIFF_TestSeam();
