// Colour management: transforms of palette, 24- and 48-bit buffers and raw
// pixel arrays, the failure codes, and the in-memory profile builders.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/colour.h"
#include "core/kxlib.h"
#include "support/testfiles.h"

namespace {

// Serialises the sRGB profile built into lcms into owned bytes: the first save with a null buffer
// only reports the size in n, the second fills a vector of that size, and the handle is closed
// once the bytes are copied out.
std::vector<uint8_t> srgbProfile() {
    cmsHPROFILE h = cmsCreate_sRGBProfile();
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(h, nullptr, &n);
    std::vector<uint8_t> v(n);
    cmsSaveProfileToMem(h, v.data(), &n);
    cmsCloseProfile(h);
    return v;
}

// Owns one chunky buffer for a test's scope, so it is freed on every exit from the test body,
// including an early return from a failed ASSERT.
struct Buffer {
    KX_GfxBuffer* b = nullptr;
    Buffer(uint32_t version, uint32_t w, uint32_t h, uint32_t depth) : b(KXT_NewChunkyBuffer(version, w, h, depth)) {}
    ~Buffer() { KXSUP_FreeGfxBuffer(b); }
};

// The four pixels alternate between indices 0 and 1, so only the first two RGB palette triples,
// bytes 0 to 5, are expected to change; every other entry and every pixel index must be left as it
// was.
TEST(Colour, PaletteChangesOnlyItsEntriesAndNotThePixels) {
    const auto linear = KXT_GammaProfile(1.0);
    Buffer buf(1, 4, 1, 1);
    for (int i = 0; i < 256 * 3; ++i) buf.b->Palette[i] = 128;
    for (int i = 0; i < 4; ++i) buf.b->Data[i] = (uint8_t)(i & 1);
    uint8_t before[256 * 3];
    memcpy(before, buf.b->Palette, sizeof(before));
    ASSERT_EQ(KXSUP_ApplyCMSProfileSRGB(buf.b, linear.data(), (uint32_t)linear.size()), KXERR_NONE);
    for (int i = 0; i < 6; ++i) EXPECT_GT(buf.b->Palette[i], 170) << i;  // linear 0.5 is about 188 in sRGB
    EXPECT_EQ(memcmp(buf.b->Palette + 6, before + 6, sizeof(before) - 6), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(buf.b->Data[i], i & 1);
}

TEST(Colour, TwentyFourBitPixelsAreTransformed) {
    const auto linear = KXT_GammaProfile(1.0);
    const auto srgb = srgbProfile();
    Buffer buf(1, 3, 2, 24);
    // The byte fill wraps modulo 256, so i = 7 stores 280 - 256 = 24, which gives the identity
    // transform varied values to round-trip.
    for (uint32_t i = 0; i < buf.b->BufferSize; ++i) buf.b->Data[i] = (uint8_t)(i * 40);
    std::vector<uint8_t> before(buf.b->Data, buf.b->Data + buf.b->BufferSize);
    // sRGB to sRGB keeps the values (within rounding).
    ASSERT_EQ(KXSUP_ApplyCMSProfile(buf.b, srgb.data(), (uint32_t)srgb.size(), srgb.data(), (uint32_t)srgb.size()),
              KXERR_NONE);
    for (uint32_t i = 0; i < buf.b->BufferSize; ++i) EXPECT_NEAR(buf.b->Data[i], before[i], 1) << i;
    // Resets every byte to mid-grey so the linear-to-sRGB step is checked against one known input
    // rather than the mixed values above.
    memset(buf.b->Data, 128, buf.b->BufferSize);
    ASSERT_EQ(KXSUP_ApplyCMSProfileSRGB(buf.b, linear.data(), (uint32_t)linear.size()), KXERR_NONE);
    for (uint32_t i = 0; i < buf.b->BufferSize; ++i) EXPECT_GT(buf.b->Data[i], 170);
}

TEST(Colour, FortyEightBitBigEndianComesBackLittleEndianAndTransformed) {
    const auto linear = KXT_GammaProfile(1.0);
    Buffer buf(4, 2, 1, 48);
    // The buffer is 48-bit, so each sample is two bytes; the flags are read back after the
    // transform to see which byte order it left the buffer in.
    ASSERT_EQ(KXSUP_SetGfxBufferEndianess(buf.b, 1), KXERR_NONE);  // marked big-endian
    for (uint32_t i = 0; i < buf.b->BufferSize; i += 2) {
        buf.b->Data[i] = 0x80;  // 0x8000 big-endian
        buf.b->Data[i + 1] = 0x00;
    }
    ASSERT_EQ(KXSUP_ApplyCMSProfileSRGB(buf.b, linear.data(), (uint32_t)linear.size()), KXERR_NONE);
    // Of the two byte-order bits, only the little-endian one may remain set after the transform.
    EXPECT_EQ(buf.b->Flags & (KXGFXF_MM | KXGFXF_II), (uint32_t)KXGFXF_II);
    // Two pixels of three 16-bit channels give six samples; input 0x8000 sits near the middle of
    // the range, and the threshold 0xA800 expects it to be brightened well past that.
    const uint16_t* s = reinterpret_cast<const uint16_t*>(buf.b->Data);
    for (int i = 0; i < 6; ++i) EXPECT_GT(s[i], 0xA800) << i;  // host order, brightened
}

TEST(Colour, LockedBigEndianFortyEightBitIsRefusedUnchanged) {
    const auto linear = KXT_GammaProfile(1.0);
    Buffer buf(4, 2, 1, 48);
    ASSERT_EQ(KXSUP_SetGfxBufferEndianess(buf.b, 1), KXERR_NONE);
    // Locking the big-endian buffer means its byte order may not be changed, and the call is
    // expected to refuse before touching a byte.
    buf.b->Flags |= KXGFXF_LOCKED;
    memset(buf.b->Data, 0x12, buf.b->BufferSize);
    EXPECT_EQ(KXSUP_ApplyCMSProfileSRGB(buf.b, linear.data(), (uint32_t)linear.size()), KXERR_ENDIANLOCKED);
    for (uint32_t i = 0; i < buf.b->BufferSize; ++i) EXPECT_EQ(buf.b->Data[i], 0x12);
}

// Each failing call must return its own code and leave all of the buffer's bytes at 77: bad depths
// fail first, then an input profile that cannot be opened, then an output profile that cannot be
// used.
TEST(Colour, FailuresGiveTheirCodesAndLeaveTheBuffer) {
    const auto linear = KXT_GammaProfile(1.0);
    // Only the first three bytes are set, so these 200 bytes do not form a usable profile.
    const uint8_t junk[200] = {1, 2, 3};
    struct Case {
        uint32_t depth;
        const uint8_t* in;
        uint32_t inSize;
        const uint8_t* out;
        uint32_t outSize;
        uint32_t code;
    };
    const Case cases[] = {
        {0, linear.data(), (uint32_t)linear.size(), nullptr, 0, KXERR_FILEREQUIREMENTS},
        {9, linear.data(), (uint32_t)linear.size(), nullptr, 0, KXERR_FILEREQUIREMENTS},
        {16, linear.data(), (uint32_t)linear.size(), nullptr, 0, KXERR_FILEREQUIREMENTS},
        {25, linear.data(), (uint32_t)linear.size(), nullptr, 0, KXERR_FILEREQUIREMENTS},
        {47, linear.data(), (uint32_t)linear.size(), nullptr, 0, KXERR_FILEREQUIREMENTS},
        {24, junk, sizeof(junk), nullptr, 0, KXERR_NODESTFILE},
        {24, nullptr, 0, nullptr, 0, KXERR_NODESTFILE},
        {24, linear.data(), (uint32_t)linear.size(), junk, sizeof(junk), KXERR_NOMEMORY},
    };
    for (const Case& c : cases) {
        // Every depth in the table is 0 or above 8, so each buffer is allocated at 24 bits; only
        // the depth written next is the bad one the call sees.
        Buffer buf(1, 2, 2, c.depth == 0 || c.depth > 8 ? 24 : c.depth);
        // The depth is overwritten after allocation so that the bad value reaches the transform
        // while Data stays sized for 24 bits.
        buf.b->ColorDepth = c.depth;
        memset(buf.b->Data, 77, buf.b->BufferSize);
        EXPECT_EQ(KXSUP_ApplyCMSProfile(buf.b, c.in, c.inSize, c.out, c.outSize), c.code) << c.depth;
        // ASSERT stops at the first changed byte instead of reporting every byte of a ruined
        // buffer.
        for (uint32_t i = 0; i < buf.b->BufferSize; ++i) ASSERT_EQ(buf.b->Data[i], 77);
    }
    // A null buffer and a null raw source array both give the access error rather than a
    // transform.
    EXPECT_EQ(KXSUP_ApplyCMSProfileSRGB(nullptr, linear.data(), (uint32_t)linear.size()), KXERR_INTERNALACCESS);
    uint8_t px[3] = {};
    EXPECT_EQ(KXSUP_ApplyCMSProfileRaw(nullptr, px, 1, 1, linear.data(), (uint32_t)linear.size(), nullptr, 0, 0, 0),
              KXERR_INTERNALACCESS);
}

TEST(Colour, RawTransformFormatsAndInPlaceWidening) {
    const auto linear = KXT_GammaProfile(1.0);
    const uint32_t L = (uint32_t)linear.size();
    const uint8_t src[6] = {128, 128, 128, 10, 200, 30};
    // Two pixels of three 8-bit channels each fill six bytes.
    uint8_t a[6], b[6];
    // An unknown format code is RGB 8.
    ASSERT_EQ(KXSUP_ApplyCMSProfileRaw(src, a, 2, 1, linear.data(), L, nullptr, 0, 0, 0), KXERR_NONE);
    // Format codes 99 and 1234 are not known codes, so this result must equal the one from codes 0
    // and 0.
    ASSERT_EQ(KXSUP_ApplyCMSProfileRaw(src, b, 2, 1, linear.data(), L, nullptr, 0, 99, 1234), KXERR_NONE);
    EXPECT_EQ(memcmp(a, b, 6), 0);
    EXPECT_GT(a[0], 170);
    // RGB 8 to RGB 16 in one array gives what two arrays give.
    uint16_t apart[6];
    ASSERT_EQ(KXSUP_ApplyCMSProfileRaw(src, apart, 2, 1, linear.data(), L, nullptr, 0, KXCMS_RGB_8, KXCMS_RGB_16),
              KXERR_NONE);
    // The 12-byte array holds the six 8-bit input bytes in its first half, and the 16-bit output
    // is written over the whole of it; matching the separate output shows every input byte is read
    // before it is overwritten.
    uint16_t same[6] = {};
    memcpy(same, src, 6);
    ASSERT_EQ(KXSUP_ApplyCMSProfileRaw(same, same, 2, 1, linear.data(), L, nullptr, 0, KXCMS_RGB_8, KXCMS_RGB_16),
              KXERR_NONE);
    EXPECT_EQ(memcmp(apart, same, sizeof(same)), 0);
}

// A transform made once gives, run on runs of any length, what the raw
// transform of the whole array gives, and counts once; a profile it cannot
// open makes none.
TEST(Colour, TransformMadeOnceRunsOnEveryRun) {
    const auto linear = KXT_GammaProfile(1.0);
    const uint32_t L = (uint32_t)linear.size();
    // Seven pixels are used so the runs below end with a partial one; the values i * 3001 + 17
    // stay within uint16, since the largest, for i = 20, is 60037.
    uint16_t src[7 * 3];
    for (uint32_t i = 0; i < 7 * 3; ++i) src[i] = (uint16_t)(i * 3001 + 17);
    uint8_t whole[7 * 3], runs[7 * 3] = {};
    ASSERT_EQ(KXSUP_ApplyCMSProfileRaw(src, whole, 7, 1, linear.data(), L, nullptr, 0, KXCMS_RGB_16, KXCMS_RGB_8),
              KXERR_NONE);
    KXCmsTransform* t = nullptr;
    // The counter is read before creating the transform, so only the difference counts, whatever
    // earlier tests made.
    const uint64_t before = KXSUP_CMSTransformsMade();
    ASSERT_EQ(KXSUP_NewCMSTransform(&t, linear.data(), L, nullptr, 0, KXCMS_RGB_16, KXCMS_RGB_8), KXERR_NONE);
    ASSERT_NE(t, nullptr);
    // Run lengths grow 1, 2, 3, then min(4, 7 - 6) = 1, covering pixels 0, 1-2, 3-5 and 6 with one
    // reused transform.
    for (uint32_t at = 0, n = 1; at < 7; at += n, ++n) KXSUP_RunCMSTransform(t, src + at * 3, runs + at * 3, std::min(n, 7 - at));
    KXSUP_FreeCMSTransform(t);
    EXPECT_EQ(KXSUP_CMSTransformsMade() - before, 1u);
    EXPECT_EQ(memcmp(whole, runs, sizeof(whole)), 0);
    const uint8_t junk[200] = {1, 2, 3};
    t = nullptr;
    // The junk input profile fails with NODESTFILE, and the handle must stay null so there is
    // nothing to free.
    EXPECT_EQ(KXSUP_NewCMSTransform(&t, junk, sizeof(junk), nullptr, 0, KXCMS_CMYK_8, KXCMS_RGB_8), KXERR_NODESTFILE);
    EXPECT_EQ(t, nullptr);
    // Freeing a null transform is accepted.
    KXSUP_FreeCMSTransform(nullptr);
}

// Estimates the exponent of one tone-curve tag with precision 0.01; a missing tag gives -1, which
// fails any EXPECT_NEAR against a real gamma.
double trcGamma(cmsHPROFILE h, cmsTagSignature sig) {
    auto* curve = static_cast<cmsToneCurve*>(cmsReadTag(h, sig));
    return curve ? cmsEstimateGamma(curve, 0.01) : -1;
}

TEST(Colour, GammaBuilderMakesOneCurveOfTheInverseExponent) {
    uint8_t* p = nullptr;
    uint32_t n = 0;
    // 0.45455 is close to 1 / 2.2, so each stored curve is expected to carry the inverse exponent,
    // about 2.2.
    ASSERT_EQ(KXSUP_CreateCMSProfileGamma(256, 0.45455, &p, &n), KXERR_NONE);
    cmsHPROFILE h = cmsOpenProfileFromMem(p, n);
    ASSERT_NE(h, nullptr);
    EXPECT_NEAR(trcGamma(h, cmsSigRedTRCTag), 2.2, 0.01);
    EXPECT_NEAR(trcGamma(h, cmsSigGreenTRCTag), 2.2, 0.01);
    EXPECT_NEAR(trcGamma(h, cmsSigBlueTRCTag), 2.2, 0.01);
    // The white point is stored adapted to D50; the adaptation takes D65 there.
    const auto* chad = static_cast<const double*>(cmsReadTag(h, cmsSigChromaticAdaptationTag));
    ASSERT_NE(chad, nullptr);
    // D65 from its xy chromaticity with Y = 1: X = 0.3127 / 0.329, about 0.9505, and Z = 0.3583 /
    // 0.329, about 1.0891; D50 is given directly as XYZ.
    const double d65[3] = {0.3127 / 0.329, 1.0, (1 - 0.3127 - 0.329) / 0.329};
    const double d50[3] = {0.9642, 1.0, 0.8249};
    // Row r of the 3x3 adaptation matrix times the D65 white must give component r of D50 within
    // 0.002.
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(chad[r * 3] * d65[0] + chad[r * 3 + 1] * d65[1] + chad[r * 3 + 2] * d65[2], d50[r], 0.002);
    cmsCloseProfile(h);
    // The profile bytes were allocated by the builder and are released with FreeVec.
    FreeVec(p);
}

TEST(Colour, BuildersRefuseWithoutWritingTheirOutputs) {
    uint8_t sentinel = 0;
    // The output pointer is aimed at a local byte and the size is set to 12345, so any write by a
    // refusing builder would show.
    uint8_t* p = &sentinel;
    uint32_t n = 12345;
    // Zero, negative, NaN and infinite gammas are each refused with FILEREQUIREMENTS.
    for (double g : {0.0, -1.0, (double)NAN, (double)INFINITY}) {
        EXPECT_EQ(KXSUP_CreateCMSProfileGamma(256, g, &p, &n), KXERR_FILEREQUIREMENTS) << g;
        EXPECT_EQ(p, &sentinel);
        EXPECT_EQ(n, 12345u);
    }
    uint16_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = (uint16_t)(i * 257);
    const float white[2] = {0.3127f, 0.329f};
    const float prim[6] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f};
    // A null green table is refused, and the output pointer is checked to stay on the sentinel.
    EXPECT_EQ(KXSUP_CreateCMSProfileCurves(256, table, nullptr, table, white, prim, &p, &n), KXERR_FILEREQUIREMENTS);
    EXPECT_EQ(p, &sentinel);
}

TEST(Colour, CurveTablesOfOtherLengthsAreResampled) {
    // A TIFF transfer function of 2^12 entries, gamma 1.8.
    std::vector<uint16_t> big(4096);
    // Each entry is 65535 * (i / 4095)^1.8 rounded; i = 0 gives 0 and i = 4095 gives 65535.
    for (size_t i = 0; i < big.size(); ++i) big[i] = (uint16_t)lround(65535.0 * pow(i / 4095.0, 1.8));
    uint16_t small[256];
    ASSERT_TRUE(KXSUP_ResampleToneCurve(big.data(), 4096, small));
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(small[255], 65535);
    // The resampled table must be non-decreasing, both ends must be exact, and the middle must be
    // within 40 of the curve.
    for (int i = 1; i < 256; ++i) EXPECT_GE(small[i], small[i - 1]);
    EXPECT_NEAR(small[128], 65535.0 * pow(128 / 255.0, 1.8), 40);
    uint16_t two[2] = {0, 65535};
    ASSERT_TRUE(KXSUP_ResampleToneCurve(two, 2, small));
    // A two-entry straight line resampled to 256 entries interpolates exactly: entry 51 is at 51 /
    // 255 = 0.2, giving 0.2 * 65535 = 13107 = 51 * 257.
    EXPECT_EQ(small[51], 51 * 257);

    const float white[2] = {0.3127f, 0.329f};
    const float prim[6] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f};
    uint8_t* p = nullptr;
    uint32_t n = 0;
    // The final 4096 gives the length of the tables passed in, which differs from the 256
    // requested, so the builder must resample them.
    ASSERT_EQ(KXSUP_CreateCMSProfileCurves(256, big.data(), big.data(), big.data(), white, prim, &p, &n, 4096),
              KXERR_NONE);
    cmsHPROFILE h = cmsOpenProfileFromMem(p, n);
    ASSERT_NE(h, nullptr);
    EXPECT_NEAR(trcGamma(h, cmsSigGreenTRCTag), 1.8, 0.05);
    cmsCloseProfile(h);
    FreeVec(p);
}

TEST(Colour, ProfileFromFile) {
    const std::string dir = KX_GetProcessTempDir();
    const std::string good = dir + "colour_test_good.icc", cut = dir + "colour_test_cut.icc";
    const auto linear = KXT_GammaProfile(1.0);
    FILE* f = fopen(good.c_str(), "wb");
    fwrite(linear.data(), 1, linear.size(), f);
    fclose(f);
    f = fopen(cut.c_str(), "wb");
    // Writing half of a valid profile leaves its header's size field promising more bytes than the
    // file has.
    fwrite(linear.data(), 1, linear.size() / 2, f);  // the size field promises more
    fclose(f);

    Buffer buf(1, 1, 1, 24);
    // A 1x1 24-bit buffer has three bytes of data, all set to mid-grey.
    memset(buf.b->Data, 128, 3);
    EXPECT_EQ(KXSUP_ApplyCMSProfileFromFile(buf.b, good.c_str()), KXERR_NONE);
    EXPECT_GT(buf.b->Data[0], 170);
    // The failing loads follow the good one on the same buffer, so only their return codes are
    // checked.
    EXPECT_EQ(KXSUP_ApplyCMSProfileFromFile(buf.b, cut.c_str()), KXERR_EOF);
    EXPECT_EQ(KXSUP_ApplyCMSProfileFromFile(buf.b, (dir + "colour_test_missing.icc").c_str()), KXERR_FILENOTFOUND);
    EXPECT_EQ(KXSUP_ApplyCMSProfileFromFile(buf.b, nullptr), KXERR_FILENOTFOUND);
    remove(good.c_str());
    remove(cut.c_str());
}

}  // namespace
