// What the writers make of a JPEG's metadata: a JPEG made by cjpeg and
// tagged by exiftool in either EXIF byte order, read by ours and saved as
// TIFF and PNG. The orientation, the GPS position and the camera leave
// with the picture, and each text is in the file once, where our reader
// finds it again.
#include <tiffio.h>

#include "jfif_helpers.h"
#include "tiff_helpers.h"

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

bool HaveTools() { return KXT_HaveTool("cjpeg") && KXT_HaveTool("exiftool"); }

struct Writer {
    const char* name;
    const char* ext;
    uint32_t subtype;  // TIFF only
};
const Writer kWriters[] = {{"TIFF V6.0", "tif", 1}, {"TIFF EP", "tif", 2}, {"PNG", "png", 0}};

uint32_t SaveAs(const Writer& w, KX_GfxBuffer* b, const std::string& path, KXOSpecialInfo* info) {
    if (strcmp(w.ext, "png") == 0) {
        pngtest::Png p;
        return p.Save(b, path, info);
    }
    tifftest::Tiff t;
    return t.Save(b, path, info, w.subtype);
}

// Orientation, position and camera of both byte orders reach TIFF and PNG,
// each once: in a TIFF the orientation is the main directory's own tag,
// which our reader takes back too. Every file is written first; exiftool
// then reads them all in one start.
TEST(MetaWriters, OrientationGpsAndMakeLeaveWithThePicture) {
    if (!HaveTools()) GTEST_SKIP() << "cjpeg or exiftool missing";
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
// is written as one; our reader gives all three back, and the file holds
// each of them once.
TEST(MetaWriters, TextsOnceAndBackThroughOurReader) {
    if (!HaveTools()) GTEST_SKIP() << "cjpeg or exiftool missing";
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
            size_t n = 0;
            for (size_t at = all.find(value); at != std::string::npos; at = all.find(value, at + 1)) ++n;
            EXPECT_EQ(n, 1u) << value << all;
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

// Loads path through the writer's own reader with metadata on; the record
// (null when the load failed) lives as long as the reader.
struct Reader {
    pngtest::Png png;
    tifftest::Tiff tiff;
    KXOSpecialInfo* load(const Writer& w, const std::string& path) {
        KXObject& o = strcmp(w.ext, "png") == 0 ? static_cast<KXObject&>(png.obj) : tiff.obj;
        o.SetLoadMeta(1);
        o.SetReadName(path.c_str());
        return o.Load() == KXERR_NONE ? o.GetSpecialInfo() : nullptr;
    }
};

// The EXIF copyright is the notice as the tag holds it, not the display
// text libexif makes of it ("... (Photographer) - [None] (Editor)"): the
// photographer's part, or the editor's when the first is blank (exiftool
// writes a line break as the zero between them). That text reaches TIFF
// and PNG, other readers find it there, and ours gives it back.
TEST(MetaWriters, ExifCopyrightIsTheNoticeNotItsDisplayText) {
    if (!HaveTools()) GTEST_SKIP() << "cjpeg or exiftool missing";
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
    if (!HaveTools()) GTEST_SKIP() << "cjpeg or exiftool missing";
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
