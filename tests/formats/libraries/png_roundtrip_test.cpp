// Every kind of image the PNG writer makes: written, checked by pngcheck,
// read back by netpbm's pngtopnm and by our reader, pixel for pixel, over
// widths 1 to 17 and a prime, plain and interlaced.
#include "png_helpers.h"

namespace {

using namespace pngtest;

// Each kind says how Build dresses up the picture that MakeImage returns. Rgb48Marked is the one
// kind whose buffer carries a byte-order mark. The two Trns kinds are palette pictures: TrnsIndex
// has single-colour transparency and TrnsTable has a per-index table.
enum Kind { Palette, Grey, Rgb24, Rgb48, Rgba24, Rgba48, Rgb48Marked, TrnsIndex, TrnsTable };

// depth is the picture's ColorDepth. fileBitDepth is what PNG can store for it: palette depths 3,
// 5 and 7 round up to the next allowed depth of 4 or 8, and 48-bit pictures store 16 bits per
// sample.
struct Case {
    const char* name;
    Kind kind;
    uint32_t depth;
    uint32_t fileBitDepth;  // what the IHDR must say
};

// Each entry becomes one instantiated test named after its name field, so the names must be unique
// and usable as test-name suffixes.
const Case kCases[] = {
    {"pal1", Palette, 1, 1},    {"pal2", Palette, 2, 2},     {"pal3", Palette, 3, 4},   {"pal4", Palette, 4, 4},
    {"pal5", Palette, 5, 8},    {"pal7", Palette, 7, 8},     {"pal8", Palette, 8, 8},   {"grey", Grey, 8, 8},
    {"rgb24", Rgb24, 24, 8},    {"rgb48", Rgb48, 48, 16},    {"rgba24", Rgba24, 24, 8}, {"rgba48", Rgba48, 48, 16},
    {"rgb48v4", Rgb48Marked, 48, 16}, {"trns1", TrnsIndex, 4, 4}, {"trnsT", TrnsTable, 2, 2},
};

Buffer Build(const Case& c, uint32_t w, uint32_t h) {
    Buffer b = MakeImage(c.depth, w, h, c.kind == Rgb48Marked ? 4 : 1);
    if (c.kind == Grey) {
        // A grey ramp maps index i to (i, i, i), and the GRAY flag marks the picture as grey for
        // the writer.
        for (int i = 0; i < 256; ++i) memset(b->Palette + i * 3, i, 3);
        KXSUP_AddGfxBufferFlags(b.get(), KXGFXF_GRAY, 1);
    }
    if (c.kind == Rgba24 || c.kind == Rgba48) AddAlpha(b.get());
    if (c.kind == Rgb48Marked) KXSUP_SetGfxBufferEndianess(b.get(), 2);  // little-endian, marked
    if (c.kind == TrnsIndex) {
        // Single-colour and table alpha types only count from buffer version 3 on; Alpha below
        // treats any earlier version as opaque.
        KXSUP_SetGfxBufferVersion(b.get(), 3);
        b->AlphaType = KXALPHA_SINGLECOLOR;
        KXSUP_SetAlphaIndex(b.get(), 3);
    }
    if (c.kind == TrnsTable) {
        KXSUP_SetGfxBufferVersion(b.get(), 3);
        // One byte per palette index: 255 (opaque) by default, indices 0 and 2 transparent and
        // index 3 at half. A depth-2 picture uses only indices 0 to 3, so every value in the table
        // is exercised.
        auto* t = static_cast<uint8_t*>(AllocVec(256, MEMF_ANY));
        memset(t, 255, 256);
        t[0] = 0;
        t[2] = 0;
        t[3] = 128;
        b->AlphaType = KXALPHA_MULTICOLOR;
        b->AlphaData = t;
    }
    return b;
}

// Returns channel c (0 red, 1 green, 2 blue) of pixel i. Palette pictures go through their palette
// and 24-bit pictures are read directly. Anything else is read as 16-bit words in host order,
// which is why both sides of each 48-bit comparison are converted to little-endian first.
uint32_t Sample(const KX_GfxBuffer* b, uint32_t i, int c) {
    if (b->ColorDepth <= 8) return b->Palette[b->Data[i] * 3 + c];
    if (b->ColorDepth == 24) return b->Data[i * 3 + c];
    return reinterpret_cast<const uint16_t*>(b->Data)[i * 3 + c];  // host order
}

// 0xFFFF stands for "no alpha". It is returned for buffers before version 3 and for unknown types,
// so two opaque buffers compare equal. Single-colour transparency gives 0 or 255, and a table is
// looked up by the pixel's index.
uint32_t Alpha(const KX_GfxBuffer* b, uint32_t i) {
    if (b->Version < 3) return 0xFFFF;
    switch (b->AlphaType) {
        case KXALPHA_CHANNEL8: return KXSUP_AlphaBytes(b)[i];
        case KXALPHA_CHANNEL16: return static_cast<const uint16_t*>(b->AlphaData)[i];
        case KXALPHA_SINGLECOLOR: return b->Data[i] == KXSUP_AlphaIndex(b) ? 0 : 255;
        case KXALPHA_MULTICOLOR: return KXSUP_AlphaBytes(b)[b->Data[i]];
        default: return 0xFFFF;
    }
}

// Decides both the -alphapam flag for pngtopnm and whether its output's alpha is checked.
bool HasAlpha(const Case& c) { return c.kind == Rgba24 || c.kind == Rgba48 || c.kind == TrnsIndex || c.kind == TrnsTable; }

// pngtopnm's output against the image written: the colours, and where the
// image has alpha, the alpha samples of its PAM (-alphapam gives both from
// one run).
void CheckWithNetpbm(const Case& c, const KX_GfxBuffer* b, const std::string& pnmPath) {
    Pnm got;
    ASSERT_TRUE(ParsePnm(KXT_ReadBytes(pnmPath), &got));
    ASSERT_EQ(got.width, b->Width);
    ASSERT_EQ(got.height, b->Height);
    const uint32_t n = b->Width * b->Height;
    for (uint32_t i = 0; i < n; ++i) {
        // Colours are compared at the picture's own precision: 8-bit values for palette and 24-bit
        // pictures, 16-bit values for 48-bit ones. pngtopnm's output therefore has to keep the
        // file's sample width.
        for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(got.rgb[i * 3 + ch], Sample(b, i, ch)) << c.name << " px " << i;
    }
    if (HasAlpha(c)) {
        // The PAM must carry exactly one alpha sample per pixel.
        ASSERT_EQ(got.alpha.size(), n);
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(got.alpha[i], Alpha(b, i)) << c.name << " alpha " << i;
    }
}

void CheckWithOurReader(const Case& c, const KX_GfxBuffer* b, const std::string& path) {
    Png reader;
    ASSERT_EQ(reader.Load(path), KXERR_NONE) << c.name;
    KX_GfxBuffer* got = reader.Image();
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->Width, b->Width);
    ASSERT_EQ(got->Height, b->Height);
    // The reader must return the written depth, so a 3-bit palette picture, stored with 4 bits in
    // the file, has to come back as 3 bits.
    ASSERT_EQ(got->ColorDepth, b->ColorDepth) << c.name;
    if (b->ColorDepth == 48) {
        // Loaded big-endian as the file stores it, and marked so.
        EXPECT_EQ(KXSUP_GetGfxBufferEndianess(got), (uint32_t)KXENDIAN_BIG);
        // After Save the written buffer was converted back to little-endian, so converting here
        // lets Sample read both buffers in the same order.
        ASSERT_EQ(KXSUP_ConvertGfxBufferEndianess(got, KXENDIAN_LITTLE), KXERR_NONE);
    }
    const uint32_t n = b->Width * b->Height;
    for (uint32_t i = 0; i < n; ++i) {
        for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(Sample(got, i, ch), Sample(b, i, ch)) << c.name << " px " << i;
        // Alpha is checked for every kind, including opaque ones, where both sides must report
        // 0xFFFF.
        ASSERT_EQ(Alpha(got, i), Alpha(b, i)) << c.name << " alpha " << i;
    }
    if (b->ColorDepth <= 8) {
        // The indices must be identical, not only the colours they map to, so a reader that
        // rebuilt or reordered the palette fails here.
        EXPECT_EQ(memcmp(got->Data, b->Data, n), 0);
    }
}

class PngRoundTrip : public ::testing::TestWithParam<Case> {};

// Every file is written and read back by our reader first; pngcheck then
// takes them all at once and pngtopnm runs on each within one shell.
TEST_P(PngRoundTrip, WidthsOneToSeventeenAndAPrime) {
    const Case& c = GetParam();
    // EXPECT rather than ASSERT: the absence of a tool is reported, but the writer and reader
    // checks still run.
    EXPECT_TRUE(KXT_HaveTools({"pngcheck", "pngtopnm"}));
    // Keeps each picture alive until pngtopnm's output is compared with it after the loop.
    struct Written {
        std::string trace, path;
        Buffer image;
    };
    std::vector<Written> files;
    for (const char* interlaced : {"OFF", "ON"}) {
        // Widths 1 to 17 cover every remainder modulo 8, which decides where 1-, 2- and 4-bit rows
        // end inside a byte and how wide the interlace passes are.
        for (uint32_t w : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 31u}) {
            const std::string trace = std::string(c.name) + " width " + std::to_string(w) + " interlaced " + interlaced;
            SCOPED_TRACE(trace);
            Buffer b = Build(c, w, 5);
            const std::string path = TempPath(std::string(c.name) + "_" + std::to_string(w) + interlaced + ".png");
            // A fresh writer for each save, so the interlace setting applies only to this file.
            Png writer(Settings{{"SAVE_INTERLACED", interlaced}});
            ASSERT_EQ(writer.Save(b.get(), path), KXERR_NONE);
            // A buffer that can carry its byte order leaves big-endian.
            if (c.kind == Rgb48Marked) {
                EXPECT_EQ(KXSUP_GetGfxBufferEndianess(b.get()), (uint32_t)KXENDIAN_BIG);
                ASSERT_EQ(KXSUP_ConvertGfxBufferEndianess(b.get(), KXENDIAN_LITTLE), KXERR_NONE);
            }
            const auto bytes = KXT_ReadBytes(path);
            // 33 bytes are the 8-byte signature plus the 25-byte IHDR chunk (4 length, 4 type, 13
            // data, 4 CRC). Offset 24 is the bit-depth byte: 8 for the signature, 4 for the
            // length, 4 for the type, then 4 each for width and height.
            ASSERT_GT(bytes.size(), 33u);
            EXPECT_EQ(bytes[24], c.fileBitDepth);  // IHDR bit depth
            CheckWithOurReader(c, b.get(), path);
            // The picture kept here, already back in little-endian for Rgb48Marked, is the
            // reference for the netpbm comparison.
            files.push_back({trace, path, std::move(b)});
        }
    }
    std::string all;
    std::vector<std::string> commands;
    for (const Written& f : files) {
        all += " " + f.path;
        // Each command writes its output beside its PNG, so outputs line up with files by index,
        // and KXT_RunEach's statuses are read in that same order.
        commands.push_back("pngtopnm " + std::string(HasAlpha(c) ? "-alphapam " : "") + f.path + " > " + f.path + ".pnm");
    }
    const std::string report = TempPath(std::string(c.name) + ".pngcheck");
    // One pngcheck run covers every file; its report is shown only on failure and then removed.
    EXPECT_EQ(RunTool("pngcheck -q" + all + " > " + report), 0) << KXT_ReadFile(report);
    remove(report.c_str());
    const std::vector<int> status = KXT_RunEach(commands);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].trace);
        // A failed pngtopnm run stops this file's check before output that may not exist is
        // parsed.
        ASSERT_EQ(status[i], 0);
        CheckWithNetpbm(c, files[i].image.get(), files[i].path + ".pnm");
    }
    // Files are removed only after every check has passed, since a failing ASSERT returns early
    // and leaves them.
    for (const Written& f : files) {
        remove(f.path.c_str());
        remove((f.path + ".pnm").c_str());
    }
}

// The fourth argument names each instance after its case, e.g.
// Kinds/PngRoundTrip.WidthsOneToSeventeenAndAPrime/pal3.
INSTANTIATE_TEST_SUITE_P(Kinds, PngRoundTrip, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// A 24-bit image's 16-bit map is narrowed, a 48-bit image's 8-bit map
// widened; the same writer saving another image uses that image's map.
TEST(PngWrite, AlphaMapsOfTheOtherWidthAndASecondSave) {
    const std::string path = TempPath("alpha.png");
    // One writer serves all three rounds, so the last round shows that the 48-bit picture and map
    // of round 1 do not carry over.
    Png w;
    for (int round = 0; round < 3; ++round) {
        // The rounds are 24 bits with a 16-bit map, 48 bits with an 8-bit map, then 24 bits with
        // an 8-bit map.
        const uint32_t depth = round == 1 ? 48 : 24;
        Buffer img = MakeImage(depth, 6, 5);
        AddAlpha(img.get());
        // 30 is the pixel count of the 6 x 5 picture.
        const uint32_t n = 30;
        std::vector<uint16_t> want(n);
        if (round == 0) {  // give it a 16-bit map instead
            auto* a16 = static_cast<uint16_t*>(AllocVec(n * 2, MEMF_ANY));
            // Each 8-bit value a becomes a * 257, so 255 becomes 65535, and narrowing by division
            // gives a back exactly; want holds the original bytes.
            for (uint32_t i = 0; i < n; ++i) a16[i] = (uint16_t)(KXSUP_AlphaBytes(img.get())[i] * 257);
            for (uint32_t i = 0; i < n; ++i) want[i] = KXSUP_AlphaBytes(img.get())[i];
            FreeVec(img->AlphaData);
            img->AlphaData = a16;
            img->AlphaType = KXALPHA_CHANNEL16;
        } else {  // and these an 8-bit map
            auto* a8 = static_cast<uint8_t*>(AllocVec(n, MEMF_ANY));
            for (uint32_t i = 0; i < n; ++i) a8[i] = (uint8_t)(i * 8);
            // i * 8 stays below 256 for i up to 29 (largest 232). A 48-bit file stores it widened
            // by 257, e.g. 232 * 257 = 59624.
            for (uint32_t i = 0; i < n; ++i) want[i] = (uint16_t)(depth == 48 ? i * 8 * 257 : i * 8);
            FreeVec(img->AlphaData);
            img->AlphaData = a8;
            img->AlphaType = KXALPHA_CHANNEL8;
        }
        ASSERT_EQ(w.Save(img.get(), path), KXERR_NONE);
        Png r;
        ASSERT_EQ(r.Load(path), KXERR_NONE);
        KX_GfxBuffer* got = r.Image();
        ASSERT_EQ(got->ColorDepth, depth);
        if (depth == 48) {
            // The picture is converted before its map is read, as in CheckWithOurReader.
            ASSERT_EQ(KXSUP_ConvertGfxBufferEndianess(got, KXENDIAN_LITTLE), KXERR_NONE);
        }
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(Alpha(got, i), want[i]) << depth << " " << i;
    }
    remove(path.c_str());
}

// The reader takes every size the writer writes: a picture taller than
// libpng's default limit of a million rows comes back whole.
TEST(PngWrite, TallerThanAMillionRowsComesBack) {
    const uint32_t height = 2097163;
    // Width 1 at depth 8 makes each row one byte, so the memcmp over height bytes covers the whole
    // picture.
    Buffer b = MakeImage(8, 1, height);
    const std::string path = TempPath("tall.png");
    Png w;
    ASSERT_EQ(w.Save(b.get(), path), KXERR_NONE);
    EXPECT_TRUE(KXT_HaveTools({"pngcheck"}));
    EXPECT_EQ(RunTool("pngcheck -q " + path + " >/dev/null"), 0);
    Png r;
    ASSERT_EQ(r.Load(path), KXERR_NONE);
    KX_GfxBuffer* got = r.Image();
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->Width, 1u);
    ASSERT_EQ(got->Height, height);
    EXPECT_EQ(memcmp(got->Data, b->Data, height), 0);
    // The loaded picture is reset before the second Load, so the null Image() afterwards comes
    // from that load alone.
    r.obj.Reset();
    // Within the library's size limit only.
    KXSUP_SetSizeLimit(height - 1);
    EXPECT_EQ(r.Load(path), KXERR_NOMEMORY);
    EXPECT_EQ(r.Image(), nullptr);
    // Restores the default so the lowered limit cannot affect later tests.
    KXSUP_ResetSizeLimit();
    remove(path.c_str());
}

TEST(PngWrite, ProgressCountsRowsOrPasses) {
    Buffer b = MakeImage(24, 3, 20);
    const std::string path = TempPath("progress.png");
    for (const char* interlaced : {"OFF", "ON"}) {
        Png writer(Settings{{"SAVE_INTERLACED", interlaced}});
        // Static because the callback lambda captures nothing and so can reach only a static.
        static std::vector<uint32_t> seen;
        seen.clear();
        writer.obj.SetProgress([](KXProgress* p, uintptr_t) { seen.push_back(p->Percent); }, 0);
        ASSERT_EQ(writer.Save(b.get(), path), KXERR_NONE);
        // Without interlacing, 20 rows report at rows 0, 8 and 16: 0, 40 and 80 percent.
        // Interlaced, there is one report after each of the first six of Adam7's seven passes, 100
        // * k / 7 truncated: 14, 28, 42, 57, 71, 85.
        if (strcmp(interlaced, "OFF") == 0)
            EXPECT_EQ(seen, (std::vector<uint32_t>{0, 40, 80}));
        else
            EXPECT_EQ(seen, (std::vector<uint32_t>{14, 28, 42, 57, 71, 85}));
    }
    remove(path.c_str());
}

}  // namespace
