// TIFF pictures beyond the library's size limit say "Not enough memory."
// (3), as the README promises, whichever decoder meets the limit: the
// picture itself (libtiff's RGBA reader's 4 bytes a pixel for grey, 24- or
// 48-bit RGB), in strips, tiles or planes, and a 2 MB file of a billion
// rows at the default limit. No fall-back copies a file whose picture
// cannot be held; where the room ran out elsewhere (planes gathered
// whole) and the copies are tried, the answer is still the memory error,
// not the last copy's. The files of a lowered limit load at the default.
#include <tiffio.h>
#include <zlib.h>

#include <functional>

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
};

bool Write(const std::string& path, const Made& m) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, m.w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, m.h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, m.samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, m.bits);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, m.photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, m.compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, m.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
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

struct Case {
    const char* name;
    std::function<bool(const std::string&)> make;
    uint32_t limit;    // 0: the default
    bool copiesTried;  // the room ran out beside the picture
    bool loads;        // loads at the default limit (the lowered ones' files)
};

auto Writing(const Made& m) {
    return [m](const std::string& path) { return Write(path, m); };
}

TEST(TiffSizeLimit, PicturesBeyondTheLimitSayNotEnoughMemory) {
    const uint32_t mib = 1u << 20;
    const Case cases[] = {
        // The RGBA reader's raster: 1.2 MB for a grey picture of 300 KB.
        {"grey 8-bit LZW", Writing({600, 500, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, false, 16, 0}), mib, false, true},
        {"RGB 8-bit LZW", Writing({700, 500, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, false, 16, 0}), mib, false, true},
        {"RGB 8-bit LZW, tiles", Writing({700, 500, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, false, 0, 64}), mib, false, true},
        {"RGB 8-bit Deflate, planes", Writing({700, 500, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, true, 16, 0}), mib,
         false, true},
        {"RGB 16-bit LZW", Writing({400, 500, 3, 16, PHOTOMETRIC_RGB, COMPRESSION_LZW, false, 16, 0}), mib, false, true},
        {"grey 8-bit Deflate, 1 x 400,000", Writing({1, 400000, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, false,
                                                   100000, 0}),
         mib, false, true},
        // The 48-bit picture (1.2 MB) fits, its four planes gathered whole
        // (1.6 MB) do not.
        {"CMYK 16-bit LZW, planes", Writing({400, 500, 4, 16, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW, true, 16, 0}),
         3 * mib / 2, true, true},
        // 2 MB of Deflate: the RGBA reader's raster is 4 GB.
        {"grey 8-bit Deflate, 1 x 1,000,000,000",
         [](const std::string& path) { return KXT_WriteBytes(path, TallDeflateGrey(1000000000, 1000000)); }, 0, false,
         false},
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
        KXTiffTestSeam seam;
        Tiff t;
        const uint32_t code = t.Load(path);
        KXSUP_ResetSizeLimit();
        EXPECT_EQ(code, KXERR_NOMEMORY);
        EXPECT_EQ(t.Image(), nullptr);
        if (c.copiesTried)
            EXPECT_GT(seam.Copies, 0u);
        else
            EXPECT_EQ(seam.Copies, 0u) << "a fall-back copied a file whose picture cannot be held";
    }
    remove(path.c_str());
}

}  // namespace
