// exrtoppm, our OpenEXR converter: files written here with the OpenEXR API
// (RGBA over an offset data window, luminance and luminance/chroma) and by
// ImageMagick come out as 16-bit PPM through the sRGB curve, NaN as 0 and
// out-of-range values clamped; usage and errors by exit status, no file
// left behind by a failure.
#include <ImfArray.h>
#include <ImfRgbaFile.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "support/testfiles.h"
#include "tool_run.h"

namespace {
// A decoded 16-bit PPM: width, height, maxval and the samples in s, R, G, B for each pixel, rows
// top to bottom, so s holds w * h * 3 values.
struct Ppm {
    uint32_t w = 0, h = 0, maxval = 0;
    std::vector<uint32_t> s;  // samples
};

// Reads only a binary PPM whose maxval is 65535 and whose size is the header plus exactly 2 bytes
// a sample; anything else gives false.
bool ReadPpm16(const std::string& path, Ppm* p) {
    const std::vector<uint8_t> d = KXT_ReadBytes(path);
    int used = 0;
    if (d.size() < 3 || sscanf((const char*)d.data(), "P6 %u %u %u%n", &p->w, &p->h, &p->maxval, &used) != 3) return false;
    // %n counts the bytes up to the end of maxval, and one whitespace byte follows it: for "P6\n9
    // 2\n65535\n", used is 12 and the data start at 13, with n = 9 * 2 * 3 = 54 samples.
    const size_t start = (size_t)used + 1, n = (size_t)p->w * p->h * 3;
    if (p->maxval != 65535 || d.size() != start + 2 * n) return false;
    p->s.resize(n);
    // Samples are big-endian: the bytes 0x12, 0x34 give 0x1234.
    for (size_t i = 0; i < n; ++i) p->s[i] = d[start + 2 * i] << 8 | d[start + 2 * i + 1];
    return true;
}

// The 16-bit sRGB code of a linear value, rounded.
uint32_t Srgb(double v) {
    // NaN counts as 0 and values are clamped to 0..1, so 2.0 and 65504 both give 65535 and -1
    // gives 0.
    v = std::isnan(v) ? 0 : std::min(1.0, std::max(0.0, v));
    // The sRGB curve: linear below 0.0031308, else a power of 1/2.4. For 0.25 it gives about
    // 0.537, which is about 35200 after scaling.
    const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return (uint32_t)std::lround(s * 65535);
}

int Entries(const std::string& dir) { return KXT_CountEntries(dir); }
}  // namespace

TEST(Exrtoppm, RgbaOverAnOffsetDataWindow) {
    const std::string dir = KXT_NewTempDir(std::string(KX_GetProcessTempDir()) + "exr_XXXXXX");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float values[] = {0.0f, 0.001f, 0.25f, 0.5f, 1.0f, 2.0f, -1.0f, nan, 65504.0f};
    const int n = sizeof(values) / sizeof(values[0]);
    // Data window (5, 7) - (5 + n - 1, 8): two rows, the second one reversed.
    const Imath::Box2i display(Imath::V2i(0, 0), Imath::V2i(31, 31)), data(Imath::V2i(5, 7), Imath::V2i(5 + n - 1, 8));
    // Row 0 comes first, then row 1, n pixels each, matching the two rows of the data window.
    std::vector<Imf::Rgba> pixels(2 * n);
    for (int x = 0; x < n; ++x) {
        // Row 0 has red running forward and green reversed; row 1 swaps them, with blue 0 and
        // alpha 0.
        pixels[x] = Imf::Rgba(values[x], values[n - 1 - x], 0.5f, 1.0f);
        pixels[n + x] = Imf::Rgba(values[n - 1 - x], values[x], 0.0f, 0.0f);
    }
    {
        Imf::RgbaOutputFile out((dir + "/in.exr").c_str(), display, data, Imf::WRITE_RGBA);
        // The base is moved back by 5 + 7 * n so that pixel (5, 7) of the data window lands on
        // pixels[0]; the x stride is 1 and the y stride is n.
        out.setFrameBuffer(pixels.data() - 5 - 7 * n, 1, n);
        out.writePixels(2);
    }
    ASSERT_EQ(RunOwnTool("exrtoppm", {"-i", dir + "/in.exr", "-o", dir + "/out.ppm"}), 0);
    Ppm p;
    ASSERT_TRUE(ReadPpm16(dir + "/out.ppm", &p));
    // The output has the data window's size, 9 x 2, not the display window's 32 x 32.
    ASSERT_EQ(p.w, (uint32_t)n);
    ASSERT_EQ(p.h, 2u);
    for (int i = 0; i < 2 * n; ++i) {
        const Imf::Rgba& px = pixels[i];
        SCOPED_TRACE(i);
        // px.r is a half, so the expected code comes from the value as stored, not the float
        // written.
        EXPECT_NEAR(p.s[3 * i], Srgb((float)px.r), 1);
        EXPECT_NEAR(p.s[3 * i + 1], Srgb((float)px.g), 1);
        EXPECT_NEAR(p.s[3 * i + 2], Srgb((float)px.b), 1);
    }
    EXPECT_EQ(p.s[0], 0u);
    // Sample 3 * 4 is the red of pixel 4, values[4].
    EXPECT_EQ(p.s[3 * 4], 65535u);  // 1.0
    EXPECT_EQ(p.s[3 * 5], 65535u);  // 2.0, clamped
    EXPECT_EQ(p.s[3 * 7], 0u);      // NaN
    // Only in.exr and out.ppm remain.
    EXPECT_EQ(Entries(dir), 2) << "no temporary file stays";
    std::filesystem::remove_all(dir);
}

TEST(Exrtoppm, LuminanceAndLuminanceChromaFiles) {
    const std::string dir = KXT_NewTempDir(std::string(KX_GetProcessTempDir()) + "exr_XXXXXX");
    const int w = 8, h = 6;
    std::vector<Imf::Rgba> grey(w * h, Imf::Rgba(0.25f, 0.25f, 0.25f, 1.0f));
    for (Imf::RgbaChannels channels : {Imf::WRITE_Y, Imf::WRITE_YC}) {
        SCOPED_TRACE(channels);
        {
            Imf::RgbaOutputFile out((dir + "/in.exr").c_str(), w, h, channels);
            out.setFrameBuffer(grey.data(), 1, w);
            out.writePixels(h);
        }
        ASSERT_EQ(RunOwnTool("exrtoppm", {"-i", dir + "/in.exr", "-o", dir + "/out.ppm"}), 0);
        Ppm p;
        ASSERT_TRUE(ReadPpm16(dir + "/out.ppm", &p));
        ASSERT_EQ(p.w, (uint32_t)w);
        // Y and YC files keep the grey as luminance (and chroma), so the colours read back are
        // allowed 200 codes of difference, not 1.
        for (uint32_t v : p.s) ASSERT_NEAR(v, Srgb(0.25), 200);
    }
    std::filesystem::remove_all(dir);
}

TEST(Exrtoppm, ImageMagicksFile) {
    ASSERT_TRUE(KXT_HaveTools({"convert"}));
    const std::string dir = KXT_NewTempDir(std::string(KX_GetProcessTempDir()) + "exr_XXXXXX");
    ASSERT_EQ(KXT_System("convert -size 5x3 xc:'rgb(255,0,0)' " + dir + "/red.exr 2>/dev/null"), 0);
    // -o comes before -i here, showing the option order does not matter.
    ASSERT_EQ(RunOwnTool("exrtoppm", {"-o", dir + "/red.ppm", "-i", dir + "/red.exr"}), 0);
    Ppm p;
    ASSERT_TRUE(ReadPpm16(dir + "/red.ppm", &p));
    EXPECT_EQ(p.w, 5u);
    EXPECT_EQ(p.h, 3u);
    for (size_t i = 0; i < p.s.size(); i += 3) {
        // Red 255 reads as linear 1.0, which gives 65535; 0 gives exactly 0.
        EXPECT_EQ(p.s[i], 65535u);
        EXPECT_EQ(p.s[i + 1], 0u);
        EXPECT_EQ(p.s[i + 2], 0u);
    }
    std::filesystem::remove_all(dir);
}

TEST(Exrtoppm, UsageAndErrorsLeaveNoFile) {
    const std::string dir = KXT_NewTempDir(std::string(KX_GetProcessTempDir()) + "exr_XXXXXX");
    ASSERT_TRUE(KXT_WriteFile(dir + "/not.exr", "v/1\x01 but nothing after"));
    // Status 2 is for usage errors (a missing -i or -o, or an unknown option); status 1 is for an
    // input that cannot be opened or read as EXR.
    struct Row {
        std::vector<std::string> args;
        int status;
    } rows[] = {
        {{}, 2},
        {{"-i", dir + "/a.exr"}, 2},
        {{"-i", dir + "/a.exr", "-o"}, 2},
        {{"-x", "a", "-o", "b"}, 2},
        {{"-i", dir + "/missing.exr", "-o", dir + "/out.ppm"}, 1},
        {{"-i", dir + "/not.exr", "-o", dir + "/out.ppm"}, 1},
    };
    // The argument count tells the failing row apart.
    for (const Row& r : rows) EXPECT_EQ(RunOwnTool("exrtoppm", r.args), r.status) << r.args.size();
    // No failed run leaves out.ppm; only not.exr remains.
    EXPECT_EQ(Entries(dir), 1) << "only the input stays";
    std::filesystem::remove_all(dir);
}
