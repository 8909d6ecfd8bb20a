// 1-bit RGB: three samples of one bit each, and 1-bit RGBA: four, the
// fourth alpha (unassociated or associated), in every layout ImageMagick
// writes (strips uncompressed, LZW and PackBits, either fill order,
// separate planes, tiles of either configuration), at sizes whose rows end
// inside a byte. Each loads as 24-bit RGB, every sample 0 or 255, RGBA's
// alpha as an 8-bit alpha map (as 8-bit RGBA loads), equal to
// ImageMagick's reading, without the incomplete-load warning, on the road
// its layout takes; the own strip reader, first for PackBits and last for
// uncompressed strips, reads the same picture. Colour and alpha stand as
// the file holds them, whatever its ExtraSamples say: a bit of alpha has
// nothing to divide out, as ImageMagick reads them too.
#include <tiffio.h>

#include "formats/libraries/kxoTIFFInternal.h"
#include "support/robustness.h"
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

// What the files hold: RGB, or RGBA with its kind of alpha.
struct Kind {
    const char* prefix;  // of the files' names
    uint32_t samples;
    const char* options;  // ImageMagick's
    uint16_t extra;       // the ExtraSamples value written (RGBA)
};
const Kind kRgb = {"rgb1_", 3, "-type TrueColor", 0};
const Kind kRgbaKinds[] = {
    {"rgba1u_", 4, "-type TrueColorAlpha -define tiff:alpha=unassociated", EXTRASAMPLE_UNASSALPHA},
    {"rgba1a_", 4, "-type TrueColorAlpha -define tiff:alpha=associated", EXTRASAMPLE_ASSOCALPHA},
};

std::string Name(const Kind& k, const Layout& l, const Size& s) {
    return std::string(k.prefix) + l.name + "_" + std::to_string(s.w) + "x" + std::to_string(s.h);
}

// Every one of the eight colours (and both alphas), unevenly spread.
uint32_t Bit(uint32_t w, uint32_t samples, uint32_t i) {
    const uint32_t p = i / samples, x = p % w, y = p / w, k = i % samples;
    return (x * x + 3 * y + x * y / 5 + k * 5) % 7 < 3 ? 255 : 0;
}

// A netpbm picture of RGB (P6) or RGBA (P7) samples.
Bytes MakeSource(uint32_t w, uint32_t h, uint32_t samples) {
    if (samples == 3) return pngtest::MakePnm(true, w, h, 255, [&](uint32_t i) { return Bit(w, 3, i); });
    const std::string head = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                             "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    Bytes d(head.begin(), head.end());
    for (uint32_t i = 0; i < w * h * 4; ++i) d.push_back((uint8_t)Bit(w, 4, i));
    return d;
}

// The loaded picture as want holds it: 24-bit RGB, each sample off or
// full; the alpha map none for RGB, else 8-bit.
void ExpectPicture(const KX_GfxBuffer* b, const Pnm& want) {
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->Width, want.width);
    ASSERT_EQ(b->Height, want.height);
    ASSERT_EQ(b->ColorDepth, 24u);
    for (uint32_t i = 0; i < want.width * want.height; ++i)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(Sample(b, i, c), want.rgb[i * 3 + c] * 255 / want.maxval) << "pixel " << i << " sample " << c;
    if (want.alpha.empty()) {
        EXPECT_TRUE(b->Version < 3 || b->AlphaData == nullptr);
        return;
    }
    ASSERT_GE(b->Version, 3u);
    ASSERT_EQ(b->AlphaType, (uint32_t)KXALPHA_CHANNEL8);
    const uint8_t* alpha = KXSUP_AlphaBytes(b);
    ASSERT_NE(alpha, nullptr);
    for (uint32_t i = 0; i < b->Width * b->Height; ++i)
        ASSERT_EQ(alpha[i], want.alpha[i] * 255 / want.maxval) << "alpha of pixel " << i;
}

void LoadsAsImageMagickReadsIt(const Kind& kind) {
    ASSERT_TRUE(KXT_HaveTools({"convert-im6.q16", "mogrify-im6.q16"}));
    const std::string dir = KXT_NewTempDir(TempPath(std::string(kind.prefix) + "XXXXXX"));
    // Each size's files in one ImageMagick run, then its reading of them all in one.
    std::vector<std::string> commands;
    std::string all;
    for (const Size& s : kSizes) {
        const std::string src = dir + "/src_" + std::to_string(s.w) + (kind.samples == 3 ? ".ppm" : ".pam");
        ASSERT_TRUE(KXT_WriteBytes(src, MakeSource(s.w, s.h, kind.samples)));
        std::string make = "convert-im6.q16 " + src + " " + kind.options + " -depth 1";
        for (const Layout& l : kLayouts) {
            const std::string tif = dir + "/" + Name(kind, l, s) + ".tif";
            // Settings last from one write to the next: each layout's are undone after it.
            const std::string options = l.options;
            make += " -compress none -interlace none " + options + " -write " + tif;
            for (const char* define : {"tiff:fill-order", "tiff:tile-geometry"})
                if (options.find(define) != std::string::npos) make += std::string(" +define ") + define;
            all += " " + tif;
        }
        commands.push_back(make + " null:");
    }
    commands.push_back("mogrify-im6.q16 -path " + dir + " -format pam" + all);
    const std::vector<int> status = KXT_RunEach(commands);
    for (size_t k = 0; k < commands.size(); ++k) ASSERT_EQ(status[k], 0) << commands[k];

    for (const Size& s : kSizes)
        for (const Layout& l : kLayouts) {
            const std::string name = Name(kind, l, s), tif = dir + "/" + name + ".tif";
            SCOPED_TRACE(name);
            {
                // The file has the layout the case is about.
                TIFF* t = TIFFOpen(tif.c_str(), "r");
                ASSERT_NE(t, nullptr);
                uint16_t bits = 0, samples = 0, photometric = 0, compression = 0, planar = 0, extraCount = 0;
                uint16_t* extra = nullptr;
                TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
                TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
                TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
                TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
                TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
                const uint16_t extraSample = TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount == 1
                                                 ? extra[0] : 0;
                const bool tiled = TIFFIsTiled(t) != 0;
                TIFFClose(t);
                ASSERT_EQ(bits, 1);
                ASSERT_EQ(samples, kind.samples);
                ASSERT_EQ(extraSample, kind.extra);
                ASSERT_EQ(photometric, PHOTOMETRIC_RGB);
                ASSERT_EQ(compression, l.compression);
                ASSERT_EQ(planar, l.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
                ASSERT_EQ(tiled, l.tiled);
            }
            Pnm want;
            ASSERT_TRUE(ReadPnm(dir + "/" + name + ".pam", &want));
            ASSERT_EQ(want.width, s.w);
            ASSERT_EQ(want.height, s.h);
            ASSERT_EQ(want.alpha.empty(), kind.samples == 3);
            for (const bool own : {false, true}) {
                if (own && l.ownRoad == R::ROAD_NONE) continue;
                SCOPED_TRACE(own ? "libtiff failing on every file" : "libtiff");
                KXTiffTestSeam seam;
                if (own) {
                    seam.FailLibtiffOn[0] = kind.prefix;
                    seam.FailLibtiffOn[1] = "tiff_";  // the fall-backs' copies
                }
                Tiff t;
                ASSERT_EQ(t.Load(tif), KXERR_NONE);
                EXPECT_EQ(seam.LastRoad, own ? l.ownRoad : l.road);
                EXPECT_EQ(t.obj.LoadWarning, 0u);
                ExpectPicture(t.Image(), want);
            }
            remove(tif.c_str());
            remove((dir + "/" + name + ".pam").c_str());
        }
    for (const Size& s : kSizes) remove((dir + "/src_" + std::to_string(s.w) + (kind.samples == 3 ? ".ppm" : ".pam")).c_str());
    rmdir(dir.c_str());
}

TEST(TiffOneBitRgb, LoadsAsImageMagickReadsIt) { LoadsAsImageMagickReadsIt(kRgb); }

TEST(TiffOneBitRgb, WithAlphaLoadsAsImageMagickReadsIt) {
    for (const Kind& kind : kRgbaKinds) {
        SCOPED_TRACE(kind.prefix);
        LoadsAsImageMagickReadsIt(kind);
    }
}

// Every combination of colour and alpha bits, also colour under an alpha of
// 0 (which associated alpha should not have), in files built byte by byte
// with each ExtraSamples value, and the file (7 x 1, red and cyan):
// colour and alpha as the file holds them, as ImageMagick reads them, from
// libtiff's road and the own strip reader's.
TEST(TiffOneBitRgb, AlphaStandsAsTheFileHoldsIt) {
    ASSERT_TRUE(KXT_HaveTools({"mogrify-im6.q16"}));
    const std::string dir = KXT_NewTempDir(TempPath("rgba1x_XXXXXX"));
    const uint32_t w = 9, h = 2;  // rows end inside a byte
    // The nibbles 0 to 15, then 15 down: R, G, B, alpha from the high bit.
    Bytes rows;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; x += 2) {
            const uint32_t p = y * w + x, a = p % 16, b = (p + 1) % 16;
            rows.push_back((uint8_t)((y ? 15 - a : a) << 4 | (x + 1 < w ? (y ? 15 - b : b) : 0)));
        }
    struct Case {
        const char* name;
        int extra;  // -1: no ExtraSamples tag
        bool packbits;
    };
    const Case cases[] = {
        {"no_extra", -1, false}, {"unspecified", 0, false},  {"associated", 1, false},
        {"unassociated", 2, false}, {"associated_packbits", 1, true}, {"unassociated_packbits", 2, true},
    };
    std::string all;
    for (const Case& c : cases) {
        TiffBuilder t;
        t.big = c.extra == 1;  // either byte order
        const uint32_t rowBytes = (w * 4 + 7) / 8;
        if (c.packbits) {
            for (uint32_t y = 0; y < h; ++y) {
                t.pixels.push_back((uint8_t)(rowBytes - 1));  // a literal run of the row
                t.pixels.insert(t.pixels.end(), rows.begin() + y * rowBytes, rows.begin() + (y + 1) * rowBytes);
            }
        } else {
            t.pixels = rows;
        }
        t.addShort(256, w);
        t.addShort(257, h);
        t.addShorts(258, {1, 1, 1, 1});
        t.addShort(259, c.packbits ? 32773 : 1);
        t.addShort(262, 2);
        t.addLong(273, TiffBuilder::kPixels);
        t.addShort(277, 4);
        t.addShort(278, h);
        t.addLong(279, (uint32_t)t.pixels.size());
        if (c.extra >= 0) t.addShort(338, (uint32_t)c.extra);
        const std::string tif = dir + "/" + c.name + ".tif";
        ASSERT_TRUE(KXT_WriteBytes(tif, t.build()));
        all += " " + tif;
    }
    const std::string fixture = std::string(KX_SOURCE_DIR) + "/tests/fixtures/tiff/rgba-1bit";
    ASSERT_EQ(RunTool("mogrify-im6.q16 -path " + dir + " -format pam" + all), 0);

    std::vector<std::string> names;
    for (const Case& c : cases) names.push_back(dir + "/" + c.name);
    names.push_back(fixture);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        Pnm want;
        ASSERT_TRUE(ReadPnm(name + ".pam", &want));
        ASSERT_FALSE(want.alpha.empty());
        for (const bool own : {false, true}) {
            SCOPED_TRACE(own ? "libtiff failing on every file" : "libtiff");
            KXTiffTestSeam seam;
            if (own) {
                seam.FailLibtiffOn[0] = ".tif";  // the file and the fall-backs' copies
            }
            Tiff t;
            ASSERT_EQ(t.Load(name + ".tif"), KXERR_NONE);
            EXPECT_EQ(t.obj.LoadWarning, 0u);
            ExpectPicture(t.Image(), want);
        }
    }
    for (const Case& c : cases) {
        remove((dir + "/" + c.name + ".tif").c_str());
        remove((dir + "/" + c.name + ".pam").c_str());
    }
    rmdir(dir.c_str());
}

// Cut and byte-flipped copies of 1-bit RGBA in each road's layout (the own
// strip reader's PackBits, libtiff's strips, planes and tiles) end with a
// code or a valid picture.
TEST(TiffOneBitRgb, DamagedRgbaEndsWithACodeOrAPicture) {
    ASSERT_TRUE(KXT_HaveTools({"convert-im6.q16"}));
    const std::string dir = KXT_NewTempDir(TempPath("rgba1d_XXXXXX"));
    const std::string src = dir + "/src.pam";
    ASSERT_TRUE(KXT_WriteBytes(src, MakeSource(17, 3, 4)));
    const char* const layouts[][2] = {
        {"strips", "-compress none"},
        {"packbits", "-compress rle -define tiff:alpha=associated"},
        {"planes_lzw", "-compress lzw -interlace plane -define tiff:alpha=unassociated"},
        {"tiles_lzw", "-compress lzw -define tiff:tile-geometry=16x16"},
    };
    std::string make = "convert-im6.q16 " + src + " -type TrueColorAlpha -depth 1";
    // The tiles come last: their setting lasts to the end of the run.
    for (const auto& l : layouts)
        make += std::string(" -compress none -interlace none ") + l[1] + " -write " + dir + "/" + l[0] + ".tif";
    ASSERT_EQ(RunTool(make + " null:"), 0);
    for (const auto& l : layouts) {
        const std::string tif = dir + "/" + l[0] + ".tif";
        KXT_CheckReaderRobustness("kxoTIFF", tif);
        remove(tif.c_str());
    }
    KXT_CheckReaderRobustness("kxoTIFF", std::string(KX_SOURCE_DIR) + "/tests/fixtures/tiff/rgba-1bit.tif");
    remove(src.c_str());
    rmdir(dir.c_str());
}

}  // namespace
