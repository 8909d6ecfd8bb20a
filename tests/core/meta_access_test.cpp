// EXIF and IPTC access: blocks built byte by byte, looked up through the
// wrappers; libexif's own option defaults, the raw mode's sizes, the GPS
// and orientation texts, IPTC occurrences and Latin-1 text, the Windows
// tags' UTF-16.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/log.h"
#include "core/memory.h"
#include "core/meta/exif_access.h"
#include "core/meta/into_blocks.h"
#include "core/meta/iptc_access.h"
#include "core/meta/text_encoding.h"
#include "core/meta/texts.h"
#include "core/object.h"
#include "meta_blocks.h"
#include "support/meta_bytes.h"
#include "support/testfiles.h"

namespace {

using namespace metatest;
using MetaAccessTest = CLocaleTest;

TEST_F(MetaAccessTest, GpsPositionsAndOrientationRenderAsText) {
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
        // The altitude is one rational, a height in metres.
        EXPECT_EQ(e.find(6, &t), 0u);
        EXPECT_EQ(t, "123.50 m");
        EXPECT_EQ(e.find(274, &t), 0u);
        EXPECT_EQ(t, "6");
        // The text must fit with its zero; a buffer of one byte holds none.
        EXPECT_EQ(e.find(2, &t, 10), 7u);
        EXPECT_EQ(e.find(274, &t, 1), 7u);
        EXPECT_EQ(e.find(305, &t), 5u);
    }
}

TEST_F(MetaAccessTest, WrongFormatForSpecialTagsGivesNoValue) {
    ExifBuilder b(false);
    b.ifd0.push_back({274, 2, 2, ascii("6")});
    b.gps.push_back({2, 2, 4, ascii("abc")});
    Exif e(b.build());
    std::string t;
    EXPECT_EQ(e.find(274, &t), 6u);
    EXPECT_EQ(e.find(2, &t), 6u);
    EXPECT_EQ(t, "");
}

TEST_F(MetaAccessTest, RawModeSizes) {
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

TEST_F(MetaAccessTest, UnknownTagsAreKeptAndNoEntriesAdded) {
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

TEST_F(MetaAccessTest, BlocksThatDoNotParseGiveError4) {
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

TEST_F(MetaAccessTest, IptcOccurrencesAndText) {
    // 0xE9 alone is not UTF-8: read as Latin-1.
    auto block = KXT_IptcBlock({{25, "first"}, {25, "second"}, {116, "(c) Ren\xE9"}, {80, "Ann\xC3\xA9"}, {5, ""}});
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
TEST_F(MetaAccessTest, OpenFromFiles) {
    const std::string dir = KXT_NewTempDir("/tmp/kxiptcXXXXXX");
    auto ps3 = KXT_IptcBlock({{80, "By line"}});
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

TEST_F(MetaAccessTest, IptcBlocksWithoutRecordsGiveError4) {
    auto good = KXT_IptcBlock({{25, "word"}});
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
TEST_F(MetaAccessTest, HandlesOpenedWithTheLogOpenCloseCleanly) {
    KXT_TraceLog trace(5);
    auto block = KXT_IptcBlock({{25, "word"}});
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

TEST_F(MetaAccessTest, MetaTextToUtf8NeverCutsACharacter) {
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
TEST_F(MetaAccessTest, GpsSummaryWhateverTheWorkBufferHeld) {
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

// The summary's altitude is a height in metres with its side of sea level
// (GPSAltitudeRef 1 below; 0 or none above); one without a usable value is
// left out. Latitude and longitude read as before.
TEST_F(MetaAccessTest, GpsSummaryAltitudeInMetresWithItsSide) {
    const std::string position = "GPS Lat 48.00\xC2\xB0 8.00' 54.37'' N Long 11.00\xC2\xB0 15.00' 0.00'' E ";
    struct Case {
        const char* name;
        bool position, date;
        int ref;  // -1: no GPSAltitudeRef
        uint32_t numerator, denominator;
        std::string want;
    };
    const Case cases[] = {
        {"no reference", true, false, -1, 63959, 100, position + "Alt 639.59 m "},
        {"above", true, true, 0, 63959, 100, position + "Alt 639.59 m  - 2024:05:06"},
        {"below", true, true, 1, 12, 1, position + "Alt 12.00 m below sea level  - 2024:05:06"},
        {"below, alone", false, false, 1, 1, 4, "GPS Alt 0.25 m below sea level "},
        {"no usable value", true, false, 1, 5, 0, position},
    };
    for (bool big : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (big ? " big-endian" : " little-endian"));
            ExifBuilder b(big);
            if (c.position) {
                b.gps.push_back({1, 2, 2, ascii("N")});
                b.gps.push_back({2, 5, 3, b.rationals({{48, 1}, {8, 1}, {5437, 100}})});
                b.gps.push_back({3, 2, 2, ascii("E")});
                b.gps.push_back({4, 5, 3, b.rationals({{11, 1}, {15, 1}, {0, 1}})});
            }
            if (c.ref >= 0) b.gps.push_back({5, 1, 1, {(uint8_t)c.ref}});
            b.gps.push_back({6, 5, 1, b.rationals({{c.numerator, c.denominator}})});
            if (c.date) b.gps.push_back({29, 2, 11, ascii("2024:05:06")});
            Exif e(b.build());
            ASSERT_NE(e.h, nullptr);
            std::vector<char> work(64, 0);
            EXPECT_EQ(KX_ExifGpsSummary(e.h, work.data(), (uint32_t)work.size()), c.want);
        }
    }
}

// The Windows tags (XPTitle, XPComment, XPAuthor) read as typed, a
// character beyond the first plane (a surrogate pair) included: as other
// programs write them (bytes of our own and exiftool's), and as our
// writer puts the record's texts in; an unpaired half reads as U+FFFD.
TEST_F(MetaAccessTest, WindowsTagsReadAsTyped) {
    const std::string emoji = "Sky \xF0\x9F\x8C\x85 at dusk";                   // U+1F305
    const std::string bmp = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 \xE6\x9D\xB1\xE4\xBA\xAC";  // Grüße – 東京
    ExifBuilder b(true);
    const std::vector<uint8_t> title = KXT_Utf16Le(u"A\xD800" u"B"), comment = KXT_Utf16Le(u"Sky \U0001F305 at dusk");
    const std::vector<uint8_t> author = KXT_Utf16Le(u"Gr\u00FC\u00DF" u"e \u2013 \u6771\u4EAC");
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
    ASSERT_TRUE(KXT_HaveTools({"convert", "exiftool"}));
    const std::string dir = KXT_NewTempDir("/tmp/kxxpXXXXXX"), byPillow = dir + "/pillow.jpg", byExiftool = dir + "/exiftool.jpg";
    const std::string pillow = "/usr/bin/python3 -c \"from PIL import Image\n"
                               "e = Image.Exif()\n"
                               "e[0x9C9C] = 'Sky \\U0001F305 at dusk'.encode('utf-16-le') + bytes(2)\n"
                               "Image.new('RGB', (8, 8)).save('" + byPillow + "', exif=e.tobytes())\"";
    const std::vector<int> ran = KXT_RunEach({pillow, "convert -size 8x8 xc:gray " + byExiftool});
    ASSERT_EQ(ran[0], 0) << "Pillow did not write its file: /usr/bin/python3 with PIL missing? (./test.sh installs python3-pil: tools/deps.sh)";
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

// A reader's bound on the EXIF block (a PNG's raw profile): the block
// with the whole texts where it fits; else each changed text cut to one
// length that lets the block fit, where a character begins, the smaller
// bound holding beside a JPEG marker's; and where even the block without
// the texts passes the bound, the new texts whole rather than the old.
TEST_F(MetaAccessTest, ReadersBoundOnTheExifBlock) {
    const std::string filler(2000, 'x');
    std::string text;
    for (int i = 0; i < 1500; ++i) text += i < 1000 ? "a" : "\xE2\x82\xAC";  // 1000 ASCII, 500 three-byte characters
    ExifBuilder b(true);
    b.ifd0.push_back({271, 2, 10, ascii("Kaxon5Cam")});
    b.ifd0.push_back({270, 2, 4, ascii("Old")});
    b.ifd0.push_back({305, 2, (uint32_t)filler.size() + 1, ascii(filler.c_str())});
    const std::vector<uint8_t> block = b.build();
    ASSERT_LT(block.size(), 2200u);
    struct Row {
        const char* name;
        uint32_t bound, flags;
        bool cut;
    };
    const Row rows[] = {
        {"no bound", 0, 0, false},
        {"room for the whole text", 8000, 0, false},
        {"room for part of it", 3000, 0, true},
        {"smaller than a JPEG marker", 3000, KXMETAINTO_JPEGMARKERS, true},
        {"too small even without it", 1000, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        KXOSpecialInfo info = {};
        info.Version = 1;
        info.Exif = const_cast<uint8_t*>(block.data());
        info.ExifSize = (uint32_t)block.size();
        info.Anno = const_cast<char*>(text.c_str());
        KXMetaBlockLimits limits;
        limits.Exif = r.bound;
        KXMetaTextBlocks made;
        ASSERT_EQ(KX_MetaTextsIntoBlocks(&info, info.Exif, info.ExifSize, r.flags, &made, limits), 0u);
        ASSERT_NE(made.Exif, nullptr);
        EXPECT_EQ(made.Shortened, r.cut);
        KXMetaTexts back;
        KX_MetaTextsFromBlocks(made.Exif, made.ExifSize, nullptr, 0, &back);
        const std::string& said = back.Text[KXMETATEXT_ANNO];
        if (!r.cut) {
            EXPECT_EQ(said, text);
            continue;
        }
        EXPECT_LE(made.ExifSize, r.bound);
        EXPECT_GT(said.size(), 500u);
        EXPECT_LT(said.size(), text.size());
        EXPECT_EQ(text.compare(0, said.size(), said), 0);
        EXPECT_NE((unsigned char)text[said.size()] & 0xC0, 0x80u);
    }
}

}  // namespace
