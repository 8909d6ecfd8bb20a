// The TIFF reader against libtiff's own tools: a matrix of files made in
// the test by netpbm, tiffcp, raw2tiff and ImageMagick, each loaded with
// the pixels tifftopnm gives for it, by the road the reader should take.
#include <tiffio.h>

#include <functional>

#include "support/robustness.h"
#include "formats/libraries/kxoTIFFInternal.h"
#include "tiff_helpers.h"

namespace {

using namespace tifftest;

const uint32_t kW = 13, kH = 7;

// The source pictures: grey or colour netpbm files of a given maxval.
Bytes Source(bool colour, uint32_t maxval) {
    return pngtest::MakePnm(colour, kW, kH, maxval, [maxval](uint32_t i) {
        // Few distinct colours at maxval 255 so that netpbm can make a palette.
        return maxval == 255 ? (i * 37 % 11) * 23 : i * 2654435761u >> 9;
    });
}

struct Row {
    const char* name;
    bool colour;
    uint32_t maxval;
    const char* make;  // IN: the netpbm source (or PAM with alpha), OUT: the TIFF
    Settings settings;
    uint32_t depth;     // loaded ColorDepth
    uint32_t type;      // BITPLANE or ONEPLANE
    uint32_t road;      // KXTiffTestSeam::Road
    bool alpha = false; // RGBA source; the alpha map is compared too
    bool byrow = false; // 16-bit samples: tifftopnm -byrow keeps them whole
    int scale = 0;      // 0: as tifftopnm gives it; 1: 16-bit sample / 257
    bool grey = false;  // the picture is flagged grey
    // How the expected pixels are made: 0 tifftopnm, 1 tiff2rgba first (for
    // YCbCr, which tifftopnm does not read), 3 tifftopnm on the contiguous
    // strip file T made beside it (tifftopnm cannot read compressed 16-bit
    // planes or tiles). Pictures with alpha are compared with their source.
    int oracle = 0;
};

// What the reader holds for a sample tifftopnm gives as v of maxval m.
uint32_t Expected(uint32_t v, uint32_t m, int scale) {
    if (scale == 1) return v / 257;
    // Grey of fewer levels spans the full range: level v at v x 255 / m.
    if (m < 255) return v * 255 / m;
    return v;
}

using R = KXTiffTestSeam::Road;
const Row kRows[] = {
    {"bw_none", false, 1, "pnmtotiff -none IN > OUT", {}, 1, BITPLANE, R::ROAD_OWN},
    {"bw_none_mb", false, 1, "pnmtotiff -none -minisblack IN > OUT", {}, 1, BITPLANE, R::ROAD_OWN},
    {"bw_packbits", false, 1, "pnmtotiff -packbits IN > OUT", {}, 1, BITPLANE, R::ROAD_OWN},
    {"bw_strips_mm", false, 1, "pnmtotiff -none -rowsperstrip=2 IN > T && tiffcp -B T OUT", {}, 1, BITPLANE, R::ROAD_OWN},
    // Grey of 2 and 4 bits: one full-range ramp whatever the road (the own
    // reader's palette, libtiff's RGBA reader), MinIsWhite too.
    {"grey2", false, 3, "pnmtotiff -none IN > OUT", {}, 2, ONEPLANE, R::ROAD_OWN, false, false, 0, true},
    {"grey4", false, 15, "pnmtotiff -none IN > OUT", {}, 4, ONEPLANE, R::ROAD_OWN, false, false, 0, true},
    {"grey4_packbits", false, 15, "pnmtotiff -packbits IN > OUT", {}, 4, ONEPLANE, R::ROAD_OWN, false, false, 0, true},
    {"grey2_miniswhite", false, 3, "pnmtotiff -none -miniswhite IN > OUT", {}, 2, ONEPLANE, R::ROAD_OWN, false, false, 0, true},
    {"grey4_miniswhite", false, 15, "pnmtotiff -none -miniswhite IN > OUT", {}, 4, ONEPLANE, R::ROAD_OWN, false, false, 0, true},
    {"grey4_packbits_miniswhite", false, 15, "pnmtotiff -packbits -miniswhite IN > OUT", {}, 4, ONEPLANE, R::ROAD_OWN, false,
     false, 0, true},
    {"grey2_lzw", false, 3, "pnmtotiff -lzw IN > OUT", {}, 24, ONEPLANE, R::ROAD_LIBTIFF, false, false, 0, true},
    {"grey4_zip", false, 15, "pnmtotiff -flate IN > OUT", {}, 24, ONEPLANE, R::ROAD_LIBTIFF, false, false, 0, true},
    {"grey2_miniswhite_zip", false, 3, "pnmtotiff -flate -miniswhite IN > OUT", {}, 24, ONEPLANE, R::ROAD_LIBTIFF, false, false, 0,
     true},
    {"grey4_miniswhite_lzw", false, 15, "pnmtotiff -lzw -miniswhite IN > OUT", {}, 24, ONEPLANE, R::ROAD_LIBTIFF, false, false, 0,
     true},
    {"grey8", false, 200, "pnmtotiff -none IN > OUT", {}, 8, ONEPLANE, R::ROAD_OWN},
    {"grey8_miniswhite", false, 200, "pnmtotiff -none -miniswhite IN > OUT", {}, 8, ONEPLANE, R::ROAD_OWN},
    {"grey8_packbits_strips", false, 200, "pnmtotiff -packbits -rowsperstrip=3 IN > OUT", {}, 8, ONEPLANE, R::ROAD_OWN},
    {"pal8", true, 255, "pnmtotiff -none IN > OUT", {}, 8, ONEPLANE, R::ROAD_OWN},
    {"pal4", true, 255, "pnmtotiff -none -indexbits=4 IN > OUT", {}, 4, ONEPLANE, R::ROAD_OWN},
    {"pal8_packbits_mm", true, 255, "pnmtotiff -packbits IN > T && tiffcp -B T OUT", {}, 8, ONEPLANE, R::ROAD_OWN},
    {"rgb8", true, 200, "pnmtotiff -truecolor -none IN > OUT", {}, 24, ONEPLANE, R::ROAD_OWN},
    {"rgb8_strips_mm", true, 200, "pnmtotiff -truecolor -none -rowsperstrip=2 IN > T && tiffcp -B T OUT", {}, 24, ONEPLANE, R::ROAD_OWN},
    {"rgb8_packbits", true, 200, "pnmtotiff -truecolor -packbits IN > OUT", {}, 24, ONEPLANE, R::ROAD_OWN},
    {"rgb16", true, 65535, "pnmtotiff -truecolor -none IN > OUT", {}, 48, ONEPLANE, R::ROAD_OWN, false, true},
    {"rgb16_mm", true, 65535, "pnmtotiff -truecolor -none IN > T && tiffcp -B T OUT", {}, 48, ONEPLANE, R::ROAD_OWN, false, true},
    {"grey16", false, 65535, "pnmtotiff -none IN > OUT", {}, 48, ONEPLANE, R::ROAD_OWN, false, true},
    {"grey16_mm", false, 65535, "pnmtotiff -none IN > T && tiffcp -B T OUT", {}, 48, ONEPLANE, R::ROAD_OWN, false, true},
    {"grey16_as8", false, 65535, "pnmtotiff -none IN > OUT", {{"GRAYDEPTH16", "8"}}, 8, ONEPLANE, R::ROAD_OWN, false, true, 1},
    {"grey16_as8_anycase", false, 65535, "pnmtotiff -none IN > OUT", {{"GrayDepth16", "8"}}, 8, ONEPLANE, R::ROAD_OWN, false, true, 1},
    {"rgba8", true, 255, "convert-im6.q16 IN -define tiff:alpha=unassociated -compress none OUT", {}, 24, ONEPLANE, R::ROAD_OWN, true},
    {"rgba16_mm", true, 65535, "convert-im6.q16 IN -define tiff:alpha=unassociated -compress none -define tiff:endian=msb OUT", {}, 48,
     ONEPLANE, R::ROAD_OWN, true, true},
    // Through libtiff: its own rows, or its RGBA reader (24-bit RGB).
    {"grey8_lzw", false, 200, "pnmtotiff -lzw IN > OUT", {}, 24, ONEPLANE, R::ROAD_LIBTIFF, false, false, 0, true},
    {"grey8_zip_map", false, 200, "pnmtotiff -none IN > T && tiffcp -c zip T OUT", {}, 24, ONEPLANE, R::ROAD_LIBTIFF, false, false, 0, true},
    {"rgb8_lzw", true, 200, "pnmtotiff -truecolor -lzw IN > OUT", {}, 24, ONEPLANE, R::ROAD_LIBTIFF},
    {"rgb8_zip_pred_mm", true, 200, "pnmtotiff -truecolor -none IN > T && tiffcp -B -c zip:2 T OUT", {}, 24, ONEPLANE, R::ROAD_LIBTIFF},
    {"rgb16_lzw", true, 65535, "pnmtotiff -truecolor -lzw IN > OUT", {}, 48, ONEPLANE, R::ROAD_LIBTIFF, false, true},
    {"grey16_zip_mm", false, 65535, "pnmtotiff -none IN > T && tiffcp -B -c zip T OUT", {}, 48, ONEPLANE, R::ROAD_LIBTIFF, false, true, 0, true},
    {"grey16_zip_as8", false, 65535, "pnmtotiff -none IN > T && tiffcp -c zip T OUT", {{"GRAYDEPTH16", "8"}}, 8, ONEPLANE, R::ROAD_LIBTIFF, false, true, 1, true},
    {"pal8_lzw", true, 255, "pnmtotiff -lzw IN > OUT", {}, 8, ONEPLANE, R::ROAD_LIBTIFF},
    {"pal4_lzw", true, 255, "pnmtotiff -lzw -indexbits=4 IN > OUT", {}, 24, ONEPLANE, R::ROAD_LIBTIFF},
    {"bw_g3", false, 1, "pnmtotiff -g3 IN > OUT", {}, 24, ONEPLANE, R::ROAD_LIBTIFF, false, false, 0, true},
    {"bw_g4_mm", false, 1, "pnmtotiff -g4 IN > T && tiffcp -B T OUT", {}, 24, ONEPLANE, R::ROAD_LIBTIFF, false, false, 0, true},
    {"bw_lzw_tiled", false, 1, "pnmtotiff -none IN > T && tiffcp -c lzw -t -w 16 -l 16 T OUT", {}, 24, ONEPLANE, R::ROAD_LIBTIFF, false, false, 0, true},
    {"rgb8_jpeg", true, 200, "pnmtotiff -truecolor -none IN > T && tiffcp -c jpeg:90 T OUT", {}, 24, ONEPLANE, R::ROAD_LIBTIFF,
     false, false, 0, false, 1},
    {"rgb8_jpeg_raw", true, 200, "pnmtotiff -truecolor -none IN > T && tiffcp -c jpeg:r T OUT", {}, 24, ONEPLANE, R::ROAD_LIBTIFF},
    {"rgb8_tiled_lzw", true, 200, "pnmtotiff -truecolor -none IN > T && tiffcp -c lzw -t -w 16 -l 16 T OUT", {}, 24, ONEPLANE, R::ROAD_LIBTIFF},
    // Tiles are read a tile at a time, as the strips of the same layout.
    {"grey16_tiled_zip", false, 65535, "pnmtotiff -none IN > T && tiffcp -c zip -t -w 16 -l 16 T OUT", {}, 48, ONEPLANE,
     R::ROAD_LIBTIFF, false, true, 0, true, 3},
    {"pal8_tiled_lzw", true, 255, "pnmtotiff -none IN > T && tiffcp -c lzw -t -w 16 -l 16 T OUT", {}, 8, ONEPLANE, R::ROAD_LIBTIFF},
    {"rgb8_tiled_jpeg", true, 200, "pnmtotiff -truecolor -none IN > T && tiffcp -c jpeg:90 -t -w 16 -l 16 T OUT", {}, 24, ONEPLANE,
     R::ROAD_LIBTIFF, false, false, 0, false, 1},
    {"rgb8_separate", true, 200, "pnmtotiff -truecolor -none IN > T && tiffcp -p separate T OUT", {}, 24, ONEPLANE, R::ROAD_LIBTIFF},
    {"rgb8_separate_tiled_zip", true, 200, "pnmtotiff -truecolor -none IN > T && tiffcp -p separate -c zip -t T OUT", {}, 24, ONEPLANE, R::ROAD_LIBTIFF},
    {"rgba8_zip", true, 255, "convert-im6.q16 IN -define tiff:alpha=unassociated -compress zip OUT", {}, 24, ONEPLANE, R::ROAD_LIBTIFF, true},
    {"rgba16_lzw_mm", true, 65535, "convert-im6.q16 IN -define tiff:alpha=unassociated -compress lzw -define tiff:endian=msb OUT", {}, 48,
     ONEPLANE, R::ROAD_LIBTIFF, true, true},
    // 16-bit RGB in separate planes: 48 bits, the samples of the same
    // picture stored contiguously (and the alpha plane kept as its alpha).
    {"rgb16_separate", true, 65535,
     "convert-im6.q16 IN -depth 16 -compress none T && convert-im6.q16 IN -depth 16 -interlace plane -compress none OUT", {}, 48,
     ONEPLANE, R::ROAD_LIBTIFF, false, true, 0, false, 3},
    {"rgb16_separate_lzw_mm", true, 65535,
     "convert-im6.q16 IN -depth 16 -define tiff:endian=msb -compress lzw T && "
     "convert-im6.q16 IN -depth 16 -define tiff:endian=msb -interlace plane -compress lzw OUT",
     {}, 48, ONEPLANE, R::ROAD_LIBTIFF, false, true, 0, false, 3},
    {"rgb16_separate_gm_zip", true, 65535,
     "gm convert IN -depth 16 -compress zip T && gm convert IN -depth 16 -interlace plane -compress zip OUT", {}, 48, ONEPLANE,
     R::ROAD_LIBTIFF, false, true, 0, false, 3},
    {"rgba16_separate_zip", true, 65535,
     "convert-im6.q16 IN -define tiff:alpha=unassociated -interlace plane -compress zip OUT", {}, 48, ONEPLANE, R::ROAD_LIBTIFF,
     true, true},
    // raw2tiff stores PackBits data with its bits reversed (FillOrder 2).
    {"raw2tiff_grey8", false, 255, "pamtopnm IN | tail -c 91 > T && raw2tiff -w 13 -l 7 -d byte -b 1 -p minisblack T OUT", {}, 8,
     ONEPLANE, R::ROAD_OWN},
};

uint32_t AlphaOf(uint32_t i, uint32_t maxval) { return (i * 40503u + 7) % (maxval + 1); }

// The PAM with an alpha channel made from a netpbm colour source.
Bytes WithAlpha(const Bytes& pnm, uint32_t maxval) {
    Pnm p;
    EXPECT_TRUE(pngtest::ParsePnm(pnm, &p));
    std::string head = "P7\nWIDTH " + std::to_string(kW) + "\nHEIGHT " + std::to_string(kH) +
                       "\nDEPTH 4\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    Bytes out(head.begin(), head.end());
    for (uint32_t i = 0; i < kW * kH; ++i)
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t v = c < 3 ? p.rgb[i * 3 + c] : AlphaOf(i, maxval);
            if (maxval > 255) out.push_back((uint8_t)(v >> 8));
            out.push_back((uint8_t)v);
        }
    return out;
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

class TiffReadMatrix : public ::testing::TestWithParam<Row> {};

TEST_P(TiffReadMatrix, PixelsOfLibtiffsTools) {
    const Row& r = GetParam();
    ASSERT_TRUE(KXT_HaveTools({"pnmtotiff", "tiffcp", "tifftopnm", "ppmtoppm", "convert-im6.q16", "gm", "raw2tiff"}));
    const std::string in = TempPath(std::string(r.name) + (r.alpha ? ".pam" : r.colour ? ".ppm" : ".pgm"));
    const std::string tif = TempPath(std::string(r.name) + ".tif"), tmp = TempPath(std::string(r.name) + ".tmp.tif");
    const std::string expect = TempPath(std::string(r.name) + ".ppm");
    const Bytes source = Source(r.colour, r.maxval);
    ASSERT_TRUE(KXT_WriteBytes(in, r.alpha ? WithAlpha(source, r.maxval) : source));
    const std::string make = Replace(Replace(Replace(r.make, "IN", in), "OUT", tif), " T ", " " + tmp + " ");
    // tifftopnm puts an alpha channel over black: pictures with alpha are
    // compared with the source the file was made from instead. The file
    // and the expected pixels are made within one shell.
    const bool oracle = !r.alpha;
    const std::string from = r.oracle == 1 ? tmp + ".rgba" : r.oracle == 3 ? tmp : tif;
    std::vector<std::string> commands = {make};
    if (oracle && r.oracle == 1) commands.push_back("tiff2rgba -c none -n " + tif + " " + from);
    if (oracle) commands.push_back(std::string("tifftopnm ") + (r.byrow ? "-byrow " : "") + from + " | ppmtoppm > " + expect);
    const std::vector<int> status = KXT_RunEach(commands);
    ASSERT_EQ(status[0], 0) << make;
    Pnm want;
    if (!oracle) {
        ASSERT_TRUE(pngtest::ParsePnm(source, &want));
    } else {
        for (size_t k = 1; k < commands.size(); ++k) ASSERT_EQ(status[k], 0) << commands[k];
        ASSERT_TRUE(ReadPnm(expect, &want));
        remove((tmp + ".rgba").c_str());
    }

    KXTiffTestSeam seam;
    Tiff t(r.settings);
    ASSERT_EQ(t.Load(tif), KXERR_NONE);
    EXPECT_EQ(seam.LastRoad, r.road);
    EXPECT_EQ(t.obj.LoadWarning, 0u);
    KX_GfxBuffer* b = t.Image();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Width, kW);
    EXPECT_EQ(b->Height, kH);
    EXPECT_EQ(b->ColorDepth, r.depth);
    EXPECT_EQ(b->Type, r.type);
    if (r.grey) {
        EXPECT_TRUE(KXSUP_IsGrayBuffer(b));
    }
    std::string why;
    EXPECT_TRUE(KXT_ImageIsValid(b, &why)) << why;
    for (uint32_t i = 0; i < kW * kH; ++i)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(Sample(b, i, c), Expected(want.rgb[i * 3 + c], want.maxval, r.scale)) << "pixel " << i << " sample " << c;
    if (r.alpha) {
        ASSERT_EQ(KXSUP_AlphaHolds(b), r.depth == 48 ? (uint32_t)KXALPHA_CHANNEL16 : (uint32_t)KXALPHA_CHANNEL8);
        for (uint32_t i = 0; i < kW * kH; ++i) {
            uint32_t got;
            if (r.depth == 24) {
                got = KXSUP_AlphaBytes(b)[i];
            } else {
                const uint8_t* s = KXSUP_AlphaBytes(b) + i * 2;
                got = KXSUP_GetGfxBufferEndianess(b) == KXENDIAN_BIG ? (uint32_t)(s[0] << 8 | s[1]) : (uint32_t)(s[1] << 8 | s[0]);
            }
            ASSERT_EQ(got, AlphaOf(i, r.maxval)) << "alpha " << i;
        }
    }
    for (const std::string& f : {in, tif, tmp, expect}) remove(f.c_str());
}

INSTANTIATE_TEST_SUITE_P(Tools, TiffReadMatrix, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// RGB with an alpha sample on every road: tiles (contiguous and in
// separate planes), strips in separate planes and contiguous strips, of 8
// and 16 bits, with unassociated and associated alpha, and 16-bit RGB in
// tiled planes. Each file is made by ImageMagick or tiffcp, and tiffinfo
// shows the layout it really has. It loads with its alpha at its depth
// and its colours as ImageMagick reads them (associated alpha divided out
// again), and exactly as the contiguous strip file T of the same picture.
struct AlphaRoad {
    const char* name;
    uint32_t bits;
    const char* make;    // IN: the PAM source, T: the strip file, OUT: the file
    const char* layout;  // what tiffinfo shows for OUT, parts separated by '|'
    uint32_t road;
    bool alpha = true;
};

const uint32_t kAW = 37, kAH = 21;  // 3 x 2 tiles of 16 x 16, both edges cut

#define IM "convert-im6.q16 IN "
#define GM "gm convert IN "
#define UNASSOC "-define tiff:alpha=unassociated "
#define ASSOC "-define tiff:alpha=associated "
#define TILES "-define tiff:tile-geometry=16x16 "
#define GMTILES "-define tiff:tile -define tiff:tile-width=16 -define tiff:tile-height=16 "
// ImageMagick 6 premultiplies a picture in separate planes once for
// every plane it writes: its associated planes come from tiffcp (8 bits)
// and GraphicsMagick.
const AlphaRoad kAlphaRoads[] = {
    // Tiles, contiguous.
    {"rgba8_tiled", 8, IM UNASSOC "-compress none T && tiffcp -t -w 16 -l 16 T OUT",
     "Tile Width: 16|Bits/Sample: 8|unassoc-alpha|single image plane", R::ROAD_LIBTIFF},
    {"rgba8_tiled_assoc_lzw", 8, IM ASSOC "-compress none T && " IM ASSOC TILES "-compress lzw OUT",
     "Tile Width: 16|Bits/Sample: 8|<assoc-alpha|single image plane|LZW", R::ROAD_LIBTIFF},
    {"rgba16_tiled_zip", 16, IM UNASSOC "-compress none T && " IM UNASSOC TILES "-compress zip OUT",
     "Tile Width: 16|Bits/Sample: 16|unassoc-alpha|single image plane|Deflate", R::ROAD_LIBTIFF},
    {"rgba16_tiled_assoc_mm", 16, IM ASSOC "-compress none -define tiff:endian=msb T && tiffcp -B -t -w 16 -l 16 T OUT",
     "Tile Width: 16|Bits/Sample: 16|<assoc-alpha|single image plane|big-endian", R::ROAD_LIBTIFF},
    // Tiles in separate planes.
    {"rgba8_tiled_planar", 8, IM UNASSOC "-compress none T && tiffcp -t -w 16 -l 16 -p separate T OUT",
     "Tile Width: 16|Bits/Sample: 8|unassoc-alpha|separate image planes", R::ROAD_LIBTIFF},
    {"rgba8_tiled_planar_assoc_zip", 8, IM ASSOC "-compress none T && tiffcp -t -w 16 -l 16 -p separate -c zip T OUT",
     "Tile Width: 16|Bits/Sample: 8|<assoc-alpha|separate image planes|Deflate", R::ROAD_LIBTIFF},
    {"rgba16_tiled_planar", 16, IM UNASSOC "-compress none T && " IM UNASSOC TILES "-interlace plane -compress none OUT",
     "Tile Width: 16|Bits/Sample: 16|unassoc-alpha|separate image planes", R::ROAD_LIBTIFF},
    {"rgba16_tiled_planar_assoc_lzw_mm", 16,
     GM "-depth 16 " ASSOC "-compress none T && " GM "-depth 16 " ASSOC GMTILES "-interlace plane -compress lzw -endian MSB OUT",
     "Tile Width: 16|Bits/Sample: 16|<assoc-alpha|separate image planes|LZW|big-endian", R::ROAD_LIBTIFF},
    {"rgb16_tiled_planar", 16, GM "-depth 16 -compress none T && " GM "-depth 16 " GMTILES "-interlace plane -compress none OUT",
     "Tile Width: 16|Bits/Sample: 16|Samples/Pixel: 3|separate image planes", R::ROAD_LIBTIFF, false},
    {"rgb16_tiled_planar_zip_mm", 16,
     IM "-depth 16 -compress none T && " IM "-depth 16 -define tiff:endian=msb " TILES "-interlace plane -compress zip OUT",
     "Tile Width: 16|Bits/Sample: 16|Samples/Pixel: 3|separate image planes|Deflate|big-endian", R::ROAD_LIBTIFF, false},
    // Strips in separate planes.
    {"rgba8_planar", 8, IM UNASSOC "-compress none T && " IM UNASSOC "-interlace plane -compress none OUT",
     "Bits/Sample: 8|unassoc-alpha|separate image planes", R::ROAD_LIBTIFF},
    {"rgba8_planar_assoc_lzw", 8, IM ASSOC "-compress none T && tiffcp -p separate -c lzw T OUT",
     "Bits/Sample: 8|<assoc-alpha|separate image planes|LZW", R::ROAD_LIBTIFF},
    {"rgba8_planar_assoc_gm_mm", 8, GM ASSOC "-compress none T && " GM ASSOC "-interlace plane -compress none -endian MSB OUT",
     "Bits/Sample: 8|<assoc-alpha|separate image planes|big-endian", R::ROAD_LIBTIFF},
    {"rgba16_planar_assoc_zip", 16, GM "-depth 16 " ASSOC "-compress none T && " GM "-depth 16 " ASSOC "-interlace plane -compress zip OUT",
     "Bits/Sample: 16|<assoc-alpha|separate image planes", R::ROAD_LIBTIFF},
    // Contiguous strips with associated alpha: libtiff's rows and the own reader.
    {"rgba8_assoc_lzw", 8, IM ASSOC "-compress none T && " IM ASSOC "-compress lzw OUT",
     "Bits/Sample: 8|<assoc-alpha|single image plane|LZW", R::ROAD_LIBTIFF},
    {"rgba8_assoc", 8, GM ASSOC "-compress zip T && " GM ASSOC "-compress none OUT",
     "Bits/Sample: 8|<assoc-alpha|single image plane", R::ROAD_OWN},
    {"rgba16_assoc_mm", 16, IM ASSOC "-compress lzw T && " IM ASSOC "-compress none -define tiff:endian=msb OUT",
     "Bits/Sample: 16|<assoc-alpha|single image plane|big-endian", R::ROAD_OWN},
};
#undef IM
#undef GM
#undef UNASSOC
#undef ASSOC
#undef TILES
#undef GMTILES

// The source: colours and alpha spread over the whole range, with alpha 0
// and full alpha among them.
Bytes AlphaSource(uint32_t maxval, bool alpha) {
    const uint32_t depth = alpha ? 4 : 3;
    std::string head = "P7\nWIDTH " + std::to_string(kAW) + "\nHEIGHT " + std::to_string(kAH) + "\nDEPTH " +
                       std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " +
                       (alpha ? "RGB_ALPHA" : "RGB") + "\nENDHDR\n";
    Bytes out(head.begin(), head.end());
    for (uint32_t i = 0; i < kAW * kAH; ++i)
        for (uint32_t c = 0; c < depth; ++c) {
            uint32_t v = (i * 2654435761u + c * 40503u) >> 7;
            v = c < 3 ? v % (maxval + 1) : i == 0 ? 0 : i == 1 ? maxval : AlphaOf(i, maxval);
            if (maxval > 255) out.push_back((uint8_t)(v >> 8));
            out.push_back((uint8_t)v);
        }
    return out;
}

// Sample c (3: alpha) of pixel i of a picture with an alpha map of its depth.
uint32_t SampleOrAlpha(const KX_GfxBuffer* b, uint32_t i, int c) {
    if (c < 3) return Sample(b, i, c);
    if (b->ColorDepth == 24) return KXSUP_AlphaBytes(b)[i];
    const uint8_t* s = KXSUP_AlphaBytes(b) + i * 2;
    return KXSUP_GetGfxBufferEndianess(b) == KXENDIAN_BIG ? (uint32_t)(s[0] << 8 | s[1]) : (uint32_t)(s[1] << 8 | s[0]);
}

class TiffAlphaRoads : public ::testing::TestWithParam<AlphaRoad> {};

TEST_P(TiffAlphaRoads, AlphaKeptAsTheStripFileAndImageMagickGiveIt) {
    const AlphaRoad& r = GetParam();
    ASSERT_TRUE(KXT_HaveTools({"tiffcp", "tiffinfo", "tiffdump", "convert-im6.q16", "gm"}));
    const uint32_t maxval = (1u << r.bits) - 1;
    const std::string in = TempPath(std::string(r.name) + ".pam"), tif = TempPath(std::string(r.name) + ".tif");
    const std::string strip = TempPath(std::string(r.name) + ".strip.tif"), expect = TempPath(std::string(r.name) + ".want.pam");
    const std::string info = TempPath(std::string(r.name) + ".txt");
    ASSERT_TRUE(KXT_WriteBytes(in, AlphaSource(maxval, r.alpha)));
    const std::string make = Replace(Replace(Replace(r.make, "IN", in), "OUT", tif), " T ", " " + strip + " ");
    // ImageMagick's 16-bit samples: its 8-bit ones are cut, not rounded,
    // from the colours it divides out. (It writes big-endian files only
    // when told with tiff:endian, and ignores -endian.)
    const std::vector<int> status = KXT_RunEach({make, "tiffinfo " + tif + " > " + info + " && tiffdump " + tif + " | head -2 >> " + info,
                                                 "convert-im6.q16 " + tif + " -depth 16 pam:" + expect});
    for (int s : status) ASSERT_EQ(s, 0) << make;
    const std::string shown = Capture("cat " + info);
    for (std::string rest = r.layout; !rest.empty();) {
        const size_t bar = rest.find('|');
        const std::string part = rest.substr(0, bar);
        EXPECT_NE(shown.find(part), std::string::npos) << "tiffinfo shows no '" << part << "':\n" << shown;
        rest = bar == std::string::npos ? "" : rest.substr(bar + 1);
    }
    Pnm want;
    ASSERT_TRUE(ReadPnm(expect, &want));
    ASSERT_EQ(want.rgb.size(), (size_t)kAW * kAH * 3);
    ASSERT_EQ(want.alpha.size(), r.alpha ? (size_t)kAW * kAH : 0u);

    KXTiffTestSeam seam;
    Tiff t, s;
    ASSERT_EQ(t.Load(tif), KXERR_NONE);
    EXPECT_EQ(seam.LastRoad, r.road);
    ASSERT_EQ(s.Load(strip), KXERR_NONE);
    const KX_GfxBuffer* b = t.Image();
    const KX_GfxBuffer* a = s.Image();
    ASSERT_NE(b, nullptr);
    ASSERT_NE(a, nullptr);
    std::string why;
    EXPECT_TRUE(KXT_ImageIsValid(b, &why)) << why;
    EXPECT_EQ(b->Width, kAW);
    EXPECT_EQ(b->Height, kAH);
    EXPECT_EQ(b->ColorDepth, r.bits == 8 ? 24u : 48u);
    const uint32_t kind = r.alpha ? (r.bits == 8 ? KXALPHA_CHANNEL8 : KXALPHA_CHANNEL16) : KXALPHA_NONE;
    ASSERT_EQ(KXSUP_AlphaHolds(b), kind);
    ASSERT_EQ(KXSUP_AlphaHolds(a), kind);
    const int samples = r.alpha ? 4 : 3;
    for (uint32_t i = 0; i < kAW * kAH; ++i)
        for (int c = 0; c < samples; ++c) {
            const uint32_t got = SampleOrAlpha(b, i, c);
            ASSERT_EQ(got, SampleOrAlpha(a, i, c)) << "the strip file: pixel " << i << " sample " << c;
            // An 8-bit sample is the one nearest ImageMagick's 16-bit one;
            // at a tie (c x 255 / a halfway) either.
            const int v = (int)(c < 3 ? want.rgb[i * 3 + c] : want.alpha[i]);
            if (r.bits == 8)
                ASSERT_LE(abs((int)got * 257 - v), 129) << "ImageMagick: pixel " << i << " sample " << c << ": " << got << " for " << v;
            else
                ASSERT_EQ((int)got, v) << "ImageMagick: pixel " << i << " sample " << c;
        }
    for (const std::string& f : {in, tif, strip, expect, info}) remove(f.c_str());
}

INSTANTIATE_TEST_SUITE_P(Roads, TiffAlphaRoads, ::testing::ValuesIn(kAlphaRoads),
                         [](const ::testing::TestParamInfo<AlphaRoad>& i) { return std::string(i.param.name); });

// Our own files, every depth and alpha kind, read back as written.
TEST(TiffRead, OurFilesComeBack) {
    for (uint32_t depth : {1u, 4u, 8u, 24u, 48u}) {
        for (bool alpha : {false, true}) {
            if (alpha && depth <= 8) continue;
            for (uint32_t w : {1u, 2u, 3u, 7u, 8u, 9u, 16u, 17u, 61u}) {
                SCOPED_TRACE("depth " + std::to_string(depth) + (alpha ? " alpha" : "") + " width " + std::to_string(w));
                Buffer img = MakeImage(depth, w, 3);
                if (alpha) AddAlpha(img.get());
                Buffer ref = MakeImage(depth, w, 3);
                const std::string path = TempPath("back.tif");
                Tiff out;
                ASSERT_EQ(out.Save(img.get(), path), KXERR_NONE);
                Tiff in;
                ASSERT_EQ(in.Load(path), KXERR_NONE);
                KX_GfxBuffer* b = in.Image();
                ASSERT_NE(b, nullptr);
                EXPECT_EQ(b->ColorDepth, depth <= 8 ? 8u : depth);
                for (uint32_t i = 0; i < w * 3; ++i)
                    for (int c = 0; c < 3; ++c) ASSERT_EQ(Sample(b, i, c), Sample(ref.get(), i, c)) << i;
                if (alpha) {
                    ASSERT_EQ(KXSUP_AlphaHolds(b), KXSUP_AlphaHolds(img.get()));
                    if (depth == 24) {
                        EXPECT_EQ(memcmp(b->AlphaData, img->AlphaData, w * 3), 0);
                    }
                }
                remove(path.c_str());
            }
        }
    }
}

// Colour maps at every scale writers use come back as the exact 8-bit
// colours, uncompressed (the own reader) and LZW (libtiff): v x 257 (full
// scale, as pnmtotiff and our writer store them), v x 256 (our earlier
// files), and the 8-bit values themselves (which libtiff's RGBA reader
// also takes as they are). Where libtiff's tiff2rgba reads the map
// exactly, it agrees.
TEST(TiffRead, ColourMapsOfEveryScale) {
    EXPECT_TRUE(KXT_HaveTools({"tiffcp", "tiff2rgba", "tifftopnm"}));
    struct Case {
        const char* name;
        uint32_t scale;  // map value = colour x scale
        uint32_t bits;
        bool lzw;
        bool libtiffExact;  // tiff2rgba reads it exactly too
    };
    const Case cases[] = {
        {"x257, 8 bits", 257, 8, false, true},      {"x257, 8 bits, LZW", 257, 8, true, true},
        {"x256, 8 bits", 256, 8, false, false},     {"x256, 8 bits, LZW", 256, 8, true, false},
        {"8-bit map, 8 bits", 1, 8, false, true},   {"8-bit map, 8 bits, LZW", 1, 8, true, true},
        {"x257, 4 bits", 257, 4, false, true},      {"x256, 4 bits", 256, 4, false, false},
        {"8-bit map, 4 bits", 1, 4, false, true},
    };
    auto colour = [](uint32_t i, uint32_t c) -> uint32_t { return c == 0 ? i : c == 1 ? 255 - i : (i * 37 + 128) % 256; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t n = 1u << c.bits, w = 16, h = 16;
        // Pixel i is entry i % n: every entry, 0 and 255 among the colours.
        TiffBuilder t;
        for (uint32_t i = 0; i < w * h; i += 8 / c.bits)
            t.pixels.push_back(c.bits == 8 ? (uint8_t)i : (uint8_t)((i % n) << 4 | (i + 1) % n));
        t.addShort(256, w);
        t.addShort(257, h);
        t.addShort(258, c.bits);
        t.addShort(259, 1);
        t.addShort(262, 3);
        t.addLong(273, TiffBuilder::kPixels);
        t.addShort(277, 1);
        t.addLong(279, (uint32_t)t.pixels.size());
        std::vector<uint32_t> map;
        for (uint32_t k = 0; k < 3; ++k)
            for (uint32_t i = 0; i < n; ++i) map.push_back(colour(i, k) * c.scale);
        t.addShorts(320, map);
        const std::string built = TempPath("map.tif"), path = TempPath("map_lzw.tif"), rgba = TempPath("map.rgba.tif");
        ASSERT_TRUE(KXT_WriteBytes(built, t.build()));
        if (c.lzw) {
            ASSERT_EQ(RunTool("tiffcp -c lzw " + built + " " + path), 0);
        }
        const std::string& file = c.lzw ? path : built;
        KXTiffTestSeam seam;
        Tiff in;
        ASSERT_EQ(in.Load(file), KXERR_NONE);
        EXPECT_EQ(seam.LastRoad, c.lzw ? (uint32_t)KXTiffTestSeam::ROAD_LIBTIFF : (uint32_t)KXTiffTestSeam::ROAD_OWN);
        const KX_GfxBuffer* b = in.Image();
        ASSERT_NE(b, nullptr);
        for (uint32_t i = 0; i < w * h; ++i)
            for (uint32_t k = 0; k < 3; ++k) ASSERT_EQ(Sample(b, i, (int)k), colour(i % n, k)) << "pixel " << i << " sample " << k;
        if (c.libtiffExact) {
            const std::string ppm = TempPath("map.ppm");
            ASSERT_EQ(RunTool("tiff2rgba -c none -n " + file + " " + rgba + " && tifftopnm " + rgba + " > " + ppm), 0);
            Pnm want;
            ASSERT_TRUE(ReadPnm(ppm, &want));
            ASSERT_EQ(want.rgb.size(), (size_t)w * h * 3);
            for (uint32_t i = 0; i < w * h; ++i)
                for (uint32_t k = 0; k < 3; ++k) ASSERT_EQ(want.rgb[i * 3 + k], colour(i % n, k)) << "tiff2rgba, pixel " << i;
            remove(ppm.c_str());
        }
        for (const std::string& f : {built, path, rgba}) remove(f.c_str());
    }
}

// Layouts made byte by byte, each showing one rule of the own reader.
TEST(TiffRead, OwnReaderByteTables) {
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        Settings settings;
        uint32_t code;
        std::function<void(const KX_GfxBuffer*)> check;
        uint32_t warning = 0;  // LoadWarning of a load that keeps the picture
    };
    // A 3-bit grey picture of width 5 (15 bits: each row starts on its own byte).
    auto grey3 = [] {
        TiffBuilder t;
        t.pixels = {0b00100101, 0b01110110, 0b11111010, 0b10001000};  // rows 0 and 1
        t.addShort(256, 5);
        t.addShort(257, 2);
        t.addShort(258, 3);
        t.addShort(259, 1);
        t.addShort(262, 1);
        t.addLong(273, TiffBuilder::kPixels);
        t.addShort(277, 1);
        t.addShort(278, 2);
        t.addLong(279, 4);
        return t.build();
    };
    auto grey8 = [](bool big, uint32_t w, uint32_t h, uint32_t stripBytes, uint32_t offset) {
        TiffBuilder t;
        t.big = big;
        for (uint32_t i = 0; i < stripBytes; ++i) t.pixels.push_back((uint8_t)(i + 1));
        t.addShort(256, w);
        t.addShort(257, h);
        t.addShort(258, 8);
        t.addShort(259, 1);
        t.addShort(262, 1);
        t.addLong(273, offset);
        t.addShort(277, 1);
        t.addLong(279, w * h);
        return t.build();
    };
    auto packbits = [](const Bytes& data, uint32_t w, uint32_t h, uint32_t count) {
        TiffBuilder t;
        t.pixels = data;
        t.addShort(256, w);
        t.addShort(257, h);
        t.addShort(258, 8);
        t.addShort(259, 32773);
        t.addShort(262, 1);
        t.addLong(273, TiffBuilder::kPixels);
        t.addShort(277, 1);
        t.addLong(279, count);
        return t.build();
    };
    const Case cases[] = {
        {"3-bit grey, odd width", grey3, {}, KXERR_NONE,
         [](const KX_GfxBuffer* b) {
             const uint8_t want[10] = {1, 1, 2, 7, 3, 7, 6, 5, 0, 4};
             for (int i = 0; i < 10; ++i) EXPECT_EQ(b->Data[i], want[i]) << i;
             EXPECT_EQ(b->ColorDepth, 3u);
             // MinIsBlack without a map: i x 255 / 7, as libtiff's RGBA reader gives it.
             EXPECT_EQ(b->Palette[3 * 3], 109);
             EXPECT_EQ(b->Palette[7 * 3], 255);
         }},
        {"strip cut short: zero pixels at the end, and the warning", [&] {
             // The directory in front, the pixels cut after 5 of 12 bytes.
             TiffBuilder t;
             t.addShort(256, 4);
             t.addShort(257, 3);
             t.addShort(258, 8);
             t.addShort(259, 1);
             t.addShort(262, 1);
             t.addLong(273, 8 + 2 + 12 * 8 + 4);  // right after the directory
             t.addShort(277, 1);
             t.addLong(279, 12);
             Bytes g = t.build();
             for (uint8_t v : {9, 8, 7, 6, 5}) g.push_back(v);
             return g;
         }, {}, KXERR_NONE,
         [](const KX_GfxBuffer* b) {
             const uint8_t want[12] = {9, 8, 7, 6, 5, 0, 0, 0, 0, 0, 0, 0};
             EXPECT_EQ(memcmp(b->Data, want, 12), 0);
         },
         KXERR_EOF},
        {"first strip outside the file", [&] { return grey8(true, 4, 3, 12, 5000); }, {}, KXERR_EOF, nullptr},
        {"PackBits run across the row is cut there",
         [&] { return packbits({0xFD, 7, 0x00, 9, 0xFF, 4, 0xFF, 5}, 2, 3, 8); }, {}, KXERR_NONE,
         [](const KX_GfxBuffer* b) {
             // Row 0 takes two of the four 7s; row 1 starts at the next control byte.
             const uint8_t want[6] = {7, 7, 9, 4, 5, 5};
             EXPECT_EQ(memcmp(b->Data, want, 6), 0);
         }},
        {"PackBits past its strip", [&] { return packbits({0x05, 1, 2}, 2, 3, 3); }, {}, KXERR_DECODE, nullptr},
        {"PackBits RGB in separate planes, one strip for three planes: not the own reader's, and damaged data for libtiff", [] {
             // Each plane's two rows of two pixels as literal packets.
             TiffBuilder t;
             for (uint8_t v : {10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33}) {
                 if (v % 2 == 0) t.pixels.push_back(1);
                 t.pixels.push_back(v);
             }
             t.addShort(256, 2);
             t.addShort(257, 2);
             t.addShorts(258, {8, 8, 8});
             t.addShort(259, 32773);
             t.addShort(262, 2);
             t.addLong(273, TiffBuilder::kPixels);
             t.addShort(277, 3);
             t.addLong(279, (uint32_t)t.pixels.size());
             t.addShort(284, 2);
             return t.build();
         }, {}, KXERR_DECODE, nullptr},
        {"4-bit MinIsBlack ramp", [] {
             TiffBuilder t;
             t.pixels = {0x01, 0xEF};
             t.addShort(256, 2);
             t.addShort(257, 2);
             t.addShort(258, 4);
             t.addShort(259, 1);
             t.addShort(262, 1);
             t.addLong(273, TiffBuilder::kPixels);
             t.addShort(277, 1);
             t.addLong(279, 2);
             return t.build();
         }, {}, KXERR_NONE,
         [](const KX_GfxBuffer* b) {
             for (int i = 0; i < 16; ++i) EXPECT_EQ(b->Palette[i * 3], i * 17) << i;
             EXPECT_EQ(b->Data[3], 15);
             EXPECT_TRUE(KXSUP_IsGrayBuffer(b));
         }},
        {"colour map outside the file", [] {
             TiffBuilder t;
             t.pixels = {0, 1, 2, 3};
             t.addShort(256, 2);
             t.addShort(257, 2);
             t.addShort(258, 8);
             t.addShort(259, 1);
             t.addShort(262, 3);
             t.addLong(273, TiffBuilder::kPixels);
             t.addShort(277, 1);
             t.addLong(279, 4);
             t.add(320, 3, 768, t.longs({100000}));  // an offset in the entry
             return t.build();
         }, {}, KXERR_DECODE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath("bytes.tif");
        ASSERT_TRUE(KXT_WriteBytes(path, c.make()));
        KXTiffTestSeam seam;
        Tiff t(c.settings);
        EXPECT_EQ(t.Load(path), c.code);
        KX_GfxBuffer* b = t.Image();
        if (c.code == KXERR_NONE) {
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(seam.LastRoad, (uint32_t)KXTiffTestSeam::ROAD_OWN);
            EXPECT_EQ(t.obj.LoadWarning, c.warning);
            std::string why;
            EXPECT_TRUE(KXT_ImageIsValid(b, &why)) << why;
            if (c.check) c.check(b);
        } else {
            EXPECT_EQ(b, nullptr);
        }
        remove(path.c_str());
    }
}

// Strip lists shorter than the strips the rows per strip ask for: one or
// two offsets for five strips, byte counts for fewer strips than offsets
// or for more, or counts short of the rows. Each loads, beside the whole
// file of the same picture, the rows of the strips whose offsets it lists
// (read on past a missing or short count); rows no strip holds are zero,
// and the load says the picture is incomplete. Unrelated bytes lie after
// each strip, so that a strip read on past its rows shows.
TEST(TiffRead, StripListsShorterThanThePicture) {
    const uint32_t w = 12, h = 20, rowsPerStrip = 4, strips = 5, stripBytes = w * rowsPerStrip;
    Bytes picture(w * h);
    for (uint32_t i = 0; i < picture.size(); ++i) picture[i] = (uint8_t)(i * 7 + 3);
    // count: each strip's listed byte count, 0 for the strip's own.
    auto file = [&](uint32_t offsets, uint32_t counts, uint32_t count = 0) {
        TiffBuilder t;
        std::vector<uint32_t> at, bytes;
        for (uint32_t s = 0; s < strips; ++s) {
            at.push_back(TiffBuilder::kPixels + (uint32_t)t.pixels.size());
            bytes.push_back(count ? count : stripBytes);
            t.pixels.insert(t.pixels.end(), picture.begin() + s * stripBytes, picture.begin() + (s + 1) * stripBytes);
            for (uint32_t k = 0; k < 16; ++k) t.pixels.push_back((uint8_t)(0xC1 ^ k * 29));
        }
        t.addLong(256, w);
        t.addLong(257, h);
        t.addShort(258, 8);
        t.addShort(259, 1);
        t.addShort(262, 1);
        t.addLongs(273, std::vector<uint32_t>(at.begin(), at.begin() + offsets));
        t.addShort(277, 1);
        t.addLong(278, rowsPerStrip);
        t.addLongs(279, std::vector<uint32_t>(bytes.begin(), bytes.begin() + counts));
        return t.build();
    };
    struct Case {
        const char* name;
        Bytes file;
        uint32_t rows;     // the rows that come back, from the top
        uint32_t warning;  // LoadWarning
    };
    const Case cases[] = {
        {"the whole file", file(5, 5), h, 0},
        {"one offset and count for five strips", file(1, 1), 4, KXERR_EOF},
        {"two offsets and counts", file(2, 2), 8, KXERR_EOF},
        {"one offset, five counts", file(1, 5), 4, KXERR_EOF},
        {"five offsets, one count", file(5, 1), h, KXERR_EOF},
        {"five offsets, three counts", file(5, 3), h, KXERR_EOF},
        {"counts short of the strips' rows", file(5, 5, stripBytes / 2), h, KXERR_EOF},
    };
    const std::string path = TempPath("strip_lists.tif");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(KXT_WriteBytes(path, c.file));
        KXTiffTestSeam seam;
        Tiff t;
        ASSERT_EQ(t.Load(path), KXERR_NONE);
        EXPECT_EQ(seam.LastRoad, (uint32_t)KXTiffTestSeam::ROAD_OWN);
        EXPECT_EQ(t.obj.LoadWarning, c.warning);
        const KX_GfxBuffer* b = t.Image();
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->BufferSize, picture.size());
        for (uint32_t y = 0; y < h; ++y) {
            const Bytes want = y < c.rows ? Bytes(picture.begin() + y * w, picture.begin() + (y + 1) * w) : Bytes(w, 0);
            EXPECT_EQ(Bytes(b->Data + y * w, b->Data + (y + 1) * w), want) << "row " << y;
        }
    }
    remove(path.c_str());

    // The fuzzers' file of this kind: one strip of four rows listed for a
    // picture of twenty, unrelated bytes after it.
    const std::string fixture = std::string(KX_SOURCE_DIR) + "/tests/fixtures/tiff/one-strip-offset-for-five.tif";
    const Bytes bytes = KXT_ReadBytes(fixture);
    ASSERT_EQ(bytes.size(), 362u);
    Tiff t;
    ASSERT_EQ(t.Load(fixture), KXERR_NONE);
    EXPECT_EQ(t.obj.LoadWarning, KXERR_EOF);
    const KX_GfxBuffer* b = t.Image();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->Width, 12u);
    ASSERT_EQ(b->Height, 20u);
    EXPECT_EQ(Bytes(b->Data, b->Data + 48), Bytes(bytes.begin() + 8, bytes.begin() + 56));
    EXPECT_EQ(Bytes(b->Data + 48, b->Data + 240), Bytes(192, 0));
}

// Damaged copies of our own file, of a tool's multi-strip PackBits file,
// of tiled LZW and JPEG files and of the RGBA reader's neighbours end with
// a code or a valid picture.
TEST(TiffRead, TruncatedAndFlippedFiles) {
    Buffer img = MakeImage(24, 9, 5);
    AddAlpha(img.get());
    const std::string ours = TempPath("robust.tif");
    Tiff t;
    ASSERT_EQ(t.Save(img.get(), ours), KXERR_NONE);
    KXT_CheckReaderRobustness("kxoTIFF", ours);
    remove(ours.c_str());
    ASSERT_TRUE(KXT_HaveTools({"pnmtotiff", "tiffcp"}));
    const std::string in = TempPath("robust.pgm"), tif = TempPath("robust_pb.tif");
    ASSERT_TRUE(KXT_WriteBytes(in, Source(false, 200)));
    ASSERT_EQ(RunTool("pnmtotiff -packbits -rowsperstrip=2 " + in + " > " + tif), 0);
    KXT_CheckReaderRobustness("kxoTIFF", tif);
    // The libtiff road (and its fall-backs): tiled LZW and JPEG.
    const std::string tiled = TempPath("robust_tiled.tif"), jpeg = TempPath("robust_jpeg.tif");
    const std::string rgb = TempPath("robust.ppm"), plain = TempPath("robust_rgb.tif");
    ASSERT_TRUE(KXT_WriteBytes(rgb, Source(true, 200)));
    ASSERT_EQ(RunTool("pnmtotiff -truecolor -none " + rgb + " > " + plain), 0);
    ASSERT_EQ(RunTool("tiffcp -c lzw -t -w 16 -l 16 " + plain + " " + tiled), 0);
    ASSERT_EQ(RunTool("tiffcp -c jpeg " + plain + " " + jpeg), 0);
    KXT_CheckReaderRobustness("kxoTIFF", tiled);
    KXT_CheckReaderRobustness("kxoTIFF", jpeg);
    for (const std::string& f : {tiled, jpeg, rgb, plain}) remove(f.c_str());
    remove(in.c_str());
    remove(tif.c_str());
    // libtiff's RGBA reader: JPEG strips short of rows, subsampled YCbCr
    // strips of rounded lines and tiles cut by the right edge.
    const std::string dir = std::string(KX_SOURCE_DIR) + "/tests/fixtures/tiff/";
    for (const char* name :
         {"jpeg-strip-rows-short-ycbcr.tif", "ycbcr44-strip-scanline-rounded.tif", "ycbcr44-tiles-clipped-41x19.tif"})
        KXT_CheckReaderRobustness("kxoTIFF", dir + name);
}

}  // namespace
