// Layouts of samples narrower than a byte that libtiff's RGBA reader has
// no way for: RGB and RGBA (either ExtraSamples value) of 1, 2 and 4 bits,
// CMYK of 1, 2 and 4 bits, grey with alpha of 2 and 4 bits, 1-bit grey
// with two or three extra samples, in strips,
// separate planes and tiles, uncompressed, LZW, Deflate and PackBits, at
// sizes whose rows end inside a byte, written in the test through libtiff;
// and separate planes of whole bytes that no road reads joined either
// (three inks of an InkSet other than CMYK, 16-bit Lab, Lab with alpha,
// 32-bit floating-point RGBA).
// A layout one of the reader's own roads reads (1-bit RGB with and without
// alpha, 4-bit RGB) loads as ImageMagick reads it; every other intact file
// says "Can't handle file(type) requirements." (15) at once: no picture, no
// warning and no fall-back copy, which would keep the layout or could not
// be read either. Planes whose joined copy is read (three CMYK inks, 8-bit
// Lab) still load through that copy, as their contiguous files load. A
// strip that does not decode, in layouts the reader does read, still says
// "Error while decoding data." (14).
#include <tiffio.h>

#include <functional>

#include "formats/libraries/kxoTIFFInternal.h"
#include "support/robustness.h"
#include "tiff_helpers.h"

namespace {

using namespace tifftest;

struct Layout {
    const char* name;
    uint16_t compression;
    bool planar, tiled;
};

const Layout kLayouts[] = {
    {"strips", COMPRESSION_NONE, false, false},
    {"strips_lzw", COMPRESSION_LZW, false, false},
    {"strips_deflate", COMPRESSION_ADOBE_DEFLATE, false, false},
    {"strips_packbits", COMPRESSION_PACKBITS, false, false},
    {"planes", COMPRESSION_NONE, true, false},
    {"planes_lzw", COMPRESSION_LZW, true, false},
    {"planes_deflate", COMPRESSION_ADOBE_DEFLATE, true, false},
    {"planes_packbits", COMPRESSION_PACKBITS, true, false},
    {"tiles", COMPRESSION_NONE, false, true},
    {"tiles_lzw", COMPRESSION_LZW, false, true},
    {"tiles_deflate", COMPRESSION_ADOBE_DEFLATE, false, true},
    {"tiles_packbits", COMPRESSION_PACKBITS, false, true},
    {"tiles_planes_lzw", COMPRESSION_LZW, true, true},
};

struct Kind {
    const char* name;
    uint16_t bits, samples, photometric;
    int extra;   // the ExtraSamples value; -1: none
    bool loads;  // a road of the reader reads it
    bool planesOnly = false;  // written in separate planes alone
    uint16_t format = SAMPLEFORMAT_UINT;
    uint16_t inkset = INKSET_CMYK;  // of CMYK's photometric interpretation
};

const Kind kKinds[] = {
    {"rgb1", 1, 3, PHOTOMETRIC_RGB, -1, true},
    {"rgb2", 2, 3, PHOTOMETRIC_RGB, -1, false},
    {"rgb4", 4, 3, PHOTOMETRIC_RGB, -1, true},
    {"rgba1_assoc", 1, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_ASSOCALPHA, true},
    {"rgba1_unassoc", 1, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA, true},
    {"rgba2_assoc", 2, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_ASSOCALPHA, false},
    {"rgba2_unassoc", 2, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA, false},
    {"rgba4_assoc", 4, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_ASSOCALPHA, false},
    {"rgba4_unassoc", 4, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA, false},
    {"cmyk1", 1, 4, PHOTOMETRIC_SEPARATED, -1, false},
    {"cmyk2", 2, 4, PHOTOMETRIC_SEPARATED, -1, false},
    {"cmyk4", 4, 4, PHOTOMETRIC_SEPARATED, -1, false},
    {"greya2_assoc", 2, 2, PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_ASSOCALPHA, false},
    {"greya4_unassoc", 4, 2, PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_UNASSALPHA, false},
    // Grey of one bit with more than one extra sample: no bit planes.
    {"grey1_two_extra", 1, 3, PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_UNASSALPHA, false},
    {"grey1_three_extra", 1, 4, PHOTOMETRIC_MINISWHITE, EXTRASAMPLE_ASSOCALPHA, false},
    // Separate planes that the fall-backs' copy would join: of 16 or 32
    // bits it does not, and no road reads the others joined (16-bit Lab
    // does load contiguous, on the RGBA reader's road).
    {"inkset2_3", 8, 3, PHOTOMETRIC_SEPARATED, -1, false, true, SAMPLEFORMAT_UINT, INKSET_MULTIINK},
    {"lab16", 16, 3, PHOTOMETRIC_CIELAB, -1, false, true},
    {"laba8", 8, 4, PHOTOMETRIC_CIELAB, EXTRASAMPLE_UNASSALPHA, false, true},
    {"rgba32f", 32, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA, false, true, SAMPLEFORMAT_IEEEFP},
};

struct Size {
    uint32_t w, h;
};
const Size kSizes[] = {{7, 3}, {37, 20}};

// Sample k of pixel (x, y): every level of the depth, unevenly spread.
uint32_t Level(const Kind& k, uint32_t x, uint32_t y, uint32_t s) {
    return (uint32_t)((x * x + 3 * y + x * y / 5 + s * 5 + 1) % ((1ull << k.bits) + 1) % (1ull << k.bits));
}

// The picture in the layout, through libtiff: strips of 2 rows, or tiles
// of 16 x 16 cut by the right and bottom edges.
bool Write(const std::string& path, const Kind& k, const Layout& l, const Size& s,
           const std::function<void(TIFF*)>& tags = nullptr) {
    return WriteSamples(
        path, s.w, s.h, k.samples, k.bits, k.photometric, l.compression, l.planar, 2, l.tiled ? 16 : 0,
        [&](uint32_t x, uint32_t y, uint32_t sample) { return Level(k, x, y, sample); },
        [&](TIFF* t) {
            if (k.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(t, TIFFTAG_INKSET, k.inkset);
            if (k.format != SAMPLEFORMAT_UINT) TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, k.format);
            if (k.extra >= 0) {
                // The first extra sample as the kind says, any others unspecified.
                uint16_t colours = 1;
                if (k.photometric == PHOTOMETRIC_RGB || k.photometric == PHOTOMETRIC_CIELAB) colours = 3;
                if (k.photometric == PHOTOMETRIC_SEPARATED) colours = 4;
                std::vector<uint16_t> extra(k.samples - colours, EXTRASAMPLE_UNSPECIFIED);
                extra[0] = (uint16_t)k.extra;
                TIFFSetField(t, TIFFTAG_EXTRASAMPLES, (uint16_t)extra.size(), extra.data());
            }
            if (tags) tags(t);
        });
}

std::string Name(const Kind& k, const Layout& l, const Size& s) {
    return std::string(k.name) + "_" + l.name + "_" + std::to_string(s.w) + "x" + std::to_string(s.h);
}

TEST(TiffUnreadLayouts, LoadOrSayAtOnceTheyAreNotRead) {
    ASSERT_TRUE(KXT_HaveTools({"mogrify-im6.q16"}));
    const std::string dir = KXT_NewTempDir(TempPath("unread_XXXXXX"));
    std::string loading;
    for (const Kind& k : kKinds)
        for (const Layout& l : kLayouts)
            for (const Size& s : kSizes) {
                if (k.planesOnly && !l.planar) continue;
                const std::string tif = dir + "/" + Name(k, l, s) + ".tif";
                ASSERT_TRUE(Write(tif, k, l, s)) << tif;
                if (k.loads) loading += " " + tif;
            }
    // ImageMagick's reading of every file a road reads, in one run.
    ASSERT_EQ(RunTool("mogrify-im6.q16 -path " + dir + " -format pam" + loading), 0);

    for (const Kind& k : kKinds)
        for (const Layout& l : kLayouts)
            for (const Size& s : kSizes) {
                if (k.planesOnly && !l.planar) continue;
                const std::string name = Name(k, l, s), tif = dir + "/" + name + ".tif";
                SCOPED_TRACE(name);
                KXTiffTestSeam seam;
                Tiff t;
                const uint32_t err = t.Load(tif);
                EXPECT_EQ(t.obj.LoadWarning, 0u);
                EXPECT_EQ(seam.Copies, 0u) << "a fall-back copied a file whose layout stays";
                if (!k.loads) {
                    EXPECT_EQ(err, KXERR_FILEREQUIREMENTS);
                    EXPECT_EQ(t.Image(), nullptr);
                    remove(tif.c_str());
                    continue;
                }
                ASSERT_EQ(err, KXERR_NONE);
                Pnm want;
                ASSERT_TRUE(ReadPnm(dir + "/" + name + ".pam", &want));
                const KX_GfxBuffer* b = t.Image();
                ASSERT_NE(b, nullptr);
                ASSERT_EQ(b->Width, s.w);
                ASSERT_EQ(b->Height, s.h);
                ASSERT_EQ(want.width, s.w);
                ASSERT_EQ(want.alpha.empty(), k.samples == 3);
                ASSERT_EQ(b->ColorDepth, 24u);
                for (uint32_t i = 0; i < s.w * s.h; ++i)
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(Sample(b, i, c), want.rgb[i * 3 + c] * 255 / want.maxval) << "pixel " << i << " sample " << c;
                if (k.samples == 4) {
                    ASSERT_EQ(KXSUP_AlphaHolds(b), (uint32_t)KXALPHA_CHANNEL8);
                    for (uint32_t i = 0; i < s.w * s.h; ++i)
                        ASSERT_EQ(KXSUP_AlphaBytes(b)[i], want.alpha[i] * 255 / want.maxval) << "alpha of pixel " << i;
                }
                remove(tif.c_str());
                remove((dir + "/" + name + ".pam").c_str());
            }
    rmdir(dir.c_str());
    // Three inks of InkSet 2 in separate planes, as another writer made them.
    KXTiffTestSeam seam;
    Tiff t;
    EXPECT_EQ(t.Load(std::string(KX_SOURCE_DIR) + "/tests/fixtures/tiff/inkset2-planes.tif"), KXERR_FILEREQUIREMENTS);
    EXPECT_EQ(t.Image(), nullptr);
    EXPECT_EQ(t.obj.LoadWarning, 0u);
    EXPECT_EQ(seam.Copies, 0u);
}

// Separate planes that libtiff's roads do not read but read joined, by the
// fall-backs' copy into contiguous samples: three CMYK inks and 8-bit Lab,
// in strips and tiles. Each loads through that copy as its contiguous file
// loads on libtiff's road.
TEST(TiffUnreadLayouts, PlanesReadJoinedLoadThroughTheCopy) {
    const std::string dir = KXT_NewTempDir(TempPath("unread_joined_XXXXXX"));
    const Kind kinds[] = {
        {"cmy8", 8, 3, PHOTOMETRIC_SEPARATED, -1, true},
        {"lab8", 8, 3, PHOTOMETRIC_CIELAB, -1, true},
    };
    struct Pair {
        Layout planes, contiguous;
    };
    const Pair pairs[] = {
        {{"planes", COMPRESSION_NONE, true, false}, {"strips", COMPRESSION_NONE, false, false}},
        {{"planes_lzw", COMPRESSION_LZW, true, false}, {"strips_lzw", COMPRESSION_LZW, false, false}},
        {{"tiles_planes_lzw", COMPRESSION_LZW, true, true}, {"tiles_lzw", COMPRESSION_LZW, false, true}},
    };
    const Size s = {37, 20};
    for (const Kind& k : kinds)
        for (const Pair& p : pairs) {
            const std::string planes = dir + "/" + Name(k, p.planes, s) + ".tif";
            const std::string contiguous = dir + "/" + Name(k, p.contiguous, s) + ".tif";
            SCOPED_TRACE(planes);
            ASSERT_TRUE(Write(planes, k, p.planes, s));
            ASSERT_TRUE(Write(contiguous, k, p.contiguous, s));
            Tiff want;
            {
                KXTiffTestSeam seam;
                ASSERT_EQ(want.Load(contiguous), KXERR_NONE);
                EXPECT_EQ(seam.LastRoad, (uint32_t)KXTiffTestSeam::ROAD_LIBTIFF);
            }
            KXTiffTestSeam seam;
            Tiff t;
            ASSERT_EQ(t.Load(planes), KXERR_NONE);
            EXPECT_GT(seam.Copies, 0u);
            EXPECT_EQ(seam.LastRoad, (uint32_t)KXTiffTestSeam::ROAD_FALLBACK2);
            EXPECT_EQ(t.obj.LoadWarning, 0u);
            const KX_GfxBuffer *a = t.Image(), *b = want.Image();
            ASSERT_NE(a, nullptr);
            ASSERT_NE(b, nullptr);
            ASSERT_EQ(a->ColorDepth, b->ColorDepth);
            ASSERT_EQ(a->Width, s.w);
            ASSERT_EQ(a->Height, s.h);
            for (uint32_t i = 0; i < s.w * s.h; ++i)
                for (int c = 0; c < 3; ++c) ASSERT_EQ(Sample(a, i, c), Sample(b, i, c)) << "pixel " << i << " sample " << c;
            remove(planes.c_str());
            remove(contiguous.c_str());
        }
    rmdir(dir.c_str());
}

// Cut and byte-flipped copies of 4-bit RGB in LZW tiles and PackBits
// strips, which the reader's own decoding reads and libtiff's RGBA reader
// does not, end with a code or a valid picture: a flipped field gives the
// refused layouts their neighbours, a cut tile a failed decoding.
TEST(TiffUnreadLayouts, DamagedNeighboursEndWithACodeOrAPicture) {
    const std::string dir = KXT_NewTempDir(TempPath("unread_damaged_XXXXXX"));
    const Kind rgb4 = {"rgb4", 4, 3, PHOTOMETRIC_RGB, -1, true};
    const Layout layouts[] = {
        {"tiles_lzw", COMPRESSION_LZW, false, true},
        {"strips_packbits", COMPRESSION_PACKBITS, false, false},
    };
    for (const Layout& l : layouts) {
        const std::string tif = dir + "/" + Name(rgb4, l, {37, 20}) + ".tif";
        ASSERT_TRUE(Write(tif, rgb4, l, {37, 20}));
        KXT_CheckReaderRobustness("kxoTIFF", tif);
        remove(tif.c_str());
    }
    rmdir(dir.c_str());
}

// A strip of a layout the reader does read (on its own rows, or through
// libtiff's RGBA reader) whose LZW codes run past the table: the load says
// its data does not decode, however the refused layouts now end.
TEST(TiffUnreadLayouts, CorruptedLzwStripStillSaysDecodingFailed) {
    const std::string dir = KXT_NewTempDir(TempPath("unread_lzw_XXXXXX"));
    const Kind kinds[] = {
        {"rgb4", 4, 3, PHOTOMETRIC_RGB, -1, true},
        {"rgb1", 1, 3, PHOTOMETRIC_RGB, -1, true},
        {"rgba1", 1, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA, true},
        {"grey2", 2, 1, PHOTOMETRIC_MINISBLACK, -1, true},  // the RGBA reader's
        {"rgb8", 8, 3, PHOTOMETRIC_RGB, -1, true},
    };
    const Layout layouts[] = {
        {"strips_lzw", COMPRESSION_LZW, false, false},
        {"tiles_lzw", COMPRESSION_LZW, false, true},
    };
    const Size s = {37, 20};
    for (const Kind& k : kinds)
        for (const Layout& l : layouts) {
            const std::string tif = dir + "/" + Name(k, l, s) + ".tif";
            SCOPED_TRACE(tif);
            ASSERT_TRUE(Write(tif, k, l, s));
            {
                // The file loads whole before its first strip is spoilt.
                Tiff t;
                ASSERT_EQ(t.Load(tif), KXERR_NONE);
            }
            uint64_t at = 0, count = 0;
            {
                TIFF* t = TIFFOpen(tif.c_str(), "r");
                ASSERT_NE(t, nullptr);
                at = TIFFGetStrileOffset(t, 0);
                count = TIFFGetStrileByteCount(t, 0);
                TIFFClose(t);
            }
            Bytes file = KXT_ReadBytes(tif);
            ASSERT_GT(count, 4u);
            ASSERT_LE(at + count, file.size());
            // After the first code (the clear code), codes of all ones: 511
            // and up, never yet in the table.
            for (uint64_t i = 2; i < count; ++i) file[at + i] = 0xFF;
            ASSERT_TRUE(KXT_WriteBytes(tif, file));
            Tiff t;
            EXPECT_EQ(t.Load(tif), KXERR_DECODE);
            EXPECT_EQ(t.Image(), nullptr);
            remove(tif.c_str());
        }
    rmdir(dir.c_str());
}

}  // namespace
