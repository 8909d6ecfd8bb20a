// PNGs written by netpbm and ImageMagick load with the pixels of the
// netpbm image they were made from, under each depth setting; palette
// transparency and palette-depth reduction from crafted files; grey and
// palette transparency kept through a load and a save, against netpbm;
// RGB colour keys kept, against Pillow and ImageMagick.
#include "png_helpers.h"

namespace {

using namespace pngtest;

// One row of the tool-made test: the netpbm source to make (colour or grey, and its maxval), the
// command that turns it into a PNG, the reader settings, and the shape and sample scale the loaded
// buffer must have.
struct ToolCase {
    const char* name;
    bool colour;
    uint32_t maxval;
    const char* tool;  // %s in, %s out
    Settings settings;
    uint32_t depth;     // loaded ColorDepth
    // Picks how the check reads a pixel back: 8 looks each index up in the palette, 24 takes one
    // byte per channel, and anything else takes two big-endian bytes per channel.
    uint32_t pixelBits;
    bool grey;
    int shift;  // loaded sample = file sample >> shift (16-bit stripped to 8)
};

// Each command has a space after the program name, which the test cuts off to check that the
// program is installed. The "rgb16as24lc" row repeats "rgb16as24" with a lower-case setting name,
// so both spellings of the key are exercised. Only rows whose setting narrows 16-bit samples to 8
// have shift 8.
const ToolCase kToolCases[] = {
    {"rgb8", true, 255, "pnmtopng -force %s > %s", {}, 24, 24, false, 0},
    {"rgb8i", true, 255, "pnmtopng -force -interlace %s > %s", {}, 24, 24, false, 0},
    {"rgb16", true, 65535, "pnmtopng -force %s > %s", {}, 48, 48, false, 0},
    {"rgb16i", true, 65535, "pnmtopng -force -interlace %s > %s", {}, 48, 48, false, 0},
    {"rgb16as24", true, 65535, "pnmtopng -force %s > %s", {{"COLORDEPTH", "24"}}, 24, 24, false, 8},
    {"rgb16as24lc", true, 65535, "pnmtopng -force %s > %s", {{"colordepth", "24"}}, 24, 24, false, 8},
    {"grey8", false, 255, "pnmtopng -force %s > %s", {}, 8, 8, true, 0},
    {"grey8as24", false, 255, "pnmtopng -force %s > %s", {{"GRAYDEPTH8", "24"}}, 24, 24, true, 0},
    {"grey8as24i", false, 255, "pnmtopng -force -interlace %s > %s", {{"GRAYDEPTH8", "24"}}, 24, 24, true, 0},
    {"grey16", false, 65535, "pnmtopng -force %s > %s", {}, 48, 48, true, 0},
    {"grey16i", false, 65535, "pnmtopng -force -interlace %s > %s", {}, 48, 48, true, 0},
    {"grey16as8", false, 65535, "pnmtopng -force %s > %s", {{"GRAYDEPTH16", "8"}}, 8, 8, true, 8},
    {"grey16im", false, 65535, "convert-im6.q16 %s -define png:color-type=0 -define png:bit-depth=16 PNG:%s", {}, 48, 48, true, 0},
    {"rgb8im", true, 255, "convert-im6.q16 %s PNG24:%s", {}, 24, 24, false, 0},
};

// Grey maxval 3 files are 2-bit greys: loaded expanded to 8 bits.
TEST(PngRead, TwoBitGreyIsExpanded) {
    // Byte 24 of a PNG is the IHDR bit depth: 8 signature bytes, then the chunk length, the chunk
    // type, the width and the height, each 4 bytes. So this checks that pnmtopng really wrote a
    // 2-bit file before the reader is tried on it.
    ASSERT_TRUE(KXT_HaveTools({"pnmtopng"}));
    const std::string pnm = TempPath("g2.pgm"), png = TempPath("g2.png");
    ASSERT_TRUE(KXT_WriteBytes(pnm, MakePnm(false, 7, 3, 3, [](uint32_t i) { return i; })));
    ASSERT_EQ(RunTool("pnmtopng " + pnm + " > " + png), 0);
    ASSERT_EQ(KXT_ReadBytes(png)[24], 2);
    Png r;
    ASSERT_EQ(r.Load(png), KXERR_NONE);
    const KX_GfxBuffer* b = r.Image();
    ASSERT_EQ(b->ColorDepth, 8u);
    // The check expects pixel i to hold i modulo 4, widened by 255 / 3 = 85. For example, pixel 6
    // gives 2 * 85 = 170.
    for (uint32_t i = 0; i < 21; ++i) EXPECT_EQ(b->Data[i], (i % 4) * 85);
    remove(pnm.c_str());
    remove(png.c_str());
}

// An empty fixture, needed so the cases in kToolCases can be handed to the test as parameters.
class PngFromTools : public ::testing::TestWithParam<ToolCase> {};

TEST_P(PngFromTools, LoadsThePixelsOfTheSource) {
    const ToolCase& c = GetParam();
    // The program name is the text before the first space in the command, such as "pnmtopng" or
    // "convert-im6.q16".
    const std::string tool(c.tool, strchr(c.tool, ' '));
    ASSERT_TRUE(KXT_HaveTools({tool.c_str()}));
    const uint32_t w = 13, h = 7;
    const std::string pnm = TempPath(std::string(c.name) + (c.colour ? ".ppm" : ".pgm"));
    const std::string png = TempPath(std::string(c.name) + ".png");
    // The generator multiplies the pixel number and shifts it, so neighbouring samples differ. How
    // the value is fitted to maxval is left to MakePnm.
    const auto source = MakePnm(c.colour, w, h, c.maxval, [](uint32_t i) { return i * 2654435761u >> 7; });
    ASSERT_TRUE(KXT_WriteBytes(pnm, source));
    // As long as the temporary folder's path makes it.
    std::string command(strlen(c.tool) + pnm.size() + png.size(), '\0');
    // snprintf may write size() + 1 bytes because a std::string keeps room for its terminator. The
    // string is then cut to the length snprintf reports.
    command.resize(snprintf(command.data(), command.size() + 1, c.tool, pnm.c_str(), png.c_str()));
    ASSERT_EQ(RunTool(command), 0) << command;
    Pnm expected;
    // The expected samples come from parsing the same bytes that were given to the tool, not from
    // the PNG.
    ASSERT_TRUE(ParsePnm(source, &expected));

    Png r(c.settings);
    ASSERT_EQ(r.Load(png), KXERR_NONE);
    KX_GfxBuffer* b = r.Image();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->ColorDepth, c.depth);
    EXPECT_EQ(b->PixelBits, c.pixelBits);
    EXPECT_EQ(KXSUP_IsGrayBuffer(b) != 0, c.grey);
    if (c.depth == 48) {
        // A 48-bit buffer must be marked big-endian, because the loop below builds each 16-bit
        // sample with the high byte first.
        EXPECT_EQ(KXSUP_GetGfxBufferEndianess(b), (uint32_t)KXENDIAN_BIG);
    }
    for (uint32_t i = 0; i < w * h; ++i) {
        for (int ch = 0; ch < 3; ++ch) {
            // With shift 8, a 16-bit file sample 0xABCD must load as 0xAB, the high byte.
            const uint32_t want = expected.rgb[i * 3 + ch] >> c.shift;
            uint32_t got;
            if (c.pixelBits == 8) {
                // Pictures loaded at 8 bits are palette-indexed: each byte is an index, and its
                // colour is three palette bytes, one per channel.
                got = b->Palette[b->Data[i] * 3 + ch];
            } else if (c.pixelBits == 24) {
                got = b->Data[i * 3 + ch];
            } else {
                const uint8_t* s = b->Data + (i * 3 + ch) * 2;
                got = (uint32_t)(s[0] << 8 | s[1]);  // big-endian as marked
            }
            ASSERT_EQ(got, want) << c.name << " px " << i << " ch " << ch;
        }
    }
    remove(pnm.c_str());
    remove(png.c_str());
}

// The last argument names each instantiation after its case, so a failure reports, say,
// "Tools/PngFromTools.rgb16i". The names contain only letters and digits, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Tools, PngFromTools, ::testing::ValuesIn(kToolCases),
                         [](const ::testing::TestParamInfo<ToolCase>& i) { return std::string(i.param.name); });

// RGBA and grey-alpha files from ImageMagick, plain and interlaced.
TEST(PngRead, AlphaFromImageMagick) {
    ASSERT_TRUE(KXT_HaveTools({"convert-im6.q16"}));
    const uint32_t w = 11, h = 6;
    // The PAM header's WIDTH and HEIGHT must match w and h, or the pixel bytes appended below
    // would not fill the picture.
    std::string pam = "P7\nWIDTH 11\nHEIGHT 6\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::vector<uint8_t> src(pam.begin(), pam.end());
    std::vector<uint8_t> px(w * h * 4);
    // Each byte wraps modulo 256, so alpha takes many values. For example, i = 9 gives 262, stored
    // as 6.
    for (size_t i = 0; i < px.size(); ++i) px[i] = (uint8_t)(i * 29 + 1);
    src.insert(src.end(), px.begin(), px.end());
    const std::string in = TempPath("rgba.pam");
    ASSERT_TRUE(KXT_WriteBytes(in, src));
    // One ImageMagick output form: the extra command-line arguments, the reader settings, and
    // whether the file must be grey with alpha (colour type 4) instead of RGBA (colour type 6).
    struct Variant {
        const char* args;
        Settings settings;
        bool greyFile;
    };
    const Variant variants[] = {
        {"PNG32:", {}, false},
        {"-interlace PNG PNG32:", {}, false},
        {"-colorspace Gray -depth 8 -define png:color-type=4 PNG:", {{"GRAYDEPTH8", "24"}}, true},
        {"-colorspace Gray -depth 8 -define png:color-type=4 -interlace PNG PNG:", {{"GRAYDEPTH8", "24"}}, true},
        {"-colorspace Gray -depth 8 -define png:color-type=4 PNG:", {}, true},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.args);
        const std::string out = TempPath("rgba.png");
        ASSERT_EQ(RunTool("convert-im6.q16 " + in + " " + v.args + out), 0);
        const auto file = KXT_ReadBytes(out);
        // Over 28 bytes, so byte 28, the IHDR interlace method, can be read.
        ASSERT_GT(file.size(), 28u);
        ASSERT_EQ(file[24], 8);                      // bit depth
        ASSERT_EQ(file[25], v.greyFile ? 4 : 6);     // colour type
        // Interlace method 1 is expected exactly when the arguments ask for interlacing.
        ASSERT_EQ(file[28], strstr(v.args, "interlace") ? 1 : 0);
        // What the file holds, as an independent program decodes it.
        ASSERT_EQ(RunTool("convert-im6.q16 " + out + " -depth 8 RGBA:" + out + ".rgba"), 0);
        const auto rgba = KXT_ReadBytes(out + ".rgba");
        // The RGBA dump must hold exactly four bytes per pixel, or the indexing below would run
        // past its end.
        ASSERT_EQ(rgba.size(), (size_t)w * h * 4);
        Png r(v.settings);
        ASSERT_EQ(r.Load(out), KXERR_NONE);
        const KX_GfxBuffer* b = r.Image();
        // Grey with alpha is 24-bit whatever GRAYDEPTH8 says: 8-bit grey
        // would have to drop the alpha.
        ASSERT_EQ(b->PixelBits, 24u);
        ASSERT_EQ(b->AlphaType, (uint32_t)KXALPHA_CHANNEL8);
        for (uint32_t i = 0; i < w * h; ++i) {
            for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(b->Data[i * 3 + ch], rgba[i * 4 + ch]) << i;
            // Alpha is not stored in Data. It lives in its own array with one byte per pixel,
            // which KXSUP_AlphaBytes returns.
            ASSERT_EQ(KXSUP_AlphaBytes(b)[i], rgba[i * 4 + 3]) << i;
        }
        remove(out.c_str());
        remove((out + ".rgba").c_str());
    }
    remove(in.c_str());
}

// Palette files: depth reduced to what the palette needs, tRNS kinds.
TEST(PngRead, PaletteDepthAndTransparency) {
    struct Case {
        const char* name;
        int bitDepth;
        int entries;
        std::vector<uint8_t> trns;
        uint32_t depth;
        uint32_t alphaType;
        uint32_t index;
    };
    // depth is the bit count the reader must reduce the palette to. Five entries need 3 bits, 2
    // entries need 1, and 200 need 8. A tRNS table with a single fully clear entry and every other
    // entry opaque becomes SINGLECOLOR with that entry's index. Any other table becomes
    // MULTICOLOR.
    const Case cases[] = {
        {"5 of 16", 4, 5, {}, 3, 0, 0},
        {"2 of 256", 8, 2, {}, 1, 0, 0},
        {"200 of 256", 8, 200, {}, 8, 0, 0},
        {"two clear", 4, 16, {0, 255, 128, 0}, 4, KXALPHA_MULTICOLOR, 0},
        {"one clear", 4, 16, {255, 255, 255, 255, 255, 255, 255, 0}, 4, KXALPHA_SINGLECOLOR, 7},
        {"half only", 4, 16, {128, 128}, 4, KXALPHA_MULTICOLOR, 0},
        {"one clear beside partial", 2, 4, {0, 85, 170}, 2, KXALPHA_MULTICOLOR, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath("pal.png");
        // 0x21 holds two 4-bit pixels, indices 2 and 1, both within the smallest palette of 5
        // entries.
        std::vector<uint8_t> rows(4 * 2, 0x21);  // 4-bit pixels 2, 1 / 8-bit pixel 0x21
        if (c.bitDepth == 8)
            for (auto& p : rows) p = 1;
        // Width 8 at 4 bits and 4 otherwise, height 2, so at 4 and 8 bits the picture takes the 8
        // prepared bytes.
        ASSERT_TRUE(WriteCrafted(path, c.bitDepth == 4 ? 8 : 4, 2, c.bitDepth, PNG_COLOR_TYPE_PALETTE, rows,
                                 [&](png_structp png, png_infop info) {
                                     png_color pal[256];
                                     // Entry i has green 2i, so entry 1's green is 2. The check
                                     // below uses this to confirm the palette survives depth
                                     // reduction.
                                     for (int i = 0; i < 256; ++i) pal[i] = {(uint8_t)i, (uint8_t)(i * 2), 9};
                                     png_set_PLTE(png, info, pal, c.entries);
                                     if (!c.trns.empty())
                                         png_set_tRNS(png, info, c.trns.data(), (int)c.trns.size(), nullptr);
                                 }));
        Png r;
        ASSERT_EQ(r.Load(path), KXERR_NONE);
        const KX_GfxBuffer* b = r.Image();
        EXPECT_EQ(b->ColorDepth, c.depth);
        EXPECT_EQ(b->Palette[1 * 3 + 1], 2);
        // AlphaType is only read from buffers of version 3 or later; older buffers count as having
        // no alpha.
        ASSERT_EQ(b->Version >= 3 ? b->AlphaType : 0u, c.alphaType);
        if (c.alphaType == KXALPHA_SINGLECOLOR) {
            EXPECT_EQ(KXSUP_AlphaIndex(b), c.index);
        }
        if (c.alphaType == KXALPHA_MULTICOLOR) {
            const uint8_t* t = KXSUP_AlphaBytes(b);
            // All 256 table entries are checked: those the tRNS chunk sets keep its values, and
            // every later entry must read as opaque 255.
            for (int i = 0; i < 256; ++i) EXPECT_EQ(t[i], i < (int)c.trns.size() ? c.trns[i] : 255) << i;
        }
        remove(path.c_str());
    }
}

// A loaded picture as netpbm gives it: RGB and alpha samples (opaque
// where the picture has no alpha), maxval 255 or, for 48-bit, 65535.
Pnm LoadedAsPnm(KX_GfxBuffer* b) {
    Pnm p;
    p.width = b->Width;
    p.height = b->Height;
    // A 48-bit buffer keeps 16-bit samples, so its maxval is 65535. Palette and 24-bit buffers use
    // 255.
    p.maxval = b->ColorDepth == 48 ? 65535 : 255;
    // Samples and a 16-bit map in host order (as the writer takes them).
    if (b->ColorDepth == 48) {
        // This converts b itself, not a copy. A caller that saves b afterwards hands the writer
        // the converted, little-endian buffer.
        EXPECT_EQ(KXSUP_ConvertGfxBufferEndianess(b, KXENDIAN_LITTLE), KXERR_NONE);
    }
    const uint32_t n = b->Width * b->Height;
    const uint32_t alphaType = b->Version >= 3 ? b->AlphaType : 0;
    p.rgb.resize(n * 3);
    p.alpha.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) {
            // Buffers of 8 bits or fewer hold one palette index per byte, which is looked up for
            // each channel.
            if (b->ColorDepth <= 8)
                p.rgb[i * 3 + c] = b->Palette[b->Data[i] * 3 + c];
            else if (b->ColorDepth == 24)
                p.rgb[i * 3 + c] = b->Data[i * 3 + c];
            else
                p.rgb[i * 3 + c] = reinterpret_cast<const uint16_t*>(b->Data)[i * 3 + c];
        }
        switch (alphaType) {
            case KXALPHA_CHANNEL8: p.alpha[i] = KXSUP_AlphaBytes(b)[i]; break;
            case KXALPHA_CHANNEL16: p.alpha[i] = static_cast<const uint16_t*>(b->AlphaData)[i]; break;
            // A single transparent index: only pixels holding that index are clear; all others are
            // opaque.
            case KXALPHA_SINGLECOLOR: p.alpha[i] = b->Data[i] == KXSUP_AlphaIndex(b) ? 0 : 255; break;
            // With several transparent entries, the alpha table is indexed by the pixel's palette
            // index, not by the pixel number.
            case KXALPHA_MULTICOLOR: p.alpha[i] = KXSUP_AlphaBytes(b)[b->Data[i]]; break;
            // With no alpha, every pixel is fully opaque at the picture's maxval.
            default: p.alpha[i] = p.maxval;
        }
    }
    return p;
}

// A sample of maxval `from` on the scale of maxval `to`: 16 bits become 8
// by their high byte, as the reader strips them; fewer bits widen exactly.
uint32_t Rescale(uint32_t v, uint32_t from, uint32_t to) {
    // Only 16-bit to 8-bit narrows: 0xABCD becomes 0xAB.
    if (from == 65535 && to == 255) return v >> 8;
    // Widening multiplies by the whole-number ratio of the maxvals. For example, from 3 to 255 the
    // factor is 85, so 2 becomes 170; equal maxvals give factor 1.
    return v * (to / from);
}

// Compares one picture against a reference: sizes, then every RGB and alpha sample, with the
// reference brought to the compared picture's maxval. It stops at the first mismatch.
void ExpectSamePicture(const Pnm& got, const Pnm& want, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    // Allowed pairings: the same maxval; 16 bits narrowed to 8; or a small reference maxval that
    // divides the compared one, such as 3 into 255, so Rescale's integer ratio is exact.
    ASSERT_TRUE(got.maxval == want.maxval || (want.maxval == 65535 && got.maxval == 255) ||
                (got.maxval <= 255 && got.maxval % want.maxval == 0))
        << got.maxval << " " << want.maxval;
    const size_t n = (size_t)got.width * got.height;
    ASSERT_EQ(got.alpha.size(), n);
    ASSERT_EQ(want.alpha.size(), n);
    for (size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(got.rgb[i * 3 + c], Rescale(want.rgb[i * 3 + c], want.maxval, got.maxval)) << "px " << i;
        ASSERT_EQ(got.alpha[i], Rescale(want.alpha[i], want.maxval, got.maxval)) << "alpha " << i;
    }
}

// Grey files that carry alpha (an alpha channel, or a key at 1 to 16
// bits) and palette files with partly clear entries keep their alpha when
// loaded and when saved again: the picture loaded and pngtopam's reading
// of the saved file both equal pngtopam's reading of the source. Plain
// grey stays 8-bit grey.
TEST(PngRead, TransparencyKeptThroughLoadAndSave) {
    ASSERT_TRUE(KXT_HaveTools({"pngtopam"}));
    struct Case {
        const char* name;
        int bitDepth;
        int colourType;
        // The key is taken from pixel 3 so that at least one pixel is surely transparent.
        bool key;                  // grey: a tRNS key, the grey of pixel 3
        std::vector<uint8_t> trns;  // palette: the tRNS entries
        bool interlaced;
        bool background;  // a bKGD chunk, which changes nothing
        Settings settings;
        uint32_t depth;      // loaded ColorDepth
        uint32_t alphaType;  // loaded AlphaType
    };
    // Short names keep the case table narrow.
    const int G = PNG_COLOR_TYPE_GRAY, GA = PNG_COLOR_TYPE_GRAY_ALPHA, P = PNG_COLOR_TYPE_PALETTE;
    const uint32_t A8 = KXALPHA_CHANNEL8, A16 = KXALPHA_CHANNEL16, T = KXALPHA_MULTICOLOR;
    // Grey with alpha, or with a key, loads as 24-bit with an 8-bit alpha map, or at 48 bits with
    // a 16-bit map when 16-bit samples are kept. Only plain grey stays at 8 bits. The palette
    // cases keep a depth that fits their entries: 2 bits for 4 entries, 6 for 64.
    const Case cases[] = {
        {"grey+alpha 8", 8, GA, false, {}, false, false, {}, 24, A8},
        {"grey+alpha 8 interlaced", 8, GA, false, {}, true, false, {}, 24, A8},
        {"grey+alpha 8 interlaced bKGD", 8, GA, false, {}, true, true, {}, 24, A8},
        {"grey+alpha 8 bKGD", 8, GA, false, {}, false, true, {}, 24, A8},
        {"grey+alpha 8 GRAYDEPTH8 24", 8, GA, false, {}, false, false, {{"GRAYDEPTH8", "24"}}, 24, A8},
        {"grey 1 key", 1, G, true, {}, false, false, {}, 24, A8},
        {"grey 2 key", 2, G, true, {}, false, false, {}, 24, A8},
        {"grey 4 key bKGD", 4, G, true, {}, false, true, {}, 24, A8},
        {"grey 4 key interlaced", 4, G, true, {}, true, false, {}, 24, A8},
        {"grey 8 key", 8, G, true, {}, false, false, {}, 24, A8},
        {"grey 16 key", 16, G, true, {}, false, false, {}, 48, A16},
        {"grey 16 key GRAYDEPTH16 8", 16, G, true, {}, false, false, {{"GRAYDEPTH16", "8"}}, 24, A8},
        {"grey 16 key COLORDEPTH 24", 16, G, true, {}, false, false, {{"COLORDEPTH", "24"}}, 24, A8},
        {"grey+alpha 16", 16, GA, false, {}, false, false, {}, 48, A16},
        {"grey+alpha 16 interlaced", 16, GA, false, {}, true, false, {}, 48, A16},
        {"grey+alpha 16 GRAYDEPTH16 8", 16, GA, false, {}, false, false, {{"GRAYDEPTH16", "8"}}, 24, A8},
        {"grey+alpha 16 COLORDEPTH 24", 16, GA, false, {}, false, false, {{"COLORDEPTH", "24"}}, 24, A8},
        {"palette clear and partial", 2, P, false, {0, 85, 170}, false, false, {}, 2, T},
        {"palette partial only interlaced", 8, P, false, {255, 40, 255, 200}, true, false, {}, 6, T},
        {"grey 4 plain", 4, G, false, {}, false, false, {}, 8, 0},
        {"grey 8 plain", 8, G, false, {}, false, false, {}, 8, 0},
    };
    const uint32_t w = 9, h = 5, n = w * h;
    struct Done {
        std::string name, base;  // base.png and base_saved.png, with their .pam
        Pnm loaded;
    };
    std::vector<Done> done;
    std::vector<std::string> commands;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The largest sample at the file's bit depth. For example, 4 bits give 15.
        const uint32_t max = (1u << c.bitDepth) - 1;
        const uint32_t channels = c.colourType == GA ? 2 : 1;
        // Palette size: 4 entries at 2 bits, and at 8 bits 64, capped to match the 64 colours
        // built below.
        const int entries = 1 << std::min(c.bitDepth, 6);
        auto sample = [&](uint32_t i, uint32_t ch) -> uint32_t {
            // Palette pixels cycle through every entry, so each tRNS value is seen.
            if (c.colourType == P) return i % (uint32_t)entries;
            if (ch == 0) return (uint32_t)((i * 2654435761u) >> 9) % (max + 1);
            // Pixel 0 is fully clear and pixel 1 fully opaque, so both alpha extremes are always
            // present; the rest vary.
            return i == 0 ? 0 : i == 1 ? max : (uint32_t)((i * 40503u) >> 3) % (max + 1);  // alpha
        };
        // Rows packed as the file holds them, high bits first.
        const size_t rowBytes = ((size_t)w * channels * c.bitDepth + 7) / 8;
        std::vector<uint8_t> rows(rowBytes * h, 0);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (uint32_t ch = 0; ch < channels; ++ch) {
                    const uint32_t v = sample(y * w + x, ch);
                    uint8_t* row = rows.data() + y * rowBytes;
                    // The sample's offset in bits from the start of the row, counting every
                    // channel before it.
                    const size_t bit = ((size_t)x * channels + ch) * c.bitDepth;
                    if (c.bitDepth == 16) {
                        // 16-bit samples are stored high byte first, as PNG requires.
                        row[bit / 8] = (uint8_t)(v >> 8);
                        row[bit / 8 + 1] = (uint8_t)v;
                    } else {
                        // Smaller samples are packed from the high end of the byte. For example,
                        // at 2 bits, x = 5 is at bit 10: byte 1, shifted left by 8 - 2 - 2 = 4.
                        row[bit / 8] |= (uint8_t)(v << (8 - c.bitDepth - bit % 8));
                    }
                }
        // The case's position in done makes each file name distinct.
        const std::string base = TempPath(std::to_string(done.size()) + "_alpha");
        ASSERT_TRUE(WriteCrafted(base + ".png", w, h, c.bitDepth, c.colourType, rows,
                                 [&](png_structp png, png_infop info) {
                                     png_color_16 colour{};
                                     if (c.key) {
                                         colour.gray = (png_uint_16)sample(3, 0);
                                         png_set_tRNS(png, info, nullptr, 0, &colour);
                                     }
                                     if (c.background) {
                                         // The background is white at the file's depth, and the
                                         // reader must not mix it into the result.
                                         colour.gray = (png_uint_16)max;
                                         png_set_bKGD(png, info, &colour);
                                     }
                                     if (c.colourType == P) {
                                         png_color pal[64];
                                         for (int k = 0; k < 64; ++k)
                                             pal[k] = {(uint8_t)(k * 60 + 10), (uint8_t)(200 - k * 30), (uint8_t)(k * 17)};
                                         // The tRNS array may be shorter than the palette; the
                                         // entries it leaves out stay opaque.
                                         png_set_PLTE(png, info, pal, entries);
                                         png_set_tRNS(png, info, c.trns.data(), (int)c.trns.size(), nullptr);
                                     }
                                 },
                                 c.interlaced));
        Png r(c.settings);
        ASSERT_EQ(r.Load(base + ".png"), KXERR_NONE);
        KX_GfxBuffer* b = r.Image();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->ColorDepth, c.depth);
        EXPECT_EQ(b->Version >= 3 ? b->AlphaType : 0u, c.alphaType);
        // Every grey case must load as a grey buffer, and palette cases must not.
        EXPECT_EQ(KXSUP_IsGrayBuffer(b) != 0, c.colourType != P);
        // Taken before Save: LoadedAsPnm both snapshots the picture and, for 48-bit buffers,
        // converts b to little-endian before it is saved.
        Pnm loaded = LoadedAsPnm(b);
        Png writer;
        ASSERT_EQ(writer.Save(b, base + "_saved.png"), KXERR_NONE);
        // pngtopam runs for all files at once after the loop. Each case adds two commands, source
        // first, which is the order the status check below relies on.
        commands.push_back("pngtopam -alphapam " + base + ".png > " + base + ".pam");
        commands.push_back("pngtopam -alphapam " + base + "_saved.png > " + base + "_saved.pam");
        done.push_back({c.name, base, std::move(loaded)});
    }
    // Two statuses per case: the source reading at index 2k and the saved reading at 2k + 1.
    const std::vector<int> status = KXT_RunEach(commands);
    ASSERT_EQ(status.size(), done.size() * 2);
    for (size_t k = 0; k < done.size(); ++k) {
        SCOPED_TRACE(done[k].name);
        ASSERT_EQ(status[k * 2], 0);
        ASSERT_EQ(status[k * 2 + 1], 0);
        Pnm source, saved;
        ASSERT_TRUE(ParsePnm(KXT_ReadBytes(done[k].base + ".pam"), &source));
        ASSERT_TRUE(ParsePnm(KXT_ReadBytes(done[k].base + "_saved.pam"), &saved));
        ASSERT_EQ(source.alpha.size(), (size_t)n);
        // Both the in-memory picture and pngtopam's reading of the saved file are compared against
        // the source as pngtopam reads it.
        ExpectSamePicture(done[k].loaded, source, "loaded");
        ExpectSamePicture(saved, source, "saved");
    }
    for (const Done& d : done)
        for (const char* end : {".png", ".pam", "_saved.png", "_saved.pam"}) remove((d.base + end).c_str());
}

// An 8-bit PNG as Pillow reads it into RGBA (maxval 255); false when the
// file Pillow wrote is not there or is short.
bool PillowRgba(const std::string& raw, uint32_t w, uint32_t h, Pnm* out) {
    const std::vector<uint8_t> d = KXT_ReadBytes(raw);
    const size_t n = (size_t)w * h;
    // Pillow's RGBA dump must hold exactly four bytes per pixel, so a missing or short file fails
    // here instead of being read past its end.
    if (d.size() != n * 4) return false;
    out->width = w;
    out->height = h;
    out->maxval = 255;
    out->rgb.resize(n * 3);
    out->alpha.resize(n);
    for (size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) out->rgb[i * 3 + c] = d[i * 4 + c];
        out->alpha[i] = d[i * 4 + 3];
    }
    return true;
}

// RGB files with a tRNS colour key (as optimisers write binary
// transparency) load with that colour transparent, as an 8-bit alpha map
// (16-bit for 16-bit files loaded at 48 bits, the key matched on all 16
// bits of each sample), and save it as RGBA; a key no pixel has leaves
// every pixel opaque. Loaded and saved pictures equal Pillow's RGBA
// reading of the source, or, at 16 bits, where Pillow drops the key,
// ImageMagick's.
TEST(PngRead, RgbColourKeyKeptThroughLoadAndSave) {
    ASSERT_TRUE(KXT_HaveTools({"convert"}));
    std::string python;
    // The first candidate that can import PIL is kept; the PATH lookup is tried before the fixed
    // path.
    for (const char* py : {"python3", "/usr/bin/python3"})
        if (python.empty() && RunTool(std::string(py) + " -c 'import PIL' 2>/dev/null") == 0) python = py;
    ASSERT_FALSE(python.empty()) << "Pillow missing: no python3 imports PIL (./test.sh installs python3-pil: tools/deps.sh)";
    struct Case {
        const char* name;
        const char* fixture;  // tests/fixtures/png/, or null: made here
        int bitDepth;
        uint32_t w, h;
        bool interlaced;
        bool keyShown;  // some pixels have the key colour
        Settings settings;
        uint32_t depth;  // loaded ColorDepth
        uint32_t alphaType;
    };
    const uint32_t A8 = KXALPHA_CHANNEL8, A16 = KXALPHA_CHANNEL16;
    const Settings as24 = {{"COLORDEPTH", "24"}};
    // The fixture cases are read from the source tree and are never deleted. The made cases vary
    // width, height and interlacing, so the key is matched across partial rows and every pass. The
    // "key nowhere" cases set a key that no pixel has, so every pixel must stay opaque.
    const Case cases[] = {
        {"ImageMagick 8-bit, white key, near-white kept", "rgb8-key.png", 8, 32, 32, false, true, {}, 24, A8},
        {"ImageMagick 16-bit, white key, same high bytes kept", "rgb16-key.png", 16, 24, 20, false, true, {}, 48, A16},
        {"ImageMagick 16-bit as 24", "rgb16-key.png", 16, 24, 20, false, true, as24, 24, A8},
        {"8-bit 9x5", nullptr, 8, 9, 5, false, true, {}, 24, A8},
        {"8-bit 9x5 interlaced", nullptr, 8, 9, 5, true, true, {}, 24, A8},
        {"8-bit 1x7", nullptr, 8, 1, 7, false, true, {}, 24, A8},
        {"8-bit 1x7 interlaced", nullptr, 8, 1, 7, true, true, {}, 24, A8},
        {"8-bit 17x3", nullptr, 8, 17, 3, false, true, {}, 24, A8},
        {"8-bit 31x2 interlaced", nullptr, 8, 31, 2, true, true, {}, 24, A8},
        {"8-bit key nowhere", nullptr, 8, 9, 5, false, false, {}, 24, A8},
        {"16-bit 9x5", nullptr, 16, 9, 5, false, true, {}, 48, A16},
        {"16-bit 9x5 interlaced", nullptr, 16, 9, 5, true, true, {}, 48, A16},
        {"16-bit 17x3", nullptr, 16, 17, 3, false, true, {}, 48, A16},
        {"16-bit 1x7 interlaced", nullptr, 16, 1, 7, true, true, {}, 48, A16},
        {"16-bit key nowhere", nullptr, 16, 9, 5, false, false, {}, 48, A16},
        {"16-bit 9x5 as 24", nullptr, 16, 9, 5, false, true, as24, 24, A8},
        {"16-bit 9x5 interlaced as 24", nullptr, 16, 9, 5, true, true, as24, 24, A8},
    };
    // The colours of the made files: the key first, then one that shares
    // the key's high bytes and one its low bytes (at 8 bits: one off in
    // blue), black and white.
    const uint32_t colours16[5][3] = {{0x1234, 0x5678, 0x9ABC}, {0x1299, 0x5678, 0x9ABC}, {0x3434, 0x7878, 0xBCBC},
                                      {0, 0, 0}, {0xFFFF, 0xFFFF, 0xFFFF}};
    // At 8 bits the second colour differs from the key only by one in blue, so it must stay
    // opaque.
    const uint32_t colours8[5][3] = {{10, 200, 30}, {10, 200, 31}, {200, 10, 30}, {0, 0, 0}, {255, 255, 255}};
    struct Done {
        std::string name, source, saved;
        int sourceBits, savedBits;  // the files' bit depths: Pillow reads 8, ImageMagick 16
        uint32_t w, h;
        Pnm loaded;
    };
    std::vector<Done> done;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string source;
        if (c.fixture) {
            source = std::string(KX_SOURCE_DIR) + "/tests/fixtures/png/" + c.fixture;
        } else {
            source = TempPath(std::to_string(done.size()) + "_key.png");
            // One byte per sample at 8 bits and two at 16 bits.
            const uint32_t bytes = c.bitDepth / 8;
            std::vector<uint8_t> rows((size_t)c.w * c.h * 3 * bytes);
            for (uint32_t i = 0; i < c.w * c.h; ++i) {
                // Every colour in the first five pixels, then at random.
                const uint32_t k = i < 5 ? i : ((i * 2654435761u) >> 13) % 5;
                for (uint32_t ch = 0; ch < 3; ++ch) {
                    const uint32_t v = c.bitDepth == 16 ? colours16[k][ch] : colours8[k][ch];
                    for (uint32_t b = 0; b < bytes; ++b)
                        rows[(i * 3 + ch) * bytes + b] = (uint8_t)(v >> (8 * (bytes - 1 - b)));
                }
            }
            ASSERT_TRUE(WriteCrafted(source, c.w, c.h, c.bitDepth, PNG_COLOR_TYPE_RGB, rows,
                                     [&](png_structp png, png_infop info) {
                                         png_color_16 key{};
                                         const uint32_t* k = c.bitDepth == 16 ? colours16[0] : colours8[0];
                                         // When the key is not shown, it is set to 1, 2, 3, a
                                         // colour that none of the five used colours has.
                                         key.red = (png_uint_16)(c.keyShown ? k[0] : 1);
                                         key.green = (png_uint_16)(c.keyShown ? k[1] : 2);
                                         key.blue = (png_uint_16)(c.keyShown ? k[2] : 3);
                                         png_set_tRNS(png, info, nullptr, 0, &key);
                                     },
                                     c.interlaced));
        }
        Png r(c.settings);
        ASSERT_EQ(r.Load(source), KXERR_NONE);
        KX_GfxBuffer* b = r.Image();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->ColorDepth, c.depth);
        EXPECT_EQ(b->Version >= 3 ? b->AlphaType : 0u, c.alphaType);
        EXPECT_FALSE(KXSUP_IsGrayBuffer(b));
        Pnm loaded = LoadedAsPnm(b);
        const std::string saved = TempPath(std::to_string(done.size()) + "_key_saved.png");
        Png writer;
        ASSERT_EQ(writer.Save(b, saved), KXERR_NONE);
        // RGBA at the loaded depth's samples.
        const auto file = KXT_ReadBytes(saved);
        ASSERT_GT(file.size(), 26u);
        // The saved file is 16 bits per sample for 48-bit loads and 8 bits otherwise.
        EXPECT_EQ(file[24], c.depth == 48 ? 16 : 8);
        EXPECT_EQ(file[25], PNG_COLOR_TYPE_RGB_ALPHA);
        // The saved depth read from the file decides, below, which program reads it back.
        done.push_back({c.name, source, saved, c.bitDepth, file[24], c.w, c.h, std::move(loaded)});
    }
    // Pillow once for every 8-bit file, ImageMagick for the 16-bit ones.
    std::vector<std::string> commands;
    std::vector<std::string> oracle;  // per file, where its reading lies
    // One Python process converts every 8-bit file: the file pairs are appended as arguments,
    // input then output, and the loop walks them two at a time.
    std::string pillow = python + " -c 'import sys\nfrom PIL import Image\na = sys.argv[1:]\n"
                                  "for i in range(0, len(a), 2):\n"
                                  "    open(a[i + 1], \"wb\").write(Image.open(a[i]).convert(\"RGBA\").tobytes())'";
    // Records where a file's reading will be, in order: each case adds its source, then its saved
    // file, so case k's readings are at 2k and 2k + 1. 8-bit files are added to the Pillow run as
    // .rgba; 16-bit files get their own ImageMagick PAM command.
    auto readingOf = [&](const std::string& path, int bits, const std::string& name) {
        oracle.push_back(TempPath(name + (bits == 8 ? ".rgba" : ".pam")));
        if (bits == 8) pillow += " " + path + " " + oracle.back();
        else commands.push_back("convert " + path + " -alpha on -depth 16 PAM:" + oracle.back());
    };
    for (size_t k = 0; k < done.size(); ++k) {
        readingOf(done[k].source, done[k].sourceBits, std::to_string(k) + "_key_source");
        readingOf(done[k].saved, done[k].savedBits, std::to_string(k) + "_key_saved");
    }
    // The Pillow command goes last, once all its arguments have been added.
    commands.push_back(pillow);
    const std::vector<int> status = KXT_RunEach(commands);
    for (int st : status) EXPECT_EQ(st, 0);
    auto read = [&](const std::string& where, const Done& d, Pnm* p) {
        // The .rgba suffix marks a Pillow dump, which has no header and needs the case's width and
        // height. Anything else is a PAM.
        if (where.size() > 5 && where.compare(where.size() - 5, 5, ".rgba") == 0) return PillowRgba(where, d.w, d.h, p);
        return ParsePnm(KXT_ReadBytes(where), p);
    };
    for (size_t k = 0; k < done.size(); ++k) {
        const Done& d = done[k];
        SCOPED_TRACE(d.name);
        Pnm source, saved;
        ASSERT_TRUE(read(oracle[k * 2], d, &source));
        ASSERT_TRUE(read(oracle[k * 2 + 1], d, &saved));
        ASSERT_EQ(source.alpha.size(), (size_t)d.w * d.h);
        ExpectSamePicture(d.loaded, source, "loaded");
        ExpectSamePicture(saved, source, "saved");
        size_t clear = 0;
        for (uint32_t a : source.alpha) clear += a == 0;
        // The source must have some clear pixel, unless the case's name says the key is shown
        // nowhere; this shows the key was really applied.
        EXPECT_TRUE(clear > 0 || d.name.find("nowhere") != std::string::npos) << "the source has no clear pixel";
    }
    // Temporary files are kept when any check failed, so they can be looked at. Files under
    // KX_SOURCE_DIR are fixtures and are never removed: an rfind at position 0 checks the prefix.
    if (!HasFailure()) {
        for (const Done& d : done) {
            if (d.source.rfind(std::string(KX_SOURCE_DIR), 0) != 0) remove(d.source.c_str());
            remove(d.saved.c_str());
        }
        for (const std::string& o : oracle) remove(o.c_str());
    }
}

TEST(PngRead, ProgressReportsEveryEighthRowAcrossPasses) {
    const std::string path = TempPath("prog.png");
    Buffer img = MakeImage(24, 2, 16);
    {
        Png w;
        ASSERT_EQ(w.Save(img.get(), path), KXERR_NONE);
    }
    Png r;
    // Static, because the callback is a lambda with no captures, so it can reach only variables
    // with static storage. It is cleared first in case the test body runs more than once.
    static std::vector<uint32_t> seen;
    seen.clear();
    r.obj.SetProgress([](KXProgress* p, uintptr_t) { seen.push_back(p->Percent); }, 0);
    ASSERT_EQ(r.Load(path), KXERR_NONE);
    // Exactly two reports, 0 and 50, for this picture.
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 50}));
    remove(path.c_str());
}

// The fuzz seeds come from netpbm, ImageMagick and a hand-made file with
// raw profiles (upper-case EXIF hex, zTXt IPTC, iTXt XMP); RGB colour keys
// load as alpha.
TEST(PngRead, FuzzSeedsLoad) {
    const std::string dir = std::string(KX_SOURCE_DIR) + "/fuzz/corpus/kxoPNG/";
    for (const char* name : {"grey16.png", "grey2.png", "grey2_trns.png", "greyalpha.png", "palette.png",
                             "raw_profiles.png", "rgb_interlaced.png", "rgba16.png", "rgba_interlaced.png",
                             "text_gamma.png", "rgb8_key.png", "rgb16_key.png"}) {
        Png r;
        EXPECT_EQ(r.Load(dir + name), KXERR_NONE) << name;
        ASSERT_NE(r.Image(), nullptr) << name;
        // Only raw_profiles.png is checked for its EXIF, IPTC, XMP and ICC results.
        if (strcmp(name, "raw_profiles.png") == 0) {
            ASSERT_EQ(r.obj.ExifSize, 46u);
            EXPECT_EQ(memcmp(r.obj.Exif, "Exif\0\0\0\1\2", 9), 0);
            EXPECT_EQ(r.obj.IptcSize, 26u + 7u);
            EXPECT_STREQ(reinterpret_cast<const char*>(r.obj.Xmp0), "<x:xmpmeta/>");
            EXPECT_EQ(r.obj.IccType, 1u);
        }
        // Only rgb8_key.png and rgb16_key.png match; a "16" in the name means a 16-bit alpha map
        // is expected.
        if (strncmp(name, "rgb", 3) == 0 && strstr(name, "_key")) {
            EXPECT_EQ(r.Image()->AlphaType, strstr(name, "16") ? KXALPHA_CHANNEL16 : KXALPHA_CHANNEL8) << name;
        }
        if (strcmp(name, "text_gamma.png") == 0) {
            EXPECT_STREQ(r.obj.Name, "kaxon");
            EXPECT_STREQ(r.obj.Anno, "a comment");
            EXPECT_EQ(r.obj.IccType, 3u);
        }
    }
}

}  // namespace
