// What the writers make of a JPEG's metadata: a JPEG made by cjpeg and
// tagged by exiftool in either EXIF byte order, read by ours and saved as
// TIFF and PNG. The orientation, the GPS position and the camera leave
// with the picture, and each text is in the file once, where our reader
// finds it again. And the record's orientation (from a TIFF, or set apart
// from the EXIF block) reaches the EXIF of JPEG and PNG.
#include <tiffio.h>

#include <map>

#include "meta_writer_helpers.h"

namespace {

using tifftest::Bytes;

// 16 x 8 JPEGs made by cjpeg from a PPM of ours, each then tagged by
// exiftool with its arguments: cjpeg runs within one shell, exiftool once
// for all. The paths; empty where a tool failed.
std::vector<std::string> JpegsWith(const std::vector<std::pair<std::string, std::string>>& named) {
    std::vector<std::string> ppms, jpgs, cjpeg, tag;
    for (const auto& [name, arguments] : named) {
        ppms.push_back(tifftest::TempPath(name + ".ppm"));
        jpgs.push_back(tifftest::TempPath(name + ".jpg"));
        const bool written = KXT_WriteBytes(ppms.back(), pngtest::MakePnm(true, 16, 8, 255, [](uint32_t i) { return i * 37; }));
        cjpeg.push_back(written ? "cjpeg " + ppms.back() + " > " + jpgs.back() : "false");
        tag.push_back("-q -overwrite_original " + arguments + " " + jpgs.back());
    }
    const std::vector<int> made = KXT_RunEach(cjpeg);
    const std::vector<KXT_ExiftoolRun> tagged = KXT_ExiftoolRuns(tag);
    for (size_t i = 0; i < jpgs.size(); ++i) {
        remove(ppms[i].c_str());
        if (made[i] != 0 || tagged[i].status != 0) jpgs[i].clear();
    }
    return jpgs;
}

// exiftool's arguments for a JPEG with its EXIF in the given byte order
// ("MM" or "II"), an orientation, a camera, a position and two texts.
std::string Tagged(const std::string& order) {
    return "-ExifByteOrder=" + order +
           " -Orientation#=6 -Make=Kaxon5Cam -GPSLatitude=48.5 -GPSLatitudeRef=N"
           " -GPSLongitude=11.25 -GPSLongitudeRef=E -Artist='Ann Artist'"
           " -IPTC:Caption-Abstract='A caption'";
}

using metatest::SaveAs;
using metatest::Writer;

const Writer kWriters[] = {{"TIFF V6.0", "tif", 1}, {"TIFF EP", "tif", 2}, {"PNG", "png", 0}};

// Orientation, position and camera of both byte orders reach TIFF and PNG,
// each once: in a TIFF the orientation is the main directory's own tag,
// which our reader takes back too. Every file is written first; exiftool
// then reads them all in one start.
TEST(MetaWriters, OrientationGpsAndMakeLeaveWithThePicture) {
    ASSERT_TRUE(KXT_HaveTools({"cjpeg", "exiftool"}));
    const char* orders[] = {"MM", "II"};
    const std::vector<std::string> jpgs = JpegsWith({{"orientMM", Tagged("MM")}, {"orientII", Tagged("II")}});
    struct Saved {
        std::string trace, path;
        bool tiff;
    };
    std::vector<Saved> saved;
    std::vector<std::string> reads;
    for (size_t o = 0; o < 2; ++o) {
        const char* order = orders[o];
        const std::string& jpg = jpgs[o];
        ASSERT_FALSE(jpg.empty());
        jfiftest::Jfif j;
        ASSERT_EQ(j.Load(jpg, true), KXERR_NONE);
        KXOSpecialInfo* info = j.obj.GetSpecialInfo();
        ASSERT_NE(info, nullptr);
        ASSERT_EQ(info->Orientation, 6u);
        ASSERT_EQ(info->Exif[6], order[0]);
        for (const Writer& w : kWriters) {
            const std::string trace = std::string(order) + " to " + w.name;
            SCOPED_TRACE(trace);
            const std::string path = tifftest::TempPath(std::string("orient") + order + "_" + std::to_string(&w - kWriters) + "." + w.ext);
            ASSERT_EQ(SaveAs(w, j.Image(), path, info), KXERR_NONE);
            saved.push_back({trace, path, strcmp(w.ext, "tif") == 0});
            reads.push_back("-a -n -s3 -EXIF:Orientation -EXIF:Make -EXIF:GPSLatitude -EXIF:GPSLatitudeRef -EXIF:GPSLongitude "
                            "-EXIF:GPSLongitudeRef " + path);
        }
        remove(jpg.c_str());
    }
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(reads);
    for (size_t i = 0; i < saved.size(); ++i) {
        SCOPED_TRACE(saved[i].trace);
        const std::string& path = saved[i].path;
        EXPECT_EQ(runs[i].out, "6\nKaxon5Cam\n48.5\nN\n11.25\nE\n");
        if (saved[i].tiff) {
            tifftest::Tiff r;
            ASSERT_EQ(r.Load(path, true), KXERR_NONE);
            EXPECT_EQ(r.obj.GetSpecialInfo()->Orientation, 6u);
        }
        remove(path.c_str());
    }
}

// The texts the JPEG's blocks gave (author, caption) are left to the
// blocks the writer stores, a text of the record's own (the copyright)
// is written as one (into the blocks a PNG stores, beside the texts they
// hold); our reader gives all three back, and no part of the file (a
// block, the writer's own tags or text chunks) holds one twice, nor do
// the text chunks repeat what a block says.
TEST(MetaWriters, TextsOnceAndBackThroughOurReader) {
    ASSERT_TRUE(KXT_HaveTools({"cjpeg", "exiftool"}));
    const std::string jpg = JpegsWith({{"texts", Tagged("MM")}})[0];
    ASSERT_FALSE(jpg.empty());
    jfiftest::Jfif j;
    ASSERT_EQ(j.Load(jpg, true), KXERR_NONE);
    KXOSpecialInfo info = *j.obj.GetSpecialInfo();
    ASSERT_STREQ(info.Auth, "Ann Artist");
    ASSERT_STREQ(info.Anno, "A caption");
    info.Copy = const_cast<char*>("Own copyright");
    std::vector<std::string> paths, reads;
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        paths.push_back(tifftest::TempPath(std::string("texts") + std::to_string(&w - kWriters) + "." + w.ext));
        ASSERT_EQ(SaveAs(w, j.Image(), paths.back(), &info), KXERR_NONE);
        reads.push_back("-a -G1 -s " + paths.back());
    }
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(reads);
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        const size_t i = &w - kWriters;
        const std::string& path = paths[i];
        const std::string& all = runs[i].out;
        for (const char* value : {": Ann Artist\n", ": A caption\n", ": Own copyright\n"}) {
            // Each line of "-G1" output begins with its group in brackets.
            std::map<std::string, size_t> groups;
            for (size_t at = all.find(value); at != std::string::npos; at = all.find(value, at + 1)) {
                const size_t line = all.rfind('\n', at) + 1;
                ++groups[all.substr(line, all.find(']', line) - line + 1)];
            }
            EXPECT_FALSE(groups.empty()) << value << all;
            for (const auto& [group, n] : groups) EXPECT_EQ(n, 1u) << value << group << all;
            if (groups.size() > 1) { EXPECT_EQ(groups.count("[PNG]"), 0u) << value << all; }
        }
        KXOSpecialInfo* back = nullptr;
        pngtest::Png p;
        tifftest::Tiff t;
        KXObject& reader = strcmp(w.ext, "png") == 0 ? static_cast<KXObject&>(p.obj) : t.obj;
        reader.SetLoadMeta(1);
        reader.SetReadName(path.c_str());
        ASSERT_EQ(reader.Load(), KXERR_NONE);
        back = reader.GetSpecialInfo();
        ASSERT_NE(back, nullptr);
        EXPECT_STREQ(back->Auth, "Ann Artist");
        EXPECT_STREQ(back->Anno, "A caption");
        EXPECT_STREQ(back->Copy, "Own copyright");
        remove(path.c_str());
    }
    remove(jpg.c_str());
}

}  // namespace

namespace {

using metatest::Reader;

// The EXIF copyright is the notice as the tag holds it, not the display
// text libexif makes of it ("... (Photographer) - [None] (Editor)"): the
// photographer's part, or the editor's when the first is blank (exiftool
// writes a line break as the zero between them). That text reaches TIFF
// and PNG, other readers find it there, and ours gives it back.
TEST(MetaWriters, ExifCopyrightIsTheNoticeNotItsDisplayText) {
    ASSERT_TRUE(KXT_HaveTools({"cjpeg", "exiftool"}));
    struct Row {
        const char* value;  // as given to exiftool
        const char* notice;
    };
    const Row rows[] = {
        {"(c) Ann", "(c) Ann"},
        {"\xC2\xA9 Ann 2026", "\xC2\xA9 Ann 2026"},
        {"Photo Ann\nEd Bob", "Photo Ann"},
        {" \nEd Bob", "Ed Bob"},
    };
    const char* orders[] = {"MM", "II"};
    std::vector<std::pair<std::string, std::string>> named;
    for (const Row& r : rows)
        for (const char* order : orders)
            named.push_back({"copyright" + std::to_string(named.size()), std::string("-ExifByteOrder=") + order + " '-Copyright=" + r.value + "'"});
    const std::vector<std::string> jpgs = JpegsWith(named);
    // Every file is written first; exiftool then reads them all in one start.
    struct Saved {
        const Row* row;
        const Writer* writer;
        std::string trace, path;
    };
    std::vector<Saved> saved;
    std::vector<std::string> reads;
    for (size_t k = 0; k < jpgs.size(); ++k) {
        const Row& r = rows[k / 2];
        const std::string trace = std::string(r.value) + " " + orders[k % 2];
        SCOPED_TRACE(trace);
        const std::string& jpg = jpgs[k];
        ASSERT_FALSE(jpg.empty());
        jfiftest::Jfif j;
        ASSERT_EQ(j.Load(jpg, true), KXERR_NONE);
        KXOSpecialInfo* info = j.obj.GetSpecialInfo();
        ASSERT_NE(info, nullptr);
        ASSERT_STREQ(info->Copy, r.notice);
        for (const Writer& w : kWriters) {
            SCOPED_TRACE(w.name);
            const std::string path = tifftest::TempPath("copyright" + std::to_string(saved.size()) + "." + w.ext);
            ASSERT_EQ(SaveAs(w, j.Image(), path, info), KXERR_NONE);
            saved.push_back({&r, &w, trace, path});
            reads.push_back("-a -s " + path);
        }
        remove(jpg.c_str());
    }
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(reads);
    for (size_t i = 0; i < saved.size(); ++i) {
        const Row& r = *saved[i].row;
        const Writer& w = *saved[i].writer;
        const std::string& path = saved[i].path;
        SCOPED_TRACE(saved[i].trace);
        SCOPED_TRACE(w.name);
        const std::string& all = runs[i].out;
        EXPECT_EQ(all.find("Photographer"), std::string::npos) << all;
        EXPECT_EQ(all.find("[None]"), std::string::npos) << all;
        // A PNG keeps the copyright in its EXIF block, with the editor's part.
        const size_t line = all.find("\nCopyright ");
        ASSERT_NE(line, std::string::npos) << all;
        EXPECT_NE(all.substr(line, all.find('\n', line + 1) - line).find(r.notice), std::string::npos) << all;
        Reader reader;
        KXOSpecialInfo* back = reader.load(w, path);
        ASSERT_NE(back, nullptr);
        EXPECT_STREQ(back->Copy, r.notice);
        remove(path.c_str());
    }
}

// One convention for the record's XMP size: the packet's bytes, without a
// terminating zero (the block may keep one after them). A packet read
// from a JPEG goes into TIFF and PNG as those bytes, and each reader gives
// back the same bytes and the same size, however often it goes round.
TEST(MetaWriters, XmpSizeIsThePacketAlone) {
    ASSERT_TRUE(KXT_HaveTools({"cjpeg", "exiftool"}));
    const std::string jpg = JpegsWith({{"xmp", "-XMP-dc:Title=Sky -XMP-dc:Creator=Ann"}})[0];
    ASSERT_FALSE(jpg.empty());
    jfiftest::Jfif j;
    ASSERT_EQ(j.Load(jpg, true), KXERR_NONE);
    KXOSpecialInfo* info = j.obj.GetSpecialInfo();
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->Xmp0, nullptr);
    const std::string packet(reinterpret_cast<const char*>(info->Xmp0), info->Xmp0Size);
    ASSERT_NE(packet.find("Sky"), std::string::npos);
    ASSERT_EQ(packet.find('\0'), std::string::npos);
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        const std::string first = tifftest::TempPath(std::string("xmp1.") + w.ext);
        const std::string second = tifftest::TempPath(std::string("xmp2.") + w.ext);
        ASSERT_EQ(SaveAs(w, j.Image(), first, info), KXERR_NONE);
        if (strcmp(w.ext, "tif") == 0) {
            // The file's packet, as libtiff finds it: the bytes alone.
            TIFFSetWarningHandler(nullptr);
            TIFF* t = TIFFOpen(first.c_str(), "r");
            ASSERT_NE(t, nullptr);
            uint32_t count = 0;
            void* data = nullptr;
            ASSERT_TRUE(TIFFGetField(t, TIFFTAG_XMLPACKET, &count, &data));
            EXPECT_EQ(std::string(static_cast<const char*>(data), count), packet);
            TIFFClose(t);
        }
        Reader once;
        KXOSpecialInfo* back = once.load(w, first);
        ASSERT_NE(back, nullptr);
        ASSERT_NE(back->Xmp0, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(back->Xmp0), back->Xmp0Size), packet);
        EXPECT_EQ(back->Xmp0[back->Xmp0Size], 0);  // kept with a zero after it, for text readers
        ASSERT_EQ(SaveAs(w, j.Image(), second, back), KXERR_NONE);
        Reader twice;
        KXOSpecialInfo* again = twice.load(w, second);
        ASSERT_NE(again, nullptr);
        ASSERT_NE(again->Xmp0, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(again->Xmp0), again->Xmp0Size), packet);
        remove(first.c_str());
        remove(second.c_str());
    }
    remove(jpg.c_str());
}

}  // namespace

// ---- the record's orientation into JPEG and PNG ------------------------------------

namespace {

// The writers that store EXIF as a block of its own: JPEG in APP1, PNG in
// its raw EXIF profile.
const Writer kExifWriters[] = {{"JPEG", "jpg", 0}, {"PNG", "png", 0}};

using metatest::IsJpeg;

uint32_t SaveWithExif(const Writer& w, KX_GfxBuffer* b, const std::string& path, KXOSpecialInfo* info,
                      bool saveMeta = true) {
    jfiftest::Jfif j;
    pngtest::Png p;
    KXObject& o = IsJpeg(w) ? static_cast<KXObject&>(j.obj) : p.obj;
    o.SetSaveName(path.c_str());
    o.SetGfxBuffer(b);
    o.SetSaveMeta(saveMeta ? 1 : 0);
    o.SetSpecialInfo(info);
    return o.Save();
}

// What our reader of the writer's format gives back.
struct Back {
    uint32_t code = 99;
    uint32_t orientation = 0;
    std::vector<uint8_t> exif;
};
Back ReadWithExif(const Writer& w, const std::string& path) {
    jfiftest::Jfif j;
    pngtest::Png p;
    KXObject& o = IsJpeg(w) ? static_cast<KXObject&>(j.obj) : p.obj;
    o.SetLoadMeta(1);
    o.SetReadName(path.c_str());
    Back back;
    back.code = o.Load();
    if (const KXOSpecialInfo* info = back.code == KXERR_NONE ? o.GetSpecialInfo() : nullptr) {
        back.orientation = info->Orientation;
        if (info->Exif) back.exif.assign(info->Exif, info->Exif + info->ExifSize);
    }
    return back;
}

// The record's orientation reaches a JPEG's and a PNG's EXIF: a record
// without a block gets a minimal one when it is turned, a block that says
// otherwise (or nothing) is made to say what the record says, its other
// tags and its thumbnail kept; a top-left or unknown record without a
// block gets none, and a block that agrees goes out as it came. The EXIF
// blocks are made by exiftool; exiftool and our readers read the files.
TEST(MetaWriters, RecordOrientationReachesJpegAndPngExif) {
    ASSERT_TRUE(KXT_HaveTools({"cjpeg", "exiftool"}));
    enum Source { NoExif, Says1, Says6, Silent };
    const char* const names[] = {nullptr, "orientSays1", "orientSays6", "orientSilent"};
    const std::vector<std::string> jpgs =
        JpegsWith({{names[Says1], "-Orientation#=1 -Make=Kaxon5Cam"},
                   {names[Says6], "-ExifByteOrder=II -Orientation#=6 -Make=Kaxon5Cam"},
                   {names[Silent], "-ExifByteOrder=II -Make=Kaxon5Cam '-ThumbnailImage<=" +
                                       tifftest::TempPath(std::string(names[Says1]) + ".jpg") + "'"}});
    for (const std::string& jpg : jpgs) ASSERT_FALSE(jpg.empty());
    struct Row {
        const char* name;
        Source source;
        uint32_t record;
        bool saveMeta;
        const char* orientation;  // exiftool's; null: the file holds no EXIF at all
    };
    const Row rows[] = {
        {"no EXIF, record 6", NoExif, 6, true, "6"},
        {"EXIF says 1, record 6", Says1, 6, true, "6"},
        {"EXIF without orientation, record 6", Silent, 6, true, "6"},
        {"no EXIF, record 1", NoExif, 1, true, nullptr},
        {"no EXIF, record unknown", NoExif, 0, true, nullptr},
        {"EXIF says 6, record 6", Says6, 6, true, "6"},
        {"EXIF without orientation, record 1", Silent, 1, true, ""},
        {"no EXIF, record 6, metadata saving off", NoExif, 6, false, nullptr},
    };
    jfiftest::Jfif sources[4];
    for (int s = Says1; s <= Silent; ++s) {
        ASSERT_EQ(sources[s].Load(jpgs[s - 1], true), KXERR_NONE);
        ASSERT_NE(sources[s].obj.GetSpecialInfo()->Exif, nullptr);
    }
    const pngtest::Buffer picture = jfiftest::MakeRgb(16, 8);
    struct Saved {
        const Row* row;
        const Writer* writer;
        std::string path;
    };
    std::vector<Saved> saved;
    std::vector<std::string> reads;
    for (const Row& r : rows)
        for (const Writer& w : kExifWriters) {
            SCOPED_TRACE(std::string(r.name) + " to " + w.name);
            KXOSpecialInfo info = {};
            if (r.source != NoExif) info = *sources[r.source].obj.GetSpecialInfo();
            info.Version = 1;
            info.Orientation = r.record;
            const std::string path = tifftest::TempPath("orientrow" + std::to_string(saved.size()) + "." + w.ext);
            ASSERT_EQ(SaveWithExif(w, picture.get(), path, &info, r.saveMeta), KXERR_NONE);
            saved.push_back({&r, &w, path});
            reads.push_back("-a -n -s -EXIF:all " + path);
        }
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(reads);
    for (size_t i = 0; i < saved.size(); ++i) {
        const Row& r = *saved[i].row;
        const Writer& w = *saved[i].writer;
        SCOPED_TRACE(std::string(r.name) + " to " + w.name);
        const auto tags = KXT_ExiftoolTags(runs[i].out);
        const Back back = ReadWithExif(w, saved[i].path);
        ASSERT_EQ(back.code, KXERR_NONE);
        if (!r.orientation) {
            EXPECT_TRUE(tags.empty()) << runs[i].out;
            EXPECT_TRUE(back.exif.empty());
            EXPECT_EQ(back.orientation, 0u);
            remove(saved[i].path.c_str());
            continue;
        }
        const auto orientation = tags.find("Orientation");
        EXPECT_EQ(orientation == tags.end() ? std::string() : orientation->second.back(), r.orientation) << runs[i].out;
        EXPECT_EQ(back.orientation, (uint32_t)atoi(r.orientation));
        if (r.source != NoExif) {
            const auto make = tags.find("Make");
            EXPECT_EQ(make == tags.end() ? std::string() : make->second.back(), "Kaxon5Cam") << runs[i].out;
        }
        if (r.source == Silent) {
            EXPECT_NE(tags.find("ThumbnailLength"), tags.end()) << runs[i].out;
        }
        // A block that agrees with the record, or that the record leaves
        // as it is, goes out byte for byte.
        if (r.source == Says6 || (r.source == Silent && r.record == 1)) {
            const KXOSpecialInfo* source = sources[r.source].obj.GetSpecialInfo();
            EXPECT_EQ(back.exif, std::vector<uint8_t>(source->Exif, source->Exif + source->ExifSize));
        }
        remove(saved[i].path.c_str());
    }
    for (const std::string& jpg : jpgs) remove(jpg.c_str());
}

// A TIFF turned by its own Orientation tag (6, set by ImageMagick and by
// libtiff's tiffset) keeps showing turned after a save as JPEG or PNG: our
// TIFF reader gives the orientation without an EXIF block, and the
// writers put it into one that exiftool and our readers read.
TEST(MetaWriters, TurnedTiffStaysTurnedInJpegAndPng) {
    ASSERT_TRUE(KXT_HaveTools({"convert", "tiffset", "exiftool"}));
    const std::string byMagick = tifftest::TempPath("turnedMagick.tif");
    const std::string byTiffset = tifftest::TempPath("turnedTiffset.tif");
    const std::vector<int> made = KXT_RunEach({
        "convert -size 16x8 gradient:red-blue -depth 8 -orient RightTop -compress none " + byMagick,
        "convert -size 16x8 gradient:red-blue -depth 8 -compress lzw " + byTiffset + " && tiffset -s 274 6 " + byTiffset,
    });
    ASSERT_EQ(made, std::vector<int>({0, 0}));
    std::vector<std::string> paths, reads;
    std::vector<const Writer*> writers;
    for (const std::string& tif : {byMagick, byTiffset}) {
        SCOPED_TRACE(tif);
        tifftest::Tiff t;
        ASSERT_EQ(t.Load(tif, true), KXERR_NONE);
        KXOSpecialInfo* info = t.obj.GetSpecialInfo();
        ASSERT_NE(info, nullptr);
        ASSERT_EQ(info->Orientation, 6u);
        ASSERT_EQ(info->Exif, nullptr);
        for (const Writer& w : kExifWriters) {
            paths.push_back(tif + "." + w.ext);
            writers.push_back(&w);
            ASSERT_EQ(SaveWithExif(w, t.Image(), paths.back(), info), KXERR_NONE);
            reads.push_back("-n -s3 -Orientation " + paths.back());
        }
        remove(tif.c_str());
    }
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(reads);
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(runs[i].out, "6\n");
        const Back back = ReadWithExif(*writers[i], paths[i]);
        EXPECT_EQ(back.code, KXERR_NONE);
        EXPECT_EQ(back.orientation, 6u);
        remove(paths[i].c_str());
    }
}

}  // namespace
