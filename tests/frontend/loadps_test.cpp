// The window's direct Ghostscript road (a PostScript pad naming GS_PATH):
// a relative name reaches Ghostscript as a file, never as "@" options, and
// an interpreter past the pad's TIME_LIMIT is ended with what it started.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/extrun.h"
#include "frontend_support.h"
#include "support/processes.h"

using namespace kxt;

namespace {
bool Gone(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (stat.empty()) return true;
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

// The number a script wrote into file, once the whole line is there.
pid_t WrittenPid(const std::string& file) {
    const std::string text = KXT_ReadFile(file);
    return !text.empty() && text.back() == '\n' ? static_cast<pid_t>(std::stol(text)) : -1;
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

// The program ends the interpreter it runs, with what the interpreter
// started, before it ends itself: by SIGTERM (the session's end, kill) in
// the middle of a load, and at its exit while a worker thread runs one. It
// then ends as the signal or the exit says.
TEST_F(AppFixture, TheProgramEndsItsInterpreterWithItself) {
    const std::string gs = Dir / "hanging-gs", self = Dir / "gs.pid", helper = Dir / "helper.pid";
    WriteFile(gs, "#!/bin/sh\nsleep 60 &\necho $! > '" + helper + "'\necho $$ > '" + self + "'\nwait\n");
    ASSERT_EQ(chmod(gs.c_str(), 0755), 0);
    const fs::path pads = Dir.Path / "home/ENV/Kaxon5-Library";
    fs::create_directories(pads);
    // A limit far beyond the waits below: only the program's end ends the run.
    WriteFile((pads / "GS.controlpad").string(), "GS_PATH=" + gs + "\nTIME_LIMIT=600\n");
    const std::string ps = Dir / "loop.ps";
    WriteFile(ps, "%!PS-Adobe-3.0\n{} loop\n");
    for (const bool bySignal : {true, false}) {
        SCOPED_TRACE(bySignal ? "SIGTERM during a load" : "exit during a worker's run");
        fs::remove(self);
        fs::remove(helper);
        // The exit waits until the test holds the interpreter and its helper.
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        const pid_t program = fork();
        ASSERT_GE(program, 0);
        if (program == 0) {
            close(go[1]);
            StartApp();
            if (!App || !App->Library) _exit(2);
            if (bySignal) {
                App->LoadFile(ps.c_str());
                _exit(3);  // the load ended, not the program
            }
            std::thread([gs] {
                const char* none[] = {nullptr};
                _system(gs.c_str(), nullptr, none);
            }).detach();
            char c;
            while (read(go[0], &c, 1) < 0 && errno == EINTR) {
            }
            exit(0);
        }
        close(go[0]);
        const int programFd = PidFd(program);
        ASSERT_GE(programFd, 0);
        // The script names its helper before itself.
        for (int i = 0; i < 6000 && WrittenPid(self) < 0 && !EndsWithin(programFd, 10); ++i) {
        }
        const pid_t interpreter = WrittenPid(self), helperPid = WrittenPid(helper);
        const int interpreterFd = interpreter > 0 ? PidFd(interpreter) : -1, helperFd = helperPid > 0 ? PidFd(helperPid) : -1;
        EXPECT_GE(interpreterFd, 0) << "the interpreter never ran";
        EXPECT_GE(helperFd, 0);

        close(go[1]);
        if (bySignal && interpreterFd >= 0) kill(program, SIGTERM);
        const bool ended = EndsWithin(programFd, 30000);
        EXPECT_TRUE(ended) << "the program still runs";
        if (!ended) kill(program, SIGKILL);
        int status = 0;
        waitpid(program, &status, 0);
        if (bySignal) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status)) << status;
        }
        // The interpreter is reaped before the program goes on to its end;
        // its helper, killed with it, goes a moment later.
        if (interpreterFd >= 0) {
            EXPECT_TRUE(EndsWithin(interpreterFd, 0)) << "the interpreter outlived the program";
        }
        if (helperFd >= 0) {
            EXPECT_TRUE(EndsWithin(helperFd, 30000)) << "the interpreter's helper stays";
        }
        EndWhatIsLeft({interpreterFd, helperFd});
        close(programFd);
    }
}
