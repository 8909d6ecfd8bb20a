// The TIFF reader's strips and tiles that libtiff decodes short, sizes by
// a rounded line or puts in the wrong place, and grey with a colour map:
// JPEG units whose streams hold fewer rows than the unit (libtiff's own
// decoding and its RGBA reader); subsampled YCbCr strips that hold their
// rows times libtiff's rounded-down line; YCbCr tiles cut by the picture's
// right edge, against their samples turned to RGB here; grey of 1 to 8
// bits with a colour map in every compression; and the bytes the RGBA
// reader clears of a picture one row tall in tiles of 256 rows. The files
// are made here through libtiff (its JPEG streams, raw strips and tiles),
// the reported files beside them.
#include <tiffio.h>

#include <cmath>
#include <functional>
#include <random>

#include "formats/libraries/kxoTIFFInternal.h"
#include "tiff_helpers.h"

namespace {

using namespace tifftest;

std::string Fixture(const std::string& name) { return std::string(KX_SOURCE_DIR) + "/tests/fixtures/tiff/" + name; }

// The samples of the raw strips (or tiles) of a file, each as stored.
std::vector<Bytes> RawUnits(const std::string& path) {
    std::vector<Bytes> units;
    TIFFSetWarningHandler(nullptr);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return units;
    const bool tiled = TIFFIsTiled(t) != 0;
    const uint32_t n = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    for (uint32_t u = 0; u < n; ++u) {
        uint64_t* counts = nullptr;
        TIFFGetField(t, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts);
        Bytes raw(counts ? (size_t)counts[u] : 0);
        const tmsize_t got = tiled ? TIFFReadRawTile(t, u, raw.data(), (tmsize_t)raw.size())
                                   : TIFFReadRawStrip(t, u, raw.data(), (tmsize_t)raw.size());
        if (got != (tmsize_t)raw.size()) raw.clear();
        units.push_back(raw);
    }
    TIFFClose(t);
    return units;
}

// ---- JPEG units short of rows -----------------------------------------------

// A JPEG stream with its own tables (no JPEGTables tag needed) of a picture
// of w x h: grey, or YCbCr in 2 x 2 blocks made from RGB. Each seed gives
// other smooth samples.
Bytes JpegStream(uint32_t w, uint32_t h, bool colour, uint32_t seed) {
    const std::string path = TempPath("stream.tif");
    const uint16_t spp = colour ? 3 : 1;
    TIFF* t = NewTiff(path, w, h, spp, 8, colour ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISBLACK, COMPRESSION_JPEG, false);
    if (!t) return {};
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(t, TIFFTAG_JPEGTABLESMODE, 0);
    if (colour) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    Bytes px((size_t)w * h * spp);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t s = 0; s < spp; ++s)
                px[((size_t)y * w + x) * spp + s] = (uint8_t)(40 + seed * 50 + x * 3 + y * 2 + s * 30);
    const bool written = TIFFWriteEncodedStrip(t, 0, px.data(), (tmsize_t)px.size()) >= 0;
    TIFFClose(t);
    Bytes stream;
    if (written && (t = TIFFOpen(path.c_str(), "r"))) {
        stream.resize((size_t)TIFFRawStripSize(t, 0));
        if (TIFFReadRawStrip(t, 0, stream.data(), (tmsize_t)stream.size()) != (tmsize_t)stream.size()) stream.clear();
        TIFFClose(t);
    }
    remove(path.c_str());
    return stream;
}

// The width and height a JPEG stream's frame header gives; false without one.
bool StreamSize(const Bytes& s, uint32_t* w, uint32_t* h) {
    for (size_t i = 0; i + 9 < s.size(); ++i)
        if (s[i] == 0xFF && (s[i + 1] == 0xC0 || s[i + 1] == 0xC1)) {
            *h = (uint32_t)(s[i + 5] << 8 | s[i + 6]);
            *w = (uint32_t)(s[i + 7] << 8 | s[i + 8]);
            return true;
        }
    return false;
}

// What libtiff's JPEG codec makes of a stream alone, as the one strip of a
// picture of the stream's own size: its rows of grey or RGB samples.
Bytes DecodeStream(const Bytes& stream, bool colour) {
    uint32_t w = 0, h = 0;
    if (!StreamSize(stream, &w, &h)) return {};
    const std::string path = TempPath("alone.tif");
    const uint16_t photometric = colour ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISBLACK;
    TIFF* t = NewTiff(path, w, h, colour ? 3 : 1, 8, photometric, COMPRESSION_JPEG, false);
    if (!t) return {};
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(t, TIFFTAG_JPEGTABLESMODE, 0);
    const bool written = TIFFWriteRawStrip(t, 0, const_cast<uint8_t*>(stream.data()), (tmsize_t)stream.size()) >= 0;
    TIFFClose(t);
    Bytes rows;
    if (written && (t = TIFFOpen(path.c_str(), "r"))) {
        if (colour) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        rows.resize((size_t)w * h * (colour ? 3 : 1));
        if (TIFFReadEncodedStrip(t, 0, rows.data(), (tmsize_t)rows.size()) != (tmsize_t)rows.size()) rows.clear();
        TIFFClose(t);
    }
    remove(path.c_str());
    return rows;
}

struct JpegCase {
    const char* name;
    const char* fixture;  // a reported file; else made from the rest
    uint32_t w, h;
    bool colour;
    uint32_t tile;         // tiles of tile x tile; 0 for strips
    uint32_t rowsPerStrip;
    uint32_t shortUnit, shortRows;  // the unit whose stream holds only shortRows rows
};

// A picture of JPEG units, each stream as tall as its unit (a strip's
// rows, a tile's whole height) but one.
bool WriteJpegUnits(const std::string& path, const JpegCase& c) {
    TIFF* t = NewTiff(path, c.w, c.h, c.colour ? 3 : 1, 8, c.colour ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISBLACK,
                      COMPRESSION_JPEG, false);
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_JPEGTABLESMODE, 0);
    if (c.tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, c.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, c.tile);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, c.rowsPerStrip);
    }
    const uint32_t unitW = c.tile ? c.tile : c.w, unitH = c.tile ? c.tile : c.rowsPerStrip;
    const uint32_t across = (c.w + unitW - 1) / unitW, down = (c.h + unitH - 1) / unitH;
    bool ok = true;
    for (uint32_t u = 0; u < across * down && ok; ++u) {
        const uint32_t rows = c.tile ? c.tile : std::min(unitH, c.h - u * unitH);
        Bytes s = JpegStream(unitW, u == c.shortUnit ? c.shortRows : rows, c.colour, u + 1);
        ok = !s.empty() && (c.tile ? TIFFWriteRawTile(t, u, s.data(), (tmsize_t)s.size())
                                   : TIFFWriteRawStrip(t, u, s.data(), (tmsize_t)s.size())) >= 0;
    }
    TIFFClose(t);
    return ok;
}

// A JPEG strip or tile whose stream holds fewer rows than the unit shows
// what the stream holds and black below it, never the rows of the unit
// decoded before it: libtiff's JPEG codec decodes the rows the stream has
// and only warns. Strips and grey tiles go through libtiff's RGBA reader
// (its own decoding fails at the first row a strip lacks), YCbCr tiles
// (turned to RGB by libtiff) through its own decoding, whole or cut by
// the bottom edge.
TEST(TiffUnits, JpegUnitsShortOfRowsShowBlackWhereTheyLackThem) {
    const JpegCase cases[] = {
        {"grey strips of 8 rows, the second holding 5", nullptr, 32, 32, false, 0, 8, 1, 5},
        {"YCbCr strips of 16 rows, the second holding 8", nullptr, 16, 48, true, 0, 16, 1, 8},
        {"grey tiles, the last cut by the bottom edge and holding 8 rows", nullptr, 32, 28, false, 16, 0, 3, 8},
        {"YCbCr tiles, the last cut by the bottom edge and holding 8 rows", nullptr, 32, 28, true, 16, 0, 3, 8},
        {"grey tiles, a whole tile holding 10 rows", nullptr, 32, 32, false, 16, 0, 1, 10},
        {"the reported grey strips", "jpeg-strip-three-rows-short-grey.tif", 32, 32, false, 0, 8, 1, 5},
        {"the reported YCbCr strips", "jpeg-strip-rows-short-ycbcr.tif", 16, 48, true, 0, 16, 1, 8},
    };
    const std::string made = TempPath("jpeg_units.tif");
    // Each row on its own: a failed check ends its row only.
    auto check = [&](const JpegCase& c) {
        const std::string path = c.fixture ? Fixture(c.fixture) : made;
        if (!c.fixture) {
            ASSERT_TRUE(WriteJpegUnits(path, c));
        }
        const std::vector<Bytes> units = RawUnits(path);
        KXTiffTestSeam seam;
        Tiff t;
        ASSERT_EQ(t.Load(path), KXERR_NONE);
        EXPECT_EQ(seam.LastRoad, (uint32_t)KXTiffTestSeam::ROAD_LIBTIFF);
        const KX_GfxBuffer* b = t.Image();
        ASSERT_EQ(b->Width, c.w);
        ASSERT_EQ(b->Height, c.h);
        const uint32_t unitW = c.tile ? c.tile : c.w, unitH = c.tile ? c.tile : c.rowsPerStrip;
        const uint32_t across = (c.w + unitW - 1) / unitW, spp = c.colour ? 3 : 1;
        ASSERT_EQ(units.size(), (size_t)across * ((c.h + unitH - 1) / unitH));
        uint32_t black = 0;
        for (uint32_t u = 0; u < units.size(); ++u) {
            uint32_t sw = 0, held = 0;
            ASSERT_TRUE(StreamSize(units[u], &sw, &held)) << "unit " << u;
            EXPECT_EQ(held < unitH, u == c.shortUnit) << "unit " << u;
            const Bytes rows = DecodeStream(units[u], c.colour);
            ASSERT_EQ(rows.size(), (size_t)sw * held * spp) << "unit " << u;
            const uint32_t x0 = u % across * unitW, y0 = u / across * unitH;
            for (uint32_t y = y0; y < std::min(c.h, y0 + unitH); ++y)
                for (uint32_t x = x0; x < std::min(c.w, x0 + unitW); ++x)
                    for (uint32_t k = 0; k < 3; ++k) {
                        const uint32_t want = y - y0 < held ? rows[((size_t)(y - y0) * sw + x - x0) * spp + k % spp] : 0;
                        ASSERT_EQ(Sample(b, y * c.w + x, (int)k), want) << "unit " << u << ", pixel " << x << "," << y;
                        black += y - y0 >= held;
                    }
        }
        EXPECT_GT(black, 0u) << "rows the short unit lacks";
    };
    for (const JpegCase& c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
    }
    remove(made.c_str());
}

// The same through the fall-backs' copy: three inks in tiles of separate
// planes, which libtiff's RGBA reader refuses, are copied into contiguous
// samples, each tile decoded only as far as the picture's rows go (a part
// of the tile, 16 of 32 rows), and the second tile of each plane holds 8.
// Its rows 8 to 11 have no ink (white), never the first tile's inks.
TEST(TiffUnits, JpegTilesShortOfRowsThroughTheCopy) {
    const uint32_t w = 40, h = 12;
    const std::string path = TempPath("jpeg_planes.tif");
    TIFF* t = NewTiff(path, w, h, 3, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_JPEG, true);
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_JPEGTABLESMODE, 0);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 32);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 32);
    bool ok = true;
    for (uint32_t u = 0; u < 6 && ok; ++u) {
        Bytes s = JpegStream(32, u % 2 ? 8 : 32, false, 2);
        ok = !s.empty() && TIFFWriteRawTile(t, u, s.data(), (tmsize_t)s.size()) >= 0;
    }
    TIFFClose(t);
    ASSERT_TRUE(ok);
    KXTiffTestSeam seam;
    Tiff r;
    ASSERT_EQ(r.Load(path), KXERR_NONE);
    EXPECT_GT(seam.Copies, 0u) << "through the copy";
    const KX_GfxBuffer* b = r.Image();
    ASSERT_EQ(b->Width, w);
    ASSERT_EQ(b->Height, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) {
                if (x >= 32 && y >= 8)
                    ASSERT_GE(Sample(b, y * w + x, k), 248u) << "no ink at " << x << "," << y;
                else
                    ASSERT_LT(Sample(b, y * w + x, k), 128u) << "ink at " << x << "," << y;
            }
    remove(path.c_str());
}

// ---- subsampled YCbCr ------------------------------------------------------------

// YCbCr as RGB by TIFF's default coefficients (0.299, 0.587, 0.114) and
// reference black and white (luma 0 to 255, chroma about 128).
void YccToRgb(int y, int cb, int cr, int rgb[3]) {
    const double v[3] = {y + 1.402 * (cr - 128), y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128), y + 1.772 * (cb - 128)};
    for (int k = 0; k < 3; ++k) rgb[k] = (int)std::lround(std::min(255.0, std::max(0.0, v[k])));
}

// Pixel (x, y) of a unit of YCbCr in blocks of hs x vs: `unit` its bytes
// (hs x vs luma samples, then Cb and Cr, a block after another and a row
// of blocks after another), unitWidth pixels wide.
void UnitPixel(const Bytes& unit, uint32_t unitWidth, uint32_t hs, uint32_t vs, uint32_t x, uint32_t y, int rgb[3]) {
    const size_t across = (unitWidth + hs - 1) / hs, block = hs * vs + 2;
    const size_t at = ((size_t)(y / vs) * across + x / hs) * block;
    YccToRgb(unit[at + (y % vs) * hs + x % hs], unit[at + block - 2], unit[at + block - 1], rgb);
}

// The pixels of a picture against the units' samples (each as long as
// libtiff's whole unit, zero past what the file holds): how many samples
// are more than 2 apart, and the first such pixel.
uint32_t FarFromSamples(const KX_GfxBuffer* b, const std::vector<Bytes>& units, uint32_t unitW, uint32_t unitH,
                        uint32_t hs, uint32_t vs, std::string* first) {
    const uint32_t across = (b->Width + unitW - 1) / unitW;
    uint32_t far = 0;
    for (uint32_t y = 0; y < b->Height; ++y)
        for (uint32_t x = 0; x < b->Width; ++x) {
            int rgb[3];
            UnitPixel(units[(y / unitH) * across + x / unitW], unitW, hs, vs, x % unitW, y % unitH, rgb);
            for (int k = 0; k < 3; ++k)
                if (std::abs((int)Sample(b, y * b->Width + x, k) - rgb[k]) > 2) {
                    if (!far++) *first = "pixel " + std::to_string(x) + "," + std::to_string(y);
                }
        }
    return far;
}

struct YccCase {
    const char* name;
    const char* fixture;  // a reported file; else made from the rest
    uint32_t w, h;
    uint16_t hs, vs;
    uint16_t compression;
    uint32_t rowsPerStrip;  // 0: tiles of 16 x 16
    bool rounded;           // strips of their rows times libtiff's line size, not whole
};

// A YCbCr picture of random samples; units[u] gets unit u's samples, as
// long as libtiff's whole unit, zero past the bytes written.
bool WriteYcc(const std::string& path, const YccCase& c, std::vector<Bytes>* units) {
    TIFF* t = NewTiff(path, c.w, c.h, 3, 8, PHOTOMETRIC_YCBCR, c.compression, false);
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, c.hs, c.vs);
    if (c.rowsPerStrip) {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, c.rowsPerStrip);
    } else {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    }
    std::mt19937 rng(c.w * 131 + c.h * 7 + c.hs * 3 + c.vs);
    const uint32_t count = c.rowsPerStrip ? TIFFNumberOfStrips(t) : TIFFNumberOfTiles(t);
    const tmsize_t line = TIFFScanlineSize(t);
    bool ok = line > 0;
    units->clear();
    for (uint32_t u = 0; u < count && ok; ++u) {
        const uint32_t rows = c.rowsPerStrip ? std::min(c.rowsPerStrip, c.h - u * c.rowsPerStrip) : 16;
        Bytes unit((size_t)(c.rowsPerStrip ? TIFFVStripSize(t, rows) : TIFFTileSize(t)));
        for (uint8_t& v : unit) v = (uint8_t)rng();
        const size_t written = c.rounded ? (size_t)rows * (size_t)line : unit.size();
        ok = (c.rowsPerStrip ? TIFFWriteEncodedStrip(t, u, unit.data(), (tmsize_t)written)
                             : TIFFWriteEncodedTile(t, u, unit.data(), (tmsize_t)written)) >= 0;
        std::fill(unit.begin() + (ptrdiff_t)written, unit.end(), 0);
        units->push_back(unit);
    }
    TIFFClose(t);
    return ok;
}

// Uncompressed strips and tiles of the reported files: each unit's samples
// as stored, as long as the whole unit (zero past what the file holds).
std::vector<Bytes> StoredUnits(const std::string& path, bool tiles) {
    std::vector<Bytes> units = RawUnits(path);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return {};
    uint32_t height = 0, rps = 0;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
    for (uint32_t u = 0; u < units.size(); ++u) {
        const uint32_t rows = tiles ? 16 : std::min(rps, height - u * rps);
        const tmsize_t whole = tiles ? TIFFTileSize(t) : TIFFVStripSize(t, rows);
        if ((tmsize_t)units[u].size() < whole) units[u].resize((size_t)whole, 0);
    }
    TIFFClose(t);
    return units;
}

// Loads the case (its fixture, or a file made of its samples at made) and
// checks every pixel against its units' samples: strips of rowsPerStrip
// rows through libtiff's road, or tiles of 16 x 16. A failed check ends
// this case only.
void ExpectYccMatchesItsSamples(const YccCase& c, const std::string& made, bool tiled) {
    const std::string path = c.fixture ? Fixture(c.fixture) : made;
    std::vector<Bytes> units;
    if (c.fixture) {
        units = StoredUnits(path, tiled);
    } else {
        ASSERT_TRUE(WriteYcc(path, c, &units));
    }
    KXTiffTestSeam seam;
    Tiff t;
    ASSERT_EQ(t.Load(path), KXERR_NONE);
    if (!tiled) {
        EXPECT_EQ(seam.LastRoad, (uint32_t)KXTiffTestSeam::ROAD_LIBTIFF);
    }
    const KX_GfxBuffer* b = t.Image();
    ASSERT_EQ(b->Width, c.w);
    ASSERT_EQ(b->Height, c.h);
    std::string first;
    EXPECT_EQ(FarFromSamples(b, units, tiled ? 16 : c.w, tiled ? 16 : c.rowsPerStrip, c.hs, c.vs, &first), 0u)
        << "samples more than 2 off, first at " << first;
}

// Subsampled YCbCr strips whose byte count is their rows times libtiff's
// line size, which it rounds down (320 of the 324 bytes of 33 x 8 pixels
// in 4 x 4 blocks), load: what the strip holds, the rest as zero, as
// libtiff's own reader shows them, uncompressed and compressed. A whole
// strip of a width that is no multiple of 4 gives its last block's colour
// too. (Lines of 1 x 2 blocks are never rounded: 1 x 2 strips of their
// rows' lines are whole.)
TEST(TiffUnits, YCbCrStripsOfRoundedLinesLoad) {
    const YccCase cases[] = {
        {"4 x 4, 33 x 8, uncompressed, rounded", nullptr, 33, 8, 4, 4, COMPRESSION_NONE, 8, true},
        {"4 x 4, 33 x 8, LZW, rounded", nullptr, 33, 8, 4, 4, COMPRESSION_LZW, 8, true},
        {"4 x 4, 35 x 16, Deflate, two strips, rounded", nullptr, 35, 16, 4, 4, COMPRESSION_ADOBE_DEFLATE, 8, true},
        {"4 x 4, 3 x 8, uncompressed, rounded", nullptr, 3, 8, 4, 4, COMPRESSION_NONE, 4, true},
        {"4 x 4, 33 x 8, uncompressed, whole", nullptr, 33, 8, 4, 4, COMPRESSION_NONE, 8, false},
        {"4 x 4, 35 x 16, LZW, whole", nullptr, 35, 16, 4, 4, COMPRESSION_LZW, 8, false},
        {"1 x 2, 33 x 8, uncompressed, rows of lines", nullptr, 33, 8, 1, 2, COMPRESSION_NONE, 8, true},
        {"the reported 4 x 4, 33 x 8", "ycbcr44-strip-scanline-rounded.tif", 33, 8, 4, 4, COMPRESSION_NONE, 8, true},
    };
    const std::string made = TempPath("ycc_strips.tif");
    for (const YccCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectYccMatchesItsSamples(c, made, false);
    }
    remove(made.c_str());
}

// YCbCr tiles cut by the picture's right edge give their samples' colours
// in every row of blocks: libtiff's put routine of 4 x 4 blocks skips too
// few bytes of the blocks past the edge of such a tile (the reported file:
// 108 of 779 pixels off, in columns 32 to 40, rows 4 to 15). Other widths
// and heights of 4 x 4, the other subsamplings, and Deflate tiles.
TEST(TiffUnits, YCbCrTilesCutByTheRightEdgeMatchTheirSamples) {
    const YccCase cases[] = {
        {"4 x 4, 33 x 17", nullptr, 33, 17, 4, 4, COMPRESSION_NONE, 0, false},
        {"4 x 4, 42 x 20", nullptr, 42, 20, 4, 4, COMPRESSION_NONE, 0, false},
        {"4 x 4, 18 x 33", nullptr, 18, 33, 4, 4, COMPRESSION_NONE, 0, false},
        {"4 x 4, 41 x 19, Deflate", nullptr, 41, 19, 4, 4, COMPRESSION_ADOBE_DEFLATE, 0, false},
        {"4 x 2, 41 x 19", nullptr, 41, 19, 4, 2, COMPRESSION_NONE, 0, false},
        {"4 x 1, 41 x 19", nullptr, 41, 19, 4, 1, COMPRESSION_NONE, 0, false},
        {"2 x 2, 41 x 19", nullptr, 41, 19, 2, 2, COMPRESSION_NONE, 0, false},
        {"2 x 1, 41 x 19", nullptr, 41, 19, 2, 1, COMPRESSION_NONE, 0, false},
        {"1 x 2, 41 x 19", nullptr, 41, 19, 1, 2, COMPRESSION_NONE, 0, false},
        {"the reported 4 x 4, 41 x 19", "ycbcr44-tiles-clipped-41x19.tif", 41, 19, 4, 4, COMPRESSION_NONE, 0, false},
    };
    const std::string made = TempPath("ycc_tiles.tif");
    for (const YccCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectYccMatchesItsSamples(c, made, true);
    }
    remove(made.c_str());
}

// ---- grey with a colour map ------------------------------------------------------

// Grey of 1, 2, 4 and 8 bits with a colour map is shown through its map in
// every compression, in strips and in tiles, as 8-bit grey always was
// (and uncompressed and PackBits strips of fewer bits): one picture, one
// answer, from the own strip reader, libtiff's own decoding or its RGBA
// reader. MinIsWhite too: the map says each value's colour. And the
// reported pair, uncompressed and Deflate.
TEST(TiffUnits, GreyWithAColourMapShowsItsMapInEveryCompression) {
    const uint32_t w = 33, h = 17;
    const std::string path = TempPath("grey_map.tif");
    // Each layout on its own: a failed check ends its layout only.
    auto check = [&](uint16_t bits, uint16_t compression, uint32_t tile, uint16_t photometric) {
        const uint32_t n = 1u << bits;
        std::vector<uint16_t> map(3 * n);
        for (uint32_t i = 0; i < n; ++i) {
            map[i] = (uint16_t)((i * 67 + 20) % 256 * 257);
            map[n + i] = (uint16_t)((i * 139 + 90) % 256 * 257);
            map[2 * n + i] = (uint16_t)((255 - i * 53 % 256) * 257);
        }
        auto value = [&](uint32_t x, uint32_t y, uint32_t) { return (x * 7 + y * 3) % n; };
        ASSERT_TRUE(WriteSamples(path, w, h, 1, bits, photometric, compression, false, 5, tile, value, [&](TIFF* t) {
            TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
        }));
        Tiff t;
        ASSERT_EQ(t.Load(path), KXERR_NONE);
        const KX_GfxBuffer* b = t.Image();
        ASSERT_EQ(b->Width, w);
        ASSERT_EQ(b->Height, h);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(Sample(b, y * w + x, k), map[k * n + value(x, y, 0)] >> 8u) << "pixel " << x << "," << y;
    };
    for (uint16_t bits : {1, 2, 4, 8})
        for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_PACKBITS, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE})
            for (uint32_t tile : {0u, 16u})
                for (uint16_t photometric : {PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_MINISWHITE}) {
                    SCOPED_TRACE(std::to_string(bits) + " bits, compression " + std::to_string(compression) +
                                 (tile ? ", tiles" : ", strips") + (photometric ? "" : ", MinIsWhite"));
                    check(bits, compression, tile, photometric);
                }
    remove(path.c_str());

    Tiff plain, deflated;
    ASSERT_EQ(plain.Load(Fixture("grey4-colourmap-none-33x17.tif")), KXERR_NONE);
    ASSERT_EQ(deflated.Load(Fixture("grey4-colourmap-deflate-33x17.tif")), KXERR_NONE);
    const KX_GfxBuffer *p = plain.Image(), *d = deflated.Image();
    ASSERT_EQ(p->Width, 33u);
    ASSERT_EQ(d->Width, 33u);
    ASSERT_EQ(d->Height, p->Height);
    uint32_t grey = 0;
    for (uint32_t i = 0; i < p->Width * p->Height; ++i) {
        for (int k = 0; k < 3; ++k) ASSERT_EQ(Sample(d, i, k), Sample(p, i, k)) << "pixel " << i;
        grey += Sample(p, i, 0) == Sample(p, i, 1) && Sample(p, i, 1) == Sample(p, i, 2);
    }
    EXPECT_LT(grey, p->Width * p->Height) << "the map's colours, not grey";
}

// ---- what the RGBA reader clears -------------------------------------------------

// A picture one row tall in tiles of 256 x 256 (Lab, which only libtiff's
// RGBA reader reads, Deflate, whose units are cleared before they are
// decoded): each tile's one row is cleared, not the whole tile (1.8 times
// the instructions of the whole load where every tile was cleared).
TEST(TiffUnits, RgbaReaderClearsTheRowsThePictureKeeps) {
    const uint32_t w = 2048;
    const std::string path = TempPath("lab_row.tif");
    ASSERT_TRUE(WriteSamples(path, w, 1, 3, 8, PHOTOMETRIC_CIELAB, COMPRESSION_ADOBE_DEFLATE, false, 0, 256,
                             [](uint32_t x, uint32_t, uint32_t s) { return s == 0 ? 40 + x % 50 : 128 + (x + s) % 20; }));
    KXTiffTestSeam seam;
    Tiff t;
    ASSERT_EQ(t.Load(path), KXERR_NONE);
    EXPECT_EQ(seam.LastRoad, (uint32_t)KXTiffTestSeam::ROAD_LIBTIFF);
    const KX_GfxBuffer* b = t.Image();
    ASSERT_EQ(b->Width, w);
    ASSERT_EQ(b->Height, 1u);
    EXPECT_GT(seam.Cleared, 0u);
    EXPECT_LE(seam.Cleared, (uint64_t)w * 3) << "bytes cleared: a row of each tile";
    remove(path.c_str());
}

}  // namespace
