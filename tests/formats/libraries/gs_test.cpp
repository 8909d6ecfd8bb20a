// PostScript, PDF and FIG through their converters: recognition, the exact
// argument vectors (fake converter), each kind of failed conversion, the
// temporary files, and real Ghostscript and fig2dev runs checked by pixels.
#include "converter_helpers.h"
#include "formats/libraries/kxoFIG.h"
#include "formats/libraries/kxoGS.h"

using namespace convtest;

// GS takes content like %!PS-Adobe-3.0 or %PDF-1.4 under any name, and any content starting with %
// when the name ends in .ps or .pdf in either case. FIG needs both the #FIG bytes and a .fig name,
// and a name of just % matches neither.
TEST(GsRecognition, ByContentOrByNameBehindAPercentSign) {
    Scratch dir;
    struct Row {
        const char* name;
        const char* bytes;
        uint32_t gs, fig;
    } rows[] = {
        {"picture.txt", "%!PS-Adobe-3.0\n", 1, 0},
        {"doc.bin", "%PDF-1.4\n", 1, 0},
        {"a.ps", "%%Creator: someone\n", 1, 0},
        {"b.PDF", "%anything", 1, 0},
        {"a.ps", "PS but no percent", 0, 0},
        {"x.txt", "%% just a comment", 0, 0},
        {"drawing.fig", "#FIG 3.2\n", 0, 1},
        {"DRAWING.FIG", "#FIG 3.2\n", 0, 1},
        {"drawing.txt", "#FIG 3.2\n", 0, 0},
        {"drawing.fig", "not a drawing\n", 0, 0},
        {"%", "%", 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + ": " + r.bytes);
        EXPECT_EQ(Recognises<kxoGS>(dir, r.name, Text(r.bytes)), r.gs);
        EXPECT_EQ(Recognises<kxoFIG>(dir, r.name, Text(r.bytes)), r.fig);
    }
    // Recognition also depends on the I/O mode: the same PostScript coming from the clipboard is
    // not taken.
    EXPECT_EQ(Recognises<kxoGS>(dir, "a.ps", Text("%!PS-Adobe-3.0\n"), KXIO_CLIPBOARD), 0u);
}

// Both converters only load: Save is unsupported, I/O mode 3 is refused while 2 is accepted, and
// GetExtension fills a buffer but rejects a null one.
TEST(GsModule, OperationsTheModuleDoesNotOffer) {
    for (KXObject* m : std::initializer_list<KXObject*>{new kxoGS(nullptr), new kxoFIG(nullptr)}) {
        EXPECT_EQ(m->Save(), static_cast<uint32_t>(KXERR_NOTSUPPORTED));
        EXPECT_EQ(m->SetIOMode(3), static_cast<uint32_t>(KXERR_NOTSUPPORTED));
        EXPECT_EQ(m->SetIOMode(2), 0u);
        char ext[16];
        EXPECT_EQ(m->GetExtension(ext), 0u);
        EXPECT_EQ(m->GetExtension(nullptr), static_cast<uint32_t>(KXERR_INTERNALACCESS));
        delete m;
    }
    char ext[16];
    kxoGS gs(nullptr);
    gs.GetExtension(ext);
    // The two extensions differ in case: .GS in capitals, .fig in lower case.
    EXPECT_STREQ(ext, ".GS");
    kxoFIG fig(nullptr);
    fig.GetExtension(ext);
    EXPECT_STREQ(ext, ".fig");
}

TEST(GsConverter, ArgumentsTemporaryNameAndDeletionAtReset) {
    UseRunner();
    Scratch dir;
    const std::string fixture = dir / "page.png";
    Buffer expected = SavePng(fixture, 7, 5);
    Fake fake(dir, "gs", "fixture", fixture);
    // Each row gives the settings, the name passed to Load, the name expected on the command line
    // and the resolution option, which is -r72 without DPI.
    struct Row {
        Settings settings;
        std::string input, inputArg, resolution;
    } rows[] = {
        {{}, dir / "in.ps", dir / "in.ps", "-r72"},
        {{{"DPI", "150"}}, dir / "in.ps", dir / "in.ps", "-r150"},
        // A relative name that begins with "-" cannot pass for an option.
        {{{"DPI", "300"}}, "-in.ps", "./-in.ps", "-r300"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.inputArg);
        // The log is removed first, so that Calls holds only this row's single run.
        unlink(fake.Log.c_str());
        Settings s = r.settings;
        s["GS_PATH"] = FakeTool();
        Module<kxoGS> gs(s);
        ASSERT_EQ(gs.Load(r.input), 0u);
        const std::vector<Args> calls = fake.Calls();
        ASSERT_EQ(calls.size(), 1u);
        const Args& a = calls[0];
        // Ten arguments in a fixed order: the output file is joined to -sOutputFile=, the input
        // follows the resolution, and -c quit ends the interpreter after the page.
        ASSERT_EQ(a.size(), 10u);
        const std::string out = gs.obj.Output.Name;
        EXPECT_TRUE(IsTempName(out, "gs", "png")) << out;
        EXPECT_EQ(a, (Args{"-dPrinted=false", "-sDEVICE=png16m", "-dGraphicsAlphaBits=4", "-sOutputFile=" + out, "-q",
                           "-dNOPAUSE", r.resolution, r.inputArg, "-c", "quit"}));
        KX_GfxBuffer* b = gs.Image();
        ASSERT_NE(b, nullptr);
        // The picture matches the fixture pixel for pixel, so the module reads what the program
        // left under the output name.
        EXPECT_TRUE(SamePixels(b, expected.get()));
        EXPECT_TRUE(Exists(out));
        gs.obj.Reset();
        EXPECT_FALSE(Exists(out)) << "Reset deletes the rendered page";
    }
}

TEST(GsConverter, NoOutputEmptyOutputStaleOutputAndMissingProgramGive32) {
    UseRunner();
    Scratch dir;
    const std::string fixture = dir / "page.png";
    SavePng(fixture, 4, 4);
    Fake fake(dir, "gs", "fixture", fixture);
    std::string last;
    {
        Module<kxoGS> gs({{"GS_PATH", FakeTool()}});
        ASSERT_EQ(gs.Load(dir / "in.ps"), 0u);
        last = gs.obj.Output.Name;
    }
    // A picture left under the next name by an earlier run is not taken
    // for this run's result.
    const std::string next = NextTempName(last);
    // A valid PNG is planted under the name the next run will get.
    ASSERT_TRUE(KXT_WriteBytes(next, KXT_ReadBytes(fixture)));
    struct Row {
        const char* mode;
        std::string program;
        uint32_t expected;
    } rows[] = {
        {"none", FakeTool(), KXERR_EXTERNALTOOL},
        {"empty", FakeTool(), KXERR_EXTERNALTOOL},
        {"fixture", dir / "no-such-interpreter", KXERR_EXTERNALTOOL},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        fake.Mode(r.mode);
        Module<kxoGS> gs({{"GS_PATH", r.program}});
        EXPECT_EQ(gs.Load(dir / "in.ps"), r.expected);
        EXPECT_EQ(gs.Image(), nullptr);
        // Only the first run after the planting is sure to get that name. It still fails, so a
        // file already there is not taken as output.
        if (&r == &rows[0]) {
            EXPECT_EQ(gs.obj.Output.Name, next);
        }
        const std::string out = gs.obj.Output.Name;
        // Reset removes the output name in every case, including the planted file.
        gs.obj.Reset();
        EXPECT_FALSE(Exists(out));
    }
    // Garbage is the PNG reader's to refuse; its code comes back unchanged.
    fake.Mode("garbage");
    Module<kxoGS> gs({{"GS_PATH", FakeTool()}});
    const uint32_t err = gs.Load(dir / "in.ps");
    EXPECT_NE(err, 0u);
    EXPECT_NE(err, static_cast<uint32_t>(KXERR_EXTERNALTOOL));
    EXPECT_EQ(gs.Image(), nullptr);
}

TEST(FigConverter, ArgumentsAndTheChainToThePostScriptModule) {
    UseRunner();
    Scratch dir;
    // fig2dev's PostScript goes on to the PostScript module with its own pad.
    const std::string ps = dir / "drawing.ps";
    // A 20 x 10 point page filled blue; at the default 72 dpi it renders 20 pixels wide, with blue
    // at (10, 5).
    ASSERT_TRUE(KXT_WriteFile(ps, "%!PS-Adobe-3.0\n<< /PageSize [20 10] >> setpagedevice\n0 0 1 setrgbcolor 0 0 20 10 rectfill showpage\n"));
    Fake fake(dir, "fig2dev", "fixture", ps);
    Module<kxoFIG> fig({{"FIG2DEV_PATH", FakeTool()}});
    const uint32_t err = fig.Load(dir / "drawing.fig");
    const std::vector<Args> calls = fake.Calls();
    ASSERT_EQ(calls.size(), 1u);
    const std::string out = fig.obj.Output.Name;
    EXPECT_TRUE(IsTempName(out, "fig", "ps")) << out;
    // fig2dev gets -L ps, the drawing and the temporary PostScript name, four arguments in that
    // order.
    EXPECT_EQ(calls[0], (Args{"-L", "ps", dir / "drawing.fig", out}));
    // Only fig2dev is faked; the PostScript step needs the real Ghostscript, so its absence is
    // reported before the load's result is checked.
    EXPECT_TRUE(KXT_HaveTools({"gs"}));
    ASSERT_EQ(err, 0u);
    KX_GfxBuffer* b = fig.Image();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Width, 20u);
    EXPECT_EQ(Pixel(b, 10, 5), (std::vector<int>{0, 0, 255}));
    // Reset of the FIG module deletes its intermediate PostScript file.
    fig.obj.Reset();
    EXPECT_FALSE(Exists(out));

    // Both modes without usable output fail with the external-tool code and leave no picture.
    for (const char* mode : {"none", "empty"}) {
        fake.Mode(mode);
        Module<kxoFIG> failing({{"FIG2DEV_PATH", FakeTool()}});
        EXPECT_EQ(failing.Load(dir / "drawing.fig"), static_cast<uint32_t>(KXERR_EXTERNALTOOL)) << mode;
        EXPECT_EQ(failing.Image(), nullptr);
    }
}

namespace {
// A one-page PDF of w x h points with a red left half and a blue right one.
std::string TwoColourPdf(int w, int h) {
    // The left rectangle is w/2 wide and the right one w - w/2, so an odd width loses no column: w
    // = 73 gives 36 and 37.
    const std::string content = "1 0 0 rg 0 0 " + std::to_string(w / 2) + " " + std::to_string(h) + " re f 0 0 1 rg " +
                                std::to_string(w / 2) + " 0 " + std::to_string(w - w / 2) + " " + std::to_string(h) +
                                " re f\n";
    // Objects get the numbers 1 to 4 in this order, which the R references in the catalog, pages
    // and page rely on.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) +
            "] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Each object's byte offset, taken before its header is appended, is what the
        // cross-reference table lists.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // The table covers objects 0 to 4, with object 0 as the free entry of generation 65535 that
    // PDF requires.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : offsets) {
        char line[32];
        // Every entry is exactly 20 bytes: a ten-digit offset, a five-digit generation, n, and a
        // space before the newline.
        snprintf(line, sizeof(line), "%010zu 00000 n \n", o);
        pdf += line;
    }
    // startxref gives the offset of the xref keyword, saved before the table was appended.
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}
}  // namespace

// A 72 x 36 point page renders at dpi by dpi/2 pixels: 72 x 36 at 72 dpi and 150 x 75 at 150 dpi.
TEST(GsReal, PostScriptAndPdfAtTwoResolutions) {
    CONV_NEED_TOOL("gs");
    UseRunner();
    Scratch dir;
    const std::string ps = dir / "page.ps", pdf = dir / "page.pdf";
    ASSERT_TRUE(KXT_WriteFile(ps, "%!PS-Adobe-3.0\n<< /PageSize [72 36] >> setpagedevice\n"
                                  "1 0 0 setrgbcolor 0 0 36 36 rectfill 0 0 1 setrgbcolor 36 0 36 36 rectfill showpage\n"));
    ASSERT_TRUE(KXT_WriteFile(pdf, TwoColourPdf(72, 36)));
    // 150 dpi proves that the resolution reaches the interpreter.
    for (const std::string& file : {ps, pdf})
        for (int dpi : {72, 150}) {
            SCOPED_TRACE(file + " at " + std::to_string(dpi));
            Module<kxoGS> gs({{"DPI", std::to_string(dpi)}});
            ASSERT_EQ(gs.Load(file), 0u);
            KX_GfxBuffer* b = gs.Image();
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->Width, (uint32_t)dpi);
            EXPECT_EQ(b->Height, (uint32_t)dpi / 2);
            EXPECT_EQ(b->ColorDepth, 24u);
            // The samples lie in the middle of each half, so at 150 dpi (37, 37) must be red and
            // (112, 37) blue.
            EXPECT_EQ(Pixel(b, dpi / 4, dpi / 4), (std::vector<int>{255, 0, 0}));
            EXPECT_EQ(Pixel(b, dpi * 3 / 4, dpi / 4), (std::vector<int>{0, 0, 255}));
        }
}

TEST(FigReal, PolygonThroughFig2devAndGhostscript) {
    CONV_NEED_TOOL("fig2dev");
    CONV_NEED_TOOL("gs");
    UseRunner();
    Scratch dir;
    // A filled red square (1200 units to the inch: 1 inch = 72 points).
    const std::string fig = dir / "square.fig";
    // Corners at 1200 and 2400 on both axes make a square one inch on each side.
    ASSERT_TRUE(KXT_WriteFile(fig, "#FIG 3.2\nLandscape\nCenter\nInches\nLetter\n100.00\nSingle\n-2\n1200 2\n"
                                   "2 3 0 1 4 4 50 -1 20 0.000 0 0 -1 0 0 5\n"
                                   "\t 1200 1200 2400 1200 2400 2400 1200 2400 1200 1200\n"));
    // Built without program paths, so the run relies on the real tools this test requires.
    Module<kxoFIG> m;
    ASSERT_EQ(m.Load(fig), 0u);
    KX_GfxBuffer* b = m.Image();
    ASSERT_NE(b, nullptr);
    // Somewhere on the page the square is red, and the page is white.
    uint32_t red = 0, white = 0;
    for (uint32_t y = 0; y < b->Height; ++y)
        for (uint32_t x = 0; x < b->Width; ++x) {
            const std::vector<int> p = Pixel(b, x, y);
            // Only exact pure red and pure white are counted, so anti-aliased edge pixels fall
            // into neither count.
            red += p == std::vector<int>{255, 0, 0};
            white += p == std::vector<int>{255, 255, 255};
        }
    // One square inch at 72 dpi, give or take its anti-aliased border.
    EXPECT_GT(red, 60u * 60u);
    // 72 x 72 = 5184 lies between 60 x 60 = 3600 and 76 x 76 = 5776.
    EXPECT_LT(red, 76u * 76u);
    // More white than red shows that the page around the square was rendered, not only the square.
    EXPECT_GT(white, red);
}
