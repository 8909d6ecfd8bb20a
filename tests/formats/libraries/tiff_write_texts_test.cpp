// The texts of a TIFF "V6.0" whose record took them from its EXIF block,
// unedited: our reader, which reads the texts from the main directory's
// tags alone, gives each back, and a main-directory tag of the block's
// that says a text keeps its bytes. And a TIFF saved from a photo and
// saved again from itself keeps the four texts in its first directory,
// whichever blocks the photo had.
#include <tiffio.h>

#include "meta_exif_helpers.h"
#include "meta_writer_helpers.h"
#include "support/meta_bytes.h"
#include "support/record_texts.h"
#include "tiff_helpers.h"

namespace {

using exiftest::Ascii;
using exiftest::Item;
using exiftest::PutDirectory;
using exiftest::TiffBytes;

std::vector<uint8_t> Comment(const char* code, const std::vector<uint8_t>& text) {
    return KXT_Joined({std::span(reinterpret_cast<const uint8_t*>(code), 8), text});
}

// A little-endian EXIF block: the first directory and, when given, an
// EXIF directory behind it.
std::vector<uint8_t> Block(const std::vector<Item>& first, const std::vector<Item>& exifDir) {
    TiffBytes t = TiffBytes::Header(false);
    std::vector<Item> items = first;
    if (!exifDir.empty()) items.push_back({34665, 4, 1, {0, 0, 0, 0}});
    const std::vector<size_t> fields = PutDirectory(t, items);
    if (!exifDir.empty()) {
        t.set32(fields.back(), t.next());
        PutDirectory(t, exifDir);
    }
    return t.exifBlock();
}

// An entry of bytes (types 1, 2 and 7), its count their number.
Item Bytes(uint16_t tag, uint16_t type, const std::vector<uint8_t>& value) { return {tag, type, (uint32_t)value.size(), value}; }

TEST(TiffWriteTexts, TextsTheExifBlockGaveComeBack) {
    const std::vector<uint8_t> snowman = Comment("UNICODE\0", KXT_Utf16Le(u"Gr\u00fc\u00dfe \u2603"));
    const std::vector<uint8_t> oldComment = Comment("ASCII\0\0\0", Ascii("Old comment"));
    const char* const greeting = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\x83";
    struct Row {
        const char* name;
        std::vector<Item> first, exifDir;
        const char* record[4];  // Anno, Auth, Copy, Name as the block gives them ("": none)
        const char* back[4];    // as our reader gives them from the file
        const char* main[4];    // the main directory's 270, 315, 33432, 269 (null: none)
    };
    const Row rows[] = {
        {"UNICODE UserComment", {Bytes(271, 2, Ascii("Cam"))}, {Bytes(37510, 7, snowman)},
         {greeting, "", "", ""}, {greeting, "", "", ""}, {greeting, nullptr, nullptr, nullptr}},
        {"XP comment, author and title",
         {Bytes(40091, 1, KXT_Utf16Le(u"Dusk")), Bytes(40092, 1, KXT_Utf16Le(u"Sky \U0001F305")),
          Bytes(40093, 1, KXT_Utf16Le(u"Zo\u00eb Roe"))},
         {},
         {"Sky \xF0\x9F\x8C\x85", "Zo\xC3\xAB Roe", "", "Dusk"},
         {"Sky \xF0\x9F\x8C\x85", "Zo\xC3\xAB Roe", "", "Dusk"},
         {"Sky \xF0\x9F\x8C\x85", "Zo\xC3\xAB Roe", nullptr, "Dusk"}},
        // The record's annotation is the comment (read first); the
        // camera's description stays, in its Latin-1, and our reader gives
        // it then.
        {"camera's description beside a comment", {Bytes(270, 2, Ascii("Caf\xE9 sign"))},
         {Bytes(37510, 7, oldComment)},
         {"Old comment", "", "", ""}, {"Caf\xC3\xA9 sign", "", "", ""}, {"Caf\xE9 sign", nullptr, nullptr, nullptr}},
        // TIFF readers take the photographer's part, which is blank: the
        // record's copyright, the editor's, takes the tag.
        {"editor's copyright alone", {Bytes(33432, 2, {' ', 0, 'E', 'd', ' ', 'B', 'o', 'b', 0})}, {},
         {"", "", "Ed Bob", ""}, {"", "", "Ed Bob", ""}, {nullptr, nullptr, "Ed Bob", nullptr}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> block = Block(r.first, r.exifDir);
        KXOSpecialInfo info = {};
        info.Version = 1;
        info.Exif = block.data();
        info.ExifSize = (uint32_t)block.size();
        KXT_BlockTexts given;
        given.Fill(&info);
        for (uint32_t t = 0; t < 4; ++t) ASSERT_EQ(given.Text[t], r.record[t]) << t;

        const std::string path = tifftest::TempPath("exiftexts.tif");
        tifftest::Buffer img = tifftest::MakeImage(24, 4, 2);
        tifftest::Tiff w;
        ASSERT_EQ(w.Save(img.get(), path, &info, 1), KXERR_NONE);

        tifftest::Tiff back;
        ASSERT_EQ(back.Load(path, true), KXERR_NONE);
        const KXOSpecialInfo* read = back.obj.GetSpecialInfo();
        ASSERT_NE(read, nullptr);
        const char* const got[4] = {read->Anno, read->Auth, read->Copy, read->Name};
        for (uint32_t t = 0; t < 4; ++t) EXPECT_STREQ(got[t] ? got[t] : "", r.back[t]) << t;

        // (libtiff knows no Windows tags and says so.)
        const TIFFErrorHandler warnings = TIFFSetWarningHandler(nullptr);
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        TIFFSetWarningHandler(warnings);
        ASSERT_NE(tif, nullptr);
        static const uint32_t tags[4] = {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_ARTIST, TIFFTAG_COPYRIGHT,
                                         TIFFTAG_DOCUMENTNAME};
        for (int t = 0; t < 4; ++t) {
            char* text = nullptr;
            const bool held = TIFFGetField(tif, tags[t], &text) == 1;
            EXPECT_EQ(held, r.main[t] != nullptr) << tags[t];
            if (held && r.main[t]) {
                EXPECT_STREQ(text, r.main[t]) << tags[t];
            }
        }
        TIFFClose(tif);
        remove(path.c_str());
    }
}

// A photo's texts saved as TIFF "V6.0", the file opened and saved again
// as "V6.0": the second file's first directory says the four texts, where
// libtiff, ImageMagick and file managers read them, whether IPTC records
// beside (or instead of) the EXIF block say them too, with XMP or
// without, edited or not. exiftool and exiv2 read them there, with no
// warning or complaint the first file did not get, libtiff reads them and
// so does our reader.
TEST(TiffWriteTexts, FirstDirectoryKeepsTheTextsSavedTwice) {
    ASSERT_TRUE(KXT_HaveTools({"convert", "exiftool", "exiv2"}));
    const std::string exifTexts = "-Make=Kaxon5Cam -EXIF:ImageDescription=Harbour '-EXIF:Artist=Ann Roe' "
                                  "'-EXIF:Copyright=(c) Ann Roe' '-EXIF:DocumentName=Harbour view' ";
    const std::string iptcTexts = "-IPTC:Caption-Abstract=Harbour '-IPTC:By-line=Ann Roe' '-IPTC:CopyrightNotice=(c) Ann Roe' "
                                  "'-IPTC:ObjectName=Harbour view' -IPTC:Keywords=sea ";
    const std::string xmpTexts = "-XMP-dc:Description=Harbour '-XMP-dc:Creator=Ann Roe' '-XMP-dc:Rights=(c) Ann Roe' "
                                 "'-XMP-dc:Title=Harbour view' ";
    const std::vector<std::string> photos = metatest::TaggedPictures(
        "convert -size 16x8 gradient:red-blue -strip",
        {{"twice_exif_iptc.jpg", exifTexts + iptcTexts + xmpTexts},
         {"twice_iptc.jpg", iptcTexts},
         {"twice_exif_xmp.jpg", exifTexts + xmpTexts},
         {"twice_plain.jpg", "-Make=Kaxon5Cam"}});
    for (const std::string& p : photos) ASSERT_FALSE(p.empty());
    enum Photo { ExifIptcXmp, IptcOnly, ExifXmp, Plain };
    const char* const photoTexts[4] = {"Harbour", "Ann Roe", "(c) Ann Roe", "Harbour view"};
    const char* const newTexts[4] = {"New caption", "New author", "(c) New", "New name"};
    struct Row {
        const char* name;
        Photo photo;
        bool edited;
    };
    const Row rows[] = {{"EXIF, IPTC and XMP, unedited", ExifIptcXmp, false},
                        {"EXIF, IPTC and XMP, edited", ExifIptcXmp, true},
                        {"IPTC alone, unedited", IptcOnly, false},
                        {"IPTC alone, edited", IptcOnly, true},
                        {"EXIF and XMP, unedited", ExifXmp, false},
                        {"no texts, edited", Plain, true}};
    std::vector<std::string> firsts, seconds;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        jfiftest::Jfif source;
        ASSERT_EQ(source.Load(photos[r.photo], true), KXERR_NONE);
        KXOSpecialInfo info = *source.obj.GetSpecialInfo();
        char** fields[4] = {&info.Anno, &info.Auth, &info.Copy, &info.Name};
        for (int t = 0; t < 4; ++t) {
            if (r.edited) *fields[t] = const_cast<char*>(newTexts[t]);
            ASSERT_STREQ(*fields[t], r.edited ? newTexts[t] : photoTexts[t]);
        }
        firsts.push_back(tifftest::TempPath("twice_first" + std::to_string(firsts.size()) + ".tif"));
        seconds.push_back(tifftest::TempPath("twice_second" + std::to_string(seconds.size()) + ".tif"));
        tifftest::Tiff first;
        ASSERT_EQ(first.Save(source.Image(), firsts.back(), &info, 1), KXERR_NONE);
        tifftest::Tiff opened;
        ASSERT_EQ(opened.Load(firsts.back(), true), KXERR_NONE);
        tifftest::Tiff second;
        ASSERT_EQ(second.Save(opened.Image(), seconds.back(), opened.obj.GetSpecialInfo(), 1), KXERR_NONE);
    }
    std::vector<std::string> reads, files;
    for (size_t i = 0; i < std::size(rows); ++i) {
        reads.push_back("-a -G1 -s -IFD0:ImageDescription -IFD0:Artist -IFD0:Copyright -IFD0:DocumentName " + seconds[i]);
        reads.push_back("-validate -warning -a -s " + firsts[i]);
        reads.push_back("-validate -warning -a -s " + seconds[i]);
        files.push_back(firsts[i]);
        files.push_back(seconds[i]);
    }
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(reads);
    const std::vector<metatest::Exiv2Run> exiv2 = metatest::Exiv2Pa(files);
    static const char* const exiftoolTags[4] = {"IFD0:ImageDescription", "IFD0:Artist", "IFD0:Copyright", "IFD0:DocumentName"};
    static const char* const exiv2Keys[4] = {"Exif.Image.ImageDescription", "Exif.Image.Artist", "Exif.Image.Copyright",
                                            "Exif.Image.DocumentName"};
    static const uint32_t libtiffTags[4] = {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_ARTIST, TIFFTAG_COPYRIGHT, TIFFTAG_DOCUMENTNAME};
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        const char* const* texts = r.edited ? newTexts : photoTexts;
        const auto tags = KXT_ExiftoolTags(runs[3 * i].out);
        const std::map<std::string, std::string> keys = [&] {
            std::map<std::string, std::string> k;
            std::istringstream in(exiv2[2 * i + 1].out);
            for (std::string line; std::getline(in, line);) {
                std::istringstream columns(line);
                std::string key, type, count, value;
                columns >> key >> type >> count;
                std::getline(columns >> std::ws, value);
                k[key] = value;
            }
            return k;
        }();
        for (int t = 0; t < 4; ++t) {
            EXPECT_EQ(metatest::Value(tags, exiftoolTags[t]), texts[t]) << runs[3 * i].out;
            const auto it = keys.find(exiv2Keys[t]);
            EXPECT_EQ(it == keys.end() ? "(none)" : it->second, texts[t]) << exiv2Keys[t];
        }
        const std::set<std::string> before = metatest::ExiftoolWarnings(runs[3 * i + 1].out);
        for (const std::string& w : metatest::ExiftoolWarnings(runs[3 * i + 2].out))
            EXPECT_TRUE(before.count(w) || metatest::TiffWritersOwnWarning(w)) << "new warning: " << w;
        const metatest::Exiv2Run &e1 = exiv2[2 * i], &e2 = exiv2[2 * i + 1];
        EXPECT_EQ(e2.status, e1.status) << e2.err;
        EXPECT_EQ(e2.err, e1.err);

        TIFF* tif = TIFFOpen(seconds[i].c_str(), "r");
        ASSERT_NE(tif, nullptr);
        for (int t = 0; t < 4; ++t) {
            char* text = nullptr;
            EXPECT_EQ(TIFFGetField(tif, libtiffTags[t], &text), 1) << libtiffTags[t];
            EXPECT_STREQ(text ? text : "", texts[t]) << libtiffTags[t];
        }
        TIFFClose(tif);
        tifftest::Tiff back;
        ASSERT_EQ(back.Load(seconds[i], true), KXERR_NONE);
        const KXOSpecialInfo* read = back.obj.GetSpecialInfo();
        const char* const got[4] = {read->Anno, read->Auth, read->Copy, read->Name};
        for (int t = 0; t < 4; ++t) EXPECT_STREQ(got[t] ? got[t] : "", texts[t]) << t;
        remove(firsts[i].c_str());
        remove(seconds[i].c_str());
    }
    for (const std::string& p : photos) remove(p.c_str());
}

}  // namespace
