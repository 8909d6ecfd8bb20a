// Tiled pages whose rows libtiff sizes otherwise than width x samples:
// old-style JPEG (compression 6) YCbCr with 2x1 or 2x2 chroma subsampling,
// which libtiff gives in subsampled rows. Such a page goes to libtiff's
// RGBA reader and loads as tiff2rgba reads it (the NAME.ppm beside each
// file, made by tests/fixtures/tiff/ojpeg/make.py); a page that reader
// cannot decode fails cleanly. Under the sanitizers, a band loader that
// takes full rows for granted writes past its band here.
#include "formats/libraries/kxoTIFFInternal.h"
#include "tiff_helpers.h"

namespace {

using namespace tifftest;

std::string Fixture(const std::string& name) { return std::string(KX_SOURCE_DIR) + "/tests/fixtures/tiff/" + name; }

struct BandCase {
    const char* file;  // under tests/fixtures/tiff/, without ".tif"
    uint32_t width, height;
    uint32_t code;  // KXERR_NONE: the pixels of file.ppm
};

TEST(TiffBandLayout, SubsampledOldJpegTilesLoadAsLibtiffReadsThem) {
    const std::vector<BandCase> cases = {
        // The reproducers: two tiles side by side for a picture of 17 x 2.
        {"crashers/tiff-ojpeg-tiles-17x2", 17, 2, KXERR_NONE},
        {"crashers/tiff-ojpeg-tiles-no-subsampling-tag-17x2", 17, 2, KXERR_NONE},
        {"crashers/tiff-ojpeg-tiles-rgb-subsampled-stream-17x2", 17, 2, KXERR_NONE},
        // One tile, two and three tiles across (shorter than a tile and a
        // whole tile tall), in both byte orders.
        {"ojpeg/ycbcr21_7x5_ii", 7, 5, KXERR_NONE},
        {"ojpeg/ycbcr21_7x5_mm", 7, 5, KXERR_NONE},
        {"ojpeg/ycbcr21_17x2_ii", 17, 2, KXERR_NONE},
        {"ojpeg/ycbcr21_17x2_mm", 17, 2, KXERR_NONE},
        {"ojpeg/ycbcr21_40x9_ii", 40, 9, KXERR_NONE},
        {"ojpeg/ycbcr21_40x9_mm", 40, 9, KXERR_NONE},
        {"ojpeg/ycbcr21_40x16_ii", 40, 16, KXERR_NONE},
        {"ojpeg/ycbcr21_40x16_mm", 40, 16, KXERR_NONE},
        {"ojpeg/ycbcr22_7x5_ii", 7, 5, KXERR_NONE},
        {"ojpeg/ycbcr22_7x5_mm", 7, 5, KXERR_NONE},
        {"ojpeg/ycbcr22_17x2_ii", 17, 2, KXERR_NONE},
        {"ojpeg/ycbcr22_17x2_mm", 17, 2, KXERR_NONE},
        {"ojpeg/ycbcr22_40x9_ii", 40, 9, KXERR_NONE},
        {"ojpeg/ycbcr22_40x9_mm", 40, 9, KXERR_NONE},
        {"ojpeg/ycbcr22_40x16_ii", 40, 16, KXERR_NONE},
        {"ojpeg/ycbcr22_40x16_mm", 40, 16, KXERR_NONE},
        // Two rows of tiles: libtiff's decoder finds a tile's stream shorter
        // than the picture ("JPEG compressed data indicates unexpected
        // height") and so it does in the rewritten copies, which the copy
        // routine cannot finish: data that does not decode.
        {"ojpeg/ycbcr21_33x18_ii", 33, 18, KXERR_DECODE},
        {"ojpeg/ycbcr21_33x18_mm", 33, 18, KXERR_DECODE},
        {"ojpeg/ycbcr22_33x18_ii", 33, 18, KXERR_DECODE},
        {"ojpeg/ycbcr22_33x18_mm", 33, 18, KXERR_DECODE},
    };
    KXTiffTestSeam seam;
    for (const BandCase& c : cases) {
        SCOPED_TRACE(c.file);
        Tiff r;
        ASSERT_EQ(r.Load(Fixture(std::string(c.file) + ".tif")), c.code);
        const KX_GfxBuffer* b = r.Image();
        if (c.code != KXERR_NONE) {
            EXPECT_EQ(b, nullptr);
            continue;
        }
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(seam.LastRoad, KXTiffTestSeam::ROAD_LIBTIFF) << "not through the file's rewritten copies";
        ASSERT_EQ(b->Width, c.width);
        ASSERT_EQ(b->Height, c.height);
        ASSERT_EQ(b->ColorDepth, 24u);
        Pnm expected;
        ASSERT_TRUE(ReadPnm(Fixture(std::string(c.file) + ".ppm"), &expected));
        ASSERT_EQ(expected.width, c.width);
        ASSERT_EQ(expected.height, c.height);
        ASSERT_EQ(expected.maxval, 255u);
        uint32_t wrong = 0;
        for (uint32_t i = 0; i < c.width * c.height; ++i)
            for (int k = 0; k < 3; ++k) wrong += Sample(b, i, k) != expected.rgb[i * 3 + k];
        EXPECT_EQ(wrong, 0u) << "samples unlike tiff2rgba's";
    }
}

}  // namespace
