// kxoGIF against independent programs: the fixtures they made load with the
// pixels they decode; every kind of file the writer makes reads back in
// netpbm's giftopnm and ImageMagick 6 pixel for pixel; files those programs
// write load here the same. A missing program fails the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/kxlib.h"
#include "formats/raster/kxoGIF.h"
#include "pillow.h"
#include "raster_pixels.h"
#include "support/testfiles.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Width, height and the pixels as packed 8-bit RGB, three bytes each, row after row; equality
// checks the size and every byte, so a single differing pixel fails EXPECT_EQ.
struct Rgb {
    uint32_t w = 0, h = 0;
    Bytes px;
    bool operator==(const Rgb& o) const { return w == o.w && h == o.h && px == o.px; }
};

// Prints only the size and byte count, so a failed comparison stays readable instead of dumping
// every pixel.
std::ostream& operator<<(std::ostream& os, const Rgb& r) { return os << r.w << "x" << r.h << " (" << r.px.size() << " bytes)"; }

// P6 with maxval 255, or P7 with DEPTH 3 and MAXVAL 255.
Rgb readNetpbm(const std::string& path) {
    // Any other magic or maxval, a P7 depth other than 3, or too few pixel bytes gives an empty
    // 0x0 Rgb; callers detect this through w == 0 or an unequal comparison.
    Rgb r;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic;
    if (magic == "P6") {
        int maxval;
        in >> r.w >> r.h >> maxval;
        // Takes the single whitespace byte that ends the P6 header, so the binary pixels start at
        // the next read.
        in.get();
        if (maxval != 255) return {};
    } else if (magic == "P7") {
        std::string key;
        uint32_t depth = 0, maxval = 0;
        // A P7 header is a list of key and value lines ending at ENDHDR; keys not named here, such
        // as TUPLTYPE, are skipped to the end of their line.
        while (in >> key && key != "ENDHDR") {
            if (key == "WIDTH") in >> r.w;
            else if (key == "HEIGHT") in >> r.h;
            else if (key == "DEPTH") in >> depth;
            else if (key == "MAXVAL") in >> maxval;
            else in.ignore(1 << 20, '\n');
        }
        // Takes the newline after ENDHDR so the read below begins at the first pixel byte.
        in.get();
        if (depth != 3 || maxval != 255) return {};
    } else {
        return {};
    }
    // Three bytes per pixel; for example, 37x23 needs 2553 bytes.
    r.px.resize(size_t(r.w) * r.h * 3);
    in.read(reinterpret_cast<char*>(r.px.data()), r.px.size());
    // A short file leaves the stream failed, and the result is then the empty Rgb.
    if (!in) return {};
    return r;
}

// Turns the module's buffer, whatever its depth, into the same packed RGB layout that readNetpbm
// produces, so both compare with ==.
Rgb rgbOf(const KX_GfxBuffer* b) { return {b->Width, b->Height, kxt::ToRgb(b).Pix}; }

class GifToolsTest : public testing::Test {
protected:
    void SetUp() override {
        // Each test works in its own fresh temporary directory, which TearDown removes.
        dir = KXT_NewTempDir((fs::temp_directory_path() / "kxgiftoolsXXXXXX").string()) + "/";
        fs::create_directories(dir + "prog/ENV/Kaxon5-Library");
        // Both library paths point at the prog/ tree created just above, which holds
        // ENV/Kaxon5-Library.
        lib.SetPaths((dir + "prog/").c_str(), (dir + "prog/").c_str());
        gif = new kxoGIF(&lib);
    }
    void TearDown() override {
        // The module is deleted before the config whose pad list it was given.
        delete gif;
        delete cfg;
        fs::remove_all(dir);
    }
    void settings(std::initializer_list<std::pair<const char*, const char*>> kv) {
        // Replaces any earlier config with a new one built from the module's PadPath and sets each
        // key on it. The config stays in force for every later load and save until settings is
        // called again; an empty list gives a config with no keys set.
        delete cfg;
        uint32_t err = 0;
        cfg = new KXConfig(gif->PadPath, &err);
        for (auto& [k, v] : kv) cfg->SetValue(k, v);
    }
    void reset() {
        // Runs before every load and save so each starts from the module's reset state. If
        // settings() has not been called yet, no local config is applied.
        gif->Reset();
        if (cfg) gif->SetLocalConfig(cfg->GetPadList());
    }
    uint32_t load(const std::string& path, Rgb* out) {
        reset();
        gif->SetReadName(path.c_str());
        uint32_t err = gif->Load();
        KX_GfxBuffer* b = nullptr;
        gif->GetGfxBuffer(&b);
        // out is written only when the load succeeded and gave a buffer; otherwise the caller's
        // Rgb keeps its old value.
        if (err == KXERR_NONE && b) *out = rgbOf(b);
        return err;
    }
    // Loads a whole file: no error and no warning expected; the picture it
    // gave (owned by the module), or null.
    KX_GfxBuffer* loadWhole(const std::string& path) {
        reset();
        gif->SetReadName(path.c_str());
        // EXPECT rather than ASSERT, so a failed load still returns whatever buffer there is for
        // the caller to check.
        EXPECT_EQ(gif->Load(), KXERR_NONE);
        EXPECT_EQ(gif->LoadWarning, 0u);
        KX_GfxBuffer* b = nullptr;
        gif->GetGfxBuffer(&b);
        return b;
    }
    uint32_t save(KX_GfxBuffer* b, uint32_t subFormat, const std::string& path) {
        reset();
        gif->SetSaveName(path.c_str());
        // In the tables below, the kinds named 87a use sub-format 0 and most others use 1.
        gif->SetSubFormat(subFormat);
        gif->SetGfxBuffer(b);
        return gif->Save();
    }
    // The picture as giftopnm and ImageMagick see it.
    Rgb viaGiftopnm(const std::string& gifPath) {
        const std::string out = gifPath + ".netpbm.ppm";
        // ppmtoppm turns giftopnm's output into a P6 that readNetpbm accepts. If the shell fails,
        // the empty Rgb it returns fails the comparison.
        if (!kxt::Shell("giftopnm '" + gifPath + "' | ppmtoppm > '" + out + "'")) return {};
        return readNetpbm(out);
    }
    Rgb viaImageMagick(const std::string& gifPath, const char* options = "-flatten") {
        const std::string out = gifPath + ".im.ppm";
        // -alpha off removes transparency so a transparent index shows as its palette colour. The
        // default -flatten merges every image in the file onto one canvas, which the tile kinds
        // need.
        if (!kxt::Shell(std::string("convert-im6.q16 '") + gifPath + "' -alpha off " + options + " ppm:'" + out + "'")) return {};
        return readNetpbm(out);
    }
    void writePpm(const Rgb& r, const std::string& path) {
        std::ofstream o(path, std::ios::binary);
        // A plain P6 header with maxval 255, which is all that ppmtogif and convert need here.
        o << "P6\n" << r.w << " " << r.h << "\n255\n";
        o.write(reinterpret_cast<const char*>(r.px.data()), r.px.size());
    }
    // w x h pixels drawn from a random palette of `colours` entries.
    static Rgb paletteRgb(uint32_t w, uint32_t h, uint32_t colours, uint32_t seed) {
        // A fixed seed always gives the same picture. The palette bytes come first from the
        // generator, then one entry is drawn per pixel.
        std::mt19937 rng(seed);
        Bytes pal(colours * 3);
        for (auto& v : pal) v = static_cast<uint8_t>(rng());
        Rgb r{w, h, {}};
        // Each pixel copies one palette entry, so colours = 2 gives at most two distinct colours
        // and 200 still fits in a 256-entry GIF table.
        for (uint32_t i = 0; i < w * h; ++i) {
            const uint32_t k = rng() % colours;
            r.px.insert(r.px.end(), pal.begin() + k * 3, pal.begin() + k * 3 + 3);
        }
        return r;
    }

    std::string dir;
    KXClass lib;
    kxoGIF* gif = nullptr;
    KXConfig* cfg = nullptr;
};

struct Picture {
    KX_GfxBuffer* b = nullptr;
    Picture(uint32_t w, uint32_t h, uint32_t depth, uint32_t seed) {
        // A 24-bit picture uses 24 bits per pixel; every other depth stores one 8-bit index per
        // pixel.
        EXPECT_EQ(KXF_NewImage(&b, ONEPLANE, w, h, depth, depth == 24 ? 24 : 8, true), KXERR_NONE);
        std::mt19937 rng(seed);
        for (uint32_t i = 0; i < b->BufferSize; ++i)
            b->Data[i] = static_cast<uint8_t>(depth == 24 ? rng() : rng() % (1u << depth));
        // All 256 palette entries are filled, including those the indices never reach.
        for (int i = 0; i < 768; ++i) b->Palette[i] = static_cast<uint8_t>(rng());
    }
    ~Picture() { KXSUP_FreeGfxBuffer(b); }
};

}  // namespace

TEST_F(GifToolsTest, FixturesLoadWithTheirProgramsPixels) {
    struct Case {
        const char* name;
        uint32_t subFormat;
        const char* anno;
    } cases[] = {
        {"netpbm_interlaced", 0, nullptr},
        {"netpbm_bilevel_transparent", 1, nullptr},
        {"im_comment", 1, "made by ImageMagick"},
        {"im_anim", 1, nullptr},
    };
    // Each fixture .gif sits beside a .pam holding the pixels that the program which made it
    // decodes.
    const std::string base = std::string(KX_SOURCE_DIR) + "/tests/fixtures/gif/";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rgb got;
        // ASSERT inside the loop ends the whole test at the first case that fails to load.
        ASSERT_EQ(load(base + c.name + ".gif", &got), KXERR_NONE);
        const Rgb want = readNetpbm(base + c.name + ".pam");
        ASSERT_GT(want.w, 0u);
        EXPECT_EQ(got, want);
        EXPECT_EQ(gif->LoadWarning, 0u);
        // The loader must report the sub-format the file was written in: 0 for the interlaced
        // netpbm fixture and 1 for the other three.
        EXPECT_EQ(gif->SubFormatId, c.subFormat);
        // The annotation is checked only for cases that name one.
        if (c.anno) {
            ASSERT_NE(gif->Anno, nullptr);
            EXPECT_STREQ(gif->Anno, c.anno);
        }
    }
}

TEST_F(GifToolsTest, EveryKindWeWriteReadsBackInNetpbmAndImageMagick) {
    // Missing tools fail the test rather than skip it.
    ASSERT_TRUE(KXT_HaveTools({"giftopnm", "ppmtoppm", "convert-im6.q16"}));
    struct Kind {
        const char* name;
        uint32_t depth, w, h, subFormat;
        std::initializer_list<std::pair<const char*, const char*>> keys;
        bool netpbm;  // giftopnm shows one image only: not for tiles
    } kinds[] = {
        {"1 bit 87a", 1, 37, 23, 0, {}, true},
        {"2 bits", 2, 5, 3, 1, {}, true},
        {"4 bits interlaced", 4, 17, 29, 1, {{"SAVE_INTERLACED", "ON"}}, true},
        {"8 bits local table", 8, 61, 13, 1, {{"LOCALCOLORMAP", "ON"}}, true},
        {"8 bits transparent", 8, 16, 16, 1, {{"GIF89A_TRANSPARENCY", "ON"}, {"GIF89A_TRANSPARENT_COLOR", "7"}}, true},
        {"8 bits 1x1", 8, 1, 1, 0, {}, true},
        {"24 bits tiles 87a", 24, 37, 21, 0, {}, false},
        {"24 bits tiles 89a", 24, 17, 17, 1, {}, false},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        settings(k.keys);
        // The seed comes from width and depth so each kind gets different data; for example, 37 *
        // 7 + 1 = 260 for the 1-bit kind.
        Picture p(k.w, k.h, k.depth, k.w * 7 + k.depth);
        // Every kind saves to the same path, overwriting the previous file.
        const std::string path = dir + "ours.gif";
        ASSERT_EQ(save(p.b, k.subFormat, path), KXERR_NONE);
        // The reference is the buffer as it was saved, so both readers must reproduce the module's
        // own pixels.
        const Rgb want = rgbOf(p.b);
        if (k.netpbm) {
            EXPECT_EQ(viaGiftopnm(path), want) << "giftopnm";
        }
        EXPECT_EQ(viaImageMagick(path), want) << "ImageMagick";
    }
}

TEST_F(GifToolsTest, FilesTheyWriteLoadTheSame) {
    ASSERT_TRUE(KXT_HaveTools({"ppmtogif", "giftopnm", "ppmtoppm", "convert-im6.q16"}));
    // Three 29x19 pictures with at most 200, 2 and 16 colours.
    const Rgb a = paletteRgb(29, 19, 200, 1), b = paletteRgb(29, 19, 2, 2), c = paletteRgb(29, 19, 16, 3);
    const std::string pa = dir + "a.ppm", pb = dir + "b.ppm", pc = dir + "c.ppm";
    writePpm(a, pa);
    writePpm(b, pb);
    writePpm(c, pc);
    struct Case {
        const char* name;
        std::string command;  // writes dir/theirs.gif
    } cases[] = {
        {"ppmtogif", "ppmtogif '" + pa + "' > '" + dir + "theirs.gif'"},
        {"ppmtogif interlaced", "ppmtogif -interlace '" + pa + "' > '" + dir + "theirs.gif'"},
        {"ppmtogif two colours", "ppmtogif '" + pb + "' > '" + dir + "theirs.gif'"},
        {"ImageMagick", "convert-im6.q16 '" + pc + "' '" + dir + "theirs.gif'"},
        {"ImageMagick interlaced", "convert-im6.q16 '" + pa + "' -interlace GIF '" + dir + "theirs.gif'"},
        {"ImageMagick 87a", "convert-im6.q16 '" + pb + "' 'GIF87:" + dir + "theirs.gif'"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(kxt::Shell(k.command));
        Rgb got;
        ASSERT_EQ(load(dir + "theirs.gif", &got), KXERR_NONE);
        EXPECT_EQ(gif->LoadWarning, 0u);
        // The reference is giftopnm's reading of the same GIF, not the source PPM.
        EXPECT_EQ(got, viaGiftopnm(dir + "theirs.gif"));
    }

    // An animation: all frames are full size, so the flattened picture is
    // the last frame; ANIM_LOADING picks the first or the last.
    ASSERT_TRUE(kxt::Shell("convert-im6.q16 -delay 20 '" + pc + "' '" + pa + "' '" + pb + "' '" + dir + "anim.gif'"));
    struct Anim {
        const char* word;
        const char* frame;
    } anims[] = {{nullptr, "[2]"}, {"LAST", "[2]"}, {"FIRST", "[0]"}};
    for (const Anim& an : anims) {
        SCOPED_TRACE(an.word ? an.word : "all");
        // The null case comes first, before any config exists; LAST and FIRST each replace the
        // config of the case before them.
        if (an.word) settings({{"ANIM_LOADING", an.word}});
        Rgb got;
        ASSERT_EQ(load(dir + "anim.gif", &got), KXERR_NONE);
        EXPECT_EQ(gif->LoadWarning, 0u);
        const std::string frame = dir + "anim.gif" + an.frame;
        const std::string out = dir + "frame.ppm";
        ASSERT_TRUE(kxt::Shell("convert-im6.q16 '" + frame + "' -alpha off ppm:'" + out + "'"));
        EXPECT_EQ(got, readNetpbm(out));
    }
}

// Animations as ImageMagick makes them: the default load draws every frame
// in turn, a frame's transparent pixels leaving what the earlier ones drew,
// and equals ImageMagick's coalesced last frame, colours and alpha (the
// colour of a fully transparent pixel aside).
TEST_F(GifToolsTest, AnimationsLoadAsImageMagickCoalescesThem) {
    ASSERT_TRUE(KXT_HaveTools({"convert-im6.q16"}));
    // Frame i of a 24 x 16 animation on the given background: a square
    // moving right and a circle growing.
    auto frame = [](const char* background, int i, bool circle = true) {
        std::ostringstream f;
        f << "\\( -size 24x16 xc:" << background << " -fill red -draw 'rectangle " << 4 * i << ",4 " << 4 * i + 7
          << ",11'";
        if (circle) f << " -fill green -draw 'circle 18,8 18," << 10 + i << "'";
        f << " \\)";
        return f.str();
    };
    auto frames = [&](const char* background, bool circle) {
        std::string s;
        // Four frames, i = 0..3, each in its own parenthesised group.
        for (int i = 0; i < 4; ++i) s += ' ' + frame(background, i, circle);
        return s;
    };
    struct Case {
        const char* name;
        std::string options;  // the frames and how they are written
    } cases[] = {
        {"opaque frames, -layers optimize", frames("skyblue", true) + " -layers optimize"},
        {"colours shared, -layers optimize",
         "-size 24x16 xc:skyblue \\( -clone 0 -fill red -draw 'rectangle 2,4 9,11' \\) \\( -clone 0 -fill yellow "
         "-draw 'rectangle 8,4 15,11' \\) \\( -clone 0 -fill purple -draw 'circle 16,8 16,12' \\) -delete 0 -layers "
         "optimize"},
        {"transparent overlays with their own colour tables",
         "-size 24x16 xc:skyblue \\( -size 24x16 xc:none -fill red -draw 'rectangle 2,4 9,11' \\) \\( -size 24x16 "
         "xc:none -fill green -draw 'circle 15,8 15,12' \\)"},
        {"shapes on a transparent ground, -dispose background", "-dispose background" + frames("none", false)},
        {"shapes on a transparent ground, -dispose previous", "-dispose previous" + frames("none", false)},
        {"-dispose background, -layers optimize", "-dispose background" + frames("none", false) + " -layers optimize"},
        {"transparent ground, -layers optimize", frames("none", true) + " -layers optimize"},
    };
    // The commands come in pairs: one writes case k's GIF, and the next coalesces it and keeps
    // only the last frame as an 8-bit PAM with alpha.
    std::vector<std::string> commands;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const std::string gifPath = dir + "anim" + std::to_string(k) + ".gif";
        commands.push_back("convert-im6.q16 -delay 10 " + cases[k].options + " '" + gifPath + "'");
        // -delete 0--2 removes every frame except the last.
        commands.push_back("convert-im6.q16 '" + gifPath + "' -coalesce -delete 0--2 -alpha set -depth 8 pam:'" +
                           gifPath + ".pam'");
    }
    // The statuses follow the order of the commands, so case k's results sit at 2k and 2k + 1.
    const std::vector<int> status = KXT_RunEach(commands);
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].name);
        ASSERT_EQ(status[2 * k], 0);
        ASSERT_EQ(status[2 * k + 1], 0);
        const std::string gifPath = dir + "anim" + std::to_string(k) + ".gif";
        kxt::Rgb want;
        ASSERT_TRUE(kxt::ReadNetpbm(gifPath + ".pam", want));
        KX_GfxBuffer* b = loadWhole(gifPath);
        ASSERT_NE(b, nullptr);
        // CompareSeen returns an empty string when the pictures match.
        EXPECT_EQ(kxt::CompareSeen(kxt::ToRgba(b), want), "");
    }
}

// Pillow's files, a picture and an animation, end with their trailer and
// load whole, with no warning: the picture as Pillow reads it, the
// animation as ImageMagick coalesces it.
TEST_F(GifToolsTest, FilesOfPillowLoadWithoutWarning) {
    KXT_NEED_PILLOW();
    ASSERT_TRUE(KXT_HaveTools({"convert-im6.q16"}));
    const std::string pa = dir + "a.ppm";
    writePpm(paletteRgb(29, 19, 200, 4), pa);
    const std::string one = dir + "pillow.gif", grey = dir + "pillow_l.gif", anim = dir + "pillow_anim.gif";
    // The script saves a palette picture, a greyscale picture and a four-frame animation (a, b, c,
    // b). It then writes Pillow's own RGB reading of the two stills as PPM references.
    ASSERT_TRUE(kxt::RunPillow("a = Image.open('" + pa + "')\n"
                               "a.convert('P').save('" + one + "')\n"
                               "a.convert('L').save('" + grey + "')\n"
                               "b = a.transpose(Image.FLIP_LEFT_RIGHT).convert('P')\n"
                               "c = Image.new('RGB', a.size, (9, 200, 30)).convert('P')\n"
                               "a.convert('P').save('" + anim + "', save_all=True, append_images=[b, c, b], duration=80)\n"
                               "for f in ('" + one + "', '" + grey + "'): Image.open(f).convert('RGB').save(f + '.ppm')"));
    ASSERT_TRUE(kxt::Shell("convert-im6.q16 '" + anim + "' -coalesce -delete 0--2 -alpha set -depth 8 pam:'" + anim + ".pam'"));
    for (const std::string& f : {one, grey, anim}) {
        SCOPED_TRACE(f);
        // The last byte must be ';', the GIF trailer.
        EXPECT_EQ(KXT_ReadBytes(f).back(), ';');
        KX_GfxBuffer* b = loadWhole(f);
        ASSERT_NE(b, nullptr);
        kxt::Rgb want;
        // The animation is compared with alpha against ImageMagick's coalesced last frame; the
        // stills are compared as RGB only.
        ASSERT_TRUE(kxt::ReadNetpbm(f + (f == anim ? ".pam" : ".ppm"), want));
        EXPECT_EQ(f == anim ? kxt::CompareSeen(kxt::ToRgba(b), want) : kxt::Compare(kxt::ToRgb(b), want), "");
    }
}
