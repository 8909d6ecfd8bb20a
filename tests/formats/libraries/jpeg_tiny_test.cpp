// A few hundred bytes that claim a picture of a gigabyte: a baseline JPEG
// whose data ends at once loads with its warning without touching the
// picture beyond the rows it holds; a lossless JPEG, whose every sample
// takes at least a bit, is refused as short before the picture is made.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "formats/libraries/kxoLJPG.h"
#include "jfif_helpers.h"
#include "support/testfiles.h"

using namespace jfiftest;

namespace {

// What a load may add to the resident set, pictures of a gigabyte or more
// included: the sanitizers' own bookkeeping of such a block is counted in.
constexpr uint64_t kBound = 200u << 20;

// A 16 x 16 baseline JPEG whose frame header is made to claim
// 18758 x 19014 pixels, cut 40 bytes into its coded data.
std::vector<uint8_t> TinyBaseline() {
    const std::string path = TempPath("tiny_src.jpg");
    std::vector<uint8_t> f;
    if (!WriteLibjpeg(path, 16, 16, 3, JCS_YCbCr, nullptr, false)) return f;
    f = KXT_ReadBytes(path);
    remove(path.c_str());
    for (size_t i = 2; i + 9 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] == 0xC0) {
            f[i + 5] = 19014 >> 8;
            f[i + 6] = 19014 & 0xFF;
            f[i + 7] = 18758 >> 8;
            f[i + 8] = 18758 & 0xFF;
        }
    for (size_t i = 2; i + 3 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] == 0xDA) {
            const size_t data = i + 2 + ((size_t)f[i + 2] << 8 | f[i + 3]);
            f.resize(data + 40);
            break;
        }
    return f;
}

// The first marker segment of the given kind in the file, whole, up to and
// including the scan header.
std::vector<uint8_t> SegmentOf(const std::vector<uint8_t>& file, int marker) {
    for (const Segment& s : Segments(file))
        if (s.marker == marker) return s.bytes(file);
    return {};
}

// A lossless JPEG of 30000 x 30000 grey samples: one Huffman code (category
// 0, one bit), eight bytes of data, the end marker. 900 million samples
// need at least 112.5 million bytes.
const uint8_t kTinyLossless[] = {
    0xFF, 0xD8,                                                        // SOI
    0xFF, 0xC3, 0x00, 0x0B, 0x08, 0x75, 0x30, 0x75, 0x30, 0x01, 0x01, 0x11, 0x00,  // SOF3
    0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,  // DHT
    0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00,  // SOS, predictor 1
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,              // data
    0xFF, 0xD9,                                                  // EOI
};

}  // namespace

// What a load in a child process came to: 0, or the first check that failed.
enum ChildResult { kOk, kLoadFailed, kNoWarning, kWrongSize, kWrongPixels, kTooMuchMemory, kNoPeak };

int LoadTiny(const std::string& path, uint32_t depth, uint32_t width, uint32_t height, const Settings& settings) {
    if (!KXT_ResetPeak()) return kNoPeak;
    const uint64_t before = uint64_t(KXT_StatusKb("VmRSS")) * 1024;
    KX_GfxBuffer* b = nullptr;
    Jfif jpeg(settings);
    kxoLJPG lossless(nullptr);
    if (depth != 16) {
        if (jpeg.Load(path) != KXERR_NONE) return kLoadFailed;
        if (jpeg.obj.LoadWarning != KXERR_EOF) return kNoWarning;
        b = jpeg.Image();
    } else {
        lossless.SetReadName(path.c_str());
        if (lossless.Load() != KXERR_EOF) return kLoadFailed;
        lossless.GetGfxBuffer(&b);
        if (b) return kWrongSize;
        return uint64_t(KXT_StatusKb("VmHWM")) * 1024 >= before + kBound ? kTooMuchMemory : kOk;
    }
    if (!b || b->Width != width || b->Height != height) return kWrongSize;
    if (uint64_t(KXT_StatusKb("VmHWM")) * 1024 >= before + kBound) return kTooMuchMemory;
    // The first row holds what the data gave (true colour: not black); the
    // untouched rest reads black, or palette entry 0.
    if ((depth == 24 && b->Data[0] == 0) || b->Data[b->BufferSize / 2] != 0) return kWrongPixels;
    lossless.Reset();
    return kOk;
}

// Each load runs in a child process, so that the gigabyte blocks leave no
// trace in this one (the sanitizers' bookkeeping of them stays resident).
// Whatever marker cuts the single scan (or the end of the file), nothing
// after it is data for the rows below: they are neither decoded nor written,
// also when the colours are chosen in a pass over the picture first.
TEST(JpegTinyFiles, CostOnlyTheRowsTheyHoldOrAreRefused) {
    if (!KXT_ResetPeak()) GTEST_SKIP() << "the peak resident set cannot be reset here";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t width, height, depth;  // depth 16: the lossless reader
        Settings settings;
    };
    const std::vector<uint8_t> tiny = TinyBaseline();
    ASSERT_FALSE(tiny.empty());
    // The tiny file with the bytes of `cut` after it (a marker, which ends the scan).
    auto then = [&tiny](const std::vector<uint8_t>& cut) {
        std::vector<uint8_t> f = tiny;
        f.insert(f.end(), cut.begin(), cut.end());
        return f;
    };
    const std::vector<uint8_t> tables = SegmentOf(tiny, 0xDB), huffman = SegmentOf(tiny, 0xC4),
                               frame = SegmentOf(tiny, 0xC0), scan = SegmentOf(tiny, 0xDA);
    for (const auto* segment : {&tables, &huffman, &frame, &scan}) ASSERT_FALSE(segment->empty());
    const Case cases[] = {
        {"baseline, file ends", tiny, 18758, 19014, 24, {}},
        {"baseline, end of image", then({0xFF, 0xD9}), 18758, 19014, 24, {}},
        {"baseline, quantisation tables", then(tables), 18758, 19014, 24, {}},
        {"baseline, Huffman tables", then(huffman), 18758, 19014, 24, {}},
        // A second frame header is an error once read: it is not read.
        {"baseline, second frame", then(frame), 18758, 19014, 24, {}},
        {"baseline, scan header", then(scan), 18758, 19014, 24, {}},
        {"baseline, APP14", then({0xFF, 0xEE, 0x00, 0x04, 0x00, 0x00}), 18758, 19014, 24, {}},
        {"baseline, comment", then({0xFF, 0xFE, 0x00, 0x04, 'h', 'i'}), 18758, 19014, 24, {}},
        {"baseline, number of lines", then({0xFF, 0xDC, 0x00, 0x04, 0x4A, 0x46}), 18758, 19014, 24, {}},
        // Without restart intervals a restart marker is not resynchronised on.
        {"baseline, restart marker", then({0xFF, 0xD0, 0xFF, 0xD9}), 18758, 19014, 24, {}},
        {"baseline, 256 colours", then(tables), 18758, 19014, 8, {{"COLORDEPTH", "8"}}},
        {"lossless", std::vector<uint8_t>(std::begin(kTinyLossless), std::end(kTinyLossless)), 30000, 30000, 16, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.bytes.size(), 1024u);
        const std::string path = TempPath("tiny_case.jpg");
        ASSERT_TRUE(KXT_WriteBytes(path, c.bytes));
        fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) _exit(LoadTiny(path, c.depth, c.width, c.height, c.settings));
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), kOk)
            << "1 load failed (lossless: not refused as short), 2 no warning, 3 wrong size (lossless: a picture), "
               "4 wrong pixels, 5 too much memory";
        remove(path.c_str());
    }
}

// A progressive file cut short that claims 2000 x 2000 pixels: every scan
// is read before the first row comes out, so the picture is made, but the
// coefficients its bytes never reached stay off the disk under the default
// memory limit.
TEST(JpegTinyFiles, ProgressiveZerosStayOffTheDisk) {
    const std::string src = TempPath("tiny_prog_src.jpg"), path = TempPath("tiny_prog.jpg");
    Buffer img = MakeRgb(64, 64);
    {
        Jfif s({{"PROGRESSIVE", "ON"}});
        ASSERT_EQ(s.Save(img.get(), src), KXERR_NONE);
    }
    std::vector<uint8_t> f = KXT_ReadBytes(src);
    for (size_t i = 2; i + 9 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] == 0xC2) {
            f[i + 5] = f[i + 7] = 2000 >> 8;
            f[i + 6] = f[i + 8] = 2000 & 0xFF;
        }
    for (size_t i = 2; i + 3 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] == 0xDA) {
            f.resize(i + 2 + ((size_t)f[i + 2] << 8 | f[i + 3]) + 30);
            break;
        }
    ASSERT_TRUE(KXT_WriteBytes(path, f));
    Jfif r;
    ASSERT_EQ(r.Load(path), KXERR_NONE);
    EXPECT_EQ(r.obj.LoadWarning, KXERR_EOF);
    ASSERT_NE(r.Image(), nullptr);
    EXPECT_EQ(r.Image()->Width, 2000u);
    EXPECT_GE(r.obj.MemoryStats.files, 1u);
    // Only the first windows, where the data was, reach the disk (of 12 MB).
    EXPECT_LT(r.obj.MemoryStats.fileBytes, 1000000u);
    remove(src.c_str());
    remove(path.c_str());
}
