// kxoXBM: bitmaps of pbmtoxbm (X11 and X10), ImageMagick and GraphicsMagick
// load pixel for pixel; byte tables for the header lines, the value tokens
// and their refusals, short files; the writer's exact text, dithering of
// palette pictures at their own size, the polarity of 1-bit pictures,
// round trips, xbmtopbm, ImageMagick and GraphicsMagick reading ours, the
// brightness of dithered and one-colour pictures as they read them, its
// refusals, the safe save and damaged input.
#include <gtest/gtest.h>

#include <cmath>

#include "formats/raster/kxoXBM.h"
#include "module_io.h"
#include "one_colour.h"
#include "operators/colour/kxpHilbertDither256.h"
#include "raster_pixels.h"
#include "support/robustness.h"
#include "write_failure.h"

using namespace kxt;

namespace {

// Copies the string's characters byte for byte, with no terminating zero, so a case's file is
// exactly its text.
std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Each fixture loads as one bit plane of depth 1, version 4, grey and sub-format 0, including the
// X10 ones. Its pixels must match the .ppm of the same name; Compare gives an empty string on a
// match.
TEST(Xbm, BitmapsOfOtherProgramsLoadPixelForPixel) {
    for (const char* name : {"netpbm", "netpbm_x10", "netpbm_x10_37", "im", "gm"}) {
        SCOPED_TRACE(name);
        Loaded l;
        LoadFile<kxoXBM>(Fixture(std::string("xbm/") + name + ".xbm"), l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(l.Buffer->Type, (uint32_t)BITPLANE);
        EXPECT_EQ(l.Buffer->ColorDepth, 1u);
        EXPECT_EQ(l.Buffer->Version, 4u);
        EXPECT_TRUE(l.Buffer->Flags & KXGFXF_GRAY);
        EXPECT_EQ(l.SubFormat, 0u);
        Rgb want;
        ASSERT_TRUE(ReadNetpbm(Fixture(std::string("xbm/") + name + ".ppm"), want));
        EXPECT_EQ(Compare(ToRgb(l.Buffer), want), "");
    }
}

// A 16 x 2 bitmap with the given value lines.
std::string bitmap(const std::string& values, const std::string& header = "#define t_width 16\n#define t_height 2\n") {
    // The default header makes 16 x 2 pixels. That is two bytes a row and four in all, so the
    // values must supply at least four bytes. The closing brace and semicolon are added after the
    // given values.
    return header + "static char t_bits[] = {\n" + values + "};\n";
}

// Each case loads from memory and checks the code, then the first four bytes of the buffer. The
// file's first pixel is bit 0, and the buffer keeps it in the top bit: 0x01 gives 0x80 and 0x02
// gives 0x40. An X10 word gives its low byte first, so 0x0102 gives 0x40 and then 0x80. One digit
// 0xF gives 0xF0, and 0xA0 (bits 5 and 7) gives 0x05.
TEST(Xbm, HeaderLinesAndValues) {
    struct {
        const char* Name;
        std::string File;
        uint32_t Err;
        std::vector<uint8_t> Data;  // the buffer's 4 bytes when loaded
    } cases[] = {
        {"bytes, first pixel in bit 0", bitmap("0x01, 0x02, 0x80, 0xff,\n"), KXERR_NONE, {0x80, 0x40, 0x01, 0xFF}},
        {"upper-case digits, one digit", bitmap("0xF, 0xA0,\n  0x3,0x0 }"), KXERR_NONE, {0xF0, 0x05, 0xC0, 0x00}},
        {"X10 words: the low byte first", bitmap("0x0102, 0x0000003,\n"), KXERR_NONE, {0x40, 0x80, 0xC0, 0x00}},
        {"values after a full bitmap ignored", bitmap("0x01, 0x02, 0x03, 0x04, 0xZZ, 0x123456789,\n"), KXERR_NONE, {0x80, 0x40, 0xC0, 0x20}},
        {"comments, blank lines, hot spot",
         "/* made by hand */\n\n#define t_width 16\n#define t_height 2\n#define t_x_hot 1\n// note\nstatic char t_bits[] = {\n"
         "/* 0xEE, */\n0x01,\n\n0x02, 0x03,\n0x04};\n",
         KXERR_NONE, {0x80, 0x40, 0xC0, 0x20}},
        {"width word in any case", bitmap("0x01, 0x02, 0x03, 0x04", "#define t_WIDTH 16\n#define t_Height 2\n"), KXERR_NONE, {0x80, 0x40, 0xC0, 0x20}},
        {"no width in the first line", bitmap("0x01, 0x02, 0x03, 0x04", "#define w 16\n#define t_height 2\n"), KXERR_DECODE, {}},
        {"no height in the second line", bitmap("0x01, 0x02, 0x03, 0x04", "#define t_width 16\n#define t_x_hot 2\n"), KXERR_DECODE, {}},
        {"width without a number", bitmap("0x01", "#define t_width x\n#define t_height 2\n"), KXERR_DECODE, {}},
        {"width 0", bitmap("0x01", "#define t_width 0\n#define t_height 2\n"), KXERR_FILEREQUIREMENTS, {}},
        {"height beyond 32 bits", bitmap("0x01", "#define t_width 1\n#define t_height 99999999999\n"), KXERR_FILEREQUIREMENTS, {}},
        {"no height line", "#define t_width 16\n", KXERR_EOF, {}},
        {"eight digits", bitmap("0x01, 0x00000001, 0x03, 0x04\n"), KXERR_DECODE, {}},
        {"word above 0xFFFF", bitmap("0x10000, 0x03,\n"), KXERR_DECODE, {}},
        {"not a digit", bitmap("0x01, 0x0g, 0x03, 0x04\n"), KXERR_DECODE, {}},
        {"no digits", bitmap("0x, 0x03,\n"), KXERR_DECODE, {}},
        {"first value at 256", bitmap(std::string(256, ' ') + "0x01, 0x02, 0x03, 0x04\n"), KXERR_DECODE, {}},
        {"first value at 255", bitmap(std::string(255, ' ') + "0x01, 0x02, 0x03, 0x04\n"), KXERR_NONE, {0x80, 0x40, 0xC0, 0x20}},
        {"bitmap not filled", bitmap("0x01, 0x02, 0x03\n"), KXERR_EOF, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Loaded l;
        LoadBytes<kxoXBM>(text(c.File), l, "t.xbm");
        // ASSERT ends the case on a wrong code, so the buffer checks below never touch a missing
        // buffer.
        ASSERT_EQ(l.Err, c.Err);
        if (c.Err != KXERR_NONE) {
            // Any refused load must leave no buffer behind.
            EXPECT_EQ(l.Buffer, nullptr);
            continue;
        }
        ASSERT_EQ(l.Buffer->Width, 16u);
        ASSERT_EQ(l.Buffer->Height, 2u);
        // Sixteen pixels make two bytes a row, so four bytes cover both rows.
        EXPECT_EQ(std::vector<uint8_t>(l.Buffer->Data, l.Buffer->Data + 4), c.Data);
        // Entry 0 is white and entry 1 is black whatever the file says, so a set bit reads as a
        // black pixel.
        EXPECT_EQ(std::vector<uint8_t>(l.Buffer->Palette, l.Buffer->Palette + 6), (std::vector<uint8_t>{255, 255, 255, 0, 0, 0}));
    }
}

TEST(Xbm, Recognition) {
    struct {
        std::string Start;
        const char* Name;
        uint32_t Known;
    } cases[] = {
        {"/* XBM */\n", "a.bin", 1}, {"#define a_width 1\n", "a.xbm", 1}, {"#define a_width 1\n", "a.XBM", 1},
        {"/* x */\n", "a.xbm", 1},   {"#define a_width 1\n", "a.h", 0},   {"static char", "a.xbm", 0},
        {"/* XB", "a.bin", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Start + c.Name);
        EXPECT_EQ(Recognises<kxoXBM>(text(c.Start), c.Name), c.Known);
    }
}

// ---- writer -------------------------------------------------------------------

KX_GfxBuffer* oneBit(uint32_t w, uint32_t h, bool darkFirst) {
    // The palette is cleared to black, then one entry is made white. darkFirst puts black at entry
    // 0, otherwise black is entry 1.
    KX_GfxBuffer* b = MakeImage(w, h, 1);
    memset(b->Palette, 0, 6);
    memset(darkFirst ? b->Palette + 3 : b->Palette, 255, 3);
    // The pattern mixes 0s and 1s unevenly and shifts each row by i / w, so rows differ. For i = 0
    // to 4 the bits are 1, 0, 0, 0, 1: at i = 4, 28 / 3 = 9 and 9 % 3 = 0.
    for (uint32_t i = 0; i < w * h; ++i) b->Data[i] = (uint8_t)((i * 7 / 3 + i / w) % 3 == 0);
    return b;
}

// With entry 1 black, pixels 0 and 9 of row 0 set bit 0 of byte 0 and bit 1 of byte 1, giving 0x01
// and 0x02. Pixel 12 is x = 2 of row 1, giving 0x04 and 0x00. Each 10-pixel row pads to two bytes.
TEST(Xbm, WriterText) {
    const std::string p = TempPath("w.xbm");
    // 10 x 2, entry 1 black: index 1 is a set bit, the first pixel bit 0.
    KX_GfxBuffer* img = oneBit(10, 2, false);
    memset(img->Data, 0, 20);
    img->Data[0] = img->Data[9] = img->Data[12] = 1;
    Saved s = SaveTo<kxoXBM>(img, p);
    ASSERT_EQ(s.Err, KXERR_NONE);
    EXPECT_EQ(std::string(s.File.begin(), s.File.end()),
              "/* XBM */\n#define IMAGE_width 10\n#define IMAGE_height 2\nstatic char IMAGE_bits[] = {\n"
              "0x01, 0x02, \n0x04, 0x00, \n};\n");
    // Entry 0 black: the picture is written inverted, so it looks the same
    // (the padding bits stay clear).
    memcpy(img->Palette, "\0\0\0\xFF\xFF\xFF", 6);
    s = SaveTo<kxoXBM>(img, p);
    ASSERT_EQ(s.Err, KXERR_NONE);
    // Inverted, row 0 gives 0xFE and then 0x01: of byte 1 only pixels 8 and 9 exist, and pixel 8
    // is now set. Row 1 gives 0xFB and 0x03.
    EXPECT_NE(std::string(s.File.begin(), s.File.end()).find("0xfe, 0x01, \n0xfb, 0x03, \n"), std::string::npos);
    KXSUP_FreeGfxBuffer(img);
    unlink(p.c_str());
}

// Both polarities are tried at widths on either side of byte boundaries. Pixels are compared as
// colours, not indices, because a picture with black at entry 0 is written inverted and reads back
// with black at entry 1.
TEST(Xbm, WriterRoundTripsAndPolarity) {
    const std::string p = TempPath("rt.xbm");
    for (bool darkFirst : {false, true})
        for (uint32_t w : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 31u}) {
            SCOPED_TRACE("width " + std::to_string(w) + (darkFirst ? " dark entry 0" : ""));
            KX_GfxBuffer* img = oneBit(w, 5, darkFirst);
            const Saved chunky = SaveTo<kxoXBM>(img, p);
            ASSERT_EQ(chunky.Err, KXERR_NONE);
            Loaded l;
            LoadFile<kxoXBM>(p, l);
            ASSERT_EQ(l.Err, KXERR_NONE);
            EXPECT_EQ(Compare(ToRgb(l.Buffer), ToRgb(img)), "");
            // The same picture as one bit plane, whose rows the writer makes
            // one at a time: the same text.
            KX_GfxBuffer* planes = nullptr;
            // The bit-plane copy must produce the very same bytes as the chunky picture it came
            // from.
            ASSERT_EQ(KXSUP_OnePlaneToBitPlane8(img, &planes), KXERR_NONE);
            const Saved planar = SaveTo<kxoXBM>(planes, p);
            EXPECT_EQ(planar.Err, KXERR_NONE);
            EXPECT_TRUE(planar.File == chunky.File);
            KXSUP_FreeGfxBuffer(planes);
            KXSUP_FreeGfxBuffer(img);
        }
    // A one-bit picture in bit planes is written as well.
    KX_GfxBuffer* img = oneBit(13, 3, false);
    KX_GfxBuffer* planes = nullptr;
    ASSERT_EQ(KXSUP_OnePlaneToBitPlane8(img, &planes), KXERR_NONE);
    ASSERT_EQ(SaveTo<kxoXBM>(planes, p).Err, KXERR_NONE);
    Loaded l;
    LoadFile<kxoXBM>(p, l);
    ASSERT_EQ(l.Err, KXERR_NONE);
    EXPECT_EQ(Compare(ToRgb(l.Buffer), ToRgb(img)), "");
    KXSUP_FreeGfxBuffer(planes);
    KXSUP_FreeGfxBuffer(img);
    unlink(p.c_str());
}

// A palette picture as the writer shows it: the operator's dither, white
// background.
Rgb ditheredWhite(KX_GfxBuffer* img) {
    // Builds the dither operator's settings from its pad path and hands them to the operator. The
    // background is then set to white, as the writer uses for palette pictures.
    kxpHilbertDither256 op;
    uint32_t err = 0;
    KXConfig settings(op.PadPath, &err);
    op.SetLocalConfig(settings.GetPadList());
    settings.SetValue("BACKGROUND", "WHITE");
    KX_GfxBuffer* d = nullptr;
    // On failure this returns an empty Rgb, which then fails the comparison rather than crashing
    // it.
    if (op.OperateTagList(img, &d, nullptr) != KXERR_NONE || !d) return Rgb();
    return ToRgb(d);
}

// Sizes are 20 x 17, 10 x 7 and 32 x 29, with widths both on and off byte boundaries. An 8-bit
// picture must come back at its own size with exactly the dithered pixels.
TEST(Xbm, PalettePicturesAreDitheredAndKeepTheirSize) {
    const std::string p = TempPath("d.xbm");
    for (const uint32_t side : {20u, 10u, 32u}) {
        SCOPED_TRACE(side);
        KX_GfxBuffer* img = MakeImage(side, side - 3, 8);
        Saved s = SaveTo<kxoXBM>(img, p);
        ASSERT_EQ(s.Err, KXERR_NONE);
        Loaded l;
        LoadFile<kxoXBM>(p, l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        ASSERT_EQ(l.Buffer->Width, side);
        ASSERT_EQ(l.Buffer->Height, side - 3);
        // The pixels are the operator's, which keeps the picture's size.
        EXPECT_EQ(Compare(ToRgb(l.Buffer), ditheredWhite(img)), "");
        KXSUP_FreeGfxBuffer(img);
    }
    unlink(p.c_str());
}

TEST(Xbm, SaveRefusalsAndFailedWrites) {
    const std::string p = TempPath("refuse.xbm");
    KX_GfxBuffer* ham = MakeImage(4, 4, 6);
    // A 6-bit picture marked HAM must be refused with its own code, not as a palette picture.
    ham->ViewMode = KXVIEWMODE_HAM;
    struct {
        const char* Name;
        KX_GfxBuffer* Image;
        uint32_t Err;
    } cases[] = {
        {"24 bits", MakeImage(4, 4, 24), KXERR_NO24BIT},
        {"48 bits", MakeImage(4, 4, 48), KXERR_NO24BIT},
        {"HAM", ham, KXERR_NOHAM},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // SaveOverOld saves over an existing file at p and returns the save's code.
        EXPECT_EQ(SaveOverOld<kxoXBM>(c.Image, p), c.Err);
        KXSUP_FreeGfxBuffer(c.Image);
    }
    unlink(p.c_str());
    kxoXBM m;
    // A module that was never given a picture refuses to save.
    EXPECT_EQ(m.Save(), KXERR_NOTSUPPORTED);
    for (uint32_t depth : {1u, 8u}) {
        KX_GfxBuffer* img = MakeImage(600, 300, depth);
        kxoXBM w;
        // Both the plain 1-bit path and the dithered 8-bit path must report an I/O error when the
        // write fails under the helper's size limit, rather than success.
        EXPECT_EQ(SaveUnderFileSizeLimit(&w, img, "full.xbm"), KXERR_IO);
        KXSUP_FreeGfxBuffer(img);
    }
}

// The one-bit picture must read back as it is. The palette picture must read back as the
// operator's dither, the same way our loader sees it.
TEST(Xbm, OtherProgramsReadOurBitmaps) {
    ASSERT_TRUE(KXT_HaveTools({"xbmtopbm", "ppmtoppm", "convert-im6.q16", "gm"}));
    const std::string p = TempPath("ours.xbm"), q = TempPath("ours.ppm");
    // A one-bit picture as it is, and a palette one dithered at its own size.
    KX_GfxBuffer* one = oneBit(37, 11, true);
    KX_GfxBuffer* palette = MakeImage(10, 10, 8);
    const struct {
        KX_GfxBuffer* Image;
        Rgb Want;
    } cases[] = {{one, ToRgb(one)}, {palette, ditheredWhite(palette)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Image->Width) + "x" + std::to_string(c.Image->Height));
        ASSERT_EQ(SaveTo<kxoXBM>(c.Image, p).Err, KXERR_NONE);
        const std::string readers[] = {"xbmtopbm " + p + " | ppmtoppm > " + q, "convert-im6.q16 " + p + " -depth 8 ppm:" + q,
                                       "gm convert " + p + " -depth 8 ppm:" + q};
        for (const std::string& cmd : readers) {
            SCOPED_TRACE(cmd);
            // The old output is removed first, so a tool that writes nothing cannot pass on an
            // earlier tool's file.
            unlink(q.c_str());
            EXPECT_EQ(ReadBack(Shell(cmd), q, c.Want), "");
        }
    }
    KXSUP_FreeGfxBuffer(one);
    KXSUP_FreeGfxBuffer(palette);
    unlink(p.c_str());
    unlink(q.c_str());
}

// The mean brightness of our bitmap as we, xbmtopbm and ImageMagick read
// it back.
std::vector<std::pair<std::string, double>> meansReadBack(const std::string& p) {
    // If our own load fails, no entry is added for it and the EXPECT reports the failure. Each
    // tool still adds an entry.
    std::vector<std::pair<std::string, double>> means;
    Loaded l;
    LoadFile<kxoXBM>(p, l);
    EXPECT_EQ(l.Err, KXERR_NONE);
    if (l.Buffer) means.push_back({"kxoXBM", MeanGrey(ToRgb(l.Buffer))});
    const std::string q = TempPath("mean.ppm");
    const struct {
        const char* Tool;
        std::string Command;
    } readers[] = {{"xbmtopbm", "xbmtopbm " + p + " | ppmtoppm > " + q}, {"convert-im6.q16", "convert-im6.q16 " + p + " -depth 8 ppm:" + q}};
    for (const auto& r : readers) {
        // A stale .ppm from the previous tool must not be read as this tool's output.
        unlink(q.c_str());
        Rgb got;
        EXPECT_TRUE(Shell(r.Command) && ReadNetpbm(q, got)) << r.Command;
        means.push_back({r.Tool, MeanGrey(got)});
    }
    unlink(q.c_str());
    return means;
}

// A dithered picture is written the right way round, not as its negative:
// a dark gradient and a dark plasma-like picture keep their mean.
TEST(Xbm, DitheredPicturesKeepTheirBrightness) {
    // A negative would move the mean to about 255 minus the original, so a 4-level tolerance
    // catches it. The gradient is x² · 255 / 89²: x = 44 gives 62 and x = 89 gives 255, so most
    // pixels are dark. The plasma stays near 79, within 4 to 154.
    ASSERT_TRUE(KXT_HaveTools({"xbmtopbm", "ppmtoppm", "convert-im6.q16"}));
    const std::string p = TempPath("bright.xbm");
    struct {
        const char* Name;
        uint32_t W, H;
        uint8_t (*Value)(uint32_t x, uint32_t y);
    } cases[] = {
        {"dark gradient", 90, 40, [](uint32_t x, uint32_t) { return (uint8_t)(x * x * 255 / (89 * 89)); }},
        {"plasma", 101, 67,
         [](uint32_t x, uint32_t y) {
             const double v = 79 + 45 * sin(x / 6.0) * cos(y / 9.0) + 30 * sin((x + 2.0 * y) / 11.0);
             return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        KX_GfxBuffer* img = MakeImage(c.W, c.H, 8);
        // A grey ramp makes each index its own grey level, so the pixel values set below are
        // brightnesses.
        for (uint32_t i = 0; i < 256; ++i) memset(img->Palette + 3 * i, (int)i, 3);
        for (uint32_t y = 0; y < c.H; ++y)
            for (uint32_t x = 0; x < c.W; ++x) img->Data[y * c.W + x] = c.Value(x, y);
        // The wanted mean is taken from the source's colours before any dithering.
        const double want = MeanGrey(ToRgb(img));
        ASSERT_EQ(SaveTo<kxoXBM>(img, p).Err, KXERR_NONE);
        for (const auto& [reader, mean] : meansReadBack(p)) EXPECT_NEAR(mean, want, 4.0) << reader;
        KXSUP_FreeGfxBuffer(img);
    }
    unlink(p.c_str());
}

// A picture of one colour is written as that colour, not blank.
TEST(Xbm, OneColourPicturesKeepTheirBrightness) {
    // Each one-colour picture at 37 x 23 and 64 x 48 must read back near its grey in all readers.
    // The tolerance is 8 levels, wider than for the dithered pictures.
    ASSERT_TRUE(KXT_HaveTools({"xbmtopbm", "ppmtoppm", "convert-im6.q16"}));
    const std::string p = TempPath("one.xbm");
    ForEachOneColourPicture({{37, 23}, {64, 48}}, [&](KX_GfxBuffer* img, const OneColour& colour) {
        ASSERT_EQ(SaveTo<kxoXBM>(img, p).Err, KXERR_NONE);
        for (const auto& [reader, mean] : meansReadBack(p)) EXPECT_NEAR(mean, colour.Grey, 8.0) << reader;
    });
    unlink(p.c_str());
}

// Each fixture is damaged in many ways and read again with the .xbm extension given, so the loader
// still takes it as a bitmap.
TEST(Xbm, ReaderSurvivesDamagedFiles) {
    for (const char* name : {"netpbm", "netpbm_x10_37", "im"}) {
        KXRobustnessOptions o;
        o.Extension = ".xbm";
        KXT_CheckReaderRobustness("kxoXBM", Fixture(std::string("xbm/") + name + ".xbm"), o);
    }
}

}  // namespace
