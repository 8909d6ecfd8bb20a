// EXIF values whose bytes run past their block's end (an APP1 a tool cut
// short, or a count that lies), in both byte orders: a text, a maker note,
// a value a whole maker note names behind itself, an uncompressed
// thumbnail's strip, a JPEG thumbnail, and a text whose count runs far
// past the end. Saved as JPEG and PNG (and as TIFF, which keeps no
// thumbnail) with a caption long enough to grow the block: the bytes a
// value names past the old end read as zeros, or (the count that lies)
// the entry goes, so that neither exiftool nor exiv2 reads the caption's
// bytes in any other value, gives a warning the source did not, or reads
// the value otherwise than the source, or as its bytes there followed by
// zeros; the caption reads right.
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

enum Cut { kText, kNote, kNoteValue, kStrip, kJpegThumbnail, kLying };

// Where a value lies: the directory holding its entry (0 the first, 1 the
// thumbnail's, 2 the EXIF one, 3 the maker note's) and its tag.
struct Where {
    int dir;
    uint16_t tag;
};

// A block whose last bytes are the value the cut is in, cut halfway
// through it: a first directory (make, the EXIF pointer, the model for
// the texts), an EXIF directory (the date taken, the maker note for the
// notes), the thumbnail's directory for the thumbnails. The maker note is
// an Olympus one of the first kind ("OLYMP" 00 01 00, a directory whose
// offsets count from the TIFF header): its camera type and camera id
// values behind its directory, the id inside the note (kNote) or right
// behind it (kNoteValue).
struct Block {
    Bytes exif;        // "Exif" 00 00 and the TIFF data, cut
    Where cut;         // the entry of the value cut
    uint64_t at, end;  // the bytes it names
    // A text exiftool reads in it ("group:tag"; none for a thumbnail), and
    // how it reads from the bytes the block has, zeros behind them.
    std::string key, reads;
};

Block Make(bool big, Cut c, const Bytes& jpeg) {
    TiffBytes t = TiffBytes::Header(big);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, const Bytes& inline4 = {}) {
        t.u16(tag);
        t.u16(type);
        t.u32(count);
        const size_t field = t.b.size();
        Bytes v = inline4;
        v.resize(4, 0);
        t.b.insert(t.b.end(), v.begin(), v.end());
        return field;
    };
    auto put = [&](const Bytes& v) {
        if (t.b.size() & 1) t.b.push_back(0);
        const auto at = (uint32_t)t.b.size();
        t.b.insert(t.b.end(), v.begin(), v.end());
        return at;
    };
    const bool thumbnail = c == kStrip || c == kJpegThumbnail, note = c == kNote || c == kNoteValue;
    const bool model = c == kText || c == kLying;
    const Bytes modelText = Ascii("Kaxon5 Model with a long name of forty", 40);
    const Bytes strip = [] {
        Bytes s(8 * 8 * 3);
        for (size_t i = 0; i < s.size(); ++i) s[i] = (uint8_t)(40 + i % 200);
        return s;
    }();

    // The first directory.
    t.u16(2 + model);
    const size_t make = entry(271, 2, 13);
    const size_t modelField = model ? entry(272, 2, c == kLying ? 0x00FFFFF0u : 40) : 0;
    const size_t exifPointer = entry(34665, 4, 1);
    const size_t link = t.b.size();
    t.u32(0);
    // The EXIF directory.
    t.set32(exifPointer, (uint32_t)t.b.size());
    t.u16(1 + note);
    const size_t date = entry(36867, 2, 20);
    size_t noteField = 0;
    if (note) noteField = entry(37500, 7, 0);
    t.u32(0);
    // The thumbnail's directory.
    size_t thumbAt = 0, bits = 0, stripAt = 0;
    if (thumbnail) {
        t.set32(link, (uint32_t)t.b.size());
        if (c == kJpegThumbnail) {
            t.u16(3);
            entry(259, 3, 1, t.shorts({6}));
            thumbAt = entry(513, 4, 1);
            entry(514, 4, 1, t.longs({(uint32_t)jpeg.size()}));
        } else {
            t.u16(9);
            entry(256, 3, 1, t.shorts({8}));
            entry(257, 3, 1, t.shorts({8}));
            bits = entry(258, 3, 3);
            entry(259, 3, 1, t.shorts({1}));
            entry(262, 3, 1, t.shorts({2}));
            stripAt = entry(273, 4, 1);
            entry(277, 3, 1, t.shorts({3}));
            entry(278, 3, 1, t.shorts({8}));
            entry(279, 4, 1, t.longs({(uint32_t)strip.size()}));
        }
        t.u32(0);
    }
    t.set32(make, put(Ascii("OLYMPUS CORP")));
    t.set32(date, put(Ascii("2024:05:06 07:08:09")));
    if (bits) t.set32(bits, put(t.shorts({8, 8, 8})));

    Block b;
    uint32_t last = 0, length = 0;
    if (model) {
        last = put(modelText);
        t.set32(modelField, last);
        length = (uint32_t)modelText.size();
        b.cut = {0, 272};
        b.key = "IFD0:Model";
        b.reads = c == kText ? "Kaxon5 Model with a" : "";
    } else if (note) {
        // The note: its head, a directory of two entries, the camera type
        // behind it, then the camera id (16 bytes of text).
        const uint32_t start = put({'O', 'L', 'Y', 'M', 'P', 0, 1, 0});
        t.u16(2);
        const size_t type = entry(0x0207, 2, 12);
        const size_t id = entry(0x0209, 7, 16);
        t.u32(0);
        t.set32(type, put(Ascii("KX5 CAMERA1")));
        const uint32_t inNote = (uint32_t)t.b.size() - start;
        last = put(Ascii("KAXON5 OWN ID 0"));
        t.set32(id, last);
        length = 16;
        t.set32(noteField - 4, c == kNote ? (uint32_t)t.b.size() - start : inNote);
        t.set32(noteField, start);
        b.key = "Olympus:CameraID";
        b.reads = "KAXON5 O";
        if (c == kNote) {
            last = start;
            length = (uint32_t)t.b.size() - start;
            b.cut = {2, 37500};
        } else {
            b.cut = {3, 0x0209};
        }
    } else if (c == kStrip) {
        last = put(strip);
        t.set32(stripAt, last);
        length = (uint32_t)strip.size();
        b.cut = {1, 273};
    } else {
        last = put(jpeg);
        t.set32(thumbAt, last);
        length = (uint32_t)jpeg.size();
        b.cut = {1, 513};
    }
    b.at = last;
    b.end = c == kLying ? (uint64_t)last + 0x00FFFFF0u : (uint64_t)last + length;
    // Cut halfway through the value's last bytes in the block (the note:
    // through its camera id).
    const size_t keep = c == kNote ? t.b.size() - 8 : last + length / 2;
    t.b.resize(keep);
    b.exif = t.exifBlock();
    return b;
}

// The TIFF data of a block and the place of the entry of the tag in one
// of its directories (as Where numbers them); 0 without one.
size_t EntryOf(const TiffBytes& t, Where w) {
    const size_t ifd0 = t.get32(4);
    const size_t exif = t.pointer(ifd0, 34665);
    switch (w.dir) {
        case 0: return t.find(ifd0, w.tag);
        case 1: {
            const size_t ifd1 = t.get32(ifd0 + 2 + 12 * t.get16(ifd0));
            return ifd1 ? t.find(ifd1, w.tag) : 0;
        }
        case 2: return exif ? t.find(exif, w.tag) : 0;
        default: {
            const size_t note = exif ? t.pointer(exif, 37500) : 0;
            return note ? t.find(note + 8, w.tag) : 0;
        }
    }
}

// exiftool's and exiv2's lines (exiv2's errors and warnings apart).
struct Reading {
    std::map<std::string, std::vector<std::string>> tags;
    std::set<std::string> warnings, complaints;
    std::vector<std::string> exiv2;
};

// The block a JPEG or PNG save holds: the value cut keeps its place, the
// bytes it had and zeros behind them, or (the count that lies) goes.
void CheckBlock(const std::string& path, const metatest::Writer& writer, const Block& source, Cut cut) {
    const metatest::Back back = metatest::ReadBack(writer, path);
    ASSERT_EQ(back.code, KXERR_NONE);
    const TiffBytes from = TiffBytes::OfExif(source.exif), to = TiffBytes::OfExif(back.exif);
    ASSERT_GT(to.b.size(), from.b.size()) << "the block did not grow";
    const size_t entry = EntryOf(to, source.cut);
    if (cut == kLying) {
        EXPECT_EQ(entry, 0u) << "the entry whose count lies stays";
        return;
    }
    ASSERT_NE(entry, 0u);
    ASSERT_EQ(to.get32(entry + 8), source.at);
    for (uint64_t p = source.at; p < std::min<uint64_t>(source.end, to.b.size()); ++p)
        ASSERT_EQ(to.b[p], p < from.b.size() ? from.b[p] : 0) << "byte " << p << " of the value at " << source.at;
}

const char kMark[] = "QQQQ";  // in the caption only

TEST(MetaExifCut, GrowingTheBlockLeavesValuesCutAtItsEnd) {
    ASSERT_TRUE(KXT_HaveTools({"exiftool", "exiv2"}));
    const std::string dir = KXT_NewTempDir("/tmp/kxcutXXXXXX");
    ASSERT_FALSE(dir.empty());
    // A small JPEG for the thumbnail.
    const std::string thumbPath = dir + "/thumb.jpg";
    ASSERT_TRUE(jfiftest::WriteLibjpeg(thumbPath, 8, 8, 3, JCS_YCbCr, nullptr, false));
    const std::string thumbFile = KXT_ReadFile(thumbPath);
    const Bytes thumb(thumbFile.begin(), thumbFile.end());

    struct Case {
        const char* name;
        Cut cut;
    };
    const Case cases[] = {
        {"text cut at the end", kText},
        {"maker note cut at the end", kNote},
        {"maker note's value behind it cut at the end", kNoteValue},
        {"thumbnail strip cut at the end", kStrip},
        {"JPEG thumbnail cut at the end", kJpegThumbnail},
        {"text whose count runs far past the end", kLying},
    };
    const metatest::Writer writers[] = {{"JPEG", "jpg", 0}, {"PNG", "png", 0}, {"TIFF V6.0", "tif", 1}};
    const std::string caption = std::string("A caption that grows the block: ") + std::string(200, 'Q');

    struct Source {
        std::string name, path;
        Block block;
        Cut cut;
    };
    struct Saved {
        std::string name, path;
        size_t source;
        const metatest::Writer* writer;
    };
    std::vector<Source> sources;
    std::vector<Saved> saved;
    const metatest::Writer jpeg = writers[0];
    for (const Case& c : cases) {
        for (bool big : {true, false}) {
            Source s = {std::string(c.name) + (big ? ", big-endian" : ", little-endian"), "", Make(big, c.cut, thumb), c.cut};
            SCOPED_TRACE(s.name);
            s.path = dir + "/source" + std::to_string(sources.size()) + ".jpg";
            const Bytes& block = s.block.exif;
            ASSERT_TRUE(jfiftest::WriteLibjpeg(s.path, 16, 8, 3, JCS_YCbCr, [&](j_compress_ptr j) {
                jpeg_write_marker(j, JPEG_APP0 + 1, block.data(), (unsigned)block.size());
            }));
            sources.push_back(s);
            metatest::Reader reader;
            const KXOSpecialInfo* loaded = reader.load(jpeg, s.path);
            ASSERT_NE(loaded, nullptr);
            ASSERT_NE(loaded->Exif, nullptr);
            for (const metatest::Writer& w : writers) {
                // A TIFF keeps no thumbnail.
                if (metatest::IsTiff(w) && (c.cut == kStrip || c.cut == kJpegThumbnail)) continue;
                KXOSpecialInfo info = *loaded;
                info.Anno = const_cast<char*>(caption.c_str());
                saved.push_back({s.name + ", " + w.name, dir + "/saved" + std::to_string(saved.size()) + "." + w.ext,
                                 sources.size() - 1, &w});
                ASSERT_EQ(metatest::SaveAs(w, reader.image(jpeg), saved.back().path, &info), KXERR_NONE) << saved.back().name;
            }
        }
    }

    std::vector<std::string> files, reads;
    for (const Source& s : sources) files.push_back(s.path);
    for (const Saved& s : saved) files.push_back(s.path);
    for (const std::string& f : files)
        reads.insert(reads.end(), {"-G1 -a -s -n -EXIF:all -MakerNotes:all " + f, "-validate -warning -a " + f});
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(reads);
    const std::vector<metatest::Exiv2Run> exiv2 = metatest::Exiv2Pa(files);
    std::vector<Reading> readings;
    for (size_t i = 0; i < files.size(); ++i) {
        Reading r;
        r.tags = KXT_ExiftoolTags(runs[2 * i].out);
        r.warnings = metatest::ExiftoolWarnings(runs[2 * i + 1].out);
        std::istringstream lines(exiv2[i].out + "\n" + exiv2[i].err);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Error", 0) == 0 || line.rfind("Warning", 0) == 0) r.complaints.insert(line);
            else if (line.rfind("Exif.", 0) == 0) r.exiv2.push_back(line);
        }
        readings.push_back(r);
    }

    for (size_t i = 0; i < saved.size(); ++i) {
        const Saved& f = saved[i];
        const Source& s = sources[f.source];
        SCOPED_TRACE(f.name);
        const Reading& was = readings[f.source];
        const Reading& now = readings[sources.size() + i];
        EXPECT_EQ(metatest::Value(now.tags, "IFD0:ImageDescription"), caption);
        // The caption's bytes nowhere else.
        for (const auto& [key, values] : now.tags)
            for (const std::string& v : values)
                EXPECT_TRUE(key == "IFD0:ImageDescription" || v.find(kMark) == std::string::npos) << key << ": " << v;
        for (const std::string& line : now.exiv2)
            EXPECT_TRUE(line.rfind("Exif.Image.ImageDescription ", 0) == 0 || line.find(kMark) == std::string::npos)
                << line;
        for (const std::string& w : now.warnings)
            EXPECT_TRUE(metatest::WarnedBefore(was.warnings, w) ||
                        (metatest::IsTiff(*f.writer) && metatest::TiffWritersOwnWarning(w)) ||
                        metatest::PngWritersOwnWarning(w))
                << "new warning: " << w;
        for (const std::string& complaint : now.complaints)
            EXPECT_TRUE(was.complaints.count(complaint)) << "new exiv2 complaint: " << complaint;
        // The value cut reads as in the source, or as its bytes there.
        if (!s.block.key.empty()) {
            const std::string got = metatest::Value(now.tags, s.block.key);
            EXPECT_TRUE(got == metatest::Value(was.tags, s.block.key) || got == s.block.reads) << s.block.key << ": " << got;
        }
        // Every value the source read reads as it did.
        for (const auto& [key, values] : was.tags) {
            if (key == "ExifTool:Warning" || key.find("Offset") != std::string::npos) continue;
            EXPECT_EQ(metatest::Value(now.tags, key), values.front()) << key;
        }
        if (!metatest::IsTiff(*f.writer)) CheckBlock(f.path, *f.writer, s.block, s.cut);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace

