// TIFF pictures beyond the library's size limit say "Not enough memory."
// (3), as the README promises, whichever decoder meets the limit: the
// picture itself (libtiff's RGBA reader's 4 bytes a pixel for grey, 24- or
// 48-bit RGB), in strips, tiles or planes, and a 2 MB file of a billion
// rows at the default limit. No fall-back copies a file whose picture
// cannot be held. The files of a lowered limit load at the default.
// Pictures past 4 GiB, in files of a few kilobytes, say the same at once
// on every road (libtiff's own decoding, its RGBA reader, the own strip
// reader), also where the count wraps in 32 bits, and so does a picture
// that fits a limit raised to 4 GiB while the room to decode it does not:
// a tile past the limit (of a picture that fits, or of a small one in one
// huge tile) and a page libtiff does not open, whose directory alone
// shows a picture past the limit. A tile or row of CMYK inks past the
// limit is refused before a colour transform is made for its profile.
// Every buffer is weighed alone, as
// libtiff caps its single allocations: on each road a picture at exactly
// the limit its largest buffer needs loads, one byte below it says so at
// once, and a page in one tile of the limit itself answers at once.
#include <tiffio.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "core/colour.h"
#include "formats/libraries/kxoTIFFInternal.h"
#include "tiff_helpers.h"

namespace {

using namespace tifftest;

// A TIFF written through libtiff, its samples a pattern.
struct Made {
    uint32_t w, h;
    uint16_t samples, bits, photometric, compression;
    bool planar;
    uint32_t rowsPerStrip;  // of strips; 0 for tiles
    uint32_t tile;          // tiles of tile x tile; 0 for strips
    const Bytes* profile = nullptr;  // an ICC profile to embed
};

bool Write(const std::string& path, const Made& m) {
    TIFF* t = NewTiff(path, m.w, m.h, m.samples, m.bits, m.photometric, m.compression, m.planar);
    if (!t) return false;
    if (m.profile) TIFFSetField(t, TIFFTAG_ICCPROFILE, (uint32_t)m.profile->size(), m.profile->data());
    const uint32_t planes = m.planar ? m.samples : 1, perPixel = m.planar ? 1 : m.samples, sb = m.bits / 8;
    auto fill = [&](uint8_t* p, uint32_t x0, uint32_t y, uint32_t n, uint32_t plane) {
        for (uint32_t i = 0; i < n * perPixel * sb; ++i) {
            const uint32_t x = x0 + i / (perPixel * sb);
            p[i] = (uint8_t)(x * 7 + y * 3 + (plane + i % perPixel) * 50 + i % sb);
        }
    };
    bool ok = true;
    if (m.tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, m.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, m.tile);
        std::vector<uint8_t> tile((size_t)TIFFTileSize(t));
        for (uint32_t p = 0; p < planes && ok; ++p)
            for (uint32_t y = 0; y < m.h && ok; y += m.tile)
                for (uint32_t x = 0; x < m.w && ok; x += m.tile) {
                    for (uint32_t r = 0; r < m.tile; ++r)
                        fill(tile.data() + (size_t)r * m.tile * perPixel * sb, x, y + r, m.tile, p);
                    ok = TIFFWriteTile(t, tile.data(), x, y, 0, (uint16_t)p) >= 0;
                }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, m.rowsPerStrip);
        std::vector<uint8_t> row((size_t)TIFFScanlineSize(t));
        for (uint32_t p = 0; p < planes && ok; ++p)
            for (uint32_t y = 0; y < m.h && ok; ++y) {
                fill(row.data(), 0, y, m.w, p);
                ok = TIFFWriteScanline(t, row.data(), y, (uint16_t)p) >= 0;
            }
    }
    TIFFClose(t);
    return ok;
}

// 1 x `rows` 8-bit grey, Deflate, `perStrip` rows a strip: every strip the
// same zero rows, so all point at one stream.
Bytes TallDeflateGrey(uint32_t rows, uint32_t perStrip) {
    std::vector<uint8_t> zeros(perStrip, 0);
    uLongf size = compressBound(perStrip);
    Bytes stream(size);
    if (compress2(stream.data(), &size, zeros.data(), perStrip, 9) != Z_OK) return {};
    stream.resize(size);
    TiffBuilder t;
    t.pixels = stream;
    const uint32_t strips = (rows + perStrip - 1) / perStrip;
    t.addLong(256, 1);
    t.addLong(257, rows);
    t.addShort(258, 8);
    t.addShort(259, 8);
    t.addShort(262, 1);
    t.addLongs(273, std::vector<uint32_t>(strips, TiffBuilder::kPixels));
    t.addShort(277, 1);
    t.addLong(278, perStrip);
    t.addLongs(279, std::vector<uint32_t>(strips, (uint32_t)stream.size()));
    return t.build();
}

// The same picture in a few kilobytes: every strip (or tile) of every
// plane points at one block, libtiff's compression of a strip (tile) of
// zero samples. m.w x m.h may be of any size.
bool WriteShared(const std::string& path, const Made& m, uint16_t extra = 0) {
    Made unit = m;
    unit.w = m.tile ? m.tile : m.w;
    unit.h = m.tile ? m.tile : m.rowsPerStrip;
    unit.rowsPerStrip = unit.h;
    unit.tile = 0;
    unit.planar = false;
    unit.samples = m.planar ? 1 : m.samples;
    unit.photometric = unit.samples == 1 ? PHOTOMETRIC_MINISBLACK : m.photometric;
    Bytes block;
    {
        TIFF* t = NewTiff(path, unit.w, unit.h, unit.samples, unit.bits, unit.photometric, unit.compression, false);
        if (!t) return false;
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, unit.h);
        if (extra && unit.samples == m.samples) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
        std::vector<uint8_t> zeros((size_t)TIFFStripSize(t), 0);
        const bool written = TIFFWriteEncodedStrip(t, 0, zeros.data(), (tmsize_t)zeros.size()) >= 0;
        TIFFClose(t);
        if (!written) return false;
        t = TIFFOpen(path.c_str(), "r");
        if (!t) return false;
        block.resize((size_t)TIFFRawStripSize(t, 0));
        const bool read = TIFFReadRawStrip(t, 0, block.data(), (tmsize_t)block.size()) == (tmsize_t)block.size();
        TIFFClose(t);
        if (!read) return false;
    }
    const uint64_t planes = m.planar ? m.samples : 1;
    const uint64_t units = planes * (m.tile ? (uint64_t)((m.w + m.tile - 1) / m.tile) * ((m.h + m.tile - 1) / m.tile)
                                            : (m.h + m.rowsPerStrip - 1) / m.rowsPerStrip);
    TiffBuilder t;
    t.pixels = block;
    t.addLong(256, m.w);
    t.addLong(257, m.h);
    t.addShorts(258, std::vector<uint32_t>(m.samples, m.bits));
    t.addShort(259, m.compression);
    t.addShort(262, m.photometric);
    if (!m.tile) t.addLongs(273, std::vector<uint32_t>(units, TiffBuilder::kPixels));
    t.addShort(277, m.samples);
    if (!m.tile) {
        t.addLong(278, m.rowsPerStrip);
        t.addLongs(279, std::vector<uint32_t>(units, (uint32_t)block.size()));
    }
    t.addShort(284, m.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    if (m.tile) {
        t.addLong(322, m.tile);
        t.addLong(323, m.tile);
        t.addLongs(324, std::vector<uint32_t>(units, TiffBuilder::kPixels));
        t.addLongs(325, std::vector<uint32_t>(units, (uint32_t)block.size()));
    }
    if (extra) t.addShort(338, extra);
    return KXT_WriteBytes(path, t.build());
}

// A picture for the own strip reader (uncompressed or PackBits, one strip
// of all rows) cut after its first row: zero samples, packed when
// `packbits`. The strip's byte count is the whole picture's (as far as a
// LONG holds it).
Bytes CutOwn(uint32_t w, uint32_t h, uint32_t bits, uint32_t photometric, bool packbits) {
    const uint64_t rowBytes = ((uint64_t)w * bits + 7) / 8;
    TiffBuilder t;
    if (packbits) {
        for (uint64_t left = rowBytes; left; left -= left < 128 ? left : 128) {
            t.pixels.push_back((uint8_t)(257 - (left < 128 ? left : 128)));  // a run of zeros
            t.pixels.push_back(0);
        }
    } else {
        t.pixels.assign(rowBytes, 0);
    }
    t.addLong(256, w);
    t.addLong(257, h);
    t.addShort(258, bits);
    t.addShort(259, packbits ? 32773 : 1);
    t.addShort(262, photometric);
    t.addLong(273, TiffBuilder::kPixels);
    t.addShort(277, 1);
    t.addLong(278, h);
    const uint64_t whole = rowBytes * h;
    t.addLong(279, whole > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)whole);
    return t.build();
}

struct Case {
    const char* name;
    std::function<bool(const std::string&)> make;
    uint32_t limit;  // 0: the default
    bool loads;      // loads at the default limit (the lowered ones' files)
    const char* maxBuffer = nullptr;  // KAXON5_MAX_BUFFER during the load
    Settings settings = {};
};

auto Writing(const Made& m) {
    return [m](const std::string& path) { return Write(path, m); };
}

auto Sharing(const Made& m, uint16_t extra = 0) {
    return [m, extra](const std::string& path) { return WriteShared(path, m, extra); };
}

auto Cut(uint32_t w, uint32_t h, uint32_t bits, uint32_t photometric, bool packbits) {
    return [=](const std::string& path) { return KXT_WriteBytes(path, CutOwn(w, h, bits, photometric, packbits)); };
}

auto Fixture(const char* name) {
    return [name](const std::string& path) {
        return KXT_WriteBytes(path, KXT_ReadBytes(std::string(KX_SOURCE_DIR) + "/tests/fixtures/tiff/" + name));
    };
}

// 16 x 16 8-bit grey in one tileW x tileL tile, Deflate, whose data is one
// tile row of zeros: no more than the tile's first row.
auto OneTile(uint32_t tileW, uint32_t tileL) {
    return [=](const std::string& path) {
        std::vector<uint8_t> zeros(tileW, 0);
        uLongf size = compressBound(tileW);
        Bytes stream(size);
        if (compress2(stream.data(), &size, zeros.data(), tileW, 9) != Z_OK) return false;
        TIFF* t = NewTiff(path, 16, 16, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, false);
        if (!t) return false;
        TIFFSetField(t, TIFFTAG_TILEWIDTH, tileW);
        TIFFSetField(t, TIFFTAG_TILELENGTH, tileL);
        const bool written = TIFFWriteRawTile(t, 0, stream.data(), (tmsize_t)size) == (tmsize_t)size;
        TIFFClose(t);
        return written;
    };
}

TEST(TiffSizeLimit, PicturesBeyondTheLimitSayNotEnoughMemory) {
    const uint32_t mib = 1u << 20;
    const std::string icc = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
    const Bytes profile = KXT_ReadBytes(icc);
    ASSERT_FALSE(profile.empty()) << icc << " missing: Ghostscript's profile (./test.sh installs ghostscript: tools/deps.sh)";
    const Bytes* p = &profile;
    const Case cases[] = {
        // The RGBA reader's raster: 1.2 MB for a grey picture of 300 KB.
        {"grey 8-bit LZW", Writing({600, 500, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, false, 16, 0}), mib, true},
        {"RGB 8-bit LZW", Writing({700, 500, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, false, 16, 0}), mib, true},
        {"RGB 8-bit LZW, tiles", Writing({700, 500, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, false, 0, 64}), mib, true},
        {"RGB 8-bit Deflate, planes", Writing({700, 500, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, true, 16, 0}), mib,
         true},
        {"RGB 16-bit LZW", Writing({400, 500, 3, 16, PHOTOMETRIC_RGB, COMPRESSION_LZW, false, 16, 0}), mib, true},
        {"grey 8-bit Deflate, 1 x 400,000", Writing({1, 400000, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, false,
                                                   100000, 0}),
         mib, true},
        // The picture fits, the tile it is read from does not: 16-bit CMYK
        // (8 bytes a pixel stored, 6 in the picture), 32-bit RGB (12, 6).
        {"CMYK 16-bit LZW, 384 x 384 in one tile", Writing({384, 384, 4, 16, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW, false, 0,
                                                            384}),
         mib, true},
        {"RGB 32-bit LZW, 320 x 320 in one tile",
         Writing({320, 320, 3, 32, PHOTOMETRIC_RGB, COMPRESSION_LZW, false, 0, 320}), mib, true},
        // CMYK with a profile (4 bytes a pixel stored, 3 in the picture):
        // the tile, or the one row of inks, is weighed before the profile's
        // transform is made.
        {"CMYK 8-bit LZW with a profile, 384 x 384 in one tile",
         Writing({384, 384, 4, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW, false, 0, 384, p}), 500000, true},
        {"CMYK 8-bit LZW with a profile, 100,000 x 1",
         Writing({100000, 1, 4, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW, false, 1, 0, p}), 350000, true},
        // 2 MB of Deflate: the RGBA reader's raster is 4 GB.
        {"grey 8-bit Deflate, 1 x 1,000,000,000",
         [](const std::string& path) { return KXT_WriteBytes(path, TallDeflateGrey(1000000000, 1000000)); }, 0, false},
        // Past 4 GiB. Grey without a colour map goes to the RGBA reader:
        // 6.4 GB as 24-bit RGB (2.15 GB as 8-bit).
        {"grey 8-bit Deflate, 46341 x 46341",
         Sharing({46341, 46341, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, false, 64, 0}), 0, false},
        {"RGB 8-bit Deflate, 40000 x 40000",
         Sharing({40000, 40000, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, false, 16, 0}), 0, false},
        {"RGB 8-bit LZW, 40000 x 40000, tiles", Sharing({40000, 40000, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, false, 0, 1024}),
         0, false},
        {"RGB 8-bit Deflate, 40000 x 40000, planes",
         Sharing({40000, 40000, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, true, 16, 0}), 0, false},
        {"RGB 8-bit LZW, 40000 x 40000, tiles in planes",
         Sharing({40000, 40000, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, true, 0, 1024}), 0, false},
        {"RGB 16-bit LZW, 30000 x 30000", Sharing({30000, 30000, 3, 16, PHOTOMETRIC_RGB, COMPRESSION_LZW, false, 16, 0}), 0,
         false},
        {"RGBA 8-bit Deflate, 40000 x 40000",
         Sharing({40000, 40000, 4, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, false, 16, 0}, EXTRASAMPLE_UNASSALPHA), 0,
         false},
        {"RGBA 1-bit LZW, 40000 x 40000", Sharing({40000, 40000, 4, 1, PHOTOMETRIC_RGB, COMPRESSION_LZW, false, 64, 0},
                                                  EXTRASAMPLE_UNASSALPHA),
         0, false},
        {"grey 8-bit LZW, 40000 x 40000, tiles", Sharing({40000, 40000, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, false, 0,
                                                          1024}),
         0, false},
        // 16-bit grey of a billion rows: 6 GB as 48-bit RGB.
        {"grey 16-bit Deflate, 1 x 1,000,000,000 (the issue's file)",
         [](const std::string& path) {
             return KXT_WriteBytes(path, KXT_ReadBytes(std::string(KX_SOURCE_DIR) +
                                                       "/tests/fixtures/tiff/grey16-1x1e9-deflate.tif"));
         },
         0, false},
        // 8-bit grey of 4,294,000,000 rows, a million a strip, which libtiff
        // does not open: its directory alone says the picture is past the
        // limit, as 8-bit grey or as bit planes.
        {"grey 8-bit Deflate, 1 x 4,294,000,000, not opened by libtiff", Fixture("grey8-1x4294000000.tif"), 0, false},
        // A picture of 16 x 16 in one tile that the decoders read whole: a
        // tile past 32 bits, and one just past the limit.
        {"grey 8-bit Deflate, 16 x 16 in one 65536 x 65536 tile", Fixture("one-tile-past-limit.tif"), 0, false},
        {"grey 8-bit Deflate, 16 x 16 in one 32768 x 65552 tile", OneTile(32768, 65552), 0, false},
        {"grey 16-bit Deflate, 40000 x 40000, made 8-bit",
         Sharing({40000, 40000, 1, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, false, 16, 0}), 0, false, nullptr,
         {{"GRAYDEPTH16", "8"}}},
        // Counts that wrap in 32 bits to a few kilobytes.
        {"RGB 8-bit Deflate, 65536 x 21846 (2^32 + 128 KiB)",
         Sharing({65536, 21846, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, false, 16, 0}), 0, false},
        // The own strip reader's road, a cut file of one row.
        {"grey 8-bit PackBits, 65536 x 65537 (2^32 + 64 KiB)", Cut(65536, 65537, 8, PHOTOMETRIC_MINISBLACK, true), 0, false},
        {"bilevel uncompressed, 32768 x 1048577 (2^32 + 4 KiB)", Cut(32768, 1048577, 1, PHOTOMETRIC_MINISWHITE, false), 0,
         false},
        {"grey 8-bit uncompressed, 70000 x 70000", Cut(70000, 70000, 8, PHOTOMETRIC_MINISBLACK, false), 0, false},
        // The limit raised to 4 GiB: the picture fits, the room to decode it
        // does not (16-bit samples before they are made 8-bit; the RGBA
        // reader's 4 bytes a pixel).
        {"grey 16-bit Deflate, 1 x 2,500,000,000, made 8-bit, at 4 GiB",
         Sharing({1, 2500000000u, 1, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, false, 10000000, 0}), 0, false,
         "4G", {{"GRAYDEPTH16", "8"}}},
        {"grey 8-bit Deflate, 1 x 1,073,741,825, at 4 GiB (RGBA room 2^32 + 4)",
         Sharing({1, 1073741825u, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, false, 10000000, 0}), 0, false,
         "4G"},
    };
    const std::string path = TempPath("limit.tif");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.make(path));
        if (c.loads) {
            Tiff t;
            ASSERT_EQ(t.Load(path), KXERR_NONE) << "at the default limit";
        }
        if (c.limit) KXSUP_SetSizeLimit(c.limit);
        if (c.maxBuffer) {
            setenv(KAXON5_MAX_BUFFER_ENV, c.maxBuffer, 1);
            KXSUP_ResetSizeLimit();
        }
        KXTiffTestSeam seam;
        Tiff t(c.settings);
        const uint64_t transforms = KXSUP_CMSTransformsMade();
        const auto start = std::chrono::steady_clock::now();
        const uint32_t code = t.Load(path);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (c.maxBuffer) unsetenv(KAXON5_MAX_BUFFER_ENV);
        KXSUP_ResetSizeLimit();
        EXPECT_EQ(code, KXERR_NOMEMORY);
        EXPECT_LT(seconds, 1.0) << "the refusal comes at once";
        EXPECT_EQ(t.Image(), nullptr);
        EXPECT_EQ(seam.Copies, 0u) << "a fall-back copied a file whose picture cannot be held";
        EXPECT_EQ(KXSUP_CMSTransformsMade(), transforms) << "a colour transform made for a page refused";
    }
    remove(path.c_str());
}

// A page in one tile of exactly the limit (2 GiB) is not past it: its tile
// is weighed alone, as libtiff weighs its own allocations. Its data, one
// row of the tile, cannot give the tile: it says so or that the memory is
// short, at once and without a copy.
TEST(TiffSizeLimit, OneTileOfTheLimitItselfAnswersAtOnce) {
    const std::string path = TempPath("tile_at_limit.tif");
    ASSERT_TRUE(OneTile(32768, 65536)(path));
    KXTiffTestSeam seam;
    Tiff t;
    const auto start = std::chrono::steady_clock::now();
    const uint32_t code = t.Load(path);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(code == KXERR_DECODE || code == KXERR_NOMEMORY) << code;
    EXPECT_LT(seconds, 1.0) << "the answer comes at once";
    EXPECT_EQ(t.Image(), nullptr);
    EXPECT_EQ(seam.Copies, 0u);
    remove(path.c_str());
}

// Every road loads a picture at exactly the size limit that its largest
// buffer needs, with the pixels it has at the default limit, and one byte
// below it says "Not enough memory." at once, without a copy: each buffer
// is weighed alone, never the picture beside a tile, and no working
// buffer is larger than the limit when the picture fits. The own strip
// reader's 8-bit grey, bit planes, 16-bit grey made 8-bit and 24-bit RGB;
// libtiff's roads over tiles (RGB, RGBA, 16- and 32-bit RGB, JPEG's YCbCr,
// 64-bit floating point in tiles far taller than the picture), in
// separate planes (RGB, CMYK), a picture in one tile of its size or in one
// much larger, and the RGBA reader's raster of 4 bytes a pixel (8-bit grey
// in tiles); and CMYK with a profile, in tiles, strips and planes. At any
// limit each tile is decoded once, no further than the picture's rows,
// and a page makes at most one colour transform, run on hundreds of
// pixels at a time (also where the picture is one pixel wide). Separate
// planes that only a copy into contiguous samples makes readable are
// weighed as the road that reads the copy holds them: three 8-bit inks as
// 24-bit RGB, 8-bit Lab as the RGBA reader's raster.
TEST(TiffSizeLimit, EachRoadLoadsAtItsBound) {
    const uint32_t mib = 1u << 20;
    const std::string icc = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
    const Bytes profile = KXT_ReadBytes(icc);
    ASSERT_FALSE(profile.empty()) << icc << " missing: Ghostscript's profile (./test.sh installs ghostscript: tools/deps.sh)";
    const Bytes* p = &profile;
    struct Fits {
        const char* name;
        std::function<bool(const std::string&)> make;
        uint32_t bound, w, h;
        Settings settings = {};
        uint32_t copies = 0;  // the fall-backs' copies that the load at the bound reads through
    };
    // JPEG's YCbCr, written from RGB rows.
    auto jpegTiles = [](const std::string& path) {
        TIFF* t = NewTiff(path, 300, 200, 3, 8, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, false);
        if (!t) return false;
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 64);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 64);
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        std::vector<uint8_t> tile((size_t)TIFFTileSize(t));
        bool ok = true;
        for (uint32_t y = 0; y < 200 && ok; y += 64)
            for (uint32_t x = 0; x < 300 && ok; x += 64) {
                for (size_t i = 0; i < tile.size(); ++i)
                    tile[i] = (uint8_t)((x + i / 3 % 64) * 3 + (y + i / 192) * 5 + i % 3 * 70);
                ok = TIFFWriteTile(t, tile.data(), x, y, 0, 0) >= 0;
            }
        TIFFClose(t);
        return ok;
    };
    const Fits cases[] = {
        {"grey 8-bit, 1024 x 1024", Writing({1024, 1024, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, false, 64, 0}), mib,
         1024, 1024},
        {"bilevel, 8192 x 1024", Writing({8192, 1024, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, false, 64, 0}), mib,
         8192, 1024},
        {"grey 16-bit made 8-bit, 1024 x 1024",
         Writing({1024, 1024, 1, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, false, 64, 0}), mib, 1024, 1024,
         {{"GRAYDEPTH16", "8"}}},
        {"RGB 8-bit, 512 x 512", Writing({512, 512, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, false, 64, 0}), 3 * mib / 4,
         512, 512},
        // The picture, 600 x 582 x 3, beside a 256 x 256 tile; in one tile
        // of its size; in tiles of separate planes.
        {"RGB 8-bit Deflate, 600 x 582 in 256 x 256 tiles", Fixture("rgb600x582-tiles256.tif"), 600 * 582 * 3, 600, 582},
        {"RGB 8-bit Deflate, 512 x 512 in one tile", Fixture("rgb512-one-tile.tif"), 512 * 512 * 3, 512, 512},
        {"RGB 8-bit Deflate, 700 x 490 in 256 x 256 tiles of separate planes", Fixture("rgb700x490-planes-tiles256.tif"),
         700 * 490 * 3, 700, 490},
        // The tile, far larger than its picture.
        {"grey 8-bit Deflate, 16 x 16 in one 1024 x 1024 tile",
         Writing({16, 16, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, false, 0, 1024}), mib, 16, 16},
        {"RGBA 8-bit Deflate, 300 x 200 in 64 x 64 tiles",
         Writing({300, 200, 4, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, false, 0, 64}), 300 * 200 * 3, 300, 200},
        {"RGB 16-bit LZW, 300 x 200 in 64 x 64 tiles",
         Writing({300, 200, 3, 16, PHOTOMETRIC_RGB, COMPRESSION_LZW, false, 0, 64}), 300 * 200 * 6, 300, 200},
        {"RGB 32-bit LZW, 300 x 400 in 64 x 64 tiles",
         Writing({300, 400, 3, 32, PHOTOMETRIC_RGB, COMPRESSION_LZW, false, 0, 64}), 300 * 400 * 6, 300, 400},
        // Rows stored wider than the picture's: a band of the tiles' rows
        // across would be larger than the picture.
        {"RGB 32-bit LZW, 300 x 100 in 64 x 64 tiles",
         Writing({300, 100, 3, 32, PHOTOMETRIC_RGB, COMPRESSION_LZW, false, 0, 64}), 300 * 100 * 6, 300, 100},
        {"RGBA 16-bit LZW, 300 x 70 in 64 x 64 tiles",
         Writing({300, 70, 4, 16, PHOTOMETRIC_RGB, COMPRESSION_LZW, false, 0, 64}), 300 * 70 * 6, 300, 70},
        {"CMYK 16-bit LZW, 300 x 70 in 64 x 64 tiles",
         Writing({300, 70, 4, 16, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW, false, 0, 64}), 300 * 70 * 6, 300, 70},
        {"YCbCr JPEG, 300 x 200 in 64 x 64 tiles", jpegTiles, 300 * 200 * 3, 300, 200},
        // The RGBA reader's raster.
        {"grey 8-bit Deflate, 300 x 200 in 64 x 64 tiles",
         Writing({300, 200, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, false, 0, 64}), 300 * 200 * 4, 300,
         200},
        // CMYK: the picture, as 24- or 48-bit RGB, and beside it a row of
        // inks or a tile, each smaller. (libtiff reads no profile larger
        // than the limit, 187 KB here.)
        {"CMYK 8-bit LZW with a profile, 400 x 300 in 64 x 64 tiles",
         Writing({400, 300, 4, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW, false, 0, 64, p}), 400 * 300 * 3, 400, 300},
        {"CMYK 8-bit LZW with a profile, 400 x 300 in 64 x 64 tiles of separate planes",
         Writing({400, 300, 4, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW, true, 0, 64, p}), 400 * 300 * 3, 400, 300},
        {"CMYK 16-bit LZW, 400 x 500 in separate planes",
         Writing({400, 500, 4, 16, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW, true, 16, 0}), 400 * 500 * 6, 400, 500},
        {"CMYK 8-bit LZW with a profile, 8000 x 40 in one strip",
         Writing({8000, 40, 4, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW, false, 40, 0, p}), 8000 * 40 * 3, 8000, 40},
        {"CMYK 8-bit LZW with a profile, 8192 x 8",
         Writing({8192, 8, 4, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW, false, 2, 0, p}), 8192 * 8 * 3, 8192, 8},
        // Separate planes of inks and of Lab: read by the own decoding, or
        // through a copy into contiguous samples (of the strips tiles
        // become first), each as the road that reads them holds them.
        {"CMY 8-bit Deflate, 300 x 200 in separate planes",
         Writing({300, 200, 3, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_ADOBE_DEFLATE, true, 64, 0}), 300 * 200 * 3, 300, 200,
         {}, 1},
        {"CMY 8-bit LZW, 300 x 200 in 64 x 64 tiles of separate planes",
         Writing({300, 200, 3, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW, true, 0, 64}), 300 * 200 * 3, 300, 200, {}, 2},
        {"CMY 16-bit LZW, 300 x 200 in separate planes",
         Writing({300, 200, 3, 16, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW, true, 16, 0}), 300 * 200 * 6, 300, 200},
        {"CMYK 8-bit Deflate, 300 x 200 in separate planes",
         Writing({300, 200, 4, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_ADOBE_DEFLATE, true, 64, 0}), 300 * 200 * 3, 300, 200},
        {"CMYK 16-bit LZW, 300 x 200 in 64 x 64 tiles of separate planes",
         Writing({300, 200, 4, 16, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW, true, 0, 64}), 300 * 200 * 6, 300, 200},
        {"Lab 8-bit Deflate, 300 x 200 in separate planes",
         Writing({300, 200, 3, 8, PHOTOMETRIC_CIELAB, COMPRESSION_ADOBE_DEFLATE, true, 64, 0}), 300 * 200 * 4, 300, 200,
         {}, 1},
        {"Lab 8-bit LZW, 300 x 200 in 64 x 64 tiles of separate planes",
         Writing({300, 200, 3, 8, PHOTOMETRIC_CIELAB, COMPRESSION_LZW, true, 0, 64}), 300 * 200 * 4, 300, 200, {}, 2},
        {"CMYK 16-bit Deflate with a profile, 1 x 25000 in separate planes", Fixture("cmyk16-planes-icc-1x25000.tif"),
         25000 * 6, 1, 25000},
        {"CMYK 8-bit Deflate with a profile, 1 x 6400", Fixture("cmyk8-icc-1x6400.tif"), 6400 * 3, 1, 6400},
        // 8192 tiles of 16 x 8192 across a picture of 8 rows: the picture and
        // a tile of 1 MiB each, and rows of 1 MiB stored.
        {"grey 64-bit float Deflate, 131072 x 8 in 16 x 8192 tiles", Fixture("f64-131072x8-tiles16x8192.tif"), mib,
         131072, 8},
    };
    // A tiled page's tiles, and the rows of them inside the picture.
    auto tilesOf = [](const std::string& path, uint64_t* tiles, uint64_t* rows) {
        *tiles = *rows = 0;
        TIFF* t = TIFFOpen(path.c_str(), "r");
        if (!t) return;
        uint32_t h = 0, tileL = 0;
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        if (TIFFIsTiled(t) && TIFFGetField(t, TIFFTAG_TILELENGTH, &tileL) && tileL) {
            *tiles = TIFFNumberOfTiles(t);
            *rows = *tiles / ((h + tileL - 1) / tileL) * h;
        }
        TIFFClose(t);
    };
    const std::string path = TempPath("bound.tif");
    for (const Fits& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.make(path));
        uint64_t tiles = 0, tileRows = 0;
        tilesOf(path, &tiles, &tileRows);
        // What libtiff's road decodes of each tile, at a limit: none, on
        // the RGBA reader's road.
        auto tilesDecoded = [&](const KXTiffTestSeam& seam, const char* where) {
            if (seam.Tiles == 0) return;
            EXPECT_EQ(seam.Tiles, tiles) << "each tile decoded once, " << where;
            EXPECT_EQ(seam.TileRows, tileRows) << "no tile row below the picture, " << where;
        };
        KXTiffTestSeam wholeSeam;
        Tiff whole(c.settings);
        ASSERT_EQ(whole.Load(path), KXERR_NONE) << "at the default limit";
        tilesDecoded(wholeSeam, "at the default limit");
        const KX_GfxBuffer* want = whole.Image();
        ASSERT_NE(want, nullptr);
        // At the bound: the picture of the default limit (a failed row
        // still goes on to the byte below).
        [&] {
            KXSUP_SetSizeLimit(c.bound);
            KXTiffTestSeam seam;
            Tiff t(c.settings);
            const uint64_t transforms = KXSUP_CMSTransformsMade();
            const uint32_t code = t.Load(path);
            KXSUP_ResetSizeLimit();
            ASSERT_EQ(code, KXERR_NONE) << "at the bound";
            EXPECT_EQ(seam.Copies, c.copies);
            EXPECT_LE(KXSUP_CMSTransformsMade() - transforms, 1u) << "one colour transform for the page";
            EXPECT_LE(seam.ColourRuns, (uint64_t)c.w * c.h / 256 + 1) << "the transform run on many pixels at once";
            EXPECT_EQ(seam.Tiles, wholeSeam.Tiles);
            tilesDecoded(seam, "at the bound");
            const KX_GfxBuffer* b = t.Image();
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->Width, c.w);
            EXPECT_EQ(b->Height, c.h);
            ASSERT_EQ(b->ColorDepth, want->ColorDepth);
            ASSERT_EQ(b->BufferSize, want->BufferSize);
            EXPECT_EQ(memcmp(b->Data, want->Data, b->BufferSize), 0) << "the pixels of the default limit";
            EXPECT_EQ(memcmp(b->Palette, want->Palette, sizeof(b->Palette)), 0);
            ASSERT_EQ(b->AlphaType, want->AlphaType);
            if (want->AlphaType == KXALPHA_CHANNEL8 || want->AlphaType == KXALPHA_CHANNEL16) {
                ASSERT_NE(b->AlphaData, nullptr);
                const size_t bytes = (size_t)c.w * c.h * (want->AlphaType == KXALPHA_CHANNEL16 ? 2 : 1);
                EXPECT_EQ(memcmp(b->AlphaData, want->AlphaData, bytes), 0);
            }
        }();
        KXSUP_SetSizeLimit(c.bound - 1);
        KXTiffTestSeam seam;
        Tiff t(c.settings);
        const auto start = std::chrono::steady_clock::now();
        const uint32_t code = t.Load(path);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        KXSUP_ResetSizeLimit();
        EXPECT_EQ(code, KXERR_NOMEMORY) << "one byte below the bound";
        EXPECT_LT(seconds, 1.0) << "the refusal comes at once";
        EXPECT_EQ(t.Image(), nullptr);
        EXPECT_EQ(seam.Copies, 0u);
    }
    remove(path.c_str());
}

// A limit raised to 4 GiB (KAXON5_MAX_BUFFER) still loads the pictures
// that fit it, up to the largest, which the default limit refuses: cut
// files of the own strip reader, which holds the rows past the file's data
// zero without touching them (the pictures are mapped, as outside the
// sanitizer, so that its allocator writes no shadow for gigabytes).
TEST(TiffSizeLimit, RaisedLimitLoadsWhatFits) {
    struct Fits {
        const char* name;
        uint32_t w, h, bits, photometric;
        bool packbits;
    };
    const Fits cases[] = {
        {"grey 8-bit, 1 x 3,000,000,000", 1, 3000000000u, 8, PHOTOMETRIC_MINISBLACK, false},
        {"bilevel, 32768 x 1048575 (4 GiB - 4 KiB)", 32768, 1048575, 1, PHOTOMETRIC_MINISWHITE, false},
        {"grey 16-bit as 48-bit, 1 x 700,000,000", 1, 700000000, 16, PHOTOMETRIC_MINISBLACK, false},
        {"grey 8-bit PackBits, 65536 x 65535", 65536, 65535, 8, PHOTOMETRIC_MINISBLACK, true},
    };
    const std::string path = TempPath("raised.tif");
    setenv("KAXON5_MAP_BLOCKS", "268435456", 1);
    for (const Fits& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(KXT_WriteBytes(path, CutOwn(c.w, c.h, c.bits, c.photometric, c.packbits)));
        {
            Tiff t;
            EXPECT_EQ(t.Load(path), KXERR_NOMEMORY) << "at the default limit";
        }
        setenv(KAXON5_MAX_BUFFER_ENV, "4G", 1);
        KXSUP_ResetSizeLimit();
        Tiff t;
        const uint32_t code = t.Load(path);
        unsetenv(KAXON5_MAX_BUFFER_ENV);
        KXSUP_ResetSizeLimit();
        ASSERT_EQ(code, KXERR_NONE);
        EXPECT_EQ(t.obj.LoadWarning, (uint32_t)KXERR_EOF) << "the cut file says it is incomplete";
        const KX_GfxBuffer* b = t.Image();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->Width, c.w);
        EXPECT_EQ(b->Height, c.h);
    }
    unsetenv("KAXON5_MAP_BLOCKS");
    remove(path.c_str());
}

}  // namespace
