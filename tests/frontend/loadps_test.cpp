// The window's direct Ghostscript road (a PostScript pad naming GS_PATH):
// a relative name reaches Ghostscript as a file, never as "@" options, and
// an interpreter past the pad's TIME_LIMIT is ended with what it started.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/extrun.h"
#include "frontend_support.h"

using namespace kxt;

namespace {
bool Gone(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (stat.empty()) return true;
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}
}  // namespace

TEST_F(AppFixture, GhostscriptRoadTakesAnAtNameAsTheFile) {
    KXT_NEED_FORMAT("kxoPNG");
    StartApp();
    ASSERT_TRUE(KXT_HaveTools({"gs"}));
    WriteFile(Dir / "@x.ps", "%!PS\n<< /PageSize [20 10] >> setpagedevice\n0 0 10 10 rectfill showpage\n");
    // What Ghostscript would run, with file access, if it read "@x.ps" as options.
    WriteFile(Dir / "x.ps", "-dNOSAFER -c (pwned) (w) file closefile\n");
    const int old = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(chdir(Dir.Path.c_str()), 0);
    const uint32_t err = App->LoadPS("@x.ps", "gs", 72);
    EXPECT_EQ(fchdir(old), 0);
    close(old);
    ASSERT_EQ(err, 0u);
    ASSERT_NE(KX_GetGfxBuffer(), nullptr);
    EXPECT_EQ(KX_GetGfxBuffer()->Width, 20u);
    EXPECT_FALSE(fs::exists(Dir.Path / "pwned"));
}

TEST_F(AppFixture, GhostscriptRoadEndsAnInterpreterPastItsTimeLimit) {
    StartApp();
    // An "interpreter" that starts a helper and never finishes.
    const std::string gs = Dir / "hanging-gs", helper = Dir / "helper.pid";
    WriteFile(gs, "#!/bin/sh\nsleep 60 &\necho $! > '" + helper + "'\nwait\n");
    ASSERT_EQ(chmod(gs.c_str(), 0755), 0);
    const fs::path pads = Dir.Path / "home/ENV/Kaxon5-Library";
    fs::create_directories(pads);
    WriteFile((pads / "GS.controlpad").string(), "GS_PATH=" + gs + "\nTIME_LIMIT=1\n");
    const std::string ps = Dir / "loop.ps";
    WriteFile(ps, "%!PS-Adobe-3.0\n{} loop\n");
    EXPECT_EQ(App->LoadFile(ps.c_str()), static_cast<uint32_t>(KXERR_EXTERNALTOOL));
    EXPECT_EQ(KX_GetExternalTimeLimit(), KX_EXTERNAL_TIME_LIMIT) << "the pad's limit held for that run only";
    const std::string text = KXT_ReadFile(helper);
    ASSERT_FALSE(text.empty());
    const pid_t pid = static_cast<pid_t>(std::stol(text));
    for (int i = 0; i < 250 && !Gone(pid); ++i) usleep(20000);
    EXPECT_TRUE(Gone(pid));
}

// The road reads its pad as the PostScript module does: DPI and TIME_LIMIT
// hold a whole number or none (DPI=abc keeps the module's 72 dpi,
// TIME_LIMIT=1x the converters' 120 s), a decimal fraction counts by its
// whole part, and a number beyond the range of the schema beside the pad
// counts as the bound (GS.cpinfo: DPI from 1 to 4800).
TEST_F(AppFixture, GhostscriptRoadReadsItsPadAsTheModuleDoes) {
    StartApp();
    const fs::path arc = Dir.Path / "prog/ENV/Kaxon5-Library", pads = Dir.Path / "home/ENV/Kaxon5-Library";
    fs::create_directories(arc);
    fs::create_directories(pads);
    fs::copy_file(fs::path(KX_SOURCE_DIR) / "ENV/Kaxon5-Library/GS.cpinfo", arc / "GS.cpinfo");
    // An "interpreter" that notes the resolution it is given, takes its
    // time and renders a picture.
    const std::string page = Dir / "page.ppm", noted = Dir / "resolution.txt";
    WriteFile(page, Ppm(3, 2, Pattern));
    auto interpreter = [&](const std::string& name, int seconds) {
        const std::string path = Dir / name;
        WriteFile(path, "#!/bin/sh\nfor a; do case \"$a\" in -sOutputFile=*) out=\"${a#-sOutputFile=}\";; -r*) echo \"$a\" > '" +
                            noted + "';; esac; done\nsleep " + std::to_string(seconds) + "\ncp '" + page + "' \"$out\"\n");
        EXPECT_EQ(chmod(path.c_str(), 0755), 0);
        return path;
    };
    const std::string quick = interpreter("quick-gs", 0), slow = interpreter("slow-gs", 2);
    const std::string ps = Dir / "page.ps";
    WriteFile(ps, "%!PS-Adobe-3.0\nshowpage\n");
    struct Case {
        std::string pad;         // after GS_PATH
        const char* resolution;  // what the interpreter is given
    } cases[] = {
        {"DPI=abc\n", "-r72"},  {"DPI=12abc\n", "-r72"}, {"DPI=150.7\n", "-r150"}, {"dpi=300\n", "-r300"},
        {"DPI=-5\n", "-r1"},    {"DPI=0\n", "-r1"},      {"DPI=9000\n", "-r4800"},
        // Two seconds are within the 120 of a limit that is no number.
        {"DPI=96\nTIME_LIMIT=1x\n", "-r96"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pad);
        const std::string& program = c.pad.find("TIME_LIMIT") != std::string::npos ? slow : quick;
        WriteFile((pads / "GS.controlpad").string(), "GS_PATH=" + program + "\n" + c.pad);
        fs::remove(noted);
        EXPECT_EQ(App->LoadFile(ps.c_str()), 0u);
        EXPECT_EQ(KXT_ReadFile(noted), std::string(c.resolution) + "\n");
        ASSERT_NE(KX_GetGfxBuffer(), nullptr);
        EXPECT_EQ(KX_GetGfxBuffer()->Width, 3u);
    }
}
