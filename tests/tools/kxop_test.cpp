// kxop, the whole-program runner of the comparison script: it loads with
// the readers (recognised by content), runs an operator by number or class
// name with its keys, and saves with the writer named or the one of the
// output's extension (or subtype), with the writer's keys. Its output is
// read back by netpbm where netpbm reads the format.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kxlib.h"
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
    }
    std::string dir, in;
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

// A key that the writer's or operator's .cpinfo file does not list, and a
// number key given no whole number, is named on stderr and left out: the
// file is the one the run without it makes. A key in another case than
// the file's is taken in the file's spelling.
TEST_F(Kxop, NamesTheKeysItLeavesOut)
{
    struct Case {
        std::vector<std::string> writerKeys;  // -w
        const char* op;                       // or "-"
        std::vector<std::string> opKeys;
        const char* out;
        std::string says;  // all of stderr
        bool asWithout;    // the same file as without the keys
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        const std::string ext = strrchr(c.out, '.');
        const std::string out = dir + "/" + c.out, plain = dir + "/plain" + (strcmp(c.op, "-") ? "-op" : "") + ext;
        std::vector<std::string> args;
        for (const std::string& kv : c.writerKeys) args.insert(args.end(), {"-w", kv});
        args.insert(args.end(), {c.op, in, out});
        args.insert(args.end(), c.opKeys.begin(), c.opKeys.end());
        std::string err;
        ASSERT_EQ(RunKxop(args, dir, &err), 0) << err;
        EXPECT_EQ(err, c.says);
        // The run without the keys, once for each writer and operator.
        if (access(plain.c_str(), F_OK) != 0) {
            ASSERT_EQ(RunKxop({c.op, in, plain}, dir, &err), 0) << err;
        }
        EXPECT_EQ(KXT_ReadFile(out) == KXT_ReadFile(plain), c.asWithout);
    }
    EXPECT_EQ(KXT_ReadFile(dir + "/b.ppm").rfind("P6\n8 3\n", 0), 0u);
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
    uint32_t count = 0;
    const KXFormatReg* formats = KX_FormatRegs(&count);
    int writers = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (formats[i].Writer < 0 || !KX_IsBuilt(formats[i].ClassName)) continue;
        const std::string l = line(formats[i].ClassName);
        ASSERT_FALSE(l.empty()) << formats[i].ClassName;
        EXPECT_NE(l.find(" " + schema(formats[i].PadName) + " "), std::string::npos) << l;
        EXPECT_EQ(access((folder + schema(formats[i].PadName)).c_str(), R_OK), 0) << l;
        for (const std::string& e : KX_WriterEndings(formats[i].ClassName, nullptr))
            EXPECT_NE(l.find(" ." + e + " "), std::string::npos) << l;
        writers++;
    }
    const KXOperatorReg* ops = KX_OperatorRegs(&count);
    int operators = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (!KX_IsBuilt(ops[i].ClassName)) continue;
        const std::string l = line(std::to_string(i) + " " + ops[i].ClassName);
        ASSERT_FALSE(l.empty()) << ops[i].ClassName;
        EXPECT_NE(l.find(" " + schema(ops[i].PadName) + " "), std::string::npos) << l;
        EXPECT_EQ(access((folder + schema(ops[i].PadName)).c_str(), R_OK), 0) << l;
        operators++;
    }
    EXPECT_GT(writers, 30);
    EXPECT_GT(operators, 50);
}

TEST_F(Kxop, RefusesWhatItCannotDo)
{
    ASSERT_TRUE(KXT_WriteFile(dir + "/noise.dat", std::string("\x01\x02 not a picture at all", 24)));
    uint32_t count = 0;
    KX_OperatorRegs(&count);
    std::string placeholder;
    for (uint32_t i = 0; i < count && placeholder.empty(); i++)
        if (!KX_OperatorIsBuilt(i)) placeholder = std::to_string(i);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const std::string out = dir + "/out.ppm";
    std::vector<Case> cases = {
        {{"-", in}, 2, "usage"},
        {{"-x", "-", in, out}, 2, "usage"},
        {{"kxpNoSuchOperator", in, out}, 2, "no operator"},
        {{"99999", in, out}, 2, "no operator"},
        {{"-", in, out, "KEY=1"}, 2, "without an operator"},
        {{"-", in, dir + "/out.xyz"}, 2, "no writer"},
        {{"-f", "kxoNoSuchWriter", "-", in, out}, 2, "no writer"},
        {{"-s", "nope", "-", in, out}, 2, "no subtype"},
        {{"-", dir + "/noise.dat", out}, 1, "noise.dat"},
        {{"-", dir + "/missing.ppm", out}, 1, "cannot open"},
        {{"kxpResize", in, out, "NEW_WIDTH=1"}, 1, "operator"},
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

// A KAXON5_MAX_BUFFER not used as written is named on stderr with the
// limit in force, which then holds: 512K counts as 1 MiB, so a picture of
// just over 1 MiB is refused; 0 and text leave 2 GiB, 9G counts as 4 GiB.
TEST_F(Kxop, NamesASizeLimitItDoesNotUseAsWritten)
{
    const std::string big = dir + "/big.ppm", out = dir + "/big-out.ppm";
    ASSERT_TRUE(KXT_WriteFile(big, "P6\n600 600\n255\n" + std::string(600 * 600 * 3, '\x40')));
    const std::string ignored = " and is ignored: the size limit is 2 GiB.\n";
    struct Case {
        const char* value;
        std::string says;  // the first line on stderr; empty: no note
        bool loads;
    };
    const Case cases[] = {
        {"512K", "kxop: KAXON5_MAX_BUFFER=512K is below 1 MiB: the size limit is 1 MiB.\n", false},
        {"9G", "kxop: KAXON5_MAX_BUFFER=9G is above 4 GiB: the size limit is 4 GiB.\n", true},
        {"0", "kxop: KAXON5_MAX_BUFFER=0 is not a size from 1 MiB to 4 GiB" + ignored, true},
        {"abc", "kxop: KAXON5_MAX_BUFFER=abc is not a byte count (bytes, or a number with K, M or G)" + ignored, true},
        {"2M", "", true},
        {"1M", "", false},
    };
    for (const Case& c : cases) {
        setenv(KAXON5_MAX_BUFFER_ENV, c.value, 1);
        std::string err;
        const int status = RunKxop({"-", big, out}, dir, &err);
        unsetenv(KAXON5_MAX_BUFFER_ENV);
        EXPECT_EQ(status, c.loads ? 0 : 1) << c.value << ": " << err;
        if (c.says.empty()) {
            EXPECT_EQ(err.find(KAXON5_MAX_BUFFER_ENV), std::string::npos) << c.value << ": " << err;
        } else {
            EXPECT_EQ(err.substr(0, err.find('\n') + 1), c.says) << c.value << ": " << err;
        }
        if (c.loads) {
            EXPECT_EQ(err, c.says) << c.value;
        } else {
            EXPECT_NE(err.find(KXL_GetErrorString(KXERR_NOMEMORY)), std::string::npos) << c.value << ": " << err;
        }
    }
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
