// The copy-and-convert routine against tiffcp itself: the same argument
// vectors give files of the same layout and pixels, call after call; its
// Deflate units as libtiff compresses whole units; the reader's fall-back
// order through injected libtiff failures.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <tiffio.h>

#include <functional>
#include <map>
#include <random>

#include "core/libstate.h"
#include "core/memory.h"
#include "formats/libraries/kxoTIFFInternal.h"
#include "tiff_helpers.h"

namespace {

using namespace tifftest;

struct Page {
    uint32_t w = 0, h = 0, rps = 0;
    uint16_t compression = 0, planar = 0, photometric = 0, bits = 0, samples = 0, fill = 0;
    bool tiled = false;
    std::vector<uint32_t> rgba;
    bool operator==(const Page& o) const {
        return w == o.w && h == o.h && rps == o.rps && compression == o.compression && planar == o.planar &&
               photometric == o.photometric && bits == o.bits && samples == o.samples && tiled == o.tiled &&
               fill == o.fill && rgba == o.rgba;
    }
};

// The rows of every page, uncompressed, contiguous and in strips as tiffcp
// lays them out (libtiff's RGBA reader is not used: on the edge tiles of
// 16-bit pictures it reads past the picture). The command that has tiffcp
// write them to path + ".plain", in two steps: tiffcp cannot read separate
// planes of a compression without random access row by row.
std::string PlainCommand(const std::string& path) {
    const std::string canon = path + ".plain", step = path + ".step";
    return "tiffcp -c none " + path + " " + step + " && tiffcp -p contig -s " + step + " " + canon;
}

// The rows the command wrote, when it succeeded (empty when tiffcp could
// not); its files are removed.
std::vector<std::vector<uint8_t>> PlainRows(const std::string& path, int status) {
    std::vector<std::vector<uint8_t>> pages;
    const std::string canon = path + ".plain";
    remove((path + ".step").c_str());
    TIFF* t = status == 0 ? TIFFOpen(canon.c_str(), "r") : nullptr;
    if (t) {
        do {
            uint32_t h = 0;
            TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
            const tmsize_t line = TIFFScanlineSize(t);
            std::vector<uint8_t> rows((size_t)line * h);
            for (uint32_t y = 0; y < h; ++y) TIFFReadScanline(t, rows.data() + (size_t)y * line, y, 0);
            pages.push_back(rows);
        } while (TIFFReadDirectory(t));
        TIFFClose(t);
    }
    remove(canon.c_str());
    return pages;
}

// Every page's layout and its pixels as libtiff's RGBA reader gives them.
std::vector<Page> Pages(const std::string& path) {
    std::vector<Page> pages;
    TIFFSetWarningHandler(nullptr);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return pages;
    do {
        Page p;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.h);
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &p.rps);
        TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &p.compression);
        TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &p.planar);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &p.photometric);
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &p.bits);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
        TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &p.fill);
        p.tiled = TIFFIsTiled(t) != 0;
        if (p.tiled) p.rps = 0;
        p.rgba.resize((size_t)p.w * p.h);
        if (!TIFFReadRGBAImageOriented(t, p.w, p.h, p.rgba.data(), ORIENTATION_TOPLEFT, 1)) p.rgba.clear();
        pages.push_back(p);
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return pages;
}

int Copy(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return KXTIFF_CopyConvert((int)argv.size(), argv.data());
}

std::string Join(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += a + " ";
    return s;
}

// Inputs in several layouts, made by netpbm and tiffcp.
struct Input {
    const char* name;
    bool colour;
    uint32_t maxval;
    const char* make;  // IN, T, OUT as in the read matrix
};

const Input kInputs[] = {
    {"tiled_lzw", true, 200, "pnmtotiff -truecolor -none IN > T && tiffcp -c lzw -t -w 16 -l 16 T OUT"},
    {"separate_zip", true, 200, "pnmtotiff -truecolor -none IN > T && tiffcp -c zip -p separate -r 3 T OUT"},
    {"separate_tiled", true, 200, "pnmtotiff -truecolor -none IN > T && tiffcp -p separate -t -w 16 -l 16 T OUT"},
    {"jpeg_ycc", true, 200, "pnmtotiff -truecolor -none IN > T && tiffcp -c jpeg T OUT"},
    {"palette_lzw_mm", true, 255, "pnmtotiff -lzw IN > T && tiffcp -B T OUT"},
    {"bw_g4_tiled", false, 1, "pnmtotiff -g4 IN > T && tiffcp -t -w 16 -l 16 T OUT"},
    {"grey16_packbits", false, 65535, "pnmtotiff -packbits -rowsperstrip=2 IN > OUT"},
    {"three_pages", true, 200, "pnmtotiff -truecolor -lzw IN > T && tiffcp -c zip -t T T T OUT"},
};

std::string Replace(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// Writes the netpbm source of the input and returns the command that makes
// it into out; the source and the step file are removed by RemoveSource.
std::string InputCommand(const Input& in, const std::string& out) {
    const std::string src = TempPath(std::string(in.name) + (in.colour ? ".ppm" : ".pgm"));
    const std::string tmp = TempPath(std::string(in.name) + "_t.tif");
    if (!KXT_WriteBytes(src, pngtest::MakePnm(in.colour, 37, 29, in.maxval, [](uint32_t i) { return (i * 37 % 11) * 23 + i / 97; })))
        return "false";
    return Replace(Replace(Replace(in.make, "IN", src), "OUT", out), " T", " " + tmp);
}

void RemoveSource(const Input& in) {
    remove(TempPath(std::string(in.name) + (in.colour ? ".ppm" : ".pgm")).c_str());
    remove(TempPath(std::string(in.name) + "_t.tif").c_str());
}

bool MakeInput(const Input& in, const std::string& out) {
    const bool ok = RunTool(InputCommand(in, out)) == 0;
    RemoveSource(in);
    return ok;
}

// The reader's three vectors and a few more, on every input, each run
// right after the one before: the same layout and pixels as tiffcp gives.
// The tools' runs go in three shells: the inputs, tiffcp's copies, and
// the plain rows of every copy.
TEST(TiffCopy, SameAsTiffcp) {
    ASSERT_TRUE(KXT_HaveTools({"tiffcp", "pnmtotiff"}));
    const std::vector<std::vector<std::string>> vectors = {
        {"-s", "-r", "29"},
        {"-p", "contig", "-s", "-r", "29"},
        {"-c", "none", "-p", "contig", "-s", "-r", "29"},
        {"-c", "lzw:2", "-t", "-w", "32", "-l", "16"},
        {"-c", "packbits", "-p", "separate", "-r", "7"},
        {"-f", "lsb2msb", "-c", "zip", "-B"},
    };
    struct Run {
        const Input* in;
        std::string input, ours, theirs, trace;
        std::vector<std::string> args;
        int tool = -1, rc = -1;
    };
    std::vector<std::string> inputs, commands;
    for (const Input& in : kInputs) {
        inputs.push_back(TempPath(std::string(in.name) + ".tif"));
        commands.push_back(InputCommand(in, inputs.back()));
    }
    std::vector<int> made = KXT_RunEach(commands);
    for (size_t i = 0; i < std::size(kInputs); ++i) {
        RemoveSource(kInputs[i]);
        ASSERT_EQ(made[i], 0) << kInputs[i].name;
    }
    std::vector<Run> runs;
    commands.clear();
    for (size_t i = 0; i < std::size(kInputs); ++i) {
        for (const auto& v : vectors) {
            Run r;
            r.in = &kInputs[i];
            r.input = inputs[i];
            const std::string stem = TempPath(std::string(r.in->name) + "_" + std::to_string(runs.size()));
            r.ours = stem + "_ours.tif";
            r.theirs = stem + "_theirs.tif";
            r.args = {"tiffcp"};
            r.args.insert(r.args.end(), v.begin(), v.end());
            r.args.push_back(r.input);
            r.trace = std::string(r.in->name) + ": " + Join(r.args);
            commands.push_back(Join(r.args) + r.theirs);
            runs.push_back(r);
        }
    }
    const std::vector<int> tool = KXT_RunEach(commands);
    // Ours one after the other, in the same order as before.
    for (size_t k = 0; k < runs.size(); ++k) {
        runs[k].tool = tool[k];
        std::vector<std::string> ourArgs = runs[k].args;
        ourArgs.push_back(runs[k].ours);
        runs[k].rc = Copy(ourArgs);
    }
    // The plain rows each comparison needs: ours with theirs, or where
    // tiffcp gave up, ours with the input's.
    std::map<std::string, std::vector<std::vector<uint8_t>>> plain;
    for (const Run& r : runs) {
        if (r.tool == 0 || r.rc == 0) plain[r.ours];
        if (r.tool == 0) plain[r.theirs];
        if (r.tool != 0 && r.rc == 0) plain[r.input];
    }
    commands.clear();
    for (const auto& [path, rows] : plain) commands.push_back(PlainCommand(path));
    const std::vector<int> plainStatus = KXT_RunEach(commands);
    size_t n = 0;
    for (auto& [path, rows] : plain) rows = PlainRows(path, plainStatus[n++]);
    auto rows = [&](const std::string& path) { return plain.at(path); };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.trace);
        std::vector<Page> a = Pages(r.ours);
        if (r.tool != 0) {
            // Where tiffcp gives up (it reads separate planes of a
            // compression without random access row by row), the routine
            // may still copy: then the pixels are the input's.
            if (r.rc == 0) {
                EXPECT_EQ(rows(r.ours), rows(r.input));
            }
            continue;
        }
        ASSERT_EQ(r.rc, 0);
        std::vector<Page> b = Pages(r.theirs);
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(rows(r.ours), rows(r.theirs));
        for (size_t p = 0; p < a.size(); ++p) {
            if (a[p].bits > 8) a[p].rgba.clear(), b[p].rgba.clear();
            EXPECT_TRUE(a[p] == b[p]) << "page " << p << ": compression " << a[p].compression << "/" << b[p].compression
                                      << " planar " << a[p].planar << "/" << b[p].planar << " rows " << a[p].rps << "/"
                                      << b[p].rps << " tiled " << a[p].tiled << "/" << b[p].tiled << " photometric "
                                      << a[p].photometric << "/" << b[p].photometric;
        }
    }
    for (const Run& r : runs) {
        remove(r.ours.c_str());
        remove(r.theirs.c_str());
    }
    for (const std::string& f : inputs) remove(f.c_str());
}

TEST(TiffCopy, OptionsAndRefusals) {
    const Input in = {"opts", true, 200, "pnmtotiff -truecolor -lzw IN > T && tiffcp T T OUT"};
    const std::string input = TempPath("opts.tif"), out = TempPath("opts_out.tif");
    ASSERT_TRUE(MakeInput(in, input));
    EXPECT_EQ(Copy({"tiffcp", input}), 1);                                    // no output
    EXPECT_EQ(Copy({"tiffcp", "-c", "nonsense", input, out}), 1);              // unknown scheme
    EXPECT_EQ(Copy({"tiffcp", "-q", input, out}), 1);                          // unknown letter
    EXPECT_EQ(Copy({"tiffcp", "-r"}), 1);                                      // value missing
    EXPECT_EQ(Copy({"tiffcp", TempPath("missing.tif"), out}), -3);
    EXPECT_EQ(Copy({"tiffcp", input, "/nonexistent-dir/out.tif"}), -2);
    EXPECT_EQ(Copy({"tiffcp", "-o", "12345678", input, out}), 1);

    // An image list picks pages; "-,=" changes its separator.
    ASSERT_EQ(Copy({"tiffcp", input + ",1", out}), 0);
    EXPECT_EQ(Pages(out).size(), 1u);
    ASSERT_EQ(Copy({"tiffcp", "-,=;", input + ";0;1", out}), 0);
    EXPECT_EQ(Pages(out).size(), 2u);
    // Appending adds pages; renumbering numbers them in sequence.
    ASSERT_EQ(Copy({"tiffcp", "-a", "-x", input, out}), 0);
    EXPECT_EQ(Pages(out).size(), 4u);
    TIFF* t = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(t, nullptr);
    TIFFSetDirectory(t, 3);
    uint16_t page = 9, pages = 9;
    EXPECT_TRUE(TIFFGetField(t, TIFFTAG_PAGENUMBER, &page, &pages));
    EXPECT_EQ(page, 1);
    TIFFClose(t);
    // Options stand anywhere among the names.
    ASSERT_EQ(Copy({"tiffcp", input, "-c", "none", out}), 0);
    EXPECT_EQ(Pages(out)[0].compression, COMPRESSION_NONE);
    remove(input.c_str());
    remove(out.c_str());
}

// A bias image is subtracted from an 8-bit grey picture.
TEST(TiffCopy, BiasImage) {
    const std::string a = TempPath("bias_a.pgm"), b = TempPath("bias_b.pgm");
    const std::string ta = TempPath("bias_a.tif"), tb = TempPath("bias_b.tif"), out = TempPath("bias_out.tif");
    ASSERT_TRUE(KXT_WriteBytes(a, pngtest::MakePnm(false, 4, 2, 255, [](uint32_t i) { return 100 + i; })));
    ASSERT_TRUE(KXT_WriteBytes(b, pngtest::MakePnm(false, 4, 2, 255, [](uint32_t i) { return i * 30; })));
    ASSERT_EQ(RunTool("pnmtotiff -none " + a + " > " + ta + " && pnmtotiff -none " + b + " > " + tb), 0);
    ASSERT_EQ(Copy({"tiffcp", "-b", tb, ta, out}), 0);
    TIFF* t = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint8_t row[4];
    for (uint32_t y = 0; y < 2; ++y) {
        ASSERT_GE(TIFFReadScanline(t, row, y, 0), 0);
        for (uint32_t x = 0; x < 4; ++x) {
            const int i = (int)(y * 4 + x), want = 100 + i - i * 30;
            EXPECT_EQ(row[x], want > 0 ? want : 0) << i;
        }
    }
    TIFFClose(t);
    for (const std::string& f : {a, b, ta, tb, out}) remove(f.c_str());
}

// Deflate units are compressed as libtiff compresses a whole unit with its
// own output buffer (through libdeflate, in one call, at about twice zlib's
// speed): separate planes joined into one strip of all rows, as the
// reader's fall-back asks, and into tiles. The copy's bounded output buffer
// has libtiff's room for a whole unit while that is within the size limit;
// below it the copy is still made, of the same pixels.
TEST(TiffCopy, DeflateUnitsWholeAsLibtiffWritesThem) {
    const uint32_t w = 96, h = 64;
    std::mt19937 rng(3);
    Bytes pixels((size_t)w * h * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (uint8_t)(i / 3 % w + i % 3 * 40 + (rng() & 7));
    const std::string input = TempPath("whole_in.tif"), ours = TempPath("whole_ours.tif"), ref = TempPath("whole_ref.tif");
    ASSERT_TRUE(WriteSamples(input, w, h, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, true, 16, 0,
                             [&](uint32_t x, uint32_t y, uint32_t s) { return pixels[((size_t)y * w + x) * 3 + s]; }));
    // The units of a file, as stored.
    auto units = [](const std::string& path) {
        std::vector<Bytes> all;
        TIFF* t = TIFFOpen(path.c_str(), "r");
        if (!t) return all;
        const uint32_t n = TIFFIsTiled(t) ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
        for (uint32_t u = 0; u < n; ++u) {
            Bytes raw((size_t)TIFFGetStrileByteCount(t, u));
            const tmsize_t got = TIFFIsTiled(t) ? TIFFReadRawTile(t, u, raw.data(), (tmsize_t)raw.size())
                                                : TIFFReadRawStrip(t, u, raw.data(), (tmsize_t)raw.size());
            if (got != (tmsize_t)raw.size()) raw.clear();
            all.push_back(raw);
        }
        TIFFClose(t);
        return all;
    };
    for (const uint32_t tile : {0u, 32u}) {
        SCOPED_TRACE(tile ? "tiles" : "one strip");
        std::vector<std::string> args = {"tiffcp", "-p", "contig"};
        if (tile)
            args.insert(args.end(), {"-t", "-w", "32", "-l", "32"});
        else
            args.insert(args.end(), {"-s", "-r", "64"});
        args.insert(args.end(), {input, ours});
        ASSERT_EQ(Copy(args), 0);
        // libtiff's own writing of each whole unit.
        TIFF* t = NewTiff(ref, w, h, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, false);
        ASSERT_NE(t, nullptr);
        bool written = true;
        if (tile) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, tile);
            TIFFSetField(t, TIFFTAG_TILELENGTH, tile);
            Bytes unit((size_t)tile * tile * 3);
            for (uint32_t y0 = 0; y0 < h; y0 += tile)
                for (uint32_t x0 = 0; x0 < w; x0 += tile) {
                    for (uint32_t r = 0; r < tile; ++r)
                        memcpy(unit.data() + (size_t)r * tile * 3, pixels.data() + ((size_t)(y0 + r) * w + x0) * 3, tile * 3);
                    written = written && TIFFWriteTile(t, unit.data(), x0, y0, 0, 0) >= 0;
                }
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
            written = TIFFWriteEncodedStrip(t, 0, pixels.data(), (tmsize_t)pixels.size()) >= 0;
        }
        TIFFClose(t);
        ASSERT_TRUE(written);
        const std::vector<Bytes> a = units(ours), b = units(ref);
        ASSERT_EQ(a.size(), tile ? 6u : 1u);
        EXPECT_TRUE(a == b) << "the copy's units are not libtiff's whole-unit compression";
    }
    // At a limit that holds the page but not that room.
    KXSUP_SetSizeLimit(w * h * 3);
    const int rc = Copy({"tiffcp", "-p", "contig", "-s", "-r", "64", input, ours});
    KXSUP_ResetSizeLimit();
    ASSERT_EQ(rc, 0);
    TIFF* t = TIFFOpen(ours.c_str(), "r");
    ASSERT_NE(t, nullptr);
    Bytes rows((size_t)w * h * 3);
    for (uint32_t y = 0; y < h; ++y) ASSERT_GE(TIFFReadScanline(t, rows.data() + (size_t)y * w * 3, y, 0), 0);
    TIFFClose(t);
    EXPECT_TRUE(rows == pixels);
    for (const std::string& f : {input, ours, ref}) remove(f.c_str());
}

// libtiff made to fail on chosen files: the fall-backs in their order.
// The temporary folder is one of the test's own, so that it can be seen
// to hold nothing: a short one, and one whose path is longer than the
// copies' labels once could be.
namespace {
void FallbackOrderIn(const std::string& dir) {
    const char* oldTmp = getenv("TMPDIR");
    const std::string saved = oldTmp ? oldTmp : "";
    setenv("TMPDIR", dir.c_str(), 1);
    auto lib = std::make_unique<KXClass>();
    const std::string temp = lib->TempDir ? lib->TempDir : "";
    struct Row {
        const char* name;
        const char* make;
        std::vector<const char*> fail;  // name parts libtiff fails on
        Settings settings;
        uint32_t code;
        uint32_t road;
    };
    using R = KXTiffTestSeam::Road;
    const Row rows[] = {
        {"tiled LZW: tile to strip", "tiffcp -c lzw -t -w 16 -l 16 T OUT", {"input"}, {}, KXERR_NONE, R::ROAD_FALLBACK1},
        {"tiled LZW, second page", "tiffcp -c lzw -t -w 16 -l 16 T T2 OUT", {"input"}, {{"PAGENUMBER", "1"}}, KXERR_NONE,
         R::ROAD_FALLBACK1},
        {"tiled LZW: strips fail too", "tiffcp -c lzw -t -w 16 -l 16 T OUT", {"input", "-1."}, {}, KXERR_NONE, R::ROAD_FALLBACK2},
        {"striped LZW: #1 skipped", "tiffcp -c lzw T OUT", {"input"}, {}, KXERR_NONE, R::ROAD_FALLBACK2},
        {"striped LZW: uncompressed", "tiffcp -c lzw T OUT", {"input", "-2."}, {}, KXERR_NONE, R::ROAD_FALLBACK3},
        {"every libtiff decode fails", "tiffcp -c lzw T OUT", {"input", "tiff_"}, {}, KXERR_DECODE, R::ROAD_NONE},
        {"uncompressed tiled: own reader last", "tiffcp -t T OUT", {"input", "tiff_"}, {}, KXERR_DECODE, R::ROAD_OWN_LAST},
        // The own reader takes no separate planes in several strips: libtiff's
        // failure to decode stands.
        {"uncompressed separate: own reader last", "tiffcp -p separate T OUT", {"input", "tiff_"}, {}, KXERR_DECODE,
         R::ROAD_OWN_LAST},
    };
    const std::string ppm = dir + "/src.ppm", ppm2 = dir + "/src2.ppm", plain = dir + "/plain.tif", second = dir + "/second.tif";
    const std::string input = dir + "/input.tif";
    ASSERT_TRUE(KXT_WriteBytes(ppm, pngtest::MakePnm(true, 21, 17, 255, [](uint32_t i) { return i * 7; })));
    ASSERT_TRUE(KXT_WriteBytes(ppm2, pngtest::MakePnm(true, 21, 17, 255, [](uint32_t i) { return i * 5; })));
    ASSERT_EQ(RunTool("pnmtotiff -truecolor -none " + ppm + " > " + plain), 0);
    ASSERT_EQ(RunTool("pnmtotiff -truecolor -none " + ppm2 + " > " + second), 0);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string make = Replace(Replace(Replace(r.make, "OUT", input), " T2", " " + second), " T", " " + plain);
        ASSERT_EQ(RunTool(make), 0) << make;
        KXTiffTestSeam seam;
        auto t = std::make_unique<kxoTIFF>(lib.get());
        uint32_t err = 0;
        auto cfg = std::make_unique<KXConfig>(t->PadPath, &err);
        for (const auto& [k, v] : r.settings) cfg->SetValue(k.c_str(), v.c_str());
        t->SetLocalConfig(cfg->GetPadList());
        for (size_t i = 0; i < r.fail.size(); ++i) seam.FailLibtiffOn[i] = r.fail[i];
        t->SetReadName(input.c_str());
        EXPECT_EQ(t->Load(), r.code);
        EXPECT_EQ(seam.LastRoad, r.road);
        // The copies had no name in the folder, and are closed once the load ends.
        EXPECT_EQ(KXT_CountEntries(temp), 0) << "a fall-back's copy left in the folder";
        if (r.code == KXERR_NONE) {
            KX_GfxBuffer* b = nullptr;
            t->GetGfxBuffer(&b);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->Width, 21u);
            EXPECT_EQ(b->Data[3], r.settings.empty() ? 21 : 15);  // the page asked for
        }
        t->Reset();
        t.reset();
    }
    lib.reset();
    if (oldTmp)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    KX_RefreshProcessTempDir();
    for (const std::string& f : {ppm, ppm2, plain, second, input}) remove(f.c_str());
    rmdir(dir.c_str());
}
}  // namespace

TEST(TiffCopy, FallbackOrder) {
    ASSERT_TRUE(KXT_HaveTools({"tiffcp", "pnmtotiff"}));
    const std::string base = std::string(KX_GetProcessTempDir()) + "tiff_fallback_XXXXXX";
    for (const std::string& dir : {KXT_NewTempDir(base), KXT_LongFolder(KXT_NewTempDir(base), 300)}) {
        SCOPED_TRACE(dir.size());
        FallbackOrderIn(dir);
    }
}

// A load killed while it decodes a fall-back's copy (a process ended by
// SIGKILL runs no clean-up at all) leaves nothing in the private folder.
TEST(TiffCopy, KilledLoadLeavesNoCopy) {
    ASSERT_TRUE(KXT_HaveTools({"tiffcp", "pnmtotiff"}));
    const std::string dir = KXT_NewTempDir("/tmp/kx-tiffkill-XXXXXX");
    const std::string ppm = dir + "/src.ppm", plain = dir + "/plain.tif", input = dir + "/input.tif";
    ASSERT_TRUE(KXT_WriteBytes(ppm, pngtest::MakePnm(true, 21, 17, 255, [](uint32_t i) { return i * 3; })));
    ASSERT_EQ(RunTool("pnmtotiff -truecolor -none " + ppm + " > " + plain), 0);
    ASSERT_EQ(RunTool("tiffcp -c lzw -t -w 16 -l 16 " + plain + " " + input), 0);
    const std::string temp = dir + "/kaxon5-" + std::to_string(getuid()) + "/";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        setenv("TMPDIR", dir.c_str(), 1);
        static int signal = -1;
        signal = ready[1];
        KXClass lib;
        kxoTIFF t(&lib);
        KXTiffTestSeam seam;
        seam.FailLibtiffOn[0] = "input";  // only the copy decodes
        // The first row of the copy: say so, then wait to be killed.
        t.SetProgress([](KXProgress*, uintptr_t) {
            if (write(signal, "r", 1) != 1) _exit(3);
            for (;;) pause();
        }, 0);
        t.SetReadName(input.c_str());
        t.Load();
        _exit(2);  // never decoded the copy
    }
    close(ready[1]);
    pollfd p = {ready[0], POLLIN, 0};
    char c = 0;
    const bool decoding = poll(&p, 1, 20000) == 1 && read(ready[0], &c, 1) == 1;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    ASSERT_TRUE(decoding) << "the child never reached the copy";
    EXPECT_TRUE(KXT_Exists(temp)) << temp;
    EXPECT_EQ(KXT_CountEntries(temp), 0) << "the killed load left its copy in " << temp;
}

}  // namespace
