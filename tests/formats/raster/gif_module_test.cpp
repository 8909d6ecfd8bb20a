// kxoGIF: recognition, the single-image and composite load paths with their
// settings, the writer's kinds and refusals, safe save, and damaged files.
// Test files are put together here block by block, so that each case shows
// exactly the structure it is about.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/kxlib.h"
#include "formats/raster/kxoGIF.h"
#include "raster_pixels.h"
#include "support/robustness.h"
#include "support/testfiles.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// One image of a built file, with its optional graphic control extension and the indices the
// encoder turns into LZW data; the defaults give a 1 x 1 image at the origin with no extension.
struct Frame {
    uint16_t left = 0, top = 0, w = 1, h = 1;
    Bytes local;  // colour table, 3 x 2^n bytes; empty: none
    bool interlaced = false;
    bool gce = false;
    // Written only when gce is set; transparent -1 means the extension's transparency flag stays
    // clear.
    int disposal = 0, transparent = -1, delay = 0;
    // Row-major indices, one per pixel; build does not read them when the image has no pixels.
    Bytes pixels;
    // Bits per index handed to the encoder; the tests set it to match the colour table the indices
    // refer to.
    uint32_t depth = 8;
};

// A whole file: header, logical screen, global table, comment extensions and frames in that order,
// then tail; an empty tail gives a file cut right after its last frame.
struct Spec {
    // Exactly six characters are copied from it, so it must be at least six long.
    const char* signature = "GIF89a";
    uint16_t sw = 1, sh = 1;
    Bytes global;
    uint8_t background = 0;
    std::vector<std::string> comments;
    std::vector<Frame> frames;
    Bytes tail = {';'};
};

// The packed size field n of a colour table, which declares 2^(n+1) entries: the smallest n whose
// 3 x 2^(n+1) bytes reach the table's length. For 16 entries (48 bytes), 6, 12 and 24 fall short
// and 48 does not, giving 3; for 4 entries it gives 1.
uint8_t sizeField(const Bytes& table) {
    uint8_t s = 0;
    while ((size_t(3) << (s + 1)) < table.size()) ++s;
    return s;
}

// Appends the low 16 bits of v, low byte first; higher bits are dropped.
void le16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

Bytes build(const Spec& s) {
    Bytes b(s.signature, s.signature + 6);
    le16(b, s.sw);
    le16(b, s.sh);
    // Packed screen byte: bit 7 marks a global table and the low three bits give its size; colour
    // resolution, sort flag and the aspect byte written two lines below all stay 0.
    b.push_back(s.global.empty() ? 0 : static_cast<uint8_t>(0x80 | sizeField(s.global)));
    b.push_back(s.background);
    b.push_back(0);
    b.insert(b.end(), s.global.begin(), s.global.end());
    for (const std::string& c : s.comments) {
        // Each comment becomes a comment extension of two sub-blocks, the text (its length takes
        // one byte, so it must be under 256 characters) and a fixed three-byte xyz, then the
        // terminator; the single-image test expects the annotation to be the last comment's text
        // alone.
        b.insert(b.end(), {0x21, 0xFE, static_cast<uint8_t>(c.size())});
        b.insert(b.end(), c.begin(), c.end());
        b.insert(b.end(), {3, 'x', 'y', 'z', 0});
    }
    for (const Frame& f : s.frames) {
        if (f.gce) {
            // Disposal is shifted left by two and bit 0 is set when transparent is 0 or more;
            // delay goes low byte first, and a transparent of -1 writes index byte 0.
            const uint8_t flags = static_cast<uint8_t>(f.disposal << 2 | (f.transparent >= 0 ? 1 : 0));
            b.insert(b.end(), {0x21, 0xF9, 4, flags, static_cast<uint8_t>(f.delay), static_cast<uint8_t>(f.delay >> 8),
                               static_cast<uint8_t>(f.transparent >= 0 ? f.transparent : 0), 0});
        }
        b.push_back(',');
        le16(b, f.left);
        le16(b, f.top);
        le16(b, f.w);
        le16(b, f.h);
        // The descriptor's packed byte: local table flag and size as in the header, plus 0x40 when
        // the rows are interlaced.
        b.push_back(static_cast<uint8_t>((f.local.empty() ? 0 : 0x80 | sizeField(f.local)) | (f.interlaced ? 0x40 : 0)));
        b.insert(b.end(), f.local.begin(), f.local.end());
        // A zero-area image gets minimum code size 2 and an empty data block, since there is
        // nothing to encode.
        if (uint64_t(f.w) * f.h == 0) {
            b.insert(b.end(), {2, 0});
            continue;
        }
        // GifLzwBound gives room for the whole encoded block; EncodeImage moves out to the end of
        // what it wrote, and everything up to out is appended.
        Bytes area(GifLzwBound(uint64_t(f.w) * f.h));
        uint8_t* out = area.data();
        GifLzwEncoder enc;
        // With kGifInterlaced the encoder takes the rows in interlaced order, so pixels stays in
        // plain row order here and the loaded buffer is compared with it directly.
        EXPECT_EQ(enc.EncodeImage(&out, area.data() + area.size(), f.pixels.data(), f.w, f.h, f.depth,
                                  f.interlaced ? kGifInterlaced : 0),
                  KXERR_NONE);
        b.insert(b.end(), area.data(), out);
    }
    b.insert(b.end(), s.tail.begin(), s.tail.end());
    return b;
}

// A table of n colours, entry i = (base + i, 2i, 255 - i).
Bytes table(uint32_t n, uint8_t base = 0) {
    // Values wrap modulo 256: table(4, 90) entry 3 is (93, 6, 252) and table(8, 50) entry 5 is
    // (55, 10, 250).
    Bytes t(3 * n);
    for (uint32_t i = 0; i < n; ++i) {
        t[3 * i] = static_cast<uint8_t>(base + i);
        t[3 * i + 1] = static_cast<uint8_t>(2 * i);
        t[3 * i + 2] = static_cast<uint8_t>(255 - i);
    }
    return t;
}

// The buffer as plain RGB bytes whatever its depth, so palette and 24-bit results compare alike.
Bytes rgbOf(const KX_GfxBuffer* b) { return kxt::ToRgb(b).Pix; }

// Gives each test a fresh temporary directory, a library whose program and user paths lie inside
// it, and a kxoGIF bound to that library; cfg is made by the first set() and holds the settings
// handed to the module.
class GifTest : public testing::Test {
protected:
    void SetUp() override {
        dir = KXT_NewTempDir((fs::temp_directory_path() / "kxgifXXXXXX").string()) + "/";
        // Both library folders are created before SetPaths so each path names an existing
        // directory.
        fs::create_directories(dir + "prog/ENV/Kaxon5-Library");
        fs::create_directories(dir + "user/ENV/Kaxon5-Library");
        lib.SetPaths((dir + "prog/").c_str(), (dir + "user/").c_str());
        gif = new kxoGIF(&lib);
    }
    void TearDown() override {
        // The module is deleted before the settings object whose list it was handed.
        delete gif;
        delete cfg;
        fs::remove_all(dir);
    }
    std::string write(const Bytes& data, const char* name = "in.gif") {
        std::string path = dir + name;
        // A failed write is reported with its path; the path is returned either way.
        EXPECT_TRUE(KXT_WriteBytes(path, data)) << path;
        return path;
    }
    void set(const char* key, const char* value) {
        uint32_t err = 0;
        // KXConfig is made lazily from the module's PadPath; its error code is not looked at. Each
        // call hands the whole list again, so every setting so far reaches the module.
        if (!cfg) cfg = new KXConfig(gif->PadPath, &err);
        cfg->SetValue(key, value);
        gif->SetLocalConfig(cfg->GetPadList());
    }
    // Reset drops the settings list; it is handed over again.
    void reset() {
        // Runs before every load and save, so each starts from a cleared module with the current
        // settings.
        gif->Reset();
        if (cfg) gif->SetLocalConfig(cfg->GetPadList());
    }
    // Loads the bytes; the buffer stays the module's.
    uint32_t load(const Bytes& data, KX_GfxBuffer** out) {
        // Every load writes the same in.gif, replacing the previous case's file.
        readPath = write(data);
        reset();
        gif->SetReadName(readPath.c_str());
        uint32_t err = gif->Load();
        *out = nullptr;
        gif->GetGfxBuffer(out);
        return err;
    }
    // Sub format 0 writes GIF87a and 1 writes GIF89a, as the round-trip test checks.
    uint32_t save(KX_GfxBuffer* b, uint32_t subFormat = 1, const char* name = "out.gif") {
        savePath = dir + name;
        reset();
        gif->SetSaveName(savePath.c_str());
        gif->SetSubFormat(subFormat);
        gif->SetGfxBuffer(b);
        return gif->Save();
    }

    std::string dir, readPath, savePath;
    KXClass lib;
    kxoGIF* gif = nullptr;
    KXConfig* cfg = nullptr;
};

// An owned palette or 24-bit buffer.
struct Picture {
    // Owns the buffer from KXF_NewImage and frees it on destruction; depth 24 gets 24 bits per
    // pixel, any other depth one byte per pixel.
    KX_GfxBuffer* b = nullptr;
    Picture(uint32_t w, uint32_t h, uint32_t depth, uint32_t seed = 1) {
        const uint32_t bits = depth == 24 ? 24 : 8;
        EXPECT_EQ(KXF_NewImage(&b, ONEPLANE, w, h, depth, bits, true), KXERR_NONE);
        std::mt19937 rng(seed);
        // Indices stay below 2^depth, while 24-bit bytes take any value; the seed makes each
        // picture repeatable.
        for (uint32_t i = 0; i < b->BufferSize; ++i)
            b->Data[i] = static_cast<uint8_t>(depth == 24 ? rng() : rng() % (1u << depth));
        // All 256 palette entries are filled, even for a 24-bit picture.
        for (int i = 0; i < 768; ++i) b->Palette[i] = static_cast<uint8_t>(rng());
    }
    ~Picture() { KXSUP_FreeGfxBuffer(b); }
};

}  // namespace

// Only the exact signatures GIF87a and GIF89a are known, and only in file mode; six bytes are
// enough, and the file is left at its start.
TEST_F(GifTest, RecognisesBothSignaturesOnly) {
    struct Case {
        const char* bytes;
        size_t size;
        int32_t mode;
        uint32_t known;
    } cases[] = {
        {"GIF87a....", 10, KXIO_FILE, 1}, {"GIF89a", 6, KXIO_FILE, 1},   {"GIF88a....", 10, KXIO_FILE, 0},
        {"gif89a....", 10, KXIO_FILE, 0}, {"GIF89", 5, KXIO_FILE, 0},    {"GIF89a....", 10, KXIO_CLIPBOARD, 0},
    };
    for (const Case& c : cases) {
        const std::string path = write(Bytes(c.bytes, c.bytes + c.size));
        FILE* f = fopen(path.c_str(), "rb");
        // Starting at offset 3 shows that CheckFile reads the signature from the start and
        // rewinds, as the ftell check below expects.
        fseek(f, 3, SEEK_SET);
        EXPECT_EQ(gif->CheckFile(f, path.c_str(), c.mode), c.known) << c.bytes;
        if (c.mode == KXIO_FILE) {
            EXPECT_EQ(ftell(f), 0);
        }
        fclose(f);
    }
    EXPECT_EQ(gif->CheckFile(nullptr, "x", KXIO_FILE), 0u);
}

// An image smaller than its screen comes back at its own 5 x 3 size; interlaced rows come back in
// order, and the 4-entry local table replaces the first four entries of the 16-entry global table.
TEST_F(GifTest, SingleImageKeepsItsOwnSizeAndMergesAShorterLocalTable) {
    Spec s;
    s.signature = "GIF87a";
    s.sw = 10;
    s.sh = 8;
    s.global = table(16);
    Frame f;
    f.left = 2;
    f.top = 1;
    f.w = 5;
    f.h = 3;
    f.local = table(4, 100);
    f.interlaced = true;
    f.depth = 2;
    f.pixels = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 3, 3, 3};
    s.frames = {f};
    s.comments = {"first", "second comment"};
    KX_GfxBuffer* b;
    ASSERT_EQ(load(build(s), &b), KXERR_NONE);
    EXPECT_EQ(b->Width, 5u);
    EXPECT_EQ(b->Height, 3u);
    // ColorDepth is 2 bits, the size of the local table and of the codes, while each index takes a
    // whole byte.
    EXPECT_EQ(b->ColorDepth, 2u);
    EXPECT_EQ(b->PixelBits, 8u);
    // Version 1 here; the next test, whose picture carries a transparent index, expects 3.
    EXPECT_EQ(b->Version, 1u);
    EXPECT_EQ(Bytes(b->Data, b->Data + 15), f.pixels);
    // Expected palette: the 12 bytes of table(4, 100), then global bytes 12 to 47, entries 4 to
    // 15.
    Bytes pal(b->Palette, b->Palette + 48), want = table(4, 100), rest = table(16);
    want.insert(want.end(), rest.begin() + 12, rest.end());
    EXPECT_EQ(pal, want);
    // Sub format 0 for a GIF87a file; the annotation is the later of the two comments.
    EXPECT_EQ(gif->SubFormatId, 0u);
    ASSERT_NE(gif->Anno, nullptr);
    EXPECT_STREQ(gif->Anno, "second comment");
}

TEST_F(GifTest, SingleImageWithTransparentIndex) {
    Spec s;
    s.sw = s.sh = 2;
    s.global = table(4);
    Frame f;
    f.w = f.h = 2;
    f.gce = true;
    f.transparent = 3;
    f.pixels = {0, 1, 2, 3};
    s.frames = {f};
    KX_GfxBuffer* b;
    ASSERT_EQ(load(build(s), &b), KXERR_NONE);
    EXPECT_EQ(gif->SubFormatId, 1u);
    EXPECT_EQ(b->Version, 3u);
    EXPECT_EQ(b->AlphaType, uint32_t(KXALPHA_SINGLECOLOR));
    EXPECT_EQ(KXSUP_AlphaIndex(b), 3u);
}

// A second Load on the same object without Reset replaces the first
// picture (the sanitizer's leak check sees one that stays behind).
TEST_F(GifTest, SecondLoadReplacesThePicture) {
    Spec s;
    s.sw = s.sh = 2;
    s.global = table(4);
    Frame f;
    f.w = f.h = 2;
    f.pixels = {0, 1, 2, 3};
    s.frames = {f};
    KX_GfxBuffer* first;
    ASSERT_EQ(load(build(s), &first), KXERR_NONE);
    // Load again reads the same in.gif without Reset; the module's current buffer is then fetched
    // anew rather than using first.
    ASSERT_EQ(gif->Load(), KXERR_NONE);
    KX_GfxBuffer* second = nullptr;
    gif->GetGfxBuffer(&second);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Bytes(second->Data, second->Data + 4), f.pixels);
}

// Frames of a 4 x 2 screen; the canvas background index is 7.
struct CompositeCase {
    const char* name;
    std::vector<Frame> frames;
    // Key and value pairs passed through set() before the load.
    std::vector<std::pair<const char*, const char*>> settings;
    // 8 for a palette canvas, 24 when a differing local table forces true colour.
    uint32_t pixelBits;
    Bytes indices;  // palette canvas: expected indices; 24-bit: expected RGB
};

// Each case builds a 4 x 2 screen with the 8-entry global table and background 7, loads it with
// only its own settings, and checks size, depth and every pixel.
TEST_F(GifTest, CompositeCanvasAndSelection) {
    const Bytes g = table(8);
    // A full-height frame at column left, w wide, of the single index v; an extension is written
    // only when disposal or delay is set.
    auto frame = [](uint16_t left, uint16_t w, uint8_t v, int disposal = 0, int delay = 0, Bytes local = {}) {
        Frame f;
        f.left = left;
        f.w = w;
        f.h = 2;
        f.gce = disposal || delay;
        f.disposal = disposal;
        f.delay = delay;
        f.local = local;
        f.depth = 3;
        f.pixels.assign(size_t(w) * 2, v);
        return f;
    };
    // Expands colour runs into RGB bytes: {{c1, 2}, {l5, 1}} gives c1, c1, l5.
    auto rgb = [](std::initializer_list<std::pair<Bytes, int>> runs) {
        Bytes out;
        for (auto& [c, n] : runs)
            for (int i = 0; i < n; ++i) out.insert(out.end(), c.begin(), c.end());
        return out;
    };
    // bg is global entry 7, (7, 14, 248); c1 and c2 are entries 1 and 2; l5 is entry 5 of table(8,
    // 50), (55, 10, 250).
    const Bytes bg = {7, 14, 248}, c1 = {1, 2, 254}, c2 = {2, 4, 253}, l5 = {55, 10, 250};
    const CompositeCase cases[] = {
        {"mosaic", {frame(0, 2, 1), frame(2, 2, 2)}, {}, 8, {1, 1, 2, 2, 1, 1, 2, 2}},
        {"partial cover keeps background", {frame(0, 1, 1), frame(1, 1, 2)}, {}, 8, {1, 2, 7, 7, 1, 2, 7, 7}},
        {"later image replaces earlier", {frame(0, 3, 1), frame(1, 3, 2)}, {}, 8, {1, 2, 2, 2, 1, 2, 2, 2}},
        {"equal local table stays palette", {frame(0, 2, 1), frame(2, 2, 2, 0, 0, table(8))}, {}, 8,
         {1, 1, 2, 2, 1, 1, 2, 2}},
        {"differing local table gives 24 bits", {frame(0, 2, 1), frame(2, 1, 5, 0, 0, table(8, 50))}, {}, 24,
         rgb({{c1, 2}, {l5, 1}, {bg, 1}, {c1, 2}, {l5, 1}, {bg, 1}})},
        {"differing first local table gives 24 bits", {frame(0, 2, 5, 0, 0, table(8, 50)), frame(2, 2, 2)}, {}, 24,
         rgb({{l5, 2}, {c2, 2}, {l5, 2}, {c2, 2}})},
        {"disposal 2 shows background", {frame(0, 3, 1, 2), frame(2, 2, 2)}, {}, 8, {7, 7, 2, 2, 7, 7, 2, 2}},
        {"disposal 3 leaves no trace", {frame(0, 3, 1, 3), frame(3, 1, 2)}, {}, 8, {7, 7, 7, 2, 7, 7, 7, 2}},
        {"tiled loading off draws the last", {frame(0, 2, 1), frame(2, 2, 2)}, {{"TILED_LOADING", "OFF"}}, 8,
         {7, 7, 2, 2, 7, 7, 2, 2}},
        {"tile number = count draws the first",
         {frame(0, 2, 1), frame(2, 2, 2)},
         {{"TILED_LOADING", "off"}, {"TILE_NUMBER", "2"}},
         8,
         {1, 1, 7, 7, 1, 1, 7, 7}},
        {"tile number 0 draws the last",
         {frame(0, 2, 1), frame(2, 2, 2)},
         {{"TILED_LOADING", "OFF"}, {"TILE_NUMBER", "0"}},
         8,
         {7, 7, 2, 2, 7, 7, 2, 2}},
        {"negative tile number draws the last",
         {frame(0, 2, 1), frame(2, 2, 2)},
         {{"TILED_LOADING", "OFF"}, {"TILE_NUMBER", "-3"}},
         8,
         {7, 7, 2, 2, 7, 7, 2, 2}},
        {"anim LAST draws the last picture",
         {frame(0, 2, 1, 1, 10), frame(1, 2, 2, 1, 10), frame(2, 2, 3, 1, 10)},
         {{"ANIM_LOADING", "LAST"}},
         8,
         {7, 7, 3, 3, 7, 7, 3, 3}},
        {"anim FIRST draws the first picture",
         {frame(0, 2, 1, 1, 10), frame(1, 2, 2, 1, 10), frame(2, 2, 3, 1, 10)},
         {{"ANIM_LOADING", "first"}},
         8,
         {1, 1, 7, 7, 1, 1, 7, 7}},
        {"anim other word: all drawn",
         {frame(0, 2, 1, 1, 10), frame(1, 2, 2, 1, 10), frame(2, 2, 3, 1, 10)},
         {{"ANIM_LOADING", "MIDDLE"}},
         8,
         {1, 2, 3, 3, 1, 2, 3, 3}},
        {"anim word on a still mosaic is ignored",
         {frame(0, 2, 1), frame(2, 2, 2)},
         {{"ANIM_LOADING", "LAST"}},
         8,
         {1, 1, 2, 2, 1, 1, 2, 2}},
    };
    for (const CompositeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings are dropped before each case, so a case has only the ones it lists.
        delete cfg;
        cfg = nullptr;
        gif->SetLocalConfig(nullptr);
        // Values are spelt in either case across the table ('off', 'OFF', 'first'), and each
        // spelling takes effect.
        for (auto& [k, v] : c.settings) set(k, v);
        Spec s;
        s.sw = 4;
        s.sh = 2;
        s.global = g;
        s.background = 7;
        s.frames = c.frames;
        KX_GfxBuffer* b;
        ASSERT_EQ(load(build(s), &b), KXERR_NONE);
        EXPECT_EQ(b->Width, 4u);
        EXPECT_EQ(b->Height, 2u);
        ASSERT_EQ(b->PixelBits, c.pixelBits);
        // A palette canvas keeps the 3-bit depth of the 8-entry table; a 24-bit one holds 8 pixels
        // of 3 bytes, 24 bytes in all.
        if (c.pixelBits == 8) {
            EXPECT_EQ(b->ColorDepth, 3u);
            EXPECT_EQ(Bytes(b->Data, b->Data + 8), c.indices);
        } else {
            EXPECT_EQ(b->ColorDepth, 24u);
            EXPECT_EQ(Bytes(b->Data, b->Data + 24), c.indices);
        }
    }
}

// Every frame drawn in turn: a frame's transparent pixels leave what the
// canvas showed (transparent where nothing was drawn yet or a disposal 2
// cleared it), and an index one frame keeps transparent stays a colour where
// others drew it. ImageMagick's coalesced last frame, when it is installed,
// agrees with every row.
struct AnimCase {
    const char* name;
    uint16_t sw, sh;
    Bytes global;
    std::vector<Frame> frames;
    // 24 when every index is used as a colour or a differing local table appears, else 8.
    uint32_t pixelBits;
    std::vector<int> seen;  // per pixel: global entry, 1000 + entry of table(4, 90), -1 transparent
};

// Builds every case's file, converts all of them with ImageMagick in one batch, then compares the
// module's picture with the expected pixels and with ImageMagick's coalesced last frame.
TEST_F(GifTest, AnimationFramesDrawOverWhatEarlierOnesLeft) {
    auto frame = [](uint16_t left, uint16_t top, uint16_t w, uint16_t h, Bytes pixels, int transparent,
                    int disposal = 0, Bytes local = {}) {
        Frame f;
        f.left = left;
        f.top = top;
        f.w = w;
        f.h = h;
        f.pixels = pixels;
        // Every frame has an extension with delay 10; transparent -1 gives one whose transparency
        // flag is clear.
        f.gce = true;
        f.transparent = transparent;
        f.disposal = disposal;
        f.delay = 10;
        f.local = local;
        return f;
    };
    // all holds indices 0 to 255 for the 16 x 16 frame; allSeen expects each of them on the 17 x
    // 16 screen except index 5 at (5, 0), the first frame's transparent index, which the second
    // frame draws as a colour only at (16, 0); the rest of column 16 is never drawn and stays
    // transparent.
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    std::vector<int> allSeen;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) allSeen.push_back(y == 0 && x == 5 ? -1 : y * 16 + x);
        allSeen.push_back(y == 0 ? 5 : -1);
    }
    const AnimCase cases[] = {
        {"a later frame's transparent index is a colour before", 4, 1, table(4),
         {frame(0, 0, 4, 1, {1, 2, 2, 3}, -1), frame(2, 0, 2, 1, {2, 1}, 2)}, 8, {1, 2, 2, 1}},
        {"transparent pixels show the frame beneath", 4, 2, table(4),
         {frame(0, 0, 4, 2, {1, 1, 1, 1, 0, 0, 0, 0}, -1), frame(0, 0, 4, 2, {2, 3, 2, 3, 3, 2, 3, 2}, 2)}, 8,
         {1, 3, 1, 3, 3, 0, 3, 0}},
        {"a frame whose extension has no transparency is drawn whole", 4, 1, table(4),
         {frame(0, 0, 4, 1, {0, 1, 2, 3}, 1), frame(1, 0, 1, 1, {1}, -1)}, 8, {0, 1, 2, 3}},
        {"background and transparent index both colours: another index is clear", 4, 2, table(4),
         {frame(0, 0, 4, 2, {0, 1, 2, 3, 3, 3, 3, 3}, 3), frame(0, 0, 4, 1, {0, 1, 2, 3}, -1)}, 8,
         {0, 1, 2, 3, -1, -1, -1, -1}},
        {"disposal 2 clears to transparent", 4, 1, table(4),
         {frame(0, 0, 4, 1, {1, 2, 3, 1}, -1), frame(1, 0, 2, 1, {3, 3}, 0, 2), frame(0, 0, 4, 1, {0, 0, 2, 0}, 0)},
         8, {1, -1, 2, 1}},
        {"every index a colour: 24 bits", 17, 16, table(256),
         {frame(0, 0, 16, 16, all, 5), frame(16, 0, 1, 1, {5}, -1)}, 24, allSeen},
        {"24 bits: transparent pixels show the frame beneath", 4, 1, table(4),
         {frame(0, 0, 4, 1, {1, 2, 1, 2}, -1), frame(0, 0, 4, 1, {3, 2, 3, 2}, 2, 0, table(4, 90))}, 24,
         {1003, 2, 1003, 2}},
        {"24 bits: transparent where nothing was drawn", 4, 1, table(4),
         {frame(0, 0, 2, 1, {1, 2}, 2), frame(2, 0, 2, 1, {1, 2}, 2, 0, table(4, 90))}, 24, {1, -1, 1001, -1}},
    };
    // The ImageMagick comparison needs convert-im6.q16; its absence is reported here, and the
    // per-case check on the exit status stops that part.
    EXPECT_TRUE(KXT_HaveTools({"convert-im6.q16"}));
    std::vector<std::string> commands;
    for (size_t k = 0; k < std::size(cases); ++k) {
        Spec s;
        s.sw = cases[k].sw;
        s.sh = cases[k].sh;
        s.global = cases[k].global;
        s.frames = cases[k].frames;
        // Frames on a 4-entry table use 2-bit codes, those on the 256-entry table 8-bit codes.
        for (Frame& f : s.frames) f.depth = s.global.size() > 12 ? 8 : 2;
        const std::string path = write(build(s), ("anim" + std::to_string(k) + ".gif").c_str());
        // -coalesce draws each frame as it shows, -delete 0--2 keeps only the last, and the result
        // goes to a PAM file with alpha at 8 bits per sample next to the GIF.
        commands.push_back("convert-im6.q16 '" + path + "' -coalesce -delete 0--2 -alpha set -depth 8 pam:'" + path +
                           ".pam'");
    }
    // status holds each command's exit code, in case order.
    const std::vector<int> status = KXT_RunEach(commands);
    for (size_t k = 0; k < std::size(cases); ++k) {
        const AnimCase& c = cases[k];
        SCOPED_TRACE(c.name);
        const std::string path = dir + "anim" + std::to_string(k) + ".gif";
        reset();
        gif->SetReadName(path.c_str());
        ASSERT_EQ(gif->Load(), KXERR_NONE);
        KX_GfxBuffer* b = nullptr;
        gif->GetGfxBuffer(&b);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->PixelBits, c.pixelBits);
        // Palette results must hold multicolour alpha, 24-bit ones an 8-bit alpha channel.
        EXPECT_EQ(KXSUP_AlphaHolds(b), uint32_t(c.pixelBits == 8 ? KXALPHA_MULTICOLOR : KXALPHA_CHANNEL8));
        kxt::Rgb want;
        want.W = c.sw;
        want.H = c.sh;
        const Bytes local = table(4, 90);
        for (int v : c.seen) {
            // Values of 1000 and above index table(4, 90); a transparent pixel takes global entry
            // 0's colour with alpha 0.
            const uint8_t* rgb = v >= 1000 ? &local[(v - 1000) * 3] : &c.global[(v < 0 ? 0 : v) * 3];
            want.Pix.insert(want.Pix.end(), rgb, rgb + 3);
            want.Alpha.push_back(v < 0 ? 0 : 255);
        }
        const kxt::Rgb got = kxt::ToRgba(b);
        EXPECT_EQ(kxt::CompareSeen(got, want), "");
        kxt::Rgb theirs;
        // Checked after the module's own comparison, so that result is reported even when the
        // conversion failed.
        ASSERT_EQ(status[k], 0);
        ASSERT_TRUE(kxt::ReadNetpbm(path + ".pam", theirs));
        EXPECT_EQ(kxt::CompareSeen(got, theirs), "") << "against ImageMagick";
    }
}

// An animation cut between its frames (after a frame's data, or after the
// next frame's extension too) draws the frames it has, exactly as the file
// of only those frames does, and says the picture is incomplete; the file
// of those frames with its trailer is whole.
TEST_F(GifTest, AnimationCutBetweenFramesKeepsItsFramesWithWarning) {
    // Three overlapping 4 x 2 frames with extensions on a 6 x 3 screen; frame i sits at (i, i % 2)
    // and its indices are shifted by i, so each frame differs.
    Spec s;
    s.sw = 6;
    s.sh = 3;
    s.global = table(4);
    for (uint16_t i = 0; i < 3; ++i) {
        Frame f;
        f.left = i;
        f.top = i % 2;
        f.w = 4;
        f.h = 2;
        f.depth = 2;
        f.gce = true;
        f.delay = 10;
        for (uint8_t p = 0; p < 8; ++p) f.pixels.push_back(static_cast<uint8_t>((p + i) % 4));
        s.frames.push_back(f);
    }
    // The file of the first k frames with the given tail; an empty tail leaves out the trailer.
    auto firstFrames = [&](size_t k, Bytes tail) {
        Spec t = s;
        t.frames.resize(k);
        t.tail = tail;
        return build(t);
    };
    for (size_t k = 1; k <= 3; ++k) {
        SCOPED_TRACE(std::to_string(k) + " frames");
        KX_GfxBuffer* b;
        ASSERT_EQ(load(firstFrames(k, {';'}), &b), KXERR_NONE);
        EXPECT_EQ(gif->LoadWarning, 0u);
        const Bytes want = rgbOf(b);
        // Both cuts start as the k frames without trailer; for k == 3 they stay equal.
        Bytes cuts[] = {firstFrames(k, {}), firstFrames(k, {})};
        if (k < 3) {
            // The next frame's graphic control extension came through.
            const Bytes next = firstFrames(k + 1, {});
            // Eight more bytes are exactly the next frame's graphic control extension: introducer,
            // label, size 4, flags, two delay bytes, index and terminator.
            cuts[1] = Bytes(next.begin(), next.begin() + static_cast<long>(cuts[0].size() + 8));
            ASSERT_EQ(cuts[1][cuts[0].size()], 0x21);
        }
        for (const Bytes& cut : cuts) {
            ASSERT_EQ(load(cut, &b), KXERR_NONE);
            EXPECT_EQ(gif->LoadWarning, KXERR_EOF);
            EXPECT_EQ(rgbOf(b), want);
        }
    }
}

// Each damaged file fails with its own code and no buffer, while a file cut after a whole image
// loads with an EOF warning; the good picture is a 2 x 2 image of two colours.
TEST_F(GifTest, DamagedFilesFailCleanlyWithoutBuffer) {
    Spec good;
    good.sw = good.sh = 2;
    good.global = table(2);
    Frame f;
    f.w = f.h = 2;
    f.depth = 1;
    f.pixels = {0, 1, 1, 0};
    good.frames = {f};
    // Layout of ok: 13 header bytes, a 6-byte global table (bytes 13 to 18), a 10-byte descriptor
    // (19 to 28), then the LZW block and the trailer; the cuts below fall inside each of these
    // parts.
    const Bytes ok = build(good);

    Spec outside = good;
    // Column 1 plus width 2 ends past the 2-wide screen.
    outside.frames[0].left = 1;
    Spec none = good;
    none.frames.clear();
    Spec zero = good;
    zero.frames[0].w = 0;
    zero.frames[0].pixels = {0};

    // The good file without its trailer, followed by one whole graphic control extension and
    // nothing else.
    Bytes withGce = Bytes(ok.begin(), ok.end() - 1);
    withGce.insert(withGce.end(), {0x21, 0xF9, 4, 0, 10, 0, 0, 0});
    Bytes junk = ok;
    junk.insert(junk.end(), {0, 0, 0x1A});

    struct Case {
        const char* name;
        Bytes data;
        uint32_t result;
        uint32_t warning = 0;
    } cases[] = {
        {"empty", {}, KXERR_EOF},
        {"header cut", Bytes(ok.begin(), ok.begin() + 10), KXERR_EOF},
        {"colour table cut", Bytes(ok.begin(), ok.begin() + 15), KXERR_EOF},
        {"descriptor cut", Bytes(ok.begin(), ok.begin() + 23), KXERR_EOF},
        {"sub-block cut", Bytes(ok.begin(), ok.end() - 4), KXERR_EOF},
        {"no image", build(none), KXERR_NOVIEWABLEDATA},
        {"image outside the screen", build(outside), KXERR_DECODE},
        {"image of no pixels", build(zero), KXERR_FILEREQUIREMENTS},
        // Cut after an image: what follows it is lost, the picture says so.
        {"trailer missing", Bytes(ok.begin(), ok.end() - 1), KXERR_NONE, KXERR_EOF},
        {"cut after the next image's extension", withGce, KXERR_NONE, KXERR_EOF},
        {"whole", ok, KXERR_NONE},
        {"bytes after the trailer", junk, KXERR_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KX_GfxBuffer* b;
        EXPECT_EQ(load(c.data, &b), c.result);
        // A buffer is handed back exactly when the load succeeds.
        EXPECT_EQ(b != nullptr, c.result == KXERR_NONE);
        if (c.result == KXERR_NONE) {
            EXPECT_EQ(gif->LoadWarning, c.warning);
            // Indices 0, 1, 1, 0 through table(2): entry 0 is (0, 0, 255), entry 1 is (1, 2, 254).
            EXPECT_EQ(rgbOf(b), (Bytes{0, 0, 255, 1, 2, 254, 1, 2, 254, 0, 0, 255}));
        }
    }
    gif->Reset();
    const std::string missing = dir + "missing.gif";
    gif->SetReadName(missing.c_str());
    // A missing file is reported as not found, not as a short file.
    EXPECT_EQ(gif->Load(), KXERR_FILENOTFOUND);
}

TEST_F(GifTest, ReaderSurvivesDamagedFiles) {
    // The fixtures of independent programs, and a two-image file with a
    // differing local table, transparency, delay, interlace and a comment.
    for (const char* f : {"netpbm_interlaced.gif", "netpbm_bilevel_transparent.gif", "im_comment.gif", "im_anim.gif"})
        KXT_CheckReaderRobustness("kxoGIF", std::string(KX_SOURCE_DIR) + "/tests/fixtures/gif/" + f);
    Spec s;
    s.sw = 9;
    s.sh = 7;
    s.global = table(16);
    Frame a;
    a.w = 9;
    a.h = 7;
    a.depth = 4;
    a.interlaced = true;
    for (int i = 0; i < 63; ++i) a.pixels.push_back(static_cast<uint8_t>(i % 16));
    // b repeats a's pixels with a differing 16-entry local table, transparent index 3 and delay 5,
    // so the file takes the two-image path with a local table.
    Frame b = a;
    b.local = table(16, 40);
    b.gce = true;
    b.transparent = 3;
    b.delay = 5;
    s.frames = {a, b};
    s.comments = {"note"};
    KXT_CheckReaderRobustness("kxoGIF", write(build(s), "composite.gif"));
}

TEST_F(GifTest, PalettePicturesRoundTrip) {
    // Widths on both sides of 8 and 16, and 61.
    const uint32_t widths[] = {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 61};
    struct Kind {
        uint32_t subFormat;
        const char* interlaced;
        const char* local;
    } kinds[] = {{0, "OFF", "OFF"}, {1, "ON", "OFF"}, {1, "OFF", "ON"}, {0, "ON", "ON"}};
    // Each kind pairs a sub format with the interlace and local-table settings; every kind saves
    // each depth 1 to 8 at each width.
    for (const Kind& k : kinds) {
        delete cfg;
        cfg = nullptr;
        set("SAVE_INTERLACED", k.interlaced);
        set("LOCALCOLORMAP", k.local);
        for (uint32_t depth = 1; depth <= 8; ++depth)
            for (uint32_t w : widths) {
                SCOPED_TRACE(testing::Message() << "depth " << depth << " width " << w << " sub " << k.subFormat
                                                << k.interlaced << k.local);
                // Height 1 + w % 5 gives 1 to 5 rows (2 for width 1, 3 for width 7); the seed w *
                // depth varies the data.
                Picture p(w, 1 + w % 5, depth, w * depth);
                ASSERT_EQ(save(p.b, k.subFormat), KXERR_NONE);
                const Bytes file = KXT_ReadBytes(savePath);
                // Sub format 0 writes GIF87a and 1 writes GIF89a, whatever the other settings.
                EXPECT_EQ(std::string(file.begin(), file.begin() + 6), k.subFormat == 0 ? "GIF87a" : "GIF89a");
                KX_GfxBuffer* b;
                ASSERT_EQ(load(file, &b), KXERR_NONE);
                EXPECT_EQ(b->ColorDepth, depth);
                EXPECT_EQ(Bytes(b->Data, b->Data + b->BufferSize), Bytes(p.b->Data, p.b->Data + p.b->BufferSize));
                // Only the 2^depth entries a depth can reach are compared: 3 << depth bytes, 6 at
                // depth 1 and 768 at depth 8.
                EXPECT_EQ(Bytes(b->Palette, b->Palette + (3 << depth)), Bytes(p.b->Palette, p.b->Palette + (3 << depth)));
            }
    }
}

TEST_F(GifTest, TinyAndIncompressiblePicturesSave) {
    // At side 256 the random 8-bit data hardly compresses.
    for (uint32_t side : {1u, 2u, 256u}) {
        Picture p(side, side, 8, 3);
        ASSERT_EQ(save(p.b), KXERR_NONE) << side;
        KX_GfxBuffer* b;
        ASSERT_EQ(load(KXT_ReadBytes(savePath), &b), KXERR_NONE);
        EXPECT_EQ(Bytes(b->Data, b->Data + b->BufferSize), Bytes(p.b->Data, p.b->Data + p.b->BufferSize));
    }
    // A 1-bit picture is written with LZW minimum code size 2.
    Picture p(3, 1, 1);
    ASSERT_EQ(save(p.b), KXERR_NONE);
    const Bytes file = KXT_ReadBytes(savePath);
    // Offset 29 is the byte after the 13-byte header, the 6-byte table of a 1-bit picture and the
    // 10-byte descriptor, where the LZW minimum code size sits.
    EXPECT_EQ(file[13 + 6 + 10], 2);
}

TEST_F(GifTest, TrueColourPicturesSaveAsLosslessTiles) {
    for (uint32_t w : {1u, 5u, 16u, 17u, 33u, 61u}) {
        // Widths 1, 5, 16, 17, 33 and 61 get heights 2, 6, 17, 17, 15 and 5, so rows and columns
        // both cross the 16-pixel tile edge.
        const uint32_t h = w == 17 ? 17 : 1 + w % 19;
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        Picture p(w, h, 24, w);
        ASSERT_EQ(save(p.b), KXERR_NONE);
        KX_GfxBuffer* b;
        ASSERT_EQ(load(KXT_ReadBytes(savePath), &b), KXERR_NONE);
        ASSERT_EQ(b->Width, w);
        ASSERT_EQ(b->Height, h);
        EXPECT_EQ(rgbOf(b), Bytes(p.b->Data, p.b->Data + p.b->BufferSize));
    }
    // 17 x 17: four tiles 16x16, 1x16, 16x1, 1x1; the global table is the first tile's.
    Picture p(17, 17, 24, 9);
    ASSERT_EQ(save(p.b, 0), KXERR_NONE);
    const Bytes f = KXT_ReadBytes(savePath);
    // 0x87 in the screen byte: a global table of 2^(7+1) = 256 entries, colour resolution and sort
    // bits 0.
    EXPECT_EQ(f[10], 0x87);
    // The global table begins with the colours of the first 16 pixels, in order.
    EXPECT_EQ(Bytes(f.begin() + 13, f.begin() + 13 + 48), Bytes(p.b->Data, p.b->Data + 48));
    std::vector<std::array<uint32_t, 4>> tiles;
    // Each tile is ',' and 9 descriptor bytes, a 768-byte local table, the minimum code size, then
    // sub-blocks up to the zero terminator; the loop stops at anything that is not ',', so an
    // extension between tiles would end the walk early.
    size_t pos = 13 + 768;
    while (pos < f.size() && f[pos] == ',') {
        const uint8_t* d = &f[pos + 1];
        tiles.push_back({uint32_t(d[0] | d[1] << 8), uint32_t(d[2] | d[3] << 8), uint32_t(d[4] | d[5] << 8),
                         uint32_t(d[6] | d[7] << 8)});
        // Every tile, the first included, carries its own 256-entry local table.
        EXPECT_EQ(d[8], 0x87);
        pos += 1 + 9 + 768 + 1;
        while (f[pos] != 0) pos += f[pos] + 1;
        ++pos;
    }
    // The walk ends exactly at the trailer, so only tiles follow the global table.
    EXPECT_EQ(pos, f.size() - 1);
    EXPECT_EQ(f.back(), ';');
    // 16 x 16 tiles, at most 256 colours each, laid left to right and then top to bottom.
    const std::vector<std::array<uint32_t, 4>> want = {{0, 0, 16, 16}, {16, 0, 1, 16}, {0, 16, 16, 1}, {16, 16, 1, 1}};
    EXPECT_EQ(tiles, want);
}

// Saves a 4-bit picture under each mix of settings and buffer alpha, then reads the byte after the
// 16-entry global table: a transparency extension with the chosen index, or the descriptor when
// none is written.
TEST_F(GifTest, TransparencyOnlyIn89a) {
    struct Case {
        uint32_t subFormat;
        const char* on;
        const char* index;
        int bufferIndex;  // -1: no alpha in the buffer
        int written;      // -1: no extension
    } cases[] = {
        {1, "ON", "5", -1, 5},    {1, "on", "0", 9, 0},     {0, "ON", "5", 9, -1},    {1, "OFF", "5", -1, -1},
        {1, "ON", "256", -1, -1}, {1, "ON", "-1", 9, 9},    {1, "ON", nullptr, -1, -1}, {1, "ON", "", -1, -1},
    };
    // Traced from the table: the index setting wins over the buffer's (0 over 9), -1 falls back to
    // the buffer's 9, and 256, an empty or absent index, OFF or sub format 0 give no extension.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.subFormat << " " << c.on << " " << (c.index ? c.index : "-"));
        delete cfg;
        cfg = nullptr;
        set("GIF89A_TRANSPARENCY", c.on);
        if (c.index) set("GIF89A_TRANSPARENT_COLOR", c.index);
        Picture p(4, 4, 4);
        // Version 3 with single-colour alpha, as the loaded transparent picture above reports.
        if (c.bufferIndex >= 0) {
            p.b->Version = 3;
            p.b->AlphaType = KXALPHA_SINGLECOLOR;
            KXSUP_SetAlphaIndex(p.b, c.bufferIndex);
        }
        ASSERT_EQ(save(p.b, c.subFormat), KXERR_NONE);
        const Bytes f = KXT_ReadBytes(savePath);
        // 13 header bytes and a 16-entry global table of 48 bytes.
        const size_t at = 13 + 48;
        if (c.written < 0) {
            EXPECT_EQ(f[at], ',');
        } else {
            // Flags 1: transparency flag set, disposal 0; the delay is 0.
            EXPECT_EQ(Bytes(f.begin() + at, f.begin() + at + 8), (Bytes{0x21, 0xF9, 4, 1, 0, 0, uint8_t(c.written), 0}));
        }
    }
}

// Each refusal must leave an existing out.gif holding 'old', so it comes before the file is
// opened; saving without a buffer and into a missing directory follow.
TEST_F(GifTest, WriterRefusalsComeBeforeTheFileIsTouched) {
    Picture pal(4, 4, 8), rgb(4, 4, 24);
    Picture wide(1, 1, 8);
    KX_GfxBuffer* big = nullptr;
    // One column past the 65535 a descriptor's 16-bit width can hold.
    ASSERT_EQ(KXF_NewImage(&big, ONEPLANE, 65536, 1, 8, 8, true), KXERR_NONE);
    Picture deep(2, 2, 8);
    deep.b->ColorDepth = 12;
    Picture ham(4, 4, 6);
    ham.b->ViewMode = KXVIEWMODE_HAM;
    Picture mixed(4, 4, 8);
    mixed.b->ColorDepth = 24;  // 24 bits promised, one byte per pixel held

    struct Case {
        const char* name;
        KX_GfxBuffer* b;
        int32_t mode;
        bool tiledOff;
        uint32_t result;
    } cases[] = {
        {"clipboard mode", pal.b, KXIO_CLIPBOARD, false, KXERR_NOTSUPPORTED},
        {"24 bits, tiles off", rgb.b, KXIO_FILE, true, KXERR_NO24BIT},
        {"depth 12", deep.b, KXIO_FILE, false, KXERR_NOTSUPPORTED},
        {"HAM", ham.b, KXIO_FILE, false, KXERR_NOHAM},
        {"wider than 65535", big, KXIO_FILE, false, KXERR_FILEREQUIREMENTS},
        {"depth and pixel size disagree", mixed.b, KXIO_FILE, false, KXERR_NOTSUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delete cfg;
        cfg = nullptr;
        set("TILED_SAVING", c.tiledOff ? "off" : "ON");
        // The old content is put back before each case.
        const std::string out = write(Bytes{'o', 'l', 'd'}, "out.gif");
        reset();
        gif->SetSaveName(out.c_str());
        gif->SetGfxBuffer(c.b);
        gif->SetIOMode(c.mode);
        EXPECT_EQ(gif->Save(), c.result);
        EXPECT_EQ(KXT_ReadBytes(dir + "out.gif"), (Bytes{'o', 'l', 'd'}));
        // File mode is restored so the next case and the checks after the loop start from it.
        gif->SetIOMode(KXIO_FILE);
    }
    KXSUP_FreeGfxBuffer(big);
    gif->Reset();
    // After Reset no buffer is set, and Save refuses.
    EXPECT_EQ(gif->Save(), KXERR_NOTSUPPORTED);  // no buffer
    gif->SetGfxBuffer(pal.b);
    const std::string noDir = dir + "no/such/dir/x.gif";
    gif->SetSaveName(noDir.c_str());
    // The directory does not exist, which is reported as no destination file.
    EXPECT_EQ(gif->Save(), KXERR_NODESTFILE);
}

// A save that cannot be written completely returns KXERR_IO, keeps the old file and leaves nothing
// else in the directory; both the palette path and the tiled 24-bit path are tried.
TEST_F(GifTest, FailedWriteReportsIoAndKeepsTheOldFile) {
    Picture p(300, 300, 8, 5);
    Picture t(64, 64, 24, 5);
    for (KX_GfxBuffer* b : {p.b, t.b}) {
        write(Bytes{'o', 'l', 'd'}, "out.gif");
        struct rlimit old;
        getrlimit(RLIMIT_FSIZE, &old);
        struct rlimit small = old;
        // A file size limit of 1000 bytes, far below either encoded picture.
        small.rlim_cur = 1000;
        // With SIGXFSZ ignored, writing past the limit fails the write instead of ending the
        // process.
        signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &small);
        const uint32_t r = save(b);
        // Restored right after the save, so only the save runs under the limit.
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_EQ(r, KXERR_IO);
        EXPECT_EQ(KXT_ReadBytes(dir + "out.gif"), (Bytes{'o', 'l', 'd'}));
        // Only out.gif may remain: no partial or temporary file is left beside it.
        for (auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) {
                EXPECT_EQ(e.path().filename(), "out.gif");
            }
    }
}
