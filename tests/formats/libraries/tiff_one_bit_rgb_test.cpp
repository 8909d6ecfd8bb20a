// 1-bit RGB: three samples of one bit each, in every layout ImageMagick
// writes (strips uncompressed, LZW and PackBits, either fill order,
// separate planes, tiles of either configuration), at sizes whose rows end
// inside a byte. Each loads as 24-bit RGB, every sample 0 or 255, equal to
// ImageMagick's reading, without the incomplete-load warning, on the road
// its layout takes; the own strip reader, first for PackBits and last for
// uncompressed strips, reads the same picture.
#include <tiffio.h>

#include "formats/libraries/kxoTIFFInternal.h"
#include "tiff_helpers.h"

namespace {

using namespace tifftest;
using R = KXTiffTestSeam::Road;

struct Layout {
    const char* name;
    const char* options;  // ImageMagick's
    uint16_t compression;
    bool planar, tiled;
    uint32_t road;      // libtiff decoding the file
    uint32_t ownRoad;   // libtiff failing on every file; ROAD_NONE: not tried
};

const Layout kLayouts[] = {
    {"strips", "-compress none", COMPRESSION_NONE, false, false, R::ROAD_LIBTIFF, R::ROAD_OWN_LAST},
    {"strips_lsb", "-compress none -define tiff:fill-order=lsb", COMPRESSION_NONE, false, false, R::ROAD_LIBTIFF,
     R::ROAD_OWN_LAST},
    {"strips_lzw", "-compress lzw", COMPRESSION_LZW, false, false, R::ROAD_LIBTIFF, R::ROAD_NONE},
    {"strips_packbits", "-compress rle", COMPRESSION_PACKBITS, false, false, R::ROAD_OWN, R::ROAD_OWN},
    {"strips_packbits_lsb", "-compress rle -define tiff:fill-order=lsb", COMPRESSION_PACKBITS, false, false, R::ROAD_OWN,
     R::ROAD_OWN},
    {"planes", "-compress none -interlace plane", COMPRESSION_NONE, true, false, R::ROAD_LIBTIFF, R::ROAD_NONE},
    {"planes_lzw", "-compress lzw -interlace plane", COMPRESSION_LZW, true, false, R::ROAD_LIBTIFF, R::ROAD_NONE},
    {"tiles", "-compress none -define tiff:tile-geometry=16x16", COMPRESSION_NONE, false, true, R::ROAD_LIBTIFF, R::ROAD_NONE},
    {"tiles_lzw", "-compress lzw -define tiff:tile-geometry=16x16", COMPRESSION_LZW, false, true, R::ROAD_LIBTIFF, R::ROAD_NONE},
    {"tiles_planes", "-compress none -interlace plane -define tiff:tile-geometry=16x16", COMPRESSION_NONE, true, true,
     R::ROAD_LIBTIFF, R::ROAD_NONE},
};

struct Size {
    uint32_t w, h;
};
const Size kSizes[] = {{7, 5}, {17, 3}, {300, 37}};

std::string Name(const Layout& l, const Size& s) {
    return "rgb1_" + std::string(l.name) + "_" + std::to_string(s.w) + "x" + std::to_string(s.h);
}

// Every one of the eight colours, unevenly spread.
uint32_t Bit(uint32_t w, uint32_t i) {
    const uint32_t p = i / 3, x = p % w, y = p / w, k = i % 3;
    return (x * x + 3 * y + x * y / 5 + k * 5) % 7 < 3 ? 255 : 0;
}

TEST(TiffOneBitRgb, LoadsAsImageMagickReadsIt) {
    ASSERT_TRUE(KXT_HaveTools({"convert-im6.q16", "mogrify-im6.q16"}));
    const std::string dir = KXT_NewTempDir(TempPath("rgb1_XXXXXX"));
    // Each size's files in one ImageMagick run, then its reading of them all in one.
    std::vector<std::string> commands;
    std::string all;
    for (const Size& s : kSizes) {
        const std::string ppm = dir + "/src_" + std::to_string(s.w) + ".ppm";
        ASSERT_TRUE(KXT_WriteBytes(ppm, pngtest::MakePnm(true, s.w, s.h, 255, [&](uint32_t i) { return Bit(s.w, i); })));
        std::string make = "convert-im6.q16 " + ppm + " -type TrueColor -depth 1";
        for (const Layout& l : kLayouts) {
            const std::string tif = dir + "/" + Name(l, s) + ".tif";
            // Settings last from one write to the next: each layout's are undone after it.
            const std::string options = l.options;
            make += " -compress none -interlace none " + options + " -write " + tif;
            for (const char* define : {"tiff:fill-order", "tiff:tile-geometry"})
                if (options.find(define) != std::string::npos) make += std::string(" +define ") + define;
            all += " " + tif;
        }
        commands.push_back(make + " null:");
    }
    commands.push_back("mogrify-im6.q16 -path " + dir + " -format ppm" + all);
    const std::vector<int> status = KXT_RunEach(commands);
    for (size_t k = 0; k < commands.size(); ++k) ASSERT_EQ(status[k], 0) << commands[k];

    for (const Size& s : kSizes)
        for (const Layout& l : kLayouts) {
            const std::string name = Name(l, s), tif = dir + "/" + name + ".tif";
            SCOPED_TRACE(name);
            {
                // The file has the layout the case is about.
                TIFF* t = TIFFOpen(tif.c_str(), "r");
                ASSERT_NE(t, nullptr);
                uint16_t bits = 0, samples = 0, photometric = 0, compression = 0, planar = 0;
                TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
                TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
                TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
                TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
                TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
                const bool tiled = TIFFIsTiled(t) != 0;
                TIFFClose(t);
                ASSERT_EQ(bits, 1);
                ASSERT_EQ(samples, 3);
                ASSERT_EQ(photometric, PHOTOMETRIC_RGB);
                ASSERT_EQ(compression, l.compression);
                ASSERT_EQ(planar, l.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
                ASSERT_EQ(tiled, l.tiled);
            }
            Pnm want;
            ASSERT_TRUE(ReadPnm(dir + "/" + name + ".ppm", &want));
            ASSERT_EQ(want.width, s.w);
            ASSERT_EQ(want.height, s.h);
            for (const bool own : {false, true}) {
                if (own && l.ownRoad == R::ROAD_NONE) continue;
                SCOPED_TRACE(own ? "libtiff failing on every file" : "libtiff");
                KXTiffTestSeam seam;
                if (own) {
                    seam.FailLibtiffOn[0] = "rgb1_";
                    seam.FailLibtiffOn[1] = "tiff_";  // the fall-backs' copies
                }
                Tiff t;
                ASSERT_EQ(t.Load(tif), KXERR_NONE);
                EXPECT_EQ(seam.LastRoad, own ? l.ownRoad : l.road);
                EXPECT_EQ(t.obj.LoadWarning, 0u);
                const KX_GfxBuffer* b = t.Image();
                ASSERT_NE(b, nullptr);
                ASSERT_EQ(b->Width, s.w);
                ASSERT_EQ(b->Height, s.h);
                ASSERT_EQ(b->ColorDepth, 24u);
                for (uint32_t i = 0; i < s.w * s.h; ++i)
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(Sample(b, i, c), want.rgb[i * 3 + c] * 255 / want.maxval) << "pixel " << i << " sample " << c;
            }
            remove(tif.c_str());
            remove((dir + "/" + name + ".ppm").c_str());
        }
    for (const Size& s : kSizes) remove((dir + "/src_" + std::to_string(s.w) + ".ppm").c_str());
    rmdir(dir.c_str());
}

}  // namespace
