// EXIF directories at the edge of their block, taken alike by every save: a
// directory that ends the block with no room for its 4-byte link (the first
// one, as in a photo whose first directory's link is missing, the EXIF,
// interoperability, GPS, thumbnail or third directory), a link that points
// out of the block, right at its end or 2 bytes past it (the first
// directory's, the thumbnail directory's as in a photo, that of a third
// directory the thumbnail's links to), and an EXIF directory cut inside its
// entries (which exiftool reads as none), in both byte orders; beside them
// a thumbnail directory linking to a third directory amid the data or
// ending it. Saved as TIFF "V6.0" (as it is and with the author changed,
// which the EXIF editor does first), JPEG and PNG (the caption changed, or
// a caption of 300 characters, where the block grows most): exiftool reads
// every value it read from the source, and none it did not, with no new
// warning, and so does exiv2 with no new complaint.
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "meta_exif_helpers.h"
#include "meta_writer_helpers.h"

namespace {

using exiftest::Ascii;
using exiftest::TiffBytes;
using Bytes = std::vector<uint8_t>;

enum Dir { kIfd0, kExif, kInterop, kGps, kIfd1, kIfd2, kDirs };
// kLinkInside is none: the link names a directory that is there.
enum Flaw { kNoLink, kCut, kLinkOut, kLinkPast, kLinkBeyond, kLinkInside };
bool LinkFlaw(Flaw f) { return f == kLinkOut || f == kLinkPast || f == kLinkBeyond; }
// Whether the thumbnail's directory links to a third one.
bool HasThird(Flaw f, Dir linking) { return f == kLinkInside || linking == kIfd2; }

// A block with the first directory (make, the EXIF and GPS pointers, the
// link to the thumbnail's directory), the EXIF directory (the date taken,
// the interoperability pointer), the interoperability directory (its
// index), the GPS directory (latitude and its reference) and the
// thumbnail's (compression, resolution unit); the long values behind the
// TIFF header, then the directories, last the one the flaw is in: without
// room for its link, or (cut) one entry short of its count as well. With
// kLinkOut every directory has its link, that of the directory linking
// pointing far past the block's end; with kLinkPast right behind it, where
// an edit that grows the block places its bytes; with kLinkBeyond 2 bytes
// further, where those bytes reach. With kLinkInside, or the link flawed
// in it, the thumbnail's directory links to a third one (the picture's
// width).
Bytes Block(bool big, Dir last, Flaw flaw, Dir linking = kIfd0) {
    TiffBytes t = TiffBytes::Header(big);
    auto put = [&](const Bytes& v) {
        const uint32_t at = (uint32_t)t.b.size();
        t.b.insert(t.b.end(), v.begin(), v.end());
        return at;
    };
    const uint32_t make = put(Ascii("Kaxon5Cam")), date = put(Ascii("2024:05:06 07:08:09")),
                   latitude = put(t.longs({48, 1, 30, 1, 0, 1}));
    // Entries: tag, type, count and the value field's four bytes.
    struct Raw {
        uint16_t tag, type;
        uint32_t count;
        Bytes field;
    };
    auto four = [](Bytes v) {
        v.resize(4, 0);
        return v;
    };
    const size_t counts[kDirs] = {3, 2, 1, 2, 2, 1};
    std::vector<Dir> order;
    for (int d = 0; d < kDirs; ++d)
        if (d != last && (d != kIfd2 || HasThird(flaw, linking))) order.push_back((Dir)d);
    order.push_back(last);
    uint32_t at[kDirs] = {};
    uint32_t next = t.next();
    for (Dir d : order) {
        at[d] = next;
        next += (uint32_t)(2 + 12 * counts[d] + 4);
    }
    const std::vector<Raw> entries[kDirs] = {
        {{271, 2, 10, t.longs({make})}, {34665, 4, 1, t.longs({at[kExif]})}, {34853, 4, 1, t.longs({at[kGps]})}},
        {{36867, 2, 20, t.longs({date})}, {40965, 4, 1, t.longs({at[kInterop]})}},
        {{1, 2, 4, four(Ascii("R98"))}},
        {{1, 2, 2, four(Ascii("N"))}, {2, 5, 3, t.longs({latitude})}},
        {{259, 3, 1, four(t.shorts({6}))}, {296, 3, 1, four(t.shorts({2}))}},
        {{256, 3, 1, four(t.shorts({16}))}},
    };
    t.b.resize(at[order.front()], 0);
    t.set32(4, at[kIfd0]);
    size_t link = 0;
    for (Dir d : order) {
        const bool flawed = d == last && (flaw == kNoLink || flaw == kCut);
        t.u16((uint32_t)(entries[d].size() + (flawed && flaw == kCut)));
        for (const Raw& e : entries[d]) {
            t.u16(e.tag);
            t.u16(e.type);
            t.u32(e.count);
            t.b.insert(t.b.end(), e.field.begin(), e.field.end());
        }
        if (flawed) continue;
        if (d == linking) link = t.b.size();
        t.u32(d == kIfd0 ? at[kIfd1] : d == kIfd1 && HasThird(flaw, linking) ? at[kIfd2] : 0);
    }
    if (flaw == kLinkOut) t.set32(link, 0x00FFFF00u);
    if (flaw == kLinkPast) t.set32(link, t.next());
    if (flaw == kLinkBeyond) t.set32(link, t.next() + 2);
    return t.exifBlock();
}

// The values compared: their directory, exiftool's key and exiv2's, and
// whether the blocks made here hold them.
struct Value {
    Dir dir;
    const char* key;
    const char* exiv2;
    bool made = true;
};
const Value kValues[] = {
    {kIfd0, "IFD0:Make", "Exif.Image.Make"},
    {kExif, "ExifIFD:DateTimeOriginal", "Exif.Photo.DateTimeOriginal"},
    {kExif, "ExifIFD:ExifVersion", "Exif.Photo.ExifVersion", false},
    {kInterop, "InteropIFD:InteropIndex", "Exif.Iop.InteroperabilityIndex"},
    {kGps, "GPS:GPSLatitudeRef", "Exif.GPSInfo.GPSLatitudeRef"},
    {kGps, "GPS:GPSLatitude", "Exif.GPSInfo.GPSLatitude"},
    {kIfd1, "IFD1:Compression", "Exif.Thumbnail.Compression"},
    {kIfd1, "IFD1:ResolutionUnit", "Exif.Thumbnail.ResolutionUnit"},
    {kIfd2, "IFD2:ImageWidth", "Exif.Image2.ImageWidth"},
};

// exiv2's "-pa" lines by key, and its complaints.
struct Exiv2 {
    std::map<std::string, std::string> lines;
    std::set<std::string> complaints;
};
Exiv2 Exiv2Of(const metatest::Exiv2Run& run) {
    Exiv2 e;
    std::istringstream out(run.out + "\n" + run.err);
    for (std::string line; std::getline(out, line);) {
        if (line.rfind("Error", 0) == 0 || line.rfind("Warning", 0) == 0) e.complaints.insert(line);
        else if (line.rfind("Exif.", 0) == 0) e.lines[line.substr(0, line.find(' '))] = line;
    }
    return e;
}

TEST(MetaExifDirectories, EverySaveTakesTheSameDirectories) {
    ASSERT_TRUE(KXT_HaveTools({"exiftool", "exiv2"}));
    const std::string dir = KXT_NewTempDir("/tmp/kxdirsXXXXXX");
    ASSERT_FALSE(dir.empty());
    struct Case {
        const char* name;
        Dir last;
        Flaw flaw;
        const char* photo = nullptr;  // a file with the flaw, else blocks made in both byte orders
        Dir linking = kIfd0;          // the directory whose link the flaw is in
        std::set<std::string> reads = {};  // the photo's values exiftool reads
    };
    const Case cases[] = {
        {"photo whose first directory has no room for its link", kIfd0, kNoLink, "exif-ifd0-no-link.jpg", kIfd0,
         {"IFD0:Make", "ExifIFD:DateTimeOriginal"}},
        {"first directory without room for its link", kIfd0, kNoLink},
        {"EXIF directory without room for its link", kExif, kNoLink},
        {"interoperability directory without room for its link", kInterop, kNoLink},
        {"GPS directory without room for its link", kGps, kNoLink},
        {"thumbnail's directory without room for its link", kIfd1, kNoLink},
        {"first directory's link far out of the block", kIfd1, kLinkOut},
        {"first directory's link right behind the block", kIfd1, kLinkPast},
        {"first directory's link 2 bytes past the block", kIfd1, kLinkBeyond},
        {"photo whose thumbnail directory links 2 bytes past the block", kIfd1, kLinkBeyond,
         "exif-ifd1-link-past-end.jpg", kIfd1, {"IFD0:Make", "ExifIFD:ExifVersion", "IFD1:Compression"}},
        {"thumbnail directory's link right behind the block", kIfd1, kLinkPast, nullptr, kIfd1},
        {"thumbnail directory's link 2 bytes past the block", kIfd1, kLinkBeyond, nullptr, kIfd1},
        {"thumbnail directory linking to a third amid the data", kIfd1, kLinkInside, nullptr, kIfd1},
        {"thumbnail directory linking to a third that ends the data", kIfd2, kLinkInside, nullptr, kIfd1},
        {"third directory without room for its link", kIfd2, kNoLink, nullptr, kIfd2},
        {"third directory's link right behind the block", kIfd2, kLinkPast, nullptr, kIfd2},
        {"third directory's link 2 bytes past the block", kIfd2, kLinkBeyond, nullptr, kIfd2},
        {"EXIF directory cut inside its entries", kExif, kCut},
    };
    struct Save {
        const char* name;
        metatest::Writer writer;
        const char* author;
        const char* annotation;
    };
    const std::string longCaption = "A caption of 300 characters: " + std::string(271, 'c');
    const Save saves[] = {
        {"TIFF V6.0", {"TIFF V6.0", "tif", 1}, nullptr, nullptr},
        {"TIFF V6.0, author changed", {"TIFF V6.0", "tif", 1}, "Zo\xC3\xAB Roe", nullptr},
        {"JPEG, caption changed", {"JPEG", "jpg", 0}, nullptr, "A new caption"},
        {"PNG, caption changed", {"PNG", "png", 0}, nullptr, "A new caption"},
        {"JPEG, a caption of 300 characters", {"JPEG", "jpg", 0}, nullptr, longCaption.c_str()},
        {"PNG, a caption of 300 characters", {"PNG", "png", 0}, nullptr, longCaption.c_str()},
    };
    struct Saved {
        std::string name, path;
        size_t source;
        bool tiff;
    };
    std::vector<std::string> sources;
    std::vector<const Case*> made;  // the case of each source
    std::vector<Saved> saved;
    const metatest::Writer jpeg = {"JPEG", "jpg", 0};
    for (const Case& c : cases) {
        for (bool big : {true, false}) {
            if (c.photo && !big) continue;
            const std::string name = std::string(c.name) + (c.photo ? "" : big ? ", big-endian" : ", little-endian");
            SCOPED_TRACE(name);
            made.push_back(&c);
            if (c.photo) {
                sources.push_back(exiftest::Fixture(c.photo));
            } else {
                const Bytes block = Block(big, c.last, c.flaw, c.linking);
                sources.push_back(dir + "/source" + std::to_string(sources.size()) + ".jpg");
                ASSERT_TRUE(jfiftest::WriteLibjpeg(sources.back(), 16, 8, 3, JCS_YCbCr, [&](j_compress_ptr j) {
                    jpeg_write_marker(j, JPEG_APP0 + 1, block.data(), (unsigned)block.size());
                }));
            }
            metatest::Reader reader;
            const KXOSpecialInfo* loaded = reader.load(jpeg, sources.back());
            ASSERT_NE(loaded, nullptr);
            ASSERT_NE(loaded->Exif, nullptr);
            for (const Save& s : saves) {
                SCOPED_TRACE(s.name);
                KXOSpecialInfo info = *loaded;
                if (s.author) info.Auth = const_cast<char*>(s.author);
                if (s.annotation) info.Anno = const_cast<char*>(s.annotation);
                saved.push_back({name + ", " + s.name, dir + "/saved" + std::to_string(saved.size()) + "." + s.writer.ext,
                                 sources.size() - 1, metatest::IsTiff(s.writer)});
                ASSERT_EQ(metatest::SaveAs(s.writer, reader.image(jpeg), saved.back().path, &info), KXERR_NONE);
            }
        }
    }

    std::vector<std::string> reads, files = sources;
    for (const std::string& f : sources) reads.insert(reads.end(), {"-G1 -a -s -n -EXIF:all " + f, "-validate -warning -a " + f});
    for (const Saved& f : saved) {
        reads.insert(reads.end(), {"-G1 -a -s -n -EXIF:all " + f.path, "-validate -warning -a " + f.path});
        files.push_back(f.path);
    }
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(reads);
    const std::vector<metatest::Exiv2Run> exiv2 = metatest::Exiv2Pa(files);

    // Each source made as meant: exiftool reads every value but those of a
    // cut directory and what no link leads to (the photos: theirs).
    for (size_t i = 0; i < sources.size(); ++i) {
        const Case& c = *made[i];
        SCOPED_TRACE(c.name);
        const auto tags = KXT_ExiftoolTags(runs[2 * i].out);
        for (const Value& v : kValues) {
            if (c.photo) {
                EXPECT_EQ(tags.count(v.key) > 0, c.reads.count(v.key) > 0) << v.key << "\n" << runs[2 * i].out;
                continue;
            }
            // A cut EXIF directory leads to no interoperability directory.
            const bool cut = c.flaw == kCut && (v.dir == c.last || (c.last == kExif && v.dir == kInterop));
            // Nor does a first directory without a link (or one out of the block).
            const bool unlinked = ((LinkFlaw(c.flaw) && c.linking == kIfd0) || c.last == kIfd0) && v.dir == kIfd1;
            // A third directory is there only where one links to it.
            const bool third = v.dir == kIfd2 && !HasThird(c.flaw, c.linking);
            EXPECT_EQ(tags.count(v.key) > 0, v.made && !cut && !unlinked && !third) << v.key << "\n" << runs[2 * i].out;
        }
    }
    for (size_t i = 0; i < saved.size(); ++i) {
        const Saved& f = saved[i];
        SCOPED_TRACE(f.name);
        const size_t from = f.source, to = sources.size() + i;
        const auto before = KXT_ExiftoolTags(runs[2 * from].out), after = KXT_ExiftoolTags(runs[2 * to].out);
        const Exiv2 was = Exiv2Of(exiv2[from]), now = Exiv2Of(exiv2[to]);
        for (const Value& v : kValues) {
            const std::string key = v.key, exiv2Key = v.exiv2;
            // A TIFF keeps no thumbnail's directory, nor one behind it.
            if (f.tiff && (v.dir == kIfd1 || v.dir == kIfd2)) continue;
            const auto it = before.find(key), there = after.find(key);
            if (it == before.end()) {
                EXPECT_TRUE(there == after.end()) << key << " gained";
                continue;
            }
            EXPECT_TRUE(there != after.end() && there->second == it->second)
                << key << " was " << it->second.front() << ", now " << (there == after.end() ? "(none)" : there->second.front());
            const auto line = was.lines.find(exiv2Key), got = now.lines.find(exiv2Key);
            ASSERT_NE(line, was.lines.end()) << exiv2Key << " in the source\n" << exiv2[from].out;
            EXPECT_TRUE(got != now.lines.end() && got->second == line->second)
                << "exiv2 " << line->second << ", now " << (got == now.lines.end() ? "(none)" : got->second);
        }
        const std::set<std::string> old = metatest::ExiftoolWarnings(runs[2 * from + 1].out);
        for (const std::string& w : metatest::ExiftoolWarnings(runs[2 * to + 1].out))
            EXPECT_TRUE(metatest::WarnedBefore(old, w) || (f.tiff && metatest::TiffWritersOwnWarning(w)) ||
                        metatest::PngWritersOwnWarning(w))
                << "new warning: " << w;
        for (const std::string& complaint : now.complaints)
            EXPECT_TRUE(was.complaints.count(complaint)) << "new exiv2 complaint: " << complaint;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
