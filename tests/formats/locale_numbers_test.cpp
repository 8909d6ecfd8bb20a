// Numbers in files and keys read and write the C way whatever the process
// locale: the desktop program runs in the user's (QApplication sets LC_ALL
// from the environment), where German or Turkish rules print and read
// "1,5". Each case runs in the C locale and in two decimal-comma locales and
// must give the same bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/kxlib.h"
#include "core/meta_blocks.h"
#include "formats/libraries/kxoEPS.h"
#include "formats/raster/kxoPFM.h"
#include "formats/raster/module_io.h"
#include "support/testfiles.h"

namespace {

// LC_ALL for one scope, the caller's back after it.
class LocaleScope {
public:
    explicit LocaleScope(const char* name) : Kept(setlocale(LC_ALL, nullptr)) { Set = setlocale(LC_ALL, name) != nullptr; }
    ~LocaleScope() { setlocale(LC_ALL, Kept.c_str()); }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;
    bool Set = false;

private:
    std::string Kept;
};

std::string littleFloat(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    std::string s;
    for (int i = 0; i < 4; ++i) s += char(u >> (8 * i));
    return s;
}

// The reader's code and the grey sample of a one-pixel PFM.
std::string loadPfm(const std::string& scale, float sample, const char* factor) {
    const std::string path = kxt::TempPath("locale.pfm");
    const std::string bytes = "Pf\n1 1\n" + scale + "\n" + littleFloat(sample);
    kxt::WriteAll(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    std::unique_ptr<KXConfig> settings;
    if (factor) {
        uint32_t err = 0;
        kxoPFM probe;
        settings = std::make_unique<KXConfig>(probe.PadPath, &err);
        settings->SetValue("SCALE_FACTOR", factor);
    }
    kxt::Loaded l;
    kxt::LoadFile<kxoPFM>(path, l, settings ? settings->GetPadList() : nullptr);
    unlink(path.c_str());
    return std::to_string(l.Err) + (l.Buffer ? " " + std::to_string(l.Buffer->Data[0]) : std::string());
}

// The placement lines of a small picture's EPS.
std::string epsPlacement() {
    KX_GfxBuffer* img = nullptr;
    if (KXF_NewImage(&img, ONEPLANE, 10, 5, 24, 24, true) != KXERR_NONE) return "no picture";
    const std::string path = kxt::TempPath("locale.eps");
    const kxt::Saved s = kxt::SaveTo<kxoEPS>(img, path);
    KXSUP_FreeGfxBuffer(img);
    unlink(path.c_str());
    const std::string text(s.File.begin(), s.File.end());
    const size_t at = text.find("gsave\n"), end = text.find(" scale\n");
    if (s.Err != KXERR_NONE || at == std::string::npos || end == std::string::npos) return "error " + std::to_string(s.Err);
    return text.substr(at + 6, end - at - 6);
}

// A GPS tag's text, which the desktop reads back as a position.
std::string gpsText(uint32_t tag) {
    metatest::ExifBuilder b(false);
    b.gps.push_back({2, 5, 3, b.rationals({{48, 1}, {8, 1}, {5437, 100}})});
    b.gps.push_back({6, 5, 1, b.rationals({{247, 2}})});
    metatest::Exif e(b.build());
    std::string t;
    return e.h && e.find(tag, &t) == 0 ? t : "no text";
}

TEST(LocaleNumbers, FilesAndKeysReadAndWriteTheCWay) {
    struct Case {
        const char* name;
        std::function<std::string()> run;
        std::string want;
    };
    const Case cases[] = {
        // A scale of 0.5 halves nothing in "0,5" rules: strtof read "-0" and refused it.
        {"PFM header scale", [] { return loadPfm("-0.5", 0.25f, nullptr); }, "0 128"},
        {"PFM header scale, exponent", [] { return loadPfm("-2.5e-1", 0.125f, nullptr); }, "0 128"},
        // SCALE_FACTOR=127.5 read as 127 gave 127.
        {"PFM SCALE_FACTOR", [] { return loadPfm("-1.0", 1.0f, "127.5"); }, "0 128"},
        {"EPS placement", epsPlacement, "303.6 376.2 translate\n4.8 9.6"},
        {"EXIF GPS position", [] { return gpsText(2); }, "48.00\xC2\xB0 8.00' 54.37''"},
        {"EXIF GPS altitude", [] { return gpsText(6); }, "123.50 m"},
    };
    for (const char* locale : {"C.UTF-8", "de_DE.UTF-8", "tr_TR.UTF-8"}) {
        LocaleScope scope(locale);
        ASSERT_TRUE(scope.Set) << locale << " is not installed (./test.sh installs locales-all: tools/deps.sh)";
        if (strcmp(locale, "C.UTF-8") != 0) {
            char probe[8];
            snprintf(probe, sizeof(probe), "%.1f", 1.5);
            ASSERT_STREQ(probe, "1,5") << locale << " has no decimal comma: the cases below would prove nothing";
        }
        for (const Case& c : cases) EXPECT_EQ(c.run(), c.want) << locale << ": " << c.name;
    }
}

}  // namespace
