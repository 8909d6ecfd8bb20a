// Long edited texts never cost other data and never leave the old text: a
// JPEG makes room in its EXIF block by leaving out the thumbnail, and only
// then cuts a text at a character boundary to what its marker holds, in
// every block, keeping the blocks' other values (keywords), and says so; a
// TIFF, which has no such limit, keeps the whole text and the EXIF and GPS
// directories of a big-endian block. exiftool reads the files, and so does
// our reader.
#include <set>

#include "meta_exif_helpers.h"
#include "meta_writer_helpers.h"

namespace {

using namespace exiftest;
using metatest::Caption;
using metatest::CutAtCharacter;
using metatest::Text;
using metatest::Value;

// exiftool's warnings but the minor one on a caption longer than IPTC's
// recommended 2000 bytes: the length is the user's.
std::set<std::string> Warnings(const std::string& out) {
    std::set<std::string> w = metatest::ExiftoolWarnings(out);
    std::erase_if(w, [](const std::string& v) { return v.rfind("[minor] IPTC Caption-Abstract too long", 0) == 0; });
    return w;
}

// Where exiftool's lines still say one of the photo's old captions (or,
// with authors, its old authors too).
std::string OldText(const std::string& out, bool authors) {
    for (const char* old : {"Old description", "Old comment", "Old caption", "Old xmp description", "Old artist",
                            "Old byline", "Old xmp creator"}) {
        if (!authors && strstr(old, "description") == nullptr && strstr(old, "comment") == nullptr &&
            strstr(old, "caption") == nullptr)
            continue;
        const size_t at = out.find(old);
        if (at != std::string::npos) return out.substr(out.rfind('\n', at) + 1, 120);
    }
    return "";
}

// A camera photo made by ImageMagick and tagged by exiftool, whose EXIF,
// IPTC and XMP hold old texts beside other values; empty when a tool failed.
std::string Photo(const std::string& name, const std::string& extra) {
    return metatest::TaggedPictures(
        "convert -size 16x8 gradient:red-blue -strip",
        {{name + ".jpg",
          "-Make=Kaxon5Cam -Model=KX-1 '-DateTimeOriginal=2024:05:06 07:08:09' -ExposureTime=0.004 "
          "-GPSLatitude=48.5 -GPSLatitudeRef=N '-EXIF:ImageDescription=Old description' '-EXIF:UserComment=Old comment' "
          "'-EXIF:Artist=Old artist' '-IPTC:Caption-Abstract=Old caption' '-IPTC:By-line=Old byline' -IPTC:Keywords=sky "
          "-IPTC:Keywords=sea '-XMP-dc:Description=Old xmp description' '-XMP-dc:Creator=Old xmp creator' "
          "-XMP-dc:Subject=sky " + extra}})[0];
}

// What a save of a photo with an edited record left: exiftool's tags, its
// warnings beside the photo's, our reader's caption and author.
struct Saved {
    uint32_t code = 99, warning = 99;
    std::map<std::string, std::vector<std::string>> tags;
    std::string out;
    std::set<std::string> warnings, photoWarnings;
    std::string anno, auth;
};
Saved SaveJpeg(const std::string& photo, const std::string& path, const char* anno, const char* auth) {
    Saved s;
    jfiftest::Jfif source;
    EXPECT_EQ(source.Load(photo, true), KXERR_NONE);
    KXOSpecialInfo info = *source.obj.GetSpecialInfo();
    if (anno) info.Anno = const_cast<char*>(anno);
    if (auth) info.Auth = const_cast<char*>(auth);
    jfiftest::Jfif writer;
    s.code = writer.Save(source.Image(), path, &info);
    s.warning = writer.obj.SaveWarning;
    const std::vector<KXT_ExiftoolRun> runs =
        KXT_ExiftoolRuns({"-a -G1 -s -charset exif=utf8 " + path, "-validate -warning -a -s " + path,
                          "-validate -warning -a -s " + photo});
    s.out = runs[0].out;
    s.tags = KXT_ExiftoolTags(runs[0].out);
    s.warnings = Warnings(runs[1].out);
    s.photoWarnings = Warnings(runs[2].out);
    jfiftest::Jfif back;
    EXPECT_EQ(back.Load(path, true), KXERR_NONE);
    if (const KXOSpecialInfo* b = back.obj.GetSpecialInfo()) {
        s.anno = Text(b->Anno);
        s.auth = Text(b->Auth);
    }
    return s;
}

// A 16 KB caption and a new author for a photo whose EXIF holds a 51 KB
// thumbnail: the thumbnail makes room, and every block says the new texts
// whole, none the old ones.
TEST(MetaExifLong, ThumbnailMakesRoomForALongCaption) {
    if (!KXT_HaveTool("convert") || !KXT_HaveTool("exiftool")) GTEST_SKIP() << "convert or exiftool missing";
    const std::string thumb = jfiftest::TempPath("long_thumb.jpg");
    ASSERT_EQ(KXT_RunEach({"convert -seed 7 -size 175x175 xc: +noise Random -quality 90 " + thumb}), std::vector<int>({0}));
    ASSERT_GT(KXT_ReadBytes(thumb).size(), 45000u);
    const std::string photo = Photo("long_thumb_photo", "'-ThumbnailImage<=" + thumb + "'");
    remove(thumb.c_str());
    ASSERT_FALSE(photo.empty());
    const std::string caption = Caption(8000, 4000), author = "New author";
    ASSERT_EQ(caption.size(), 16000u);
    const std::string path = jfiftest::TempPath("long_thumb_saved.jpg");
    const Saved s = SaveJpeg(photo, path, caption.c_str(), author.c_str());
    ASSERT_EQ(s.code, KXERR_NONE);
    EXPECT_EQ(s.warning, 0u);
    EXPECT_EQ(OldText(s.out, true), "");
    for (const char* tag : {"IFD0:ImageDescription", "ExifIFD:UserComment", "IPTC:Caption-Abstract", "XMP-dc:Description"})
        EXPECT_TRUE(Value(s.tags, tag) == caption) << tag;
    for (const char* tag : {"IFD0:Artist", "IPTC:By-line", "XMP-dc:Creator"}) EXPECT_EQ(Value(s.tags, tag), author) << tag;
    EXPECT_EQ(Value(s.tags, "IFD1:ThumbnailImage"), "(none)");
    EXPECT_EQ(Value(s.tags, "IPTC:Keywords"), "sky, sea");
    EXPECT_EQ(Value(s.tags, "XMP-dc:Subject"), "sky");
    EXPECT_EQ(Value(s.tags, "ExifIFD:DateTimeOriginal"), "2024:05:06 07:08:09");
    EXPECT_NE(Value(s.tags, "GPS:GPSLatitude"), "(none)");
    for (const std::string& w : s.warnings) EXPECT_TRUE(s.photoWarnings.count(w)) << "new warning: " << w;
    EXPECT_TRUE(s.anno == caption);
    EXPECT_EQ(s.auth, author);
    remove(path.c_str());
    remove(photo.c_str());
}

// A 70,000-character caption: each block (EXIF, IPTC, XMP) says as much of
// it as its marker holds, cut at a character boundary, keeps its other
// values (the keywords), and the save says it shortened a text; the log
// says where.
TEST(MetaExifLong, CaptionTooLongForAMarkerIsCutInEveryBlock) {
    if (!KXT_HaveTool("convert") || !KXT_HaveTool("exiftool")) GTEST_SKIP() << "convert or exiftool missing";
    const std::string photo = Photo("long_cut_photo", "");
    ASSERT_FALSE(photo.empty());
    const std::string caption = Caption(70000, 30000);
    const std::string path = jfiftest::TempPath("long_cut_saved.jpg");
    KXT_TraceLog trace(2);
    const Saved s = SaveJpeg(photo, path, caption.c_str(), nullptr);
    ASSERT_EQ(s.code, KXERR_NONE);
    EXPECT_NE(s.warning, 0u);
    EXPECT_EQ(OldText(s.out, false), "");
    // Each marker is filled to near its 64 KB: IPTC and XMP hold one copy,
    // EXIF two (the description, and the comment in UTF-16).
    const struct {
        const char* tag;
        size_t least;
    } cuts[] = {{"IFD0:ImageDescription", 20000}, {"ExifIFD:UserComment", 20000}, {"IPTC:Caption-Abstract", 60000},
                {"XMP-dc:Description", 60000}};
    for (const auto& c : cuts) {
        const std::string v = Value(s.tags, c.tag);
        EXPECT_GE(v.size(), c.least) << c.tag;
        EXPECT_LT(v.size(), caption.size()) << c.tag;
        EXPECT_TRUE(CutAtCharacter(v, caption)) << c.tag << " ends " << v.substr(v.size() > 8 ? v.size() - 8 : 0);
    }
    EXPECT_EQ(Value(s.tags, "IPTC:Keywords"), "sky, sea");
    EXPECT_EQ(Value(s.tags, "XMP-dc:Subject"), "sky");
    EXPECT_EQ(Value(s.tags, "ExifIFD:DateTimeOriginal"), "2024:05:06 07:08:09");
    for (const std::string& w : s.warnings) EXPECT_TRUE(s.photoWarnings.count(w)) << "new warning: " << w;
    EXPECT_TRUE(CutAtCharacter(s.anno, caption));
    EXPECT_GE(s.anno.size(), 60000u);
    EXPECT_NE(trace.lines().find("shortened"), std::string::npos);
    remove(path.c_str());
    remove(photo.c_str());
}

// The same caption and a new copyright (which the first directory gains)
// into a TIFF from a big-endian EXIF block: whole, in the description and
// the EXIF comment, beside the EXIF and GPS directories.
TEST(MetaExifLong, TiffKeepsALongCaptionWholeBesideItsExif) {
    if (!KXT_HaveTool("convert") || !KXT_HaveTool("exiftool")) GTEST_SKIP() << "convert or exiftool missing";
    const std::string photo = Photo("long_tiff_photo", "");
    ASSERT_FALSE(photo.empty());
    jfiftest::Jfif source;
    ASSERT_EQ(source.Load(photo, true), KXERR_NONE);
    KXOSpecialInfo info = *source.obj.GetSpecialInfo();
    ASSERT_NE(info.Exif, nullptr);
    ASSERT_EQ(info.Exif[6], 'M');
    const std::string caption = Caption(70000, 30000);
    info.Anno = const_cast<char*>(caption.c_str());
    info.Copy = const_cast<char*>("(c) New");
    const std::string path = jfiftest::TempPath("long_saved.tif");
    tifftest::Tiff writer;
    ASSERT_EQ(writer.Save(source.Image(), path, &info, 1), KXERR_NONE);
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns({"-a -G1 -s " + path});
    const auto tags = KXT_ExiftoolTags(runs[0].out);
    EXPECT_TRUE(Value(tags, "IFD0:ImageDescription") == caption);
    EXPECT_TRUE(Value(tags, "ExifIFD:UserComment") == caption) << Value(tags, "ExifIFD:UserComment").substr(0, 100);
    EXPECT_EQ(Value(tags, "IFD0:Copyright"), "(c) New");
    EXPECT_EQ(Value(tags, "ExifIFD:DateTimeOriginal"), "2024:05:06 07:08:09") << runs[0].out.substr(0, 3000);
    EXPECT_EQ(Value(tags, "ExifIFD:ExposureTime"), "1/250");
    EXPECT_NE(Value(tags, "GPS:GPSLatitude"), "(none)");
    EXPECT_EQ(OldText(runs[0].out, false), "");
    tifftest::Tiff back;
    ASSERT_EQ(back.Load(path, true), KXERR_NONE);
    EXPECT_TRUE(Text(back.obj.GetSpecialInfo()->Anno) == caption);
    remove(path.c_str());
    remove(photo.c_str());
}

}  // namespace
