// Camera RAW through dcraw: the device reader's mode rules, the option
// vector from the settings (fake converter), the converter's standard
// output straight into the temporary file as the run's only file and
// what Reset deletes, and real dcraw on a small DNG written here.

#include "converter_helpers.h"
#include "formats/libraries/kxoDCRAW.h"
#include "tiff_helpers.h"
#include "support/dng.h"

using namespace convtest;

namespace {
// A settings list for the device reader, which the bridge switches to
// mode 3 before loading.
struct Device : Module<kxoDCRAW> {
    // Opens the module in KXIO_DEVICE mode, the only mode in which kxoDCRAW loads, so every Load
    // in these tests reaches the converter.
    explicit Device(const Settings& s) : Module<kxoDCRAW>(s, KXIO_DEVICE) {}
};

// This process's files of the temporary directory with this prefix.
int TempFiles(const std::string& prefix) {
    // "_", up to 16 hex digits of an unsigned long, "_" and the terminator need at most 19 bytes,
    // so 32 always holds the id.
    char own[32];
    snprintf(own, sizeof(own), "_%lx_", (unsigned long)KX_GetProcessInstanceId());
    // The head is the prefix plus "_<hex id>_", for example "dcraw_1a2f_", so files of other
    // processes with the same prefix are not counted.
    const std::string head = prefix + own;
    int n = 0;
    // rfind(head, 0) == 0 is a prefix test; its bool adds 0 or 1 to the count for each directory
    // entry.
    for (const auto& e : std::filesystem::directory_iterator(KX_GetProcessTempDir()))
        n += e.path().filename().string().rfind(head, 0) == 0;
    return n;
}
}  // namespace

TEST(DcrawDevice, OnlyModeThreeAndNoFileRecognition) {
    kxoDCRAW m(nullptr);
    EXPECT_EQ(m.CheckFile(nullptr, "x.dng", KXIO_FILE), 0u);
    EXPECT_EQ(m.CheckFile(nullptr, "x.dng", KXIO_DEVICE), 1u);
    EXPECT_EQ(m.Load(), static_cast<uint32_t>(KXERR_NOTSUPPORTED));  // mode 1 after construction
    // Only the device mode is accepted: file and clipboard modes are refused before anything is
    // read.
    EXPECT_EQ(m.SetIOMode(KXIO_FILE), static_cast<uint32_t>(KXERR_NOTSUPPORTED));
    EXPECT_EQ(m.SetIOMode(KXIO_CLIPBOARD), static_cast<uint32_t>(KXERR_NOTSUPPORTED));
    EXPECT_EQ(m.SetIOMode(KXIO_DEVICE), 0u);
    // Save is refused even in device mode, because the module only reads.
    EXPECT_EQ(m.Save(), static_cast<uint32_t>(KXERR_NOTSUPPORTED));
    char ext[16];
    EXPECT_EQ(m.GetExtension(ext), 0u);
    EXPECT_STREQ(ext, ".dng");
}

// Each row's settings become an argument vector for the fake converter. Numbers over 99 and
// negative ones both give "-s 99", values match regardless of case, and "adob" and "Pro" pick a
// colour space as written, while "ProPhoto" adds no "-o" at all.
TEST(DcrawDevice, OptionsFromTheSettings) {
    UseRunner();
    Scratch dir;
    const std::string camera = dir / "shot.nef", fixture = dir / "image.ppm";
    ASSERT_TRUE(KXT_WriteFile(camera, "raw"));
    // A 3 x 2 PPM that the fake hands back, so every successful Load must give a picture 3 pixels
    // wide.
    ASSERT_TRUE(KXT_WriteBytes(fixture, pngtest::MakePnm(true, 3, 2, 255, [](uint32_t i) { return i * 7; })));
    Fake fake(dir, "dcraw", "fixture", fixture);
    struct Row {
        Settings settings;
        Args options;
    } rows[] = {
        {{}, {"-c"}},
        // The front end's defaults.
        {{{"EXTRACTMODE", "IMAGE"}, {"FORMAT", "8BIT"}, {"METAFORMAT", "PPM"}, {"PICNUMBER", "0"}, {"COLORSPACE", "RAW"}},
         {"-c", "-s", "0", "-o", "0"}},
        {{{"PICNUMBER", "150"}}, {"-c", "-s", "99"}},
        {{{"PICNUMBER", "-1"}}, {"-c", "-s", "99"}},
        {{{"PICNUMBER", "7"}, {"EXTRACTMODE", "preview"}, {"FORMAT", "16bit"}}, {"-c", "-e", "-4", "-s", "7"}},
        {{{"COLORSPACE", "sRGB"}}, {"-c", "-o", "1"}},
        {{{"COLORSPACE", "adob"}}, {"-c", "-o", "2"}},
        {{{"COLORSPACE", "WIDE"}}, {"-c", "-o", "3"}},
        {{{"COLORSPACE", "Pro"}}, {"-c", "-o", "4"}},
        {{{"COLORSPACE", "XYZ"}}, {"-c", "-o", "5"}},
        {{{"COLORSPACE", "ProPhoto"}}, {"-c"}},
    };
    for (const Row& r : rows) {
        // The trace is the option count, so rows with equally long vectors share a label.
        SCOPED_TRACE(r.options.size());
        // Removing the log before each Load makes Calls() show this row's run only, and the check
        // expects exactly one call.
        unlink(fake.Log.c_str());
        Settings s = r.settings;
        s["DCRAW_PATH"] = FakeTool();
        s["LOADNAME"] = camera;
        Device d(s);
        ASSERT_EQ(d.Load(), 0u);
        Args expected = r.options;
        // The camera file always comes last, after every option.
        expected.push_back(camera);
        EXPECT_EQ(fake.Calls(), std::vector<Args>{expected});
        ASSERT_NE(d.Image(), nullptr);
        EXPECT_EQ(d.Image()->Width, 3u);
    }
}

// A camera file's path of any length reaches the converter whole.
TEST(DcrawDevice, LongPathsReachTheConverterWhole) {
    UseRunner();
    Scratch dir;
    const std::string fixture = dir / "image.ppm";
    ASSERT_TRUE(KXT_WriteBytes(fixture, pngtest::MakePnm(true, 3, 2, 255, [](uint32_t i) { return i * 5; })));
    Fake fake(dir, "dcraw", "fixture", fixture);
    // These lengths run from under to well over 255 characters, so the path cannot be cut anywhere
    // along the way.
    for (size_t length : {250u, 300u, 1200u}) {
        SCOPED_TRACE(length);
        const std::string camera = KXT_LongFolder(dir.Path, length) + "/shot.nef";
        ASSERT_TRUE(KXT_WriteFile(camera, "raw"));
        unlink(fake.Log.c_str());
        Device d({{"DCRAW_PATH", FakeTool()}, {"LOADNAME", camera}});
        ASSERT_EQ(d.Load(), 0u);
        // With no other settings only "-c" comes before the path.
        EXPECT_EQ(fake.Calls(), (std::vector<Args>{{"-c", camera}}));
        ASSERT_NE(d.Image(), nullptr);
        EXPECT_EQ(d.Image()->Width, 3u);
    }
}

TEST(DcrawDevice, StandardOutputOnlyOneFileAndDeletionAtReset) {
    UseRunner();
    Scratch dir;
    // The name starts with a dash and holds spaces and a "$(...)" substitution, so it would break
    // if it went through a shell or were read as an option.
    const std::string camera = dir / "-odd name $(touch pwned).nef", fixture = dir / "image.ppm";
    ASSERT_TRUE(KXT_WriteFile(camera, "raw"));
    ASSERT_TRUE(KXT_WriteBytes(fixture, pngtest::MakePnm(true, 5, 4, 255, [](uint32_t i) { return i * 3; })));
    Fake fake(dir, "dcraw", "fixture", fixture);
    // Counted first so that leftovers from earlier tests in this process do not change the result.
    const int before = TempFiles("dcraw");
    Device d({{"DCRAW_PATH", FakeTool()}, {"LOADNAME", camera}, {"PICNUMBER", "0"}});
    ASSERT_EQ(d.Load(), 0u);
    // The temporary file into which the converter's standard output was written.
    const std::string out = d.obj.Output.Name;
    EXPECT_TRUE(IsTempName(out, "dcraw", "ppm")) << out;
    // The name went over as one argument, unexpanded.
    EXPECT_EQ(fake.Calls(), (std::vector<Args>{{"-c", "-s", "0", camera}}));
    // If a shell had expanded the name, touch would have created this file.
    EXPECT_FALSE(Exists(dir / "pwned"));
    // The output holds, byte for byte, what the fake wrote to standard output.
    EXPECT_EQ(KXT_ReadBytes(out), KXT_ReadBytes(fixture));
    // The output is the run's only file: no record of the command beside it.
    EXPECT_EQ(TempFiles("dcraw"), before + 1);
    // The name with its last three characters swapped for "bat": no command script was left beside
    // the output.
    EXPECT_FALSE(Exists(out.substr(0, out.size() - 3) + "bat"));
    // Reset deletes the output, so the count drops back to what it was before the load.
    d.obj.Reset();
    EXPECT_FALSE(Exists(out));
    EXPECT_EQ(TempFiles("dcraw"), before);
}

TEST(DcrawDevice, TiffOutputGoesToTheTiffReader) {
    UseRunner();
    Scratch dir;
    Buffer img = pngtest::MakeImage(24, 6, 5);
    {
        tifftest::Tiff tiff;
        ASSERT_EQ(tiff.Save(img.get(), dir / "image.tif"), 0u);
    }
    Fake fake(dir, "dcraw", "fixture", dir / "image.tif");
    // METAFORMAT tiff adds "-T". shot.cr2 is never written, because the fake returns the fixture
    // whatever it is asked to read.
    Device d({{"DCRAW_PATH", FakeTool()}, {"LOADNAME", dir / "shot.cr2"}, {"METAFORMAT", "tiff"}});
    ASSERT_EQ(d.Load(), 0u);
    EXPECT_EQ(fake.Calls(), (std::vector<Args>{{"-c", "-T", dir / "shot.cr2"}}));
    // The output keeps its .ppm name; the TIFF reader does not mind.
    EXPECT_TRUE(IsTempName(d.obj.Output.Name, "dcraw", "ppm"));
    // Equal pixels show that the TIFF bytes were decoded by the TIFF reader, even under a .ppm
    // name.
    EXPECT_TRUE(SamePixels(d.Image(), img.get()));
}

TEST(DcrawDevice, FailuresGiveTheirCodesAndWriteNothingUnneeded) {
    UseRunner();
    Scratch dir;
    Fake fake(dir, "dcraw", "none");
    const int before = TempFiles("dcraw");
    {
        // Without LOADNAME, Load fails with FILENOTFOUND before any temporary file or converter
        // call.
        Device none({{"DCRAW_PATH", FakeTool()}});
        EXPECT_EQ(none.Load(), static_cast<uint32_t>(KXERR_FILENOTFOUND));
        EXPECT_EQ(TempFiles("dcraw"), before) << "no file before LOADNAME is known";
        EXPECT_TRUE(fake.Calls().empty());
    }
    struct Row {
        const char* mode;
        std::string program;
        uint32_t expected;
    } rows[] = {
        {"none", FakeTool(), KXERR_EXTERNALTOOL},  // the runner's empty standard output
        {"empty", FakeTool(), KXERR_EXTERNALTOOL},
        {"fixture", dir / "no-such-dcraw", KXERR_EXTERNALTOOL},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        // Mode changes what the same fake does on its next call, so one Fake serves every row.
        fake.Mode(r.mode);
        Device d({{"DCRAW_PATH", r.program}, {"LOADNAME", dir / "x.nef"}});
        EXPECT_EQ(d.Load(), r.expected);
        EXPECT_EQ(d.Image(), nullptr);
    }
    // What the converter wrote and no reader takes (a JPEG preview): the reader's code.
    fake.Mode("garbage");
    Device d({{"DCRAW_PATH", FakeTool()}, {"LOADNAME", dir / "x.nef"}});
    const uint32_t err = d.Load();
    EXPECT_NE(err, 0u);
    // The converter did run here, so the code that comes through is the reader's own and not the
    // tool failure.
    EXPECT_NE(err, static_cast<uint32_t>(KXERR_EXTERNALTOOL));
    // Reset must also delete the output of a failed load, bringing the count back to its start.
    d.obj.Reset();
    EXPECT_EQ(TempFiles("dcraw"), before);
}


TEST(DcrawReal, SmallDngWrittenWithLibtiff) {
    CONV_NEED_TOOL("dcraw");
    UseRunner();
    Scratch dir;
    const std::string dng = dir / "small.dng";
    // The DNG has 64 x 48 pixels, red on the left and blue on the right, as the checks below
    // expect.
    ASSERT_TRUE(KXT_WriteDng(dng)) << "libtiff could not write the DNG test file";
    for (const char* format : {"8BIT", "16BIT"}) {
        SCOPED_TRACE(format);
        Device d({{"LOADNAME", dng}, {"FORMAT", format}, {"COLORSPACE", "RAW"}});
        const uint32_t err = d.Load();
        ASSERT_EQ(err, 0u);
        KX_GfxBuffer* b = d.Image();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->Width, 64u);
        EXPECT_EQ(b->Height, 48u);
        // 8BIT gives 24-bit RGB and 16BIT gives 48-bit.
        EXPECT_EQ(b->ColorDepth, std::string(format) == "8BIT" ? 24u : 48u);
        const std::vector<int> left = Pixel(b, 10, 20), right = Pixel(b, 50, 20);
        // At row 20 the left side must be mostly red and the right side mostly blue, so swapped
        // channels or a mirrored picture would fail both checks.
        EXPECT_GT(left[0], 2 * left[2]) << "red on the left";
        EXPECT_GT(right[2], 2 * right[0]) << "blue on the right";
    }
}
