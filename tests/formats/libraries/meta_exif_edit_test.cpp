// Texts edited in the overview and saved as JPEG change only their own
// entries of the camera's EXIF block: the maker note keeps every value
// exiftool and exiv2 read from it (real Apple, Olympus and Canon ones, and
// hand-made Canon-style ones whose offsets count from the TIFF header, in
// both byte orders), the file gains no warning, and the texts read back as
// edited, in exiftool and in our reader; a cleared text leaves nothing
// exiftool reads, nor its bytes.
#include <algorithm>
#include <set>

#include "meta_exif_helpers.h"
#include "meta_writer_helpers.h"

namespace {

using namespace exiftest;
using metatest::ExiftoolWarnings;
using metatest::Text;
using metatest::Value;

// The record's texts as a row sets them: null keeps the loaded one, ""
// clears it.
struct Texts {
    const char* anno;
    const char* auth;
    const char* copy;
    const char* name;
};

// Each photo gets one text edited, all four, a text and the orientation,
// and (from the file with all four) a text cleared; each saved JPEG holds
// the maker note exiftool and exiv2 read from the photo (exiv2 reads a
// note in the block's byte order: neither Canon's little-endian note in a
// big-endian block nor Apple's), with no warning or complaint the photo
// did not have, and the texts as edited.
TEST(MetaExifEdit, TextEditsKeepTheMakerNote) {
    ASSERT_TRUE(KXT_HaveTools({"exiftool", "exiv2"}));
    struct Photo {
        const char* name;
        std::string path;
        bool exiv2Reads;  // exiv2 reads its maker note
    };
    std::vector<Photo> photos = {{"Apple", Fixture("makernote-apple.jpg"), false},
                                 {"Olympus", Fixture("makernote-olympus.jpg"), true},
                                 {"Canon", Fixture("makernote-canon.jpg"), false},
                                 {"Canon-style big-endian", jfiftest::TempPath("exif_canon_mm.jpg"), false},
                                 {"Canon-style little-endian", jfiftest::TempPath("exif_canon_ii.jpg"), true}};
    for (bool big : {true, false}) {
        const std::vector<uint8_t> block = CanonStyleBlock(big);
        ASSERT_TRUE(jfiftest::WriteLibjpeg(photos[big ? 3 : 4].path, 16, 8, 3, JCS_YCbCr, [&](j_compress_ptr c) {
            jpeg_write_marker(c, JPEG_APP0 + 1, block.data(), (unsigned)block.size());
        }));
    }
    struct Row {
        const char* name;
        Texts texts;
        uint32_t orientation;  // 0: as loaded
        bool fromAllFour;      // edits the file the second row saved
    };
    const Row rows[] = {
        {"one text", {"A new caption", nullptr, nullptr, nullptr}, 0, false},
        {"all four", {"L\xC3\xA9gende \xE2\x80\x93 neu", "Zo\xC3\xAB Author", "(c) 2024 Zo\xC3\xAB", "Sea view"}, 0, false},
        {"a text and the orientation", {"Turned caption", nullptr, nullptr, nullptr}, 6, false},
        {"a text cleared", {nullptr, "", nullptr, nullptr}, 0, true},
    };
    struct Saved {
        const Photo* photo;
        const Row* row;
        std::string path;
        std::string expect[4];  // the record's texts
    };
    std::vector<Saved> saved;
    for (const Photo& p : photos) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(p.name) + ", " + r.name);
            const std::string source = r.fromAllFour ? saved[saved.size() - 2].path : p.path;
            jfiftest::Jfif loaded;
            ASSERT_EQ(loaded.Load(source, true), KXERR_NONE);
            KXOSpecialInfo info = *loaded.obj.GetSpecialInfo();
            ASSERT_NE(info.Exif, nullptr);
            const char* const* set[] = {&r.texts.anno, &r.texts.auth, &r.texts.copy, &r.texts.name};
            char** field[] = {&info.Anno, &info.Auth, &info.Copy, &info.Name};
            for (int i = 0; i < 4; ++i)
                if (*set[i]) *field[i] = const_cast<char*>(*set[i]);
            if (r.orientation) info.Orientation = r.orientation;
            Saved s{&p, &r, jfiftest::TempPath("exif_edit_" + std::to_string(saved.size()) + ".jpg"), {}};
            for (int i = 0; i < 4; ++i) s.expect[i] = Text(*field[i]);
            jfiftest::Jfif writer;
            ASSERT_EQ(writer.Save(loaded.Image(), s.path, &info), KXERR_NONE);
            saved.push_back(s);
        }
    }
    // Per file: the maker note's values, the warnings, the texts.
    auto reads = [](const std::string& path) {
        return std::vector<std::string>{"-G1 -a -s -n -MakerNotes:all " + path, "-validate -warning -a -s " + path,
                                        "-G1 -a -s -n -charset exif=utf8 -EXIF:all " + path};
    };
    std::vector<std::string> commands;
    for (const Photo& p : photos) {
        const auto r = reads(p.path);
        commands.insert(commands.end(), r.begin(), r.end());
    }
    for (const Saved& s : saved) {
        const auto r = reads(s.path);
        commands.insert(commands.end(), r.begin(), r.end());
    }
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(commands);
    std::vector<std::string> exiv2Files;
    for (const Photo& p : photos) exiv2Files.push_back(p.path);
    for (const Saved& s : saved) exiv2Files.push_back(s.path);
    const std::vector<metatest::Exiv2Notes> exiv2 = metatest::Exiv2Reads(exiv2Files);
    for (size_t i = 0; i < saved.size(); ++i) {
        const Saved& s = saved[i];
        SCOPED_TRACE(std::string(s.photo->name) + ", " + s.row->name);
        const size_t photo = (size_t)(s.photo - photos.data());
        EXPECT_EQ(metatest::Exiv2NotesDiffer(exiv2[photo], exiv2[photos.size() + i], s.photo->exiv2Reads), "");
        const size_t from = photo * 3, to = (photos.size() + i) * 3;
        const std::string& makerNote = runs[from].out;
        EXPECT_GE(std::count(makerNote.begin(), makerNote.end(), '\n'), 5) << makerNote;
        EXPECT_EQ(runs[to].out, makerNote);
        const std::set<std::string> before = ExiftoolWarnings(runs[from + 1].out), after = ExiftoolWarnings(runs[to + 1].out);
        for (const std::string& w : after) EXPECT_TRUE(before.count(w)) << "new warning: " << w;
        const auto tags = KXT_ExiftoolTags(runs[to + 2].out);
        const Texts& r = s.row->texts;
        if (r.anno) {
            EXPECT_EQ(Value(tags, "IFD0:ImageDescription"), r.anno) << runs[to + 2].out;
        }
        if (r.copy) {
            EXPECT_EQ(Value(tags, "IFD0:Copyright"), r.copy) << runs[to + 2].out;
        }
        if (r.name) {
            EXPECT_EQ(Value(tags, "IFD0:DocumentName"), r.name) << runs[to + 2].out;
        }
        if (r.auth) {
            EXPECT_EQ(Value(tags, "IFD0:Artist"), *r.auth ? r.auth : "(none)") << runs[to + 2].out;
        }
        EXPECT_EQ(Value(tags, "IFD0:Orientation"), s.row->orientation ? "6" : "1") << runs[to + 2].out;
        if (s.row->fromAllFour) {
            // Nothing reads the cleared author, and its bytes are gone.
            const std::string old = rows[1].texts.auth;
            EXPECT_EQ(runs[to + 2].out.find(old), std::string::npos) << runs[to + 2].out;
            const std::string bytes = KXT_ReadFile(s.path);
            EXPECT_EQ(bytes.find(old), std::string::npos);
        }
        // Our reader gives the texts the record had.
        jfiftest::Jfif back;
        ASSERT_EQ(back.Load(s.path, true), KXERR_NONE);
        const KXOSpecialInfo* info = back.obj.GetSpecialInfo();
        // (A cleared author gives way to the camera model.)
        EXPECT_EQ(Text(info->Anno), s.expect[0]);
        if (!r.auth || *r.auth) {
            EXPECT_EQ(Text(info->Auth), s.expect[1]);
        }
        EXPECT_EQ(Text(info->Copy), s.expect[2]);
        EXPECT_EQ(Text(info->Name), s.expect[3]);
    }
    for (const Saved& s : saved) remove(s.path.c_str());
    remove(photos[3].path.c_str());
    remove(photos[4].path.c_str());
}

// An EXIF block whose first directory lies behind other data (as an edit
// that grows it leaves it), in both byte orders, with a text edited: a
// TIFF takes that directory's entries into its main one, the EXIF
// directory's behind it, and the edited text.
TEST(MetaExifEdit, TiffTakesTheFirstDirectoryWhereTheHeaderSays) {
    ASSERT_TRUE(KXT_HaveTool("exiftool")) << "exiftool missing";
    std::vector<std::string> paths;
    for (bool big : {true, false}) {
        TiffBytes t = TiffBytes::Header(big, 24);
        const auto ifd0 = PutDirectory(t, {{271, 2, 13, Ascii("Kaxon5 Maker")}, {34665, 4, 1, {0, 0, 0, 0}}});
        t.set32(ifd0[1], t.next());
        PutDirectory(t, {{33434, 5, 1, t.rational(1, 250)}});
        std::vector<uint8_t> block = t.exifBlock();
        KXOSpecialInfo info = {};
        info.Version = 1;
        info.Exif = block.data();
        info.ExifSize = (uint32_t)block.size();
        info.Anno = const_cast<char*>("A caption");
        const pngtest::Buffer picture = jfiftest::MakeRgb(16, 8);
        paths.push_back(jfiftest::TempPath(big ? "exif_first_mm.tif" : "exif_first_ii.tif"));
        tifftest::Tiff writer;
        ASSERT_EQ(writer.Save(picture.get(), paths.back(), &info, 1), KXERR_NONE);
    }
    std::vector<std::string> reads;
    for (const std::string& p : paths) reads.push_back("-G1 -a -s " + p);
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(reads);
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        const auto tags = KXT_ExiftoolTags(runs[i].out);
        EXPECT_EQ(Value(tags, "IFD0:Make"), "Kaxon5 Maker") << runs[i].out;
        EXPECT_EQ(Value(tags, "IFD0:ImageDescription"), "A caption") << runs[i].out;
        EXPECT_EQ(Value(tags, "ExifIFD:ExposureTime"), "1/250") << runs[i].out;
        remove(paths[i].c_str());
    }
}

}  // namespace
