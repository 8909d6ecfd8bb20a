// The shared libraries the core opens on first use (Little CMS, libiptcdata):
// concurrent first use finds one working table, and a library that cannot be
// opened makes each function that needs it fail with its usual code and a
// log line, never crash, until the real library is named again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/colour.h"
#include "core/kxlib.h"
#include "core/meta/iptc_access.h"
#include "core/meta/texts.h"
#include "core/sharedlibs.h"
#include "support/testfiles.h"

namespace {

// A library name that cannot be opened; each failing case expects this name to appear in the
// logged line.
const char kMissing[] = "libkaxon5-no-such-library.so.0";

// A Photoshop resource block holding one IPTC record 2:80 (by-line).
std::vector<uint8_t> iptcBlock(const std::string& byline) {
    // The 26 zero bytes take the resource header, whose length is the record's 5 bytes plus the
    // text, e.g. 8 for "Ann"; the record's single length byte limits a by-line to 255 bytes.
    std::vector<uint8_t> b(26, 0);
    KX_WritePs3IptcHeader(b.data(), (uint32_t)(5 + byline.size()));
    const uint8_t record[] = {0x1C, 2, 80, 0, (uint8_t)byline.size()};
    KXT_PutBytes(b, record);
    KXT_PutBytes(b, byline);
    return b;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one byte past each hit, so overlapping hits count: "aa" in "aaa" gives 2.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

class SharedLibs : public ::testing::Test {
protected:
    // Setting both names back to nullptr after every test keeps a missing name from one test out
    // of the next; the passes after a reset below show nullptr brings the real library back.
    void TearDown() override {
        KX_SetSharedLibName(KXSHLIB_LCMS2, nullptr);
        KX_SetSharedLibName(KXSHLIB_IPTCDATA, nullptr);
    }
};

TEST_F(SharedLibs, FirstUseFromSeveralThreadsFindsOneWorkingTable) {
    // Forget any earlier load: the threads below race to make the first.
    KX_SetSharedLibName(KXSHLIB_LCMS2, nullptr);
    KX_SetSharedLibName(KXSHLIB_IPTCDATA, nullptr);
    // Built before any thread starts, so all eight threads only read the same bytes.
    const auto block = iptcBlock("Ann");
    constexpr int kThreads = 8;
    std::vector<const void*> lcms(kThreads), iptc(kThreads);
    // 99 marks a thread that never stored a result, 100 + err a failed open, 200 a wrong text;
    // only 0 passes.
    std::vector<uint32_t> found(kThreads, 99);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++)
        threads.emplace_back([&, i] {
            lcms[i] = KX_Lcms2("test");
            uint32_t err = 0;
            // The buffer is opened before KX_IptcData is asked for, so this open may itself be the
            // first use that loads the library.
            IptcHandle* h = IPTC_OpenBuf(block.data(), (uint32_t)block.size(), &err);
            iptc[i] = KX_IptcData("test");
            // Zero-filled so the strcmp below sees a terminated string even if nothing is copied
            // in.
            char text[16] = {};
            found[i] = h ? IPTC_FindTag(h, 2, 80, 0, text, sizeof(text)) : 100 + err;
            if (h && strcmp(text, "Ann")) found[i] = 200;
            IPTC_Close(h);
        });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; i++) {
        EXPECT_NE(lcms[i], nullptr) << i;
        // Equal pointers in all eight threads show that one table came out of the race, not one
        // per thread.
        EXPECT_EQ(lcms[i], lcms[0]) << i;
        EXPECT_NE(iptc[i], nullptr) << i;
        EXPECT_EQ(iptc[i], iptc[0]) << i;
        EXPECT_EQ(found[i], 0u) << i;
    }
    // After the race, a gamma profile can still be made.
    EXPECT_FALSE(KXT_GammaProfile(1.0).empty());
}

TEST_F(SharedLibs, AMissingLibraryFailsEachCallWithItsCode) {
    // Everything the calls read is made while the real libraries serve.
    const auto profile = KXT_GammaProfile(1.0);
    ASSERT_FALSE(profile.empty());
    const auto block = iptcBlock("Ann");
    const std::string dir = KXT_NewTempDir("/tmp/kxshlibXXXXXX");
    const std::string iccFile = dir + "/gamma.icc";
    // The profile file is written now, while the real Little CMS serves; the file-based cases read
    // it later.
    ASSERT_TRUE(KXT_WriteFile(iccFile, std::string(profile.begin(), profile.end())));
    // A JPEG whose APP13 holds the block: IPTC_Open finds it with the library.
    std::string jpeg("\xFF\xD8\xFF\xED", 4);
    // The APP13 length is big-endian and counts its own two bytes, hence + 2: a 34-byte block
    // gives 36, written 0x00 0x24.
    jpeg += (char)((block.size() + 2) >> 8);
    jpeg += (char)(block.size() + 2);
    jpeg.append(block.begin(), block.end());
    jpeg += std::string("\xFF\xD9", 2);
    const std::string jpegFile = dir + "/iptc.jpg";
    ASSERT_TRUE(KXT_WriteFile(jpegFile, jpeg));
    uint32_t err = 99;
    // With the real library the file opens, so a later failure of the same call comes only from
    // the missing library.
    IptcHandle* before = IPTC_Open(jpegFile.c_str(), &err);
    ASSERT_NE(before, nullptr);
    IPTC_Close(before);

    KXT_Buffer picture(KXT_NewChunkyBuffer(1, 3, 2, 24));
    ASSERT_TRUE(picture);
    std::vector<uint8_t> pixels(3 * 2 * 3, 128);
    uint16_t curve[256];
    // An identity curve over the 16-bit range: i * 257 maps 255 to 65535.
    for (int i = 0; i < 256; i++) curve[i] = (uint16_t)(i * 257);
    const float white[2] = {0.3127f, 0.329f}, primaries[6] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f};
    const double w[3] = {0.3127, 0.329, 1.0}, r[3] = {0.64, 0.33, 1.0}, g[3] = {0.3, 0.6, 1.0}, b[3] = {0.15, 0.06, 1.0};
    // Shared by the profile-making cases; a failing call must leave it null, and a pass that makes
    // a profile has it freed below.
    uint8_t* made = nullptr;
    uint32_t madeSize = 0;
    const uint8_t* icc = profile.data();
    const uint32_t iccSize = (uint32_t)profile.size();
    struct Case {
        const char* call;
        uint32_t library;
        std::function<uint32_t()> run;
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {"ApplyCMSProfileSRGB", KXSHLIB_LCMS2, [&] { return KXSUP_ApplyCMSProfileSRGB(picture.get(), icc, iccSize); },
         KXERR_FILEREQUIREMENTS},
        {"ApplyCMSProfileRaw", KXSHLIB_LCMS2,
         [&] {
             return KXSUP_ApplyCMSProfileRaw(pixels.data(), pixels.data(), 3, 2, icc, iccSize, nullptr, 0, KXCMS_RGB_8,
                                             KXCMS_RGB_8);
         },
         KXERR_FILEREQUIREMENTS},
        {"NewCMSTransform", KXSHLIB_LCMS2,
         [&] {
             KXCmsTransform* t = nullptr;
             const uint32_t err = KXSUP_NewCMSTransform(&t, icc, iccSize, nullptr, 0, KXCMS_RGB_8, KXCMS_RGB_8);
             KXSUP_FreeCMSTransform(t);
             return err;
         },
         KXERR_FILEREQUIREMENTS},
        {"ApplyCMSProfileFromFile", KXSHLIB_LCMS2,
         [&] { return KXSUP_ApplyCMSProfileFromFile(picture.get(), iccFile.c_str()); }, KXERR_FILEREQUIREMENTS},
        {"ReadCMSProfileFile", KXSHLIB_LCMS2,
         [&] { return KXSUP_ReadCMSProfileFile(iccFile.c_str(), &made, &madeSize); }, KXERR_FILEREQUIREMENTS},
        {"CreateCMSProfileGamma", KXSHLIB_LCMS2, [&] { return KXSUP_CreateCMSProfileGamma(256, 2.2, &made, &madeSize); },
         KXERR_FILEREQUIREMENTS},
        {"CreateCMSProfileGammaWhitePrim", KXSHLIB_LCMS2,
         [&] { return KXSUP_CreateCMSProfileGammaWhitePrim(256, 2.2, w, r, g, b, &made, &madeSize); },
         KXERR_FILEREQUIREMENTS},
        {"CreateCMSProfileCurves", KXSHLIB_LCMS2,
         [&] { return KXSUP_CreateCMSProfileCurves(256, curve, curve, curve, white, primaries, &made, &madeSize); },
         KXERR_FILEREQUIREMENTS},
        {"IPTC_OpenBuf", KXSHLIB_IPTCDATA,
         [&] {
             uint32_t e = 99;
             IptcHandle* h = IPTC_OpenBuf(block.data(), (uint32_t)block.size(), &e);
             IPTC_Close(h);
             // 0 when a handle came back, otherwise the code the call stored (99 if it stored
             // none).
             return h ? 0 : e;
         },
         4},
        {"IPTC_Open", KXSHLIB_IPTCDATA,
         [&] {
             uint32_t e = 99;
             IptcHandle* h = IPTC_Open(jpegFile.c_str(), &e);
             IPTC_Close(h);
             return h ? 0 : e;
         },
         1},
        {"KX_MetaTextsFromBlocks", KXSHLIB_IPTCDATA,
         [&] {
             KXMetaTexts t;
             KX_MetaTextsFromBlocks(nullptr, 0, block.data(), (uint32_t)block.size(), &t);
             // Turns an empty author text into 4 so that it matches the expected code; a filled
             // author field means the by-line was decoded.
             return t.Text[KXMETATEXT_AUTH].empty() ? 4u : 0u;
         },
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Only the case's own library is named missing; the other keeps its default.
        KX_SetSharedLibName(c.library, kMissing);
        KXT_TraceLog trace(2);
        EXPECT_EQ(c.run(), c.expected);
        const std::string lines = trace.lines();
        // Exactly one such line per failing call, and it must name the missing file.
        EXPECT_EQ(count(lines, "cannot load the library"), 1u) << lines;
        EXPECT_NE(lines.find(kMissing), std::string::npos) << lines;
        EXPECT_EQ(made, nullptr);
        KX_SetSharedLibName(c.library, nullptr);
        // The real library serves again.
        EXPECT_EQ(c.run(), c.library == KXSHLIB_LCMS2 ? KXERR_NONE : 0u);
        // Frees a profile the successful rerun may have made before the next case checks that made
        // stays null.
        FreeVec(made);
        made = nullptr;
    }
    remove(iccFile.c_str());
    remove(jpegFile.c_str());
    // The files go first because rmdir removes only an empty directory.
    rmdir(dir.c_str());
}

}  // namespace
