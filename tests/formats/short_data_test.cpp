// Data that end early, reader by reader: a file made by an independent
// program, cut at several places after its header, either gives the
// reader's short-file code (the data left cannot describe the picture even
// at the code's best ratio, or the format's own code for a cut file) or
// loads with LoadWarning KXERR_EOF, the rows whose data lie before the cut
// exactly as in the whole file. The whole file loads without a warning and
// as the independent program reads it. Pictures that compress as well as
// their code allows, made by ImageMagick and by our writers, still load:
// the bounds never refuse a file that is whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/kxlib.h"
#include "formats/raster/raster_pixels.h"
#include "support/testfiles.h"

using namespace kxt;

namespace {

using Bytes = std::vector<uint8_t>;

KXClass* Lib() {
    static KXClass* lib = new KXClass();
    return lib;
}

struct Load {
    uint32_t code = 0, warning = 0;
    std::unique_ptr<KX_GfxBuffer, KXT_BufferDeleter> image;
};

Load LoadWith(const char* className, const Bytes& bytes, const char* ext) {
    const std::string path = TempPath(std::string("short") + ext);
    EXPECT_TRUE(KXT_WriteBytes(path, bytes));
    std::unique_ptr<KXObject> reader(KX_NewObject(Lib(), *KX_FindFormatReg(className)));
    Load l;
    reader->SetReadName(path.c_str());
    l.code = reader->Load();
    l.warning = reader->LoadWarning;
    KX_GfxBuffer* b = nullptr;
    reader->DetachGfxBuffer(&b);
    l.image.reset(b);
    remove(path.c_str());
    return l;
}

// The stored bytes of row y in file order (every plane of a bit-plane row).
Bytes Row(const KX_GfxBuffer* b, uint32_t y) {
    if (b->Type == BITPLANE) {
        Bytes r;
        for (uint32_t p = 0; p < b->ColorDepth; ++p) {
            const uint8_t* s = b->Data + (size_t)b->BytesPerLine * (y + (size_t)b->Height * p);
            r.insert(r.end(), s, s + b->BytesPerLine);
        }
        return r;
    }
    const size_t n = (size_t)b->Width * (b->PixelBits / 8);
    return Bytes(b->Data + n * y, b->Data + n * (y + 1));
}

// A cut file and what its load must give: a code, or (KXERR_NONE) a
// picture whose first rows in file order, as many as the data before the
// cut surely describe, are those of the whole, and which says it is
// incomplete (unless the data cut off described nothing).
struct Cut {
    std::string name;
    Bytes bytes;
    uint32_t code;
    uint32_t exactRows;
    uint32_t warning = KXERR_EOF;
};

struct Reader {
    const char* className;
    const char* ext;
    std::string fixture;  // under tests/fixtures, or a full path
    std::string oracle;   // the independent program's pixels
    bool bottomUp;        // rows stored last first
};

std::string FixtureOrPath(const std::string& f) { return !f.empty() && f[0] == '/' ? f : Fixture(f); }

// The whole file against the oracle, then each cut against the whole.
void RunCuts(const Reader& r, const std::function<std::vector<Cut>(const Bytes&)>& cutsOf) {
    SCOPED_TRACE(r.fixture);
    const Bytes whole = KXT_ReadBytes(FixtureOrPath(r.fixture));
    ASSERT_FALSE(whole.empty());
    const Load w = LoadWith(r.className, whole, r.ext);
    ASSERT_EQ(w.code, KXERR_NONE);
    EXPECT_EQ(w.warning, 0u);
    Rgb want;
    ASSERT_TRUE(ReadNetpbm(FixtureOrPath(r.oracle), want));
    EXPECT_EQ(Compare(ToRgb(w.image.get()), want), "");
    const KX_GfxBuffer* a = w.image.get();
    for (const Cut& c : cutsOf(whole)) {
        SCOPED_TRACE(c.name);
        const Load l = LoadWith(r.className, c.bytes, r.ext);
        ASSERT_EQ(l.code, c.code);
        if (c.code != KXERR_NONE) {
            EXPECT_EQ(l.image, nullptr);
            continue;
        }
        EXPECT_EQ(l.warning, c.warning);
        const KX_GfxBuffer* b = l.image.get();
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->Width, a->Width);
        ASSERT_EQ(b->Height, a->Height);
        ASSERT_LE(c.exactRows, a->Height);
        for (uint32_t i = 0; i < c.exactRows; ++i) {
            const uint32_t y = r.bottomUp ? a->Height - 1 - i : i;
            EXPECT_EQ(Row(b, y), Row(a, y)) << "row " << y;
        }
    }
}

// The first `keep` bytes of the file.
Bytes Head(const Bytes& b, size_t keep) { return Bytes(b.begin(), b.begin() + (long)keep); }

// Cuts at data + k for each k, all expecting code, or KXERR_NONE with the
// rows that `k` bytes of data surely hold when each row takes at most
// mostPerRow bytes.
void AddCuts(std::vector<Cut>& cuts, const Bytes& whole, size_t data, std::initializer_list<size_t> ks, uint32_t code,
             size_t mostPerRow = 1) {
    for (size_t k : ks)
        cuts.push_back({"data + " + std::to_string(k), Head(whole, data + k), code, (uint32_t)(k / mostPerRow)});
}

uint32_t Le32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24; }

// After the start-of-scan segment of a JPEG stream.
size_t ScanData(const Bytes& b) {
    for (size_t i = 2; i + 3 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xDA) return i + 2 + ((size_t)b[i + 2] << 8 | b[i + 3]);
    return 0;
}

// ---- the readers ---------------------------------------------------------------

// GIF: a file cut anywhere after its header misses a sub-block or its
// terminator, for which the format has its code (29); cut after the
// image's data, it misses its trailer and keeps the whole picture with the
// warning. Image data cut short and then ended properly keep what they
// reach: every code is at least one pixel and at most 12 bits, after the
// leading clear code.
TEST(ShortData, Gif) {
    RunCuts({"kxoGIF", ".gif", "gif/im_comment.gif", "gif/im_comment.pam", false}, [](const Bytes& whole) {
        std::vector<Cut> cuts;
        for (size_t keep : {20, 240, 250, 300, 400, 419})
            cuts.push_back({"file cut at " + std::to_string(keep), Head(whole, keep), KXERR_EOF, 0});
        EXPECT_EQ(whole.size(), 421u);
        cuts.push_back({"trailer cut off", Head(whole, 420), KXERR_NONE, 17});
        // The image's data: its minimum code size at 246, sub-blocks to 420.
        const size_t at = 246;
        Bytes payload;
        size_t p = at + 1;
        while (whole[p]) {
            payload.insert(payload.end(), whole.begin() + (long)p + 1, whole.begin() + (long)p + 1 + whole[p]);
            p += whole[p] + 1u;
        }
        EXPECT_EQ(p, 419u);
        for (size_t k : {10, 60, 120, 160}) {
            Bytes b = Head(whole, at + 1);
            for (size_t i = 0; i < k; i += 255) {
                const size_t n = k - i < 255 ? k - i : 255;
                b.push_back((uint8_t)n);
                b.insert(b.end(), payload.begin() + (long)i, payload.begin() + (long)(i + n));
            }
            b.insert(b.end(), {0, ';'});
            // 391 pixels take at least 28 codes of 7 bits: 25 bytes.
            const uint32_t pixels = (uint32_t)(k * 8 / 12) - 2;
            cuts.push_back({"data ended after " + std::to_string(k) + " bytes", b, k < 23 ? KXERR_EOF : KXERR_NONE, pixels / 23});
        }
        return cuts;
    });
}

// A GIF animation of ImageMagick, three full frames of 12 x 10: cut inside
// a frame it has the format's code; cut between frames (after a frame's
// data or after the next one's extension) or before its trailer it draws
// the frames it has, as ImageMagick shows the last of them, and says the
// picture is incomplete.
TEST(ShortData, GifAnimation) {
    // The frames' data end at 203, 521 and 701; an extension of 8 bytes
    // opens the second and the third.
    const size_t framesEnd[] = {203, 521, 701};
    RunCuts({"kxoGIF", ".gif", "gif/im_anim.gif", "gif/im_anim.pam", false}, [&](const Bytes& whole) {
        std::vector<Cut> cuts;
        EXPECT_EQ(whole.size(), 702u);
        EXPECT_EQ(whole[203], 0x21);
        EXPECT_EQ(whole[521], 0x21);
        for (size_t keep : {150, 214, 400, 532, 600, 700})
            cuts.push_back({"file cut at " + std::to_string(keep), Head(whole, keep), KXERR_EOF, 0});
        for (size_t keep : {203, 211, 521, 529})
            cuts.push_back({"file cut at " + std::to_string(keep), Head(whole, keep), KXERR_NONE, 0});
        cuts.push_back({"trailer cut off", Head(whole, 701), KXERR_NONE, 10});
        return cuts;
    });
    KXT_NEED_TOOL("convert-im6.q16");
    const Bytes whole = KXT_ReadBytes(Fixture("gif/im_anim.gif"));
    const std::string dir = KXT_NewTempDir(TempPath("animXXXXXX"));
    ASSERT_TRUE(Shell("convert-im6.q16 '" + Fixture("gif/im_anim.gif") + "' -coalesce -alpha off -depth 8 '" + dir +
                      "/frame%d.ppm'"));
    for (size_t frame = 0; frame < 2; ++frame) {
        const std::string shown = dir + "/frame" + std::to_string(frame) + ".ppm";
        Rgb want;
        ASSERT_TRUE(ReadNetpbm(shown, want));
        for (size_t keep : {framesEnd[frame], framesEnd[frame] + 8}) {
            SCOPED_TRACE("file cut at " + std::to_string(keep));
            const Load l = LoadWith("kxoGIF", Head(whole, keep), ".gif");
            ASSERT_EQ(l.code, KXERR_NONE);
            EXPECT_EQ(l.warning, KXERR_EOF);
            EXPECT_EQ(Compare(ToRgb(l.image.get()), want), "");
        }
    }
}

// BMP RLE8 (ImageMagick): the codes may skip or end the picture, so data
// of any length may describe it; cut data keep their rows (bottom up). A
// row of 17 pixels takes at most 2 x 17 + 2 bytes. A colour map cut short
// has the format's code.
TEST(ShortData, BmpRle8) {
    RunCuts({"kxoBMP", ".bmp", "bmp/rle8.bmp", "bmp/rle8.ppm", true}, [](const Bytes& whole) {
        std::vector<Cut> cuts;
        const size_t data = Le32(whole, 10);
        EXPECT_EQ(data, 1078u);
        cuts.push_back({"in the colour map", Head(whole, 600), KXERR_EOF, 0});
        AddCuts(cuts, whole, data, {0, 2, 50, 150, 300, 395}, KXERR_NONE, 2 * 17 + 2);
        // Without its last end-of-line and end-of-bitmap codes the data
        // still fill every row: whole.
        cuts.push_back({"without the closing codes", Head(whole, whole.size() - 4), KXERR_NONE, 11, 0});
        return cuts;
    });
}

// PCX run-length (netpbm, ImageMagick, GraphicsMagick): no code skips, a
// run gives at most 63 bytes for 2, so the data must hold 2/63 of the plane
// lines; data beyond that keep their rows. A plane line takes at most
// twice its length (literals of 0xC0 and above). The 256-colour file's
// palette block goes with the cut, so the rows are compared as indexes.
TEST(ShortData, Pcx) {
    RunCuts({"kxoPCX", ".pcx", "pcx/im_24bit.pcx", "pcx/im_24bit.ppm", false}, [](const Bytes& whole) {
        // 23 x 9, three lines of 23 bytes a row: 621 bytes need 20.
        std::vector<Cut> cuts;
        AddCuts(cuts, whole, 128, {0, 10, 19}, KXERR_EOF);
        AddCuts(cuts, whole, 128, {20, 100, 400, 700, 755}, KXERR_NONE, 2 * 3 * 23);
        return cuts;
    });
    RunCuts({"kxoPCX", ".pcx", "pcx/netpbm_4planes.pcx", "pcx/netpbm_4planes.ppm", false}, [](const Bytes& whole) {
        // Four plane lines of 3 bytes a row, 9 rows: 108 bytes need 4.
        std::vector<Cut> cuts;
        AddCuts(cuts, whole, 128, {0, 3}, KXERR_EOF);
        AddCuts(cuts, whole, 128, {4, 40, 100, 139}, KXERR_NONE, 2 * 4 * 3);
        return cuts;
    });
    // The 256-colour table (the byte 12 and 768 bytes) closes the file: cut
    // anywhere in it, the pixels are whole and the picture is not.
    auto tableCuts = [](std::vector<Cut>& cuts, const Bytes& whole, uint32_t rows) {
        EXPECT_EQ(whole[whole.size() - 769], 12);
        for (size_t cut : {1, 100, 767, 768, 769})
            cuts.push_back({"table cut by " + std::to_string(cut), Head(whole, whole.size() - cut), KXERR_NONE, rows});
    };
    RunCuts({"kxoPCX", ".pcx", "pcx/netpbm_8bit.pcx", "pcx/netpbm_8bit.ppm", false}, [&](const Bytes& whole) {
        // One line of 23 bytes a row, 9 rows: 207 bytes need 7.
        std::vector<Cut> cuts;
        AddCuts(cuts, whole, 128, {0, 6}, KXERR_EOF);
        AddCuts(cuts, whole, 128, {7, 60, 150}, KXERR_NONE, 2 * 23);
        tableCuts(cuts, whole, 9);
        return cuts;
    });
    for (const char* maker : {"im", "gm"})
        RunCuts({"kxoPCX", ".pcx", std::string("pcx/") + maker + "_8bit.pcx", std::string("pcx/") + maker + "_8bit.ppm", false},
                [&](const Bytes& whole) {
                    std::vector<Cut> cuts;
                    tableCuts(cuts, whole, 9);
                    return cuts;
                });
}

// Lossless JPEG (dcmtk): every sample takes at least one bit, so 23 x 17
// samples need 49 bytes of data; beyond that the rows before the cut are
// exact. An 8-bit sample takes at most a 16-bit code and 8 bits, and
// stuffing can double that: 6 bytes.
TEST(ShortData, LosslessJpeg) {
    RunCuts({"kxoLJPG", ".jls", "ljpg/grey8_psv1.jls", "ljpg/grey8_psv1.pgm", false}, [](const Bytes& whole) {
        std::vector<Cut> cuts;
        const size_t data = ScanData(whole);
        EXPECT_GT(data, 0u);
        AddCuts(cuts, whole, data, {0, 20, 48}, KXERR_EOF);
        AddCuts(cuts, whole, data, {49, 150, 300}, KXERR_NONE, 6 * 23);
        return cuts;
    });
    RunCuts({"kxoLJPG", ".jls", "ljpg/rgb8_psv5.jls", "ljpg/rgb8_psv5.ppm", false}, [](const Bytes& whole) {
        std::vector<Cut> cuts;
        const size_t data = ScanData(whole);
        EXPECT_GT(data, 0u);
        AddCuts(cuts, whole, data, {0, 146}, KXERR_EOF);  // 1173 samples need 147 bytes
        AddCuts(cuts, whole, data, {147, 500, 1000}, KXERR_NONE, 6 * 3 * 23);
        return cuts;
    });
}

// The values of a tag of a little-endian file's first directory.
std::vector<uint32_t> TiffTag(const Bytes& b, uint16_t tag) {
    const size_t ifd = Le32(b, 4);
    const uint32_t n = b[ifd] | b[ifd + 1] << 8;
    std::vector<uint32_t> values;
    for (uint32_t i = 0; i < n; ++i) {
        const size_t e = ifd + 2 + i * 12;
        if ((uint32_t)(b[e] | b[e + 1] << 8) != tag) continue;
        const bool shorts = (b[e + 2] | b[e + 3] << 8) == 3;
        const uint32_t count = Le32(b, e + 4), size = shorts ? 2 : 4;
        const size_t at = count * size <= 4 ? e + 8 : Le32(b, e + 8);
        for (uint32_t k = 0; k < count; ++k)
            values.push_back(shorts ? (uint32_t)(b[at + k * 2] | b[at + k * 2 + 1] << 8) : Le32(b, at + k * 4));
    }
    return values;
}

// TIFF: files of netpbm's pnmtotiff and libtiff's tiffcp, given a tag by
// exiftool, which writes the directory in front of the pixel data, so that
// a cut leaves it whole. The own strip reader (uncompressed and PackBits
// strips) keeps the rows it has and says the picture is incomplete; data
// that cannot hold one row have the format's code (29), and so has a later
// strip that starts past the end (14). libtiff's roads (LZW and JPEG
// strips, tiles, separate planes) cannot decode a cut strip or tile: the
// fall-backs end on the code for damaged data (14), never on the one for a
// layout the program does not read.
TEST(ShortData, Tiff) {
    for (const char* tool : {"pnmtotiff", "tiffcp", "tifftopnm", "tiff2rgba", "ppmtoppm", "exiftool"}) KXT_NEED_TOOL(tool);
    const std::string dir = KXT_NewTempDir(TempPath("tiffcutXXXXXX"));
    // 23 x 17 grey, colour and bilevel pictures of many values.
    const uint32_t w = 23, h = 17;
    auto netpbm = [&](const char* magic, uint32_t channels, uint32_t maxval) {
        const std::string head = std::string(magic) + "\n23 17\n" + std::to_string(maxval) + "\n";
        Bytes b(head.begin(), head.end());
        for (uint32_t i = 0; i < w * h * channels; ++i) b.push_back((uint8_t)((i * 2654435761u >> 13) % (maxval + 1)));
        return b;
    };
    WriteAll(dir + "/grey.pgm", netpbm("P5", 1, 255));
    WriteAll(dir + "/rgb.ppm", netpbm("P6", 3, 255));
    WriteAll(dir + "/bw1.pgm", netpbm("P5", 1, 1));
    struct Case {
        const char* name;
        const char* make;     // from the sources in the folder to t.tif
        uint32_t rowBytes;    // the own reader: the most data bytes a row takes
        uint32_t leastBytes;  // the own reader: fewer data bytes hold no row
        uint32_t cutCode;     // libtiff's roads: what a cut in the data gives
    };
    const Case cases[] = {
        {"grey, uncompressed, one strip", "pnmtotiff -none grey.pgm > t.tif", w, w, 0},
        {"grey, uncompressed, strips of 4 rows", "pnmtotiff -none -rowsperstrip=4 grey.pgm > t.tif", w, w, 0},
        {"RGB, uncompressed, one strip", "pnmtotiff -truecolor -none rgb.ppm > t.tif", w * 3, w * 3, 0},
        {"RGB, PackBits, one strip", "pnmtotiff -truecolor -packbits rgb.ppm > t.tif", w * 3 + 1, 2, 0},
        {"RGB, PackBits, strips of 2 rows", "pnmtotiff -truecolor -packbits -rowsperstrip=2 rgb.ppm > t.tif", w * 3 + 1, 2, 0},
        {"bilevel, uncompressed", "pnmtotiff -none bw1.pgm > t.tif", 3, 3, 0},
        {"RGB, LZW", "pnmtotiff -truecolor -none rgb.ppm > u.tif && tiffcp -c lzw -r 4 u.tif t.tif", 0, 0, KXERR_DECODE},
        {"RGB, JPEG", "pnmtotiff -truecolor -none rgb.ppm > u.tif && tiffcp -c jpeg -r 16 u.tif t.tif", 0, 0, KXERR_DECODE},
        {"RGB, LZW, tiles", "pnmtotiff -truecolor -none rgb.ppm > u.tif && tiffcp -c lzw -t -w 16 -l 16 u.tif t.tif", 0, 0,
         KXERR_DECODE},
        {"RGB, uncompressed, tiles", "pnmtotiff -truecolor -none rgb.ppm > u.tif && tiffcp -t -w 16 -l 16 u.tif t.tif", 0, 0,
         KXERR_DECODE},
        {"RGB, uncompressed, separate planes", "pnmtotiff -truecolor -none rgb.ppm > u.tif && tiffcp -p separate -r 4 u.tif t.tif",
         0, 0, KXERR_DECODE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tif = dir + "/cut.tif", oracle = dir + "/cut.ppm";
        // tifftopnm reads YCbCr through tiff2rgba.
        const std::string rgb = strstr(c.name, "JPEG") ? "tiff2rgba -c none -n " + tif + " u.tif && tifftopnm u.tif" : "tifftopnm " + tif;
        ASSERT_TRUE(Shell("cd " + dir + " && rm -f t.tif u.tif " + tif + " && " + c.make +
                          " && exiftool -q -ImageDescription=cut -o " + tif + " t.tif && " + rgb + " | ppmtoppm > " + oracle));
        RunCuts({"kxoTIFF", ".tif", tif, oracle, false}, [&](const Bytes& whole) {
            // Strips or tiles, in file order one after another.
            std::vector<uint32_t> at = TiffTag(whole, 273), bytes = TiffTag(whole, 279);
            if (at.empty()) at = TiffTag(whole, 324), bytes = TiffTag(whole, 325);
            EXPECT_FALSE(at.empty());
            EXPECT_EQ(at.size(), bytes.size());
            if (at.empty() || at.size() != bytes.size()) return std::vector<Cut>();
            const size_t data = at.front(), length = at.back() + bytes.back() - data, last = at.back() - data;
            EXPECT_LT(data, 1000u);  // behind the directory
            std::vector<Cut> cuts;
            cuts.push_back({"in the directory", Head(whole, 20), KXERR_EOF, 0});
            if (c.rowBytes) {
                AddCuts(cuts, whole, data, {0, c.leastBytes - 1}, KXERR_EOF);
                // A cut before the last strip leaves a strip outside the file.
                for (size_t k : {size_t(c.leastBytes), length / 3, length / 2, length - 1})
                    AddCuts(cuts, whole, data, {k}, k >= last ? KXERR_NONE : KXERR_DECODE, c.rowBytes);
                AddCuts(cuts, whole, data, {last + (length - last) / 2}, KXERR_NONE, c.rowBytes);
            } else {
                AddCuts(cuts, whole, data, {length / 4, length / 2, length - 1}, c.cutCode);
            }
            return cuts;
        });
        remove(tif.c_str());
        remove(oracle.c_str());
    }
}

// XPM (ImageMagick): the format's code for a file that ends in its header,
// colour table or rows.
TEST(ShortData, Xpm) {
    RunCuts({"kxoXPM", ".xpm", "xpm/im_50.xpm", "xpm/im_50.ppm", false}, [](const Bytes& whole) {
        std::vector<Cut> cuts;
        for (size_t keep : {12, 40, 200, 900})
            cuts.push_back({"file cut at " + std::to_string(keep), Head(whole, keep), KXERR_EOF, 0});
        // Cut in the last row: the rows before it are whole.
        cuts.push_back({"file cut in the last row", Head(whole, whole.size() - 12), KXERR_NONE, 6});
        return cuts;
    });
}

// A CorelDRAW file whose preview is ImageMagick's RLE8 bitmap: its runs
// reach the picture's end, so it loads; cut anywhere after its header, its
// DISP chunk is short.
TEST(ShortData, CorelDrawPreview) {
    const Bytes bmp = KXT_ReadBytes(Fixture("bmp/rle8.bmp"));
    ASSERT_FALSE(bmp.empty());
    Bytes disp(4, 0);
    disp.insert(disp.end(), bmp.begin() + 14, bmp.end());
    Bytes cdr;
    KXT_PutText(cdr, "RIFF");
    KXT_PutLe32(cdr, (uint32_t)(4 + 10 + 8 + disp.size()));
    KXT_PutText(cdr, "CDR9vrsn");
    KXT_PutLe32(cdr, 2);
    cdr.insert(cdr.end(), {0, 2});
    KXT_PutText(cdr, "DISP");
    KXT_PutLe32(cdr, (uint32_t)disp.size());
    cdr.insert(cdr.end(), disp.begin(), disp.end());
    const Load w = LoadWith("kxoCDR", cdr, ".cdr");
    ASSERT_EQ(w.code, KXERR_NONE);
    Rgb want;
    ASSERT_TRUE(ReadNetpbm(Fixture("bmp/rle8.ppm"), want));
    EXPECT_EQ(Compare(ToRgb(w.image.get()), want), "");
    for (size_t keep : {size_t(40), size_t(200), size_t(1200), cdr.size() - 1}) {
        SCOPED_TRACE(keep);
        const Load l = LoadWith("kxoCDR", Head(cdr, keep), ".cdr");
        EXPECT_EQ(l.code, KXERR_EOF);
        EXPECT_EQ(l.image, nullptr);
    }
}

// ---- whole files at the best ratio ---------------------------------------------

// A uniform picture of 3000 x 3000 from ImageMagick as GIF, PCX and RLE8
// BMP loads whole, every pixel the one colour.
TEST(ShortData, UniformPicturesOfImageMagickLoad) {
    KXT_NEED_TOOL("convert-im6.q16");
    const std::string dir = KXT_NewTempDir(TempPath("uniformXXXXXX"));
    struct Case {
        const char* className;
        const char* prefix;  // ImageMagick's format, when the ending does not say it
        const char* name;
    } cases[] = {{"kxoGIF", "", "u.gif"}, {"kxoPCX", "", "u.pcx"}, {"kxoBMP", "bmp3:", "u.bmp"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/" + c.name;
        ASSERT_TRUE(Shell("convert-im6.q16 -size 3000x3000 xc:'#336699' -type palette -compress RLE " + std::string(c.prefix) + file));
        const Bytes bytes = KXT_ReadBytes(file);
        EXPECT_LT(bytes.size(), 300000u);
        const Load l = LoadWith(c.className, bytes, ".img");
        ASSERT_EQ(l.code, KXERR_NONE);
        EXPECT_EQ(l.warning, 0u);
        const Rgb got = ToRgb(l.image.get());
        ASSERT_EQ(got.W, 3000u);
        ASSERT_EQ(got.H, 3000u);
        size_t other = 0;
        for (size_t i = 0; i < got.Pix.size(); i += 3)
            other += got.Pix[i] != 0x33 || got.Pix[i + 1] != 0x66 || got.Pix[i + 2] != 0x99;
        EXPECT_EQ(other, 0u);
    }
}

// Our writers at their best: a uniform lossless JPEG codes each sample in
// exactly one bit (the bound's own ratio), a uniform GIF in strings that
// grow by one pixel a code.
TEST(ShortData, UniformPicturesOfOurWritersLoad) {
    struct Case {
        const char* className;
        const char* ext;
        uint32_t depth;
    } cases[] = {{"kxoLJPG", ".jls", 24}, {"kxoGIF", ".gif", 1}, {"kxoGIF", ".gif", 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.className) + " " + std::to_string(c.depth));
        KXT_Buffer img(KXT_NewChunkyBuffer(1, 2000, 1500, c.depth));
        ASSERT_TRUE(img);
        // 128 is the first sample's prediction: every difference is 0.
        memset(img->Data, c.depth == 24 ? 128 : 1, img->BufferSize);
        const std::string path = TempPath(std::string("uniform") + c.ext);
        std::unique_ptr<KXObject> writer(KX_NewObject(Lib(), *KX_FindFormatReg(c.className)));
        writer->SetSaveName(path.c_str());
        writer->SetGfxBuffer(img.get());
        ASSERT_EQ(writer->Save(), KXERR_NONE);
        const Bytes bytes = KXT_ReadBytes(path);
        remove(path.c_str());
        if (c.depth == 24) {
            EXPECT_LT(bytes.size(), 2000u * 1500 * 3 / 8 + 200);
        }
        const Load l = LoadWith(c.className, bytes, c.ext);
        ASSERT_EQ(l.code, KXERR_NONE);
        EXPECT_EQ(l.warning, 0u);
        ASSERT_EQ(l.image->BufferSize, img->BufferSize);
        EXPECT_EQ(memcmp(l.image->Data, img->Data, img->BufferSize), 0);
    }
}

}  // namespace
