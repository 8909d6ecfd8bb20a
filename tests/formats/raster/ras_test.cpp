// kxoRAS: files of netpbm, ImageMagick and GraphicsMagick (standard and RGB
// types, 1, 8 and 24 bits, odd widths with their padded rows, short colour
// maps) load as those programs read them; hand-made files for the byte
// orders of the types, the colour map of 24-bit files, maps without
// entries or with too many, and the refusals; the writer through our
// reader, rasttopnm, ImageMagick and Pillow; safe save and damaged input.
#include <gtest/gtest.h>

#include "formats/raster/kxoRAS.h"
#include "cross_checks.h"
#include "module_io.h"
#include "raster_pixels.h"
#include "support/robustness.h"
#include "write_failure.h"

using namespace kxt;

namespace {

// Appends x as four bytes, most significant first, which is the byte order of every header word.
void putBe32(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back((uint8_t)(x >> s));
}

// A 32-byte header of eight big-endian words: magic, width, height, depth, raster length, type,
// map type and map length. The length word defaults to 0, and the reader cases leave it that way.
std::vector<uint8_t> header(uint32_t w, uint32_t h, uint32_t depth, uint32_t type, uint32_t mapType, uint32_t mapLength,
                            uint32_t length = 0) {
    std::vector<uint8_t> v;
    for (uint32_t x : {0x59A66A95u, w, h, depth, length, type, mapType, mapLength}) putBe32(v, x);
    return v;
}

// Concatenates two byte vectors. a is taken by value, so the caller's left operand stays
// unchanged.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> pixels(const KX_GfxBuffer* b) { return std::vector<uint8_t>(b->Data, b->Data + b->BufferSize); }
// The first entries colours of the buffer palette, as R, G, B triples.
std::vector<uint8_t> palette(const KX_GfxBuffer* b, uint32_t entries) {
    return std::vector<uint8_t>(b->Palette, b->Palette + 3 * entries);
}

// Fixtures written by netpbm, ImageMagick and GraphicsMagick, each stored beside the netpbm file
// that program makes of it. gm_bw is the only case expected to load as a 1-bit plane picture and
// as grey.
TEST(Ras, FilesOfOtherProgramsLoadAsTheyReadThem) {
    struct {
        const char* Name;
        const char* Expect;
        uint32_t Depth, Type;
        bool Grey;
    } cases[] = {
        {"netpbm_std24", "ppm", 24, ONEPLANE, false}, {"netpbm_std8", "ppm", 8, ONEPLANE, false},
        {"netpbm_grey", "pgm", 8, ONEPLANE, false},   {"im_rgb", "ppm", 24, ONEPLANE, false},
        {"im_pal", "ppm", 8, ONEPLANE, false},        {"gm_bw", "ppm", 1, BITPLANE, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = Fixture(std::string("ras/") + c.Name + ".ras");
        EXPECT_EQ(Recognises<kxoRAS>(KXT_ReadBytes(file)), 1u);
        Loaded l;
        LoadFile<kxoRAS>(file, l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(l.SubFormat, 0u);
        EXPECT_EQ(l.Buffer->ColorDepth, c.Depth);
        EXPECT_EQ(l.Buffer->Type, c.Type);
        EXPECT_EQ(KXSUP_IsGrayBuffer(l.Buffer) != 0, c.Grey);
        // Loading this format reports no progress.
        EXPECT_TRUE(l.Progress.empty());
        Rgb want;
        ASSERT_TRUE(ReadNetpbm(Fixture(std::string("ras/") + c.Name + "." + c.Expect), want));
        EXPECT_EQ(Compare(ToRgb(l.Buffer), want), "");
    }
}

// Rows are padded to an even byte count: width 1 at 24 bits takes 3 bytes plus 1, width 3 at 8
// bits takes 3 plus 1, and width 17 at 1 bit takes 3 plus 1. The buffer keeps only the unpadded
// bytes.
TEST(Ras, ByteOrdersPaddingAndColourMaps) {
    // Width 1 at 24 bits: three bytes and a padding byte a row.
    const std::vector<uint8_t> rows24 = {1, 2, 3, 0, 4, 5, 6, 0};
    // A planar map of 300 entries, giving red i, green i + 10 and blue i + 20, because the map
    // stores all reds, then all greens, then all blues.
    std::vector<uint8_t> bigMap;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 300; ++i) bigMap.push_back((uint8_t)(i + 10 * c));
    struct {
        const char* Name;
        std::vector<uint8_t> File;
        std::vector<uint8_t> Pixels, Palette;
        bool Grey;
    } cases[] = {
        {"old type: B, G, R", header(1, 2, 24, 0, 0, 0) + rows24, {3, 2, 1, 6, 5, 4}, {}, false},
        {"standard type: B, G, R", header(1, 2, 24, 1, 0, 0) + rows24, {3, 2, 1, 6, 5, 4}, {}, false},
        {"RGB type: R, G, B", header(1, 2, 24, 3, 0, 0) + rows24, {1, 2, 3, 4, 5, 6}, {}, false},
        {"the map of a 24-bit file is passed over", header(1, 2, 24, 3, 1, 6) + std::vector<uint8_t>{9, 9, 9, 9, 9, 9} + rows24,
         {1, 2, 3, 4, 5, 6}, {}, false},
        {"8 bits, odd width: rows padded", header(3, 2, 8, 1, 0, 0) + std::vector<uint8_t>{1, 2, 3, 0, 4, 5, 6, 0},
         {1, 2, 3, 4, 5, 6}, {0, 0, 0, 1, 1, 1, 2, 2, 2}, true},
        {"1 bit without a map: black on white", header(17, 1, 1, 1, 0, 0) + std::vector<uint8_t>{0xA5, 0xFF, 0x80, 0x00},
         {0xA5, 0xFF, 0x80}, {255, 255, 255, 0, 0, 0}, true},
        {"1 bit with a map", header(3, 1, 1, 1, 1, 6) + std::vector<uint8_t>{10, 20, 11, 21, 12, 22, 0x40, 0},
         {0x40}, {10, 11, 12, 20, 21, 22}, false},
        {"a map of 48 bytes: 16 entries, the rest black",
         header(1, 1, 8, 1, 1, 48) + std::vector<uint8_t>(48, 200) + std::vector<uint8_t>{15, 0}, {15},
         std::vector<uint8_t>(48, 200) + std::vector<uint8_t>(3, 0), false},
        {"a map of 300 entries and a byte: 256 kept, all passed",
         header(2, 1, 8, 1, 1, 901) + bigMap + std::vector<uint8_t>{0, 255, 254}, {255, 254}, {0, 10, 20, 1, 11, 21}, false},
    };
    // Types 0 and 1 store B, G, R and become R, G, B, while type 3 stays as stored. A 24-bit
    // file's map is skipped. Maps split into three equal planes: 6 bytes give (10, 11, 12) and
    // (20, 21, 22), and 48 bytes give 16 entries. 901 bytes give 300 entries, of which 256 are
    // kept, and every map byte is passed over before the pixels 255 and 254.
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Loaded l;
        LoadBytes<kxoRAS>(c.File, l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(pixels(l.Buffer), c.Pixels);
        // Only as many entries as the case lists are compared. The 901-byte case therefore checks
        // entries (0, 10, 20) and (1, 11, 21), and the map-less 1-bit case checks white at index 0
        // and black at 1.
        EXPECT_EQ(palette(l.Buffer, (uint32_t)c.Palette.size() / 3), c.Palette);
        EXPECT_EQ(KXSUP_IsGrayBuffer(l.Buffer) != 0, c.Grey);
    }
    Loaded l;
    // With 900 map bytes, each plane is 300 entries long, so kept entry 255 must be read at its
    // plane's own offset. Pixel 255 selects it.
    LoadBytes<kxoRAS>(header(2, 1, 8, 1, 1, 900) + bigMap + std::vector<uint8_t>{0, 255}, l);
    ASSERT_EQ(l.Err, KXERR_NONE);
    EXPECT_EQ(palette(l.Buffer, 256)[3 * 255], 255);  // red 255, the map's 256th red
}

// No refusal leaves a buffer. Types 2 and 4 and map type 2 give FILEREQUIREMENTS, 32 and 4 bits
// give NOTSUPPORTED, and truncation gives EOF. Two rows of width 3 at 8 bits need 4 bytes each, 8
// in all, so 7 bytes fail even though the 6 pixels fit.
TEST(Ras, Refusals) {
    struct {
        const char* Name;
        std::vector<uint8_t> File;
        uint32_t Err;
    } cases[] = {
        {"byte-encoded type", header(2, 2, 8, 2, 0, 0) + std::vector<uint8_t>(4, 1), KXERR_FILEREQUIREMENTS},
        {"type 4", header(2, 2, 8, 4, 0, 0) + std::vector<uint8_t>(4, 1), KXERR_FILEREQUIREMENTS},
        {"raw colour map", header(2, 2, 8, 1, 2, 0) + std::vector<uint8_t>(4, 1), KXERR_FILEREQUIREMENTS},
        {"32 bits", header(2, 2, 32, 3, 0, 0) + std::vector<uint8_t>(16, 1), KXERR_NOTSUPPORTED},
        {"4 bits", header(2, 2, 4, 1, 0, 0) + std::vector<uint8_t>(4, 1), KXERR_NOTSUPPORTED},
        {"zero width", header(0, 2, 8, 1, 0, 0) + std::vector<uint8_t>(4, 1), KXERR_FILEREQUIREMENTS},
        {"header cut", std::vector<uint8_t>{0x59, 0xA6, 0x6A, 0x95, 0, 0, 0, 2}, KXERR_EOF},
        {"colour map cut", header(2, 2, 8, 1, 1, 768) + std::vector<uint8_t>(100, 1), KXERR_EOF},
        {"rows short of their padding", header(3, 2, 8, 1, 0, 0) + std::vector<uint8_t>(7, 1), KXERR_EOF},
        {"large picture, short file", header(60000, 60000, 24, 3, 0, 0) + std::vector<uint8_t>(64, 1), KXERR_EOF},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Loaded l;
        LoadBytes<kxoRAS>(c.File, l);
        EXPECT_EQ(l.Err, c.Err);
        EXPECT_EQ(l.Buffer, nullptr);
    }
    EXPECT_EQ(Recognises<kxoRAS>(header(2, 2, 8, 2, 0, 0)), 1u);  // the magic alone decides
    // A changed last magic byte is not recognised, and neither is a file of only two bytes.
    EXPECT_EQ(Recognises<kxoRAS>({0x59, 0xA6, 0x6A, 0x96}), 0u);
    EXPECT_EQ(Recognises<kxoRAS>({0x59, 0xA6}), 0u);
}

TEST(Ras, ReadersSurviveDamagedFiles) {
    for (const char* f : {"netpbm_std24", "netpbm_std8", "im_pal", "gm_bw"})
        KXT_CheckReaderRobustness("kxoRAS", Fixture(std::string("ras/") + f + ".ras"));
}

// ---- writer ------------------------------------------------------------------------

TEST(Ras, WriterRoundTripsThroughOurReaderRasttopnmImageMagickAndPillow) {
    EXPECT_TRUE(KXT_HaveTools({"rasttopnm", "mogrify-im6.q16"}));
    EXPECT_TRUE(HavePillow());
    CrossChecks others;
    // Depths 1 and 4 are written with 8-bit pixels. The widths are odd and even, so rows are made
    // both with and without padding.
    for (uint32_t depth : {1u, 4u, 8u, 24u}) {
        for (uint32_t w : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 16u, 17u, 31u}) {
            const std::string where = "depth " + std::to_string(depth) + " width " + std::to_string(w);
            SCOPED_TRACE(where);
            const std::string p = others.path("rt_" + std::to_string(depth) + "_" + std::to_string(w) + ".ras");
            KX_GfxBuffer* img = MakeImage(w, 3, depth);
            const Rgb want = ToRgb(img);
            Saved s = SaveTo<kxoRAS>(img, p);
            // The picture is freed before the asserts, since want already holds its pixels.
            KXSUP_FreeGfxBuffer(img);
            ASSERT_EQ(s.Err, KXERR_NONE);
            const bool palette = depth <= 8;
            // Row bytes are rounded up to 16 bits. Width 5 gives 40 bits and (40 + 15) / 16 * 2 =
            // 6 bytes at 8 bits, and 120 bits and 135 / 16 * 2 = 16 bytes at 24 bits.
            const uint32_t rowBytes = (w * (palette ? 8 : 24) + 15) / 16 * 2;
            // The header, a 256-entry map of 768 bytes for palette pictures, and 3 padded rows.
            ASSERT_EQ(s.File.size(), 32 + (palette ? 768u : 0u) + rowBytes * 3);
            // Palette pictures are written as type 1 at 8 bits with map type 1, and 24-bit ones as
            // type 3 without a map. The length word holds the raster size.
            EXPECT_EQ(std::vector<uint8_t>(s.File.begin(), s.File.begin() + 32),
                      header(w, 3, palette ? 8 : 24, palette ? 1 : 3, palette ? 1 : 0, palette ? 768 : 0, rowBytes * 3));
            Loaded l;
            LoadFile<kxoRAS>(p, l);
            ASSERT_EQ(l.Err, KXERR_NONE);
            EXPECT_EQ(l.Buffer->ColorDepth, palette ? 8u : 24u);
            EXPECT_EQ(Compare(ToRgb(l.Buffer), want), "") << "our reader";
            others.command(where, "rasttopnm", "rasttopnm " + p + " > " + p + ".ppm", p + ".ppm", want);
            others.magick(where, p, "-depth 8 -type TrueColor", "ppm", want);
            others.pillow(where, p, want);
        }
    }
    others.run();
}

TEST(Ras, WriterColourMapAndPadding) {
    const std::string p = TempPath("map.ras");
    KX_GfxBuffer* img = MakeImage(3, 2, 8);
    Saved s = SaveTo<kxoRAS>(img, p);
    ASSERT_EQ(s.Err, KXERR_NONE);
    // 3 x 2 at 8 bits: each row has 3 bytes plus a padding byte.
    ASSERT_EQ(s.File.size(), 32 + 768 + 8u);
    // The map is planar: 256 reds, then 256 greens, then 256 blues, taken from the interleaved
    // palette.
    for (uint32_t i = 0; i < 256; ++i) {
        ASSERT_EQ(s.File[32 + i], img->Palette[3 * i]) << i;
        ASSERT_EQ(s.File[32 + 256 + i], img->Palette[3 * i + 1]) << i;
        ASSERT_EQ(s.File[32 + 512 + i], img->Palette[3 * i + 2]) << i;
    }
    // The raster starts at 32 + 768 = 800, and a zero follows each row.
    EXPECT_EQ(std::vector<uint8_t>(s.File.begin() + 800, s.File.end()),
              (std::vector<uint8_t>{img->Data[0], img->Data[1], img->Data[2], 0, img->Data[3], img->Data[4], img->Data[5], 0}));
    KXSUP_FreeGfxBuffer(img);
    unlink(p.c_str());
}

TEST(Ras, SaveRefusesBeforeTouchingTheFile) {
    const std::string p = TempPath("refuse.ras");
    struct {
        const char* Name;
        uint32_t Depth, ViewMode, Err;
    } cases[] = {
        {"48 bits", 48, 0, KXERR_NOTSUPPORTED},
        {"16 bits", 24, 0, KXERR_NOTSUPPORTED},  // depth field set to 16 below
        {"HAM", 6, 0x800, KXERR_NOHAM},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        KX_GfxBuffer* img = MakeImage(2, 2, c.Depth);
        // ColorDepth is changed after MakeImage, so the buffer still holds 24-bit data while the
        // field says 16.
        if (std::string(c.Name) == "16 bits") img->ColorDepth = 16;
        img->ViewMode = c.ViewMode;
        EXPECT_EQ(SaveOverOld<kxoRAS>(img, p), c.Err);
        KXSUP_FreeGfxBuffer(img);
    }
    unlink(p.c_str());
}

TEST(Ras, FailedWriteGivesIoAndKeepsTheOldFile) {
    for (uint32_t depth : {8u, 24u}) {
        // Width 301 makes 8-bit rows odd, so a padding byte is written too. Depths 8 and 24 cover
        // both the map path and the map-less path.
        KX_GfxBuffer* img = MakeImage(301, 300, depth);
        kxoRAS ras;
        EXPECT_EQ(SaveUnderFileSizeLimit(&ras, img, "full.ras"), KXERR_IO) << depth;
        KXSUP_FreeGfxBuffer(img);
    }
}

}  // namespace
