// Uncompressed 1-bit tiled files: the own strip reader does not read tiles,
// so they go to libtiff (and, when it fails on the file itself, to the
// tile-to-strip copy), and load as ImageMagick reads them. A picture that
// is no multiple of the tile, in tiffcp's default tiles and in 16 x 16
// ones, of either photometric interpretation.
#include <tiffio.h>

#include "formats/libraries/kxoTIFFInternal.h"
#include "tiff_helpers.h"

namespace {

using namespace tifftest;

// 300 is no multiple of 8 either: the last byte of each row is cut too.
const uint32_t kW = 300, kH = 37;

TEST(TiffTiles, OneBitUncompressedTilesLoadAsImageMagickReadsThem) {
    ASSERT_TRUE(KXT_HaveTools({"pnmtotiff", "tiffcp", "convert-im6.q16"}));
    struct Case {
        const char* name;  // also the marker in the file's name that libtiff fails on
        const char* photometric;
        const char* tiles;
        uint32_t tileWidth, tileLength;
    };
    const Case cases[] = {
        {"tiles_default_white", "-miniswhite", "-t", 256, 256},
        {"tiles_default_black", "-minisblack", "-t", 256, 256},
        {"tiles_16_white", "-miniswhite", "-t -w 16 -l 16", 16, 16},
        {"tiles_16_black", "-minisblack", "-t -w 16 -l 16", 16, 16},
    };
    const std::string pgm = TempPath("tiles_src.pgm");
    ASSERT_TRUE(KXT_WriteBytes(pgm, pngtest::MakePnm(false, kW, kH, 1, [](uint32_t i) {
        const uint32_t x = i % kW, y = i / kW;
        return (x * x + 3 * y + x * y / 5) % 7 < 3 ? 1u : 0u;
    })));
    // Every file and ImageMagick's reading of it in one shell.
    std::vector<std::string> commands;
    for (const Case& c : cases) {
        const std::string tif = TempPath(std::string(c.name) + ".tif"), strips = TempPath(std::string(c.name) + ".s.tif");
        commands.push_back(std::string("pnmtotiff -none ") + c.photometric + " " + pgm + " > " + strips + " && tiffcp -c none " +
                           c.tiles + " " + strips + " " + tif);
        commands.push_back("convert-im6.q16 " + tif + " pgm:" + TempPath(std::string(c.name) + ".pgm"));
    }
    const std::vector<int> status = KXT_RunEach(commands);
    for (size_t k = 0; k < commands.size(); ++k) ASSERT_EQ(status[k], 0) << commands[k];

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tif = TempPath(std::string(c.name) + ".tif"), expect = TempPath(std::string(c.name) + ".pgm");
        {
            // The file has the layout the case is about.
            TIFF* t = TIFFOpen(tif.c_str(), "r");
            ASSERT_NE(t, nullptr);
            uint16_t bits = 0, compression = 0;
            uint32_t tw = 0, tl = 0;
            TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
            TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
            TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
            TIFFGetField(t, TIFFTAG_TILELENGTH, &tl);
            const bool tiled = TIFFIsTiled(t) != 0;
            TIFFClose(t);
            ASSERT_TRUE(tiled);
            ASSERT_EQ(bits, 1);
            ASSERT_EQ(compression, COMPRESSION_NONE);
            ASSERT_EQ(tw, c.tileWidth);
            ASSERT_EQ(tl, c.tileLength);
        }
        Pnm want;
        ASSERT_TRUE(ReadPnm(expect, &want));
        ASSERT_EQ(want.width, kW);
        ASSERT_EQ(want.height, kH);
        // libtiff on the file, then the tile-to-strip copy when libtiff fails on it.
        for (const bool copy : {false, true}) {
            SCOPED_TRACE(copy ? "tile-to-strip copy" : "libtiff");
            KXTiffTestSeam seam;
            if (copy) seam.FailLibtiffOn[0] = c.name;
            Tiff t;
            ASSERT_EQ(t.Load(tif), KXERR_NONE);
            EXPECT_EQ(seam.LastRoad, copy ? (uint32_t)KXTiffTestSeam::ROAD_FALLBACK1 : (uint32_t)KXTiffTestSeam::ROAD_LIBTIFF);
            EXPECT_EQ(t.obj.LoadWarning, 0u);
            const KX_GfxBuffer* b = t.Image();
            ASSERT_NE(b, nullptr);
            ASSERT_EQ(b->Width, kW);
            ASSERT_EQ(b->Height, kH);
            for (uint32_t i = 0; i < kW * kH; ++i)
                for (int s = 0; s < 3; ++s)
                    ASSERT_EQ(Sample(b, i, s), want.rgb[i * 3 + s] * 255 / want.maxval) << "pixel " << i << " sample " << s;
        }
        for (const std::string& f : {tif, expect, TempPath(std::string(c.name) + ".s.tif")}) remove(f.c_str());
    }
    remove(pgm.c_str());
}

}  // namespace
