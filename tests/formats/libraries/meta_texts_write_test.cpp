// The record's texts the user edits (annotation, author, copyright, name)
// reach the files the writers make: into the EXIF, IPTC and XMP blocks of
// a camera photo, replacing the old texts there, in each block's own
// encoding; a cleared text takes its tags along but the camera model; an
// unedited record leaves the blocks as they came. exiftool reads the
// files, and so do our own readers. And IPTC that a PNG holds wrapped in
// Photoshop resources (as exiftool writes it) reads as the records.
#include <map>

#include "meta_writer_helpers.h"

namespace {

using metatest::Back;
using metatest::IsJpeg;
using metatest::IsPng;
using metatest::IsTiff;
using metatest::ReadBack;
using metatest::SaveAs;
using metatest::Text;
using metatest::Value;
using metatest::Writer;

const Writer kWriters[] = {{"JPEG", "jpg", 0}, {"PNG", "png", 0}, {"TIFF V6.0", "tif", 1}, {"TIFF EP", "tif", 2}};

// A 16 x 8 JPEG made by ImageMagick and tagged by exiftool with each
// argument list, all in one shell and one exiftool start; empty paths
// where a tool failed.
std::vector<std::string> Photos(const std::vector<std::pair<std::string, std::string>>& named) {
    std::vector<std::string> paths, make, tag;
    const std::string thumb = jfiftest::TempPath("texts_thumb.jpg");
    make.push_back("convert -size 8x4 gradient:white-black " + thumb);
    for (const auto& [name, arguments] : named) {
        paths.push_back(jfiftest::TempPath(name + ".jpg"));
        make.push_back("convert -size 16x8 gradient:red-blue -strip " + paths.back());
        tag.push_back("-q -overwrite_original " + arguments + " " + paths.back());
    }
    std::vector<int> made = KXT_RunEach(make);
    std::vector<KXT_ExiftoolRun> tagged;
    for (std::string& t : tag) {
        const size_t at = t.find("%THUMB%");
        if (at != std::string::npos) t.replace(at, 7, thumb);
    }
    tagged = KXT_ExiftoolRuns(tag);
    remove(thumb.c_str());
    for (size_t i = 0; i < paths.size(); ++i)
        if (made[0] != 0 || made[i + 1] != 0 || tagged[i].status != 0) paths[i].clear();
    return paths;
}

// A camera photo whose EXIF, IPTC and XMP all hold the old texts, in every
// tag our reader and other programs look at, beside the camera's data.
const char kOldTexts[] =
    "-Make=Kaxon5Cam -Model=KX-1 -DateTimeOriginal='2024:05:06 07:08:09' -GPSLatitude=48.5 -GPSLatitudeRef=N "
    "'-ThumbnailImage<=%THUMB%' "
    "'-EXIF:ImageDescription=Old description' '-EXIF:UserComment=Old comment' '-EXIF:XPComment=Old xpcomment' "
    "'-EXIF:Artist=Old artist' '-EXIF:XPAuthor=Old xpauthor' '-EXIF:Copyright=Old copyright' "
    "'-EXIF:DocumentName=Old document' '-EXIF:XPTitle=Old xptitle' "
    "'-IPTC:Caption-Abstract=Old caption' '-IPTC:By-line=Old byline' '-IPTC:Writer-Editor=Old writer' "
    "'-IPTC:CopyrightNotice=Old notice' '-IPTC:ObjectName=Old object' -IPTC:Keywords=sky -IPTC:Keywords=sea "
    "'-XMP-dc:Description=Old xmp description' '-XMP-dc:Creator=Old xmp creator' '-XMP-dc:Rights=Old xmp rights' "
    "'-XMP-dc:Title=Old xmp title' -XMP-dc:Subject=sky";

// The tags that say each text, as exiftool names them.
const char* const kAnnoTags[] = {"IFD0:ImageDescription", "ExifIFD:UserComment", "IFD0:XPComment",
                                 "IPTC:Caption-Abstract", "XMP-dc:Description"};
const char* const kAuthTags[] = {"IFD0:Artist", "IFD0:XPAuthor", "IPTC:By-line", "IPTC:Writer-Editor",
                                 "XMP-dc:Creator"};
const char* const kCopyTags[] = {"IFD0:Copyright", "IPTC:CopyrightNotice", "XMP-dc:Rights"};
const char* const kNameTags[] = {"IFD0:DocumentName", "IFD0:XPTitle", "IPTC:ObjectName", "XMP-dc:Title"};

// The old texts are replaced in every block of a JPEG, a PNG and a TIFF
// (whose main directory takes the EXIF block's first one), in each
// block's encoding; a cleared text takes all its tags along but the
// camera model, which our reader then gives as the author; the camera's
// other data, the thumbnail and the other IPTC and XMP values stay.
TEST(MetaTextsWrite, EditedTextsReplaceTheOldInEveryBlock) {
    ASSERT_TRUE(KXT_HaveTools({"convert", "exiftool"}));
    const std::string photo = Photos({{"texts_old", kOldTexts}})[0];
    ASSERT_FALSE(photo.empty());
    jfiftest::Jfif source;
    ASSERT_EQ(source.Load(photo, true), KXERR_NONE);
    const KXOSpecialInfo* loaded = source.obj.GetSpecialInfo();
    ASSERT_NE(loaded, nullptr);
    // Our reader's own rules: IPTC first, then EXIF's UserComment.
    ASSERT_STREQ(loaded->Anno, "Old caption");
    ASSERT_STREQ(loaded->Auth, "Old writer");
    struct Row {
        const char* name;
        const char* anno;  // null: cleared
        const char* auth;
        const char* copy;
        const char* name_;
    };
    const Row rows[] = {
        {"all four new", "New caption", "New author", "(c) New", "New name"},
        {"outside ASCII", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE2\x80\x93 \xE6\x9D\xB1\xE4\xBA\xAC",
         "Zo\xC3\xAB M\xC3\xBCller", "\xC2\xA9 Zo\xC3\xAB", "Caf\xC3\xA9 <&> \"q\""},
        {"cleared annotation and author", nullptr, nullptr, "Only copyright", "Only name"},
        {"all four cleared", nullptr, nullptr, nullptr, nullptr},
    };
    struct Saved {
        const Row* row;
        const Writer* writer;
        std::string path;
    };
    std::vector<Saved> saved;
    std::vector<std::string> reads;
    for (const Row& r : rows)
        for (const Writer& w : kWriters) {
            SCOPED_TRACE(std::string(r.name) + " to " + w.name);
            KXOSpecialInfo info = *loaded;
            info.Anno = const_cast<char*>(r.anno);
            info.Auth = const_cast<char*>(r.auth);
            info.Copy = const_cast<char*>(r.copy);
            info.Name = const_cast<char*>(r.name_);
            const std::string path = jfiftest::TempPath("texts_row" + std::to_string(saved.size()) + "." + w.ext);
            ASSERT_EQ(SaveAs(w, source.Image(), path, &info), KXERR_NONE);
            saved.push_back({&r, &w, path});
            reads.push_back("-a -G1 -s -charset exif=utf8 " + path);
        }
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(reads);
    for (size_t i = 0; i < saved.size(); ++i) {
        const Row& r = *saved[i].row;
        const Writer& w = *saved[i].writer;
        SCOPED_TRACE(std::string(r.name) + " to " + w.name);
        const std::string& out = runs[i].out;
        const auto tags = KXT_ExiftoolTags(out);
        // No old text anywhere: not in a block, not beside one.
        EXPECT_EQ(out.find("Old "), std::string::npos) << out;
        auto expect = [&](const char* const* keys, size_t n, const char* value) {
            for (size_t k = 0; k < n; ++k) EXPECT_EQ(Value(tags, keys[k]), value ? value : "(none)") << keys[k] << "\n" << out;
        };
        expect(kAnnoTags, std::size(kAnnoTags), r.anno);
        expect(kAuthTags, std::size(kAuthTags), r.auth);
        expect(kCopyTags, std::size(kCopyTags), r.copy);
        expect(kNameTags, std::size(kNameTags), r.name_);
        // The camera, the date, the position, the thumbnail and the other
        // values stay.
        EXPECT_EQ(Value(tags, "IFD0:Make"), "Kaxon5Cam") << out;
        EXPECT_EQ(Value(tags, "IFD0:Model"), "KX-1") << out;
        EXPECT_EQ(Value(tags, "ExifIFD:DateTimeOriginal"), "2024:05:06 07:08:09") << out;
        EXPECT_NE(Value(tags, "GPS:GPSLatitude"), "(none)") << out;
        // A TIFF keeps no EXIF thumbnail.
        if (!IsTiff(w)) { EXPECT_NE(Value(tags, "IFD1:ThumbnailImage"), "(none)") << out; }
        EXPECT_EQ(Value(tags, "IPTC:Keywords"), "sky, sea") << out;
        EXPECT_EQ(Value(tags, "XMP-dc:Subject"), "sky") << out;
        EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
        // Our reader gives the new texts back; without an author of its
        // own the picture's camera stands in (in the JPEG and PNG readers,
        // which take the author from the EXIF block).
        const Back back = ReadBack(w, saved[i].path);
        ASSERT_EQ(back.code, KXERR_NONE);
        EXPECT_EQ(back.anno, Text(r.anno));
        EXPECT_EQ(back.auth, r.auth ? r.auth : IsTiff(w) ? "" : "KX-1");
        EXPECT_EQ(back.copy, Text(r.copy));
        EXPECT_EQ(back.name, Text(r.name_));
        remove(saved[i].path.c_str());
    }
    remove(photo.c_str());
}

// A picture without EXIF saved as JPEG with texts of its own: a small EXIF
// block carries them, where exiftool and our reader find them.
TEST(MetaTextsWrite, JpegWithoutExifGetsOneForTheTexts) {
    ASSERT_TRUE(KXT_HaveTools({"exiftool"}));
    const pngtest::Buffer picture = jfiftest::MakeRgb(16, 8);
    KXOSpecialInfo info = {};
    info.Version = 1;
    info.Anno = const_cast<char*>("A caption");
    info.Auth = const_cast<char*>("Zo\xC3\xAB");
    info.Copy = const_cast<char*>("(c) Zoe");
    info.Name = const_cast<char*>("A name");
    const Writer& jpeg = kWriters[0];
    const std::string path = jfiftest::TempPath("texts_noexif.jpg");
    ASSERT_EQ(SaveAs(jpeg, picture.get(), path, &info), KXERR_NONE);
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns({"-a -G1 -s -charset exif=utf8 " + path});
    const auto tags = KXT_ExiftoolTags(runs[0].out);
    EXPECT_EQ(Value(tags, "IFD0:ImageDescription"), "A caption") << runs[0].out;
    EXPECT_EQ(Value(tags, "IFD0:Artist"), "Zo\xC3\xAB") << runs[0].out;
    EXPECT_EQ(Value(tags, "IFD0:Copyright"), "(c) Zoe") << runs[0].out;
    EXPECT_EQ(Value(tags, "IFD0:DocumentName"), "A name") << runs[0].out;
    const Back back = ReadBack(jpeg, path);
    ASSERT_EQ(back.code, KXERR_NONE);
    EXPECT_EQ(back.anno, "A caption");
    EXPECT_EQ(back.auth, "Zo\xC3\xAB");
    EXPECT_EQ(back.copy, "(c) Zoe");
    EXPECT_EQ(back.name, "A name");
    remove(path.c_str());
}

// An unedited record writes no text anywhere new: the camera model our
// reader gives as the author never becomes an Artist, and the blocks go
// out byte for byte as they came. Edited, the author goes in as Artist
// beside the model.
TEST(MetaTextsWrite, UneditedRecordLeavesTheBlocksAsTheyCame) {
    ASSERT_TRUE(KXT_HaveTools({"convert", "exiftool"}));
    const std::vector<std::string> photos =
        Photos({{"texts_camera", "-Make=Kaxon5Cam -Model=KX-1 '-IPTC:Caption-Abstract=Sea' '-XMP-dc:Title=Sky'"},
                {"texts_all", kOldTexts}});
    struct Row {
        const char* name;
        size_t photo;
        const char* auth;  // null: as loaded
    };
    const Row rows[] = {
        {"camera photo, unedited", 0, nullptr},
        {"photo with every text, unedited", 1, nullptr},
        {"camera photo, author set", 0, "New author"},
    };
    struct Saved {
        const Row* row;
        const Writer* writer;
        std::string path;
    };
    jfiftest::Jfif sources[2];
    for (size_t p = 0; p < 2; ++p) {
        ASSERT_FALSE(photos[p].empty());
        ASSERT_EQ(sources[p].Load(photos[p], true), KXERR_NONE);
    }
    ASSERT_STREQ(sources[0].obj.GetSpecialInfo()->Auth, "KX-1");
    std::vector<Saved> saved;
    std::vector<std::string> reads;
    for (const Row& r : rows)
        for (const Writer& w : kWriters) {
            SCOPED_TRACE(std::string(r.name) + " to " + w.name);
            KXOSpecialInfo info = *sources[r.photo].obj.GetSpecialInfo();
            if (r.auth) info.Auth = const_cast<char*>(r.auth);
            const std::string path = jfiftest::TempPath("texts_unedited" + std::to_string(saved.size()) + "." + w.ext);
            ASSERT_EQ(SaveAs(w, sources[r.photo].Image(), path, &info), KXERR_NONE);
            saved.push_back({&r, &w, path});
            reads.push_back("-a -G1 -s " + path);
        }
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(reads);
    for (size_t i = 0; i < saved.size(); ++i) {
        const Row& r = *saved[i].row;
        const Writer& w = *saved[i].writer;
        SCOPED_TRACE(std::string(r.name) + " to " + w.name);
        const auto tags = KXT_ExiftoolTags(runs[i].out);
        EXPECT_EQ(Value(tags, "IFD0:Model"), "KX-1") << runs[i].out;
        const KXOSpecialInfo* source = sources[r.photo].obj.GetSpecialInfo();
        const Back back = ReadBack(w, saved[i].path);
        ASSERT_EQ(back.code, KXERR_NONE);
        if (r.photo == 0) {
            EXPECT_EQ(Value(tags, "IFD0:Artist"), r.auth ? r.auth : "(none)") << runs[i].out;
            EXPECT_EQ(Value(tags, "IPTC:By-line"), r.auth ? r.auth : "(none)") << runs[i].out;
            EXPECT_EQ(Value(tags, "XMP-dc:Creator"), r.auth ? r.auth : "(none)") << runs[i].out;
            EXPECT_EQ(Value(tags, "PNG:Author"), "(none)") << runs[i].out;
        }
        // The TIFF reader takes the texts from its own tags first, and
        // keeps the blocks in its own way (the EXIF block's first
        // directory in its main one, the IPTC records padded).
        if (r.auth || !IsTiff(w)) { EXPECT_EQ(back.auth, r.auth ? r.auth : Text(source->Auth)); }
        if (!r.auth) { EXPECT_EQ(back.xmp, std::vector<uint8_t>(source->Xmp0, source->Xmp0 + source->Xmp0Size)); }
        if (!r.auth && !IsTiff(w)) {
            EXPECT_EQ(back.exif, std::vector<uint8_t>(source->Exif, source->Exif + source->ExifSize));
            EXPECT_EQ(back.iptc, std::vector<uint8_t>(source->Iptc, source->Iptc + source->IptcSize));
        }
        remove(saved[i].path.c_str());
    }
    for (const std::string& p : photos) remove(p.c_str());
}

// IPTC in a PNG's raw profile, as exiftool writes it (Photoshop resources,
// the records in resource 0x0404) and as ImageMagick does (the records
// bare): our reader takes the caption and by-line from both, and a JPEG or
// TIFF saved from either carries records that exiftool reads without a
// fault.
TEST(MetaTextsWrite, PngIptcOfOtherProgramsReadsAsTheRecords) {
    ASSERT_TRUE(KXT_HaveTools({"convert", "exiftool"}));
    const std::string byExiftool = pngtest::TempPath("iptc_exiftool.png");
    const std::string tagged = jfiftest::TempPath("iptc_magick.jpg");
    const std::string byMagick = pngtest::TempPath("iptc_magick.png");
    const std::string texts = "'-IPTC:Caption-Abstract=Sea caption' '-IPTC:By-line=Ann'";
    ASSERT_EQ(KXT_RunEach({"convert -size 16x8 gradient:red-blue -depth 8 " + byExiftool,
                           "convert -size 16x8 gradient:red-blue " + tagged}),
              std::vector<int>({0, 0}));
    const std::vector<KXT_ExiftoolRun> made = KXT_ExiftoolRuns(
        {"-q -q -overwrite_original " + texts + " " + byExiftool, "-q -overwrite_original " + texts + " " + tagged});
    ASSERT_EQ(made[0].status, 0) << made[0].out;
    ASSERT_EQ(made[1].status, 0) << made[1].out;
    // ImageMagick keeps the JPEG's IPTC in the PNG as the bare records.
    ASSERT_EQ(KXT_RunEach({"convert " + tagged + " " + byMagick}), std::vector<int>({0}));
    remove(tagged.c_str());
    // Into a JPEG, and a TIFF, which stores the records in its own tag.
    const Writer* targets[] = {&kWriters[0], &kWriters[2]};
    std::vector<std::string> saved, reads;
    std::vector<const Writer*> writers;
    for (const std::string& png : {byExiftool, byMagick}) {
        SCOPED_TRACE(png);
        pngtest::Png p;
        p.obj.SetLoadMeta(1);
        ASSERT_EQ(p.Load(png), KXERR_NONE);
        KXOSpecialInfo* info = p.obj.GetSpecialInfo();
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->Anno, "Sea caption");
        EXPECT_STREQ(info->Auth, "Ann");
        for (const Writer* w : targets) {
            saved.push_back(png + "." + w->ext);
            writers.push_back(w);
            ASSERT_EQ(SaveAs(*w, p.Image(), saved.back(), info), KXERR_NONE);
            reads.push_back("-a -G1 -s -IPTC:all -Warning " + saved.back());
        }
        remove(png.c_str());
    }
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(reads);
    for (size_t i = 0; i < saved.size(); ++i) {
        SCOPED_TRACE(saved[i]);
        const auto tags = KXT_ExiftoolTags(runs[i].out);
        EXPECT_EQ(Value(tags, "IPTC:Caption-Abstract"), "Sea caption") << runs[i].out;
        EXPECT_EQ(Value(tags, "IPTC:By-line"), "Ann") << runs[i].out;
        EXPECT_EQ(runs[i].out.find("Bad IPTC"), std::string::npos) << runs[i].out;
        EXPECT_EQ(runs[i].out.find("Warning"), std::string::npos) << runs[i].out;
        const Back back = ReadBack(*writers[i], saved[i]);
        EXPECT_EQ(back.anno, "Sea caption");
        EXPECT_EQ(back.auth, "Ann");
        remove(saved[i].c_str());
    }
}

// A TIFF that names its program (Software) and its author only in IPTC:
// the by-line is the author, and a JPEG saved from it unedited keeps the
// by-line and makes no Artist of the program's name.
TEST(MetaTextsWrite, TiffProgramNameIsNoAuthorBesideAByline) {
    ASSERT_TRUE(KXT_HaveTools({"convert", "exiftool"}));
    const std::string tif = jfiftest::TempPath("texts_software.tif"), jpg = jfiftest::TempPath("texts_software.jpg");
    ASSERT_EQ(KXT_RunEach({"convert -size 16x8 gradient:red-blue -depth 8 -compress none " + tif}), std::vector<int>({0}));
    const std::vector<KXT_ExiftoolRun> made = KXT_ExiftoolRuns(
        {"-q -overwrite_original '-IFD0:Software=Photo Editor 9' '-IPTC:By-line=Ann Roe' " + tif});
    ASSERT_EQ(made[0].status, 0) << made[0].out;
    tifftest::Tiff t;
    ASSERT_EQ(t.Load(tif, true), KXERR_NONE);
    KXOSpecialInfo* info = t.obj.GetSpecialInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->Auth, "Ann Roe");
    ASSERT_EQ(SaveAs(kWriters[0], t.Image(), jpg, info), KXERR_NONE);
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns({"-a -G1 -s " + jpg});
    const auto tags = KXT_ExiftoolTags(runs[0].out);
    EXPECT_EQ(Value(tags, "IPTC:By-line"), "Ann Roe") << runs[0].out;
    EXPECT_EQ(runs[0].out.find("Photo Editor 9"), std::string::npos) << runs[0].out;
    remove(tif.c_str());
    remove(jpg.c_str());
}

}  // namespace
