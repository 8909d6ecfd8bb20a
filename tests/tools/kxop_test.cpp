// kxop, the whole-program runner of the comparison script: it loads with
// the readers (recognised by content), runs an operator by number or class
// name with its keys, and saves with the writer named or the one of the
// output's extension (or subtype), with the writer's keys. Its output is
// read back by netpbm where netpbm reads the format.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sched.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/asciicase.h"
#include "kxlib.h"
#include "support/processes.h"
#include "support/testfiles.h"
#include "writerendings.h"

extern char** environ;

namespace {

// Runs kxop from beside the test binary with args, its standard output on
// out (-1: inherited); the exit status, and its messages in *err.
int RunKxop(const std::vector<std::string>& args, const std::string& dir, std::string* err = nullptr, int out = -1)
{
    const std::string tool = std::string(KX_GetExecutableDir()) + "kxop";
    const std::string errFile = dir + "/stderr.txt";
    std::vector<char*> argv = {const_cast<char*>(tool.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    if (err) *err = KXT_ReadFile(errFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Output of a shell command (netpbm reading a file back).
std::string Capture(const std::string& command) { return KXT_Output(command); }

// A 5 x 3 picture of distinct colours as raw PPM, and its rows mirrored.
std::string Ppm(bool mirrored)
{
    std::string s = "P6\n5 3\n255\n";
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++) {
            const int sx = mirrored ? 4 - x : x;
            s += static_cast<char>(sx * 50);
            s += static_cast<char>(y * 100 + 7);
            s += static_cast<char>(255 - sx * 13 - y);
        }
    return s;
}

class Kxop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access((std::string(KX_GetExecutableDir()) + "kxop").c_str(), X_OK) != 0) GTEST_SKIP() << "kxop is not built";
        dir = KXT_NewTempDir(std::string(KX_GetProcessTempDir()) + "kxopXXXXXX");
        in = dir + "/in.ppm";
        ASSERT_TRUE(KXT_WriteFile(in, Ppm(false)));
        // kxop reads the user's settings: those of a folder of the test's
        // own, empty unless a test writes pads there, never the real home's.
        if (const char* xdg = getenv("XDG_CONFIG_HOME")) keptConfig = xdg;
        hadConfig = getenv("XDG_CONFIG_HOME") != nullptr;
        userPads = dir + "/config/Kaxon5/ENV/Kaxon5-Library/";
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    }
    void TearDown() override
    {
        if (hadConfig)
            setenv("XDG_CONFIG_HOME", keptConfig.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    // Writes one of the user's pads, making the folder.
    void WriteUserPad(const std::string& name, const std::string& text)
    {
        std::filesystem::create_directories(userPads);
        ASSERT_TRUE(KXT_WriteFile(userPads + name, text));
    }
    std::string dir, in, userPads, keptConfig;
    bool hadConfig = false;
};

}  // namespace

TEST_F(Kxop, ConvertsToTheWriterOfTheNameOrExtension)
{
    struct Case {
        std::vector<std::string> options;  // before "-"
        const char* out;
        const char* reader;  // netpbm command reading OUT back as PPM, or none
        const char* magic;   // first bytes of the file, or none
    };
    const Case cases[] = {
        {{}, "a.bmp", "bmptoppm", "BM"},
        {{}, "a.PNG", "pngtopnm", "\x89PNG"},
        {{"-f", "kxoBMP"}, "b.dat", "bmptoppm", "BM"},
        {{"-f", "png"}, "b.img", "pngtopnm", "\x89PNG"},
        {{}, "a.ppm", "ppmtoppm <", "P6"},
        {{"-s", "PPM (P6)"}, "b.pgm", "ppmtoppm <", "P6"},
        // The usual endings of a format name its writer too.
        {{}, "a.jpg", nullptr, "\xFF\xD8\xFF"},
        {{}, "a.JPEG", nullptr, "\xFF\xD8\xFF"},
        {{}, "a.jpe", nullptr, "\xFF\xD8\xFF"},
        {{}, "a.jfif", nullptr, "\xFF\xD8\xFF"},
        {{}, "a.tif", "tifftopnm", nullptr},
        {{}, "a.tiff", "tifftopnm", nullptr},
        // A writer's own ending wins over another's subtype name: ILBM's
        // "CmpByteRun1", PAM's "RGB (P7)".
        {{}, "a.c", nullptr, "/* Chunky Graphics Dump"},
        {{}, "a.RGB", "sgitopnm", "\x01\xDA"},
    };
    EXPECT_TRUE(KXT_HaveTools({"bmptoppm", "pngtopnm", "ppmtoppm", "tifftopnm", "sgitopnm"}));
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        const std::string out = dir + "/" + c.out;
        args.insert(args.end(), {"-", in, out});
        std::string err;
        ASSERT_EQ(RunKxop(args, dir, &err), 0) << c.out << ": " << err;
        if (c.magic) {
            EXPECT_EQ(KXT_ReadFile(out).rfind(c.magic, 0), 0u) << c.out;
        }
        // JPEG is lossy: its start is all a byte comparison can check.
        if (!c.reader) continue;
        EXPECT_EQ(Capture(std::string(c.reader) + " " + out + " 2>/dev/null"), Ppm(false)) << c.out;
    }

    // An extension that starts a subtype's name picks that subtype; the grey
    // map of the picture has one byte a pixel.
    ASSERT_EQ(RunKxop({"-", in, dir + "/g.pgm"}, dir), 0);
    const std::string grey = KXT_ReadFile(dir + "/g.pgm");
    EXPECT_EQ(grey.rfind("P5", 0), 0u);
    EXPECT_EQ(grey.size(), std::string("P5\n5 3\n255\n").size() + 15);

    // The writer's keys reach it: zlib level 0 stores a flat picture, level
    // 9 packs it.
    const std::string flat = dir + "/flat.ppm";
    ASSERT_TRUE(KXT_WriteFile(flat, "P6\n64 64\n255\n" + std::string(64 * 64 * 3, '\x55')));
    ASSERT_EQ(RunKxop({"-w", "Z_COMPRESSION=0", "-", flat, dir + "/c.png"}, dir), 0);
    ASSERT_EQ(RunKxop({"-w", "Z_COMPRESSION=9", "-", flat, dir + "/d.png"}, dir), 0);
    EXPECT_GT(KXT_ReadFile(dir + "/c.png").size(), 64u * 64 * 3);
    EXPECT_LT(KXT_ReadFile(dir + "/d.png").size(), 1000u);
}

// Every ending of every writer's row chooses that writer, in any case,
// whatever other writers' subtype names start with it; every writer has a
// row. Asked of the choice itself: no file is written.
TEST(KxopWriterChoice, EveryWritersEndingsChooseIt)
{
    uint32_t count = 0;
    const KXFormatReg* regs = KX_FormatRegs(&count);
    for (uint32_t i = 0; i < count; i++) {
        if (regs[i].Writer >= 0 && KX_IsBuilt(regs[i].ClassName)) {
            EXPECT_NE(KX_WriterEndingsRow(regs[i].ClassName), nullptr) << regs[i].ClassName;
        }
    }
    int endings = 0;
    for (const KXWriterEndings& row : kKXWriterEndings) {
        for (const std::string& ending : KX_WriterEndings(row.ClassName, nullptr)) {
            std::string upper = ending;
            for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            for (const std::string& e : {"." + ending, "." + upper, ending}) {
                int subtype = -1;
                const KXFormatReg* reg = KX_WriterForEnding(e.c_str(), &subtype);
                ASSERT_NE(reg, nullptr) << e;
                EXPECT_STREQ(reg->ClassName, row.ClassName) << e;
                EXPECT_GE(subtype, 0) << e;
            }
            endings++;
        }
    }
    EXPECT_GT(endings, 60);
    // The subtype an ending names, and a subtype name that no ending holds.
    int subtype = -1;
    EXPECT_STREQ(KX_WriterForEnding(".pgm", &subtype)->ClassName, "kxoPNM");
    EXPECT_EQ(subtype, 1);
    EXPECT_STREQ(KX_WriterForEnding(".ppm", &subtype)->ClassName, "kxoPNM");
    EXPECT_EQ(subtype, 0);
    EXPECT_STREQ(KX_WriterForEnding(".gray", &subtype)->ClassName, "kxoPAM");
    EXPECT_EQ(subtype, 1);
    for (const char* none : {".xyz", ".", "", "x"}) EXPECT_EQ(KX_WriterForEnding(none, &subtype), nullptr) << none;
}

// Endings fold A-Z alone in every locale: under Turkish rules, which pair
// I with dotless ı, "TIF" is still "tif". The library's choice in this
// process, and kxop's in the locale of its environment.
TEST_F(Kxop, ChoosesTheWriterOfAnUpperCaseEndingInEveryLocale)
{
    struct Restore {
        std::string locale = setlocale(LC_ALL, nullptr);
        const char* env = getenv("LC_ALL");
        std::string was = env ? env : "";
        ~Restore()
        {
            setlocale(LC_ALL, locale.c_str());
            if (env) setenv("LC_ALL", was.c_str(), 1);
            else unsetenv("LC_ALL");
        }
    } restore;
    ASSERT_TRUE(KXT_HaveTools({"tifftopnm"}));
    int n = 0;
    for (const char* locale : {"C.UTF-8", "de_DE.UTF-8", "tr_TR.UTF-8", "ja_JP.UTF-8"}) {
        SCOPED_TRACE(locale);
        ASSERT_NE(setlocale(LC_ALL, locale), nullptr) << "locale missing (./test.sh installs locales-all: tools/deps.sh)";
        for (const KXWriterEndings& row : kKXWriterEndings) {
            for (std::string ending : KX_WriterEndings(row.ClassName, nullptr)) {
                for (char& ch : ending) ch = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
                int subtype = -1;
                const KXFormatReg* reg = KX_WriterForEnding(("." + ending).c_str(), &subtype);
                EXPECT_STREQ(reg ? reg->ClassName : "none", row.ClassName) << ending;
            }
        }
        setlocale(LC_ALL, restore.locale.c_str());
        setenv("LC_ALL", locale, 1);
        const std::string out = dir + "/SHOT" + std::to_string(n++) + ".TIF";
        std::string err;
        ASSERT_EQ(RunKxop({"-", in, out}, dir, &err), 0) << err;
        EXPECT_EQ(Capture("tifftopnm " + out + " 2>/dev/null"), Ppm(false));
    }
}

TEST_F(Kxop, RunsAnOperatorByNumberOrClassWithItsKeys)
{
    // The input is recognised by its content, not by its name.
    const std::string disguised = dir + "/in.bmp";
    ASSERT_TRUE(KXT_WriteFile(disguised, Ppm(false)));
    uint32_t count = 0;
    const KXOperatorReg* regs = KX_OperatorRegs(&count);
    std::string number;
    for (uint32_t i = 0; i < count; i++)
        if (!strcmp(regs[i].ClassName, "kxpLeftToRight")) number = std::to_string(i);
    ASSERT_FALSE(number.empty());
    for (const std::string& op : {std::string("kxpLeftToRight"), number}) {
        const std::string out = dir + "/m" + op + ".ppm";
        std::string err;
        ASSERT_EQ(RunKxop({op, disguised, out}, dir, &err), 0) << op << ": " << err;
        EXPECT_EQ(KXT_ReadFile(out), Ppm(true)) << op;
    }
    // A key changes the run: half a turn keeps the size, a quarter turn
    // (the default) swaps it.
    ASSERT_EQ(RunKxop({"kxpRotate", in, dir + "/r180.ppm", "DEGREES=180"}, dir), 0);
    ASSERT_EQ(RunKxop({"kxpRotate", in, dir + "/r90.ppm"}, dir), 0);
    EXPECT_EQ(KXT_ReadFile(dir + "/r180.ppm").rfind("P6\n5 3\n", 0), 0u);
    EXPECT_EQ(KXT_ReadFile(dir + "/r90.ppm").rfind("P6\n3 5\n", 0), 0u);
}

// A key that the writer's or operator's .cpinfo file does not list, a
// number key given no whole number and a real key given no real, is named
// on stderr and left out: the file is the one the run without it makes. A
// number beyond its key's range counts as the bound and is named. A key in
// another case than the file's is taken in the file's spelling.
TEST_F(Kxop, NamesTheKeysItLeavesOut)
{
    struct Case {
        std::vector<std::string> writerKeys;  // -w
        const char* op;                       // or "-"
        std::vector<std::string> opKeys;
        const char* out;
        std::string says;  // all of stderr
        bool asWithout;    // the same file as without the keys
        std::vector<std::string> asWith = {};  // else: the same file as with these writer keys
    };
    const std::string pngKeys = " READ_EXIF READ_IPTC COLORDEPTH GRAYDEPTH8 GRAYDEPTH16 SAVE_INTERLACED PNG8_TRANSPARENCY "
                                "PNG8_TRANSPARENT_COLOR WRITE_EXIF Z_COMPRESSION Z_STRATEGY";
    const Case cases[] = {
        {{"QUANTIZATION=x"}, "-", {}, "a.jpg", "kxop: QUANTIZATION of kxoJFIF takes a whole number: \"x\" is ignored\n", true},
        {{"Z_COMPRESSION=abc", "Z_STRATEGY", "NO_SUCH_KEY=1"},
         "-",
         {},
         "a.png",
         "kxop: Z_COMPRESSION of kxoPNG takes a whole number: \"abc\" is ignored\n"
         "kxop: Z_STRATEGY of kxoPNG takes a whole number: \"\" is ignored\n"
         "kxop: kxoPNG has no key NO_SUCH_KEY; it is ignored (its keys:" +
             pngKeys + ")\n",
         true},
        {{},
         "kxpResize",
         {"NEW_WIDHT=320", "NEW_HEIGHT=8x"},
         "a.ppm",
         "kxop: kxpResize has no key NEW_WIDHT; it is ignored (its keys: NEW_WIDTH NEW_HEIGHT)\n"
         "kxop: NEW_HEIGHT of kxpResize takes a whole number: \"8x\" is ignored\n",
         true},
        {{}, "kxpResize", {"new_width=8"}, "b.ppm", "", false},
        {{"QUANTIZATION=-5"}, "-", {}, "q1.jpg", "kxop: QUANTIZATION of kxoJFIF is at least 1: -5 counts as 1\n", false,
         {"QUANTIZATION=1"}},
        {{"QUANTIZATION=250"}, "-", {}, "q100.jpg", "kxop: QUANTIZATION of kxoJFIF is at most 100: 250 counts as 100\n", false,
         {"QUANTIZATION=100"}},
        {{"quantization=10"}, "-", {}, "q10.jpg", "", false, {"QUANTIZATION=10"}},
        {{}, "kxpResize", {"NEW_WIDTH=1", "NEW_HEIGHT=3"}, "c.ppm", "kxop: NEW_WIDTH of kxpResize is at least 2: 1 counts as 2\n", false},
        {{},
         "kxpGamma",
         {"RED_GAMMA=1.5x", "GREEN_GAMMA=2,5", "BLUE_GAMMA=0.5"},
         "g.ppm",
         "kxop: RED_GAMMA of kxpGamma takes a real number: \"1.5x\" is ignored\n"
         "kxop: GREEN_GAMMA of kxpGamma takes a real number: \"2,5\" is ignored\n",
         true},
        {{}, "kxpRotateFree", {"ROTATE_ANGLE=45deg"}, "r.ppm", "kxop: ROTATE_ANGLE of kxpRotateFree takes a real number: \"45deg\" is ignored\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        const std::string ext = strrchr(c.out, '.');
        const std::string out = dir + "/" + c.out;
        std::vector<std::string> args;
        for (const std::string& kv : c.writerKeys) args.insert(args.end(), {"-w", kv});
        args.insert(args.end(), {c.op, in, out});
        args.insert(args.end(), c.opKeys.begin(), c.opKeys.end());
        std::string err;
        ASSERT_EQ(RunKxop(args, dir, &err), 0) << err;
        EXPECT_EQ(err, c.says);
        if (!c.asWith.empty()) {
            const std::string with = dir + "/with" + ext;
            args.clear();
            for (const std::string& kv : c.asWith) args.insert(args.end(), {"-w", kv});
            args.insert(args.end(), {c.op, in, with});
            ASSERT_EQ(RunKxop(args, dir, &err), 0) << err;
            EXPECT_EQ(err, "");
            EXPECT_TRUE(KXT_ReadFile(out) == KXT_ReadFile(with));
        }
        // The run without the keys, once for each writer and operator.
        const std::string plain = dir + "/plain-" + c.op + ext;
        if (access(plain.c_str(), F_OK) != 0) {
            ASSERT_EQ(RunKxop({c.op, in, plain}, dir, &err), 0) << err;
        }
        EXPECT_EQ(KXT_ReadFile(out) == KXT_ReadFile(plain), c.asWithout);
    }
    EXPECT_EQ(KXT_ReadFile(dir + "/b.ppm").rfind("P6\n8 3\n", 0), 0u);
    EXPECT_EQ(KXT_ReadFile(dir + "/c.ppm").rfind("P6\n2 3\n", 0), 0u);
}

// --list names every writer with its endings and every operator with the
// number that names it too, each with the file of its keys, which is there.
TEST_F(Kxop, ListsTheWritersAndOperatorsWithTheFilesOfTheirKeys)
{
    const std::string list = Capture(std::string(KX_GetExecutableDir()) + "kxop --list");
    const std::string folderLine = "The keys of each are the SECTION lines of its file in ";
    const size_t at = list.find(folderLine);
    ASSERT_NE(at, std::string::npos) << list;
    const std::string folder = list.substr(at + folderLine.size(), list.find('\n', at) - at - folderLine.size());
    // The line that starts with start (after the indent), else empty.
    auto line = [&](const std::string& start) {
        for (size_t p = 0; p < list.size();) {
            const size_t end = list.find('\n', p);
            const std::string l = list.substr(p, end - p);
            size_t first = l.find_first_not_of(' ');
            if (first != std::string::npos && l.compare(first, start.size(), start) == 0 &&
                (l.size() == first + start.size() || l[first + start.size()] == ' '))
                return l;
            p = end == std::string::npos ? list.size() : end + 1;
        }
        return std::string();
    };
    auto schema = [](const char* pad) { return std::string(pad, strlen(pad) - strlen(".controlpad")) + ".cpinfo"; };
    // A word of the line with its blanks, appended: GCC 12 at -O3 takes
    // " " + a string for a copy onto itself (-Wrestrict).
    auto word = [](const std::string& w) { return std::string(" ").append(w).append(" "); };
    uint32_t count = 0;
    const KXFormatReg* formats = KX_FormatRegs(&count);
    int writers = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (formats[i].Writer < 0 || !KX_IsBuilt(formats[i].ClassName)) continue;
        const std::string l = line(formats[i].ClassName);
        ASSERT_FALSE(l.empty()) << formats[i].ClassName;
        EXPECT_NE(l.find(word(schema(formats[i].PadName))), std::string::npos) << l;
        EXPECT_EQ(access((folder + schema(formats[i].PadName)).c_str(), R_OK), 0) << l;
        for (const std::string& e : KX_WriterEndings(formats[i].ClassName, nullptr))
            EXPECT_NE(l.find(word("." + e)), std::string::npos) << l;
        writers++;
    }
    const KXOperatorReg* ops = KX_OperatorRegs(&count);
    int operators = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (!KX_IsBuilt(ops[i].ClassName)) continue;
        const std::string l = line(std::to_string(i) + " " + ops[i].ClassName);
        ASSERT_FALSE(l.empty()) << ops[i].ClassName;
        EXPECT_NE(l.find(word(schema(ops[i].PadName))), std::string::npos) << l;
        EXPECT_EQ(access((folder + schema(ops[i].PadName)).c_str(), R_OK), 0) << l;
        operators++;
    }
    EXPECT_GT(writers, 30);
    EXPECT_GT(operators, 50);
}

// What kxop cannot do ends with its status and a message that says what,
// and leaves no output. A converter that runs past the TIME_LIMIT of its
// reader's pad (the stand-in hangs) is named, with the pad to raise the
// limit in, not only with the error every failed converter gives.
TEST_F(Kxop, RefusesWhatItCannotDo)
{
    ASSERT_TRUE(KXT_WriteFile(dir + "/noise.dat", std::string("\x01\x02 not a picture at all", 24)));
    const std::string fake = std::string(KX_GetExecutableDir()) + "kxfaketool";
    ASSERT_EQ(access(fake.c_str(), X_OK), 0) << "kxfaketool is built with the tests";
    for (const char* program : {"fig2dev", "gs"}) ASSERT_EQ(symlink(fake.c_str(), (dir + "/" + program).c_str()), 0);
    WriteUserPad("FIG.controlpad", "FIG2DEV_PATH=" + dir + "/fig2dev\nTIME_LIMIT=1\n");
    WriteUserPad("GS.controlpad", "GS_PATH=" + dir + "/gs\nTIME_LIMIT=1\n");
    ASSERT_TRUE(KXT_WriteFile(dir + "/drawing.fig", "#FIG 3.2\n"));
    ASSERT_TRUE(KXT_WriteFile(dir + "/page.ps", "%!PS-Adobe-3.0\n{} loop\n"));
    ASSERT_TRUE(KXT_WriteFile(dir + "/converted.ppm", Ppm(false)));
    setenv("KX_FAKE_MODE", "hang", 1);
    setenv("KX_FAKE_FIXTURE", (dir + "/converted.ppm").c_str(), 1);
    const auto stopped = [&](const char* program, const char* pad) {
        return "kxop: " + dir + "/" + program + " was stopped: still running after 1 s, its time limit. To give it "
               "longer, raise TIME_LIMIT in " + userPads + pad + ".controlpad.\n";
    };
    uint32_t count = 0;
    KX_OperatorRegs(&count);
    std::string placeholder;
    for (uint32_t i = 0; i < count && placeholder.empty(); i++)
        if (!KX_OperatorIsBuilt(i)) placeholder = std::to_string(i);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const std::string out = dir + "/out.ppm";
    std::vector<Case> cases = {
        {{"-", in}, 2, "usage"},
        {{"-x", "-", in, out}, 2, "usage"},
        {{"kxpNoSuchOperator", in, out}, 2, "no operator"},
        {{"99999", in, out}, 2, "no operator"},
        {{"-", in, out, "KEY=1"}, 2, "keys given without an operator: a key of the writer goes before the operator, as -w KEY=1"},
        {{"-w", "QUANTIZATION", "90", "-", in, out}, 2, "no operator 90; a key of the writer takes its value as -w QUANTIZATION=90"},
        // A name that chooses no writer points to -f.
        {{"-", in, dir + "/out.xyz"}, 2,
         "kxop: no writer for " + dir + "/out.xyz: no writer takes the ending .xyz; -f names the writer (kxop --list "
         "shows the writers)\n"},
        {{"-", in, "/dev/stdout"}, 2,
         "kxop: no writer for /dev/stdout: its name has no ending; -f names the writer (kxop --list shows the writers)\n"},
        {{"-", in, dir + ".d/out"}, 2, "its name has no ending; -f names the writer"},
        {{"-f", "kxoNoSuchWriter", "-", in, out}, 2, "kxop: no writer named kxoNoSuchWriter (kxop --list shows the writers)\n"},
        {{"-s", "nope", "-", in, out}, 2, "no subtype"},
        {{"-", dir + "/noise.dat", out}, 1, "noise.dat"},
        {{"-", dir + "/missing.ppm", out}, 1, "cannot open"},
        {{"-", dir + "/drawing.fig", out}, 1, stopped("fig2dev", "FIG")},
        {{"-", dir + "/page.ps", out}, 1, stopped("gs", "GS")},
        {{"kxpResizeDDA", in, out, "ZOOM_FACTOR=0"}, 1, "operator"},
        {{"-", in, dir + "/no/such/folder/out.ppm"}, 1, "cannot save"},
    };
    // An operator without a module of its own is no operator to run; once
    // every operator has one, there is nothing left to refuse here.
    if (!placeholder.empty()) cases.push_back({{placeholder, in, out}, 2, "no operator"});
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(RunKxop(c.args, dir, &err), c.status) << c.args.back();
        EXPECT_NE(err.find(c.says), std::string::npos) << c.args.back() << ": " << err;
        EXPECT_NE(access(out.c_str(), F_OK), 0) << "no output after a failure: " << c.args.back();
    }
    for (const char* v : {"KX_FAKE_MODE", "KX_FAKE_FIXTURE"}) unsetenv(v);
}

namespace {

// The parent process of pid, from /proc (-1 once it is gone).
pid_t ParentOf(pid_t pid)
{
    const std::string stat = KXT_ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    char state = 0;
    long parent = -1;
    return sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2 ? static_cast<pid_t>(parent) : -1;
}

// Starts kxop in a process group of its own, as a terminal starts a job,
// with SIGINT ignored where a script started it in the background (as a
// shell without job control does), its messages into errFile.
pid_t StartJob(const std::vector<std::string>& args, const std::string& errFile, bool interruptIgnored)
{
    const std::string tool = std::string(KX_GetExecutableDir()) + "kxop";
    std::vector<char*> argv = {const_cast<char*>(tool.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
    if (!interruptIgnored) sigaddset(&defaults, SIGINT);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    struct sigaction ignore = {}, kept = {};
    ignore.sa_handler = SIG_IGN;
    if (interruptIgnored) sigaction(SIGINT, &ignore, &kept);
    pid_t pid = -1;
    if (posix_spawn(&pid, tool.c_str(), &actions, &attr, argv.data(), environ) != 0) pid = -1;
    if (interruptIgnored) sigaction(SIGINT, &kept, nullptr);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace

// Ctrl+C (SIGINT to kxop's process group, as a terminal sends it) and
// SIGTERM end kxop and the converter it runs with the converter's helpers
// (the stand-in for gs starts one in its group, and loops on an endless
// PostScript file): kxop ends by the signal, as a shell expects (130, 143),
// its converter already gone, its helper going. So does Ctrl+C when a script
// started kxop in the background with SIGINT ignored, and SIGTERM when the
// converter ignores it (killed after its grace). SIGKILL leaves no time for
// that: the converter goes with kxop all the same (its helper is left to
// the test to end).
TEST_F(Kxop, ASignalEndsKxopAndItsConverterTogether)
{
    const std::string fake = std::string(KX_GetExecutableDir()) + "kxfaketool";
    ASSERT_EQ(access(fake.c_str(), X_OK), 0) << "kxfaketool is built with the tests";
    ASSERT_EQ(symlink(fake.c_str(), (dir + "/gs").c_str()), 0);
    // A limit far beyond the waits below: only the signal can end the run.
    WriteUserPad("GS.controlpad", "GS_PATH=" + dir + "/gs\nTIME_LIMIT=600\n");
    const std::string page = dir + "/page.ps", log = dir + "/fake.log", errFile = dir + "/job-stderr.txt";
    ASSERT_TRUE(KXT_WriteFile(page, "%!PS-Adobe-3.0\n{} loop\n"));
    ASSERT_TRUE(KXT_WriteFile(dir + "/converted.ppm", Ppm(false)));
    setenv("KX_FAKE_FIXTURE", (dir + "/converted.ppm").c_str(), 1);
    setenv("KX_FAKE_LOG", log.c_str(), 1);
    struct Case {
        const char* what;
        int sig;
        bool toGroup;
        const char* mode;  // the stand-in's
        bool interruptIgnored;
        bool helperEnds;
    };
    const Case cases[] = {
        {"Ctrl+C", SIGINT, true, "hang", false, true},
        {"Ctrl+C, started by a script in the background", SIGINT, true, "hang", true, true},
        {"SIGTERM", SIGTERM, false, "hang", false, true},
        {"SIGTERM, a converter that ignores it", SIGTERM, false, "stubborn", false, true},
        {"SIGKILL", SIGKILL, false, "hang", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(log.c_str());
        setenv("KX_FAKE_MODE", c.mode, 1);
        const pid_t kxop = StartJob({"-", page, dir + "/out.ppm"}, errFile, c.interruptIgnored);
        ASSERT_GT(kxop, 0);
        const int kxopFd = PidFd(kxop);
        ASSERT_GE(kxopFd, 0);
        // The stand-in logs its helper once both run; kxop ending first is
        // a failure of its own.
        pid_t helper = -1;
        for (int i = 0; i < 6000 && helper < 0; ++i) {
            const std::string text = KXT_ReadFile(log);
            const size_t at = text.find("@@helper ");
            if (at != std::string::npos && text.find('\n', at) != std::string::npos)
                helper = static_cast<pid_t>(std::stol(text.substr(at + 9)));
            else if (EndsWithin(kxopFd, 10))
                break;
        }
        const pid_t converter = helper > 0 ? ParentOf(helper) : -1;
        const int converterFd = converter > 0 ? PidFd(converter) : -1, helperFd = helper > 0 ? PidFd(helper) : -1;
        EXPECT_GE(converterFd, 0) << KXT_ReadFile(errFile);
        EXPECT_GE(helperFd, 0);
        EXPECT_EQ(ParentOf(converter), kxop) << "the converter is kxop's child";

        if (converterFd >= 0 && helperFd >= 0) kill(c.toGroup ? -kxop : kxop, c.sig);
        const auto t0 = std::chrono::steady_clock::now();
        const bool ended = EndsWithin(kxopFd, 30000);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_TRUE(ended) << "kxop still runs " << seconds << " s after the signal";
        if (!ended) kill(kxop, SIGKILL);
        int status = 0;
        waitpid(kxop, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig)
            << "status " << status << " after " << seconds << " s: " << KXT_ReadFile(errFile);
        if (converterFd >= 0) {
            // kxop reaps its converter before it ends itself; a converter
            // whose parent was killed goes by the death signal it was given.
            EXPECT_TRUE(EndsWithin(converterFd, c.sig == SIGKILL ? 30000 : 0)) << "the converter outlived kxop";
        }
        if (helperFd >= 0 && c.helperEnds) {
            EXPECT_TRUE(EndsWithin(helperFd, 30000)) << "the converter's helper stays";
        }
        // What is left (the helper after SIGKILL, everything on a failure)
        // is ended here, through its descriptor so that no other process
        // that took its number meanwhile is hit.
        EndWhatIsLeft({converterFd, helperFd});
        close(kxopFd);
        EXPECT_NE(access((dir + "/out.ppm").c_str(), F_OK), 0) << "no output from an ended run";
    }
    for (const char* v : {"KX_FAKE_MODE", "KX_FAKE_FIXTURE", "KX_FAKE_LOG"}) unsetenv(v);
}

// A writer's refusal of the picture's kind gets a second line with the
// picture's depth and the operators that make one it takes: a row per
// writer family and kind (16-bit grey, 48- and 64-bit, 24-bit, palette,
// grey, HAM). The same answer for another cause (a picture too wide) gets
// none. The two runs named for
// a 48-bit picture and XPM make one that it takes. The trials behind the
// hints are written in memory: the hints hold without a temporary folder.
TEST_F(Kxop, NamesThePictureAndTheOperatorWhereAWriterRefusesIt)
{
    ASSERT_TRUE(KXT_HaveTools({"pnmtopng"}));
    // kxop's temporary folder is one of the test's own: the writer's trials
    // go there.
    const std::string tmp = dir + "/tmp", privateTmp = tmp + "/kaxon5-" + std::to_string(getuid());
    ASSERT_TRUE(std::filesystem::create_directory(tmp));
    struct KeptTmp {
        const char* was = getenv("TMPDIR");
        std::string value = was ? was : "";
        ~KeptTmp() { was ? setenv("TMPDIR", value.c_str(), 1) : unsetenv("TMPDIR"); }
    } keptTmp;
    setenv("TMPDIR", tmp.c_str(), 1);
    const auto samples16 = [](int channels) {
        std::string s;
        for (int i = 0; i < 15 * channels; i++) {
            const int v = (i * 4099 + 1000) & 0xFFFF;
            s += static_cast<char>(v >> 8);
            s += static_cast<char>(v & 0xFF);
        }
        return s;
    };
    const std::string grey16 = dir + "/grey16.png", rgb48 = dir + "/rgb48.ppm", rgba64 = dir + "/rgba64.pam",
                      grey8 = dir + "/grey8.pgm", ilbm = KX_SOURCE_DIR "/tests/fixtures/iff/ilbm/";
    // Our PNM and PAM readers take 16-bit grey as 8 bits; PNG keeps 16.
    ASSERT_TRUE(KXT_WriteFile(dir + "/grey16.pgm", "P5\n5 3\n65535\n" + samples16(1)));
    ASSERT_EQ(KXT_System("pnmtopng '" + dir + "/grey16.pgm' > '" + grey16 + "'"), 0);
    ASSERT_TRUE(KXT_WriteFile(rgb48, "P6\n5 3\n65535\n" + samples16(3)));
    ASSERT_TRUE(KXT_WriteFile(rgba64, "P7\nWIDTH 5\nHEIGHT 3\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
                                          samples16(4)));
    ASSERT_TRUE(KXT_WriteFile(grey8, "P5\n5 3\n255\n" + std::string(15, '\x40')));
    const std::string any = ": run kxpAnyTo24Bit on the way", dither = ": run kxpDither24Bit on the way",
                      both = ": run kxpAnyTo24Bit on the way, then kxpDither24Bit (a run of kxop each)";
    struct Row {
        std::string input, ending, answer, second;  // second: "" for none
    } rows[] = {
        {grey16, "jpg", "Can't handle file(type) requirements.", "JPEG does not take a 16-bit grey picture" + any},
        {rgb48, "bmp", "Action not supported in this context.",
         "BMP does not take a 48-bit picture (16 bits a sample)" + any},
        {rgba64, "tga", "Action not supported in this context.",
         "TGA does not take a 64-bit picture (16 bits a sample, with alpha)" + any},
        {rgba64, "psd", "Can't handle file(type) requirements.",
         "PSD does not take a 64-bit picture (16 bits a sample, with alpha)" + any},
        {rgb48, "xpm", "This module cannot handle 24 Bit input data.",
         "XPM does not take a 48-bit picture (16 bits a sample)" + both},
        {grey16, "abm", "Can't handle file(type) requirements.", "ACBM does not take a 16-bit grey picture" + both},
        {rgb48, "mac", "This module cannot handle 48 Bit input data.",
         "MAC does not take a 48-bit picture (16 bits a sample)" + both},
        {in, "abm", "Can't handle file(type) requirements.", "ACBM does not take a 24-bit picture" + dither},
        {in, "xbm", "This module cannot handle 24 Bit input data.", "XBM does not take a 24-bit picture" + dither},
        {ilbm + "pal4.lbm", "sgi", "This module needs 24 Bit input data.", "SGI does not take a 4-bit palette picture" + any},
        {ilbm + "pal4.lbm", "rg8", "Action not supported in this context.",
         "RGB8 does not take a 4-bit palette picture" + any},
        {grey8, "jls", "This module needs 24 Bit input data.", "LJPG does not take an 8-bit grey picture" + any},
        {ilbm + "ham6.lbm", "bmp", "This module cannot handle HAM input data.",
         "BMP does not take a 6-plane HAM picture" + any},
        {ilbm + "ham6.lbm", "xpm", "This module cannot handle HAM input data.",
         "XPM does not take a 6-plane HAM picture" + both},
    };
    // The trials need no folder: without a private temporary folder the
    // same second lines follow the note that there is none.
    const std::string none = dir + "/none";
    for (const bool folder : {true, false}) {
        setenv("TMPDIR", (folder ? tmp : none).c_str(), 1);
        const std::string note =
            folder ? "" : "Kaxon5: No private temporary folder: " + none + "/kaxon5-" + std::to_string(getuid()) + ": No such file or directory\n";
        for (const Row& r : rows) {
            SCOPED_TRACE(folder ? "a private folder" : "no private folder");
            const std::string out = dir + "/out." + r.ending;
            std::string err;
            EXPECT_EQ(RunKxop({"-", r.input, out}, dir, &err), 1) << r.input << " as " << r.ending;
            EXPECT_EQ(err, note + "kxop: cannot save " + out + ": " + r.answer + "\n" +
                               (r.second.empty() ? "" : "kxop: " + r.second + "\n"))
                << r.input << " as " << r.ending;
            EXPECT_NE(access(out.c_str(), F_OK), 0) << out;
        }
    }
    setenv("TMPDIR", tmp.c_str(), 1);
    // A 24-bit picture too wide for GIF: the same answer, but GIF takes 24 bits.
    const std::string wide = dir + "/wide.ppm";
    ASSERT_TRUE(KXT_WriteFile(wide, "P6\n70000 1\n255\n" + std::string(70000 * 3, '\x20')));
    std::string err;
    EXPECT_EQ(RunKxop({"-", wide, dir + "/out.gif"}, dir, &err), 1);
    EXPECT_EQ(err, "kxop: cannot save " + dir + "/out.gif: Can't handle file(type) requirements.\n");
    const std::string step = dir + "/step.ppm";
    EXPECT_EQ(RunKxop({"kxpAnyTo24Bit", rgb48, step}, dir), 0);
    EXPECT_EQ(RunKxop({"kxpDither24Bit", step, dir + "/out.xpm"}, dir, &err), 0) << err;
    EXPECT_EQ(KXT_CountEntries(privateTmp), 0) << "the writer's trials leave nothing";
}

// Asked for, the usage goes to standard output and the run succeeds; given
// wrong arguments, it goes to stderr as a usage error.
TEST_F(Kxop, PrintsItsUsageOnStandardOutputWhenAsked)
{
    const std::string shown = dir + "/usage.txt";
    for (const char* ask : {"--help", "-h"}) {
        const int out = open(shown.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(out, 0);
        std::string err;
        EXPECT_EQ(RunKxop({ask}, dir, &err, out), 0) << ask;
        close(out);
        EXPECT_EQ(KXT_ReadFile(shown).rfind("usage: kxop ", 0), 0u) << ask;
        EXPECT_NE(KXT_ReadFile(shown).find("-w KEY=VALUE"), std::string::npos) << ask;
        EXPECT_EQ(err, "") << ask;
    }
    std::string err;
    EXPECT_EQ(RunKxop({}, dir, &err), 2);
    EXPECT_EQ(err.rfind("usage: kxop ", 0), 0u) << err;
}

// kxop takes the settings the desktop program reads: a module's pad from
// the user's folder (XDG_CONFIG_HOME), keys in any case, numbers held in
// their range, with the keys given over it.
TEST_F(Kxop, ReadsTheUsersPadsWithTheKeysGivenOverThem)
{
    const std::string flat = dir + "/flat.ppm";
    ASSERT_TRUE(KXT_WriteFile(flat, "P6\n64 64\n255\n" + std::string(64 * 64 * 3, '\x55')));
    const std::string pad = userPads + "PNG.controlpad";
    struct Case {
        const char* pad;  // the user's PNG pad; null: none
        std::vector<std::string> writerKeys;
        std::string says;
        bool stored;  // zlib level 0: the pixels stored, not packed
    };
    const Case cases[] = {
        {nullptr, {}, "", false},
        {"Z_COMPRESSION=0\n", {}, "", true},
        {"; by hand\nz_compression=0\n", {}, "", true},
        {"z_compression=9\nZ_COMPRESSION=0\n", {}, "", true},  // its own spelling first, as the writer reads it
        {"Z_COMPRESSION=0\n", {"Z_COMPRESSION=9"}, "", false},
        {"Z_COMPRESSION=9\n", {"z_compression=0"}, "", true},
        {"Z_COMPRESSION=-3\n", {}, "kxop: " + pad + ": Z_COMPRESSION of kxoPNG is at least 0: -3 counts as 0\n", true},
        {"Z_COMPRESSION=none\n", {}, "kxop: " + pad + ": Z_COMPRESSION of kxoPNG takes a whole number: \"none\" is ignored\n", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pad ? c.pad : "no pad");
        if (c.pad) {
            WriteUserPad("PNG.controlpad", c.pad);
        } else {
            unlink(pad.c_str());
        }
        std::vector<std::string> args;
        for (const std::string& kv : c.writerKeys) args.insert(args.end(), {"-w", kv});
        const std::string out = dir + "/u" + std::to_string(n++) + ".png";
        args.insert(args.end(), {"-", flat, out});
        std::string err;
        ASSERT_EQ(RunKxop(args, dir, &err), 0) << err;
        EXPECT_EQ(err, c.says);
        const size_t size = KXT_ReadFile(out).size();
        EXPECT_EQ(size > 64u * 64 * 3, c.stored) << size;
        EXPECT_EQ(size < 1000u, !c.stored) << size;
    }
    // An operator's pad too.
    WriteUserPad("Resize.controlpad", "NEW_WIDTH=4\nnew_height=2\n");
    ASSERT_EQ(RunKxop({"kxpResize", in, dir + "/small.ppm"}, dir), 0);
    EXPECT_EQ(KXT_ReadFile(dir + "/small.ppm").rfind("P6\n4 2\n", 0), 0u);
    ASSERT_EQ(RunKxop({"kxpResize", in, dir + "/wide.ppm", "NEW_WIDTH=6"}, dir), 0);
    EXPECT_EQ(KXT_ReadFile(dir + "/wide.ppm").rfind("P6\n6 2\n", 0), 0u);
}

// A user's pad is read as plainly meant (a BOM, blanks around "="); what
// it holds that the writer does not take as written is named with the
// pad's file, as a number key's bad value is: a key the schema lacks, a
// fraction for a number key, a word outside a choice key's MASK; each once
// a run, though the reader and the writer of a PNG read the same pad.
TEST_F(Kxop, NamesWhatAUsersPadHoldsAndReadsWhatItMeans)
{
    const std::string pad = userPads + "JFIF.controlpad";
    struct Case {
        const char* pad;  // the user's JFIF pad
        std::string says;
        std::vector<std::string> asWith;  // the same file as with these writer keys, no pad
    };
    const Case cases[] = {
        {"\xEF\xBB\xBFQUANTIZATION=10\n", "", {"QUANTIZATION=10"}},
        {"QUANTIZATION =10\n", "", {"QUANTIZATION=10"}},
        {" QUANTIZATION = 10 \n", "", {"QUANTIZATION=10"}},
        {"QUANTIZATION=40.7\n", "kxop: " + pad + ": QUANTIZATION of kxoJFIF takes a whole number: 40.7 counts as 40\n",
         {"QUANTIZATION=40"}},
        {"PROGRESSIVE=YES\n", "kxop: " + pad + ": PROGRESSIVE of kxoJFIF takes ON or OFF: \"YES\" is ignored\n", {}},
        {"PROGRESSIVE=on\n", "", {"PROGRESSIVE=ON"}},
        {"QUANTISATION=10\n", "kxop: " + pad + ": kxoJFIF has no key QUANTISATION; it is ignored (its keys:", {}},
        {"*QUANTIZATION\n", "", {}},  // a shipped key switched off: none is shipped here
    };
    std::string err;
    const std::string plain = dir + "/plain.jpg";
    ASSERT_EQ(RunKxop({"-", in, plain}, dir, &err), 0) << err;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pad);
        WriteUserPad("JFIF.controlpad", c.pad);
        const std::string out = dir + "/p" + std::to_string(n++) + ".jpg";
        ASSERT_EQ(RunKxop({"-", in, out}, dir, &err), 0) << err;
        EXPECT_EQ(err.substr(0, c.says.size()), c.says);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.says.empty() ? 0 : 1) << err;
        std::string want = plain;
        if (!c.asWith.empty()) {
            unlink(pad.c_str());
            want = dir + "/with.jpg";
            std::vector<std::string> args;
            for (const std::string& kv : c.asWith) args.insert(args.end(), {"-w", kv});
            args.insert(args.end(), {"-", in, want});
            ASSERT_EQ(RunKxop(args, dir, &err), 0) << err;
        }
        EXPECT_TRUE(KXT_ReadFile(out) == KXT_ReadFile(want));
    }
    unlink(pad.c_str());
    // PNG to PNG: the reader and the writer read one pad, named once.
    const std::string png = dir + "/in.png";
    ASSERT_EQ(RunKxop({"-", in, png}, dir, &err), 0) << err;
    WriteUserPad("PNG.controlpad", "Z_COMPRESSION=none\nREAD_EXIF=maybe\n");
    ASSERT_EQ(RunKxop({"-", png, dir + "/again.png"}, dir, &err), 0) << err;
    EXPECT_EQ(err, "kxop: " + userPads + "PNG.controlpad: Z_COMPRESSION of kxoPNG takes a whole number: \"none\" is ignored\n"
                   "kxop: " + userPads + "PNG.controlpad: READ_EXIF of kxoPNG takes ON or OFF: \"maybe\" is ignored\n");
}

// A real key holds its range as a number key does: a value that is not
// finite ("nan", "inf", one beyond a double) is named and left out, a
// value outside MIN..MAX (0, -0, one below a double's least) is named and
// counts as the bound, whether it is given or comes from the user's pad.
// No run says "Not enough memory." for a key.
TEST_F(Kxop, HoldsRealKeysInTheirRange)
{
    const std::string ddaPad = userPads + "ResizeDDA.controlpad";
    struct Case {
        const char* op;
        std::vector<std::string> keys;
        const char* pad;  // the operator's user pad, else null
        int status;
        std::string says;    // all of stderr
        const char* starts;  // the output's header, else null: as the run without keys
    };
    const auto finite = [](const char* key, const char* op, const char* v) {
        return std::string("kxop: ") + key + " of " + op + " takes a finite number: \"" + v + "\" is ignored\n";
    };
    const std::vector<Case> cases = {
        {"kxpResizeDDA", {"ZOOM_FACTOR=nan"}, nullptr, 0, finite("ZOOM_FACTOR", "kxpResizeDDA", "nan"), nullptr},
        {"kxpResizeDDA", {"ZOOM_FACTOR=inf"}, nullptr, 0, finite("ZOOM_FACTOR", "kxpResizeDDA", "inf"), nullptr},
        {"kxpResizeDDA", {"ZOOM_FACTOR=-inf"}, nullptr, 0, finite("ZOOM_FACTOR", "kxpResizeDDA", "-inf"), nullptr},
        {"kxpResizeDDA", {"ZOOM_FACTOR=1e400"}, nullptr, 0, finite("ZOOM_FACTOR", "kxpResizeDDA", "1e400"), nullptr},
        {"kxpResizeDDA", {"ZOOM_FACTOR=1000"}, nullptr, 0,
         "kxop: ZOOM_FACTOR of kxpResizeDDA is at most 100: 1000 counts as 100\n", "P6\n500 300\n"},
        {"kxpResizeDDA", {"ZOOM_FACTOR=2"}, nullptr, 0, "", "P6\n10 6\n"},
        // An empty picture is a size error, not a lack of memory.
        {"kxpResizeDDA", {"ZOOM_FACTOR=0"}, nullptr, 1,
         "kxop: ZOOM_FACTOR of kxpResizeDDA is at least 0.001: 0 counts as 0.001\n"
         "kxop: operator kxpResizeDDA: Width and/or height do not match.\n", nullptr},
        {"kxpResizeDDA", {"ZOOM_FACTOR=1e-400"}, nullptr, 1,
         "kxop: ZOOM_FACTOR of kxpResizeDDA is at least 0.001: 1e-400 counts as 0.001\n"
         "kxop: operator kxpResizeDDA: Width and/or height do not match.\n", nullptr},
        {"kxpResizeDDA", {}, "ZOOM_FACTOR=nan\n", 0, "kxop: " + ddaPad + ": " + finite("ZOOM_FACTOR", "kxpResizeDDA", "nan").substr(6), nullptr},
        {"kxpResizeDDA", {}, "zoom_factor=-1\n", 1,
         "kxop: " + ddaPad + ": ZOOM_FACTOR of kxpResizeDDA is at least 0.001: -1 counts as 0.001\n"
         "kxop: operator kxpResizeDDA: Width and/or height do not match.\n", nullptr},
        {"kxpRotateFree", {"ROTATE_ANGLE=inf"}, nullptr, 0, finite("ROTATE_ANGLE", "kxpRotateFree", "inf"), nullptr},
        {"kxpRotateFree", {"ROTATE_ANGLE=720"}, nullptr, 0,
         "kxop: ROTATE_ANGLE of kxpRotateFree is at most 360: 720 counts as 360\n", "P6\n5 3\n"},
        {"kxpGamma", {"RED_GAMMA=-0"}, nullptr, 0, "kxop: RED_GAMMA of kxpGamma is at least 0.01: -0 counts as 0.01\n", "P6\n5 3\n"},
        {"kxpGamma", {"GREEN_GAMMA=NaN", "BLUE_GAMMA=1e9"}, nullptr, 0,
         finite("GREEN_GAMMA", "kxpGamma", "NaN") + "kxop: BLUE_GAMMA of kxpGamma is at most 100: 1e9 counts as 100\n", "P6\n5 3\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string trace = std::string(c.op) + " " + (c.keys.empty() ? std::string(c.pad) : c.keys[0]);
        SCOPED_TRACE(trace);
        unlink(ddaPad.c_str());
        if (c.pad) WriteUserPad("ResizeDDA.controlpad", c.pad);
        const std::string out = dir + "/k" + std::to_string(n++) + ".ppm";
        std::vector<std::string> args = {c.op, in, out};
        args.insert(args.end(), c.keys.begin(), c.keys.end());
        std::string err;
        EXPECT_EQ(RunKxop(args, dir, &err), c.status) << err;
        EXPECT_EQ(err, c.says);
        EXPECT_EQ(err.find("memory"), std::string::npos);
        if (c.status) continue;
        if (c.starts) {
            EXPECT_EQ(KXT_ReadFile(out).rfind(c.starts, 0), 0u);
            continue;
        }
        unlink(ddaPad.c_str());
        const std::string plain = dir + "/plain-" + c.op + ".ppm";
        if (access(plain.c_str(), F_OK) != 0) {
            ASSERT_EQ(RunKxop({c.op, in, plain}, dir, &err), 0) << err;
        }
        EXPECT_EQ(KXT_ReadFile(out), KXT_ReadFile(plain));
    }
}

// The reader's own pads are checked as the other modules' are: a value it
// cannot use is named with the pad it is in (it reads the shipped value
// or its default then); the picture is the one without it.
TEST_F(Kxop, NamesWhatTheReadersPadHoldsWrongly)
{
    // A 2 x 1 colour PFM whose samples run from 0 to 1.
    std::string pfm = "PF\n2 1\n-1.0\n";
    const float samples[6] = {0.0f, 0.25f, 0.5f, 1.0f, 0.75f, 0.125f};
    pfm.append(reinterpret_cast<const char*>(samples), sizeof(samples));
    const std::string picture = dir + "/in.pfm";
    ASSERT_TRUE(KXT_WriteFile(picture, pfm));
    std::string err;
    ASSERT_EQ(RunKxop({"-", picture, dir + "/plain.ppm"}, dir, &err), 0) << err;
    const std::string plain = KXT_ReadFile(dir + "/plain.ppm");
    const std::string pad = userPads + "PFM.controlpad";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"SCALE_FACTOR=nan\n", "SCALE_FACTOR of kxoPFM takes a finite number: \"nan\" is ignored"},
        {"SCALE_FACTOR=inf\n", "SCALE_FACTOR of kxoPFM takes a finite number: \"inf\" is ignored"},
        {"SCALE_FACTOR=abc\n", "SCALE_FACTOR of kxoPFM takes a real number: \"abc\" is ignored"},
    };
    for (const auto& [text, says] : cases) {
        SCOPED_TRACE(text);
        WriteUserPad("PFM.controlpad", text);
        const std::string out = dir + "/pfm.ppm";
        ASSERT_EQ(RunKxop({"-", picture, out}, dir, &err), 0) << err;
        EXPECT_EQ(err, "kxop: " + pad + ": " + says + "\n");
        EXPECT_EQ(KXT_ReadFile(out), plain);
    }
    // Out of range: named, and held at the bound.
    WriteUserPad("PFM.controlpad", "SCALE_FACTOR=-0\n");
    ASSERT_EQ(RunKxop({"-", picture, dir + "/held.ppm"}, dir, &err), 0) << err;
    EXPECT_EQ(err, "kxop: " + pad + ": SCALE_FACTOR of kxoPFM is at least 0.001: -0 counts as 0.001\n");
    // A number key of a reader that starts a converter.
    WriteUserPad("FIG.controlpad", "FIG2DEV_PATH=" + dir + "/no-fig2dev\nTIME_LIMIT=abc\n");
    ASSERT_TRUE(KXT_WriteFile(dir + "/drawing.fig", "#FIG 3.2\n"));
    RunKxop({"-", dir + "/drawing.fig", dir + "/fig.ppm"}, dir, &err);
    EXPECT_NE(err.find("kxop: " + userPads + "FIG.controlpad: TIME_LIMIT of kxoFIG takes a whole number: \"abc\" is ignored\n"),
              std::string::npos)
        << err;
}

// Operator class names are found in any ASCII case, as writers' names,
// endings and keys are, whatever the locale. kxop calls no setlocale, so
// it runs in the C locale whatever LC_ALL says, where the locale's folding
// and ASCII's agree: the child under Turkish rules guards only the day kxop
// takes its environment's locale. What can differ is the folding itself,
// checked in this process under Turkish rules, where "I" and "i" are other
// letters: every operator's name in capitals is its name.
TEST_F(Kxop, TakesOperatorNamesInAnyCase)
{
    for (const char* name : {"kxpresize", "KXPRESIZE", "kxpResize", "KxPrEsIzE"}) {
        std::string err;
        const std::string out = dir + "/" + name + ".ppm";
        EXPECT_EQ(RunKxop({name, in, out, "NEW_WIDTH=4"}, dir, &err), 0) << name << ": " << err;
        EXPECT_EQ(KXT_ReadFile(out).rfind("P6\n4 ", 0), 0u) << name;
    }
    {
        struct Restore {
            std::string locale = setlocale(LC_ALL, nullptr);
            ~Restore() { setlocale(LC_ALL, locale.c_str()); }
        } restore;
        ASSERT_NE(setlocale(LC_ALL, "tr_TR.UTF-8"), nullptr) << "locale missing (./test.sh installs locales-all: tools/deps.sh)";
        ASSERT_NE(tolower('I'), 'i') << "the locale folds I as Turkish does";
        uint32_t count = 0;
        const KXOperatorReg* regs = KX_OperatorRegs(&count);
        for (uint32_t i = 0; i < count; i++) {
            std::string upper = regs[i].ClassName;
            for (char& ch : upper) ch = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
            EXPECT_EQ(KXSUP_AsciiCaseCompare(upper.c_str(), regs[i].ClassName), 0) << upper;
        }
    }
    const char* env = getenv("LC_ALL");
    const std::string was = env ? env : "";
    setenv("LC_ALL", "tr_TR.UTF-8", 1);
    std::string err;
    EXPECT_EQ(RunKxop({"KXPLEFTTORIGHT", in, dir + "/tr.ppm"}, dir, &err), 0) << err;
    EXPECT_EQ(KXT_ReadFile(dir + "/tr.ppm"), Ppm(true));
    if (env) setenv("LC_ALL", was.c_str(), 1);
    else unsetenv("LC_ALL");
    EXPECT_EQ(RunKxop({"kxpNoSuchOperator", in, dir + "/x.ppm"}, dir, &err), 2);
}

// A picture whose data end early is converted as the reader kept it, and a
// note on stderr says it is incomplete; a whole file gives no such note.
TEST_F(Kxop, SaysWhenAPictureIsIncomplete)
{
    // A 2 x 3 bitmap of 24 bits without an image size that holds one row
    // of three: the rows it lacks stay black.
    std::string bmp = "BM";
    auto le = [&](uint32_t v, int n) {
        for (int i = 0; i < n; i++) bmp += static_cast<char>(v >> (8 * i));
    };
    le(54 + 8, 4), le(0, 4), le(54, 4), le(40, 4), le(2, 4), le(3, 4), le(1, 2), le(24, 2);
    le(0, 4), le(0, 4), le(0, 4), le(0, 4), le(0, 4), le(0, 4);
    bmp += std::string("\x10\x20\x30\x40\x50\x60\0\0", 8);
    const std::string cut = dir + "/cut.bmp", out = dir + "/cut.ppm";
    ASSERT_TRUE(KXT_WriteFile(cut, bmp));
    std::string err;
    ASSERT_EQ(RunKxop({"-", cut, out}, dir, &err), 0) << err;
    EXPECT_NE(err.find("cut.bmp is incomplete"), std::string::npos) << err;
    EXPECT_NE(err.find(KXL_GetErrorString(KXERR_EOF)), std::string::npos) << err;
    // The bottom row (first in the file) is there, the others are black.
    const std::string ppm = KXT_ReadFile(out);
    const std::string head = "P6\n2 3\n255\n";
    ASSERT_EQ(ppm.size(), head.size() + 18);
    EXPECT_EQ(ppm.substr(head.size() + 12), std::string("\x30\x20\x10\x60\x50\x40", 6));
    EXPECT_EQ(ppm.substr(head.size(), 12), std::string(12, '\0'));

    ASSERT_EQ(RunKxop({"-", in, dir + "/whole.ppm"}, dir, &err), 0);
    EXPECT_EQ(err.find("incomplete"), std::string::npos) << err;
}

namespace {

// Runs kxop as RunKxop does, in a child that first runs prepare (mounts of
// a namespace of its own, another user): the exit status, 99 where prepare
// failed.
template <class Prepare>
int RunKxopPrepared(const std::vector<std::string>& args, const std::string& errFile, std::string* err, Prepare prepare)
{
    const std::string tool = std::string(KX_GetExecutableDir()) + "kxop";
    std::vector<char*> argv = {const_cast<char*>(tool.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || dup2(fd, 2) != 2 || !prepare()) _exit(99);
        execv(tool.c_str(), argv.data());
        _exit(98);
    }
    int status = -1;
    if (pid > 0) waitpid(pid, &status, 0);
    *err = KXT_ReadFile(errFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A mount namespace of the child's own, so that its mounts reach no one else.
bool OwnMounts() { return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0; }

}  // namespace

// A save that fails names its cause on the same line, as cp does: the
// system's word for what failed (no such folder, a link loop, no
// permission, a full disk, a target that is a mount point), or the size
// limit that a file composed in memory passed, with the unusable
// temporary folder. The rows that mount or change user need root.
TEST_F(Kxop, NamesTheCauseOfAFailedSave)
{
    // A world-readable folder of its own: one row saves as another user.
    const std::string place = KXT_NewTempDir("/tmp/kxop-cause-XXXXXX");
    ASSERT_EQ(chmod(place.c_str(), 0755), 0);
    const std::string small = place + "/in.ppm", big = place + "/big.ppm";
    ASSERT_TRUE(KXT_WriteFile(small, Ppm(false)));
    std::string pixels(400 * 400 * 3, '\0');
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(KXT_WriteFile(big, "P6\n400 400\n255\n" + pixels));
    ASSERT_EQ(symlink("loop-b.ppm", (place + "/loop-a.ppm").c_str()), 0);
    ASSERT_EQ(symlink("loop-a.ppm", (place + "/loop-b.ppm").c_str()), 0);
    for (const char* folder : {"/locked", "/full", "/busy", "/tmp", "/config"}) {
        ASSERT_EQ(mkdir((place + folder).c_str(), 0755), 0);
    }
    ASSERT_EQ(chmod((place + "/tmp").c_str(), 0777), 0);
    ASSERT_TRUE(KXT_WriteFile(place + "/busy/out.ppm", "old"));
    ASSERT_TRUE(KXT_WriteFile(place + "/busy/other", "another file"));
    const std::string cantOpen = KXL_GetErrorString(KXERR_NODESTFILE), io = KXL_GetErrorString(KXERR_IO);
    const std::string busy = place + "/busy/out.ppm", other = place + "/busy/other", full = place + "/full";
    const std::string userTmp = place + "/tmp", userConfig = place + "/config";
    enum Setup { None, InMemory, AnotherUser, SmallDisk, MountPoint };
    struct Row {
        const char* what;
        Setup setup;
        std::vector<std::string> args;
        std::string said;  // after "kxop: cannot save <out>: "
    } rows[] = {
        {"no such folder", None, {"-", small, place + "/no/such/out.ppm"}, cantOpen + " (No such file or directory)"},
        {"a link loop", None, {"-", small, place + "/loop-a.ppm"}, cantOpen + " (Too many levels of symbolic links)"},
        {"past the size limit in memory", InMemory, {"-f", "kxoCSRC", "-", big, "/dev/stdout"},
         io + " (more than the size limit of 1 MiB to hold in memory: the temporary folder cannot be used)"},
        {"a folder the user may not write", AnotherUser, {"-", small, place + "/locked/out.ppm"}, cantOpen + " (Permission denied)"},
        {"a full disk", SmallDisk, {"-", big, full + "/out.ppm"}, io + " (No space left on device)"},
        {"a mount point", MountPoint, {"-", small, busy}, io + " (Device or resource busy)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.setup >= AnotherUser && geteuid() != 0) continue;
        std::string err;
        const int status = RunKxopPrepared(r.args, dir + "/stderr.txt", &err, [&] {
            switch (r.setup) {
                case None: return true;
                case InMemory:
                    return setenv("TMPDIR", "/nonexistent", 1) == 0 && setenv("KAXON5_MAX_BUFFER", "1M", 1) == 0 &&
                           freopen("/dev/null", "w", stdout) != nullptr;
                case AnotherUser:
                    return setenv("TMPDIR", userTmp.c_str(), 1) == 0 && setenv("XDG_CONFIG_HOME", userConfig.c_str(), 1) == 0 &&
                           setgroups(0, nullptr) == 0 && setresgid(4401, 4401, 4401) == 0 && setresuid(4400, 4400, 4400) == 0;
                case SmallDisk: return OwnMounts() && mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") == 0;
                case MountPoint: return OwnMounts() && mount(other.c_str(), busy.c_str(), nullptr, MS_BIND, nullptr) == 0;
            }
            return false;
        });
        EXPECT_EQ(status, 1) << err;
        const std::string line = "kxop: cannot save " + r.args.back() + ": " + r.said + "\n";
        EXPECT_NE(err.find(line), std::string::npos) << err;
    }
    EXPECT_EQ(KXT_ReadFile(busy), "old");
    EXPECT_EQ(KXT_CountEntries(place + "/busy"), 2) << "left beside the target";
    EXPECT_EQ(KXT_CountEntries(place + "/locked"), 0);
}

// A KAXON5_MAX_BUFFER not used as written is named on stderr with the
// limit in force, which then holds: 512K counts as 1 MiB, so a picture of
// just over 1 MiB is refused; 0 and text leave 2 GiB, 9G counts as 4 GiB.
// Without it MAX_BUFFER_MB of the user's program pad sets the limit, and
// is named alike when it is not used as written. A picture the limit
// refuses is named with the limit and what sets it.
TEST_F(Kxop, NamesASizeLimitItDoesNotUseAsWritten)
{
    const std::string big = dir + "/big.ppm", out = dir + "/big-out.ppm";
    ASSERT_TRUE(KXT_WriteFile(big, "P6\n600 600\n255\n" + std::string(600 * 600 * 3, '\x40')));
    const std::string ignored = " and is ignored: the size limit is 2 GiB.\n";
    const std::string pad = userPads + "Kaxon5.controlpad";
    struct Case {
        const char* value;  // KAXON5_MAX_BUFFER; null: unset
        std::string says;   // the first line on stderr; empty: no note
        bool loads;
        const char* mb = nullptr;  // MAX_BUFFER_MB of the user's pad
    };
    const Case cases[] = {
        {"512K", "kxop: KAXON5_MAX_BUFFER=512K is below 1 MiB: the size limit is 1 MiB.\n", false},
        {"9G", "kxop: KAXON5_MAX_BUFFER=9G is above 4 GiB: the size limit is 4 GiB.\n", true},
        {"0", "kxop: KAXON5_MAX_BUFFER=0 is not a size from 1 MiB to 4 GiB" + ignored, true},
        {"abc", "kxop: KAXON5_MAX_BUFFER=abc is not a byte count (bytes, or a number with K, M or G)" + ignored, true},
        {"2M", "", true},
        {"1M", "", false},
        {nullptr, "", false, "1"},
        {nullptr, "", true, "2"},
        {"2M", "", true, "1"},  // the variable wins
        {nullptr, "kxop: " + pad + ": MAX_BUFFER_MB=9000 is above 4096 (4 GiB): the size limit is 4 GiB.\n", true, "9000"},
        {nullptr, "kxop: " + pad + ": MAX_BUFFER_MB=1M is not a number of MiB from 1 to 4096 and is ignored: the size limit is 2 GiB.\n", true, "1M"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mb ? c.mb : "no pad");
        if (c.mb) {
            WriteUserPad("Kaxon5.controlpad", std::string("MAX_BUFFER_MB=") + c.mb + "\n");
        } else {
            unlink(pad.c_str());
        }
        if (c.value) setenv(KAXON5_MAX_BUFFER_ENV, c.value, 1);
        std::string err;
        const int status = RunKxop({"-", big, out}, dir, &err);
        unsetenv(KAXON5_MAX_BUFFER_ENV);
        const char* value = c.value ? c.value : "unset";
        EXPECT_EQ(status, c.loads ? 0 : 1) << value << ": " << err;
        if (c.says.empty()) {
            EXPECT_EQ(err.find(KAXON5_MAX_BUFFER_ENV "="), std::string::npos) << value << ": " << err;
        } else {
            EXPECT_EQ(err.substr(0, err.find('\n') + 1), c.says) << value << ": " << err;
        }
        if (c.loads) {
            EXPECT_EQ(err, c.says) << value;
        } else {
            // The refusal names the limit and what sets it.
            const std::string by = c.value ? "KAXON5_MAX_BUFFER sets it (1 MiB to 4 GiB)."
                                           : "MAX_BUFFER_MB sets it (1 to 4096 MiB), in " + pad + ".";
            EXPECT_EQ(err, c.says + "kxop: cannot load " + big + ": " + KXL_GetErrorString(KXERR_NOMEMORY) +
                               "\nkxop: The size limit of 1 MiB refused a buffer of 1080000 bytes; " + by + "\n")
                << value;
        }
    }
    // An operator's result over the limit, named alike; a lack of memory
    // the limit had no part in is not.
    unlink(pad.c_str());
    setenv(KAXON5_MAX_BUFFER_ENV, "1M", 1);
    std::string err;
    EXPECT_EQ(RunKxop({"kxpResize", in, out, "NEW_WIDTH=1000", "NEW_HEIGHT=1000"}, dir, &err), 1);
    EXPECT_EQ(err, "kxop: operator kxpResize: Not enough memory.\nkxop: The size limit of 1 MiB refused a buffer of 3000000 "
                   "bytes; KAXON5_MAX_BUFFER sets it (1 MiB to 4 GiB).\n");
    unsetenv(KAXON5_MAX_BUFFER_ENV);
}

namespace {

// All that is waiting at fd (its writers gone), without blocking.
std::string Drain(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    return got;
}

}  // namespace

// Saved into a pipe, a socket, a FIFO or a file behind standard output, by
// whatever name reaches it, kxop's output has the bytes a save to a file of
// its own has (writers that seek back among them); so has a file whose name
// is as long as a folder allows.
TEST_F(Kxop, WritesIntoPipesAsIntoFiles)
{
    enum Into { Pipe, Socket, Fifo, RegularFile, LongName };
    struct Case {
        const char* writer;
        const char* target;  // "" for the FIFO's or the long file's name
        Into into;
    };
    const Case cases[] = {
        {"kxoPNG", "/dev/stdout", Pipe},
        {"kxoTIFF", "/dev/fd/1", Socket},
        {"kxoPNM", "", Fifo},
        {"kxoPNG", "/dev/stdout", RegularFile},
        {"kxoPNG", "", LongName},
    };
    std::map<std::string, std::string> saved;  // each writer's file, saved once
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.writer) + " into " + (*c.target ? c.target : "a name of its own") + ", case " + std::to_string(c.into));
        std::string& expected = saved[c.writer];
        if (expected.empty()) {
            const std::string file = dir + "/" + c.writer + ".out";
            ASSERT_EQ(RunKxop({"-f", c.writer, "-", in, file}, dir), 0);
            expected = KXT_ReadFile(file);
            ASSERT_FALSE(expected.empty());
            unlink(file.c_str());
        }

        std::string target = c.target, got, err;
        int fds[2] = {-1, -1};
        int status = -1;
        switch (c.into) {
            case Pipe:
            case Socket:
                if (c.into == Pipe) {
                    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
                } else {
                    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
                }
                status = RunKxop({"-f", c.writer, "-", in, target}, dir, nullptr, fds[1]);
                close(fds[1]);
                got = Drain(fds[0]);  // a few hundred bytes: all in the pipe
                close(fds[0]);
                break;
            case Fifo: {
                target = dir + "/fifo";
                ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
                const int reader = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(reader, 0);
                status = RunKxop({"-f", c.writer, "-", in, target}, dir);
                got = Drain(reader);
                close(reader);
                unlink(target.c_str());
                break;
            }
            case RegularFile: {
                const std::string behind = dir + "/behind.out";
                const int out = open(behind.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                ASSERT_GE(out, 0);
                status = RunKxop({"-f", c.writer, "-", in, target}, dir, nullptr, out);
                close(out);
                got = KXT_ReadFile(behind);
                struct stat st;  // replaced, with its permissions
                ASSERT_EQ(stat(behind.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0600u);
                break;
            }
            case LongName:
                target = dir + "/" + std::string(251, 'n') + ".png";
                status = RunKxop({"-f", c.writer, "-", in, target}, dir);
                got = KXT_ReadFile(target);
                break;
        }
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(got == expected) << got.size() << " bytes, " << expected.size() << " expected";
    }
    EXPECT_EQ(KXT_CountEntries(dir), 4) << "left behind";  // in.ppm, stderr.txt, behind.out, the long name
}

// A descriptor named as the output is written at its place, whatever file
// is behind it: ">>" onto /dev/stdout appends, and a grouped redirection
// keeps all that was written into it, two pictures in order between its
// head and its tail, by every name of the descriptor. /dev/stdin on a pipe
// is refused at once, with the reason, and nothing enters the pipe.
TEST_F(Kxop, WritesAtTheDescriptorsPlace)
{
    std::map<std::string, std::string> files;  // each writer's file of its own
    for (const char* writer : {"kxoPNG", "kxoPNM", "kxoBMP"}) {
        const std::string file = dir + "/" + writer + ".out";
        ASSERT_EQ(RunKxop({"-f", writer, "-", in, file}, dir), 0);
        files[writer] = KXT_ReadFile(file);
        ASSERT_FALSE(files[writer].empty());
        unlink(file.c_str());
    }
    const std::string picked = dir + "/picked";

    // kxop -f kxoPNG - in.ppm /dev/stdout >> log
    ASSERT_TRUE(KXT_WriteFile(picked, "earlier lines\n"));
    int out = open(picked.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(out, 0);
    EXPECT_EQ(RunKxop({"-f", "kxoPNG", "-", in, "/dev/stdout"}, dir, nullptr, out), 0);
    close(out);
    EXPECT_TRUE(KXT_ReadFile(picked) == "earlier lines\n" + files["kxoPNG"]) << KXT_ReadFile(picked).size() << " bytes";

    // { echo head; kxop ... /dev/stdout; kxop ... /dev/fd/1; echo tail; } > picked
    out = open(picked.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(out, 0);
    ASSERT_EQ(write(out, "head\n", 5), 5);
    EXPECT_EQ(RunKxop({"-f", "kxoPNM", "-", in, "/dev/stdout"}, dir, nullptr, out), 0);
    EXPECT_EQ(RunKxop({"-f", "kxoBMP", "-", in, "/dev/fd/1"}, dir, nullptr, out), 0);
    ASSERT_EQ(write(out, "tail\n", 5), 5);
    close(out);
    EXPECT_TRUE(KXT_ReadFile(picked) == "head\n" + files["kxoPNM"] + files["kxoBMP"] + "tail\n")
        << KXT_ReadFile(picked).size() << " bytes";

    // kxop -f kxoPNG - in.ppm /dev/stdin, standard input a pipe
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const int input = dup(0);
    ASSERT_GE(input, 0);
    ASSERT_EQ(dup2(ends[0], 0), 0);
    std::string err;
    const int status = RunKxop({"-f", "kxoPNG", "-", in, "/dev/stdin"}, dir, &err);
    dup2(input, 0);
    close(input);
    close(ends[1]);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("cannot save /dev/stdin"), std::string::npos) << err;
    EXPECT_NE(err.find("only for reading"), std::string::npos) << err;
    EXPECT_EQ(Drain(ends[0]), "") << "written into the pipe kxop reads";
    close(ends[0]);
    EXPECT_EQ(KXT_CountEntries(dir), 3) << "left behind";  // in.ppm, stderr.txt, picked
}

// Whatever a shell hands kxop as the descriptor it names keeps what the
// shell's redirection left there: "1<>" and "3<>" open the file without
// emptying it, so the bytes after the picture and its tail stay, and the
// picture lands where the shell's offset stood; a descriptor needs no
// private temporary folder (TMPDIR naming none), a file behind it or a
// pipe alike.
TEST_F(Kxop, WritesTheDescriptorAShellHandsItWhereTheShellPutIt)
{
    const std::string kxop = std::string(KX_GetExecutableDir()) + "kxop";
    const std::string png = dir + "/expected.png";
    ASSERT_EQ(RunKxop({"-f", "kxoPNG", "-", in, png}, dir), 0);
    const std::string picture = KXT_ReadFile(png);
    ASSERT_FALSE(picture.empty());
    const std::string older(3 * picture.size() + 1000, 'x');  // longer than all that is written
    struct Case {
        const char* what;
        const char* script;  // $K kxop, $I the picture read, $F the file
        bool older;          // the file holds older bytes before
        std::string expected;
    };
    const std::string around = "head" + picture + "tail";
    const Case cases[] = {
        {"1<> on /dev/stdout", "{ printf head; \"$K\" -f kxoPNG - \"$I\" /dev/stdout; printf tail; } 1<>\"$F\"", true,
         std::string(older).replace(0, around.size(), around)},
        {"3<> on /dev/fd/3", "{ printf head >&3; \"$K\" -f kxoPNG - \"$I\" /dev/fd/3; printf tail >&3; } 3<>\"$F\"", true,
         std::string(older).replace(0, around.size(), around)},
        {"no temporary folder, > on /dev/stdout", "TMPDIR=/nonexistent \"$K\" -f kxoPNG - \"$I\" /dev/stdout > \"$F\"", true,
         picture},
        {"no temporary folder, a pipe", "TMPDIR=/nonexistent \"$K\" -f kxoPNG - \"$I\" /dev/stdout | cat > \"$F\"", false,
         picture},
    };
    const std::string file = dir + "/picked";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(KXT_WriteFile(file, c.older ? older : ""));
        const std::string command = "K='" + kxop + "' I='" + in + "' F='" + file + "'; " + c.script;
        EXPECT_EQ(KXT_System(command), 0);
        const std::string got = KXT_ReadFile(file);
        EXPECT_TRUE(got == c.expected) << got.size() << " bytes, " << c.expected.size() << " expected";
    }
}
