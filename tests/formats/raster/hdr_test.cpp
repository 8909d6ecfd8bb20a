// kxoHDR: files of ImageMagick and vips load like vips decodes them; header
// and resolution rules; the RGBE mapping at its fixed points; flat,
// run-length and repeat-coded scanlines, damaged ones refused; the writer's
// bytes, its refusals, the safe save; our files read by vips and ImageMagick.
#include <gtest/gtest.h>

#include <cmath>

#include "formats/raster/kxoHDR.h"
#include "module_io.h"
#include "raster_pixels.h"
#include "support/robustness.h"
#include "write_failure.h"

using namespace kxt;

namespace {

// Yields the header text followed directly by the raw pixel bytes and adds no resolution line, so
// each caller must end `header` with its own "-Y h +X w" line. The "header to the end" and "no
// resolution line" cases depend on that.
std::vector<uint8_t> hdrFile(const std::string& header, const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> v(header.begin(), header.end());
    PutBytes(v, pixels);
    return v;
}

// Holds the magic line, the format line and the blank line that ends the header. Callers append
// the resolution line, for example "-Y 1 +X 1\n".
const std::string kHead = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";

// Linear floats to display bytes as the gamma 2.0 mapping does.
uint8_t display(double v) {
    // Negative values count as 0, and the product is clamped to 255 and then truncated. For
    // example, 0.25 gives 256 × 0.5 = 128, 0.2 gives 114.49 → 114, and 1.0 gives 256 → 255.
    double d = 256.0 * std::sqrt(v > 0 ? v : 0);
    return (uint8_t)(d > 255 ? 255 : d);
}

// Decodes with vips (radiance to float, raw floats): the expected pixels.
// One run: vips saves a ".raw" output with rawsave itself.
bool decodeWithVips(const std::string& path, uint32_t w, uint32_t h, Rgb& out) {
    // The raw output has no header, so the caller passes the size. The file holds three 4-byte
    // floats per pixel (12 bytes each) and is removed before the checks, so a failed run leaves
    // nothing behind.
    const std::string raw = TempPath("ref.raw");
    bool ok = Shell("vips rad2float " + path + " " + raw);
    std::vector<uint8_t> d = KXT_ReadBytes(raw);
    unlink(raw.c_str());
    if (!ok || d.size() != (size_t)w * h * 12) return false;
    out.W = w, out.H = h;
    out.Pix.resize((size_t)w * h * 3);
    for (size_t i = 0; i < out.Pix.size(); ++i) {
        float f;
        // The memcpy avoids an unaligned float read; the float is taken in the machine's byte
        // order.
        memcpy(&f, &d[4 * i], 4);
        out.Pix[i] = display(f);
    }
    return true;
}

// ImageMagick's floats (it drops the half step of the mantissa).
bool decodeWithImageMagick(const std::string& path, Rgb& out) {
    // The caller must set out.W and out.H before the call, because the size check and the resize
    // use them.
    const std::string raw = TempPath("ref_im.raw");
    // Asks for 32-bit floating-point RGB samples, so the raw file has 12 bytes per pixel, the same
    // as on the vips path.
    if (!Shell("convert-im6.q16 " + path + " -set colorspace sRGB -define quantum:format=floating-point -depth 32 rgb:" + raw))
        return false;
    std::vector<uint8_t> d = KXT_ReadBytes(raw);
    unlink(raw.c_str());
    if (d.size() != (size_t)out.W * out.H * 12) return false;
    out.Pix.resize((size_t)out.W * out.H * 3);
    for (size_t i = 0; i < out.Pix.size(); ++i) {
        float f;
        memcpy(&f, &d[4 * i], 4);
        out.Pix[i] = display(f);
    }
    return true;
}

// Assumes 48-bit pixels packed with no row padding: component c of pixel p sits at byte 6p + 2c
// and is read in machine byte order.
uint16_t sample(const KX_GfxBuffer* b, size_t pixel, int c) {
    uint16_t v;
    memcpy(&v, b->Data + 6 * pixel + 2 * c, 2);
    return v;
}

TEST(Hdr, FilesOfImageMagickAndVipsLoadLikeVipsDecodesThem) {
    KXT_NEED_TOOL("vips");
    for (const char* f : {"im_rle.hdr", "im_flat.hdr", "vips_rle.hdr", "vips_flat.hdr"}) {
        SCOPED_TRACE(f);
        Loaded l;
        LoadFile<kxoHDR>(Fixture(std::string("hdr/") + f), l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(l.Buffer->ColorDepth, 48u);
        // Of the two byte-order flags, only the little-endian one may be set.
        EXPECT_EQ(KXSUP_GetGfxBufferFlags(l.Buffer) & (KXGFXF_II | KXGFXF_MM), (uint32_t)KXGFXF_II);
        Rgb want;
        ASSERT_TRUE(decodeWithVips(Fixture(std::string("hdr/") + f), l.Buffer->Width, l.Buffer->Height, want));
        // Above exponent 128 the tables step by half a mantissa: 2 at most.
        EXPECT_EQ(Compare(ToRgb(l.Buffer), want, 2), "");
        // Progress is reported once per row, so there is one entry per row and the last entry is
        // 100.
        ASSERT_EQ(l.Progress.size(), l.Buffer->Height);  // after every row
        EXPECT_EQ(l.Progress.back(), 100u);
    }
}

TEST(Hdr, HeaderAndResolutionRules) {
    // Two flat 4-byte RGBE pixels, which fits the "+X 2" in every case header.
    const std::vector<uint8_t> px = {128, 64, 32, 128, 10, 20, 30, 129};  // two flat pixels
    struct {
        const char* Name;
        std::string Header;
        uint32_t Err;
    } cases[] = {
        {"no FORMAT line", "#?RADIANCE\n# just a comment\n\n-Y 1 +X 2\n", KXERR_NONE},
        {"blanks around the format", "#?RADIANCE\nFORMAT=  32-bit_rle_rgbe \t\n\n-Y 1 +X 2\n", KXERR_NONE},
        {"other lines ignored", "#?RGBE\nEXPOSURE=4.0\nGAMMA=1\n\n-Y 1 +X 2\n", KXERR_NONE},
        {"a long line split in pieces", "#?RADIANCE\n#" + std::string(1500, 'x') + "\n\n-Y 1 +X 2\n", KXERR_NONE},
        {"CR before LF is not the end", "#?RADIANCE\r\n\r\n\n-Y 1 +X 2\n", KXERR_NONE},
        {"XYZE", "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 2\n", KXERR_DECODE},
        {"later FORMAT wins", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\nFORMAT=other\n\n-Y 1 +X 2\n", KXERR_DECODE},
        {"header to the end", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", KXERR_DECODE},
        {"+Y", kHead + "+Y 1 +X 2\n", KXERR_DECODE},
        {"-X", kHead + "-Y 1 -X 2\n", KXERR_DECODE},
        {"X first", kHead + "+X 2 -Y 1\n", KXERR_DECODE},
        {"no X", kHead + "-Y 1 +Z 2\n", KXERR_DECODE},
        {"zero height", kHead + "-Y 0 +X 2\n", KXERR_DECODE},
        {"negative width", kHead + "-Y 1 +X -2\n", KXERR_DECODE},
        {"width beyond 32 bits", kHead + "-Y 1 +X 99999999999\n", KXERR_DECODE},
        {"no resolution line", kHead, KXERR_DECODE},
        {"picture beyond 32 bits", kHead + "-Y 2000000000 +X 2000000000\n", KXERR_FILEREQUIREMENTS},
    };
    // A refused header must leave no buffer. Only a success yields the 2×1 picture.
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Loaded l;
        LoadBytes<kxoHDR>(hdrFile(c.Header, px), l);
        EXPECT_EQ(l.Err, c.Err);
        if (c.Err == KXERR_NONE) {
            ASSERT_NE(l.Buffer, nullptr);
            EXPECT_EQ(l.Buffer->Width, 2u);
            EXPECT_EQ(l.Buffer->Height, 1u);
        } else {
            EXPECT_EQ(l.Buffer, nullptr);
        }
    }
    // The magic is case-sensitive and must be whole: "#?RADIANCE" is recognised even without a
    // newline, while "#?RGB" is only a prefix of a magic and is rejected.
    EXPECT_EQ(Recognises<kxoHDR>(hdrFile("#?RGBE\n", {})), 1u);
    EXPECT_EQ(Recognises<kxoHDR>(hdrFile("#?RADIANCE", {})), 1u);
    EXPECT_EQ(Recognises<kxoHDR>(hdrFile("#?radiance\n", {})), 0u);
    EXPECT_EQ(Recognises<kxoHDR>(hdrFile("#?RGB", {})), 0u);
}

TEST(Hdr, RgbeMappingAtItsFixedPoints) {
    // Reading: exponent and mantissa to 16-bit samples.
    struct {
        std::vector<uint8_t> Pixel;
        uint16_t R, G, B;
    } reads[] = {
        {{254, 254, 254, 128}, 0xFFFF, 0xFFFF, 0xFFFF},
        {{128, 128, 128, 127}, 128 * 257, 128 * 257, 128 * 257},
        {{254, 0, 0, 128}, 0xFFFF, 11 * 257, 11 * 257},  // a zero mantissa under an exponent is not black
        {{1, 2, 3, 137}, 0xFFFF, 0xFFFF, 0xFFFF},
        {{200, 200, 200, 104}, 0, 0, 0},
        {{9, 9, 9, 0}, 0, 0, 0},
    };
    for (auto& c : reads) {
        Loaded l;
        // A 1×1 picture, so the 4 pixel bytes form one flat row. By Radiance's (m + 0.5)/256 ×
        // 2^(e − 128), the pixel {128,128,128,127} gives 0.251; display() then gives 256 × 0.501 ≈
        // 128, which widens to 128 × 257.
        LoadBytes<kxoHDR>(hdrFile(kHead + "-Y 1 +X 1\n", c.Pixel), l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(sample(l.Buffer, 0, 0), c.R);
        EXPECT_EQ(sample(l.Buffer, 0, 1), c.G);
        EXPECT_EQ(sample(l.Buffer, 0, 2), c.B);
    }
    // Writing: display bytes to RGBE (flat rows: width below 8).
    struct {
        uint8_t R, G, B;
        std::vector<uint8_t> Rgbe;
    } writes[] = {
        {255, 255, 255, {254, 254, 254, 128}}, {128, 128, 128, {128, 128, 128, 127}}, {1, 1, 1, {128, 128, 128, 113}},
        {0, 0, 0, {0, 0, 0, 0}},               {255, 0, 1, {254, 0, 0, 128}},
    };
    // One path is reused, and each save overwrites it. With width 1 the row is flat, so the file
    // ends with that one pixel's 4 RGBE bytes.
    const std::string p = TempPath("map.hdr");
    for (auto& c : writes) {
        KX_GfxBuffer* img = MakeImage(1, 1, 24);
        img->Data[0] = c.R, img->Data[1] = c.G, img->Data[2] = c.B;
        Saved s = SaveTo<kxoHDR>(img, p);
        ASSERT_EQ(s.Err, KXERR_NONE);
        ASSERT_GE(s.File.size(), 4u);
        EXPECT_EQ(std::vector<uint8_t>(s.File.end() - 4, s.File.end()), c.Rgbe);
        KXSUP_FreeGfxBuffer(img);
    }
    unlink(p.c_str());
}

TEST(Hdr, ScanlineForms) {
    const std::vector<uint8_t> a = {10, 20, 30, 128}, b = {40, 50, 60, 128};
    auto row = [](std::initializer_list<std::vector<uint8_t>> pixels) {
        std::vector<uint8_t> v;
        for (auto& p : pixels) PutBytes(v, p);
        return v;
    };
    const std::vector<uint8_t> mark2 = {1, 1, 1, 2}, mark1 = {1, 1, 1, 1};
    // In "run-length", 2,2,0,8 opens a row of width 8. R is run 136 (8 × 7). G is literal 2 (1, 2)
    // then run 134 (6 × 3). B is run 136 of 4 and E is run 136 of 128. Run 137 means 9 pixels, the
    // literal count 9 exceeds 8, and the width 0,9 does not match the "+X 8" line.
    struct {
        const char* Name;
        uint32_t W;
        std::vector<uint8_t> Data;
        uint32_t Err;
        std::vector<uint8_t> FirstR;  // mantissas of R expected, pixel by pixel
    } cases[] = {
        {"flat", 3, row({a, b, a}), KXERR_NONE, {10, 40, 10}},
        {"repeat marker", 4, row({a, mark2, b}), KXERR_NONE, {10, 10, 10, 40}},
        // Two markers in a row: 1 + 1 x 256 copies would pass the row's end.
        {"markers past the row", 6, row({a, mark1, mark1}), KXERR_DECODE, {}},
        {"marker first", 2, row({mark1, a}), KXERR_DECODE, {}},
        {"flat cut", 3, row({a, b}), KXERR_DECODE, {}},
        // Run-length: 2, 2, width; each component as packets.
        {"run-length", 8, {2, 2, 0, 8, 136, 7, 2, 1, 2, 134, 3, 136, 4, 136, 128}, KXERR_NONE, {7, 7, 7, 7, 7, 7, 7, 7}},
        {"run past the row", 8, {2, 2, 0, 8, 137, 7}, KXERR_DECODE, {}},
        {"literal past the row", 8, {2, 2, 0, 8, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9}, KXERR_DECODE, {}},
        {"width differs", 8, {2, 2, 0, 9, 136, 7, 136, 7, 136, 7, 136, 128}, KXERR_DECODE, {}},
        {"run-length cut", 8, {2, 2, 0, 8, 136, 7, 136}, KXERR_DECODE, {}},
        // A row starting 2 that is not run-length: flat from the first pixel on.
        {"flat starting with 2", 8, row({{2, 3, 4, 128}, a, a, a, a, a, a, a}), KXERR_NONE, {2, 10, 10, 10, 10, 10, 10, 10}},
    };
    // A refused row must leave no buffer, and the pixel check is skipped.
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Loaded l;
        LoadBytes<kxoHDR>(hdrFile(kHead + "-Y 1 +X " + std::to_string(c.W) + "\n", c.Data), l);
        EXPECT_EQ(l.Err, c.Err);
        if (c.Err != KXERR_NONE) {
            EXPECT_EQ(l.Buffer, nullptr);
            continue;
        }
        ASSERT_NE(l.Buffer, nullptr);
        // Each expected R mantissa is decoded from a one-pixel file with exponent 128, so the test
        // holds whatever values the mapping table contains.
        for (size_t x = 0; x < c.FirstR.size(); ++x) {
            Loaded one;
            // G and B are 0 here; only component 0 is compared.
            LoadBytes<kxoHDR>(hdrFile(kHead + "-Y 1 +X 1\n", {c.FirstR[x], 0, 0, 128}), one);
            EXPECT_EQ(sample(l.Buffer, x, 0), sample(one.Buffer, 0, 0)) << "pixel " << x;
        }
    }
}

TEST(Hdr, WriterBytes) {
    const std::string p = TempPath("bytes.hdr");
    // The writer's fixed header text. Every check below finds the pixel data by skipping this text
    // plus the resolution line.
    const std::string head = "#?RADIANCE\n# Kaxon5 SDK\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=          1.0000000000000\n\n";
    {
        // Below 8 pixels: flat rows of 28 bytes, for 24 and 48 bits alike.
        for (uint32_t depth : {24u, 48u}) {
            // A 7×2 picture gives 7 × 4 × 2 = 56 bytes after the text, at both depths.
            KX_GfxBuffer* img = MakeImage(7, 2, depth);
            Saved s = SaveTo<kxoHDR>(img, p);
            ASSERT_EQ(s.Err, KXERR_NONE);
            const std::string text = head + "-Y 2 +X 7\n";
            ASSERT_EQ(s.File.size(), text.size() + 56);
            EXPECT_EQ(std::string(s.File.begin(), s.File.begin() + text.size()), text);
            KXSUP_FreeGfxBuffer(img);
        }
    }
    {
        // 8 pixels: run-length rows beginning 2, 2, 0, 8.
        KX_GfxBuffer* img = MakeImage(8, 1, 24);
        Saved s = SaveTo<kxoHDR>(img, p);
        ASSERT_EQ(s.Err, KXERR_NONE);
        const size_t at = head.size() + std::string("-Y 1 +X 8\n").size();
        // The first four bytes after the resolution line are the run-length row header: 2, 2, then
        // the width as a big-endian 16-bit value (0, 8).
        EXPECT_EQ(std::vector<uint8_t>(s.File.begin() + at, s.File.begin() + at + 4), (std::vector<uint8_t>{2, 2, 0, 8}));
        KXSUP_FreeGfxBuffer(img);
    }
    {
        // 200 equal pixels: each component as runs of 127 and 73.
        KX_GfxBuffer* img = MakeImage(200, 1, 24);
        // White maps to RGBE 254,254,254,128. Each component of 200 pixels becomes run byte 255
        // (128 + 127), then 201 (128 + 73), each followed by its value.
        memset(img->Data, 255, img->BufferSize);
        Saved s = SaveTo<kxoHDR>(img, p);
        ASSERT_EQ(s.Err, KXERR_NONE);
        // The +4 skips the row header 2, 2, 0, 200.
        const size_t at = head.size() + std::string("-Y 1 +X 200\n").size() + 4;
        EXPECT_EQ(std::vector<uint8_t>(s.File.begin() + at, s.File.end()),
                  (std::vector<uint8_t>{255, 254, 201, 254, 255, 254, 201, 254, 255, 254, 201, 254, 255, 128, 201, 128}));
        KXSUP_FreeGfxBuffer(img);
    }
    {
        // A, A, B x 10: A, A is a short run 130, A; then a run of 10.
        KX_GfxBuffer* img = MakeImage(12, 1, 24);
        memset(img->Data, 255, img->BufferSize);
        // The first 6 bytes make two pixels of 128, which map to mantissa 128 with exponent 127.
        // The other ten pixels are 255, which map to mantissa 254.
        memset(img->Data, 128, 6);
        Saved s = SaveTo<kxoHDR>(img, p);
        ASSERT_EQ(s.Err, KXERR_NONE);
        const size_t at = head.size() + std::string("-Y 1 +X 12\n").size() + 4;
        EXPECT_EQ(std::vector<uint8_t>(s.File.begin() + at, s.File.begin() + at + 4), (std::vector<uint8_t>{130, 128, 138, 254}));
        KXSUP_FreeGfxBuffer(img);
    }
    unlink(p.c_str());
}

TEST(Hdr, GreyRoundTripAndDeepPictures) {
    const std::string p = TempPath("rt.hdr");
    // Grey values come back within one step (the tables' fixed points
    // exactly), widened to 16 bits.
    KX_GfxBuffer* img = MakeImage(256, 3, 24);
    // Each pixel's three bytes get its index wrapped to 8 bits. With 256 pixels per row and no
    // padding, row 0's pixel x is grey x.
    for (uint32_t i = 0; i < img->BufferSize; ++i) img->Data[i] = (uint8_t)(i / 3);
    ASSERT_EQ(SaveTo<kxoHDR>(img, p).Err, KXERR_NONE);
    Loaded l;
    LoadFile<kxoHDR>(p, l);
    ASSERT_EQ(l.Err, KXERR_NONE);
    for (uint32_t i = 0; i < 256; ++i) {
        const uint16_t got = sample(l.Buffer, i, 1);
        // Loaded samples must be an 8-bit value × 257 exactly.
        EXPECT_EQ(got % 257, 0) << i;
        EXPECT_LE(abs((int)(got / 257) - (int)i), 1) << i;
        // 0, 1, 128 and 255 are the values that the write table and the read table bring back
        // unchanged.
        if (i == 0 || i == 1 || i == 128 || i == 255) { EXPECT_EQ(got, i * 257) << i; }
    }

    // A 48-bit picture marked big-endian is turned little-endian in place
    // and saved; it loads back little-endian with the same high bytes.
    KX_GfxBuffer* deep = MakeImage(9, 2, 48);
    // Captured before the swap: these are the pixels the saved file must show.
    const Rgb want = ToRgb(deep);
    // Swapping each byte pair and marking the buffer big-endian keeps the same 16-bit values in
    // the other byte order.
    for (uint32_t i = 0; i < deep->BufferSize; i += 2) std::swap(deep->Data[i], deep->Data[i + 1]);
    KXSUP_SetGfxBufferEndianess(deep, 1);
    ASSERT_EQ(SaveTo<kxoHDR>(deep, p).Err, KXERR_NONE);
    // Saving converts the buffer in place: afterwards it is little-endian with the original
    // pixels.
    EXPECT_EQ(KXSUP_GetGfxBufferEndianess(deep), (uint32_t)KXENDIAN_LITTLE);
    EXPECT_EQ(Compare(ToRgb(deep), want), "");
    KX_GfxBuffer* narrow = MakeImage(9, 2, 24);
    // A 24-bit copy of the high bytes. Identical files prove that only those bytes reach the file.
    memcpy(narrow->Data, want.Pix.data(), narrow->BufferSize);
    const std::string q = TempPath("rt24.hdr");
    ASSERT_EQ(SaveTo<kxoHDR>(narrow, q).Err, KXERR_NONE);
    EXPECT_EQ(KXT_ReadBytes(p), KXT_ReadBytes(q));  // the high bytes are what is written
    KXSUP_FreeGfxBuffer(img);
    KXSUP_FreeGfxBuffer(deep);
    KXSUP_FreeGfxBuffer(narrow);
    unlink(p.c_str());
    unlink(q.c_str());
}

TEST(Hdr, SaveRefusals) {
    const std::string p = TempPath("refuse.hdr");
    struct {
        const char* Name;
        uint32_t W, Depth;
        uint32_t Err;
    } cases[] = {
        {"palette", 4, 8, KXERR_NEED24BIT},
        {"wider than a run-length row", 40000, 24, KXERR_DECODE},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        KX_GfxBuffer* img = MakeImage(c.W, 1, c.Depth);
        // A palette picture and a row 40000 pixels wide are refused with the error codes in the
        // table.
        EXPECT_EQ(SaveOverOld<kxoHDR>(img, p), c.Err);
        KXSUP_FreeGfxBuffer(img);
    }
    unlink(p.c_str());
    KX_GfxBuffer* img = MakeImage(300, 300, 24);
    kxoHDR hdr;
    // Saving a 300×300 picture under the file-size limit must end with KXERR_IO.
    EXPECT_EQ(SaveUnderFileSizeLimit(&hdr, img, "full.hdr"), KXERR_IO);
    KXSUP_FreeGfxBuffer(img);
}

TEST(Hdr, OurFilesReadInVipsAndImageMagick) {
    // Missing tools fail this test rather than skip it, unlike KXT_NEED_TOOL above.
    ASSERT_TRUE(KXT_HaveTools({"vips", "convert-im6.q16"}));
    const std::string p = TempPath("ours.hdr");
    for (uint32_t w : {5u, 17u, 64u}) {
        SCOPED_TRACE(w);
        KX_GfxBuffer* img = MakeImage(w, 4, 24);
        // The left half of each row is made equal, so the run-length rows (widths 17 and 64)
        // contain runs. Width 5 is written flat.
        for (uint32_t x = 0; x < w / 2; ++x) memset(img->Data + 3 * x, 200, 3);  // runs too
        ASSERT_EQ(SaveTo<kxoHDR>(img, p).Err, KXERR_NONE);
        Loaded l;
        LoadFile<kxoHDR>(p, l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        const Rgb ours = ToRgb(l.Buffer);
        Rgb theirs;
        ASSERT_TRUE(decodeWithVips(p, w, 4, theirs));
        EXPECT_EQ(Compare(theirs, ours, 2), "") << "vips";
        Rgb im;
        // The ImageMagick path needs the size set before the call.
        im.W = w, im.H = 4;
        ASSERT_TRUE(decodeWithImageMagick(p, im));
        // ImageMagick drops the mantissa's half step: a zero mantissa
        // reads as black there, as at most 16 here.
        for (size_t i = 0; i < ours.Pix.size(); ++i) {
            // Where ImageMagick gives black, our value may be up to 16. Elsewhere the two may
            // differ by at most 4.
            if (im.Pix[i] == 0) EXPECT_LE(ours.Pix[i], 16) << "ImageMagick, sample " << i;
            else EXPECT_LE(abs(im.Pix[i] - ours.Pix[i]), 4) << "ImageMagick, sample " << i;
        }
        KXSUP_FreeGfxBuffer(img);
    }
    unlink(p.c_str());
}

TEST(Hdr, ReadersSurviveDamagedFiles) {
    // Runs the robustness checks on three of the fixtures.
    for (const char* f : {"im_rle.hdr", "im_flat.hdr", "vips_rle.hdr"})
        KXT_CheckReaderRobustness("kxoHDR", Fixture(std::string("hdr/") + f));
}

}  // namespace
