// kxoPNM: the six kinds made by netpbm load pixel for pixel, header
// quirks and refusals, the two pad keys, the writer through our reader and
// through netpbm and ImageMagick, safe save and damaged input.
#include <gtest/gtest.h>

#include "formats/raster/kxoPNM.h"
#include "cross_checks.h"
#include "module_io.h"
#include "raster_pixels.h"
#include "support/iocalls.h"
#include "support/robustness.h"
#include "write_failure.h"

using namespace kxt;

namespace {

void loadText(const std::string& text, Loaded& out) {
    std::string p = TempPath("text.pnm");
    WriteAll(p, std::vector<uint8_t>(text.begin(), text.end()));
    LoadFile<kxoPNM>(p, out);
    unlink(p.c_str());
}

// ---- files made by netpbm --------------------------------------------------------

struct FixtureCase {
    // Name of the file under pnm/ that is loaded.
    const char* File;
    // Netpbm file under pnm/ whose pixels the load must match.
    const char* Expected;
    // ColorDepth the loaded buffer must report.
    uint32_t Depth;
    uint32_t PixelBits;  // 0: bit planes
    // SubFormat the reader must report; 1 is the grey kind, which the test also expects to set
    // KXGFXF_GRAY.
    uint32_t SubFormat;
};

// Test names given to gtest may hold only letters, digits and underscores, so every other
// character becomes '_'; "p6_16.ppm" gives "p6_16_ppm".
std::string fixtureName(const ::testing::TestParamInfo<FixtureCase>& info) {
    std::string n = info.param.File;
    for (char& ch : n)
        if (!isalnum((unsigned char)ch)) ch = '_';
    return n;
}

class PnmFixture : public ::testing::TestWithParam<FixtureCase> {};

// Each fixture must load without error, with the expected depth, pixel layout, subformat and grey
// flag, and the same pixels as its netpbm reference. The progress reports must end at 100.
TEST_P(PnmFixture, LoadsLikeNetpbm) {
    const FixtureCase& c = GetParam();
    Loaded l;
    LoadFile<kxoPNM>(Fixture(std::string("pnm/") + c.File), l);
    ASSERT_EQ(l.Err, KXERR_NONE);
    ASSERT_NE(l.Buffer, nullptr);
    EXPECT_EQ(l.Buffer->ColorDepth, c.Depth);
    EXPECT_EQ(l.Buffer->PixelBits, c.PixelBits);
    // PixelBits decides the layout. A nonzero value means one chunky plane, and 0 means bit
    // planes; of the cases, only p4.pbm is 0.
    EXPECT_EQ(l.Buffer->Type, c.PixelBits ? (uint32_t)ONEPLANE : (uint32_t)BITPLANE);
    EXPECT_EQ(l.SubFormat, c.SubFormat);
    const bool grey = c.SubFormat == 1;
    EXPECT_EQ((KXSUP_GetGfxBufferFlags(l.Buffer) & KXGFXF_GRAY) != 0, grey);
    // 48-bit buffers must carry the little-endian mark II and not MM. Masking both flags and
    // comparing with II alone checks both at once.
    if (c.PixelBits == 48) {
        EXPECT_EQ(KXSUP_GetGfxBufferFlags(l.Buffer) & (KXGFXF_II | KXGFXF_MM), (uint32_t)KXGFXF_II);
    }
    Rgb want;
    ASSERT_TRUE(ReadNetpbm(Fixture(std::string("pnm/") + c.Expected), want));
    EXPECT_EQ(Compare(ToRgb(l.Buffer), want), "");
    // At least one progress value must have been reported before the last one is read.
    ASSERT_FALSE(l.Progress.empty());
    EXPECT_EQ(l.Progress.back(), 100u);
}

// p1.pbm comes back as 8-bit grey while p4.pbm comes back as 1-bit planes. p5_16.pgm is held at 8
// bits and matches p5.pgm. Depth 4 holds the sixteen levels of maxval 15, and depth 7 holds the
// 101 levels of maxval 100.
INSTANTIATE_TEST_SUITE_P(Files, PnmFixture,
                         ::testing::Values(FixtureCase{"p6.ppm", "p6.ppm", 24, 24, 0}, FixtureCase{"p3.ppm", "p6.ppm", 24, 24, 0},
                                           FixtureCase{"p5.pgm", "p5.pgm", 8, 8, 1}, FixtureCase{"p2.pgm", "p5.pgm", 8, 8, 1},
                                           FixtureCase{"p4.pbm", "p4.expect.ppm", 1, 0, 1},
                                           FixtureCase{"p1.pbm", "p1.expect.ppm", 8, 8, 1},
                                           FixtureCase{"p6_16.ppm", "p6.ppm", 48, 48, 0},
                                           FixtureCase{"p3_m65535.ppm", "p6.ppm", 48, 48, 0},
                                           FixtureCase{"p5_16.pgm", "p5.pgm", 8, 8, 1},
                                           // Other maxvals: colour samples are rescaled, grey maps get a ramp.
                                           FixtureCase{"p6_m15.ppm", "p6_m15.expect.ppm", 24, 24, 0},
                                           FixtureCase{"p3_m100.ppm", "p3_m100.expect.ppm", 24, 24, 0},
                                           FixtureCase{"p5_m15.pgm", "p5_m15.expect.ppm", 4, 8, 1},
                                           FixtureCase{"p2_m100.pgm", "p2_m100.expect.ppm", 7, 8, 1}),
                         fixtureName);

// Covers each of the six kinds, plus one 16-bit file and one odd maxval.
TEST(Pnm, ReadersSurviveDamagedFiles) {
    for (const char* f : {"p6.ppm", "p3.ppm", "p5.pgm", "p2.pgm", "p4.pbm", "p1.pbm", "p6_16.ppm", "p5_m15.pgm"})
        KXT_CheckReaderRobustness("kxoPNM", Fixture(std::string("pnm/") + f));
}

// ---- headers ------------------------------------------------------------------------

TEST(Pnm, HeaderSpellingsAndRefusals) {
    // Six bytes are two RGB pixels, which is exactly the raster of a 2x1 P6 at maxval 255.
    const std::string px6 = "\x01\x02\x03\x04\x05\x06";
    // W and H are checked only for cases expected to load. For each refusal, the buffer must stay
    // null. In "huge picture", each side is below 2^32, unlike "width above 32 bits", so what is
    // refused there is the size of the picture.
    struct {
        const char* Name;
        std::string Text;
        uint32_t Err;
        uint32_t W, H;
    } cases[] = {
        {"comment before width", "P6\n# made by hand\n2 1\n255\n" + px6, KXERR_NONE, 2, 1},
        {"single spaces", "P6 2 1 255 " + px6, KXERR_NONE, 2, 1},
        {"CR line ends", "P6\r2\r1\r255\r" + px6, KXERR_NONE, 2, 1},
        {"tab separators", "P6\t2\t1\t255\n" + px6, KXERR_NONE, 2, 1},
        {"comment after maxval", "P6 2 1 255#x\n" + px6, KXERR_NONE, 2, 1},
        {"P1 digits without separators", "P1\n2 2\n0101", KXERR_NONE, 2, 2},
        {"maxval 1000", "P6 2 1 1000\n" + px6, KXERR_FILEREQUIREMENTS, 0, 0},
        {"maxval 0", "P5 2 1 0\n\0\0", KXERR_FILEREQUIREMENTS, 0, 0},
        {"zero width", "P5 0 1 255\n", KXERR_FILEREQUIREMENTS, 0, 0},
        {"16-digit width", "P5 1234567890123456 1 255\n", KXERR_FILEREQUIREMENTS, 0, 0},
        {"width above 32 bits", "P5 99999999999 1 255\n", KXERR_FILEREQUIREMENTS, 0, 0},
        {"huge picture", "P6 4000000000 4000000000 255\n", KXERR_FILEREQUIREMENTS, 0, 0},
        {"not a map", "P7\nWIDTH 1\n", KXERR_UNKNOWNFORMAT, 0, 0},
        {"empty file", "", KXERR_UNKNOWNFORMAT, 0, 0},
        {"header cut", "P6\n2 ", KXERR_EOF, 0, 0},
        {"comment to the end", "P6\n# no end", KXERR_EOF, 0, 0},
        {"raster cut", "P6 2 1 255\n\x01\x02", KXERR_EOF, 0, 0},
        {"ASCII raster cut", "P3 2 1 255\n1 2 3 4", KXERR_EOF, 0, 0},
    };
    // SCOPED_TRACE puts the case name on every failure inside this iteration.
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Loaded l;
        loadText(c.Text, l);
        EXPECT_EQ(l.Err, c.Err);
        if (c.Err == KXERR_NONE) {
            ASSERT_NE(l.Buffer, nullptr);
            EXPECT_EQ(l.Buffer->Width, c.W);
            EXPECT_EQ(l.Buffer->Height, c.H);
        } else {
            // A refused file must leave no buffer behind.
            EXPECT_EQ(l.Buffer, nullptr);
        }
    }
}

TEST(Pnm, SampleValuesAndPalettes) {
    {
        // P1: 1 black, 0 white; an 8-bit grey image.
        Loaded l;
        // "0101" with no separators still reads as four pixels: 0, 1, 0, 1.
        loadText("P1\n2 2\n0101", l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        // The data keeps the raw P1 values, and the palette turns them into grey levels: entry 0
        // is white and entry 1 is black.
        EXPECT_EQ(std::vector<uint8_t>(l.Buffer->Data, l.Buffer->Data + 4), (std::vector<uint8_t>{0, 1, 0, 1}));
        EXPECT_EQ(l.Buffer->Palette[0], 255);
        EXPECT_EQ(l.Buffer->Palette[3], 0);
        EXPECT_EQ(l.Buffer->Version, 4u);
    }
    {
        // P5 maxval 15: the samples stay, the palette spreads them to white.
        Loaded l;
        // The explicit length 4 keeps the leading zero sample, which a plain C string would end
        // on.
        loadText(std::string("P5 4 1 15\n") + std::string("\x00\x05\x0a\x0f", 4), l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(l.Buffer->ColorDepth, 4u);
        EXPECT_EQ(std::vector<uint8_t>(l.Buffer->Data, l.Buffer->Data + 4), (std::vector<uint8_t>{0, 5, 10, 15}));
        // Entry 5 of a maxval-15 ramp is 5 * 255 / 15 = 85, and entry 15 is 255.
        EXPECT_EQ(l.Buffer->Palette[5 * 3], 85);
        EXPECT_EQ(l.Buffer->Palette[15 * 3], 255);
    }
    // The explicit length 13 covers the 10 header characters plus three samples, so the final zero
    // byte is kept. 8 * 255 / 15 = 136 exactly.
    for (const std::string& text : {std::string("P6 1 1 15\n\x0f\x08\x00", 13), std::string("P3 1 1 15\n15 8 0")}) {
        // maxval 15: 15 becomes 255 and 8 becomes 136 in both kinds.
        Loaded l;
        loadText(text, l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(std::vector<uint8_t>(l.Buffer->Data, l.Buffer->Data + 3), (std::vector<uint8_t>{255, 136, 0}));
    }
    {
        // Samples above maxval count as maxval.
        Loaded l;
        // 250 is taken as 100, so it gives 255. 50 * 255 / 100 = 127.5, which comes out as 128.
        loadText("P3 1 1 100\n100 250 50", l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(std::vector<uint8_t>(l.Buffer->Data, l.Buffer->Data + 3), (std::vector<uint8_t>{255, 255, 128}));
    }
}

// Only the exact value "24" makes the 16-bit file load at 24 bits; "24bit" gives 48, as "48" does.
// At either depth the pixels must equal the 8-bit p6.ppm.
TEST(Pnm, ColorDepthKeyPicksTwentyFourBitForSixteenBitFiles) {
    struct {
        const char* Value;
        uint32_t Depth;
    } cases[] = {{"24", 24}, {"24bit", 48}, {"48", 48}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.Value);
        uint32_t err = 0;
        kxoPNM probe;
        // The config is built on the module's PadPath, and its pad list is handed to LoadFile as
        // the settings.
        KXConfig cfg(probe.PadPath, &err);
        ASSERT_EQ(err, KXERR_NONE);
        cfg.SetValue("COLORDEPTH", c.Value);
        Loaded l;
        LoadFile<kxoPNM>(Fixture("pnm/p6_16.ppm"), l, cfg.GetPadList());
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(l.Buffer->ColorDepth, c.Depth);
        Rgb want;
        ASSERT_TRUE(ReadNetpbm(Fixture("pnm/p6.ppm"), want));
        EXPECT_EQ(Compare(ToRgb(l.Buffer), want), "");
    }
}

// ---- writer ----------------------------------------------------------------------------

struct SaveResult {
    // Result of Save.
    uint32_t Err;
    // Bytes found at the path afterwards. They are read even when Save failed.
    std::vector<uint8_t> File;
};

// Sets config, name, subformat and buffer before calling Save. The caller keeps img and must free
// it.
SaveResult saveImage(KX_GfxBuffer* img, uint32_t sub, const std::string& path, List* settings = nullptr) {
    kxoPNM pnm;
    if (settings) pnm.SetLocalConfig(settings);
    pnm.SetSaveName(path.c_str());
    pnm.SetSubFormat(sub);
    pnm.SetGfxBuffer(img);
    SaveResult r{pnm.Save(), {}};
    r.File = KXT_ReadBytes(path);
    return r;
}

Rgb greyOf(const Rgb& c) {
    Rgb g = c;
    for (size_t i = 0; i < c.Pix.size(); i += 3) {
        uint8_t v = (uint8_t)((c.Pix[i] * 30 + c.Pix[i + 1] * 59 + c.Pix[i + 2] * 11) / 100);
        g.Pix[i] = g.Pix[i + 1] = g.Pix[i + 2] = v;
    }
    return g;
}

TEST(Pnm, WriterRoundTripsThroughOurReaderAndNetpbm) {
    // EXPECT rather than ASSERT means a missing pamdepth marks a failure, but the round trips
    // through our reader still run.
    EXPECT_TRUE(KXT_HaveTools({"pamdepth"}));
    CrossChecks others;
    for (uint32_t depth : {1u, 4u, 8u, 24u, 48u}) {
        for (uint32_t sub : {0u, 1u}) {
            // The widths end rows inside a byte and just before and after byte and word boundaries
            // for the 1-bit and 4-bit depths.
            for (uint32_t w : {1u, 2u, 3u, 7u, 8u, 9u, 16u, 17u, 31u}) {
                const std::string where = "depth " + std::to_string(depth) + " sub " + std::to_string(sub) + " width " + std::to_string(w);
                SCOPED_TRACE(where);
                const std::string p = others.path("rt_" + std::to_string(depth) + "_" + std::to_string(sub) + "_" + std::to_string(w) + ".pnm");
                KX_GfxBuffer* img = MakeImage(w, 3, depth);
                Rgb want = ToRgb(img);  // before the writer turns 48-bit samples big-endian
                // A grey save must read back as the grey of the source, not as its colours.
                if (sub == 1) want = greyOf(want);
                SaveResult s = saveImage(img, sub, p);
                KXSUP_FreeGfxBuffer(img);
                ASSERT_EQ(s.Err, KXERR_NONE);
                Loaded l;
                LoadFile<kxoPNM>(p, l);
                ASSERT_EQ(l.Err, KXERR_NONE);
                EXPECT_EQ(l.SubFormat, sub);
                EXPECT_EQ(Compare(ToRgb(l.Buffer), want), "") << "our reader";
                // 16-bit samples are scaled by netpbm, rounded; the high byte is at most one below.
                others.command(where, "netpbm", "pamdepth 255 " + p + " > " + p + ".check", p + ".check", want, depth == 48 ? 1 : 0);
            }
        }
    }
    // Runs the cross-checks gathered in the loops, after every file has been written.
    others.run();
}

// A bit-plane picture is written with the bytes of the same picture as
// chunky pixels (the writer turns its planes into pixels row by row), at
// every depth, at widths that end inside a plane byte and over the seams of
// the writer's blocks of rows; HAM planes are refused as HAM pixels are.
TEST(Pnm, BitPlanesWriteTheBytesOfTheirChunkyPicture) {
    std::string p = TempPath("planes.pnm");
    struct Case {
        uint32_t w, h, depth;
    };
    for (const Case c : {Case{1, 3, 1}, Case{7, 3, 2}, Case{9, 3, 3}, Case{17, 3, 5}, Case{70, 2, 8}, Case{701, 613, 4},
                         Case{3001, 40, 1}}) {
        for (uint32_t sub : {0u, 1u}) {
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " depth " + std::to_string(c.depth) + " sub " +
                         std::to_string(sub));
            KX_GfxBuffer* img = MakeImage(c.w, c.h, c.depth);
            KX_GfxBuffer* planes = nullptr;
            // The chunky image is the reference. Its bit-plane copy must save to the same bytes.
            ASSERT_EQ(KXSUP_OnePlaneToBitPlane8(img, &planes), KXERR_NONE);
            // Both saves go to one path in turn. Each SaveResult holds its own copy of the bytes,
            // so the second save does not disturb the first.
            const SaveResult want = saveImage(img, sub, p);
            const SaveResult got = saveImage(planes, sub, p);
            ASSERT_EQ(want.Err, KXERR_NONE);
            EXPECT_EQ(got.Err, KXERR_NONE);
            EXPECT_TRUE(got.File == want.File);
            EXPECT_EQ(planes->Type, BITPLANE);  // the caller's picture stays as it was
            KXSUP_FreeGfxBuffer(img);
            KXSUP_FreeGfxBuffer(planes);
        }
    }
    // Six planes marked HAM must be refused with KXERR_NOHAM.
    KX_GfxBuffer* img = MakeImage(16, 2, 6);
    KX_GfxBuffer* ham = nullptr;
    ASSERT_EQ(KXSUP_OnePlaneToBitPlane8(img, &ham), KXERR_NONE);
    ham->ViewMode = KXVIEWMODE_HAM;
    EXPECT_EQ(SaveOverOld<kxoPNM>(ham, p), KXERR_NOHAM);
    KXSUP_FreeGfxBuffer(img);
    KXSUP_FreeGfxBuffer(ham);
    unlink(p.c_str());
}

// A picture of megabytes leaves in a few large writes, not in a call per
// row, whether its rows go out as stored (24 bits, 48 bits marked
// big-endian) or are made first (palette, little-endian 48 bits, grey);
// our reader reads it back in large reads too, and what went in, across
// the blocks' seams.
TEST(Pnm, RowsLeaveInLargeBlocks) {
    // A negative count means the counters cannot be read, so the test skips rather than fails.
    if (KXT_CountIoCalls().Writes < 0) GTEST_SKIP() << "the kernel does not count system calls in /proc/self/io";
    const std::string p = TempPath("blocks.pnm");
    struct Case {
        uint32_t depth, sub;
        bool bigEndian;
    };
    for (const Case c : {Case{24, 0, false}, Case{48, 0, true}, Case{48, 0, false}, Case{8, 0, false}, Case{24, 1, false}}) {
        SCOPED_TRACE("depth " + std::to_string(c.depth) + " sub " + std::to_string(c.sub) + (c.bigEndian ? " big-endian" : ""));
        KX_GfxBuffer* img = MakeImage(701, 613, c.depth);
        Rgb want = ToRgb(img);
        if (c.sub == 1) want = greyOf(want);
        if (c.bigEndian) {
            // Swapping each 16-bit pair and marking the buffer MM stores the same samples
            // big-endian, so want, taken before the swap, still holds.
            for (uint32_t i = 0; i < img->BufferSize; i += 2) std::swap(img->Data[i], img->Data[i + 1]);
            KXSUP_SetGfxBufferEndianess(img, KXGFXF_MM);
        }
        const KXT_IoCalls before = KXT_CountIoCalls();
        SaveResult s = saveImage(img, c.sub, p);
        const int64_t writes = KXT_CountIoCalls().Writes - before.Writes;
        ASSERT_EQ(s.Err, KXERR_NONE);
        // The smallest case, 701x613 grey, already holds 429,713 sample bytes, above this floor.
        ASSERT_GT(s.File.size(), 400000u);
        // At most one write per 16 KiB plus four. For the 24-bit case's 1,289,139 sample bytes
        // that allows 82 writes, against 613 if every row were written separately.
        EXPECT_LE(writes, (int64_t)s.File.size() / 16384 + 4) << s.File.size() << " bytes";
        Loaded l;
        const KXT_IoCalls beforeLoad = KXT_CountIoCalls();
        LoadFile<kxoPNM>(p, l);
        const int64_t reads = KXT_CountIoCalls().Reads - beforeLoad.Reads;
        ASSERT_EQ(l.Err, KXERR_NONE);
        // The reader gets the same allowance per 16 KiB, with eight extra calls.
        EXPECT_LE(reads, (int64_t)s.File.size() / 16384 + 8) << "reads";
        EXPECT_EQ(Compare(ToRgb(l.Buffer), want), "");
        KXSUP_FreeGfxBuffer(img);
    }
    unlink(p.c_str());
}

TEST(Pnm, WriterOutputBytes) {
    std::string p = TempPath("bytes.pnm");
    KX_GfxBuffer* red = MakeImage(1, 1, 24);
    red->Data[0] = 255, red->Data[1] = 0, red->Data[2] = 0;
    // Red saved as grey: 255 * 30 / 100 = 76, after the P5 header.
    SaveResult s = saveImage(red, 1, p);
    ASSERT_EQ(s.Err, KXERR_NONE);
    EXPECT_EQ(std::string(s.File.begin(), s.File.end()), std::string("P5\n1 1\n255\n") + (char)76);

    KX_GfxBuffer* deep = MakeImage(1, 1, 48);
    uint16_t v[3] = {0x1234, 0xABCD, 0x00FF};
    // The samples are copied in the host's order. The file must hold each one high byte first, so
    // 0x1234 becomes 12 34.
    memcpy(deep->Data, v, 6);
    s = saveImage(deep, 0, p);
    ASSERT_EQ(s.Err, KXERR_NONE);
    EXPECT_EQ(std::string(s.File.begin(), s.File.end()), std::string("P6\n1 1\n65535\n\x12\x34\xAB\xCD\x00\xFF", 19));
    // The caller's image is left as it was.
    EXPECT_EQ(0, memcmp(deep->Data, v, 6));
    KXSUP_SetGfxBufferEndianess(deep, KXGFXF_MM);  // marked big-endian: written as it stands
    memcpy(deep->Data, "\x12\x34\xAB\xCD\x00\xFF", 6);
    s = saveImage(deep, 0, p);
    EXPECT_EQ(std::string(s.File.begin(), s.File.end()), std::string("P6\n1 1\n65535\n\x12\x34\xAB\xCD\x00\xFF", 19));

    uint32_t err = 0;
    kxoPNM probe;
    KXConfig cfg(probe.PadPath, &err);
    // With this pad list the file holds only the three raw samples and no header.
    cfg.SetValue("SUPPRESS_HEADER", "NO");
    s = saveImage(red, 0, p, cfg.GetPadList());
    EXPECT_EQ(s.File, (std::vector<uint8_t>{255, 0, 0}));
    KXSUP_FreeGfxBuffer(red);
    KXSUP_FreeGfxBuffer(deep);
    unlink(p.c_str());
}

// ColorDepth is changed to 16 on a 24-bit buffer, and the save must answer KXERR_NOTSUPPORTED.
TEST(Pnm, SaveRefusesBeforeTouchingTheFile) {
    std::string p = TempPath("refuse.pnm");
    KX_GfxBuffer* odd = MakeImage(2, 2, 24);
    odd->ColorDepth = 16;  // a depth no writer stores
    EXPECT_EQ(SaveOverOld<kxoPNM>(odd, p), KXERR_NOTSUPPORTED);
    KXSUP_FreeGfxBuffer(odd);
    unlink(p.c_str());
}

// 300x300 at 24 bits is 270,000 sample bytes. A save under the file size limit must fail with
// KXERR_IO.
TEST(Pnm, FailedWriteGivesIoAndKeepsTheOldFile) {
    KX_GfxBuffer* img = MakeImage(300, 300, 24);
    kxoPNM pnm;
    EXPECT_EQ(SaveUnderFileSizeLimit(&pnm, img, "full.ppm"), KXERR_IO);
    KXSUP_FreeGfxBuffer(img);
}

TEST(Pnm, ImageMagickFilesLoadAndOursReadInImageMagick) {
    KXT_NEED_TOOL("convert-im6.q16");
    std::string src = TempPath("im.ppm"), p = TempPath("im_out.pnm"), q = TempPath("im_back.ppm");
    // An 8-bit 19x6 picture of random noise serves as the source.
    ASSERT_TRUE(Shell("convert-im6.q16 -size 19x6 xc: +noise Random -depth 8 ppm:" + src));
    Rgb want;
    ASSERT_TRUE(ReadNetpbm(src, want));
    for (std::string fmt : {"ppm", "pgm"}) {
        SCOPED_TRACE(fmt);
        // "-compress none" makes ImageMagick write the ASCII kinds, P3 or P2.
        ASSERT_TRUE(Shell("convert-im6.q16 " + src + " -compress none " + fmt + ":" + p));  // ASCII kinds
        Loaded l;
        LoadFile<kxoPNM>(p, l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        Rgb theirs;
        // ImageMagick's own decoding of the same file is the reference, so grey conversion is
        // judged against it and not against src.
        ASSERT_TRUE(Shell("convert-im6.q16 " + p + " -depth 8 ppm:" + q));
        ASSERT_TRUE(ReadNetpbm(q, theirs));
        EXPECT_EQ(Compare(ToRgb(l.Buffer), theirs), "");
        // And back: our raw file of what we loaded reads the same there.
        ASSERT_EQ(saveImage(l.Buffer, fmt == "pgm" ? 1 : 0, p).Err, KXERR_NONE);
        ASSERT_TRUE(Shell("convert-im6.q16 " + p + " -depth 8 ppm:" + q));
        Rgb back;
        ASSERT_TRUE(ReadNetpbm(q, back));
        // Our raw file must decode in ImageMagick to what it decoded from its own file.
        EXPECT_EQ(Compare(back, theirs), "");
    }
    unlink(src.c_str());
    unlink(p.c_str());
    unlink(q.c_str());
}

}  // namespace
