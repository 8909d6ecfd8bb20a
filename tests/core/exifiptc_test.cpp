// EXIF and IPTC access: blocks built byte by byte, looked up through the
// wrappers; libexif's own option defaults, the raw mode's sizes, the GPS
// and orientation texts, IPTC occurrences and Latin-1 text.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/log.h"
#include "core/memory.h"
#include "core/meta/exif_access.h"
#include "core/meta/exif_edit.h"
#include "core/meta/into_blocks.h"
#include "core/meta/iptc_access.h"
#include "core/meta/jpeg_segments.h"
#include "core/meta/text_encoding.h"
#include "core/meta/texts.h"
#include "core/object.h"
#include "support/testfiles.h"

namespace {

// A TIFF-structured EXIF block "Exif\0\0" + header + IFD0 (+ GPS IFD).
struct ExifEntrySpec {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> data;
};

class ExifBuilder {
public:
    explicit ExifBuilder(bool bigEndian) : Big(bigEndian) {}
    std::vector<ExifEntrySpec> ifd0, gps;

    std::vector<uint8_t> build() const {
        std::vector<uint8_t> t;  // TIFF part, offsets count from its start
        t.insert(t.end(), Big ? std::initializer_list<uint8_t>{'M', 'M', 0, 42} : std::initializer_list<uint8_t>{'I', 'I', 42, 0});
        put32(t, 8);
        std::vector<ExifEntrySpec> first = ifd0;
        if (!gps.empty()) first.push_back({34853, 4, 1, {0, 0, 0, 0}});
        const size_t gpsPointer = writeIfd(t, first, 34853);
        if (!gps.empty()) {
            const uint32_t at = (uint32_t)t.size();
            set32(t, gpsPointer, at);
            writeIfd(t, gps, 0);
        }
        std::vector<uint8_t> out = {'E', 'x', 'i', 'f', 0, 0};
        out.insert(out.end(), t.begin(), t.end());
        return out;
    }

    std::vector<uint8_t> u16(uint16_t v) const {
        return Big ? std::vector<uint8_t>{(uint8_t)(v >> 8), (uint8_t)v} : std::vector<uint8_t>{(uint8_t)v, (uint8_t)(v >> 8)};
    }
    std::vector<uint8_t> rationals(std::initializer_list<std::pair<uint32_t, uint32_t>> values) const {
        std::vector<uint8_t> d;
        for (auto [n, q] : values) {
            put32(d, n);
            put32(d, q);
        }
        return d;
    }

private:
    bool Big;
    void put32(std::vector<uint8_t>& v, uint32_t x) const {
        size_t at = v.size();
        v.resize(at + 4);
        set32(v, at, x);
    }
    void set32(std::vector<uint8_t>& v, size_t at, uint32_t x) const {
        for (int i = 0; i < 4; ++i) v[at + i] = (uint8_t)(Big ? x >> (24 - 8 * i) : x >> (8 * i));
    }
    // Returns the position of the value field of the entry with pointerTag.
    size_t writeIfd(std::vector<uint8_t>& t, const std::vector<ExifEntrySpec>& entries, uint16_t pointerTag) const {
        const size_t start = t.size();
        const size_t dataStart = start + 2 + 12 * entries.size() + 4;
        std::vector<uint8_t> data;
        std::vector<uint8_t> dir;
        auto u16v = u16((uint16_t)entries.size());
        dir.insert(dir.end(), u16v.begin(), u16v.end());
        size_t pointerAt = 0;
        for (const auto& e : entries) {
            auto a = u16(e.tag), b = u16(e.type);
            dir.insert(dir.end(), a.begin(), a.end());
            dir.insert(dir.end(), b.begin(), b.end());
            put32(dir, e.count);
            if (e.tag == pointerTag && pointerTag) pointerAt = start + dir.size();
            if (e.data.size() <= 4) {
                std::vector<uint8_t> v = e.data;
                v.resize(4, 0);
                dir.insert(dir.end(), v.begin(), v.end());
            } else {
                put32(dir, (uint32_t)(dataStart + data.size()));
                data.insert(data.end(), e.data.begin(), e.data.end());
                if (data.size() & 1) data.push_back(0);
            }
        }
        put32(dir, 0);
        t.insert(t.end(), dir.begin(), dir.end());
        t.insert(t.end(), data.begin(), data.end());
        return pointerAt;
    }
};

std::vector<uint8_t> ascii(const char* s) { return std::vector<uint8_t>(s, s + strlen(s) + 1); }

// Ps3IptcHeader + records 1C rr dd len16 data.
std::vector<uint8_t> iptcBlock(const std::vector<std::pair<uint8_t, std::string>>& datasets) {
    std::vector<uint8_t> records;
    for (const auto& [ds, text] : datasets) {
        records.insert(records.end(), {0x1C, 2, ds, (uint8_t)(text.size() >> 8), (uint8_t)text.size()});
        records.insert(records.end(), text.begin(), text.end());
    }
    std::vector<uint8_t> b(26, 0);
    memcpy(b.data(), "Photoshop 3.0", 14);
    memcpy(b.data() + 14, "8BIM\x04\x04", 6);
    b[24] = (uint8_t)(records.size() >> 8);
    b[25] = (uint8_t)records.size();
    b.insert(b.end(), records.begin(), records.end());
    return b;
}

struct Exif {
    ExifHandle* h = nullptr;
    explicit Exif(const std::vector<uint8_t>& block) {
        uint32_t err = 99;
        h = EXIF_OpenBuf(block.data(), (uint32_t)block.size(), &err);
        EXPECT_EQ(err, 0u);
    }
    ~Exif() { EXIF_Close(h); }
    uint32_t find(uint32_t tag, std::string* text, uint32_t length = 256) {
        std::vector<char> buf(length ? length : 1, 0);
        const uint32_t r = EXIF_FindTag(h, tag, buf.data(), length);
        *text = std::string(buf.data(), strnlen(buf.data(), buf.size()));
        return r;
    }
};

class ExifIptcTest : public ::testing::Test {
protected:
    void SetUp() override { setlocale(LC_ALL, "C"); }
};

TEST_F(ExifIptcTest, GpsPositionsAndOrientationRenderAsText) {
    for (bool big : {false, true}) {
        ExifBuilder b(big);
        b.ifd0.push_back({274, 3, 1, b.u16(6)});
        b.gps.push_back({1, 2, 2, ascii("N")});
        b.gps.push_back({2, 5, 3, b.rationals({{48, 1}, {8, 1}, {5437, 100}})});
        b.gps.push_back({6, 5, 1, b.rationals({{247, 2}})});
        Exif e(b.build());
        ASSERT_NE(e.h, nullptr);
        std::string t;
        EXPECT_EQ(e.find(2, &t), 0u);
        EXPECT_EQ(t, "48.00\xC2\xB0 8.00' 54.37''") << big;
        EXPECT_EQ(e.find(1, &t), 0u);
        EXPECT_EQ(t, "N");
        // One rational: the other two are 0/0, printed as the runtime prints NaN.
        EXPECT_EQ(e.find(6, &t), 0u);
        EXPECT_EQ(t.rfind("123.50\xC2\xB0 ", 0), 0u) << t;
        EXPECT_NE(t.find("nan"), std::string::npos) << t;
        EXPECT_EQ(e.find(274, &t), 0u);
        EXPECT_EQ(t, "6");
        // The text must fit with its zero; a buffer of one byte holds none.
        EXPECT_EQ(e.find(2, &t, 10), 7u);
        EXPECT_EQ(e.find(274, &t, 1), 7u);
        EXPECT_EQ(e.find(305, &t), 5u);
    }
}

TEST_F(ExifIptcTest, WrongFormatForSpecialTagsGivesNoValue) {
    ExifBuilder b(false);
    b.ifd0.push_back({274, 2, 2, ascii("6")});
    b.gps.push_back({2, 2, 4, ascii("abc")});
    Exif e(b.build());
    std::string t;
    EXPECT_EQ(e.find(274, &t), 6u);
    EXPECT_EQ(e.find(2, &t), 6u);
    EXPECT_EQ(t, "");
}

TEST_F(ExifIptcTest, RawModeSizes) {
    ExifBuilder b(false);
    std::vector<uint8_t> bytes(256);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (uint8_t)(i * 7 + 1);
    b.ifd0.push_back({33723, 7, 256, bytes});  // IPTC-NAA as UNDEFINED bytes
    Exif e(b.build());
    for (uint32_t length : {268u, 269u, 4096u}) {
        std::vector<char> buf(length, 0x55);
        memcpy(buf.data(), KXEXIF_RAW_MARKER, sizeof(KXEXIF_RAW_MARKER));
        const uint32_t r = EXIF_FindTag(e.h, 33723, buf.data(), length);
        uint32_t words[3];
        memcpy(words, buf.data(), sizeof(words));
        if (length == 268) {
            // 12 header bytes + 256 + the zero need 269.
            EXPECT_EQ(r, 6u);
            EXPECT_EQ(words[0], 0u);
            EXPECT_EQ(words[1], 0u);
            continue;
        }
        ASSERT_EQ(r, 0u) << length;
        EXPECT_EQ(words[0], 256u);
        EXPECT_EQ(words[1], 0u);
        EXPECT_EQ(words[2], 0u);
        EXPECT_EQ(memcmp(buf.data() + 12, bytes.data(), 256), 0);
        EXPECT_EQ(buf[12 + 256], 0);
    }
}

TEST_F(ExifIptcTest, UnknownTagsAreKeptAndNoEntriesAdded) {
    ExifBuilder b(true);
    const char* xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    b.ifd0.push_back({700, 1, (uint32_t)strlen(xmp), std::vector<uint8_t>(xmp, xmp + strlen(xmp))});
    b.ifd0.push_back({33723, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}});
    b.ifd0.push_back({272, 2, 6, ascii("Model")});
    Exif e(b.build());
    std::string t;
    EXPECT_EQ(e.find(272, &t), 0u);
    EXPECT_EQ(t, "Model");
    EXPECT_NE(exif_content_get_entry(e.h->Data->ifd[0], (ExifTag)700), nullptr);
    EXPECT_NE(exif_content_get_entry(e.h->Data->ifd[0], (ExifTag)33723), nullptr);
    // Nothing mandatory was made up (X resolution and friends).
    EXPECT_EQ(e.h->Data->ifd[0]->count, 3u);
}

TEST_F(ExifIptcTest, BlocksThatDoNotParseGiveError4) {
    const std::vector<std::vector<uint8_t>> bad = {
        {}, {'E', 'x', 'i', 'f', 0, 0}, {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0},
        {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0},
    };
    for (const auto& block : bad) {
        uint32_t err = 0;
        EXPECT_EQ(EXIF_OpenBuf(block.empty() ? nullptr : block.data(), (uint32_t)block.size(), &err), nullptr);
        EXPECT_EQ(err, 4u) << block.size();
    }
    std::string t;
    char buf[8];
    EXPECT_EQ(EXIF_FindTag(nullptr, 274, buf, sizeof(buf)), 3u);
    uint32_t err = 0;
    std::string dir = KXT_NewTempDir("/tmp/kxexifXXXXXX");
    KXT_WriteFile(dir + "/none.bin", "nothing here");
    EXPECT_EQ(EXIF_Open((dir + "/none.bin").c_str(), &err), nullptr);
    EXPECT_EQ(err, 1u);
}

TEST_F(ExifIptcTest, IptcOccurrencesAndText) {
    // 0xE9 alone is not UTF-8: read as Latin-1.
    auto block = iptcBlock({{25, "first"}, {25, "second"}, {116, "(c) Ren\xE9"}, {80, "Ann\xC3\xA9"}, {5, ""}});
    uint32_t err = 99;
    IptcHandle* h = IPTC_OpenBuf(block.data(), (uint32_t)block.size(), &err);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(h->Valid, 1u);
    EXPECT_EQ(h->Offset, 26);
    char buf[256];
    struct Row {
        uint32_t dataset, index, code;
        const char* text;
    } rows[] = {
        {25, 0, 0, "first"}, {25, 1, 0, "second"}, {25, 2, 5, ""}, {116, 0, 0, "(c) Ren\xC3\xA9"},
        {80, 0, 0, "Ann\xC3\xA9"}, {5, 0, 6, ""}, {120, 0, 5, ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(IPTC_FindTag(h, 2, r.dataset, r.index, buf, sizeof(buf)), r.code) << r.dataset << "/" << r.index;
        EXPECT_STREQ(buf, r.text);
    }
    EXPECT_EQ(IPTC_FindTag(h, 2, 25, 0, buf, 0), 7u);
    EXPECT_EQ(IPTC_FindTag(nullptr, 2, 25, 0, buf, sizeof(buf)), 3u);
    IPTC_Close(h);
}

// From files: the IPTC records of a JPEG's APP13, the EXIF of its APP1.
TEST_F(ExifIptcTest, OpenFromFiles) {
    const std::string dir = KXT_NewTempDir("/tmp/kxiptcXXXXXX");
    auto ps3 = iptcBlock({{80, "By line"}});
    ExifBuilder b(false);
    b.ifd0.push_back({315, 2, 7, ascii("Artist")});
    auto exif = b.build();
    std::string jpeg = "\xFF\xD8";
    auto segment = [&](uint8_t marker, const std::vector<uint8_t>& payload) {
        const size_t n = payload.size() + 2;
        jpeg += std::string{'\xFF', (char)marker, (char)(n >> 8), (char)n};
        jpeg.append(payload.begin(), payload.end());
    };
    segment(0xE1, exif);
    segment(0xED, ps3);
    jpeg += "\xFF\xD9";
    const std::string path = dir + "/tagged.jpg";
    ASSERT_TRUE(KXT_WriteFile(path, jpeg));
    uint32_t err = 99;
    IptcHandle* h = IPTC_Open(path.c_str(), &err);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(err, 0u);
    char buf[64];
    EXPECT_EQ(IPTC_FindTag(h, 2, 80, 0, buf, sizeof(buf)), 0u);
    EXPECT_STREQ(buf, "By line");
    IPTC_Close(h);
    ExifHandle* e = EXIF_Open(path.c_str(), &err);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(EXIF_FindTag(e, 315, buf, sizeof(buf)), 0u);
    EXPECT_STREQ(buf, "Artist");
    EXIF_Close(e);
    const std::string plain = dir + "/plain.jpg";
    ASSERT_TRUE(KXT_WriteFile(plain, "\xFF\xD8\xFF\xD9"));
    EXPECT_EQ(IPTC_Open(plain.c_str(), &err), nullptr);
    EXPECT_EQ(err, 1u);
    EXPECT_EQ(EXIF_Open(plain.c_str(), &err), nullptr);
    EXPECT_EQ(err, 1u);
    remove(path.c_str());
    remove(plain.c_str());
    rmdir(dir.c_str());
}

TEST_F(ExifIptcTest, IptcBlocksWithoutRecordsGiveError4) {
    auto good = iptcBlock({{25, "word"}});
    auto other = good;
    other[19] = 0x0C;  // resource 0x040C (a thumbnail), not IPTC
    const std::vector<std::vector<uint8_t>> bad = {
        std::vector<uint8_t>(good.begin(), good.begin() + 25), other, std::vector<uint8_t>(30, 0)};
    for (const auto& block : bad) {
        uint32_t err = 0;
        EXPECT_EQ(IPTC_OpenBuf(block.data(), (uint32_t)block.size(), &err), nullptr);
        EXPECT_EQ(err, 4u);
    }
}

// With the library log open the handles carry a log object; closing them
// releases everything (the leak checker watches).
TEST_F(ExifIptcTest, HandlesOpenedWithTheLogOpenCloseCleanly) {
    KXT_TraceLog trace(5);
    auto block = iptcBlock({{25, "word"}});
    uint32_t err = 0;
    IptcHandle* h = IPTC_OpenBuf(block.data(), (uint32_t)block.size(), &err);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(h->Log, nullptr);
    IPTC_Close(h);
    ExifBuilder b(false);
    b.ifd0.push_back({274, 3, 1, b.u16(1)});
    auto exif = b.build();
    ExifHandle* e = EXIF_OpenBuf(exif.data(), (uint32_t)exif.size(), &err);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->Log, nullptr);
    EXIF_Close(e);
    const std::string lines = trace.lines();
    EXPECT_NE(lines.find("IPTC_OpenBuf    : Reading data from buffer"), std::string::npos);
    EXPECT_NE(lines.find("EXIF_OpenBuf    : Logging enabled"), std::string::npos);
}

TEST_F(ExifIptcTest, MetaTextToUtf8NeverCutsACharacter) {
    char out[6];
    EXPECT_EQ(KXSUP_MetaTextToUtf8("abc\xC3\xA9", 5, out, sizeof(out)), 5u);
    EXPECT_STREQ(out, "abc\xC3\xA9");
    EXPECT_EQ(KXSUP_MetaTextToUtf8("abcd\xC3\xA9", 6, out, sizeof(out)), 4u);
    EXPECT_STREQ(out, "abcd");
    EXPECT_EQ(KXSUP_MetaTextToUtf8("ab\xE9", 3, out, sizeof(out)), 4u);
    EXPECT_STREQ(out, "ab\xC3\xA9");
}

// The GPS summary asks each tag in the work buffer it is given, whatever
// that held before (a stack buffer holds anything, the raw-mode marker
// too, which asks for the tag's bytes in place of its text).
TEST_F(ExifIptcTest, GpsSummaryWhateverTheWorkBufferHeld) {
    for (bool big : {false, true}) {
        ExifBuilder b(big);
        b.gps.push_back({1, 2, 2, ascii("N")});
        b.gps.push_back({2, 5, 3, b.rationals({{48, 1}, {8, 1}, {5437, 100}})});
        b.gps.push_back({3, 2, 2, ascii("E")});
        b.gps.push_back({4, 5, 3, b.rationals({{11, 1}, {15, 1}, {0, 1}})});
        b.gps.push_back({29, 2, 11, ascii("2024:05:06")});
        Exif e(b.build());
        ASSERT_NE(e.h, nullptr);
        std::vector<std::vector<char>> fills = {std::vector<char>(64, 0), std::vector<char>(64, '\xFF')};
        fills.emplace_back(64, 'x');
        memcpy(fills.back().data(), KXEXIF_RAW_MARKER, sizeof(KXEXIF_RAW_MARKER));
        for (std::vector<char>& work : fills) {
            SCOPED_TRACE(std::to_string(big) + " " + std::to_string((unsigned char)work[0]));
            EXPECT_EQ(KX_ExifGpsSummary(e.h, work.data(), (uint32_t)work.size()),
                      "GPS Lat 48.00\xC2\xB0 8.00' 54.37'' N Long 11.00\xC2\xB0 15.00' 0.00'' E  - 2024:05:06");
        }
    }
}

// UTF-16LE of a UTF-8 text, with its closing zero, as the Windows tags hold it.
std::vector<uint8_t> utf16le(const std::u16string& text) {
    std::vector<uint8_t> v;
    for (char16_t u : text) {
        v.push_back((uint8_t)u);
        v.push_back((uint8_t)(u >> 8));
    }
    v.push_back(0);
    v.push_back(0);
    return v;
}

// The Windows tags (XPTitle, XPComment, XPAuthor) read as typed, a
// character beyond the first plane (a surrogate pair) included: as other
// programs write them (bytes of our own and exiftool's), and as our
// writer puts the record's texts in; an unpaired half reads as U+FFFD.
TEST_F(ExifIptcTest, WindowsTagsReadAsTyped) {
    const std::string emoji = "Sky \xF0\x9F\x8C\x85 at dusk";                   // U+1F305
    const std::string bmp = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 \xE6\x9D\xB1\xE4\xBA\xAC";  // Grüße – 東京
    ExifBuilder b(true);
    const std::vector<uint8_t> title = utf16le(u"A\xD800" u"B"), comment = utf16le(u"Sky \U0001F305 at dusk");
    const std::vector<uint8_t> author = utf16le(u"Gr\u00FC\u00DF" u"e \u2013 \u6771\u4EAC");
    b.ifd0.push_back({40091, 1, (uint32_t)title.size(), title});
    b.ifd0.push_back({40092, 1, (uint32_t)comment.size(), comment});
    b.ifd0.push_back({40093, 1, (uint32_t)author.size(), author});
    const std::vector<uint8_t> block = b.build();
    {
        Exif e(block);
        std::string t;
        EXPECT_EQ(e.find(40091, &t), 0u);
        EXPECT_EQ(t, "A\xEF\xBF\xBD" "B");
        EXPECT_EQ(e.find(40092, &t), 0u);
        EXPECT_EQ(t, emoji);
        EXPECT_EQ(e.find(40093, &t), 0u);
        EXPECT_EQ(t, bmp);
    }

    // Our writer, the record's new texts into the block's Windows tags.
    KXOSpecialInfo info = {};
    info.Version = 1;
    info.Exif = const_cast<uint8_t*>(block.data());
    info.ExifSize = (uint32_t)block.size();
    const std::string name = "\xF0\x9F\x8C\x8A Wave";  // U+1F30A
    info.Anno = const_cast<char*>(bmp.c_str());
    info.Auth = const_cast<char*>(emoji.c_str());
    info.Name = const_cast<char*>(name.c_str());
    KXMetaTextBlocks made;
    ASSERT_EQ(KX_MetaTextsIntoBlocks(&info, info.Exif, info.ExifSize, 0, &made), 0u);
    ASSERT_NE(made.Exif, nullptr);
    KXMetaTexts back;
    KX_MetaTextsFromBlocks(made.Exif, made.ExifSize, nullptr, 0, &back);
    EXPECT_EQ(back.Text[KXMETATEXT_ANNO], bmp);
    EXPECT_EQ(back.Text[KXMETATEXT_AUTH], emoji);
    EXPECT_EQ(back.Text[KXMETATEXT_NAME], name);

    // Other programs': the emoji by Pillow (exiftool writes these tags as
    // UCS-2, which has no room for it), the other text by exiftool, each
    // into a JPEG of ImageMagick's.
    if (!KXT_HaveTool("convert") || !KXT_HaveTool("exiftool")) GTEST_SKIP() << "convert or exiftool missing";
    const std::string dir = KXT_NewTempDir("/tmp/kxxpXXXXXX"), byPillow = dir + "/pillow.jpg", byExiftool = dir + "/exiftool.jpg";
    const std::string pillow = "/usr/bin/python3 -c \"from PIL import Image\n"
                               "e = Image.Exif()\n"
                               "e[0x9C9C] = 'Sky \\U0001F305 at dusk'.encode('utf-16-le') + bytes(2)\n"
                               "Image.new('RGB', (8, 8)).save('" + byPillow + "', exif=e.tobytes())\"";
    const std::vector<int> ran = KXT_RunEach({pillow, "convert -size 8x8 xc:gray " + byExiftool});
    if (ran[0] != 0) GTEST_SKIP() << "Pillow missing (tools/deps.sh installs python3-pil)";
    ASSERT_EQ(ran[1], 0);
    const std::vector<KXT_ExiftoolRun> tagged =
        KXT_ExiftoolRuns({"-q -overwrite_original '-XPAuthor=" + bmp + "' '-XPTitle=" + bmp + "' " + byExiftool});
    ASSERT_EQ(tagged[0].status, 0) << tagged[0].out;
    const struct {
        const std::string& path;
        uint32_t tag;
        const std::string& text;
    } files[] = {{byPillow, 40092, emoji}, {byExiftool, 40093, bmp}, {byExiftool, 40091, bmp}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.path + " " + std::to_string(f.tag));
        uint32_t err = 99;
        ExifHandle* h = EXIF_Open(f.path.c_str(), &err);
        ASSERT_NE(h, nullptr);
        char text[256];
        EXPECT_EQ(EXIF_FindTag(h, f.tag, text, sizeof(text)), 0u);
        EXPECT_EQ(std::string(text), f.text);
        EXIF_Close(h);
    }
    remove(byPillow.c_str());
    remove(byExiftool.c_str());
    rmdir(dir.c_str());
}

// The EXIF block a writer stores for a record's orientation. Blocks in
// both byte orders; the first directory's entry is set in place when it
// holds its value itself, replaced in place when it is malformed, added in
// a copy of the directory behind the block when missing (every other byte
// where it was: the thumbnail's link and the values keep their offsets),
// and a record
// without a block gets a minimal one only for an orientation other than
// top-left.
TEST_F(ExifIptcTest, ExifWithOrientationCarriesTheRecordsValue) {
    enum Block { None, Short1, Short6, Without, Long1, Broken };
    enum Result { AsIs, Minimal, Patched, Replaced, Added, Refused };
    struct Row {
        Block block;
        uint32_t record;
        Result result;
    };
    const Row rows[] = {
        {None, 0, AsIs},       {None, 1, AsIs},      {None, 6, Minimal},  {None, 9, AsIs},
        {Short1, 6, Patched},  {Short1, 1, AsIs},    {Short6, 6, AsIs},   {Short6, 0, AsIs},
        {Without, 6, Added},   {Without, 1, AsIs},   {Long1, 8, Replaced},   {Broken, 6, Refused},
    };
    for (bool big : {true, false}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << "big " << big << " block " << r.block << " record " << r.record);
            ExifBuilder b(big);
            b.ifd0.push_back({271, 2, 10, ascii("Kaxon5Cam")});
            if (r.block == Short1) b.ifd0.push_back({274, 3, 1, b.u16(1)});
            if (r.block == Short6) b.ifd0.push_back({274, 3, 1, b.u16(6)});
            if (r.block == Long1) b.ifd0.push_back({274, 4, 1, big ? std::vector<uint8_t>{0, 0, 0, 1} : std::vector<uint8_t>{1, 0, 0, 0}});
            b.ifd0.push_back({305, 2, 7, ascii("Kaxon5")});
            std::vector<uint8_t> in = b.build();
            // A second directory (a thumbnail's), linked from the first.
            const uint32_t firstCount = big ? in[14] << 8 | in[15] : in[15] << 8 | in[14];
            const size_t link = 6 + 8 + 2 + 12 * firstCount;
            if (in.size() & 1) in.push_back(0);
            const uint32_t second = (uint32_t)in.size() - 6;
            const std::vector<uint8_t> ifd1 = big ? std::vector<uint8_t>{0, 1, 1, 3, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0}
                                                  : std::vector<uint8_t>{1, 0, 3, 1, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            in.insert(in.end(), ifd1.begin(), ifd1.end());
            for (int i = 0; i < 4; ++i) in[link + i] = (uint8_t)(big ? second >> (24 - 8 * i) : second >> (8 * i));
            if (r.block == Broken) in[10] = in[11] = in[12] = in[13] = 0x7F;
            const uint8_t* block = r.block == None ? nullptr : in.data();
            const uint32_t size = r.block == None ? 0 : (uint32_t)in.size();

            uint8_t* out = reinterpret_cast<uint8_t*>(1);
            uint32_t outSize = 99;
            const uint32_t code = KX_ExifWithOrientation(block, size, r.record, &out, &outSize);
            EXPECT_EQ(code, r.result == Refused ? 4u : 0u);
            if (r.result == AsIs || r.result == Refused) {
                EXPECT_EQ(out, nullptr);
                EXPECT_EQ(outSize, 0u);
                continue;
            }
            ASSERT_NE(out, nullptr);
            const std::vector<uint8_t> got(out, out + outSize);
            FreeVec(out);
            if (r.result == Minimal) {
                // The orientation beside the resolution (72/1 inch) and the
                // chroma position (centred) EXIF requires of a JPEG's.
                const std::vector<uint8_t> minimal = {
                    'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 5,
                    1, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0,
                    1, 0x1A, 0, 5, 0, 0, 0, 1, 0, 0, 0, 74,
                    1, 0x1B, 0, 5, 0, 0, 0, 1, 0, 0, 0, 82,
                    1, 0x28, 0, 3, 0, 0, 0, 1, 0, 2, 0, 0,
                    2, 0x13, 0, 3, 0, 0, 0, 1, 0, 1, 0, 0,
                    0, 0, 0, 0,
                    0, 0, 0, 72, 0, 0, 0, 1,
                    0, 0, 0, 72, 0, 0, 0, 1};
                EXPECT_EQ(got, minimal);
            } else if (r.result == Patched) {
                ASSERT_EQ(got.size(), in.size());
                size_t differ = 0;
                for (size_t i = 0; i < in.size(); ++i) differ += got[i] != in[i];
                EXPECT_EQ(differ, 1u);
            } else if (r.result == Replaced) {
                // Only the entry (the second of the first directory) changed.
                ASSERT_EQ(got.size(), in.size());
                for (size_t i = 0; i < in.size(); ++i) {
                    if (i >= 6 + 8 + 2 + 12 && i < 6 + 8 + 2 + 24) continue;
                    ASSERT_EQ(got[i], in[i]) << i;
                }
            } else {
                // Only the header's directory offset changed in what was there.
                ASSERT_GT(got.size(), in.size());
                for (size_t i = 0; i < in.size(); ++i) {
                    if (i >= 10 && i < 14) continue;
                    ASSERT_EQ(got[i], in[i]) << i;
                }
            }
            Exif e(got);
            ASSERT_NE(e.h, nullptr);
            ExifContent* first = e.h->Data->ifd[KXEXIF_IFD0];
            ExifEntry* o = exif_content_get_entry(first, (ExifTag)274);
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(o->format, EXIF_FORMAT_SHORT);
            EXPECT_EQ(o->components, 1u);
            std::string t;
            EXPECT_EQ(e.find(274, &t), 0u);
            EXPECT_EQ(t, std::to_string(r.record));
            if (r.result == Minimal) continue;
            EXPECT_EQ(first->count, 3u);
            for (unsigned i = 1; i < first->count; ++i) EXPECT_LT(first->entries[i - 1]->tag, first->entries[i]->tag);
            EXPECT_EQ(e.find(271, &t), 0u);
            EXPECT_EQ(t, "Kaxon5Cam");
            EXPECT_EQ(e.find(305, &t), 0u);
            EXPECT_EQ(t, "Kaxon5");
            ASSERT_NE(e.h->Data->ifd[KXEXIF_IFD1], nullptr);
            EXPECT_NE(exif_content_get_entry(e.h->Data->ifd[KXEXIF_IFD1], (ExifTag)259), nullptr);
        }
    }
}

// A JPEG file's orientation set through its bytes: the EXIF entry in place
// where it is a SHORT (its value byte the only change), replaced in place
// where it is malformed, the block and its marker grown where the entry is
// missing, every EXIF block and the XMP
// packet's one-digit tiff:Orientation alike. Blocks that do not parse, a
// longer XMP value, the image data, a segment that runs past the end and
// bytes that are no JPEG stay as they are.
TEST_F(ExifIptcTest, JpegOrientationSetInTheFile) {
    enum Entry { Short, Long, NoEntry, Junk, HugeNoEntry };
    struct Block {
        Entry entry;
        uint32_t value;
    };
    struct Row {
        const char* name;
        std::vector<Block> exif;
        std::string xmp;  // the packet; empty: none
        uint32_t set;
        uint32_t before, code, after;
        int changed;  // bytes that differ afterwards, -1: the file grows
        std::string xmpAfter;
    };
    const std::string element = "<tiff:Orientation>6</tiff:Orientation>";
    const std::vector<Row> rows = {
        {"short 6, XMP element", {{Short, 6}}, element, 1, 6, 0, 1, 2, "<tiff:Orientation>1</tiff:Orientation>"},
        {"short 8, XMP attribute", {{Short, 8}}, "<d tiff:Orientation='8'/>", 1, 8, 0, 1, 2, "<d tiff:Orientation='1'/>"},
        {"short 1 set to 6", {{Short, 1}}, "<d tiff:Orientation=\"1\"/>", 6, 1, 0, 6, 2, "<d tiff:Orientation=\"6\"/>"},
        {"long 6 replaced", {{Long, 6}}, "", 1, 6, 0, 1, 2, ""},
        {"no entry grows", {{NoEntry, 0}}, "", 6, 0, 0, 6, -1, ""},
        {"no entry", {{NoEntry, 0}}, "", 1, 0, 0, 0, 0, ""},
        {"two blocks, the last counts", {{Short, 3}, {Short, 6}}, "", 1, 6, 0, 1, 2, ""},
        {"junk block kept", {{Junk, 6}, {Short, 6}}, "", 1, 6, 0, 1, 1, ""},
        {"two-digit XMP value kept", {{Short, 6}}, "<d tiff:Orientation=\"16\"/>", 1, 6, 0, 1, 1, "<d tiff:Orientation=\"16\"/>"},
        {"grown block too large", {{HugeNoEntry, 0}}, "", 6, 0, 7, 0, 0, ""},
        {"orientation 0", {{Short, 6}}, "", 0, 6, 13, 6, 0, ""},
        {"orientation 9", {{Short, 6}}, "", 9, 6, 13, 6, 0, ""},
    };
    auto segment = [](std::vector<uint8_t>& file, uint8_t marker, const std::vector<uint8_t>& payload) {
        file.insert(file.end(), {0xFF, marker});
        KXT_PutBe16(file, (uint32_t)payload.size() + 2);
        file.insert(file.end(), payload.begin(), payload.end());
    };
    // The scan holds what a careless search would take for metadata.
    const std::string scan = "Exif tiff:Orientation>6< \xFF\x00 scan";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> file = {0xFF, 0xD8};
        segment(file, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
        for (const Block& b : r.exif) {
            // The long ones little-endian, so that their first half is the value.
            ExifBuilder e(b.entry != Long && b.entry != HugeNoEntry);
            e.ifd0.push_back({271, 2, 10, ascii("Kaxon5Cam")});
            if (b.entry == Short || b.entry == Junk) e.ifd0.push_back({274, 3, 1, e.u16((uint16_t)b.value)});
            if (b.entry == Long) e.ifd0.push_back({274, 4, 1, {(uint8_t)b.value, 0, 0, 0}});
            if (b.entry == HugeNoEntry) e.ifd0.push_back({305, 2, 65450, std::vector<uint8_t>(65450, 'x')});
            std::vector<uint8_t> block = e.build();
            if (b.entry == Junk) block[10] = block[11] = block[12] = block[13] = 0x7F;
            segment(file, 0xE1, block);
        }
        if (!r.xmp.empty()) {
            std::vector<uint8_t> packet;
            KXT_PutText(packet, "http://ns.adobe.com/xap/1.0/");
            packet.push_back(0);
            KXT_PutText(packet, r.xmp.c_str());
            segment(file, 0xE1, packet);
        }
        segment(file, 0xDA, {1, 1, 0, 0, 0x3F, 0});
        const size_t imageAt = file.size();
        file.insert(file.end(), scan.begin(), scan.end());
        file.insert(file.end(), {0xFF, 0xD9});

        EXPECT_EQ(KX_JpegOrientation(file.data(), file.size()), r.before);
        std::vector<uint8_t> after = file;
        EXPECT_EQ(KX_JpegSetOrientation(&after, r.set), r.code);
        EXPECT_EQ(KX_JpegOrientation(after.data(), after.size()), r.after);
        ASSERT_GE(after.size(), file.size());
        const size_t grown = after.size() - file.size();
        EXPECT_TRUE(std::equal(file.begin() + (ptrdiff_t)imageAt, file.end(), after.begin() + (ptrdiff_t)(imageAt + grown)));
        if (r.changed >= 0) {
            ASSERT_EQ(grown, 0u);
            int differ = 0;
            for (size_t i = 0; i < file.size(); ++i) differ += file[i] != after[i];
            EXPECT_EQ(differ, r.changed);
        } else {
            EXPECT_GT(grown, 0u);
        }
        if (!r.xmpAfter.empty()) {
            const std::string text(after.begin(), after.end());
            EXPECT_NE(text.find(r.xmpAfter), std::string::npos);
        }
    }

    // Bytes that are no JPEG, and a segment running past the end.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0xFF, 0xE1, 0, 20};
    EXPECT_EQ(KX_JpegOrientation(png.data(), png.size()), 0u);
    EXPECT_EQ(KX_JpegSetOrientation(&png, 1), 4u);
    EXPECT_EQ(png.size(), 8u);
    EXPECT_EQ(KX_JpegSetOrientation(nullptr, 1), 13u);
    ExifBuilder e(true);
    e.ifd0.push_back({274, 3, 1, e.u16(6)});
    const std::vector<uint8_t> block = e.build();
    std::vector<uint8_t> cut = {0xFF, 0xD8, 0xFF, 0xE1};
    KXT_PutBe16(cut, (uint32_t)block.size() + 3);
    cut.insert(cut.end(), block.begin(), block.end());
    const std::vector<uint8_t> before = cut;
    EXPECT_EQ(KX_JpegOrientation(cut.data(), cut.size()), 0u);
    EXPECT_EQ(KX_JpegSetOrientation(&cut, 1), 0u);
    EXPECT_EQ(cut, before);
}

}  // namespace
