// The texts of a TIFF "V6.0" whose record took them from its EXIF block,
// unedited: our reader, which reads the texts from the main directory's
// tags alone, gives each back, and a main-directory tag of the block's
// that says a text keeps its bytes.
#include <tiffio.h>

#include "meta_exif_helpers.h"
#include "support/meta_bytes.h"
#include "support/record_texts.h"
#include "tiff_helpers.h"

namespace {

using exiftest::Ascii;
using exiftest::Item;
using exiftest::PutDirectory;
using exiftest::TiffBytes;

std::vector<uint8_t> Comment(const char* code, const std::vector<uint8_t>& text) {
    std::vector<uint8_t> v(code, code + 8);
    v.insert(v.end(), text.begin(), text.end());
    return v;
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

}  // namespace
