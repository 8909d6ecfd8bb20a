// Arithmetic-coded JPEG scans with a marker segment inside their coded data
// (a comment, an APP1, a DNL, a second frame header): the rows decoded
// before it are kept, the rest stay black and the load warns (29), as for
// Huffman-coded scans. A scan whose coder left out its last zero bytes, so
// that the decoder meets the next marker while finishing it, still decodes
// to its end without a warning, with any number of marker segments and fill
// bytes after it or none; files of several scans are read whole. Restart
// intervals damaged inside decode as djpeg decodes them, with the warning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jfif_helpers.h"
#include "support/testfiles.h"

namespace {

using namespace jfiftest;

constexpr uint32_t kWidth = 64, kHeight = 128;

// The test picture, or the same with one flat colour from row 48 down: the
// coder meets the end of the picture with bytes of zeros to go, which it
// leaves out, so the decoder meets the end marker rows before the last.
std::vector<uint8_t> Picture(uint32_t width, uint32_t height, bool flatBottom) {
    return pngtest::MakePnm(true, width, height, 255, [&](uint32_t i) {
        const uint32_t x = i / 3 % width, y = i / 3 / width;
        static constexpr uint8_t kFlat[3] = {200, 120, 40};
        return flatBottom && y >= 48 ? kFlat[i % 3] : Sample(x, y, i % 3);
    });
}

bool IsRestart(int code) { return code >= 0xD0 && code <= 0xD7; }

// Where the coded data of the first scan begin and end (the next marker
// other than a restart marker); {0, 0} without a scan.
std::pair<size_t, size_t> FirstScan(const std::vector<uint8_t>& f) {
    const std::vector<Segment> segments = Segments(f);
    if (segments.empty() || segments.back().marker != 0xDA) return {0, 0};
    const size_t begin = segments.back().end;
    size_t q = begin;
    while (q + 1 < f.size() && !(f[q] == 0xFF && f[q + 1] != 0 && !IsRestart(f[q + 1]))) ++q;
    return {begin, q};
}

// The file's frame header segment, whole.
std::vector<uint8_t> FrameHeader(const std::vector<uint8_t>& f) {
    for (const Segment& s : Segments(f))
        if (s.marker >= 0xC0 && s.marker <= 0xCF && s.marker != 0xC4 && s.marker != 0xC8 && s.marker != 0xCC) return s.bytes(f);
    return {};
}

// f with `bytes` put into its first scan's coded data at the given fraction
// of their length (past a 0xFF, whose next byte belongs to it).
std::vector<uint8_t> IntoScan(std::vector<uint8_t> f, double at, const std::vector<uint8_t>& bytes) {
    const auto [begin, end] = FirstScan(f);
    if (begin == 0 || end <= begin) return {};
    size_t p = begin + (size_t)((double)(end - begin) * at);
    while (f[p - 1] == 0xFF) ++p;
    f.insert(f.begin() + (long)p, bytes.begin(), bytes.end());
    return f;
}

// f with `bytes` put after each scan's coded data: between the scans, and
// before the end marker.
std::vector<uint8_t> AfterEachScan(std::vector<uint8_t> f, const std::vector<uint8_t>& bytes) {
    size_t p = 2;
    while (p + 3 < f.size() && f[p] == 0xFF && f[p + 1] != 0xD9) {
        const int marker = f[p + 1];
        p += 2 + ((size_t)f[p + 2] << 8 | f[p + 3]);
        if (marker != 0xDA) continue;
        while (p + 1 < f.size() && !(f[p] == 0xFF && f[p + 1] != 0 && !IsRestart(f[p + 1]))) ++p;
        f.insert(f.begin() + (long)p, bytes.begin(), bytes.end());
        p += bytes.size();
    }
    return f;
}

std::vector<uint8_t> Repeated(const std::vector<uint8_t>& bytes, size_t times) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < times; ++i) out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}
std::vector<uint8_t> Joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The first pixel row where two decodings differ; their height when none does.
uint32_t FirstDifferentRow(const pngtest::Pnm& a, const pngtest::Pnm& b) {
    const size_t row = (size_t)a.width * 3;
    for (size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); ++i)
        if (a.rgb[i] != b.rgb[i]) return (uint32_t)(i / row);
    return a.height;
}

// The largest difference from djpeg's decoding over rows [from, to), and
// whether rows [to, height) are all black.
int RowsDifference(const KX_GfxBuffer* b, const pngtest::Pnm& p, uint32_t from, uint32_t to) {
    const std::vector<uint8_t> ours = Rgb(b);
    int worst = 0;
    for (size_t i = (size_t)from * b->Width * 3; i < (size_t)to * b->Width * 3; ++i)
        worst = std::max(worst, std::abs((int)ours[i] - (int)p.rgb[i]));
    return worst;
}
bool BlackFrom(const KX_GfxBuffer* b, uint32_t row) {
    const std::vector<uint8_t> ours = Rgb(b);
    for (size_t i = (size_t)row * b->Width * 3; i < ours.size(); ++i)
        if (ours[i] != 0) return false;
    return true;
}

}  // namespace

// The rows up to the end of the iMCU row where the segment sits equal
// djpeg's (which decodes the rest from zeros: the rows of the first iMCU row
// where djpeg's picture differs from the whole file's hold the segment);
// the rows below are black. In a progressive file, and where libjpeg
// resynchronises at the next restart marker, every row is djpeg's. Each
// load warns.
TEST(JpegArithCut, SegmentInsideTheScanEndsItThere) {
    ASSERT_TRUE(KXT_HaveTools({"cjpeg", "djpeg"}));
    const std::vector<uint8_t> comment = {0xFF, 0xFE, 0x00, 0x06, 'c', 'u', 't', '!'};
    const struct {
        const char* name;
        const char* cjpeg;
        uint32_t imcuRows;  // pixel rows per iMCU row; 0: every row is djpeg's
        std::vector<uint8_t> segment;  // empty: the file's own frame header
        double at;  // where in the scan's coded data
    } cases[] = {
        {"comment", "-sample 1x1", 8, comment, 0.5},
        {"APP1", "-sample 1x1", 8, {0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0}, 0.3},
        {"number of lines", "-sample 1x1", 8, {0xFF, 0xDC, 0x00, 0x04, 0x00, 0x80}, 0.62},
        {"second frame header", "-sample 1x1", 8, {}, 0.4},
        {"comment, 2x2 sampling", "", 16, comment, 0.45},
        {"comment, restart intervals", "-sample 1x1 -restart 1", 8, comment, 0.55},
        {"comment, progressive", "-progressive", 0, comment, 0.5},
        // Resynchronised on at the next restart marker: only the rest of
        // that interval is lost.
        {"reserved marker, restart intervals", "-sample 1x1 -restart 1", 0, {0xFF, 0x10}, 0.55},
    };
    const size_t n = std::size(cases);
    const std::string ppm = TempPath("arith_cut.ppm");
    ASSERT_TRUE(KXT_WriteBytes(ppm, Picture(kWidth, kHeight, false)));
    auto whole = [](size_t i) { return TempPath("arith_whole" + std::to_string(i) + ".jpg"); };
    auto cut = [](size_t i) { return TempPath("arith_cut" + std::to_string(i) + ".jpg"); };
    std::vector<std::string> commands;
    for (size_t i = 0; i < n; ++i) commands.push_back(std::string("cjpeg -arithmetic ") + cases[i].cjpeg + " " + ppm + " > " + whole(i));
    for (int status : KXT_RunEach(commands)) ASSERT_EQ(status, 0);
    commands.clear();
    for (size_t i = 0; i < n; ++i) {
        const std::vector<uint8_t> f = KXT_ReadBytes(whole(i));
        const std::vector<uint8_t> segment = cases[i].segment.empty() ? FrameHeader(f) : cases[i].segment;
        ASSERT_FALSE(segment.empty()) << cases[i].name;
        const std::vector<uint8_t> damaged = IntoScan(f, cases[i].at, segment);
        ASSERT_FALSE(damaged.empty()) << cases[i].name;
        ASSERT_TRUE(KXT_WriteBytes(cut(i), damaged));
        commands.push_back(DjpegCommand(whole(i), "-dct fast"));
        commands.push_back(DjpegCommand(cut(i), "-dct fast"));
    }
    const std::vector<int> status = KXT_RunEach(commands);
    // A case that fails stops there, not the others.
    auto check = [&](size_t i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const pngtest::Pnm reference = DjpegResult(whole(i), status[2 * i]);
        // djpeg warns (2), or fails once it reads the second frame header
        // after the scan (1): its picture is written all the same.
        EXPECT_NE(status[2 * i + 1], 0);
        const pngtest::Pnm expected = DjpegResult(cut(i), 0);
        ASSERT_EQ(reference.height, kHeight);
        ASSERT_EQ(expected.height, kHeight);
        const uint32_t damage = FirstDifferentRow(reference, expected);
        ASSERT_LT(damage, kHeight);
        // Upsampling may carry the damage one row up.
        const uint32_t held = c.imcuRows ? ((damage + 1) / c.imcuRows + 1) * c.imcuRows : kHeight;
        ASSERT_LE(held, kHeight);
        Jfif r;
        ASSERT_EQ(r.Load(cut(i)), KXERR_NONE);
        EXPECT_EQ(r.obj.LoadWarning, KXERR_EOF);
        const KX_GfxBuffer* b = r.Image();
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->Height, kHeight);
        EXPECT_EQ(RowsDifference(b, expected, 0, held), 0) << "rows above " << held;
        EXPECT_TRUE(BlackFrom(b, held)) << "rows from " << held;
        if (c.imcuRows) {
            EXPECT_LT(held, kHeight) << "no row left black";
        }
    };
    for (size_t i = 0; i < n; ++i) {
        check(i);
        remove(whole(i).c_str());
        remove(cut(i).c_str());
    }
    remove(ppm.c_str());
}

// The coder of a picture with a flat bottom leaves out its last bytes
// (zeros): the decoder meets the end marker, or what follows the scan,
// iMCU rows before the last, and decodes on from zeros, as djpeg does. Any
// number of segments and fill bytes may follow a scan: where there are
// more than the reader looks through, nothing is known to follow.
TEST(JpegArithCut, ScansEndingBeforeTheirDataDecodeWhole) {
    ASSERT_TRUE(KXT_HaveTools({"cjpeg", "djpeg"}));
    const std::vector<uint8_t> comment = {0xFF, 0xFE, 0x00, 0x04, 'h', 'i'}, fill(300, 0xFF);
    const std::vector<uint8_t> lines = {0xFF, 0xDC, 0x00, 0x04, 0x00, (uint8_t)kHeight};
    const struct {
        const char* name;
        const char* cjpeg;
        bool flatBottom;
        std::vector<uint8_t> afterScans;  // put after each scan's coded data
        Settings settings;
        const char* djpeg;
    } cases[] = {
        {"flat bottom", "-sample 1x1", true, {}, {}, "-dct fast"},
        {"flat bottom, 2x2 sampling", "", true, {}, {}, "-dct fast"},
        {"flat bottom, segments after the scan", "-sample 1x1", true,
         {0xFF, 0xE1, 0x00, 0x04, 'x', 'y', 0xFF, 0xFF, 0xFE, 0x00, 0x04, 'h', 'i'}, {}, "-dct fast"},
        {"flat bottom, 256 colours", "-sample 1x1", true, {}, {{"COLORDEPTH", "8"}}, "-dct fast -colors 256"},
        {"flat bottom, restart intervals", "-sample 1x1 -restart 1", true, {}, {}, "-dct fast"},
        {"gradient", "-sample 1x1", false, {}, {}, "-dct fast"},
        {"progressive", "-progressive", false, {}, {}, "-dct fast"},
        {"flat bottom, 300 fill bytes", "-sample 1x1", true, fill, {}, "-dct fast"},
        {"flat bottom, number of lines and 300 fill bytes", "-sample 1x1", true, Joined(lines, fill), {}, "-dct fast"},
        {"flat bottom, a comment and 300 fill bytes", "-sample 1x1", true, Joined(comment, fill), {}, "-dct fast"},
        {"flat bottom, 70 comments", "-sample 1x1", true, Repeated(comment, 70), {}, "-dct fast"},
        {"flat bottom, 70 comments, 2x2 sampling", "", true, Repeated(comment, 70), {}, "-dct fast"},
        {"progressive flat bottom, 70 comments after each scan", "-progressive", true, Repeated(comment, 70), {}, "-dct fast"},
        {"progressive flat bottom, a comment and 300 fill bytes after each scan", "-progressive", true, Joined(comment, fill), {},
         "-dct fast"},
    };
    const size_t n = std::size(cases);
    const std::string ppm = TempPath("arith_gradient.ppm"), flat = TempPath("arith_flat.ppm");
    ASSERT_TRUE(KXT_WriteBytes(ppm, Picture(kWidth, kHeight, false)));
    ASSERT_TRUE(KXT_WriteBytes(flat, Picture(kWidth, kHeight, true)));
    auto jpeg = [](size_t i) { return TempPath("arith_end" + std::to_string(i) + ".jpg"); };
    std::vector<std::string> commands;
    for (size_t i = 0; i < n; ++i)
        commands.push_back(std::string("cjpeg -arithmetic ") + cases[i].cjpeg + " " + (cases[i].flatBottom ? flat : ppm) + " > " + jpeg(i));
    for (int status : KXT_RunEach(commands)) ASSERT_EQ(status, 0);
    commands.clear();
    for (size_t i = 0; i < n; ++i) {
        const std::vector<uint8_t> f = KXT_ReadBytes(jpeg(i));
        ASSERT_GT(f.size(), 4u);
        ASSERT_EQ(f[f.size() - 1], 0xD9);
        const std::vector<uint8_t> g = AfterEachScan(f, cases[i].afterScans);
        size_t scans = 0;
        for (size_t k = 0; k + 1 < f.size(); ++k) scans += f[k] == 0xFF && f[k + 1] == 0xDA;
        ASSERT_EQ(g.size() - f.size(), cases[i].afterScans.size() * scans);
        ASSERT_TRUE(KXT_WriteBytes(jpeg(i), g));
        commands.push_back(DjpegCommand(jpeg(i), cases[i].djpeg));
    }
    const std::vector<int> status = KXT_RunEach(commands);
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].name);
        const pngtest::Pnm expected = DjpegResult(jpeg(i), status[i]);
        ASSERT_EQ(expected.height, kHeight);
        Jfif r(cases[i].settings);
        ASSERT_EQ(r.Load(jpeg(i)), KXERR_NONE);
        EXPECT_EQ(r.obj.LoadWarning, 0u);
        ASSERT_NE(r.Image(), nullptr);
        EXPECT_EQ(MaxDifference(r.Image(), expected), 0);
        remove(jpeg(i).c_str());
    }
    remove(ppm.c_str());
    remove(flat.c_str());
}

// Restart intervals damaged inside: a restart marker where none belongs, one
// left out, a reserved marker inside an MCU row. libjpeg resynchronises at
// the next restart marker (in the last interval, at the scan's end), often
// within the iMCU row where it met the damage: every row is djpeg's (which
// calls the data corrupt), and the load warns, as for the same damage in a
// Huffman-coded file.
TEST(JpegArithCut, DamagedRestartIntervalsWarn) {
    ASSERT_TRUE(KXT_HaveTools({"cjpeg", "djpeg"}));
    enum Damage { kStray, kStrayInLast, kDropped, kReserved };
    const struct {
        const char* name;
        const char* cjpeg;
        Damage damage;
    } cases[] = {
        {"restart marker inside an interval", "-restart 1B -sample 1x1", kStray},
        {"restart marker inside the last interval", "-restart 1B -sample 1x1", kStrayInLast},
        {"first restart marker left out", "-restart 1B -sample 1x1", kDropped},
        {"reserved marker inside an MCU row", "-restart 1B -sample 1x1", kReserved},
        {"restart marker inside an interval, 2x2 sampling", "-restart 1B", kStray},
        {"first restart marker left out, restart every row", "-restart 1 -sample 1x1", kDropped},
        {"restart marker inside an interval, progressive", "-restart 1B -sample 1x1 -progressive", kStray},
        {"first restart marker left out, progressive", "-restart 1B -sample 1x1 -progressive", kDropped},
        {"reserved marker inside an MCU row, progressive", "-restart 1B -sample 1x1 -progressive", kReserved},
    };
    const size_t n = std::size(cases);
    constexpr uint32_t kSide = 32;
    const std::string ppm = TempPath("arith_damage.ppm");
    ASSERT_TRUE(KXT_WriteBytes(ppm, Picture(kSide, kSide, false)));
    auto jpeg = [](size_t i) { return TempPath("arith_damage" + std::to_string(i) + ".jpg"); };
    std::vector<std::string> commands;
    for (size_t i = 0; i < n; ++i) commands.push_back(std::string("cjpeg -arithmetic ") + cases[i].cjpeg + " " + ppm + " > " + jpeg(i));
    for (int status : KXT_RunEach(commands)) ASSERT_EQ(status, 0);
    commands.clear();
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].name);
        std::vector<uint8_t> f = KXT_ReadBytes(jpeg(i));
        // The restart markers of the first scan.
        const auto [begin, end] = FirstScan(f);
        std::vector<size_t> restarts;
        for (size_t q = begin; q + 1 < end; ++q)
            if (f[q] == 0xFF && IsRestart(f[q + 1])) restarts.push_back(q);
        ASSERT_GE(restarts.size(), 3u);
        // Into coded data: past a 0xFF, whose next byte belongs to it.
        auto put = [&f](size_t at, std::vector<uint8_t> bytes) {
            while (f[at - 1] == 0xFF) ++at;
            f.insert(f.begin() + (long)at, bytes.begin(), bytes.end());
        };
        switch (cases[i].damage) {
        case kStray: put(restarts[0] + 6, {0xFF, 0xD5}); break;
        case kStrayInLast: put(std::min(restarts.back() + 6, end - 1), {0xFF, 0xD3}); break;
        case kDropped: f.erase(f.begin() + (long)restarts[0], f.begin() + (long)restarts[0] + 2); break;
        case kReserved: put(begin + (restarts[0] - begin) / 2, {0xFF, 0x02}); break;
        }
        ASSERT_TRUE(KXT_WriteBytes(jpeg(i), f));
        commands.push_back(DjpegCommand(jpeg(i), "-dct fast"));
    }
    const std::vector<int> status = KXT_RunEach(commands);
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].name);
        // djpeg warns (2); its picture is written all the same.
        EXPECT_EQ(status[i], 2);
        const pngtest::Pnm expected = DjpegResult(jpeg(i), 0);
        ASSERT_EQ(expected.height, kSide);
        Jfif r;
        ASSERT_EQ(r.Load(jpeg(i)), KXERR_NONE);
        EXPECT_EQ(r.obj.LoadWarning, KXERR_EOF);
        ASSERT_NE(r.Image(), nullptr);
        EXPECT_EQ(MaxDifference(r.Image(), expected), 0);
        remove(jpeg(i).c_str());
    }
    remove(ppm.c_str());
}

// Loading to 256 colours chooses them in a pass over the picture first,
// through a whole-image array kept on disk beyond the memory limit: with
// the scan cut early that pass stops at the rows held too, so the file
// takes a fraction of what the whole one writes.
TEST(JpegArithCut, ColourPassStopsAtTheRowsHeld) {
    ASSERT_TRUE(KXT_HaveTools({"cjpeg"}));
    const std::string ppm = TempPath("arith_tall.ppm"), jpg = TempPath("arith_tall.jpg"), cutJpg = TempPath("arith_tall_cut.jpg");
    ASSERT_TRUE(KXT_WriteBytes(ppm, Picture(64, 512, false)));
    ASSERT_EQ(RunTool("cjpeg -arithmetic -sample 1x1 " + ppm + " > " + jpg), 0);
    const std::vector<uint8_t> damaged = IntoScan(KXT_ReadBytes(jpg), 0.1, {0xFF, 0xFE, 0x00, 0x04, 'h', 'i'});
    ASSERT_FALSE(damaged.empty());
    ASSERT_TRUE(KXT_WriteBytes(cutJpg, damaged));
    const Settings settings = {{"COLORDEPTH", "8"}, {"MAX_MEMORY", "20000"}};
    Jfif whole(settings), cut(settings);
    ASSERT_EQ(whole.Load(jpg), KXERR_NONE);
    EXPECT_EQ(whole.obj.LoadWarning, 0u);
    ASSERT_GT(whole.obj.MemoryStats.fileBytes, 0u);
    ASSERT_EQ(cut.Load(cutJpg), KXERR_NONE);
    EXPECT_EQ(cut.obj.LoadWarning, KXERR_EOF);
    const KX_GfxBuffer* b = cut.Image();
    ASSERT_NE(b, nullptr);
    // Black (entry 0) from the end of the first fifth down.
    for (size_t i = (size_t)b->Width * 512 / 5; i < (size_t)b->Width * 512; ++i) ASSERT_EQ(b->Data[i], 0) << i;
    EXPECT_LT(cut.obj.MemoryStats.fileBytes, whole.obj.MemoryStats.fileBytes / 4);
    remove(ppm.c_str());
    remove(jpg.c_str());
    remove(cutJpg.c_str());
}
