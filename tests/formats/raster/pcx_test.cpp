// kxoPCX: files of netpbm, ImageMagick and GraphicsMagick load pixel for
// pixel; hand-built headers for the refusals, the grey ramp, padded lines
// and runs across lines; the writer through our reader, pcxtoppm and
// ImageMagick, its exact bytes, its refusals, the safe save and damaged input.
#include <gtest/gtest.h>

#include "formats/raster/kxoPCX.h"
#include "cross_checks.h"
#include "module_io.h"
#include "raster_pixels.h"
#include "support/robustness.h"
#include "tiny_load.h"
#include "write_failure.h"

using namespace kxt;

namespace {

std::vector<uint8_t> header(uint32_t version, uint32_t encoding, uint32_t bits, uint32_t planes, uint32_t w, uint32_t h,
                            uint32_t lineBytes) {
    std::vector<uint8_t> v(128, 0);
    v[0] = 10;
    v[1] = (uint8_t)version;
    v[2] = (uint8_t)encoding;
    v[3] = (uint8_t)bits;
    v[8] = (uint8_t)(w - 1), v[9] = (uint8_t)((w - 1) >> 8);
    v[10] = (uint8_t)(h - 1), v[11] = (uint8_t)((h - 1) >> 8);
    for (int i = 0; i < 48; ++i) v[16 + i] = (uint8_t)(i * 5);
    v[65] = (uint8_t)planes;
    v[66] = (uint8_t)lineBytes, v[67] = (uint8_t)(lineBytes >> 8);
    return v;
}

struct FixtureCase {
    const char* Name;
    uint32_t Depth;
    uint32_t Type;
};

TEST(Pcx, FilesOfOtherProgramsLoadLikePcxtoppm) {
    const FixtureCase cases[] = {
        {"netpbm_1plane", 1, BITPLANE}, {"netpbm_2planes", 2, BITPLANE}, {"netpbm_3planes", 3, BITPLANE},
        {"netpbm_4planes", 4, BITPLANE}, {"netpbm_8bit", 8, ONEPLANE},    {"netpbm_24bit", 24, ONEPLANE},
        {"im_8bit", 8, ONEPLANE},        {"im_24bit", 24, ONEPLANE},      {"im_bilevel", 24, ONEPLANE},
        {"gm_8bit", 8, ONEPLANE},        {"gm_24bit", 24, ONEPLANE},
        // Both header colours black: the standard black and white.
        {"pillow_1bit", 1, BITPLANE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Loaded l;
        LoadFile<kxoPCX>(Fixture(std::string("pcx/") + c.Name + ".pcx"), l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(l.Buffer->ColorDepth, c.Depth);
        EXPECT_EQ(l.Buffer->Type, c.Type);
        EXPECT_EQ(l.SubFormat, 0u);
        EXPECT_EQ(l.Warning, 0u);
        Rgb want;
        ASSERT_TRUE(ReadNetpbm(Fixture(std::string("pcx/") + c.Name + ".ppm"), want));
        EXPECT_EQ(Compare(ToRgb(l.Buffer), want), "");
    }
}

TEST(Pcx, HeaderRefusals) {
    std::vector<uint8_t> cut = header(5, 1, 8, 1, 4, 4, 4);
    cut.resize(100);
    std::vector<uint8_t> notPcx = header(5, 1, 8, 1, 4, 4, 4);
    notPcx[0] = 11;
    struct {
        const char* Name;
        std::vector<uint8_t> File;
        uint32_t Err;
    } cases[] = {
        {"version 1", header(1, 1, 8, 1, 4, 4, 4), KXERR_FILEREQUIREMENTS},
        {"version 4", header(4, 1, 8, 1, 4, 4, 4), KXERR_FILEREQUIREMENTS},
        {"version 6", header(6, 1, 8, 1, 4, 4, 4), KXERR_FILEREQUIREMENTS},
        {"encoding 2", header(5, 2, 8, 1, 4, 4, 4), KXERR_FILEREQUIREMENTS},
        {"4 bits in one plane", header(5, 1, 4, 1, 4, 4, 2), KXERR_FILEREQUIREMENTS},
        {"five bit planes", header(5, 1, 1, 5, 8, 4, 1), KXERR_FILEREQUIREMENTS},
        {"two 8-bit planes", header(5, 1, 8, 2, 4, 4, 4), KXERR_FILEREQUIREMENTS},
        // Lines shorter than the row: (w + 7) / 8 for planes, w for bytes.
        {"plane line too short", header(5, 1, 1, 4, 17, 4, 2), KXERR_FILEREQUIREMENTS},
        {"8-bit line too short", header(5, 1, 8, 1, 40, 4, 39), KXERR_FILEREQUIREMENTS},
        {"24-bit line too short", header(5, 0, 8, 3, 40, 4, 20), KXERR_FILEREQUIREMENTS},
        {"header cut", cut, KXERR_EOF},
        {"not a PCX", notPcx, KXERR_FILEREQUIREMENTS},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Loaded l;
        LoadBytes<kxoPCX>(c.File, l);
        EXPECT_EQ(l.Err, c.Err);
        EXPECT_EQ(l.Buffer, nullptr);
    }
    // Versions 1 and 4 are still recognised as PCX; the manufacturer byte is not.
    EXPECT_EQ(Recognises<kxoPCX>(header(1, 1, 8, 1, 4, 4, 4)), 1u);
    EXPECT_EQ(Recognises<kxoPCX>(header(4, 1, 8, 1, 4, 4, 4)), 1u);
    EXPECT_EQ(Recognises<kxoPCX>(notPcx), 0u);
    EXPECT_EQ(Recognises<kxoPCX>({10}), 1u);  // missing bytes count as 0
}

TEST(Pcx, PalettesOfTheVersions) {
    // Version 3 carries no colours: the fixed-step grey ramp, white last.
    std::vector<uint8_t> v3 = header(3, 0, 1, 4, 8, 1, 1);
    PutBytes(v3, {0x80, 0x80, 0x80, 0x80});
    Loaded l;
    LoadBytes<kxoPCX>(v3, l);
    ASSERT_EQ(l.Err, KXERR_NONE);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(l.Buffer->Palette[3 * i], i * 16) << i;
    EXPECT_EQ(l.Buffer->Palette[45], 255);
    // Pixel 0 has all four planes set: index 15.
    EXPECT_EQ(ToRgb(l.Buffer).Pix[0], 255);

    // Version 5, 4 planes: the header's colour table.
    std::vector<uint8_t> v5 = header(5, 0, 1, 4, 8, 1, 1);
    PutBytes(v5, {0, 0, 0, 0});
    Loaded m;
    LoadBytes<kxoPCX>(v5, m);
    ASSERT_EQ(m.Err, KXERR_NONE);
    EXPECT_EQ(std::vector<uint8_t>(m.Buffer->Palette, m.Buffer->Palette + 48), std::vector<uint8_t>(v5.begin() + 16, v5.begin() + 64));

    // 8 bits: the last 768 bytes; a file too short for them gets the ramp.
    std::vector<uint8_t> v8 = header(5, 0, 8, 1, 2, 1, 2);
    PutBytes(v8, {1, 2, 12});
    for (int i = 0; i < 768; ++i) v8.push_back((uint8_t)(255 - i % 256));
    Loaded n;
    LoadBytes<kxoPCX>(v8, n);
    ASSERT_EQ(n.Err, KXERR_NONE);
    EXPECT_EQ(n.Warning, 0u);
    EXPECT_EQ(n.Buffer->Palette[3], 252);
    EXPECT_EQ(n.Buffer->Data[1], 2);
    // Without room for the table the picture is not shown as complete.
    std::vector<uint8_t> bare = header(5, 0, 8, 1, 2, 1, 2);
    PutBytes(bare, {1, 2});
    Loaded o;
    LoadBytes<kxoPCX>(bare, o);
    ASSERT_EQ(o.Err, KXERR_NONE);
    EXPECT_EQ(o.Warning, KXERR_EOF);
    EXPECT_EQ(o.Buffer->Palette[3 * 7], 7);
}

// A 1- to 4-bit file whose header colours for its depth are all one colour
// (Pillow's 1-bit files give both black) gets the first 2^depth of the
// standard 16 colours; two that differ, in any channel, keep the header's.
// Every index appears in the picture. pcxtoppm reads the rows marked as we
// do; in the others it looks at more entries than the depth reaches, or,
// for 16, past them (GraphicsMagick gives 1-bit files with equal colours
// black and white too, and keeps the header's for more bits).
TEST(Pcx, HeaderColoursThatAreAllOneGiveTheStandardColours) {
    static const uint8_t standard[48] = {0,   0,  0,  255, 255, 255, 0,   170, 0,  0,   170, 170,
                                         170, 0,  0,  170, 0,   170, 170, 170, 0,  170, 170, 170,
                                         85,  85, 85, 85,  85,  255, 85,  255, 85, 85,  255, 255,
                                         255, 85, 85, 255, 85,  255, 255, 255, 85, 255, 255, 255};
    // n entries of one colour, then distinct ones.
    auto oneThenOthers = [](uint32_t n, std::vector<uint8_t> rgb) {
        std::vector<uint8_t> c;
        for (uint32_t i = 0; i < 16; ++i) {
            if (i < n) PutBytes(c, rgb);
            else PutBytes(c, {(uint8_t)(i * 37 + 101), (uint8_t)(i * 53 + 7), (uint8_t)(i * 11 + 200)});
        }
        return c;
    };
    auto changed = [](std::vector<uint8_t> c, size_t at, uint8_t v) {
        c[at] = v;
        return c;
    };
    std::vector<uint8_t> pillow(24, 0);
    pillow.resize(48, 255);
    const std::vector<uint8_t> grey = {10, 20, 30};
    struct Case {
        const char* Name;
        uint32_t Planes;
        std::vector<uint8_t> Colours;  // the header's 16
        bool Standard;
        bool Netpbm;
    };
    const Case cases[] = {
        {"1 bit, both black, the rest white (Pillow)", 1, pillow, true, true},
        {"1 bit, both one grey", 1, oneThenOthers(2, grey), true, false},
        {"2 bits, all 16 one grey", 2, oneThenOthers(16, grey), true, true},
        {"2 bits, the 4 one grey", 2, oneThenOthers(4, grey), true, false},
        {"3 bits, the 8 black", 3, oneThenOthers(8, {0, 0, 0}), true, false},
        {"4 bits, all black", 4, std::vector<uint8_t>(48, 0), true, true},
        {"4 bits, all one grey", 4, oneThenOthers(16, grey), true, false},
        {"1 bit, two colours, the rest black", 1, changed(std::vector<uint8_t>(48, 0), 3, 1), false, true},
        {"2 bits, the last blue differs", 2, changed(oneThenOthers(16, grey), 11, 31), false, true},
        {"4 bits, the last red differs", 4, changed(std::vector<uint8_t>(48, 0), 45, 1), false, true},
    };
    CrossChecks others;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // 16 x 2 pixels, pixel x of index x mod 2^planes; run-length coded,
        // as pcxtoppm reads only those.
        std::vector<uint8_t> f = header(2, 1, 1, c.Planes, 16, 2, 2);
        std::copy(c.Colours.begin(), c.Colours.end(), f.begin() + 16);
        const uint32_t n = 1u << c.Planes;
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t p = 0; p < c.Planes; ++p)
                for (uint32_t half = 0; half < 2; ++half) {
                    uint8_t b = 0;
                    for (uint32_t x = 0; x < 8; ++x)
                        if ((((8 * half + x) % n) >> p) & 1) b |= (uint8_t)(0x80 >> x);
                    if (b >= 0xC0) f.push_back(0xC1);
                    f.push_back(b);
                }
        const uint8_t* colours = c.Standard ? standard : c.Colours.data();
        Rgb want;
        want.W = 16;
        want.H = 2;
        for (uint32_t i = 0; i < 32; ++i) want.Pix.insert(want.Pix.end(), colours + 3 * (i % 16 % n), colours + 3 * (i % 16 % n) + 3);
        Loaded l;
        LoadBytes<kxoPCX>(f, l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(l.Warning, 0u);
        EXPECT_EQ(l.Buffer->ColorDepth, c.Planes);
        EXPECT_EQ(Compare(ToRgb(l.Buffer), want), "");
        if (c.Netpbm) {
            const std::string p = others.path('c' + std::to_string(&c - cases) + ".pcx");
            WriteAll(p, f);
            others.command(c.Name, "pcxtoppm", "pcxtoppm " + p + " > " + p + ".ppm", p + ".ppm", want);
        }
    }
    ASSERT_TRUE(KXT_HaveTools({"pcxtoppm"}));
    others.run();
}

// The 256-colour table is taken from the file's last 768 bytes in any
// case; when the byte before them is not 12, or the pixels needed some of
// those 769 bytes, the table is not there (cut off, or never written) and
// the load says the picture is incomplete. The pixels stay as decoded.
TEST(Pcx, MissingColourTableLoadsWithWarning) {
    std::vector<uint8_t> table;
    for (int i = 0; i < 768; ++i) table.push_back((uint8_t)(255 - i % 256));
    std::vector<uint8_t> noise(32 * 32);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = (uint8_t)(i * 7 + 1);
    struct Case {
        const char* Name;
        std::vector<uint8_t> Head;    // header
        std::vector<uint8_t> Pixels;  // the data as the picture holds them
        std::vector<uint8_t> Data;    // what follows the header
        uint32_t Warning;
        bool TableIsLast768;          // the palette is the file's last 768 bytes
    };
    auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> v;
        for (const auto& p : parts) PutBytes(v, p);
        return v;
    };
    std::vector<uint8_t> halfTable(table.begin(), table.begin() + 400);
    const Case cases[] = {
        {"raw pixels, 12, table", header(5, 0, 8, 1, 2, 1, 2), {1, 2}, cat({{1, 2, 12}, table}), 0, true},
        {"padding between pixels and table", header(5, 0, 8, 1, 2, 1, 2), {1, 2}, cat({{1, 2, 0, 0, 0, 12}, table}), 0,
         true},
        {"run-length pixels, 12, table", header(5, 1, 8, 1, 3, 1, 3), {5, 5, 12}, cat({{0xC2, 5, 12, 12}, table}), 0,
         true},
        {"raw pixels without a table", header(5, 0, 8, 1, 32, 32, 32), noise, noise, KXERR_EOF, true},
        {"byte before the table not 12", header(5, 0, 8, 1, 2, 1, 2), {1, 2}, cat({{1, 2, 0}, table}), KXERR_EOF, true},
        // The marker is there, but it is the last pixel.
        {"run-length pixels ending in 12, table without its own 12", header(5, 1, 8, 1, 3, 1, 3), {5, 5, 12},
         cat({{0xC2, 5, 12}, table}), KXERR_EOF, true},
        {"table cut in half", header(5, 0, 8, 1, 32, 32, 32), noise, cat({noise, {12}, halfTable}), KXERR_EOF, true},
        {"table cut to less than 768 bytes of data", header(5, 0, 8, 1, 2, 1, 2), {1, 2}, cat({{1, 2, 12}, halfTable}),
         KXERR_EOF, false},
        // Files without colours are whole without a table.
        {"version 3, no table", header(3, 0, 8, 1, 32, 32, 32), noise, noise, 0, false},
        {"16 colours in the header", header(5, 0, 1, 4, 8, 1, 1), {1, 2, 3, 4}, {1, 2, 3, 4}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> file = cat({c.Head, c.Data});
        Loaded l;
        LoadBytes<kxoPCX>(file, l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(l.Warning, c.Warning);
        EXPECT_EQ(std::vector<uint8_t>(l.Buffer->Data, l.Buffer->Data + c.Pixels.size()), c.Pixels);
        if (c.TableIsLast768) {
            EXPECT_EQ(std::vector<uint8_t>(l.Buffer->Palette, l.Buffer->Palette + 768), std::vector<uint8_t>(file.end() - 768, file.end()));
        }
    }
}

// Whole files of ImageMagick (run-length and raw), GraphicsMagick, netpbm
// and Pillow load as ImageMagick (Pillow's: as Pillow) reads them and with
// no warning; the 256-colour ones cut anywhere in their table keep every
// pixel index and load with the warning.
TEST(Pcx, WholeFilesOfOtherProgramsLoadWithoutWarningAndCutTablesWarn) {
    ASSERT_TRUE(KXT_HaveTools({"convert-im6.q16", "mogrify-im6.q16", "gm", "ppmtopcx"}));
    ASSERT_TRUE(HavePillow());
    CrossChecks others;
    const std::string src = others.path("src.ppm");
    ASSERT_TRUE(Shell("convert-im6.q16 -size 37x23 gradient:red-blue -swirl 200 -colors 200 " + src));
    struct Maker {
        const char* Name;
        std::string Command;  // writes the file; empty: a Pillow snippet
        std::string Pillow;
        bool Table;           // a 256-colour file
    };
    auto out = [&](const char* name) { return others.path(std::string(name) + ".pcx"); };
    const std::vector<Maker> makers = {
        {"im_rle", "convert-im6.q16 " + src + " -type palette " + out("im_rle"), "", true},
        {"im_raw", "convert-im6.q16 " + src + " -type palette -compress none " + out("im_raw"), "", true},
        {"im_rgb", "convert-im6.q16 " + src + " " + out("im_rgb"), "", false},
        {"gm", "gm convert " + src + " -type palette " + out("gm"), "", true},
        {"netpbm", "ppmtopcx -8bit " + src + " > " + out("netpbm"), "", true},
        {"pillow_p", "", "Image.open('" + src + "').convert('P').save('" + out("pillow_p") + "')", true},
        {"pillow_l", "", "Image.open('" + src + "').convert('L').save('" + out("pillow_l") + "')", true},
        {"pillow_rgb", "", "Image.open('" + src + "').save('" + out("pillow_rgb") + "')", false},
    };
    std::vector<std::string> commands, snippets;
    for (const Maker& m : makers) {
        if (!m.Command.empty()) commands.push_back(m.Command);
        else snippets.push_back(m.Pillow);
    }
    const std::vector<int> made = KXT_RunEach(commands), pillowMade = RunPillowEach(snippets);
    size_t ci = 0, pi = 0;
    for (const Maker& m : makers) {
        SCOPED_TRACE(m.Name);
        if ((m.Command.empty() ? pillowMade[pi++] : made[ci++]) != 0) {
            ADD_FAILURE() << "the program did not write its file";
            continue;
        }
        const std::vector<uint8_t> whole = KXT_ReadBytes(out(m.Name));
        ASSERT_GT(whole.size(), 128u);
        Loaded w;
        LoadBytes<kxoPCX>(whole, w);
        ASSERT_EQ(w.Err, KXERR_NONE);
        EXPECT_EQ(w.Warning, 0u);
        if (m.Command.empty()) others.pillow(m.Name, out(m.Name), ToRgb(w.Buffer));
        else others.magick(m.Name, out(m.Name), "-depth 8", "ppm", ToRgb(w.Buffer));
        if (!m.Table) continue;
        ASSERT_EQ(whole[whole.size() - 769], 12);
        const std::vector<uint8_t> pixels(w.Buffer->Data, w.Buffer->Data + w.Buffer->BufferSize);
        for (size_t cut : {1, 300, 768, 769}) {
            SCOPED_TRACE("table cut by " + std::to_string(cut));
            Loaded l;
            LoadBytes<kxoPCX>(std::vector<uint8_t>(whole.begin(), whole.end() - (long)cut), l);
            ASSERT_EQ(l.Err, KXERR_NONE);
            EXPECT_EQ(l.Warning, KXERR_EOF);
            EXPECT_EQ(std::vector<uint8_t>(l.Buffer->Data, l.Buffer->Data + l.Buffer->BufferSize), pixels);
        }
    }
    others.run();
}

TEST(Pcx, LinePaddingRunsAcrossLinesAndShortData) {
    // Width 3, lines of 4: the padding byte of each line is dropped. The
    // second row's run of 5 passes the line end and goes on in the third.
    std::vector<uint8_t> f = header(5, 1, 8, 1, 3, 3, 4);
    PutBytes(f, {1, 2, 3, 99, 0xC5, 7, 4, 5, 6, 12});
    f.resize(f.size() + 768, 0);  // the colour table
    Loaded l;
    LoadBytes<kxoPCX>(f, l);
    ASSERT_EQ(l.Err, KXERR_NONE);
    EXPECT_EQ(std::vector<uint8_t>(l.Buffer->Data, l.Buffer->Data + 9), (std::vector<uint8_t>{1, 2, 3, 7, 7, 7, 7, 4, 5}));

    EXPECT_EQ(l.Warning, 0u);

    // A raw 24-bit row is three plane lines; raw data cut short cannot
    // describe the picture.
    std::vector<uint8_t> g = header(5, 0, 8, 3, 2, 2, 2);
    PutBytes(g, {10, 11, 20, 21, 30, 31, 40, 41, 50, 51, 60, 61});
    Loaded m;
    LoadBytes<kxoPCX>(g, m);
    ASSERT_EQ(m.Err, KXERR_NONE);
    EXPECT_EQ(std::vector<uint8_t>(m.Buffer->Data, m.Buffer->Data + 12),
              (std::vector<uint8_t>{10, 20, 30, 11, 21, 31, 40, 50, 60, 41, 51, 61}));
    g.pop_back();
    Loaded cut;
    LoadBytes<kxoPCX>(g, cut);
    EXPECT_EQ(cut.Err, KXERR_EOF);
    EXPECT_EQ(cut.Buffer, nullptr);

    // Run-length data that end early keep the rows they have, leave zeros
    // after them and say the picture is incomplete.
    std::vector<uint8_t> e = header(5, 1, 8, 1, 3, 3, 4);
    PutBytes(e, {1, 2, 3, 99, 5});
    Loaded n;
    LoadBytes<kxoPCX>(e, n);
    ASSERT_EQ(n.Err, KXERR_NONE);
    EXPECT_EQ(n.Warning, KXERR_EOF);
    EXPECT_EQ(std::vector<uint8_t>(n.Buffer->Data, n.Buffer->Data + 9), (std::vector<uint8_t>{1, 2, 3, 5, 0, 0, 0, 0, 0}));
}

// A few bytes that declare a huge picture are refused as short before the
// picture is made (a run gives at most 63 bytes for 2); runs that really
// describe a large picture still load.
TEST(Pcx, TinyFilesNeverCostTheirDeclaredPicture) {
    std::vector<uint8_t> rle = header(5, 1, 8, 1, 65535, 7540, 65535);  // 494 MB
    for (int i = 0; i < 27; ++i) PutBytes(rle, {0xFF, 1});
    ASSERT_EQ(rle.size(), 182u);
    std::vector<uint8_t> raw = header(5, 0, 8, 3, 65535, 1000, 65535);
    raw.resize(182, 3);
    std::vector<uint8_t> planes = header(2, 1, 1, 4, 65535, 60000, 8192);
    for (int i = 0; i < 27; ++i) PutBytes(planes, {0xFF, 0x55});
    // 1000 x 1000 of runs of 63 (and a last one of the rest), the palette after them.
    std::vector<uint8_t> runs = header(5, 1, 8, 1, 1000, 1000, 1000);
    for (uint32_t y = 0; y < 1000; ++y) {
        for (uint32_t x = 0; x + 63 <= 1000; x += 63) PutBytes(runs, {0xFF, (uint8_t)(y & 0x3F)});
        PutBytes(runs, {0xC0 | 1000 % 63, (uint8_t)(y & 0x3F)});
    }
    runs.push_back(12);
    runs.resize(runs.size() + 768, 0);
    const std::vector<TinyCase> cases = {
        {"182 bytes of runs for 494 MB", rle, KXERR_EOF},
        {"182 bytes raw for 196 MB", raw, KXERR_EOF},
        {"bit planes for 1.9 GB", planes, KXERR_EOF},
        {"runs that fill 1 MB", runs, KXERR_NONE},
    };
    ExpectTinyLoads<kxoPCX>(cases, "tiny.pcx");
    Loaded l;
    LoadBytes<kxoPCX>(runs, l);
    ASSERT_EQ(l.Err, KXERR_NONE);
    EXPECT_EQ(l.Buffer->Data[999 * 1000 + 999], 999 & 0x3F);
}

TEST(Pcx, ReadersSurviveDamagedFiles) {
    for (const char* f : {"netpbm_1plane", "netpbm_4planes", "netpbm_8bit", "netpbm_24bit", "im_24bit"})
        KXT_CheckReaderRobustness("kxoPCX", Fixture(std::string("pcx/") + f + ".pcx"));
}

// ---- writer ------------------------------------------------------------------------

TEST(Pcx, WriterRoundTripsThroughOurReaderPcxtoppmAndImageMagick) {
    EXPECT_TRUE(KXT_HaveTools({"pcxtoppm", "mogrify-im6.q16"}));
    CrossChecks others;
    for (uint32_t depth : {1u, 2u, 4u, 6u, 8u, 24u}) {
        for (uint32_t w : {1u, 2u, 3u, 5u, 7u, 8u, 9u, 13u, 16u, 17u, 31u, 64u}) {
            const std::string where = "depth " + std::to_string(depth) + " width " + std::to_string(w);
            SCOPED_TRACE(where);
            const std::string p = others.path("rt_" + std::to_string(depth) + "_" + std::to_string(w) + ".pcx");
            KX_GfxBuffer* img = MakeImage(w, 5, depth);
            if (w == 64) memset(img->Data, 1, img->BufferSize);  // packs
            const Rgb want = ToRgb(img);
            const uint32_t saved = SaveTo<kxoPCX>(img, p).Err;
            KXSUP_FreeGfxBuffer(img);
            ASSERT_EQ(saved, KXERR_NONE);
            Loaded l;
            LoadFile<kxoPCX>(p, l);
            ASSERT_EQ(l.Err, KXERR_NONE);
            EXPECT_EQ(l.Buffer->ColorDepth, depth <= 4 ? 4u : depth <= 8 ? 8u : 24u);
            EXPECT_EQ(Compare(ToRgb(l.Buffer), want), "") << "our reader";
            // pcxtoppm reads run-length files only.
            if (KXT_ReadBytes(p)[2] == 1) others.command(where, "pcxtoppm", "pcxtoppm " + p + " > " + p + ".ppm", p + ".ppm", want);
            others.magick(where, p, "-depth 8", "ppm", want);
        }
    }
    others.run();
}

TEST(Pcx, WriterBytes) {
    const std::string p = TempPath("bytes.pcx");
    {
        // A 1-bit picture: four planes, planes 1 to 3 zero, two colours in the header.
        KX_GfxBuffer* img = MakeImage(16, 2, 1);
        Saved s = SaveTo<kxoPCX>(img, p);
        ASSERT_EQ(s.Err, KXERR_NONE);
        ASSERT_GE(s.File.size(), 128u);
        EXPECT_EQ(s.File[1], 2);
        EXPECT_EQ(s.File[3], 1);
        EXPECT_EQ(s.File[65], 4);
        EXPECT_EQ(s.File[66], 2);
        EXPECT_EQ(std::vector<uint8_t>(s.File.begin() + 16, s.File.begin() + 22), std::vector<uint8_t>(img->Palette, img->Palette + 6));
        EXPECT_EQ(std::vector<uint8_t>(s.File.begin() + 22, s.File.begin() + 64), std::vector<uint8_t>(42, 0));
        Loaded l;
        LoadFile<kxoPCX>(p, l);
        ASSERT_EQ(l.Err, KXERR_NONE);
        EXPECT_EQ(l.Buffer->Type, (uint32_t)BITPLANE);
        const uint32_t bpl = l.Buffer->BytesPerLine;
        for (uint32_t i = bpl * 2; i < bpl * 2 * 4; ++i) EXPECT_EQ(l.Buffer->Data[i], 0) << i;
        KXSUP_FreeGfxBuffer(img);
    }
    {
        // Line x x x y and a literal 0xC5, on a 40-row picture that packs.
        // Fifteen equal bytes follow: a run of 14 and the last one alone.
        KX_GfxBuffer* img = MakeImage(20, 40, 8);
        for (uint32_t y = 0; y < 40; ++y) {
            memcpy(img->Data + 20 * y, "\x10\x10\x10\x20\xC5", 5);
            memset(img->Data + 20 * y + 5, 0x33, 15);
        }
        Saved s = SaveTo<kxoPCX>(img, p);
        ASSERT_EQ(s.Err, KXERR_NONE);
        EXPECT_EQ(s.File[1], 5);
        EXPECT_EQ(s.File[2], 1);
        EXPECT_EQ(std::vector<uint8_t>(s.File.begin() + 128, s.File.begin() + 137),
                  (std::vector<uint8_t>{0xC2, 0x10, 0x10, 0x20, 0xC1, 0xC5, 0xCE, 0x33, 0x33}));
        ASSERT_EQ(s.File.size(), 128 + 40 * 9 + 769u);
        EXPECT_EQ(s.File[128 + 360], 12);
        KXSUP_FreeGfxBuffer(img);
    }
    {
        // Noise does not pack: written raw with encoding 0 and read back as such.
        KX_GfxBuffer* img = MakeImage(9, 4, 8);
        for (uint32_t i = 0; i < img->BufferSize; ++i) img->Data[i] = (uint8_t)(0xC0 + (i * 7) % 60);
        Saved s = SaveTo<kxoPCX>(img, p);
        ASSERT_EQ(s.Err, KXERR_NONE);
        EXPECT_EQ(s.File[2], 0);
        EXPECT_EQ(s.File.size(), 128 + 36 + 769u);
        Loaded l;
        LoadFile<kxoPCX>(p, l);
        EXPECT_EQ(Compare(ToRgb(l.Buffer), ToRgb(img)), "");
        KXSUP_FreeGfxBuffer(img);
    }
    {
        // 24 bits: always raw, three planes.
        KX_GfxBuffer* img = MakeImage(4, 4, 24);
        memset(img->Data, 0, img->BufferSize);
        Saved s = SaveTo<kxoPCX>(img, p);
        ASSERT_EQ(s.Err, KXERR_NONE);
        EXPECT_EQ(s.File[2], 0);
        EXPECT_EQ(s.File[65], 3);
        EXPECT_EQ(s.File.size(), 128 + 48u);
        KXSUP_FreeGfxBuffer(img);
    }
    unlink(p.c_str());
}

TEST(Pcx, SaveRefusesBeforeTouchingTheFile) {
    const std::string p = TempPath("refuse.pcx");
    struct {
        const char* Name;
        uint32_t W, H, Depth;
        uint32_t ViewMode;
        uint32_t Err;
    } cases[] = {
        {"48 bits", 2, 2, 48, 0, KXERR_NOTSUPPORTED},
        {"16 bits", 2, 2, 24, 0, KXERR_NOTSUPPORTED},  // depth field set to 16 below
        {"wider than the 16-bit field", 65536, 1, 8, 0, KXERR_FILEREQUIREMENTS},
        {"taller than the 16-bit field", 1, 65536, 24, 0, KXERR_FILEREQUIREMENTS},
        {"HAM", 2, 2, 6, 0x800, KXERR_NOHAM},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        KX_GfxBuffer* img = MakeImage(c.W, c.H, c.Depth);
        if (std::string(c.Name) == "16 bits") img->ColorDepth = 16;
        img->ViewMode = c.ViewMode;
        EXPECT_EQ(SaveOverOld<kxoPCX>(img, p), c.Err);
        KXSUP_FreeGfxBuffer(img);
    }
    unlink(p.c_str());
}

TEST(Pcx, FailedWriteGivesIoAndKeepsTheOldFile) {
    for (uint32_t depth : {4u, 8u, 24u}) {
        KX_GfxBuffer* img = MakeImage(300, 300, depth);
        kxoPCX pcx;
        EXPECT_EQ(SaveUnderFileSizeLimit(&pcx, img, "full.pcx"), KXERR_IO) << depth;
        KXSUP_FreeGfxBuffer(img);
    }
}

}  // namespace
