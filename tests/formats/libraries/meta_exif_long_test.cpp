// Long edited texts never cost other data and never leave the old text: a
// JPEG makes room in its EXIF block by leaving out the thumbnail, whatever
// lies behind it, and only then cuts a text at a character boundary to
// what its marker holds, in every block, keeping the blocks' other values
// (keywords), and says what it left out and what it cut; a
// TIFF, which has no such limit, keeps the whole text and the EXIF and GPS
// directories of a big-endian block. An uncompressed thumbnail keeps its
// bytes as a JPEG one does, and makes room as it does. exiftool reads the
// files (and exiv2 the uncompressed thumbnail's), and so does our reader.
#include <set>
#include <sstream>

#include "meta_exif_helpers.h"
#include "meta_writer_helpers.h"

namespace {

using namespace exiftest;
using metatest::Caption;
using metatest::CutAtCharacter;
using metatest::Text;
using metatest::Value;

// exiftool's warnings but the minor ones on texts longer than IPTC
// recommends (a caption of 2000 bytes, a by-line of 32...): the lengths
// are the user's.
std::set<std::string> Warnings(const std::string& out) {
    std::set<std::string> w = metatest::ExiftoolWarnings(out);
    std::erase_if(w, [](const std::string& v) {
        return v.rfind("[minor] IPTC ", 0) == 0 && v.find(" too long (") != std::string::npos;
    });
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
// The texts (Anno, Auth, Copy, Name; null: as the photo has it) set in
// the photo's record and saved as a JPEG; exiftool reads the file later,
// with the other saves' (Check).
Saved SaveJpegOnly(const std::string& photo, const std::string& path, const char* const texts[4]) {
    Saved s;
    jfiftest::Jfif source;
    EXPECT_EQ(source.Load(photo, true), KXERR_NONE);
    KXOSpecialInfo info = *source.obj.GetSpecialInfo();
    char** fields[4] = {&info.Anno, &info.Auth, &info.Copy, &info.Name};
    for (int i = 0; i < 4; ++i)
        if (texts[i]) *fields[i] = const_cast<char*>(texts[i]);
    jfiftest::Jfif writer;
    s.code = writer.Save(source.Image(), path, &info);
    s.warning = writer.obj.SaveWarning;
    jfiftest::Jfif back;
    EXPECT_EQ(back.Load(path, true), KXERR_NONE);
    if (const KXOSpecialInfo* b = back.obj.GetSpecialInfo()) {
        s.anno = Text(b->Anno);
        s.auth = Text(b->Auth);
    }
    return s;
}
// exiftool's tags and warnings of the saves (each to paths[i], of the
// photo photos[i]), through one exiftool start.
void Check(std::vector<Saved>* saves, const std::vector<std::string>& paths, const std::vector<std::string>& photos) {
    std::vector<std::string> commands;
    for (size_t i = 0; i < paths.size(); ++i) {
        commands.push_back("-a -G1 -s -charset exif=utf8 " + paths[i]);
        commands.push_back("-validate -warning -a -s " + paths[i]);
        commands.push_back("-validate -warning -a -s " + photos[i]);
    }
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(commands);
    for (size_t i = 0; i < paths.size(); ++i) {
        Saved& s = (*saves)[i];
        s.out = runs[3 * i].out;
        s.tags = KXT_ExiftoolTags(s.out);
        s.warnings = Warnings(runs[3 * i + 1].out);
        s.photoWarnings = Warnings(runs[3 * i + 2].out);
    }
}
Saved SaveJpeg(const std::string& photo, const std::string& path, const char* anno, const char* auth) {
    const char* const texts[4] = {anno, auth, nullptr, nullptr};
    std::vector<Saved> saves = {SaveJpegOnly(photo, path, texts)};
    Check(&saves, {path}, {photo});
    return saves[0];
}

// Long texts for photos whose EXIF holds a 51 KB thumbnail, with nothing
// behind it, with zero bytes behind it (as phones pad their blocks), and
// with the values an earlier edit of ours appended behind it: the
// thumbnail makes room however the block ends, the save says it was left
// out, and every block says the new texts whole, none the old ones, where
// they fit without it; texts too long even then are cut, to one length
// that fills the EXIF block (the save says both).
TEST(MetaExifLong, ThumbnailMakesRoomForLongTexts) {
    ASSERT_TRUE(KXT_HaveTools({"convert", "exiftool"}));
    const std::string thumb = jfiftest::TempPath("long_thumb.jpg");
    ASSERT_EQ(KXT_RunEach({"convert -seed 7 -size 175x175 xc: +noise Random -quality 90 " + thumb}), std::vector<int>({0}));
    ASSERT_GT(KXT_ReadBytes(thumb).size(), 45000u);
    const std::string photo = Photo("long_thumb_photo", "'-ThumbnailImage<=" + thumb + "'");
    remove(thumb.c_str());
    ASSERT_FALSE(photo.empty());

    // The photo with 2,836 zero bytes behind its thumbnail.
    const std::vector<uint8_t> file = KXT_ReadBytes(photo);
    std::vector<uint8_t> padded = ExifOf(file);
    ASSERT_GT(padded.size(), 45000u);
    padded.resize(padded.size() + 2836, 0);
    const std::string paddedPhoto = jfiftest::TempPath("long_padded_photo.jpg");
    ASSERT_TRUE(KXT_WriteBytes(paddedPhoto, WithExif(file, padded)));
    // The photo after an edit of ours: a new caption and author, which go
    // behind the thumbnail.
    const std::string editedPhoto = jfiftest::TempPath("long_edited_photo.jpg");
    const std::string earlier = "Earlier caption " + std::string(284, 'e');
    const char* const earlierTexts[4] = {earlier.c_str(), "Earlier author", nullptr, nullptr};
    ASSERT_EQ(SaveJpegOnly(photo, editedPhoto, earlierTexts).warning, 0u);

    enum Behind { Nothing, Padding, EarlierEdit };
    struct Row {
        const char* name;
        Behind behind;
        bool four;  // four 20,000-character texts, else a 16 KB caption and an author
    };
    const Row rows[] = {{"thumbnail at the block's end", Nothing, false},
                        {"zero bytes behind the thumbnail", Padding, false},
                        {"an earlier edit's values behind the thumbnail", EarlierEdit, false},
                        {"four texts too long even without the thumbnail", EarlierEdit, true}};
    const std::string caption = Caption(8000, 4000), author = "New author";
    ASSERT_EQ(caption.size(), 16000u);
    const std::string four[4] = {Caption(20000, 20000), std::string(20000, 'b'), std::string(20000, 'c'),
                                 std::string(20000, 'd')};
    std::vector<Saved> saves;
    std::vector<std::string> paths, photos;
    for (const Row& r : rows) {
        const std::string from = r.behind == Nothing ? photo : r.behind == Padding ? paddedPhoto : editedPhoto;
        const char* const texts[4] = {r.four ? four[0].c_str() : caption.c_str(), r.four ? four[1].c_str() : author.c_str(),
                                      r.four ? four[2].c_str() : nullptr, r.four ? four[3].c_str() : nullptr};
        paths.push_back(jfiftest::TempPath(std::string("long_thumb_saved_") + std::to_string(paths.size()) + ".jpg"));
        photos.push_back(from);
        saves.push_back(SaveJpegOnly(from, paths.back(), texts));
    }
    Check(&saves, paths, photos);
    for (size_t i = 0; i < saves.size(); ++i) {
        const Row& r = rows[i];
        const Saved& s = saves[i];
        SCOPED_TRACE(r.name);
        ASSERT_EQ(s.code, KXERR_NONE);
        EXPECT_EQ(Value(s.tags, "IFD1:ThumbnailImage"), "(none)");
        EXPECT_EQ(OldText(s.out, true), "");
        EXPECT_EQ(s.out.find(earlier), std::string::npos);
        EXPECT_EQ(Value(s.tags, "IPTC:Keywords"), "sky, sea");
        EXPECT_EQ(Value(s.tags, "XMP-dc:Subject"), "sky");
        EXPECT_EQ(Value(s.tags, "ExifIFD:DateTimeOriginal"), "2024:05:06 07:08:09");
        EXPECT_NE(Value(s.tags, "GPS:GPSLatitude"), "(none)");
        for (const std::string& w : s.warnings) EXPECT_TRUE(s.photoWarnings.count(w)) << "new warning: " << w;
        if (!r.four) {
            EXPECT_EQ(s.warning, KXSAVEWARN_THUMBNAIL);
            for (const char* tag : {"IFD0:ImageDescription", "ExifIFD:UserComment", "IPTC:Caption-Abstract", "XMP-dc:Description"})
                EXPECT_TRUE(Value(s.tags, tag) == caption) << tag << ": " << Value(s.tags, tag).size() << " bytes";
            for (const char* tag : {"IFD0:Artist", "IPTC:By-line", "XMP-dc:Creator"}) EXPECT_EQ(Value(s.tags, tag), author) << tag;
            EXPECT_TRUE(s.anno == caption);
            EXPECT_EQ(s.auth, author);
            continue;
        }
        // Each of the five EXIF entries cut to one length (the comment in
        // ASCII), which fills the block but for what its other values take.
        EXPECT_EQ(s.warning, KXSAVEWARN_THUMBNAIL | KXSAVEWARN_TEXTS);
        const struct {
            const char* tag;
            int text;
        } cuts[] = {{"IFD0:ImageDescription", 0}, {"ExifIFD:UserComment", 0}, {"IFD0:Artist", 1}, {"IFD0:Copyright", 2},
                    {"IFD0:DocumentName", 3}};
        const size_t length = Value(s.tags, "IFD0:ImageDescription").size();
        EXPECT_GE(length, 12000u);
        for (const auto& c : cuts) {
            const std::string v = Value(s.tags, c.tag);
            EXPECT_EQ(v.size(), length) << c.tag;
            EXPECT_TRUE(CutAtCharacter(v, four[c.text])) << c.tag;
        }
    }
    for (const std::string& p : paths) remove(p.c_str());
    for (const std::string& p : {photo, paddedPhoto, editedPhoto}) remove(p.c_str());
}

// The Sony DSC-D700's block, whose thumbnail is uncompressed: one strip of
// 14,400 bytes whose two bottom rows are black and end the block. Saved
// with a short caption and with a 680-character one it keeps the strip's
// bytes where its directory says (exiftool and exiv2 read the thumbnail's
// tags as in the photo, exiv2 takes out the same picture); four
// 20,000-character texts leave it out, its directory with it, and the save
// says so. No save gains a warning in exiftool or a complaint in exiv2.
TEST(MetaExifLong, StripThumbnailKeepsItsBytesOrMakesRoom) {
    ASSERT_TRUE(KXT_HaveTools({"exiftool", "exiv2"}));
    const std::string photo = Fixture("exif-strip-thumbnail.jpg");
    const std::string four[4] = {Caption(20000, 20000), std::string(20000, 'b'), std::string(20000, 'c'),
                                 std::string(20000, 'd')};
    const std::string night = "Night", long680 = Caption(680, 600);
    struct Row {
        const char* name;
        const std::string* texts[4];
        bool leftOut;
    };
    const Row rows[] = {{"a short caption", {&night, nullptr, nullptr, nullptr}, false},
                        {"a 680-character caption", {&long680, nullptr, nullptr, nullptr}, false},
                        {"four 20,000-character texts", {&four[0], &four[1], &four[2], &four[3]}, true}};
    // The photo's own reading comes last.
    std::vector<Saved> saves;
    std::vector<std::string> paths, photos;
    for (const Row& r : rows) {
        const char* texts[4] = {};
        for (int i = 0; i < 4; ++i) texts[i] = r.texts[i] ? r.texts[i]->c_str() : nullptr;
        paths.push_back(jfiftest::TempPath("long_strip_" + std::to_string(paths.size()) + ".jpg"));
        photos.push_back(photo);
        saves.push_back(SaveJpegOnly(photo, paths.back(), texts));
    }
    paths.push_back(photo);
    photos.push_back(photo);
    saves.emplace_back();
    Check(&saves, paths, photos);
    const std::vector<metatest::Exiv2Run> exiv2 = metatest::Exiv2Pa(paths);
    const std::string previews = jfiftest::TempPath("long_strip_previews");
    std::vector<std::string> extract = {"rm -rf " + previews, "mkdir " + previews};
    for (const std::string& p : paths) extract.push_back("exiv2 -f -ep1 -l " + previews + " " + p);
    const std::vector<int> extracted = KXT_RunEach(extract);
    auto preview = [&](const std::string& path) {
        const std::string name = path.substr(path.rfind('/') + 1);
        return KXT_ReadFile(previews + "/" + name.substr(0, name.rfind('.')) + "-preview1.tif");
    };

    // The strip's bytes, by the offset and count exiftool reads (an offset
    // in the file, so from the TIFF header on).
    struct Strip {
        size_t at = 0, length = 0;
        std::string bytes;
    };
    auto stripOf = [](const std::string& path, const std::map<std::string, std::vector<std::string>>& tags) {
        Strip s;
        const std::vector<uint8_t> file = KXT_ReadBytes(path);
        size_t block = 0, blockLength = 0;
        const size_t offset = strtoul(Value(tags, "IFD1:StripOffsets").c_str(), nullptr, 10);
        s.length = strtoul(Value(tags, "IFD1:StripByteCounts").c_str(), nullptr, 10);
        if (!FindExif(file, &block, &blockLength) || offset < block + 6 || offset + s.length > file.size()) return s;
        s.at = offset - block - 6;
        s.bytes.assign(file.begin() + (ptrdiff_t)offset, file.begin() + (ptrdiff_t)(offset + s.length));
        return s;
    };
    auto thumbnailLines = [](const std::string& out) {
        std::vector<std::string> lines;
        for (size_t at = out.find("Exif.Thumbnail."); at != std::string::npos; at = out.find("Exif.Thumbnail.", at + 1))
            lines.push_back(out.substr(at, out.find('\n', at) - at));
        return lines;
    };
    const Saved& source = saves.back();
    const Strip sourceStrip = stripOf(photo, source.tags);
    ASSERT_EQ(sourceStrip.length, 14400u);
    ASSERT_EQ(sourceStrip.bytes.size(), 14400u);
    ASSERT_EQ(extracted[2 + std::size(rows)], 0) << "exiv2 takes out the photo's thumbnail";
    const std::string sourcePreview = preview(photo);
    ASSERT_GT(sourcePreview.size(), 14400u);
    const std::vector<std::string> sourceThumbnail = thumbnailLines(exiv2.back().out);
    ASSERT_EQ(sourceThumbnail.size(), 12u);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        const Saved& s = saves[i];
        SCOPED_TRACE(r.name);
        ASSERT_EQ(s.code, KXERR_NONE);
        for (const std::string& w : s.warnings) EXPECT_TRUE(s.photoWarnings.count(w)) << "new warning: " << w;
        std::istringstream complaints(exiv2[i].err);
        for (std::string l; std::getline(complaints, l);)
            EXPECT_NE(exiv2.back().err.find(l), std::string::npos) << "new complaint: " << l;
        EXPECT_EQ(exiv2[i].status, 0) << exiv2[i].err;
        if (r.leftOut) {
            EXPECT_EQ(s.warning, KXSAVEWARN_THUMBNAIL | KXSAVEWARN_TEXTS);
            EXPECT_EQ(s.out.find("[IFD1]"), std::string::npos) << s.out;
            EXPECT_EQ(thumbnailLines(exiv2[i].out), std::vector<std::string>());
            EXPECT_EQ(preview(paths[i]), "") << "exiv2 takes out a thumbnail";
            EXPECT_TRUE(CutAtCharacter(Value(s.tags, "IFD0:ImageDescription"), four[0]));
            EXPECT_GE(Value(s.tags, "IFD0:ImageDescription").size(), 12000u);
        } else {
            EXPECT_EQ(s.warning, 0u);
            EXPECT_TRUE(Value(s.tags, "IFD0:ImageDescription") == *r.texts[0]);
            const Strip strip = stripOf(paths[i], s.tags);
            EXPECT_EQ(strip.at, sourceStrip.at);
            EXPECT_EQ(strip.length, sourceStrip.length);
            EXPECT_TRUE(strip.bytes == sourceStrip.bytes) << "the strip's bytes differ";
            for (const char* tag : {"IFD1:ImageWidth", "IFD1:ImageHeight", "IFD1:BitsPerSample", "IFD1:Compression",
                                    "IFD1:RowsPerStrip", "IFD1:SamplesPerPixel", "IFD1:PhotometricInterpretation"})
                EXPECT_EQ(Value(s.tags, tag), Value(source.tags, tag)) << tag;
            EXPECT_EQ(thumbnailLines(exiv2[i].out), sourceThumbnail);
            EXPECT_EQ(extracted[2 + i], 0);
            EXPECT_TRUE(preview(paths[i]) == sourcePreview) << "exiv2's thumbnail differs";
        }
    }
    KXT_RunEach({"rm -rf " + previews});
    for (size_t i = 0; i + 1 < paths.size(); ++i) remove(paths[i].c_str());
}

// A 70,000-character caption: each block (EXIF, IPTC, XMP) says as much of
// it as its marker holds, cut at a character boundary, keeps its other
// values (the keywords), and the save says it shortened a text; the log
// says where.
TEST(MetaExifLong, CaptionTooLongForAMarkerIsCutInEveryBlock) {
    ASSERT_TRUE(KXT_HaveTools({"convert", "exiftool"}));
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
    ASSERT_TRUE(KXT_HaveTools({"convert", "exiftool"}));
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
