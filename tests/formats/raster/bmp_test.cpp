// kxoBMP: loads files made by netpbm, ImageMagick and Pillow pixel for
// pixel, hand-built variants (RIFF, top-down, RLE, broken offsets, refused
// kinds, colour tables of every length, read alike by Pillow and ImageMagick),
// writer round trips through our reader and through the external programs,
// safe save and the damaged-input check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <functional>

#include "core/log.h"
#include "formats/raster/kxoBMP.h"
#include "cross_checks.h"
#include "raster_pixels.h"
#include "support/robustness.h"
#include "write_failure.h"

using namespace kxt;

namespace {

void put16(std::vector<uint8_t>& d, size_t at, uint16_t v) {
    d[at] = (uint8_t)v;
    d[at + 1] = (uint8_t)(v >> 8);
}
void put32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = (uint8_t)(v >> (8 * i));
}
uint32_t get32(const std::vector<uint8_t>& d, size_t at) {
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | (uint32_t)d[at + 3] << 24;
}

// A plain 40-byte-header BMP with a palette of `entries` colours and the
// given pixel bytes (already packed and padded).
std::vector<uint8_t> makeBmp(uint32_t w, int32_t h, uint16_t bits, uint32_t compression, uint32_t entries,
                             const std::vector<uint8_t>& pixels, uint32_t imageSize) {
    std::vector<uint8_t> d(54 + entries * 4);
    d[0] = 'B';
    d[1] = 'M';
    put32(d, 10, 54 + entries * 4);
    put32(d, 14, 40);
    put32(d, 18, w);
    put32(d, 22, (uint32_t)h);
    put16(d, 26, 1);
    put16(d, 28, bits);
    put32(d, 30, compression);
    put32(d, 34, imageSize);
    for (uint32_t i = 0; i < entries; ++i) {
        d[54 + 4 * i] = (uint8_t)(i * 10);       // blue
        d[54 + 4 * i + 1] = (uint8_t)(i * 20);   // green
        d[54 + 4 * i + 2] = (uint8_t)(i * 30);   // red
    }
    KXT_PutBytes(d, pixels);
    put32(d, 2, (uint32_t)d.size());
    return d;
}

// The lines a module logs, one string.
struct LogText : KXLog {
    void Log(uint32_t level, const char* format, ...) override {
        (void)level;
        char line[512];
        va_list args;
        va_start(args, format);
        vsnprintf(line, sizeof(line), format, args);
        va_end(args);
        Text += line;
    }
    std::string Text;
};

struct Loaded {
    uint32_t Err = 0;
    KX_GfxBuffer* Buffer = nullptr;  // owned by the test after the load
    std::string Compression;
    uint32_t SubFormat = 0;
    uint32_t Warning = 0;
    bool Mended = false;  // the log says the bitmap offset was mended
    ~Loaded() { KXSUP_FreeGfxBuffer(Buffer); }
};

void loadFile(const std::string& path, Loaded& out) {
    kxoBMP bmp;
    LogText log;
    bmp.SetLog(&log);
    bmp.SetReadName(path.c_str());
    out.Err = bmp.Load();
    out.Mended = log.Text.find("Broken file. BitMapOffset") != std::string::npos;
    bmp.DetachGfxBuffer(&out.Buffer);
    if (bmp.Compression) out.Compression = bmp.Compression;
    out.SubFormat = bmp.SubFormatId;
    out.Warning = bmp.LoadWarning;
}

void loadBytes(const std::vector<uint8_t>& d, Loaded& out) {
    std::string p = TempPath("bytes.bmp");
    WriteAll(p, d);
    loadFile(p, out);
    unlink(p.c_str());
}

// ---- files of other programs ----------------------------------------------

struct FixtureCase {
    const char* File;
    const char* Expected;  // netpbm file with the pixels
    uint32_t Depth;
    const char* Compression;
    int Tolerance;
};

std::string fixtureName(const ::testing::TestParamInfo<FixtureCase>& info) {
    std::string n = info.param.File;
    for (char& ch : n)
        if (!isalnum((unsigned char)ch)) ch = '_';
    return n;
}

class BmpFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(BmpFixture, LoadsLikeTheOtherPrograms) {
    const FixtureCase& c = GetParam();
    Loaded l;
    loadFile(Fixture(std::string("bmp/") + c.File), l);
    ASSERT_EQ(l.Err, KXERR_NONE);
    ASSERT_NE(l.Buffer, nullptr);
    EXPECT_EQ(l.Buffer->ColorDepth, c.Depth);
    EXPECT_EQ(l.Buffer->Type, (uint32_t)ONEPLANE);
    EXPECT_EQ(l.Compression, c.Compression);
    EXPECT_FALSE(l.Mended);
    EXPECT_EQ(l.Warning, 0u);
    Rgb want;
    ASSERT_TRUE(ReadNetpbm(Fixture(std::string("bmp/") + c.Expected), want));
    EXPECT_EQ(Compare(ToRgb(l.Buffer), want, c.Tolerance), "");
}

// 16-bit files: the programs scale 5-bit values, we repeat the top bits;
// the two differ by at most 4.
INSTANTIATE_TEST_SUITE_P(Files, BmpFixture,
                         ::testing::Values(FixtureCase{"rgb24.bmp", "rgb24.ppm", 24, "BMP:None", 0},
                                           FixtureCase{"os2_rgb24.bmp", "os2_rgb24.ppm", 24, "BMP:None", 0},
                                           FixtureCase{"pal8.bmp", "pal8.ppm", 8, "BMP:None", 0},
                                           // Pillow stores only the colours a palette holds.
                                           FixtureCase{"pal8_used2.bmp", "pal8_used2.ppm", 8, "BMP:None", 0},
                                           FixtureCase{"pal8_used3.bmp", "pal8_used3.ppm", 8, "BMP:None", 0},
                                           FixtureCase{"pal8_used16.bmp", "pal8_used16.ppm", 8, "BMP:None", 0},
                                           FixtureCase{"pal8_used100.bmp", "pal8_used100.ppm", 8, "BMP:None", 0},
                                           FixtureCase{"os2_pal8.bmp", "os2_pal8.ppm", 8, "BMP:None", 0},
                                           FixtureCase{"pal4.bmp", "pal4.ppm", 4, "BMP:None", 0},
                                           FixtureCase{"os2_pal4.bmp", "os2_pal4.ppm", 4, "BMP:None", 0},
                                           FixtureCase{"pal1.bmp", "pal1.ppm", 1, "BMP:None", 0},
                                           FixtureCase{"rle8.bmp", "rle8.ppm", 8, "BMP:RLE8", 0},
                                           FixtureCase{"rgb555.bmp", "rgb555.ppm", 24, "BMP:Bitfield", 4},
                                           FixtureCase{"rgb565.bmp", "rgb565.ppm", 24, "BMP:Bitfield", 4},
                                           FixtureCase{"rgba32.bmp", "rgba32.pam", 24, "BMP:Bitfield", 0}),
                         fixtureName);

TEST(Bmp, ReadersSurviveDamagedFiles) {
    for (const char* f : {"rgb24.bmp", "pal4.bmp", "pal1.bmp", "rle8.bmp", "rgba32.bmp", "os2_pal8.bmp", "rgb565.bmp"})
        KXT_CheckReaderRobustness("kxoBMP", Fixture(std::string("bmp/") + f));
}

// ---- hand-built variants -----------------------------------------------------

TEST(Bmp, RecognisesPlainAndWrappedFilesOnly) {
    struct {
        std::vector<uint8_t> Head;
        uint32_t Known;
    } cases[] = {
        {{'B', 'M', 0, 0}, 1},
        {{'b', 'm', 0, 0}, 1},
        {{'B', 'A', 0, 0}, 0},
        {{'B'}, 0},
        {{}, 0},
    };
    std::vector<uint8_t> riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'D', 'I', 'B', 'd', 'a', 't', 'a', 0, 0, 0, 0, 'B', 'M'};
    kxoBMP bmp;
    std::string p = TempPath("check.bmp");
    for (auto& c : cases) {
        WriteAll(p, c.Head);
        FILE* f = fopen(p.c_str(), "rb");
        fseek(f, 1, SEEK_SET);  // the previous reader may leave it anywhere
        EXPECT_EQ(bmp.CheckFile(f, p.c_str(), KXIO_FILE), c.Known);
        EXPECT_EQ(ftell(f), 0);
        EXPECT_EQ(bmp.CheckFile(f, p.c_str(), KXIO_CLIPBOARD), 0u);
        fclose(f);
    }
    WriteAll(p, riff);
    FILE* f = fopen(p.c_str(), "rb");
    EXPECT_EQ(bmp.CheckFile(f, p.c_str(), KXIO_FILE), 1u);
    EXPECT_EQ(bmp.CheckFile(nullptr, p.c_str(), KXIO_FILE), 0u);
    fclose(f);
    unlink(p.c_str());
}

TEST(Bmp, WrappedTopDownAndBrokenOffsetFilesGiveTheSamePicture) {
    std::vector<uint8_t> plain = KXT_ReadBytes(Fixture("bmp/rgb24.bmp"));
    Loaded ref;
    loadBytes(plain, ref);
    ASSERT_EQ(ref.Err, KXERR_NONE);
    Rgb want = ToRgb(ref.Buffer);

    // RIFF "RDIB" wrapper: the bitmap from byte 20, its offsets from there.
    std::vector<uint8_t> riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'D', 'I', 'B', 'd', 'a', 't', 'a', 0, 0, 0, 0};
    riff.insert(riff.end(), plain.begin(), plain.end());

    // Top-down: negative height, rows in reading order.
    const uint32_t w = get32(plain, 18), h = get32(plain, 22), off = get32(plain, 10);
    const uint32_t row = (w * 3 + 3) & ~3u;
    std::vector<uint8_t> top = plain;
    put32(top, 22, (uint32_t)-(int32_t)h);
    for (uint32_t y = 0; y < h; ++y) memcpy(&top[off + y * row], &plain[off + (h - 1 - y) * row], row);

    for (auto* d : {&riff, &top}) {
        Loaded l;
        loadBytes(*d, l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(Compare(ToRgb(l.Buffer), want), "");
    }

    // A 4-bit file whose bitmap offset points into its colour map: the
    // pixels are read from the end of the map, and the picture says the
    // file is damaged.
    std::vector<uint8_t> px(4 * 2, 0x12);
    std::vector<uint8_t> broken = makeBmp(2, 2, 4, 0, 16, px, 0);
    put32(broken, 10, 54 + 64 - 40);
    Loaded l;
    loadBytes(broken, l);
    ASSERT_EQ(l.Err, KXERR_NONE);
    EXPECT_TRUE(l.Mended);
    EXPECT_EQ(l.Warning, (uint32_t)KXERR_DAMAGED);
    EXPECT_EQ(l.Buffer->Data[0], 1);
    EXPECT_EQ(l.Buffer->Data[1], 2);
}

// The file (bitmap at base) loads unmended and without a warning; given each
// of the offsets instead, it loads mended, says it is damaged, and shows the
// same picture.
void expectMendedOffsets(const std::vector<uint8_t>& file, uint32_t base, const std::vector<uint32_t>& offsets) {
    Loaded sound;
    loadBytes(file, sound);
    ASSERT_EQ(sound.Err, KXERR_NONE);
    EXPECT_FALSE(sound.Mended);
    EXPECT_EQ(sound.Warning, 0u);
    const Rgb want = ToRgb(sound.Buffer);
    for (uint32_t off : offsets) {
        SCOPED_TRACE("offset " + std::to_string(off));
        std::vector<uint8_t> broken = file;
        put32(broken, base + 10, off);
        Loaded l;
        loadBytes(broken, l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_TRUE(l.Mended);
        EXPECT_EQ(l.Warning, (uint32_t)KXERR_DAMAGED);
        EXPECT_EQ(Compare(ToRgb(l.Buffer), want), "");
    }
}

// A true-colour file whose bitmap offset points into its headers (or the
// masks after a 40-byte header) is read from their end, or from the end
// of a display table of the colours-used count that the file holds with
// the pixels after it, and the log says the offset was mended, as for
// palette files, and the picture says the file is damaged. Files of
// other programs and hand-built ones of every depth; the picture is the
// one the sound offset gives.
TEST(Bmp, TrueColourOffsetsIntoTheHeadersReadThePixelsAfterThem) {
    auto pixels = [](size_t n) {
        std::vector<uint8_t> px(n);
        for (size_t i = 0; i < n; ++i) px[i] = (uint8_t)(i * 37 + 11);
        return px;
    };
    auto masks = [](std::vector<uint8_t> d, uint32_t r, uint32_t g, uint32_t b) {
        put32(d, 54, r), put32(d, 58, g), put32(d, 62, b);
        return d;
    };
    auto used = [](std::vector<uint8_t> d, uint32_t n) {
        put32(d, 46, n);
        return d;
    };
    std::vector<uint8_t> riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'D', 'I', 'B', 'd', 'a', 't', 'a', 0, 0, 0, 0};
    const std::vector<uint8_t> inner = makeBmp(3, 2, 24, 0, 0, pixels(24), 0);
    riff.insert(riff.end(), inner.begin(), inner.end());
    struct {
        const char* Name;
        std::vector<uint8_t> File;  // with the sound offset
        uint32_t Base;              // of the bitmap in the file
        std::vector<uint32_t> Offsets;
    } cases[] = {
        {"rgb24.bmp (ImageMagick, 40-byte header)", KXT_ReadBytes(Fixture("bmp/rgb24.bmp")), 0, {0, 14, 53}},
        {"os2_rgb24.bmp (netpbm, OS/2 header)", KXT_ReadBytes(Fixture("bmp/os2_rgb24.bmp")), 0, {0, 25}},
        {"rgb565.bmp (ImageMagick, 16-bit bit fields, 124-byte header)", KXT_ReadBytes(Fixture("bmp/rgb565.bmp")), 0, {14, 54, 137}},
        {"rgba32.bmp (ImageMagick, 32-bit bit fields with alpha)", KXT_ReadBytes(Fixture("bmp/rgba32.bmp")), 0, {0, 66, 137}},
        {"24-bit", makeBmp(3, 2, 24, 0, 0, pixels(24), 0), 0, {0, 30, 53}},
        {"16-bit 5-5-5", makeBmp(3, 2, 16, 0, 0, pixels(16), 16), 0, {0, 53}},
        {"16-bit bit fields 5-6-5, offset into the masks", masks(makeBmp(3, 2, 16, 3, 3, pixels(16), 0), 0xF800, 0x7E0, 0x1F), 0,
         {20, 54, 65}},
        {"32-bit bit fields, offset into the masks", masks(makeBmp(3, 2, 32, 3, 3, pixels(24), 24), 0xFF0000, 0xFF00, 0xFF), 0,
         {0, 54, 62}},
        // The offset forgot the display table the file holds.
        {"24-bit with a display table of 2", used(makeBmp(3, 2, 24, 0, 2, pixels(24), 0), 2), 0, {14, 53}},
        // A colours-used count without its table.
        {"24-bit counting 2 colours without a table", used(makeBmp(3, 2, 24, 0, 0, pixels(24), 0), 2), 0, {0, 53}},
        {"24-bit in a RIFF wrapper", riff, 20, {0, 40}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        expectMendedOffsets(c.File, c.Base, c.Offsets);
    }
}

// A true-colour file with a display table of the colours-used count whose
// bitmap offset points into that table, or at the header's end before it,
// forgot the table when the file is exactly headers, table and pixel data
// long: the pixels are read after the table, and the picture says the file
// is damaged. A file of another length keeps its offset, which is right
// for a table shorter than its count.
TEST(Bmp, TrueColourOffsetsIntoTheDisplayTableReadThePixelsAfterIt) {
    auto pixels = [](size_t n) {
        std::vector<uint8_t> px(n);
        for (size_t i = 0; i < n; ++i) px[i] = (uint8_t)(i * 29 + 3);
        return px;
    };
    // 3 x 2 pixels behind a table of `used` entries (after the masks of a
    // bit-field file); written entries and the offset as makeBmp gives them.
    auto withTable = [&](uint16_t bits, uint32_t compression, uint32_t used, uint32_t written, uint32_t imageSize = 0) {
        const uint32_t maskEntries = compression == 3 ? 3 : 0;
        const size_t rowBytes = ((size_t)3 * bits + 31) / 32 * 4;
        std::vector<uint8_t> d = makeBmp(3, 2, bits, compression, maskEntries + written, pixels(2 * rowBytes), imageSize);
        put32(d, 46, used);
        if (bits == 16 && compression == 3) put32(d, 54, 0xF800), put32(d, 58, 0x7E0), put32(d, 62, 0x1F);
        if (bits == 32 && compression == 3) put32(d, 54, 0xFF0000), put32(d, 58, 0xFF00), put32(d, 62, 0xFF);
        return d;
    };
    std::vector<uint8_t> repro = KXT_ReadBytes(Fixture("bmp/bmp-24bit-offset-into-table.bmp"));
    ASSERT_EQ(repro.size(), 398u);
    std::vector<uint8_t> reproSound = repro;
    put32(reproSound, 10, 54 + 16 * 4);
    std::vector<uint8_t> slack = withTable(24, 0, 4, 4, 24 + 2);
    slack.insert(slack.end(), 2, 0);
    put32(slack, 2, (uint32_t)slack.size());
    struct {
        const char* Name;
        std::vector<uint8_t> File;  // with the sound offset
        std::vector<uint32_t> Offsets;
    } mended[] = {
        {"the reproducer (24-bit, 16 entries)", reproSound, {get32(repro, 10), 54, 114}},
        {"24-bit, 4 entries", withTable(24, 0, 4, 4), {54, 58, 69}},
        {"16-bit 5-5-5, 4 entries", withTable(16, 0, 4, 4), {54, 62}},
        {"32-bit, 4 entries", withTable(32, 0, 4, 4), {54, 66}},
        {"16-bit bit fields 5-6-5, 4 entries after the masks", withTable(16, 3, 4, 4), {66, 74}},
        {"32-bit bit fields, 4 entries after the masks", withTable(32, 3, 4, 4), {66, 78}},
        {"24-bit, 4 entries, the image size with slack", slack, {54, 62}},
    };
    for (auto& c : mended) {
        SCOPED_TRACE(c.Name);
        expectMendedOffsets(c.File, 0, c.Offsets);
    }
    // Tables shorter than their count, the offset right after the entries
    // written (with bytes after the pixels or without): read at the offset.
    std::vector<uint8_t> trailing = withTable(24, 0, 4, 3);
    trailing.insert(trailing.end(), 2, 0xEE);
    struct {
        const char* Name;
        std::vector<uint8_t> File;
        std::vector<uint8_t> Same;  // the same picture without a table
    } kept[] = {
        {"24-bit, count 4, 2 entries", withTable(24, 0, 4, 2), withTable(24, 0, 0, 0)},
        {"24-bit, count 4, 3 entries, 2 bytes after the pixels", trailing, withTable(24, 0, 0, 0)},
        {"32-bit bit fields, count 4, 1 entry", withTable(32, 3, 4, 1), withTable(32, 3, 0, 0)},
    };
    for (auto& c : kept) {
        SCOPED_TRACE(c.Name);
        Loaded same, l;
        loadBytes(c.Same, same);
        loadBytes(c.File, l);
        ASSERT_EQ(same.Err, KXERR_NONE);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_FALSE(l.Mended);
        EXPECT_EQ(l.Warning, 0u);
        EXPECT_EQ(Compare(ToRgb(l.Buffer), ToRgb(same.Buffer)), "");
    }
}

// Mended files cut by 15 bytes: a true-colour file whose offset points into
// its headers is read from the table's start (16 bytes early) and would pass
// for a whole file; a palette file ends early, or fails for the image size
// it gives. None says "done".
TEST(Bmp, MendedFilesCutShortSayTheyAreDamaged) {
    std::vector<uint8_t> px(2 * 12);
    for (size_t i = 0; i < px.size(); ++i) px[i] = (uint8_t)(i * 41 + 9);
    std::vector<uint8_t> rgb = makeBmp(3, 2, 24, 0, 4, px, 0);
    put32(rgb, 46, 4);
    put32(rgb, 10, 30);
    std::vector<uint8_t> pal(4 * 8, 0x01);
    std::vector<uint8_t> pal8 = makeBmp(8, 4, 8, 0, 3, pal, 0);
    put32(pal8, 46, 3);
    put32(pal8, 10, 54);
    std::vector<uint8_t> pal8Size = pal8;
    put32(pal8Size, 34, (uint32_t)pal.size());
    struct {
        const char* Name;
        std::vector<uint8_t> File;  // whole
        uint32_t Err, Warning;      // cut by 15
    } cases[] = {
        {"24-bit, 4 display entries, offset into the headers", rgb, KXERR_NONE, KXERR_DAMAGED},
        {"8-bit, offset at the table, no image size", pal8, KXERR_NONE, KXERR_EOF},
        {"8-bit, offset at the table, image size", pal8Size, KXERR_EOF, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Loaded whole, cut;
        loadBytes(c.File, whole);
        ASSERT_EQ(whole.Err, KXERR_NONE);
        EXPECT_TRUE(whole.Mended);
        EXPECT_EQ(whole.Warning, (uint32_t)KXERR_DAMAGED);
        loadBytes(std::vector<uint8_t>(c.File.begin(), c.File.end() - 15), cut);
        ASSERT_EQ(cut.Err, c.Err);
        if (c.Err != KXERR_NONE) {
            EXPECT_EQ(cut.Buffer, nullptr);
            continue;
        }
        EXPECT_TRUE(cut.Mended);
        EXPECT_EQ(cut.Warning, c.Warning);
    }
}

TEST(Bmp, RunLengthDecodingWrapsRowsAndStaysInsideTheImage) {
    struct {
        const char* Name;
        uint16_t Bits;
        uint32_t Compression;
        uint32_t W, H;
        std::vector<uint8_t> Data;
        std::vector<uint8_t> Want;  // top row first
    } cases[] = {
        // 3 pixels of 4, 5 of 6: what passes the row end is dropped.
        {"rle8 run past the row end", 8, 1, 4, 2, {3, 4, 5, 6, 0, 0, 0, 1}, {0, 0, 0, 0, 4, 4, 4, 6}},
        // Row padding written as a run (as ImageMagick does) stays in its row.
        {"rle8 padding run", 8, 1, 2, 2, {2, 1, 2, 0, 0, 0, 2, 3, 0, 1}, {3, 3, 1, 1}},
        {"rle8 literal odd", 8, 1, 3, 1, {0, 3, 7, 8, 9, 0, 0, 1}, {7, 8, 9}},
        {"rle8 delta", 8, 1, 3, 2, {0, 2, 1, 1, 1, 5, 0, 1}, {0, 5, 0, 0, 0, 0}},
        {"rle4 run and literal", 4, 2, 5, 1, {2, 0x12, 0, 3, 0x34, 0x50, 0, 1}, {1, 2, 3, 4, 5}},
        // Codes past the last row and a literal cut by the file end.
        {"rle8 overflow", 8, 1, 2, 1, {255, 9, 255, 9, 0, 200, 1}, {9, 9}},
        {"rle8 huge delta", 8, 1, 2, 2, {0, 2, 255, 255, 4, 4}, {0, 0, 0, 0}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Loaded l;
        loadBytes(makeBmp(c.W, (int32_t)c.H, c.Bits, c.Compression, 1u << c.Bits, c.Data, (uint32_t)c.Data.size()), l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        ASSERT_EQ(l.Buffer->BufferSize, c.W * c.H);
        EXPECT_EQ(std::vector<uint8_t>(l.Buffer->Data, l.Buffer->Data + c.W * c.H), c.Want);
    }
}

TEST(Bmp, RefusedHeadersGiveTheirCodes) {
    std::vector<uint8_t> px(8, 0);
    struct {
        const char* Name;
        std::function<std::vector<uint8_t>()> Make;
        uint32_t Err;
    } cases[] = {
        {"compression 4", [&] { return makeBmp(2, 2, 24, 4, 0, px, 0); }, KXERR_FILEREQUIREMENTS},
        {"2-bit", [&] { return makeBmp(2, 2, 2, 0, 4, px, 0); }, KXERR_DECODE},
        {"planes 2", [&] { auto d = makeBmp(2, 2, 8, 0, 256, px, 0); put16(d, 26, 2); return d; }, KXERR_FILEREQUIREMENTS},
        {"RLE4 with 8 bits", [&] { return makeBmp(2, 2, 8, 2, 256, px, 0); }, KXERR_FILEREQUIREMENTS},
        {"bit fields with odd masks", [&] { auto d = makeBmp(1, 1, 16, 3, 3, px, 0); put32(d, 54, 0xF); return d; }, KXERR_FILEREQUIREMENTS},
        {"zero width", [&] { return makeBmp(0, 2, 24, 0, 0, px, 0); }, KXERR_FILEREQUIREMENTS},
        {"huge", [&] { return makeBmp(0x7FFFFFFF, 0x7FFFFFFF, 24, 0, 0, px, 0); }, KXERR_FILEREQUIREMENTS},
        {"short colour map", [&] { auto d = makeBmp(2, 2, 8, 0, 0, {}, 0); d.resize(60); return d; }, KXERR_EOF},
        {"short data with a size", [&] { return makeBmp(4, 4, 24, 0, 0, px, 48); }, KXERR_EOF},
        {"not a bitmap", [&] { std::vector<uint8_t> d(64, 'x'); return d; }, KXERR_UNKNOWNFORMAT},
        {"cut header", [&] { auto d = makeBmp(2, 2, 24, 0, 0, px, 0); d.resize(30); return d; }, KXERR_EOF},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Loaded l;
        loadBytes(c.Make(), l);
        EXPECT_EQ(l.Err, c.Err);
        EXPECT_EQ(l.Buffer, nullptr);
    }
}

TEST(Bmp, SixteenBitVariantsReadAlike) {
    // 0x7FFF white, 0x001F blue; uncompressed 5-5-5 and bit-field 5-5-5 agree.
    std::vector<uint8_t> px = {0xFF, 0x7F, 0x1F, 0x00};
    Loaded a, b, c;
    loadBytes(makeBmp(2, 1, 16, 0, 0, px, 0), a);
    auto bf = makeBmp(2, 1, 16, 3, 3, px, 0);
    put32(bf, 54, 0x7C00), put32(bf, 58, 0x3E0), put32(bf, 62, 0x1F);
    loadBytes(bf, b);
    put32(bf, 54, 0xF800), put32(bf, 58, 0x7E0);
    loadBytes(bf, c);
    ASSERT_EQ(a.Err, KXERR_NONE);
    ASSERT_EQ(b.Err, KXERR_NONE);
    ASSERT_EQ(c.Err, KXERR_NONE);
    EXPECT_EQ(std::vector<uint8_t>(a.Buffer->Data, a.Buffer->Data + 6), (std::vector<uint8_t>{255, 255, 255, 0, 0, 255}));
    EXPECT_EQ(Compare(ToRgb(a.Buffer), ToRgb(b.Buffer)), "");
    // 5-6-5: 0x7FFF is red 15, green 63, blue 31.
    EXPECT_EQ(std::vector<uint8_t>(c.Buffer->Data, c.Buffer->Data + 3), (std::vector<uint8_t>{123, 255, 255}));
}

// ---- colour tables of every length -----------------------------------------------

// A palette file of 7 x 3 pixels (odd width: padded rows) laid out as the
// row says: a Windows 40-byte or an OS/2 12-byte header, `Written` table
// entries, then the pixel data (raw, RLE8 or RLE4); the bitmap offset
// points after `OffsetAt` of the entries (all of them when negative).
struct TableCase {
    const char* Name;
    bool Os2;
    uint16_t Bits;
    uint32_t Compression;
    uint32_t Written;
    uint32_t Used;     // colours-used field (Windows header)
    int32_t OffsetAt;  // entries before the bitmap offset; -1: all written
    uint32_t Indexes;  // the pixels' indexes run 0 .. Indexes - 1
    uint32_t Read;     // entries the reader takes; indexes past them are black
    bool Pillow, Magick;  // the program reads the file as the row expects
};

const uint32_t kTableW = 7, kTableH = 3;

uint8_t tableIndex(const TableCase& c, uint32_t x, uint32_t y) { return (uint8_t)((((y * kTableW + x) / 2) * 37) % c.Indexes); }

// Distinct colours, none of them black.
void tableColour(uint32_t i, uint8_t rgb[3]) {
    rgb[0] = (uint8_t)(i * 53 + 17);
    rgb[1] = (uint8_t)(200 - i * 31);
    rgb[2] = (uint8_t)(i * 11 + 90);
}

// Rows in file order (bottom up): packed and padded, or run-length codes
// (runs of equal indexes, end of line, end of bitmap).
std::vector<uint8_t> tablePixels(const TableCase& c) {
    std::vector<uint8_t> d;
    for (uint32_t i = 0; i < kTableH; ++i) {
        const uint32_t y = kTableH - 1 - i;
        if (c.Compression == 0) {
            std::vector<uint8_t> row((kTableW * c.Bits + 31) / 32 * 4, 0);
            for (uint32_t x = 0; x < kTableW; ++x) {
                const uint32_t bit = x * c.Bits;
                row[bit / 8] |= (uint8_t)(tableIndex(c, x, y) << (8 - c.Bits - bit % 8));
            }
            d.insert(d.end(), row.begin(), row.end());
            continue;
        }
        for (uint32_t x = 0; x < kTableW;) {
            const uint8_t v = tableIndex(c, x, y);
            uint8_t n = 1;
            while (x + n < kTableW && tableIndex(c, x + n, y) == v) ++n;
            d.insert(d.end(), {n, c.Bits == 8 ? v : (uint8_t)(v << 4 | v)});
            x += n;
        }
        d.insert(d.end(), {0, (uint8_t)(i + 1 < kTableH ? 0 : 1)});
    }
    return d;
}

std::vector<uint8_t> tableFile(const TableCase& c) {
    const uint32_t info = c.Os2 ? 12 : 40, entry = c.Os2 ? 3 : 4;
    const std::vector<uint8_t> px = tablePixels(c);
    std::vector<uint8_t> d(14 + info + c.Written * entry);
    d[0] = 'B';
    d[1] = 'M';
    put32(d, 10, 14 + info + (c.OffsetAt < 0 ? c.Written : (uint32_t)c.OffsetAt) * entry);
    put32(d, 14, info);
    if (c.Os2) {
        put16(d, 18, kTableW);
        put16(d, 20, kTableH);
        put16(d, 22, 1);
        put16(d, 24, c.Bits);
    } else {
        put32(d, 18, kTableW);
        put32(d, 22, kTableH);
        put16(d, 26, 1);
        put16(d, 28, c.Bits);
        put32(d, 30, c.Compression);
        put32(d, 34, (uint32_t)px.size());
        put32(d, 46, c.Used);
    }
    for (uint32_t i = 0; i < c.Written; ++i) {
        uint8_t rgb[3];
        tableColour(i, rgb);
        uint8_t* e = &d[14 + info + i * entry];
        e[0] = rgb[2], e[1] = rgb[1], e[2] = rgb[0];
    }
    d.insert(d.end(), px.begin(), px.end());
    put32(d, 2, (uint32_t)d.size());
    return d;
}

Rgb tableWant(const TableCase& c) {
    Rgb want;
    want.W = kTableW;
    want.H = kTableH;
    want.Pix.resize(kTableW * kTableH * 3, 0);
    for (uint32_t y = 0; y < kTableH; ++y)
        for (uint32_t x = 0; x < kTableW; ++x) {
            const uint8_t i = tableIndex(c, x, y);
            if (i < c.Read) tableColour(i, &want.Pix[(y * kTableW + x) * 3]);
        }
    return want;
}

// Tables of the colours-used count (GIMP and many Windows programs store
// only the colours in use), OS/2 tables that end at the bitmap offset, and
// offsets that forgot the table (the pixel data follow the whole table).
// Pillow and ImageMagick read most of them alike; the row says which one
// does: ImageMagick takes 2^bits entries without a count and refuses a file
// too short for them, and refuses indexes past the table (Pillow greys
// them); both refuse a count above 2^bits; neither takes the pixel data
// after a table the offset points into (Pillow does when the offset is the
// table's start, for 4-byte entries).
const TableCase kTableCases[] = {
    {"1-bit, no count, full table", false, 1, 0, 2, 0, -1, 2, 2, true, true},
    {"1-bit, 1 entry", false, 1, 0, 1, 1, -1, 1, 1, true, true},
    {"4-bit, 2 entries", false, 4, 0, 2, 2, -1, 2, 2, true, true},
    {"4-bit, 3 entries", false, 4, 0, 3, 3, -1, 3, 3, true, true},
    {"4-bit, no count, full table", false, 4, 0, 16, 0, -1, 16, 16, true, true},
    {"8-bit, 2 entries", false, 8, 0, 2, 2, -1, 2, 2, true, true},
    {"8-bit, 3 entries", false, 8, 0, 3, 3, -1, 3, 3, true, true},
    {"8-bit, 16 entries", false, 8, 0, 16, 16, -1, 16, 16, true, true},
    {"8-bit, 100 entries", false, 8, 0, 100, 100, -1, 100, 100, true, true},
    {"8-bit, no count, full table", false, 8, 0, 256, 0, -1, 256, 256, true, true},
    {"8-bit, count 256", false, 8, 0, 256, 256, -1, 256, 256, true, true},
    {"8-bit, count above 256", false, 8, 0, 256, 300, -1, 256, 256, false, false},
    {"RLE8, 16 entries", false, 8, 1, 16, 16, -1, 16, 16, true, true},
    {"RLE8, 2 entries", false, 8, 1, 2, 2, -1, 2, 2, true, true},
    {"RLE8, no count, full table", false, 8, 1, 256, 0, -1, 256, 256, true, true},
    {"RLE4, 2 entries", false, 4, 2, 2, 2, -1, 2, 2, true, true},
    {"RLE4, 3 entries", false, 4, 2, 3, 3, -1, 3, 3, true, true},
    {"RLE4, no count, full table", false, 4, 2, 16, 0, -1, 16, 16, true, true},
    // The offset, not the count, ends the table.
    {"8-bit, no count, 3 entries", false, 8, 0, 3, 0, -1, 3, 3, true, false},
    {"8-bit, count 100, 40 entries", false, 8, 0, 40, 100, -1, 40, 40, true, false},
    {"RLE8, no count, 16 entries", false, 8, 1, 16, 0, -1, 16, 16, true, false},
    {"OS/2 1-bit, full table", true, 1, 0, 2, 0, -1, 2, 2, true, true},
    {"OS/2 4-bit, 3 entries", true, 4, 0, 3, 0, -1, 3, 3, true, false},
    {"OS/2 8-bit, 100 entries", true, 8, 0, 100, 0, -1, 100, 100, true, false},
    {"OS/2 8-bit, full table", true, 8, 0, 256, 0, -1, 256, 256, true, true},
    // Indexes past the table are black.
    {"8-bit, 3 entries, indexes up to 5", false, 8, 0, 3, 3, -1, 6, 3, false, false},
    {"RLE4, 2 entries, indexes up to 3", false, 4, 2, 2, 2, -1, 4, 2, false, false},
    // Offsets that forgot the table: the pixel data follow it.
    {"1-bit, count 2, offset at the table", false, 1, 0, 2, 2, 0, 2, 2, true, false},
    {"8-bit, count 3, offset at the table", false, 8, 0, 3, 3, 0, 3, 3, true, false},
    {"RLE8, count 16, offset at the table", false, 8, 1, 16, 16, 0, 16, 16, true, false},
    {"4-bit, no count, offset 6 entries in", false, 4, 0, 16, 0, 6, 16, 16, false, false},
    {"RLE4, no count, offset 3 entries in", false, 4, 2, 16, 0, 3, 16, 16, false, false},
    {"OS/2 8-bit, offset at the table", true, 8, 0, 256, 0, 0, 256, 256, false, false},
};

TEST(Bmp, ColourTablesOfEveryLengthLoad) {
    for (const TableCase& c : kTableCases) {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> file = tableFile(c);
        const Rgb want = tableWant(c);
        Loaded l;
        loadBytes(file, l);
        EXPECT_EQ(l.Err, KXERR_NONE);
        if (!l.Buffer) continue;
        // An offset that forgot the table is mended, and the file is
        // damaged; a table shorter than declared is no damage.
        EXPECT_EQ(l.Mended, c.OffsetAt >= 0);
        EXPECT_EQ(l.Warning, c.OffsetAt >= 0 ? (uint32_t)KXERR_DAMAGED : 0u);
        EXPECT_EQ(l.Buffer->ColorDepth, c.Bits);
        EXPECT_EQ(Compare(ToRgb(l.Buffer), want), "");
        // Entries past those read are black.
        for (uint32_t i = c.Read; i < 256; ++i)
            EXPECT_EQ(l.Buffer->Palette[3 * i] | l.Buffer->Palette[3 * i + 1] | l.Buffer->Palette[3 * i + 2], 0) << i;
        // Run-length data cut in the top row keep the rows below it, in
        // their colours, and say the picture is incomplete.
        if (c.Compression == 0 || c.OffsetAt > 0) continue;
        Loaded cut;
        loadBytes(std::vector<uint8_t>(file.begin(), file.end() - 4), cut);
        ASSERT_EQ(cut.Err, KXERR_NONE);
        EXPECT_EQ(cut.Warning, (uint32_t)KXERR_EOF);
        const Rgb got = ToRgb(cut.Buffer);
        const size_t bottom = (kTableH - 1) * kTableW * 3;
        EXPECT_TRUE(std::equal(got.Pix.begin() + bottom, got.Pix.end(), want.Pix.begin() + bottom));
    }
}

TEST(Bmp, ColourTablesOfEveryLengthReadAlikeInPillowAndImageMagick) {
    KXT_NEED_TOOL("mogrify-im6.q16");
    KXT_NEED_PILLOW();
    CrossChecks others;
    for (const TableCase& c : kTableCases) {
        if (!c.Pillow && !c.Magick) continue;
        const std::string p = others.path('t' + std::to_string(&c - kTableCases) + ".bmp");
        WriteAll(p, tableFile(c));
        if (c.Pillow) others.pillow(c.Name, p, tableWant(c));
        if (c.Magick) others.magick(c.Name, p, "-depth 8", "ppm", tableWant(c));
    }
    others.run();
}

// ---- writer ---------------------------------------------------------------------

struct SaveResult {
    uint32_t Err;
    std::vector<uint8_t> File;
};

SaveResult saveImage(KX_GfxBuffer* img, uint32_t sub, const std::string& path, KXOSpecialInfo* meta = nullptr) {
    kxoBMP bmp;
    if (meta) {
        bmp.SetSaveMeta(1);
        bmp.SetSpecialInfo(meta);
    }
    bmp.SetSaveName(path.c_str());
    bmp.SetSubFormat(sub);
    bmp.SetGfxBuffer(img);
    SaveResult r{bmp.Save(), {}};
    bmp.Reset();
    r.File = KXT_ReadBytes(path);
    return r;
}

TEST(Bmp, WriterRoundTripsEveryKindAndWidth) {
    struct Kind {
        uint32_t Depth;
        bool Alpha;
        uint16_t Bits;
        uint32_t Info;  // header size with sub-format 0
    } kinds[] = {{1, false, 1, 40}, {3, false, 4, 40}, {4, false, 4, 40}, {8, false, 8, 40}, {24, false, 24, 40}, {24, true, 32, 108}};
    std::string p = TempPath("rt.bmp");
    for (const Kind& k : kinds) {
        for (uint32_t sub : {0u, 1u}) {
            for (uint32_t w : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u}) {
                SCOPED_TRACE("depth " + std::to_string(k.Depth) + (k.Alpha ? " alpha" : "") + " sub " + std::to_string(sub) +
                             " width " + std::to_string(w));
                KX_GfxBuffer* img = MakeImage(w, 5, k.Depth, k.Alpha);
                SaveResult s = saveImage(img, sub, p);
                ASSERT_EQ(s.Err, KXERR_NONE);
                ASSERT_GE(s.File.size(), 54u);
                EXPECT_EQ(get32(s.File, 14), sub == 1 ? 124u : k.Info);
                EXPECT_EQ(s.File[28], k.Bits);
                EXPECT_EQ(get32(s.File, 30), k.Bits == 32 ? 3u : 0u);
                EXPECT_EQ(get32(s.File, 2), s.File.size());
                if (k.Depth <= 8) {
                    EXPECT_EQ(get32(s.File, 46), 1u << k.Bits);
                    EXPECT_EQ(get32(s.File, 50), 1u << k.Depth);
                }
                Loaded l;
                loadFile(p, l);
                ASSERT_EQ(l.Err, KXERR_NONE);
                EXPECT_EQ(l.SubFormat, sub);
                // Our own 32-bit alpha comes back as an 8-bit alpha map.
                EXPECT_EQ(Compare(ToRgb(l.Buffer), ToRgb(img)), "");
                KXSUP_FreeGfxBuffer(img);
            }
        }
    }
    unlink(p.c_str());
}

TEST(Bmp, TwentyFourBitRowsArePaddedToFourBytes) {
    KX_GfxBuffer* img = MakeImage(2, 3, 24);
    std::string p = TempPath("pad.bmp");
    SaveResult s = saveImage(img, 0, p);
    ASSERT_EQ(s.Err, KXERR_NONE);
    EXPECT_EQ(get32(s.File, 34), 8u * 3);
    EXPECT_EQ(s.File.size(), 54u + 24);
    KXSUP_FreeGfxBuffer(img);
    unlink(p.c_str());
}

TEST(Bmp, V5HeaderCarriesTheIccProfile) {
    KX_GfxBuffer* img = MakeImage(3, 2, 24);
    std::vector<uint8_t> icc(560);
    for (size_t i = 0; i < icc.size(); ++i) icc[i] = (uint8_t)(i * 7);
    KXOSpecialInfo meta = {};
    meta.IccData = icc.data();
    meta.IccSize = (uint32_t)icc.size();
    std::string p = TempPath("icc.bmp");
    SaveResult s = saveImage(img, 1, p, &meta);
    ASSERT_EQ(s.Err, KXERR_NONE);
    EXPECT_EQ(get32(s.File, 10), 698u);
    EXPECT_EQ(get32(s.File, 126), 14u);
    EXPECT_EQ(get32(s.File, 130), 560u);
    EXPECT_EQ(0, memcmp(&s.File[138], icc.data(), icc.size()));
    kxoBMP bmp;
    bmp.SetReadName(p.c_str());
    ASSERT_EQ(bmp.Load(), KXERR_NONE);
    ASSERT_EQ(bmp.IccSize, 560u);
    EXPECT_EQ(0, memcmp(bmp.IccData, icc.data(), icc.size()));
    // Sub-format 0 writes no profile.
    s = saveImage(img, 0, p, &meta);
    EXPECT_EQ(get32(s.File, 14), 40u);
    KXSUP_FreeGfxBuffer(img);
    unlink(p.c_str());
}

TEST(Bmp, SaveRefusesBeforeTouchingTheFile) {
    std::string p = TempPath("refuse.bmp");
    WriteAll(p, {'o', 'l', 'd'});
    KX_GfxBuffer* deep = MakeImage(2, 2, 48);
    KX_GfxBuffer* ok = MakeImage(2, 2, 24);
    struct {
        const char* Name;
        KX_GfxBuffer* Img;
        int32_t Mode;
        uint32_t Err;
    } cases[] = {
        {"48-bit", deep, KXIO_FILE, KXERR_NOTSUPPORTED},
        {"clipboard mode", ok, KXIO_CLIPBOARD, KXERR_NOTSUPPORTED},
        {"no buffer", nullptr, KXIO_FILE, KXERR_NOTSUPPORTED},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        kxoBMP bmp;
        bmp.SetSaveName(p.c_str());
        bmp.SetIOMode(c.Mode);
        if (c.Img) bmp.SetGfxBuffer(c.Img);
        EXPECT_EQ(bmp.Save(), c.Err);
        EXPECT_EQ(KXT_ReadBytes(p), (std::vector<uint8_t>{'o', 'l', 'd'}));
    }
    kxoBMP bmp;
    bmp.SetGfxBuffer(ok);
    bmp.SetSaveName("/nonexistent-dir/x.bmp");
    EXPECT_EQ(bmp.Save(), KXERR_NODESTFILE);
    KXSUP_FreeGfxBuffer(deep);
    KXSUP_FreeGfxBuffer(ok);
    unlink(p.c_str());
}

TEST(Bmp, FailedWriteGivesIoAndKeepsTheOldFile) {
    KX_GfxBuffer* img = MakeImage(300, 300, 24);
    kxoBMP bmp;
    EXPECT_EQ(SaveUnderFileSizeLimit(&bmp, img, "full.bmp"), KXERR_IO);
    KXSUP_FreeGfxBuffer(img);
}

// ---- cross-checks with the other programs ------------------------------------------

TEST(Bmp, OurFilesReadTheSameInImageMagickAndNetpbm) {
    KXT_NEED_TOOL("convert-im6.q16");
    KXT_NEED_TOOL("bmptoppm");
    struct {
        uint32_t Depth;
        bool Alpha;
        uint32_t Sub;
    } kinds[] = {{1, false, 0}, {4, false, 0}, {8, false, 0}, {24, false, 0}, {24, true, 0}, {24, false, 1}, {8, false, 1}};
    CrossChecks others;
    for (auto& k : kinds) {
        const std::string where = "depth " + std::to_string(k.Depth) + (k.Alpha ? " alpha" : "") + " sub " + std::to_string(k.Sub);
        SCOPED_TRACE(where);
        const std::string p = others.path("x" + std::to_string(&k - kinds) + ".bmp");
        KX_GfxBuffer* img = MakeImage(13, 7, k.Depth, k.Alpha);
        ASSERT_EQ(saveImage(img, k.Sub, p).Err, KXERR_NONE);
        Rgb want = ToRgb(img);
        KXSUP_FreeGfxBuffer(img);
        if (k.Alpha)
            others.magick(where, p, "-depth 8", "pam", want);
        else
            others.magick(where, p, "-alpha off -depth 8", "ppm", want);
        if (!k.Alpha) others.command(where, "netpbm", "bmptoppm " + p + " > " + p + ".ppm", p + ".ppm", want);
    }
    others.run();
}

TEST(Bmp, TheirFilesOfARandomPictureLoadTheSame) {
    KXT_NEED_TOOL("convert-im6.q16");
    KXT_NEED_TOOL("ppmtobmp");
    std::string src = TempPath("src.ppm"), out = TempPath("their.bmp");
    ASSERT_TRUE(Shell("convert-im6.q16 -size 23x9 xc: +noise Random -depth 8 ppm:" + src));
    Rgb want;
    ASSERT_TRUE(ReadNetpbm(src, want));
    for (std::string cmd : {"ppmtobmp -windows -bpp 24 " + src + " > " + out, "ppmtobmp -os2 -bpp 24 " + src + " > " + out,
                            "convert-im6.q16 " + src + " BMP3:" + out, "convert-im6.q16 " + src + " BMP:" + out}) {
        SCOPED_TRACE(cmd);
        ASSERT_TRUE(Shell(cmd));
        Loaded l;
        loadFile(out, l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(Compare(ToRgb(l.Buffer), want), "");
    }
    unlink(src.c_str());
    unlink(out.c_str());
}

}  // namespace
