// Tiny files that declare gigantic pictures: a reader whose data size
// follows from its header, or whose code has a best ratio (LZW, Huffman,
// run-length without skip codes), checks what the file can hold before it
// allocates, and gives its short-file code at once; one that loads short
// files in part (a BMP without an image size, run-length rows that may
// skip) touches no more than the rows it writes and says the picture is
// incomplete. Each load runs in a child, which reports its code, its
// warning and how much its resident peak and its address space grew
// during the load.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/kxlib.h"
#include "support/testfiles.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr long kMiB = 1024;  // in the kilobytes of /proc/self/status

KXClass* Lib() {
    static KXClass* lib = new KXClass();
    return lib;
}

std::string TempPath(const std::string& name) {
    return std::string(KX_GetProcessTempDir()) + "tiny_" + std::to_string(getpid()) + "_" + name;
}

Bytes TextFile(const char* s) {
    Bytes b;
    KXT_PutText(b, s);
    return b;
}
// Pads (or leaves) the file to exactly n bytes with fill.
Bytes PadTo(Bytes b, size_t n, uint8_t fill) {
    if (b.size() < n) b.resize(n, fill);
    return b;
}

// The 40-byte Windows bitmap header.
void BmpInfo(Bytes& b, int32_t w, int32_t h, uint32_t bits, uint32_t compression, uint32_t imageSize, uint32_t colours) {
    KXT_PutLe32(b, 40);
    KXT_PutLe32(b, (uint32_t)w);
    KXT_PutLe32(b, (uint32_t)h);
    KXT_PutLe16(b, 1);
    KXT_PutLe16(b, bits);
    KXT_PutLe32(b, compression);
    KXT_PutLe32(b, imageSize);
    KXT_PutLe32(b, 2835);
    KXT_PutLe32(b, 2835);
    KXT_PutLe32(b, colours);
    KXT_PutLe32(b, 0);
}

// A Windows bitmap of the given bit count (up to 8: with its full grey
// map) and pixel bytes after it.
Bytes Bmp(int32_t w, int32_t h, uint32_t bits, uint32_t compression, uint32_t imageSize, const Bytes& pixels) {
    const uint32_t colours = bits <= 8 ? 1u << bits : 0, offset = 14 + 40 + 4 * colours;
    Bytes b;
    KXT_PutText(b, "BM");
    KXT_PutLe32(b, offset + (uint32_t)pixels.size());
    KXT_PutLe32(b, 0);
    KXT_PutLe32(b, offset);
    BmpInfo(b, w, h, bits, compression, imageSize, colours);
    for (uint32_t i = 0; i < colours; ++i) b.insert(b.end(), {(uint8_t)i, (uint8_t)i, (uint8_t)i, 0});
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// OS/2 core header: no image size, so a short file loads in part.
Bytes Os2Bmp24(uint32_t w, uint32_t h, size_t total) {
    Bytes b;
    KXT_PutText(b, "BM");
    KXT_PutLe32(b, 0);
    KXT_PutLe32(b, 0);
    KXT_PutLe32(b, 14 + 12);
    KXT_PutLe32(b, 12);
    KXT_PutLe16(b, w);
    KXT_PutLe16(b, h);
    KXT_PutLe16(b, 1);
    KXT_PutLe16(b, 24);
    return PadTo(b, total, 0x7F);
}

// RLE4 of 46340 x 46340: deltas far apart, each followed by a run, so that
// the writes land in distant pages.
Bytes ScatteredRle4(size_t total) {
    Bytes codes;
    while (codes.size() + 6 + 2 <= total - (14 + 40 + 64)) codes.insert(codes.end(), {0, 2, 255, 255, 255, 0x12});
    codes.insert(codes.end(), {0, 1});
    return Bmp(46340, 46340, 4, 2, 0, codes);
}

// A CorelDRAW file whose DISP chunk holds the given preview bitmap (its
// 40-byte header first), cut or padded to total bytes.
Bytes CdrWith(const Bytes& dib, size_t total) {
    Bytes disp(4, 0);
    disp.insert(disp.end(), dib.begin(), dib.end());
    disp.resize(total - (12 + 10 + 8), 0);
    Bytes body;
    KXT_PutText(body, "CDR9");
    KXT_PutText(body, "vrsn");
    KXT_PutLe32(body, 2);
    body.insert(body.end(), {0, 2});
    KXT_PutText(body, "DISP");
    KXT_PutLe32(body, (uint32_t)disp.size());
    body.insert(body.end(), disp.begin(), disp.end());
    Bytes b;
    KXT_PutText(b, "RIFF");
    KXT_PutLe32(b, (uint32_t)body.size());
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// A CorelDRAW file whose DISP chunk holds a 24-bit preview header of
// w x h with only a few bytes of rows.
Bytes CdrPreview(int32_t w, int32_t h, size_t total) {
    Bytes dib;
    BmpInfo(dib, w, h, 24, 0, 0, 0);
    dib.resize(total - (12 + 10 + 8) - 4, 0x55);
    return CdrWith(dib, total);
}

// 217 bytes: an RLE4 preview of 30000 x 50000 whose runs stop after a few
// rows, without an end-of-bitmap code.
Bytes CdrRle4(size_t total) {
    Bytes dib;
    BmpInfo(dib, 30000, 50000, 4, 2, 0, 16);
    for (uint32_t i = 0; i < 16; ++i) dib.insert(dib.end(), {(uint8_t)(i * 16), (uint8_t)(i * 16), (uint8_t)(i * 16), 0});
    while (dib.size() + 4 <= total - 34) dib.insert(dib.end(), {255, 0x12, 0, 0});
    return CdrWith(dib, total);
}

// A preview whose bit count is 0, which the BMP reader takes as 8: its
// colour map, then 4 x 50 000 000 pixels of rows that are not there.
Bytes CdrBitCount0(size_t total) {
    Bytes dib;
    BmpInfo(dib, 4, 50000000, 0, 0, 0, 0);
    return CdrWith(dib, total);
}

// GIF89a of one image of w x h without colour tables whose data are one
// empty sub-block: 25 bytes.
Bytes GifEmptyImage(uint32_t w, uint32_t h) {
    Bytes b;
    KXT_PutText(b, "GIF89a");
    KXT_PutLe16(b, w);
    KXT_PutLe16(b, h);
    b.insert(b.end(), {0, 0, 0, ','});
    for (uint32_t v : {0u, 0u, w, h}) KXT_PutLe16(b, v);
    b.insert(b.end(), {0, 2, 0});
    return b;
}

// Lossless JPEG of w x h RGB samples, one Huffman code (category 0, one
// bit) for all three, the given bytes of data, the end marker.
Bytes LosslessJpeg(uint32_t w, uint32_t h, size_t dataBytes) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x11, 0x08};
    KXT_PutBe16(b, h);
    KXT_PutBe16(b, w);
    b.insert(b.end(), {3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0});
    b.insert(b.end(), {0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01});
    b.insert(b.end(), 15, 0);
    b.push_back(0);
    b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x0C, 3, 1, 0x00, 2, 0x00, 3, 0x00, 1, 0, 0});
    b.insert(b.end(), dataBytes, 0);
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

// GEM IMG, 8-word header, solid-run bytes after it.
Bytes GemImg(uint32_t w, uint32_t h, uint32_t planes, size_t total) {
    Bytes b;
    for (uint32_t v : {1u, 8u, planes, 2u, 85u, 85u, w, h}) KXT_PutBe16(b, v);
    return PadTo(b, total, 0x7F);
}

struct Cost {
    int code = -1;
    uint32_t warning = 0;    // the reader's LoadWarning
    long rssGrowthKb = -1;   // resident peak during the load over the resident size before it
    long vmGrowthKb = -1;    // address-space peak during the load over the size before it
    uint32_t width = 0, height = 0;
    uint64_t bufferBytes = 0;  // of the loaded picture
};

// Loads the file with the class's reader in a child process.
Cost LoadInChild(const char* className, const std::string& path) {
    KXObject* obj = KX_NewObject(Lib(), *KX_FindFormatReg(className));
    int fds[2];
    if (pipe(fds) != 0) return {};
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The peaks start from here: the resident one is set back to the
        // present size where the kernel allows it.
        KXT_ResetPeak();
        const long rss = KXT_StatusKb("VmRSS"), vm = KXT_StatusKb("VmSize");
        const long hwm0 = KXT_StatusKb("VmHWM"), peak0 = KXT_StatusKb("VmPeak");
        obj->SetReadName(path.c_str());
        Cost c;
        c.code = (int)obj->Load();
        c.warning = obj->LoadWarning;
        c.rssGrowthKb = KXT_StatusKb("VmHWM") - (hwm0 > rss ? hwm0 : rss);
        c.vmGrowthKb = KXT_StatusKb("VmPeak") - (peak0 > vm ? peak0 : vm);
        KX_GfxBuffer* b = nullptr;
        if (obj->GetGfxBuffer(&b) == KXERR_NONE && b) {
            c.width = b->Width;
            c.height = b->Height;
            c.bufferBytes = b->BufferSize;
        }
        (void)!write(fds[1], &c, sizeof(c));
        _exit(0);
    }
    close(fds[1]);
    Cost c;
    if (read(fds[0], &c, sizeof(c)) != (ssize_t)sizeof(c)) c = Cost();
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    delete obj;
    return c;
}

// AddressSanitizer writes the shadow of every block it hands out, an eighth
// of the block's size: that much is touched whatever the reader does.
long ShadowKb(uint64_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    return (long)(bytes / 8 / 1024);
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return (long)(bytes / 8 / 1024);
#endif
#endif
    (void)bytes;
    return 0;
}

struct Case {
    const char* name;
    const char* className;
    const char* ext;
    Bytes bytes;
    uint32_t code;
    // Only for loads that fail: nothing of the declared size was
    // allocated either.
    bool nothingAllocated;
    uint32_t width, height;  // of a load that succeeds
};

// warnings, when given, holds each case's LoadWarning (KXERR_EOF: the
// picture kept is incomplete).
void RunCases(const std::vector<Case>& cases, const std::vector<uint32_t>& warnings = {}) {
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string path = TempPath(std::string("file") + c.ext);
        ASSERT_TRUE(KXT_WriteBytes(path, c.bytes));
        const Cost cost = LoadInChild(c.className, path);
        remove(path.c_str());
        EXPECT_EQ(cost.code, (int)c.code);
        ASSERT_GE(cost.rssGrowthKb, 0) << "no measure";
        EXPECT_LT(cost.rssGrowthKb, 64 * kMiB + ShadowKb(cost.bufferBytes)) << "kilobytes touched by the load";
        if (c.nothingAllocated) {
            EXPECT_LT(cost.vmGrowthKb, 64 * kMiB) << "kilobytes allocated by the load";
        }
        if (c.code == KXERR_NONE) {
            EXPECT_EQ(cost.width, c.width);
            EXPECT_EQ(cost.height, c.height);
        }
        if (i < warnings.size()) { EXPECT_EQ(cost.warning, warnings[i]); }
    }
}

TEST(TinyFiles, ShortFilesFailBeforeAllocating) {
    const uint32_t n8 = 46340u * 46340u;  // rows of 46340 bytes need no padding
    std::vector<Case> cases = {
        {"BMP 8-bit with its image size, 4 bytes of rows", "kxoBMP", ".bmp", Bmp(46340, 46340, 8, 0, n8, Bytes(4, 1)), KXERR_EOF, true,
         0, 0},
        {"BMP 8-bit without an image size, 1082 bytes", "kxoBMP", ".bmp", Bmp(46340, 46340, 8, 0, 0, Bytes(4, 1)), KXERR_EOF, true,
         0, 0},
        {"OS/2 BMP 24-bit, 181 bytes", "kxoBMP", ".bmp", Os2Bmp24(25000, 25000, 181), KXERR_EOF, true, 0, 0},
        {"CorelDRAW 152 bytes, 24-bit preview of 25000 x 25000", "kxoCDR", ".cdr", CdrPreview(25000, 25000, 152), KXERR_EOF, true,
         0, 0},
        {"HDR 88 bytes of 18000 x 18000", "kxoHDR", ".hdr",
         PadTo(TextFile("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 18000 +X 18000\n"), 88, 1), KXERR_DECODE, true, 0, 0},
        {"PPM 42 bytes of 18000 x 18000", "kxoPNM", ".ppm", PadTo(TextFile("P6\n18000 18000\n255\n"), 42, 0x80), KXERR_EOF, true,
         0, 0},
        {"PPM 16-bit", "kxoPNM", ".ppm", PadTo(TextFile("P6\n9000 9000\n65535\n"), 42, 0x80), KXERR_EOF, true, 0, 0},
        {"PGM", "kxoPNM", ".pgm", PadTo(TextFile("P5 46340 46340 255\n"), 64, 0x80), KXERR_EOF, true, 0, 0},
        {"PBM", "kxoPNM", ".pbm", PadTo(TextFile("P4 65535 65535\n"), 64, 0x80), KXERR_EOF, true, 0, 0},
        {"ASCII PBM", "kxoPNM", ".pbm", PadTo(TextFile("P1 46340 46340\n"), 64, '1'), KXERR_EOF, true, 0, 0},
        {"ASCII PGM", "kxoPNM", ".pgm", PadTo(TextFile("P2 46340 46340 255\n"), 64, ' '), KXERR_EOF, true, 0, 0},
        {"ASCII PPM", "kxoPNM", ".ppm", PadTo(TextFile("P3 18000 18000 255\n"), 64, ' '), KXERR_EOF, true, 0, 0},
        {"XBM 72 bytes of 46340 x 46340", "kxoXBM", ".xbm",
         PadTo(TextFile("#define a_width 46340\n#define a_height 46340\n0x00,0x00,0xff,0x00\n"), 72, ' '), KXERR_EOF, true, 0, 0},
        {"GEM IMG 46 bytes of 65535 x 65535, 4 planes", "kxoIMG", ".img", GemImg(65535, 65535, 4, 46), KXERR_EOF, true, 0, 0},
        // A GIF code adds at most one pixel to the longest string so far.
        {"GIF 25 bytes of 65535 x 15359", "kxoGIF", ".gif", GifEmptyImage(65535, 15359), KXERR_EOF, true, 0, 0},
        // Every sample of lossless JPEG takes a code of at least one bit.
        {"lossless JPEG 83 bytes of 20000 x 25000 RGB", "kxoLJPG", ".jls", LosslessJpeg(20000, 25000, 24), KXERR_EOF, true, 0, 0},
        {"CorelDRAW 217 bytes, RLE4 preview of 30000 x 50000 whose runs end early", "kxoCDR", ".cdr", CdrRle4(217), KXERR_EOF,
         true, 0, 0},
        {"CorelDRAW, preview of bit count 0 and 4 x 50000000", "kxoCDR", ".cdr", CdrBitCount0(1200), KXERR_EOF, true, 0, 0},
        // A row of XPM pixels takes width x characters-per-pixel characters.
        {"XPM 73 bytes of 925463703 x 2", "kxoXPM", ".xpm",
         TextFile("/* XPM */\nstatic char *x[] = {\n\"925463703 2 1 1\",\n\"a c #000\",\n\"a\",\n\"a\"};\n"), KXERR_EOF, true, 0, 0},
    };
    ASSERT_EQ(cases[1].bytes.size(), 1082u);
    ASSERT_EQ(cases[2].bytes.size(), 181u);
    ASSERT_EQ(cases[14].bytes.size(), 25u);
    ASSERT_EQ(cases[15].bytes.size(), 83u);
    ASSERT_EQ(cases[16].bytes.size(), 217u);
    ASSERT_EQ(cases[18].bytes.size(), 73u);
    RunCases(cases);
}

// A BMP without an image size that holds some of its rows loads them; the
// rest of the declared picture stays untouched (fresh zero pages), and the
// picture says it is incomplete. Run-length rows write only what they
// decode; codes that skip and end the picture leave its blank rest as
// the file describes it, runs that stop early say the picture is
// incomplete.
TEST(TinyFiles, PartialAndRunLengthLoadsTouchOnlyWhatTheyWrite) {
    Bytes runs;
    for (int i = 0; i < 8; ++i) runs.insert(runs.end(), {255, 0x34, 0, 0});
    std::vector<Case> cases = {
        {"BMP 8-bit without an image size, 3 of 8000 rows", "kxoBMP", ".bmp", Bmp(8000, 8000, 8, 0, 0, Bytes(3 * 8000, 1)), KXERR_NONE,
         false, 8000, 8000},
        {"RLE4 BMP with scattered runs, 180 bytes", "kxoBMP", ".bmp", ScatteredRle4(180), KXERR_NONE, false, 46340, 46340},
        {"RLE4 BMP whose runs stop after 8 of 46340 rows", "kxoBMP", ".bmp", Bmp(46340, 46340, 4, 2, 0, runs), KXERR_NONE, false,
         46340, 46340},
    };
    ASSERT_EQ(cases[1].bytes.size(), 180u);
    RunCases(cases, {KXERR_EOF, 0, KXERR_EOF});
}

// The least a file can take for its declared rows still loads: the checks
// use lower bounds, never more than a real file needs.
TEST(TinyFiles, TheSmallestWholeFilesStillLoad) {
    Bytes hdr = TextFile("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 3 +X 1\n");
    for (int i = 0; i < 3; ++i) hdr.insert(hdr.end(), {128, 64, 32, 129});
    Bytes img;
    for (uint32_t v : {1u, 8u, 1u, 2u, 85u, 85u, 8u, 300u}) KXT_PutBe16(img, v);
    img.insert(img.end(), {0, 0, 0xFF, 255, 0x01, 0, 0, 0xFF, 45, 0x81});  // 255 rows from one, then 45 more
    std::vector<Case> cases = {
        {"P1 without separators", "kxoPNM", ".pbm", TextFile("P1 4 1\n0101"), KXERR_NONE, false, 4, 1},
        {"P2 with single separators", "kxoPNM", ".pgm", TextFile("P2 3 1 9\n1 2 3"), KXERR_NONE, false, 3, 1},
        {"P3 with single separators", "kxoPNM", ".ppm", TextFile("P3 1 1 9\n1 2 3"), KXERR_NONE, false, 1, 1},
        {"P6 exactly whole", "kxoPNM", ".ppm", TextFile("P6 1 1 255\nabc"), KXERR_NONE, false, 1, 1},
        {"XBM of shortest values", "kxoXBM", ".xbm", TextFile("#define a_width 16\n#define a_height 1\n0x1,0x2"), KXERR_NONE, false,
         16, 1},
        {"HDR of one flat pixel a row", "kxoHDR", ".hdr", hdr, KXERR_NONE, false, 1, 3},
        {"GEM IMG of scanline runs", "kxoIMG", ".img", img, KXERR_NONE, false, 8, 300},
    };
    RunCases(cases);
}

}  // namespace
