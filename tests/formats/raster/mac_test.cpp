// kxoMAC: a fixture from netpbm's pbmtomacp with its picture as PNG, read
// bare, behind a MacBinary header (as ImageMagick reads it too) and with
// a resource fork after it; the row decoder's edge cases as byte tables;
// the writer's literal rows and operator chain, read back by macptopbm and
// GraphicsMagick; one-colour pictures at their brightness; refusals, the
// safe save and damaged input.
#include <gtest/gtest.h>

#include "formats/libraries/kxoPNG.h"
#include "formats/raster/kxoMAC.h"
#include "module_io.h"
#include "one_colour.h"
#include "raster_pixels.h"
#include "support/robustness.h"
#include "write_failure.h"

using namespace kxt;

namespace {

// Each row is written as one literal packet, a header byte followed by 576 / 8 = 72 bytes, so a
// 576 x 720 document is 720 x 73 bytes after the 512-byte header; the save test checks this exact
// size.
const uint32_t DOC_SIZE = 512 + 720 * 73;

// Puts the document behind a 128-byte MacBinary header: byte 1 holds the name's length (7), the
// name starts at byte 2, and the file type and creator sit at bytes 65 and 69. Only the type
// differs between the recognition cases.
std::vector<uint8_t> macBinary(const std::vector<uint8_t>& document, const char* type = "PNTG") {
    std::vector<uint8_t> v(128, 0);
    v[1] = 7;
    memcpy(&v[2], "picture", 7);
    memcpy(&v[65], type, 4);
    memcpy(&v[69], "MPNT", 4);
    PutBytes(v, document);
    return v;
}

// On a failed PNG load it returns an empty picture, so the comparisons that follow fail instead of
// reading a null buffer.
Rgb fixturePicture() {
    Loaded png;
    LoadFile<kxoPNG>(Fixture("mac/ellipse.png"), png);
    EXPECT_EQ(png.Err, KXERR_NONE);
    return png.Buffer ? ToRgb(png.Buffer) : Rgb{};
}

// A black-and-white chunky picture (index 0 white) with some structure.
KX_GfxBuffer* blackAndWhite(uint32_t w, uint32_t h, bool whiteFirst = true) {
    // Both palette entries are zeroed first, so exactly one entry becomes white and the other
    // stays black.
    KX_GfxBuffer* img = MakeImage(w, h, 1);
    memset(img->Palette, 0, sizeof(img->Palette));
    memset(img->Palette + (whiteFirst ? 0 : 3), 255, 3);
    // Colour flips every 7 columns and every 3 rows, and every 13th pixel in reading order is
    // toggled as well. For example, pixel 0 gives (0 + 0 + 1) & 1 = 1, so it takes palette index
    // 1.
    for (uint32_t i = 0; i < w * h; ++i) img->Data[i] = (uint8_t)(((i % w) / 7 + (i / w) / 3 + (i % 13 == 0)) & 1);
    return img;
}

TEST(Mac, Recognition) {
    const std::vector<uint8_t> doc = KXT_ReadBytes(Fixture("mac/ellipse.mac"));
    // The other tests assume this exact fixture, so a changed file stops the run here.
    ASSERT_EQ(doc.size(), 11175u);
    std::vector<uint8_t> badStart = doc;
    // Only the third byte is changed; the recognition case expects a bare document to need it to
    // be 0.
    badStart[2] = 1;
    struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* File;
        int32_t Mode;
        uint32_t Want;
    } cases[] = {
        {"MacBinary PNTG, any name", macBinary(doc), "picture.bin", KXIO_FILE, 1},
        {"MacBinary of another type", macBinary(doc, "TEXT"), "picture.mac", KXIO_FILE, 0},
        {"bare, .MAC", doc, "picture.MAC", KXIO_FILE, 1},
        {"bare, .mac", doc, "picture.mac", KXIO_FILE, 1},
        {"bare, other name", doc, "picture.pnt", KXIO_FILE, 0},
        {"bare, .MAC not at the end", doc, "picture.MAC.bak", KXIO_FILE, 0},
        {"third byte not 0", badStart, "picture.mac", KXIO_FILE, 0},
        {"clipboard mode", macBinary(doc), "picture.mac", KXIO_CLIPBOARD, 0},
        {"three bytes", {0, 0, 0}, "tiny.mac", KXIO_FILE, 0},
    };
    // Each case is written to a temporary file under its own name, so the checks on the name's
    // ending and on the I/O mode are covered along with the content.
    for (auto& c : cases) EXPECT_EQ(Recognises<kxoMAC>(c.Bytes, c.File, c.Mode), c.Want) << c.Name;
}

TEST(Mac, RowDecoder) {
    struct {
        const char* Name;
        uint32_t Width, Height;
        std::vector<uint8_t> Input;
        uint32_t Err;
        std::vector<uint8_t> Want;  // the rows, when Err is 0
    } cases[] = {
        {"no-op, then a run of two", 16, 1, {0x80, 0xFF, 0xAA}, KXERR_NONE, {0xAA, 0xAA}},
        {"one literal, then a run", 24, 1, {0x00, 0x12, 0xFF, 0x34}, KXERR_NONE, {0x12, 0x34, 0x34}},
        {"a run of 72 fills a row, the next byte starts the next", 576, 2, {0xB9, 0x00, 0xB9, 0xFF}, KXERR_NONE,
         [] { std::vector<uint8_t> v(72, 0); v.resize(144, 0xFF); return v; }()},
        {"71 and then 2 cross the row's end", 576, 1, {0xBA, 0x00, 0xFF, 0x00}, KXERR_DECODE, {}},
        {"a literal past the row's end", 16, 1, {0x02, 1, 2, 3}, KXERR_DECODE, {}},
        {"data end inside a literal", 24, 1, {0x02, 1, 2}, KXERR_EOF, {}},
        {"data end before the last row", 16, 2, {0xFF, 0x11}, KXERR_EOF, {}},
        {"a header byte without its run value", 16, 1, {0xFF}, KXERR_EOF, {}},
        {"only no-ops", 16, 1, {0x80, 0x80, 0x80}, KXERR_EOF, {}},
        // The decoder reads the input a window of some kilobytes at a time;
        // a row's packets may run on past it.
        {"no-ops over many windows, then the row", 576, 1,
         [] { std::vector<uint8_t> v(20000, 0x80); v.insert(v.end(), {0xB9, 0x42}); return v; }(), KXERR_NONE,
         std::vector<uint8_t>(72, 0x42)},
        {"a literal cut by a window's edge", 576, 2,
         [] {
             // With 8190 no-ops in front, the literal's header sits at offset 8190 and its 72
             // bytes span offsets 8191 to 8262.
             std::vector<uint8_t> v(8190, 0x80);
             v.push_back(71);  // 72 literal bytes
             for (int i = 0; i < 72; ++i) v.push_back(uint8_t(i));
             // The run of 72 fills the second row with 0x07, after the first row has been taken
             // from the cut literal.
             v.insert(v.end(), {0xB9, 0x07});
             return v;
         }(),
         KXERR_NONE,
         [] {
             std::vector<uint8_t> v;
             for (int i = 0; i < 72; ++i) v.push_back(uint8_t(i));
             v.resize(144, 0x07);
             return v;
         }()},
        {"no-ops over many windows, then the end", 576, 1, std::vector<uint8_t>(20000, 0x80), KXERR_EOF, {}},
    };
    // Packets follow PackBits: a header n up to 127 is n + 1 literal bytes, 128 is a no-op, and n
    // from 129 up is a run of 257 - n copies. So 0xFF is a run of 2 and 0xB9 a run of 72.
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        kxoMAC m;
        const size_t rowBytes = (c.Width + 7) / 8;
        // The output is prefilled with 0x5A, so any byte the decoder leaves unwritten shows up in
        // the comparison.
        std::vector<uint8_t> data(rowBytes * c.Height, 0x5A);
        EXPECT_EQ(m.UnpackRows(c.Input.data(), c.Input.size(), data.data(), c.Width, c.Height, 1), c.Err);
        // On an error the output's content is not checked; only the result code is.
        if (c.Err == KXERR_NONE) {
            EXPECT_EQ(data, c.Want);
        }
    }
    // With planes, each row holds a row of every plane in turn.
    kxoMAC m;
    // Input row 0 carries plane 0 (value 1) and then plane 1 (value 2), and row 1 carries values 3
    // and 4. The expected output holds each plane whole: plane 0's two rows (1, 3), then plane 1's
    // (2, 4).
    const std::vector<uint8_t> in = {0xFF, 0x01, 0xFF, 0x02, 0xFF, 0x03, 0xFF, 0x04};
    std::vector<uint8_t> data(8);
    ASSERT_EQ(m.UnpackRows(in.data(), in.size(), data.data(), 16, 2, 2), KXERR_NONE);
    EXPECT_EQ(data, (std::vector<uint8_t>{1, 1, 3, 3, 2, 2, 4, 4}));
}

TEST(Mac, LoadsNetpbmFixtureBareAndBehindMacBinary) {
    const Rgb want = fixturePicture();
    const std::vector<uint8_t> doc = KXT_ReadBytes(Fixture("mac/ellipse.mac"));
    std::vector<uint8_t> withFork = macBinary(doc);
    // The 1000 bytes after the document stand in the place of a resource fork, so the loader must
    // stop after the picture's rows and ignore them.
    withFork.resize(withFork.size() + 1000, 0xC3);  // a resource fork is not decoded
    struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
    } cases[] = {{"bare", doc}, {"MacBinary", macBinary(doc)}, {"MacBinary and resource fork", withFork}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Loaded l;
        LoadBytes<kxoMAC>(c.Bytes, l, "load.mac");
        ASSERT_EQ(l.Err, KXERR_NONE);
        const KX_GfxBuffer* b = l.Buffer;
        EXPECT_EQ(b->Type, (uint32_t)BITPLANE);
        EXPECT_EQ(b->ColorDepth, 1u);
        // 576 pixels at one bit give 72 bytes a row, and 72 x 720 = 51840 bytes for the whole
        // buffer.
        EXPECT_EQ(b->BytesPerLine, 72u);
        EXPECT_EQ(b->BufferSize, 51840u);
        EXPECT_EQ(b->Version, 4u);
        EXPECT_TRUE(b->Flags & KXGFXF_GRAY);
        // Index 0 is white and index 1 black, so a set bit in the file reads as black.
        EXPECT_EQ(b->Palette[0], 255);
        EXPECT_EQ(b->Palette[3], 0);
        EXPECT_EQ(l.SubFormat, 0u);
        EXPECT_EQ(Compare(ToRgb(b), want), "");
        // The exact count of progress reports is fixed here, so reporting more or less often
        // breaks this line.
        EXPECT_EQ(l.Progress.size(), 90u);
    }
}

TEST(Mac, ImageMagickReadsTheFixtureAsWeDo) {
    KXT_NEED_TOOL("convert-im6.q16");
    // ImageMagick takes every file to have a MacBinary header.
    const std::string p = TempPath("im.mac"), q = TempPath("im.ppm");
    // The document is wrapped in MacBinary because ImageMagick reads the first 128 bytes as that
    // header.
    WriteAll(p, macBinary(KXT_ReadBytes(Fixture("mac/ellipse.mac"))));
    // ImageMagick writes an 8-bit PPM, which ReadNetpbm then compares with what our loader makes
    // of the same file.
    ASSERT_TRUE(Shell("convert-im6.q16 " + p + " -depth 8 ppm:" + q));
    Rgb got;
    ASSERT_TRUE(ReadNetpbm(q, got));
    Loaded l;
    LoadFile<kxoMAC>(p, l);
    ASSERT_EQ(l.Err, KXERR_NONE);
    EXPECT_EQ(Compare(ToRgb(l.Buffer), got), "");
    unlink(p.c_str());
    unlink(q.c_str());
}

TEST(Mac, DamagedFilesFailCleanly) {
    const std::vector<uint8_t> doc = KXT_ReadBytes(Fixture("mac/ellipse.mac"));
    auto cut = [&](size_t n) { return std::vector<uint8_t>(doc.begin(), doc.begin() + n); };
    // The 512-byte header is followed by a run of 71 and then a run of 2, which crosses the first
    // row's end just as the row decoder case does.
    std::vector<uint8_t> crossing = cut(512);
    PutBytes(crossing, {0xBA, 0x00, 0xFF, 0x00});
    struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        uint32_t Err;
    } cases[] = {
        {"cut in the rows", cut(6000), KXERR_EOF},
        {"a run across a row's end", crossing, KXERR_DECODE},
        {"the header alone", cut(512), KXERR_NOMEMORY},
        {"empty", {}, KXERR_NOMEMORY},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Loaded l;
        LoadBytes<kxoMAC>(c.Bytes, l, "bad.mac");
        EXPECT_EQ(l.Err, c.Err);
        // Every failure must leave no buffer behind, whatever the error code.
        EXPECT_EQ(l.Buffer, nullptr);
    }
}

TEST(Mac, SavesLiteralRowsThatOthersReadBack) {
    // The tools are only checked with EXPECT, so a missing tool is recorded as a failure and the
    // test carries on.
    EXPECT_TRUE(KXT_HaveTools({"macptopbm", "ppmtoppm", "gm"}));
    const std::string p = TempPath("w.mac"), q = TempPath("w.ppm");
    for (bool whiteFirst : {true, false}) {
        SCOPED_TRACE(whiteFirst ? "index 0 white" : "index 0 black");
        KX_GfxBuffer* img = blackAndWhite(576, 720, whiteFirst);
        Saved s = SaveTo<kxoMAC>(img, p);
        ASSERT_EQ(s.Err, KXERR_NONE);
        ASSERT_EQ(s.File.size(), DOC_SIZE);
        // The writer leaves the 512-byte header all zero.
        EXPECT_EQ(std::vector<uint8_t>(s.File.begin(), s.File.begin() + 512), std::vector<uint8_t>(512, 0));
        // Every row starts with the header 0x47, a literal of 72 bytes, so the writer uses no runs
        // even where bytes repeat.
        for (uint32_t y = 0; y < 720; ++y) ASSERT_EQ(s.File[512 + 73 * y], 0x47) << "row " << y;
        // A set bit is black.
        const uint8_t first = s.File[513];
        // Pixel 0 has index 1 (see blackAndWhite). With index 0 white, index 1 is black and the
        // top bit must be 1; with index 0 black, index 1 is white and the bit must be 0.
        EXPECT_EQ(first >> 7, img->Palette[3 * img->Data[0]] == 0 ? 1 : 0);
        const Rgb want = ToRgb(img);
        Loaded l;
        LoadFile<kxoMAC>(p, l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(Compare(ToRgb(l.Buffer), want), "");
        // The PPM is removed before each tool runs, so a file left from an earlier step cannot
        // pass ReadBack.
        unlink(q.c_str());
        EXPECT_EQ(ReadBack(Shell("macptopbm " + p + " | ppmtoppm > " + q), q, want), "") << "macptopbm";
        unlink(q.c_str());
        EXPECT_EQ(ReadBack(Shell("gm convert " + p + " -depth 8 ppm:" + q), q, want), "") << "GraphicsMagick";
        unlink(q.c_str());
        KXSUP_FreeGfxBuffer(img);
    }
    {
        // A loaded document (bit planes) saves to the same bits.
        Loaded l;
        LoadFile<kxoMAC>(Fixture("mac/ellipse.mac"), l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        ASSERT_EQ(SaveTo<kxoMAC>(l.Buffer, p).Err, KXERR_NONE);
        Loaded back;
        LoadFile<kxoMAC>(p, back);
        ASSERT_EQ(back.Err, KXERR_NONE);
        EXPECT_EQ(Compare(ToRgb(back.Buffer), ToRgb(l.Buffer)), "");
    }
    unlink(p.c_str());
}

TEST(Mac, SaveBringsOtherPicturesToTheFormat) {
    const std::string p = TempPath("chain.mac");
    // A grey ramp of 640 x 480 with many levels: stretched and dithered;
    // the dark left side comes out mostly black, the light right mostly white.
    KX_GfxBuffer* ramp = MakeImage(640, 480, 8);
    for (uint32_t i = 0; i < 256; ++i) memset(ramp->Palette + 3 * i, (int)i, 3);
    // Column x takes grey x * 255 / 639: x = 0 gives 0, x = 320 gives 127 and x = 639 gives 255.
    for (uint32_t i = 0; i < 640 * 480; ++i) ramp->Data[i] = (uint8_t)((i % 640) * 255 / 639);
    // Two colours of another size: no dither, the darker one black.
    KX_GfxBuffer* two = MakeImage(100, 50, 1);
    memset(two->Palette, 0, 6);
    // Index 0 is (200, 200, 0) and index 1 is (0, 0, 90), the darker of the two.
    two->Palette[0] = 200, two->Palette[1] = 200;  // yellow
    two->Palette[5] = 90;                           // dark blue
    // The left half takes index 1, the dark blue, which must come out black after the stretch.
    for (uint32_t i = 0; i < 100 * 50; ++i) two->Data[i] = (i % 100) < 50 ? 1 : 0;
    struct {
        const char* Name;
        KX_GfxBuffer* Img;
        double MinBlackLeft, MaxBlackRight;
    } cases[] = {{"grey ramp", ramp, 0.8, 0.2}, {"two colours", two, 1.0, 0.0}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(SaveTo<kxoMAC>(c.Img, p).Err, KXERR_NONE);
        Loaded l;
        LoadFile<kxoMAC>(p, l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        const Rgb got = ToRgb(l.Buffer);
        // Every save comes back at 576 x 720, whatever size the picture had before.
        ASSERT_EQ(got.W, 576u);
        ASSERT_EQ(got.H, 720u);
        size_t left = 0, right = 0;
        // The leftmost and rightmost 100 columns of all 720 rows are counted, which is 72000
        // pixels each for the bounds below.
        for (uint32_t y = 0; y < 720; ++y)
            for (uint32_t x = 0; x < 100; ++x) {
                left += got.Pix[3 * (y * 576 + x)] == 0;
                right += got.Pix[3 * (y * 576 + 575 - x)] == 0;
            }
        EXPECT_GE(left, c.MinBlackLeft * 72000);
        EXPECT_LE(right, c.MaxBlackRight * 72000);
    }
    KXSUP_FreeGfxBuffer(ramp);
    KXSUP_FreeGfxBuffer(two);
    unlink(p.c_str());
}

// A picture of one colour is written as that colour, not blank, whether
// the writer stretches it first or not; read back by us and macptopbm.
TEST(Mac, OneColourPicturesKeepTheirBrightness) {
    KXT_NEED_TOOL("macptopbm");
    const std::string p = TempPath("one.mac"), q = TempPath("one.ppm");
    // The picture of 37 x 23 is stretched before it is written, while the one of 576 x 720 is
    // written at its own size.
    ForEachOneColourPicture({{37, 23}, {576, 720}}, [&](KX_GfxBuffer* img, const OneColour& colour) {
        ASSERT_EQ(SaveTo<kxoMAC>(img, p).Err, KXERR_NONE);
        Loaded l;
        LoadFile<kxoMAC>(p, l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        // The mean grey must land within 8 of the colour's own grey, so an all-white or all-black
        // result fails for mid tones.
        EXPECT_NEAR(MeanGrey(ToRgb(l.Buffer)), colour.Grey, 8.0) << "kxoMAC";
        unlink(q.c_str());
        Rgb got;
        EXPECT_TRUE(Shell("macptopbm " + p + " | ppmtoppm > " + q) && ReadNetpbm(q, got));
        EXPECT_NEAR(MeanGrey(got), colour.Grey, 8.0) << "macptopbm";
    });
    unlink(p.c_str());
    unlink(q.c_str());
}

// A picture deeper than one bit is dithered whatever its size: the stretch
// of a small one leaves its two colours, which must not then be taken for
// black and white. Two light greys of mean 203 come back at that mean,
// read by us and by macptopbm.
TEST(Mac, DeeperPicturesAreDitheredAtEverySize) {
    KXT_NEED_TOOL("macptopbm");
    const std::string p = TempPath("grey.mac"), q = TempPath("grey.ppm");
    for (const auto& [w, h] : std::vector<std::pair<uint32_t, uint32_t>>{{100, 100}, {576, 720}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        KX_GfxBuffer* img = MakeImage(w, h, 8);
        // The palette is a reversed grey ramp, but only indices 0 (grey 190) and 1 (grey 216) are
        // used by the pixels.
        for (uint32_t i = 0; i < 256; ++i) memset(img->Palette + 3 * i, 255 - (int)i, 3);
        memset(img->Palette, 190, 3);
        memset(img->Palette + 3, 216, 3);
        // This makes ten vertical stripes that alternate between indices 0 and 1. At w = 100,
        // columns 0 to 9 take index 0 and columns 10 to 19 take index 1, so the mean is (190 +
        // 216) / 2 = 203.
        for (uint32_t i = 0; i < w * h; ++i) img->Data[i] = (uint8_t)((i % w) * 10 / w % 2);
        const double mean = MeanGrey(ToRgb(img));
        // The mean is checked before saving, so a change to the picture cannot pass unnoticed in
        // the comparisons below.
        ASSERT_NEAR(mean, 203.0, 0.5);
        ASSERT_EQ(SaveTo<kxoMAC>(img, p).Err, KXERR_NONE);
        Loaded l;
        LoadFile<kxoMAC>(p, l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_NEAR(MeanGrey(ToRgb(l.Buffer)), mean, 8.0) << "kxoMAC";
        unlink(q.c_str());
        Rgb got;
        EXPECT_TRUE(Shell("macptopbm " + p + " | ppmtoppm > " + q) && ReadNetpbm(q, got));
        EXPECT_NEAR(MeanGrey(got), mean, 8.0) << "macptopbm";
        KXSUP_FreeGfxBuffer(img);
    }
    unlink(p.c_str());
    unlink(q.c_str());
}

TEST(Mac, SaveRefusalsLeaveTheOldFile) {
    const std::string p = TempPath("refuse.mac");
    struct {
        const char* Name;
        uint32_t W, H, Depth;
        uint32_t Err;
    } cases[] = {
        {"24 bits of the format's size", 576, 720, 24, KXERR_NO24BIT},
        {"24 bits of another size (palette step)", 64, 48, 24, KXERR_NO24BIT},
        {"48 bits of another size (palette step)", 64, 48, 48, KXERR_NO48BIT},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        KX_GfxBuffer* img = MakeImage(c.W, c.H, c.Depth);
        // SaveOverOld also checks that the bytes 'old' are still in the file after the refusal.
        EXPECT_EQ(SaveOverOld<kxoMAC>(img, p), c.Err);
        KXSUP_FreeGfxBuffer(img);
    }
    kxoMAC m;
    m.SetSaveName(p.c_str());
    // Save with a name but no buffer reports KXERR_NOTSUPPORTED.
    EXPECT_EQ(m.Save(), KXERR_NOTSUPPORTED);  // no picture
    KX_GfxBuffer* img = blackAndWhite(576, 720);
    m.SetGfxBuffer(img);
    // With a valid picture set, the clipboard mode alone makes Save report KXERR_NOTSUPPORTED.
    m.SetIOMode(KXIO_CLIPBOARD);
    EXPECT_EQ(m.Save(), KXERR_NOTSUPPORTED);
    KXSUP_FreeGfxBuffer(img);
    unlink(p.c_str());
}

TEST(Mac, FailedWriteLeavesTheOldFile) {
    KX_GfxBuffer* img = blackAndWhite(576, 720);
    kxoMAC w;
    // The save is run through SaveUnderFileSizeLimit and must report KXERR_IO.
    EXPECT_EQ(SaveUnderFileSizeLimit(&w, img, "full.mac"), KXERR_IO);
    KXSUP_FreeGfxBuffer(img);
}

TEST(Mac, ReaderSurvivesDamagedFiles) {
    const std::string p = TempPath("robust.mac");
    const std::vector<uint8_t> doc = KXT_ReadBytes(Fixture("mac/ellipse.mac"));
    // Both the bare fixture and the same document behind a MacBinary header are damaged and read,
    // which covers the reader's two entry paths.
    KXT_CheckReaderRobustness("kxoMAC", Fixture("mac/ellipse.mac"));
    WriteAll(p, macBinary(doc));
    KXT_CheckReaderRobustness("kxoMAC", p);
    unlink(p.c_str());
}

}  // namespace
