// kxoPICT: files made by ppmtopict and ImageMagick (indexed PackBitsRect
// and direct pixel maps) load pixel for pixel; recognition; the
// interpreter's header, skipping and error paths; pixel maps and drawing
// opcodes from byte tables checked against hand-computed pixels; a wrapped
// JPEG through the JPEG module; the writer through our reader and
// ImageMagick; safe save and damaged input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>

#include "formats/raster/kxoPICT.h"
#include "cross_checks.h"
#include "raster_pixels.h"
#include "support/robustness.h"
#include "tiny_load.h"
#include "write_failure.h"

using namespace kxt;

namespace {

// ---- a picture built byte by byte --------------------------------------------------------

struct Pict {
    std::vector<uint8_t> B;
    int Version;
    Pict(int top, int left, int bottom, int right, int version = 2) : B(512, 0), Version(version) {
        w16(0);
        rect(top, left, bottom, right);
        if (version == 2) {
            w16(0x0011);
            w16(0x02FF);
        } else {
            u8(0x11);
            u8(0x01);
        }
    }
    Pict& u8(uint32_t v) {
        B.push_back((uint8_t)v);
        return *this;
    }
    Pict& w16(uint32_t v) { return u8(v >> 8).u8(v); }
    Pict& w32(uint32_t v) { return w16(v >> 16).w16(v); }
    Pict& rect(int t, int l, int b, int r) { return w16(t).w16(l).w16(b).w16(r); }
    Pict& point(int x, int y) { return w16(y).w16(x); }
    Pict& bytes(const std::vector<uint8_t>& v) {
        B.insert(B.end(), v.begin(), v.end());
        return *this;
    }
    Pict& op(uint32_t o) {
        if (Version == 1) return u8(o);
        if (B.size() & 1) B.push_back(0);
        return w16(o);
    }
    std::vector<uint8_t> end() {
        op(0xFF);
        return B;
    }
};

struct Loaded {
    uint32_t Err = 0;
    KX_GfxBuffer* Buffer = nullptr;
    ~Loaded() { KXSUP_FreeGfxBuffer(Buffer); }
    // The picture as one character per pixel: '#' black, '.' white, '?' other.
    std::string Art() const {
        std::string s;
        for (uint32_t y = 0; y < Buffer->Height; ++y) {
            for (uint32_t x = 0; x < Buffer->Width; ++x) {
                const uint8_t* p = Buffer->Data + 3 * ((size_t)y * Buffer->Width + x);
                s += p[0] == 0 && p[1] == 0 && p[2] == 0 ? '#' : p[0] == 255 && p[1] == 255 && p[2] == 255 ? '.' : '?';
            }
            s += '\n';
        }
        return s;
    }
    std::vector<uint8_t> Pixel(uint32_t x, uint32_t y) const {
        const uint8_t* p = Buffer->Data + 3 * ((size_t)y * Buffer->Width + x);
        return {p[0], p[1], p[2]};
    }
};

void loadFile(const std::string& path, Loaded& out, List* settings = nullptr) {
    kxoPICT pict;
    if (settings) pict.SetLocalConfig(settings);
    pict.SetReadName(path.c_str());
    out.Err = pict.Load();
    pict.DetachGfxBuffer(&out.Buffer);
}

void loadBytes(const std::vector<uint8_t>& bytes, Loaded& out) {
    std::string p = TempPath("bytes.pct");
    WriteAll(p, bytes);
    loadFile(p, out);
    unlink(p.c_str());
}

// Each case (Name, File, Err) loads with its code, and with a picture
// exactly when that is 0.
template <class Cases>
void expectCodes(const Cases& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Loaded l;
        loadBytes(c.File, l);
        EXPECT_EQ(l.Err, c.Err);
        EXPECT_EQ(l.Buffer != nullptr, c.Err == KXERR_NONE);
    }
}

std::string art(std::initializer_list<const char*> rows) {
    std::string s;
    for (const char* r : rows) s += std::string(r) + "\n";
    return s;
}

// A 1-bit bitmap record (BitsRect / PackBitsRect) of plain rows.
Pict bitmap(Pict p, uint32_t op, uint32_t rowBytes, int w, int h, const std::vector<uint8_t>& rows, uint32_t mode = 0) {
    p.op(op).w16(rowBytes).rect(0, 0, h, w).rect(0, 0, h, w).rect(0, 0, h, w).w16(mode);
    p.bytes(rows);
    return p;
}

// ---- files made by ppmtopict and ImageMagick ------------------------------------------------

TEST(Pict, FilesLoadLikeTheirSource) {
    struct {
        const char* File;
        const char* Expected;
    } cases[] = {{"nb_pal.pct", "pal.ppm"}, {"im_pal.pct", "pal.ppm"}, {"im_rgb.pct", "src.ppm"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.File);
        Loaded l;
        loadFile(Fixture(std::string("pict/") + c.File), l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(l.Buffer->PixelBits, 24u);
        Rgb want;
        ASSERT_TRUE(ReadNetpbm(Fixture(std::string("pict/") + c.Expected), want));
        EXPECT_EQ(Compare(ToRgb(l.Buffer), want), "");
    }
}

TEST(Pict, FuzzingFindsEndQuickly) {
    // Slow units and a timeout: frames that wrap or pictures far larger
    // than their file; each must end in a moment.
    const std::string dir = Fixture("pict/crashers");
    for (const char* f : {"timeout-5f0e52eb12717ce7fa3c12268afeab7e1814f7c3.pct", "slow-unit-4ce05a008ea31d14ecc9084b60b1163f947b3440.pct",
                          "slow-unit-56a05181cd8747d725cc198e8910efe210a845bb.pct"}) {
        SCOPED_TRACE(f);
        Loaded l;
        loadFile(dir + "/" + f, l);
        if (l.Buffer) {
            EXPECT_TRUE(KXT_ImageIsValid(l.Buffer));
        }
    }
}

TEST(Pict, ReadersSurviveDamagedFiles) {
    for (const char* f : {"nb_pal.pct", "im_rgb.pct"}) KXT_CheckReaderRobustness("kxoPICT", Fixture(std::string("pict/") + f));
    // The drawing opcodes, damaged the same way.
    Pict p(0, 0, 12, 16);
    p.op(0x07).w16(2).w16(2).op(0x20).point(0, 0).point(15, 11).op(0x31).rect(2, 2, 6, 9).op(0x38);
    p.op(0x71).w16(10 + 4 * 3).rect(0, 0, 10, 10).point(1, 1).point(9, 2).point(4, 9);
    p.op(0x28).point(2, 10).u8(3).u8('A').u8('g').u8(0xFF);
    p.op(0xA1).w16(150).w16(6).u8(0).u8(0).w16(90).u8(0).u8(0).op(0x29).u8(3).u8(2).u8('a').u8('b');
    std::string path = TempPath("drawing.pct");
    WriteAll(path, p.end());
    KXT_CheckReaderRobustness("kxoPICT", path);
    unlink(path.c_str());
}

// ---- recognition ------------------------------------------------------------------------------

TEST(Pict, RecognitionByNameAndContent) {
    const std::vector<uint8_t> v2 = Pict(0, 0, 2, 2).end(), v1 = Pict(0, 0, 2, 2, 1).end();
    std::vector<uint8_t> emptyFrame = Pict(0, 0, 0, 2).end(), bigSize = v2, jpeg(900, 0);
    bigSize[512] = 0xFF;  // picture size beyond the file
    jpeg[859] = 0xFF, jpeg[860] = 0xD8, jpeg[861] = 0xFF, jpeg[862] = 0xE0;
    memcpy(&jpeg[865], "JFIF", 4);
    std::vector<uint8_t> bigSizeJpeg = jpeg;
    bigSizeJpeg[512] = 0xFF;
    struct {
        const char* Name;
        std::vector<uint8_t> File;
        const char* FileName;
        uint32_t Want;
    } cases[] = {
        {"version 2", v2, "a.pct", 1},
        {"version 1", v1, "a.PIC", 1},
        {"long extension", v2, "picture.PiCt", 1},
        {"five characters", v2, "x.pct", 1},
        {"only .pict", v2, ".pict", 0},
        {"other extension", v2, "a.png", 0},
        {"empty frame", emptyFrame, "a.pct", 0},
        {"size beyond the file", bigSize, "a.pct", 0},
        {"wrapped JPEG", jpeg, "a.pct", 1},
        {"size beyond the file, wrapped JPEG", bigSizeJpeg, "a.pct", 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string path = TempPath(c.FileName);
        WriteAll(path, c.File);
        FILE* f = fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        kxoPICT pict;
        EXPECT_EQ(pict.CheckFile(f, c.FileName, KXIO_FILE), c.Want);
        EXPECT_EQ(ftell(f), 0L);
        fclose(f);
        unlink(path.c_str());
    }
}

// ---- the interpreter ----------------------------------------------------------------------

TEST(Pict, HeadersSkippingAndErrors) {
    auto only = [](Pict p) { return p.end(); };
    std::vector<uint8_t> zeros = Pict(0, 0, 2, 3, 1).end();
    zeros.insert(zeros.begin() + 522, 3, 0);  // zero bytes before the version opcode
    std::vector<uint8_t> notVersion = zeros, version3 = zeros, cut = Pict(0, 0, 2, 3).op(0x1A).w16(0).end();
    notVersion[525] = 0x12;
    version3[526] = 0x03;
    cut.resize(cut.size() - 5);
    struct {
        const char* Name;
        std::vector<uint8_t> File;
        uint32_t Err;
    } cases[] = {
        {"frame only", Pict(0, 0, 2, 3).end(), KXERR_NONE},
        {"version 1", Pict(0, 0, 2, 3, 1).op(0x1E).end(), KXERR_NONE},
        {"header opcode", only(Pict(0, 0, 2, 3).op(0x0C00).bytes(std::vector<uint8_t>(24, 0x77))), KXERR_NONE},
        {"odd datum then pad", only(Pict(0, 0, 2, 3).op(0x11).u8(2).op(0x1E)), KXERR_NONE},
        {"zeros before 0x11", zeros, KXERR_NONE},
        {"reserved groups", only(Pict(0, 0, 2, 3).op(0xB5).op(0x0200).w32(0x77777777).op(0x0280).bytes({1, 2, 3, 4, 5})
                                     .op(0x8005).op(0xA3).w16(3).bytes({1, 2, 3}).op(0xD0).w32(2).w16(0).op(0x8100).w32(4).w32(0)),
         KXERR_NONE},
        {"shapes passed over", only(Pict(0, 0, 2, 3).op(0x50).rect(0, 0, 2, 3).op(0x58).op(0x60).rect(0, 0, 2, 3).w32(0).op(0x80)
                                        .w16(12).bytes(std::vector<uint8_t>(10, 0)).op(0x70).w16(1).u8(0)),
         KXERR_NONE},
        {"not a version opcode", notVersion, KXERR_DECODE},
        {"version 3", version3, KXERR_FILEREQUIREMENTS},
        {"zero-wide frame", Pict(0, 0, 2, 0).end(), KXERR_DECODE},
        {"zero-high frame", Pict(0, 0, 0, 2).end(), KXERR_DECODE},
        {"cut inside an opcode", cut, KXERR_DECODE},
        {"no end opcode", Pict(0, 0, 2, 3).B, KXERR_DECODE},
        {"huge frame", Pict(-32768, -32768, 32767, 32767).end(), KXERR_NOMEMORY},
        // Right left of left would wrap to a canvas 64778 wide (a fuzzing find).
        {"frame turned inside out", Pict(8192, 798, 16396, 40).end(), KXERR_NOMEMORY},
    };
    expectCodes(cases);
    Loaded white;
    loadBytes(Pict(0, 0, 2, 3).end(), white);
    ASSERT_EQ(white.Err, KXERR_NONE);
    EXPECT_EQ(white.Art(), art({"...", "..."}));
    EXPECT_EQ(white.Buffer->Version, 1u);
}

TEST(Pict, ClipRegions) {
    // A rectangle region sets the clip; any other region is passed over whole.
    Loaded l;
    loadBytes(Pict(0, 0, 3, 4).op(0x01).w16(10).rect(1, 1, 3, 3).op(0x01).w16(30).bytes(std::vector<uint8_t>(28, 9))
                  .op(0x31).rect(0, 0, 3, 4).end(),
              l);
    ASSERT_EQ(l.Err, KXERR_NONE);
    EXPECT_EQ(l.Art(), art({"....", ".##.", ".##."}));
}

// ---- pixel maps ----------------------------------------------------------------------------

TEST(Pict, BitmapsPlainAndPacked) {
    struct {
        const char* Name;
        std::vector<uint8_t> File;
        std::string Want;
    } cases[] = {
        // Row bytes below 8: the rows as they are.
        {"plain rows", bitmap(Pict(0, 0, 2, 8), 0x90, 1, 8, 2, {0xA5, 0x0F}).end(), art({"#.#..#.#", "....####"})},
        // 8 or more: a count byte and PackBits, for 0x90 as for 0x98.
        {"packed rows, BitsRect", bitmap(Pict(0, 0, 2, 10), 0x90, 8, 10, 2, {2, 0xFF, 0x80, 2, 0x00, 0x40}).end(),
         art({"#.......#.", ".#........"})},
        {"packed rows, PackBitsRect", bitmap(Pict(0, 0, 1, 10), 0x98, 8, 10, 1, {3, 0x01, 0xDB, 0x6D}).end(), art({"##.##.##.#"})},
        // srcOr: only the 1 bits change the canvas, to the foreground colour.
        {"srcOr", bitmap(Pict(0, 0, 1, 8).op(0x31).rect(0, 4, 1, 8), 0x90, 1, 8, 1, {0xCC}, 1).end(), art({"##..####"})},
        {"srcCopy", bitmap(Pict(0, 0, 1, 8).op(0x31).rect(0, 4, 1, 8), 0x90, 1, 8, 1, {0xCC}, 0).end(), art({"##..##.."})},
        // A region record is read and passed over.
        {"region", Pict(0, 0, 1, 8).op(0x91).w16(1).rect(0, 0, 1, 8).rect(0, 0, 1, 8).rect(0, 0, 1, 8).w16(0).w16(10)
                       .rect(0, 0, 1, 8).u8(0x81).end(),
         art({"#......#"})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Loaded l;
        loadBytes(c.File, l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(l.Art(), c.Want);
    }
}

// An indexed pixel map: 0x98 with the pixel-map flag, a table of n + 1
// entries; bounds, source and destination at (left, top).
Pict indexedMap(Pict p, uint32_t rowBytes, int w, int h, uint32_t pixelSize, const std::vector<std::array<uint16_t, 4>>& table,
                uint32_t flags, const std::vector<uint8_t>& rows, uint32_t pixelType = 0, int top = 0, int left = 0,
                uint32_t mode = 0) {
    p.op(0x98).w16(0x8000 | rowBytes).rect(top, left, top + h, left + w).w16(0).w16(0).w32(0).w32(0x480000).w32(0x480000);
    p.w16(pixelType).w16(pixelSize).w16(1).w16(pixelSize).w32(0).w32(0).w32(0);
    p.w32(0).w16(flags).w16((uint32_t)table.size() - 1);
    for (auto& e : table) p.w16(e[0]).w16(e[1]).w16(e[2]).w16(e[3]);
    p.rect(top, left, top + h, left + w).rect(top, left, top + h, left + w).w16(mode);
    p.bytes(rows);
    return p;
}

TEST(Pict, IndexedPixelMaps) {
    const std::vector<std::array<uint16_t, 4>> table = {{0, 0xFFFF, 0xFFFF, 0xFFFF}, {1, 0, 0, 0}, {2, 0xFFFF, 0, 0}, {3, 0, 0xFFFF, 0}};
    {
        // 2-bit pixels, plain rows.
        Loaded l;
        loadBytes(indexedMap(Pict(0, 0, 1, 4), 1, 4, 1, 2, table, 0, {0x1B}).end(), l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(l.Pixel(0, 0), (std::vector<uint8_t>{255, 255, 255}));
        EXPECT_EQ(l.Pixel(1, 0), (std::vector<uint8_t>{0, 0, 0}));
        EXPECT_EQ(l.Pixel(2, 0), (std::vector<uint8_t>{255, 0, 0}));
        EXPECT_EQ(l.Pixel(3, 0), (std::vector<uint8_t>{0, 255, 0}));
    }
    {
        // Flag bit 15 numbers the entries in order, whatever their value words say.
        std::vector<std::array<uint16_t, 4>> numbered = table;
        for (auto& e : numbered) e[0] = 77;
        Loaded l;
        loadBytes(indexedMap(Pict(0, 0, 1, 4), 1, 4, 1, 2, numbered, 0x8000, {0x1B}).end(), l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(l.Pixel(3, 0), (std::vector<uint8_t>{0, 255, 0}));
    }
    {
        // 8-bit rows of 250 bytes take a count byte, of 251 a count word; the
        // flag byte 0x80 repeats its byte 129 times.
        for (uint32_t w : {250u, 251u}) {
            SCOPED_TRACE(w);
            std::vector<uint8_t> packed = {0x80, 2};
            size_t left = w - 129;
            while (left) {
                size_t n = left < 128 ? left : 128;
                packed.push_back((uint8_t)(257 - n));
                packed.push_back(3);
                left -= n;
            }
            std::vector<uint8_t> rows;
            if (w > 250) rows.push_back(0);
            rows.push_back((uint8_t)packed.size());
            rows.insert(rows.end(), packed.begin(), packed.end());
            Loaded l;
            loadBytes(indexedMap(Pict(0, 0, 1, (int)w), w, (int)w, 1, 8, table, 0, rows).end(), l);
            ASSERT_EQ(l.Err, KXERR_NONE);
            EXPECT_EQ(l.Pixel(128, 0), (std::vector<uint8_t>{255, 0, 0}));
            EXPECT_EQ(l.Pixel(129, 0), (std::vector<uint8_t>{0, 255, 0}));
        }
    }
    struct {
        const char* Name;
        std::vector<uint8_t> File;
        uint32_t Err;
    } refusals[] = {
        {"pixel type not indexed", indexedMap(Pict(0, 0, 1, 4), 1, 4, 1, 2, table, 0, {0x1B}, 16).end(), KXERR_FILEREQUIREMENTS},
        {"entry number beyond the table", indexedMap(Pict(0, 0, 1, 4), 1, 4, 1, 2, {{0, 0, 0, 0}, {5, 0, 0, 0}}, 0, {0x1B}).end(),
         KXERR_DECODE},
        {"bounds wider than the row", indexedMap(Pict(0, 0, 1, 9), 1, 9, 1, 2, table, 0, {0x1B}).end(), KXERR_FILEREQUIREMENTS},
        {"packed row longer than twice its row bytes", indexedMap(Pict(0, 0, 1, 8), 8, 8, 1, 8, table, 0, {17}).end(), KXERR_DECODE},
        {"zero-wide bounds", indexedMap(Pict(0, 0, 1, 8), 8, 0, 1, 8, table, 0, {}).end(), KXERR_NOMEMORY},
    };
    for (auto& c : refusals) {
        SCOPED_TRACE(c.Name);
        Loaded l;
        loadBytes(c.File, l);
        EXPECT_EQ(l.Err, c.Err);
        EXPECT_EQ(l.Buffer, nullptr);
    }
}

// A direct pixel map (0x9A) with rows given as they stand in the file;
// bounds, source and destination from row top on.
Pict directMap(Pict p, int w, int h, uint32_t packType, uint32_t pixelSize, uint32_t cmpCount, const std::vector<uint8_t>& rows,
                uint32_t mode = 0x40, int top = 0) {
    p.op(0x9A).w32(0xFF).w16(0x8000 | 4 * w).rect(top, 0, top + h, w).w16(0).w16(packType).w32(0).w32(0x480000).w32(0x480000);
    p.w16(16).w16(pixelSize).w16(cmpCount).w16(8).w32(0).w32(0).w32(0).rect(top, 0, top + h, w).rect(top, 0, top + h, w).w16(mode);
    p.bytes(rows);
    return p;
}

TEST(Pict, DirectPixelMaps) {
    {
        // 16-bit: 0x7FFF is 0xF800 in each component, 248 once narrowed.
        Loaded l;
        loadBytes(directMap(Pict(0, 0, 1, 4), 4, 1, 0, 16, 3, {6, 0xFE, 0x7F, 0xFF, 0x00, 0x7C, 0x00}).end(), l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(l.Pixel(0, 0), (std::vector<uint8_t>{248, 248, 248}));
        EXPECT_EQ(l.Pixel(3, 0), (std::vector<uint8_t>{248, 0, 0}));
    }
    {
        // 32-bit, pack type 0 read like 4: component runs, red, green, blue.
        Loaded l;
        loadBytes(directMap(Pict(0, 0, 1, 3), 3, 1, 0, 32, 3, {10, 8, 1, 2, 3, 4, 5, 6, 7, 8, 9}).end(), l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(l.Pixel(0, 0), (std::vector<uint8_t>{1, 4, 7}));
        EXPECT_EQ(l.Pixel(2, 0), (std::vector<uint8_t>{3, 6, 9}));
        EXPECT_EQ(KXSUP_AlphaHolds(l.Buffer), (uint32_t)KXALPHA_NONE);
    }
    {
        // Four components bring an alpha map; pixels the map does not cover stay opaque.
        Loaded l;
        loadBytes(directMap(Pict(0, 0, 2, 3), 2, 1, 4, 32, 4, {9, 7, 10, 20, 1, 2, 3, 4, 5, 6}).end(), l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(l.Buffer->Version, 3u);
        ASSERT_EQ(KXSUP_AlphaHolds(l.Buffer), (uint32_t)KXALPHA_CHANNEL8);
        EXPECT_EQ(std::vector<uint8_t>(KXSUP_AlphaBytes(l.Buffer), KXSUP_AlphaBytes(l.Buffer) + 6),
                  (std::vector<uint8_t>{10, 20, 255, 255, 255, 255}));
        EXPECT_EQ(l.Pixel(1, 0), (std::vector<uint8_t>{2, 4, 6}));
    }
    {
        // Drawn while text is turned: read, not drawn.
        Loaded l;
        Pict p(0, 0, 1, 3);
        p.op(0xA1).w16(150).w16(6).u8(0).u8(0).w16(90).u8(0).u8(0);
        Pict q = directMap(p, 3, 1, 4, 32, 3, {10, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        loadBytes(q.op(0x31).rect(0, 0, 1, 1).end(), l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(l.Art(), art({"#.."}));
    }
    Loaded bad;
    loadBytes(directMap(Pict(0, 0, 1, 3), 3, 1, 5, 32, 3, {10, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0}).end(), bad);
    EXPECT_EQ(bad.Err, KXERR_FILEREQUIREMENTS);
}

// Rows whose count is a byte where QuickDraw's rule gives a word, and the
// other way round, as ImageMagick writes them: each row is read again with
// the other width when the expected one does not give exactly one row.
TEST(Pict, RowCountsOfEitherWidth) {
    {
        // Direct, 64 wide: row bytes 256 call for words; the counts are bytes.
        std::vector<uint8_t> rows;
        for (int y = 0; y < 2; ++y) rows.insert(rows.end(), {6, 0xC1, (uint8_t)(10 + y), 0xC1, 20, 0xC1, 30});
        Loaded l;
        loadBytes(directMap(Pict(0, 0, 2, 64), 64, 2, 4, 32, 3, rows).end(), l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(l.Pixel(0, 0), (std::vector<uint8_t>{10, 20, 30}));
        EXPECT_EQ(l.Pixel(63, 1), (std::vector<uint8_t>{11, 20, 30}));
    }
    {
        // Indexed, 220 wide: row bytes 220 call for bytes; the counts are words.
        const std::vector<std::array<uint16_t, 4>> table = {{0, 0xFFFF, 0xFFFF, 0xFFFF}, {1, 0, 0, 0}, {2, 0xFFFF, 0, 0}};
        std::vector<uint8_t> rows;
        for (int y = 0; y < 3; ++y) rows.insert(rows.end(), {0, 4, 0x81, 1, 0xA5, (uint8_t)(y == 2 ? 2 : 0)});
        Loaded l;
        loadBytes(indexedMap(Pict(0, 0, 3, 220), 220, 220, 3, 8, table, 0x8000, rows).end(), l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(l.Pixel(127, 0), (std::vector<uint8_t>{0, 0, 0}));
        EXPECT_EQ(l.Pixel(128, 1), (std::vector<uint8_t>{255, 255, 255}));
        EXPECT_EQ(l.Pixel(219, 2), (std::vector<uint8_t>{255, 0, 0}));
    }
    {
        // Rows that fit neither way still fail as before.
        Loaded l;
        loadBytes(directMap(Pict(0, 0, 1, 64), 64, 1, 4, 32, 3, {0xFF, 0xFF, 0, 0}).end(), l);
        EXPECT_EQ(l.Err, KXERR_DECODE);
    }
}

// A pixel map whose rows the file cannot hold fails before it paints
// thousands of empty rows into the canvas; a picture that paints nothing
// gives no picture of hundreds of megabytes (a small one stays white).
TEST(Pict, TinyFilesNeverPaintTheirDeclaredRows) {
    {
        Loaded small;
        loadBytes(Pict(0, 0, 300, 400).end(), small);
        ASSERT_EQ(small.Err, KXERR_NONE);
        EXPECT_EQ(small.Pixel(399, 299), (std::vector<uint8_t>{255, 255, 255}));
    }
    Pict direct = directMap(Pict(0, 0, 2000, 30000), 30000, 2000, 4, 32, 3, std::vector<uint8_t>(1400, 0));
    const std::vector<std::array<uint16_t, 4>> table = {{0, 0, 0, 0}};
    Pict indexed = indexedMap(Pict(0, 0, 3000, 20000), 20000 & 0x7FFF, 20000, 3000, 8, table, 0x8000, std::vector<uint8_t>(1400, 0));
    struct {
        const char* Name;
        std::vector<uint8_t> File;
    } cases[] = {{"direct rows of 30000 pixels", direct.end()},
                 {"indexed rows of 20000 pixels", indexed.end()},
                 {"a frame of 358 MB and nothing in it", Pict(0, 0, 10935, 10935).end()}};
    EXPECT_LT(cases[0].File.size(), 2100u);
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TinyLoad t = LoadTiny<kxoPICT>(c.File, "tiny.pct");
        EXPECT_EQ(t.Err, KXERR_DECODE);
        EXPECT_FALSE(t.Picture);
        EXPECT_LT(t.GrowthKb, kTinyLoadKb);  // the canvas is the frame's, fresh and untouched
        EXPECT_GE(t.GrowthKb, 0);
    }
}

// ---- drawing --------------------------------------------------------------------------------

TEST(Pict, LinesAndRectangles) {
    struct {
        const char* Name;
        Pict P;
        std::string Want;
    } cases[] = {
        {"0 x 0 pen draws no line", Pict(0, 0, 3, 5).op(0x07).w16(0).w16(0).op(0x20).point(0, 0).point(3, 0), art({".....", ".....", "....."})},
        {"line along a row", Pict(0, 0, 3, 5).op(0x20).point(0, 0).point(3, 0), art({"####.", ".....", "....."})},
        {"one point", Pict(0, 0, 3, 5).op(0x20).point(2, 2).point(2, 2), art({".....", ".....", "..#.."})},
        {"diagonal, LineFrom, ShortLineFrom", Pict(0, 0, 3, 5).op(0x20).point(0, 0).point(2, 2).op(0x21).point(4, 0).op(0x23).u8(0).u8(2),
         art({"#...#", ".#.##", "..#.#"})},
        {"ShortLine with a 2 x 2 pen", Pict(0, 0, 3, 5).op(0x07).w16(2).w16(2).op(0x22).point(0, 0).u8(2).u8(0), art({"####.", "####.", "....."})},
        {"frameRect with a 0-wide pen", Pict(0, 0, 4, 4).op(0x07).w16(1).w16(0).op(0x30).rect(0, 0, 4, 4), art({"....", "....", "....", "...."})},
        {"frameRect 4 x 4", Pict(0, 0, 4, 4).op(0x30).rect(0, 0, 4, 4), art({"####", "#..#", "#..#", "####"})},
        {"paintRect", Pict(0, 0, 3, 5).op(0x31).rect(1, 1, 3, 4), art({".....", ".###.", ".###."})},
        {"pattern 0x55", Pict(0, 0, 2, 5).op(0x09).bytes(std::vector<uint8_t>(8, 0x55)).op(0x31).rect(0, 0, 2, 5), art({".#.#.", ".#.#."})},
        {"frameSameRect after paintRect",
         Pict(0, 0, 4, 5).op(0x1A).w16(0xFFFF).w16(0xFFFF).w16(0xFFFF).op(0x31).rect(0, 0, 4, 4).op(0x1A).w16(0).w16(0).w16(0).op(0x38),
         art({"####.", "#..#.", "#..#.", "####."})},
        {"paintSameRect in srcXor", Pict(0, 0, 1, 4).op(0x31).rect(0, 0, 1, 2).op(0x08).w16(2).op(0x39), art({"....", })},
        {"ovals, arcs and regions are passed over",
         Pict(0, 0, 2, 4).op(0x51).rect(0, 0, 2, 4).op(0x61).rect(0, 0, 2, 4).w32(0).op(0x81).w16(10).rect(0, 0, 2, 4).op(0x31).rect(0, 0, 1, 1),
         art({"#...", "...."})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Loaded l;
        loadBytes(c.P.end(), l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(l.Art(), c.Want);
    }
}

// The pen's work is bounded: four coats of the canvas (a point combined
// with the canvas counting four) and some for small canvases, and 2^24
// stamps; a picture past that is refused with 14 before the stroke that
// crosses it rather than painted for seconds. The 548-byte picture that
// paints a 16000 x 16000 canvas 15 times stops after four; a 6000 x 6000
// canvas (room for seven coats) shows the bound at less cost.
TEST(Pict, PenWorkBeyondItsBudgetIsRefused) {
    // A 1000 x 1000 pen traced over a 100 x 100 canvas again and again in XOR.
    auto bigPen = [](int lines) {
        Pict p(0, 0, 100, 100);
        p.op(0x07).w16(1000).w16(1000).op(0x08).w16(2);
        for (int i = 0; i < lines; ++i) p.op(0x20).point(0, 0).point(99, 99);
        return p.end();
    };
    // The whole canvas painted coats times (paintRect, then paintSameRect)
    // in the given pen mode, a version-1 picture as in the report.
    auto coats = [](int side, int coats, uint32_t mode) {
        Pict p(0, 0, side, side, 1);
        if (mode) p.op(0x08).w16(mode);
        p.op(0x31).rect(0, 0, side, side);
        for (int i = 1; i < coats; ++i) p.op(0x39);
        return p.end();
    };
    // Lines across the canvas with a one-point pen.
    auto lines = [](int side, int count) {
        Pict p(0, 0, side, side, 1);
        for (int i = 0; i < count; ++i) p.op(0x20).point(0, i % side).point(side - 1, side - 1 - i % side);
        return p.end();
    };
    struct {
        const char* Name;
        std::vector<uint8_t> File;
        uint32_t Err;
    } cases[] = {
        {"a huge pen traced 400 times in XOR", bigPen(400), KXERR_DECODE},
        {"a huge pen traced 10 times in XOR", bigPen(10), KXERR_NONE},
        {"the canvas painted 15 times", coats(6000, 15, 0), KXERR_DECODE},
        {"the canvas painted 4 times", coats(6000, 4, 0), KXERR_NONE},
        {"the canvas painted twice in XOR", coats(6000, 2, 2), KXERR_DECODE},
        {"the canvas painted once in XOR", coats(6000, 1, 2), KXERR_NONE},
        {"5000 lines of 4000 points", lines(4000, 5000), KXERR_DECODE},
        {"1000 lines of 4000 points", lines(4000, 1000), KXERR_NONE},
    };
    expectCodes(cases);
    EXPECT_EQ(coats(16000, 15, 0).size(), 548u);
}

TEST(Pict, TransferModes) {
    // A white pen source (pattern all 0) over a grey canvas, OpColor 0x4000.
    struct {
        uint32_t Mode;
        uint8_t Want;  // each component, narrowed
    } cases[] = {{0, 0xFF},  {1, 0x80},  {2, 0x80},  {3, 0x80},  {4, 0x00},  {5, 0x00},  {6, 0x7F},
                 {7, 0xFF},  {10, 0x80}, {32, 0x9F}, {33, 0x40}, {34, 0x7F}, {35, 0x40}, {36, 0x80},
                 {37, 0xFF}, {38, 0x80}, {39, 0x80}, {0x42, 0xFF}, {99, 0xFF}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.Mode);
        Pict p(0, 0, 1, 1);
        p.op(0x1A).w16(0x8000).w16(0x8000).w16(0x8000).op(0x31).rect(0, 0, 1, 1);  // grey through srcCopy
        p.op(0x1A).w16(0).w16(0).w16(0).op(0x1F).w16(0x4000).w16(0x4000).w16(0x4000);
        p.op(0x09).bytes(std::vector<uint8_t>(8, 0)).op(0x08).w16(c.Mode).op(0x39);
        Loaded l;
        loadBytes(p.end(), l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(l.Pixel(0, 0), (std::vector<uint8_t>{c.Want, c.Want, c.Want}));
    }
}

// The canvas holds 16 bits a sample and the transfer modes compute on all
// of them, so the low bytes of a pixel map's colours show in what is drawn
// over them: a full-width and a partial indexed map (entries 0x12FF and
// 0x1200 share their high byte), a full-width direct map (8-bit samples v
// are v << 8), then Transparent, AddPin and Blend over them. All colours
// are greys; each step below is worked out by hand on the 16-bit values.
TEST(Pict, TransferModesSeeTheLowBytesOfPixelMaps) {
    const std::vector<std::array<uint16_t, 4>> table = {
        {0, 0x12FF, 0x12FF, 0x12FF}, {1, 0x1200, 0x1200, 0x1200}, {2, 0x0080, 0x0080, 0x0080}};
    // Direct rows of 8-bit greys, three equal components, one literal packet each.
    auto greys = [](std::initializer_list<std::vector<uint8_t>> rows) {
        std::vector<uint8_t> out;
        for (const auto& r : rows) {
            out.push_back((uint8_t)(3 * r.size() + 1));
            out.push_back((uint8_t)(3 * r.size() - 1));
            for (int c = 0; c < 3; ++c) out.insert(out.end(), r.begin(), r.end());
        }
        return out;
    };
    // Row 0, full width: 12FF 1200 12FF 1200.
    Pict q = indexedMap(Pict(0, 0, 3, 4), 4, 4, 1, 8, table, 0x8000, {0, 1, 0, 1});
    // Row 1, columns 1 and 2: FFFF 12FF 0080 FFFF.
    q = indexedMap(q, 2, 2, 1, 8, table, 0x8000, {0, 2}, 0, 1, 1);
    // Row 2, full width: 1200 1200 8000 8000.
    q = directMap(q, 4, 1, 4, 32, 3, greys({{0x12, 0x12, 0x80, 0x80}}), 0, 2);
    // Transparent: where the source is the background colour 4400 the
    // canvas stays (low bytes and all), elsewhere it becomes the source.
    // Row 0: 12FF 1200 3000 1200; row 1: FFFF 12FF 0080 3000; row 2: 1200 3000 8000 8000.
    q.op(0x1B).w16(0x4400).w16(0x4400).w16(0x4400);
    q = directMap(q, 4, 3, 4, 32, 3, greys({{0x44, 0x44, 0x30, 0x44}, {0x44, 0x44, 0x44, 0x30}, {0x44, 0x30, 0x44, 0x44}}), 36);
    // AddPin of entry 2 (0080) over row 0, columns 0 and 1, pinned at FFFF:
    // 12FF + 0080 = 137F, 1200 + 0080 = 1280.
    q.op(0x1F).w16(0xFFFF).w16(0xFFFF).w16(0xFFFF);
    q = indexedMap(q, 2, 2, 1, 8, table, 0x8000, {2, 2}, 0, 0, 0, 33);
    // Blend of black with OpColor 4000 everywhere: 0 x 4000 / 65536 + b x C000 / 65536 = floor(3b / 4).
    // Row 0: 137F 1280 3000 1200 -> 0E9F 0DE0 2400 0D80
    // Row 1: FFFF 12FF 0080 3000 -> BFFF 0E3F 0060 2400
    // Row 2: 1200 3000 8000 8000 -> 0D80 2400 6000 6000
    q.op(0x1F).w16(0x4000).w16(0x4000).w16(0x4000);
    q = directMap(q, 4, 3, 4, 32, 3, greys({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}), 32);
    Loaded l;
    loadBytes(q.end(), l);
    ASSERT_EQ(l.Err, KXERR_NONE);
    const uint8_t want[3][4] = {{0x0E, 0x0D, 0x24, 0x0D}, {0xBF, 0x0E, 0x00, 0x24}, {0x0D, 0x24, 0x60, 0x60}};
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            const uint8_t v = want[y][x];
            EXPECT_EQ(l.Pixel(x, y), (std::vector<uint8_t>{v, v, v})) << x << "," << y;
        }
}

TEST(Pict, Polygons) {
    {
        // A square from (2, 1) to (6, 5): its edges and its inside.
        Loaded l;
        loadBytes(Pict(0, 0, 7, 8).op(0x71).w16(10 + 4 * 4).rect(1, 2, 5, 6).point(2, 1).point(6, 1).point(6, 5).point(2, 5).end(), l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(l.Art(), art({"........", "..#####.", "..#####.", "..#####.", "..#####.", "..#####.", "........"}));
    }
    {
        // A triangle.
        Loaded l;
        loadBytes(Pict(0, 0, 6, 9).op(0x71).w16(10 + 4 * 3).rect(1, 1, 5, 7).point(1, 1).point(7, 1).point(4, 4).end(), l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(l.Art(), art({".........", ".#######.", "..#####..", "...###...", "....#....", "........."}));
    }
    Loaded bad;
    loadBytes(Pict(0, 0, 2, 2).op(0x71).w16(10).rect(0, 0, 1, 1).end(), bad);
    EXPECT_EQ(bad.Err, KXERR_NOMEMORY);
}

TEST(Pict, Text) {
    const std::string glyphA = art({"....#....", "...#.#...", "...#.#...", "..#...#..", "..#...#..", ".#######.", ".#.....#.", ".#.....#.", "#.......#"});
    {
        // "A" at base point (1, 10): rows 1 to 9, columns 1 to 9.
        Loaded l;
        loadBytes(Pict(0, 0, 11, 11).op(0x28).point(1, 10).u8(1).u8('A').end(), l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        std::string want = "...........\n";
        for (size_t r = 0; r < 9; ++r) want += '.' + glyphA.substr(r * 10, 9) + ".\n";
        want += "...........\n";
        EXPECT_EQ(l.Art(), want);
    }
    {
        // A code without a glyph does not advance; DHText goes on from the pen.
        Loaded one, two;
        loadBytes(Pict(0, 0, 11, 30).op(0x28).point(0, 10).u8(2).u8('A').u8('A').end(), one);
        loadBytes(Pict(0, 0, 11, 30).op(0x28).point(0, 10).u8(2).u8('A').u8(0x80).op(0x29).u8(0).u8(1).u8('A').end(), two);
        ASSERT_EQ(one.Err, KXERR_NONE);
        ASSERT_EQ(two.Err, KXERR_NONE);
        EXPECT_EQ(one.Art(), two.Art());
    }
    {
        // srcOr: only the ink changes the canvas.
        Loaded l;
        loadBytes(Pict(0, 0, 11, 11).op(0x31).rect(0, 0, 11, 11).op(0x05).w16(1).op(0x28).point(1, 10).u8(1).u8('A').end(), l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(l.Art(), art({"###########", "###########", "###########", "###########", "###########", "###########",
                                "###########", "###########", "###########", "###########", "###########"}));
    }
    {
        // Outside the clip nothing is drawn, but the pen moves on (9 for "A").
        Loaded l;
        loadBytes(Pict(0, 0, 11, 20).op(0x28).point(-20, 10).u8(1).u8('A').op(0x29).u8(21).u8(1).u8('A').end(), l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(l.Pixel(10 + 4, 1), (std::vector<uint8_t>{0, 0, 0}));
        EXPECT_EQ(l.Pixel(10, 9), (std::vector<uint8_t>{0, 0, 0}));
    }
    {
        // Turned by 90 degrees about the text centre (10, 10): the glyph's
        // pixel (c, r), upright at (10 + c, 1 + r), lands at (1 + r, 10 + c).
        Loaded l;
        Pict q(0, 0, 20, 20);
        q.op(0xA1).w16(150).w16(6).u8(0).u8(0).w16(90).u8(0).u8(0).op(0xA1).w16(154).w16(8).w16(0).w16(0).w16(0).w16(0);
        q.op(0x28).point(10, 10).u8(1).u8('A');
        loadBytes(q.end(), l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        for (int r = 0; r < 9; ++r)
            for (int c = 0; c < 9; ++c) EXPECT_EQ(l.Pixel(1 + r, 10 + c)[0], glyphA[r * 10 + c] == '#' ? 0 : 255) << r << "," << c;
    }
}

// ---- wrapped JPEG ----------------------------------------------------------------------------

TEST(Pict, WrappedJpegLoadsThroughTheJpegModule) {
    if (!KX_IsBuilt("kxoJFIF")) GTEST_SKIP() << "the JPEG module is not built";
    Loaded l;
    {
        kxoPICT pict;
        const std::string path = Fixture("pict/wrapped.pct");
        pict.SetReadName(path.c_str());
        l.Err = pict.Load();
        pict.DetachGfxBuffer(&l.Buffer);
        ASSERT_GE(pict.JpegTemp.Fd, 0);
        EXPECT_EQ(KXT_ReadBytes(pict.JpegTemp.Name), KXT_ReadBytes(Fixture("pict/inner.jpg")));
        struct stat st;
        ASSERT_EQ(fstat(pict.JpegTemp.Fd, &st), 0);
        EXPECT_EQ(st.st_nlink, 0u) << "the copy has no name in the temporary folder";
        pict.Reset();
        EXPECT_EQ(pict.JpegTemp.Fd, -1) << "Reset closes the temporary file";
    }
    ASSERT_EQ(l.Err, KXERR_NONE);
    Rgb want;
    ASSERT_TRUE(ReadNetpbm(Fixture("pict/inner.ppm"), want));
    EXPECT_EQ(Compare(ToRgb(l.Buffer), want, 8), "") << "JPEG decoders round differently";
}

// ---- writer ---------------------------------------------------------------------------------

struct SaveResult {
    uint32_t Err;
    std::vector<uint8_t> File;
};

SaveResult saveImage(KX_GfxBuffer* img, const std::string& path, List* settings = nullptr) {
    kxoPICT pict;
    if (settings) pict.SetLocalConfig(settings);
    pict.SetSaveName(path.c_str());
    pict.SetGfxBuffer(img);
    SaveResult r{pict.Save(), {}};
    r.File = KXT_ReadBytes(path);
    return r;
}

KXConfig* argbPad(const char* value) {
    uint32_t err = 0;
    kxoPICT probe;
    auto* cfg = new KXConfig(probe.PadPath, &err);
    cfg->SetValue("WRITE_ARGB", value);
    return cfg;
}

uint32_t be16(const std::vector<uint8_t>& f, size_t at) { return (uint32_t)f[at] << 8 | f[at + 1]; }

TEST(Pict, WriterRoundTripsThroughOurReaderAndImageMagick) {
    EXPECT_TRUE(KXT_HaveTools({"convert-im6.q16"}));
    std::string p = TempPath("rt.pct"), q = TempPath("rt_check.ppm");
    std::unique_ptr<KXConfig> argb(argbPad(""));
    struct {
        uint32_t Depth;
        bool Argb;
    } kinds[] = {{1, false}, {4, false}, {8, false}, {24, false}, {24, true}};
    for (auto& k : kinds) {
        for (uint32_t w : {1u, 2u, 3u, 7u, 8u, 9u, 17u, 31u, 84u, 250u, 251u}) {
            SCOPED_TRACE("depth " + std::to_string(k.Depth) + (k.Argb ? " argb" : "") + " width " + std::to_string(w));
            KX_GfxBuffer* img = MakeImage(w, 3, k.Depth, k.Argb);
            Rgb want = ToRgb(img);
            SaveResult s = saveImage(img, p, k.Argb ? argb->GetPadList() : nullptr);
            ASSERT_EQ(s.Err, KXERR_NONE);
            EXPECT_EQ(be16(s.File, 512), s.File.size() & 0xFFFF) << "picture size";
            Loaded l;
            loadFile(p, l);
            ASSERT_EQ(l.Err, KXERR_NONE);
            EXPECT_EQ(Compare(ToRgb(l.Buffer), want), "") << "our reader";
            if (w == 9 || w == 84 || w == 251) {
                Rgb theirs;
                ASSERT_TRUE(Shell("convert-im6.q16 " + p + " -alpha off -depth 8 ppm:" + q));
                ASSERT_TRUE(ReadNetpbm(q, theirs));
                Rgb colours = want;
                colours.Alpha.clear();
                EXPECT_EQ(Compare(theirs, colours), "") << "ImageMagick";
            }
            KXSUP_FreeGfxBuffer(img);
        }
    }
    unlink(p.c_str());
    unlink(q.c_str());
}

// A picture of several megabytes comes out whole: every row, alpha included.
TEST(Pict, LargeCanvasesComeOutWhole) {
    std::string p = TempPath("large.pct");
    std::unique_ptr<KXConfig> argb(argbPad(""));
    for (bool withAlpha : {false, true}) {
        SCOPED_TRACE(withAlpha ? "argb" : "rgb");
        KX_GfxBuffer* img = MakeImage(1201, 1900, 24, withAlpha);
        const Rgb want = ToRgb(img);
        ASSERT_EQ(saveImage(img, p, withAlpha ? argb->GetPadList() : nullptr).Err, KXERR_NONE);
        Loaded l;
        loadFile(p, l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(Compare(ToRgb(l.Buffer), want), "");
        KXSUP_FreeGfxBuffer(img);
    }
    unlink(p.c_str());
}

// A large picture's load holds the picture (and its alpha map) and little
// more: the 16-bit canvas costs no second copy of it, for a direct map of
// three or four components and for an indexed map whose colour table
// has low bytes of every kind. Rows are runs of 128 pixels; the child
// checks a grid of pixels and answers 1 for a wrong one.
TEST(Pict, LargePicturesCostTheirOwnSize) {
    constexpr uint32_t W = 4000, H = 2500;
    auto value = [](uint32_t x, uint32_t y, uint32_t c) { return (uint8_t)(x / 128 * 37 + y * 11 + c * 71); };
    // Indexed entries: high bytes all different, low bytes of no one rule.
    auto entry = [](uint32_t i) {
        return std::array<uint16_t, 4>{(uint16_t)i, (uint16_t)(i << 8 | (i * 37 & 0xFF)), (uint16_t)((255 - i) << 8 | (i * 91 & 0xFF)),
                                       (uint16_t)((i * 7 & 0xFF) << 8 | 0x5A)};
    };
    // One row of w runs-of-128 packets: v(x) for each packet's first x.
    auto packRow = [](std::vector<uint8_t>& out, uint32_t w, auto v) {
        for (uint32_t x = 0; x < w; x += 128) {
            const uint32_t n = std::min(128u, w - x);
            if (n == 1) out.insert(out.end(), {0, v(x)});
            else out.insert(out.end(), {(uint8_t)(257 - n), v(x)});
        }
    };
    struct Case {
        const char* Name;
        uint32_t Components;  // 1: indexed
    } cases[] = {{"direct", 3}, {"direct with alpha", 4}, {"indexed", 1}};
    const std::string path = TempPath("large.pct");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Pict p(0, 0, H, W);
        std::vector<uint8_t> rows, row;
        for (uint32_t y = 0; y < H; ++y) {
            row.clear();
            if (c.Components == 1) {
                packRow(row, W, [&](uint32_t x) { return value(x, y, 0); });
            } else {
                for (uint32_t k = 0; k < c.Components; ++k)
                    packRow(row, W, [&](uint32_t x) { return value(x, y, k); });
            }
            rows.push_back((uint8_t)(row.size() >> 8));
            rows.push_back((uint8_t)row.size());
            rows.insert(rows.end(), row.begin(), row.end());
        }
        if (c.Components == 1) {
            std::vector<std::array<uint16_t, 4>> table;
            for (uint32_t i = 0; i < 256; ++i) table.push_back(entry(i));
            p = indexedMap(p, W, W, H, 8, table, 0x8000, rows);
        } else {
            p = directMap(p, W, H, 4, 32, c.Components, rows);
        }
        WriteAll(path, p.end());
        const KXT_ChildRun run = KXT_RunInChild([&] {
            // Picture-sized blocks as the library maps them, not from the sanitizer's allocator.
            setenv("KAXON5_MAP_BLOCKS", "1", 1);
            kxoPICT pict;
            pict.SetReadName(path.c_str());
            const uint32_t err = pict.Load();
            if (err != KXERR_NONE) return (int)(100 + err);
            KX_GfxBuffer* b = nullptr;
            pict.GetGfxBuffer(&b);
            const uint8_t* alpha = c.Components == 4 ? KXSUP_AlphaBytes(b) : nullptr;
            for (uint32_t y = 0; y < H; y += 97)
                for (uint32_t x = 0; x < W; x += 89) {
                    const uint8_t* px = b->Data + 3 * ((size_t)y * W + x);
                    if (c.Components == 1) {
                        const std::array<uint16_t, 4> e = entry(value(x, y, 0));
                        if (px[0] != e[1] >> 8 || px[1] != e[2] >> 8 || px[2] != e[3] >> 8) return 1;
                    } else {
                        const uint32_t first = c.Components == 4 ? 1 : 0;
                        if (px[0] != value(x, y, first) || px[1] != value(x, y, first + 1) || px[2] != value(x, y, first + 2)) return 1;
                        if (alpha && alpha[(size_t)y * W + x] != value(x, y, 0)) return 1;
                    }
                }
            return 0;
        });
        EXPECT_EQ(run.code, 0) << "100 + the load's code, or 1 for a wrong pixel";
        ASSERT_GE(run.growthKb, 0) << "the peak memory cannot be measured here";
        const long pictureKb = (long)W * H * (c.Components == 4 ? 4 : 3) / 1024;
        EXPECT_LE(run.growthKb, pictureKb + 16 * 1024) << "kilobytes of peak growth for a picture of " << pictureKb;
    }
    unlink(path.c_str());
}

// Row counts at the widths where writers disagree: ImageMagick and
// GraphicsMagick make the count a word above 200 unpacked bytes
// (components x width for direct maps), QuickDraw and our writer above 250
// row bytes (4 x width for direct maps). Their files load here at every
// width; ours load there wherever the two rules agree.
TEST(Pict, RowCountsOfOtherWritersAtEveryWidth) {
    struct Tool {
        const Mogrify& Magick;
        const char* Probe;
    } tools[] = {{kImageMagick, "mogrify-im6.q16"}, {kGraphicsMagick, "gm"}};
    struct Kind {
        const char* Name;
        const char* Options;  // for the other program's PICT writer
        uint32_t Components;  // 1: indexed
    } kinds[] = {{"indexed", "-type palette", 1}, {"direct", "-type truecolor", 3}, {"direct with alpha", "-alpha opaque", 4}};
    const uint32_t widths[] = {63u, 64u, 66u, 201u, 220u, 250u};
    const uint32_t h = 5;
    ASSERT_TRUE(KXT_HaveTools({tools[0].Probe, tools[1].Probe}));
    // Runs and single pixels in every row; 16 colours for the indexed kind.
    auto source = [&](const Kind& k, uint32_t w) {
        Rgb want;
        want.W = w, want.H = h;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t v = x % 7 < 4 ? x / 7 : x * 5 + y;
                const uint32_t i = k.Components == 1 ? v % 16 : v;
                want.Pix.push_back((uint8_t)(i * 16 + 3));
                want.Pix.push_back((uint8_t)(k.Components == 1 ? 200 - i * 9 : i * 7 + y * 40));
                want.Pix.push_back((uint8_t)(k.Components == 1 ? i * 5 : 255 - i * 3));
            }
        return want;
    };
    // Their files first: every width of a kind in one run of the program.
    CrossChecks others;
    std::vector<std::string> commands;
    auto theirDir = [&](size_t tool, size_t kind) { return others.path("theirs_" + std::to_string(tool) + "_" + std::to_string(kind)); };
    for (size_t ti = 0; ti < std::size(tools); ++ti) {
        const Tool& t = tools[ti];
        for (size_t ki = 0; ki < std::size(kinds); ++ki) {
            const Kind& k = kinds[ki];
            if (k.Components == 4 && std::string(t.Probe) == "gm") continue;  // it writes no four-component maps
            std::vector<std::string> files;
            for (uint32_t w : widths) {
                const Rgb want = source(k, w);
                std::vector<uint8_t> ppm;
                const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
                ppm.insert(ppm.end(), head.begin(), head.end());
                ppm.insert(ppm.end(), want.Pix.begin(), want.Pix.end());
                const std::string src = others.path("src_" + std::to_string(ti) + "_" + std::to_string(ki) + "_" + std::to_string(w) + ".ppm");
                WriteAll(src, ppm);
                files.push_back(src);
            }
            std::filesystem::create_directory(theirDir(ti, ki));
            commands.push_back(t.Magick.run(theirDir(ti, ki), std::string(k.Options) + " -format pct", files));
        }
    }
    const std::vector<int> made = KXT_RunEach(commands);
    std::unique_ptr<KXConfig> argb(argbPad(""));
    size_t run = 0;
    for (size_t ti = 0; ti < std::size(tools); ++ti) {
        const Tool& t = tools[ti];
        for (size_t ki = 0; ki < std::size(kinds); ++ki) {
            const Kind& k = kinds[ki];
            if (k.Components == 4 && std::string(t.Probe) == "gm") continue;
            SCOPED_TRACE(std::string(t.Magick.name) + " " + k.Name);
            ASSERT_EQ(made[run++], 0);
            for (uint32_t w : widths) {
                const std::string where = std::string(t.Magick.name) + " " + k.Name + " width " + std::to_string(w);
                SCOPED_TRACE(where);
                const Rgb want = source(k, w);
                const std::string theirs =
                    theirDir(ti, ki) + "/src_" + std::to_string(ti) + "_" + std::to_string(ki) + "_" + std::to_string(w) + ".pct";
                {
                    const std::vector<uint8_t> f = KXT_ReadBytes(theirs);
                    const uint8_t op = k.Components == 1 ? 0x98 : 0x9A;
                    bool found = false;
                    for (size_t i = 522; i + 1 < f.size() && !found; ++i) found = f[i] == 0 && f[i + 1] == op;
                    ASSERT_TRUE(found) << "the other program wrote another kind of record";
                }
                Loaded l;
                loadFile(theirs, l);
                ASSERT_EQ(l.Err, KXERR_NONE) << "their file here";
                Rgb got = ToRgb(l.Buffer);
                EXPECT_EQ(got.Alpha, std::vector<uint8_t>(k.Components == 4 ? w * h : 0, 255)) << "opaque";
                got.Alpha.clear();
                EXPECT_EQ(Compare(got, want), "") << "their file here";

                // Ours there, where both rules give the same count width.
                const uint64_t theirBytes = (uint64_t)k.Components * w, ourBytes = k.Components == 1 ? w : 4ull * w;
                if ((theirBytes > 200) != (ourBytes > 250)) continue;
                KX_GfxBuffer* img = MakeImage(w, h, k.Components == 1 ? 8 : 24, k.Components == 4);
                Rgb mine = ToRgb(img);
                mine.Alpha.clear();
                const std::string ours = others.path("ours_" + std::to_string(ti) + "_" + std::to_string(ki) + "_" + std::to_string(w) + ".pct");
                ASSERT_EQ(saveImage(img, ours, k.Components == 4 ? argb->GetPadList() : nullptr).Err, KXERR_NONE);
                KXSUP_FreeGfxBuffer(img);
                others.magick(where, ours, "-depth 8", "ppm", mine, 0, t.Magick);
            }
        }
    }
    others.run();  // "our file there"
}

TEST(Pict, WriterRecords) {
    std::string p = TempPath("records.pct");
    {
        // Row counts of direct maps: a byte up to 250 row bytes (62 pixels), a word beyond.
        for (uint32_t w : {62u, 63u}) {
            KX_GfxBuffer* img = MakeImage(w, 2, 24);
            SaveResult s = saveImage(img, p);
            ASSERT_EQ(s.Err, KXERR_NONE);
            EXPECT_EQ(be16(s.File, 572), 0x8000u | 4 * w);
            EXPECT_EQ(s.File[636] == 0, w == 63) << w;  // the high byte of a word count
            Loaded l;
            loadFile(p, l);
            ASSERT_EQ(l.Err, KXERR_NONE);
            EXPECT_EQ(Compare(ToRgb(l.Buffer), ToRgb(img)), "");
            KXSUP_FreeGfxBuffer(img);
        }
    }
    {
        // Direct: three components, ditherCopy, row bytes 0x8000 | 4 x width.
        KX_GfxBuffer* img = MakeImage(1000, 2, 24);
        SaveResult s = saveImage(img, p);
        ASSERT_EQ(s.Err, KXERR_NONE);
        EXPECT_EQ(be16(s.File, 566), 0x9Au);
        EXPECT_EQ(be16(s.File, 572), 0x8000u | 4000u);
        EXPECT_EQ(be16(s.File, 602), 3u);
        EXPECT_EQ(be16(s.File, 634), 0x40u);
        Loaded l;
        loadFile(p, l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(Compare(ToRgb(l.Buffer), ToRgb(img)), "");
        KXSUP_FreeGfxBuffer(img);
    }
    {
        // WRITE_ARGB present with any value: four components, alpha 255 without a map.
        std::unique_ptr<KXConfig> pad(argbPad(""));
        KX_GfxBuffer* img = MakeImage(84, 2, 24);
        SaveResult s = saveImage(img, p, pad->GetPadList());
        ASSERT_EQ(s.Err, KXERR_NONE);
        EXPECT_EQ(be16(s.File, 602), 4u);
        Loaded l;
        loadFile(p, l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        ASSERT_EQ(KXSUP_AlphaHolds(l.Buffer), (uint32_t)KXALPHA_CHANNEL8);
        for (uint32_t i = 0; i < 168; ++i) ASSERT_EQ(KXSUP_AlphaBytes(l.Buffer)[i], 255) << i;
        KXSUP_FreeGfxBuffer(img);
    }
    {
        // Indexed: a 4-bit image as 8 bits with all 256 table entries.
        KX_GfxBuffer* img = MakeImage(9, 2, 4);
        SaveResult s = saveImage(img, p);
        ASSERT_EQ(s.Err, KXERR_NONE);
        EXPECT_EQ(be16(s.File, 566), 0x98u);
        EXPECT_EQ(be16(s.File, 568), 0x8000u | 9u);
        EXPECT_EQ(be16(s.File, 620), 255u);
        EXPECT_EQ(be16(s.File, 622 + 8 * 200 + 2), img->Palette[600] * 257u);
        KXSUP_FreeGfxBuffer(img);
    }
    {
        // A bit-plane image is converted and written indexed.
        KX_GfxBuffer* chunky = MakeImage(10, 2, 1);
        KX_GfxBuffer* planes = nullptr;
        ASSERT_EQ(KXSUP_OnePlaneToBitPlane8(chunky, &planes), KXERR_NONE);
        SaveResult s = saveImage(planes, p);
        ASSERT_EQ(s.Err, KXERR_NONE);
        Loaded l;
        loadFile(p, l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(Compare(ToRgb(l.Buffer), ToRgb(chunky)), "");
        KXSUP_FreeGfxBuffer(chunky);
        KXSUP_FreeGfxBuffer(planes);
    }
    unlink(p.c_str());
}

TEST(Pict, SaveRefusesBeforeTouchingTheFile) {
    std::string p = TempPath("refuse.pct");
    struct {
        const char* Name;
        uint32_t W, H, Depth, Err;
    } cases[] = {{"48-bit", 2, 2, 48, KXERR_FILEREQUIREMENTS},
                 {"direct row above 4095 pixels", 4096, 1, 24, KXERR_FILEREQUIREMENTS},
                 {"indexed row above 0x3FFF pixels", 0x4000, 1, 8, KXERR_FILEREQUIREMENTS},
                 {"taller than 32767", 1, 32768, 8, KXERR_FILEREQUIREMENTS}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteAll(p, {'o', 'l', 'd'});
        KX_GfxBuffer* img = MakeImage(c.W, c.H, c.Depth);
        EXPECT_EQ(saveImage(img, p).Err, c.Err);
        EXPECT_EQ(KXT_ReadBytes(p), (std::vector<uint8_t>{'o', 'l', 'd'}));
        KXSUP_FreeGfxBuffer(img);
    }
    unlink(p.c_str());
}

TEST(Pict, FailedWriteGivesIoAndKeepsTheOldFile) {
    KX_GfxBuffer* img = MakeImage(300, 300, 24);
    kxoPICT pict;
    EXPECT_EQ(SaveUnderFileSizeLimit(&pict, img, "full.pct"), KXERR_IO);
    KXSUP_FreeGfxBuffer(img);
}

}  // namespace
