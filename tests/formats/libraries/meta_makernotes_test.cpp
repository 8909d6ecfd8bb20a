// Camera maker notes through the saves that keep them: TIFF "V6.0" as
// loaded, TIFF "V6.0" with the author changed (the record's EXIF editor
// runs first), JPEG with the annotation changed, JPEG with four
// 20,000-character texts (the thumbnail left out, the texts cut to what
// the block holds) and PNG with the annotation changed. Real photos (Panasonic, Konica Minolta, Canon, Apple,
// Olympus, Nikon, Leica) and notes made by hand whose values lie past the
// note's count: a Canon-style note whose offsets count from the TIFF
// header, in either byte order, one value running past the count and one
// lying wholly behind it; a Nikon note with a TIFF header of its own whose
// sub-directory and bit depths lie behind its count, the UserComment right
// behind them. The Nikon photo's scan directory is empty and lies past
// the note's count; the Leica photo's note has Panasonic's layout, which
// counts from the TIFF header. Canon notes that another program moved,
// leaving their offsets and the record of their place as they were: a
// photo's (54 bytes) and made by hand, either way, one of them with its
// last value read from the TIFF header lying past the data and another
// ending right at the record; and one whose offsets were moved and not
// the record, which readers then ignore (its last value ends right at
// it). And a Canon note whose offsets are right from the TIFF header but
// whose record names a place where they give no note (1,000,000 bytes
// on, two bytes before the record).
// exiv2 reads the same maker-note keys and values from every saved file
// as from its source, with no complaint the source lacks (exiv2 reads a
// note without a byte-order mark in the file's order, which the TIFF takes
// from the block); a moved Canon note it reads from where it lies: from a
// TIFF, where the note is right again, what it reads from the note put
// right (by exiftool, or made so), from a JPEG no new complaint. exiftool
// reads the same maker-note values (from a TIFF those of the note put
// right, where there is one), with no warning the source lacks but the
// TIFF writer's own; our reader gives the picture and the changed text
// back.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "meta_exif_helpers.h"
#include "meta_writer_helpers.h"

namespace {

using exiftest::Ascii;
using exiftest::Fixture;
using exiftest::PutDirectory;
using exiftest::TiffBytes;
using Bytes = std::vector<uint8_t>;
using Tags = std::map<std::string, std::vector<std::string>>;

// A note made by hand for the TIFF offset it starts at: its bytes (the
// values it names past its count included) and its count.
struct Note {
    Bytes bytes;
    uint32_t count;
};

// A Canon-style note: a bare directory whose offsets count from the TIFF
// header, its firmware version right behind it, the owner's name running
// two bytes past the note's count (as a Canon SX60 HS does), the image
// type behind a gap wholly past it (as Konica Minolta's Z3 does). Or, with
// a Canon camera's record of a place ending it, every value within the
// count, the offsets written for the place the record names (a note that
// another program moved from there to at, leaving both as they were) or
// for at (one moved by a program that left the record alone); the image
// type gap bytes behind the owner's name, pad zero bytes before the record.
Note CanonStyleNote(bool big, uint32_t at, std::optional<uint32_t> recorded = {}, bool offsetsMoved = false,
                    uint32_t gap = 8, uint32_t pad = 0) {
    TiffBytes n{big, {}};
    const uint32_t base = recorded && !offsetsMoved ? *recorded : at;
    const uint32_t dir = 2 + 5 * 12 + 4, firmware = dir, owner = firmware + 22, type = owner + 32 + gap;
    n.u16(5);
    n.entry(0x0006, 2, 16, base + type);
    n.entry(0x0007, 2, 22, base + firmware);
    n.entry(0x0009, 2, 32, base + owner);
    n.entry(0x000C, 4, 1, 12345678);
    n.entry(0x0010, 4, 1, 0x1660000);
    n.u32(0);
    for (const Bytes& v : {Ascii("Firmware Version 1.00"), Ascii("Kaxon5 Tester", 32), Bytes(gap, 0), Ascii("IMG:KX TEST JPEG")})
        n.b.insert(n.b.end(), v.begin(), v.end());
    if (!recorded) return {n.b, owner + 32 - 2};
    n.b.resize(n.b.size() + pad, 0);
    n.b.insert(n.b.end(), {(uint8_t)(big ? 'M' : 'I'), (uint8_t)(big ? 'M' : 'I')});
    n.u16(42);
    n.u32(*recorded);
    return {n.b, (uint32_t)n.b.size()};
}

// A Nikon note of the third kind ("Nikon", 0, 2, 0x10, 0, 0, then a
// little-endian TIFF header its offsets count from): version, quality, a
// scan sub-directory (a LONG, as a COOLPIX P6000 writes it) whose film
// type ends a byte past the note's count, and the NEF bit depth wholly
// past it.
Note NikonNote() {
    TiffBytes n{false, {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'I', 'I', 42, 0}};
    n.u32(8);
    const uint32_t base = 10, quality = 8 + 2 + 4 * 12 + 4, scan = quality + 8, film = scan + 2 + 12 + 4,
                   depth = film + 10;
    n.u16(4);
    n.b.insert(n.b.end(), {0x01, 0x00, 0x07, 0x00, 4, 0, 0, 0, '0', '2', '1', '0'});
    n.entry(0x0004, 2, 8, quality);
    n.entry(0x0E10, 4, 1, scan);
    n.entry(0x0E22, 3, 4, depth);
    n.u32(0);
    const Bytes fine = Ascii("FINE   ");
    n.b.insert(n.b.end(), fine.begin(), fine.end());
    n.u16(1);
    n.entry(0x0002, 2, 9, film);
    n.u32(0);
    const Bytes negative = Ascii("Negative");
    n.b.insert(n.b.end(), negative.begin(), negative.end());
    n.b.push_back(0);
    for (uint32_t bits : {12, 12, 12, 0}) n.u16(bits);
    return {n.b, base + film + 9 - 1};
}

// An EXIF block around a note: the first directory with the camera's make
// and model and the EXIF pointer, the EXIF directory with an exposure
// time, the tags EXIF asks for, the note and a UserComment whose text lies
// right behind the note's bytes.
Bytes BlockWith(bool big, const char* make, const char* model, const std::function<Note(uint32_t)>& makeNote) {
    TiffBytes t = TiffBytes::Header(big);
    const std::vector<size_t> ifd0 = PutDirectory(t, {{271, 2, (uint32_t)strlen(make) + 1, Ascii(make)},
                                                      {272, 2, (uint32_t)strlen(model) + 1, Ascii(model)},
                                                      {34665, 4, 1, t.longs({0})}});
    t.set32(ifd0[2], t.next());
    const std::vector<size_t> exif = PutDirectory(t, {{33434, 5, 1, t.rational(1, 250)},
                                                      {36864, 7, 4, {'0', '2', '3', '0'}},
                                                      {37500, 7, 0, t.longs({0})},
                                                      {37510, 7, 0, t.longs({0})},
                                                      {40960, 7, 4, {'0', '1', '0', '0'}},
                                                      {40961, 3, 1, t.shorts({1})}});
    if (t.b.size() & 1) t.b.push_back(0);
    const uint32_t at = (uint32_t)t.b.size();
    const Note note = makeNote(at);
    t.set32(exif[2] - 4, note.count);
    t.set32(exif[2], at);
    t.b.insert(t.b.end(), note.bytes.begin(), note.bytes.end());
    if (t.b.size() & 1) t.b.push_back(0);
    Bytes comment = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
    for (const char* c = "A camera's comment"; *c; ++c) comment.push_back((uint8_t)*c);
    t.set32(exif[3] - 4, (uint32_t)comment.size());
    t.set32(exif[3], (uint32_t)t.b.size());
    t.b.insert(t.b.end(), comment.begin(), comment.end());
    return t.exifBlock();
}

// The EXIF block of a photo, its Canon note's record of its place put
// right: it names the place where the note lies.
Bytes RecordPutRight(const std::string& photo) {
    TiffBytes t = TiffBytes::OfExif(exiftest::ExifOf(KXT_ReadBytes(photo)));
    const size_t entry = t.find(t.pointer(t.get32(4), 34665), 37500);
    EXPECT_NE(entry, 0u);
    if (!entry) return {};
    const uint32_t count = t.get32(entry + 4), at = t.get32(entry + 8);
    t.set32(at + count - 4, at);
    return t.exifBlock();
}

// exiftool's maker-note tags that are places in the file rather than
// values: an embedded preview's start, counted from where the file begins.
bool Position(const std::string& key) {
    const std::string tag = key.substr(key.find(':') + 1);
    return tag == "PreviewImageStart" || tag == "ThumbnailOffset";
}

TEST(MetaMakerNotes, EveryNoteThroughEverySave) {
    ASSERT_TRUE(KXT_HaveTools({"exiftool", "exiv2"}));
    const std::string dir = KXT_NewTempDir("/tmp/kxnotesXXXXXX");
    ASSERT_FALSE(dir.empty());
    struct Source {
        const char* name;
        std::string photo;
        Bytes block;      // made by hand: written into a JPEG of its own
        bool exiv2Reads;  // exiv2 reads the note from the source
        const char* key;  // a maker-note tag exiftool must read from the source (or from the note put right)
        // What exiv2 and exiftool must read from a TIFF (a Canon note moved
        // by another program, or whose record names another place, which
        // the TIFF puts right): a photo, or a block made by hand; neither:
        // the source.
        std::string right = "";
        Bytes rightBlock = {};
    };
    const std::string nowhere = Fixture("makernote-canon-footer-nowhere.jpg");  // a grey picture: its block alone
    auto canonMoved = [](bool big, int32_t by, uint32_t gap = 8, uint32_t pad = 0, bool offsetsMoved = false) {
        return BlockWith(big, "Canon", "Canon Kaxon5 One",
                         [=](uint32_t at) { return CanonStyleNote(big, at, at + by, offsetsMoved, gap, pad); });
    };
    std::vector<Source> sources = {
        {"Panasonic DMC-FZ30", Fixture("makernote-panasonic.jpg"), {}, true, "Panasonic:InternalSerialNumber"},
        {"Konica Minolta DiMAGE Z3", Fixture("makernote-minolta.jpg"), {}, true, "Minolta:CompressedImageSize"},
        {"Canon IXUS 40", Fixture("makernote-canon.jpg"), {}, false, "Canon:OwnerName"},
        {"Apple iPhone 6", Fixture("makernote-apple.jpg"), {}, false, "Apple:RunTimeValue"},
        {"Olympus E-P3", Fixture("makernote-olympus.jpg"), {}, true, "Olympus:SerialNumber"},
        {"Nikon COOLPIX P6000, empty scan directory past the note", Fixture("makernote-nikon-scan.jpg"), {}, true,
         "Nikon:NEFBitDepth"},
        {"Leica DIGILUX 2, Panasonic's layout", Fixture("makernote-leica.jpg"), {}, false, "Panasonic:LensType"},
        {"Canon IXUS 40 moved by another program", Fixture("makernote-canon-footer.jpg"), {}, true, "Canon:OwnerName",
         Fixture("makernote-canon-footer-exiftool.jpg")},
        {"Canon-style, little-endian", "", BlockWith(false, "Canon", "Canon Kaxon5 One", [](uint32_t at) {
             return CanonStyleNote(false, at);
         }), true, "Canon:CanonImageType"},
        {"Canon-style, big-endian", "", BlockWith(true, "Canon", "Canon Kaxon5 One", [](uint32_t at) {
             return CanonStyleNote(true, at);
         }), true, "Canon:OwnerName"},
        {"Canon-style, its place recorded 54 bytes on, little-endian", "", canonMoved(false, 54), true, "Canon:OwnerName", "",
         canonMoved(false, 0)},
        {"Canon-style, its place recorded 62 bytes back, big-endian", "", canonMoved(true, -62), true, "Canon:CanonImageType",
         "", canonMoved(true, 0)},
        // Read from the TIFF header, its image type lies past the data and
        // its owner's name ends right at the record.
        {"Canon-style, its place recorded 54 bytes on, its last value then past the data", "", canonMoved(false, 54, 38),
         true, "Canon:CanonImageType", "", canonMoved(false, 0, 38)},
        {"Canon-style, its place recorded 54 bytes on, its last value then past the data, big-endian", "",
         canonMoved(true, 54, 38), true, "Canon:OwnerName", "", canonMoved(true, 0, 38)},
        // Offsets right from the TIFF header, a record naming a place where
        // they give no note.
        {"Canon, its record naming a place 1,000,000 bytes on", "", exiftest::ExifOf(KXT_ReadBytes(nowhere)), true,
         "Canon:OwnerName", "", RecordPutRight(nowhere)},
        {"Canon-style, its record naming a place 1,000,000 bytes on, little-endian", "",
         canonMoved(false, 1000000, 8, 2, true), true, "Canon:OwnerName", "", canonMoved(false, 0, 8, 2)},
        {"Canon-style, its offsets moved and not its record", "", BlockWith(false, "Canon", "Canon Kaxon5 One", [](uint32_t at) {
             return CanonStyleNote(false, at, at + 128, true);
         }), true, "Canon:OwnerName"},
        {"Nikon, TIFF header of its own", "", BlockWith(true, "NIKON", "COOLPIX P6000", [](uint32_t) { return NikonNote(); }),
         true, "Nikon:NEFBitDepth"},
    };
    for (size_t i = 0; i < sources.size(); ++i) {
        Source& s = sources[i];
        for (const auto& made : {std::make_pair(&s.block, &s.photo), std::make_pair(&s.rightBlock, &s.right)}) {
            const Bytes& block = *made.first;
            if (block.empty()) continue;
            *made.second = dir + "/made" + std::to_string(i) + (made.second == &s.right ? "right" : "") + ".jpg";
            ASSERT_TRUE(jfiftest::WriteLibjpeg(*made.second, 16, 8, 3, JCS_YCbCr, [&](j_compress_ptr c) {
                jpeg_write_marker(c, JPEG_APP0 + 1, block.data(), (unsigned)block.size());
            }));
        }
    }

    // Each source unedited as TIFF, with the author changed as TIFF, with
    // the annotation changed as JPEG, with four long texts as JPEG, with
    // the annotation changed as PNG.
    struct Save {
        const char* name;
        metatest::Writer writer;
        const char* author;
        const char* annotation;
        bool fourLong;  // the four texts 20,000 characters each
    };
    const Save saves[] = {
        {"TIFF V6.0", {"TIFF V6.0", "tif", 1}, nullptr, nullptr, false},
        {"TIFF V6.0, author changed", {"TIFF V6.0", "tif", 1}, "Zo\xC3\xAB Roe", nullptr, false},
        {"JPEG, annotation changed", {"JPEG", "jpg", 0}, nullptr, "A new caption", false},
        {"JPEG, four long texts", {"JPEG", "jpg", 0}, nullptr, nullptr, true},
        {"PNG, annotation changed", {"PNG", "png", 0}, nullptr, "A new caption", false},
    };
    const std::string four[4] = {metatest::Caption(20000, 20000), std::string(20000, 'b'), std::string(20000, 'c'),
                                 std::string(20000, 'd')};
    struct Saved {
        const Source* source;
        const Save* save;
        std::string path;
        std::vector<uint8_t> pixels;  // the source's, as our reader gave them
    };
    std::vector<Saved> saved;
    const metatest::Writer jpeg = {"JPEG", "jpg", 0};
    for (const Source& s : sources) {
        SCOPED_TRACE(s.name);
        metatest::Reader reader;
        const KXOSpecialInfo* loaded = reader.load(jpeg, s.photo);
        ASSERT_NE(loaded, nullptr);
        ASSERT_NE(loaded->Exif, nullptr);
        KX_GfxBuffer* image = reader.image(jpeg);
        const std::vector<uint8_t> pixels(image->Data, image->Data + (size_t)image->Width * image->Height * 3);
        for (const Save& v : saves) {
            SCOPED_TRACE(v.name);
            KXOSpecialInfo info = *loaded;
            if (v.author) info.Auth = const_cast<char*>(v.author);
            if (v.annotation) info.Anno = const_cast<char*>(v.annotation);
            if (v.fourLong) {
                char** texts[4] = {&info.Anno, &info.Auth, &info.Copy, &info.Name};
                for (int t = 0; t < 4; ++t) *texts[t] = const_cast<char*>(four[t].c_str());
            }
            saved.push_back({&s, &v, dir + "/saved" + std::to_string(saved.size()) + "." + v.writer.ext, pixels});
            ASSERT_EQ(metatest::SaveAs(v.writer, image, saved.back().path, &info), KXERR_NONE);
        }
    }

    // exiftool's maker-note values and warnings, exiv2's maker-note keys:
    // the sources, then the saved files, then the notes put right.
    std::vector<std::string> reads, files;
    auto read = [&](const std::string& path) {
        reads.push_back("-G1 -a -s -n -MakerNotes:all " + path);
        reads.push_back("-validate -warning -a " + path);
        files.push_back(path);
    };
    for (const Source& s : sources) read(s.photo);
    for (const Saved& f : saved) read(f.path);
    std::vector<size_t> right(sources.size());  // index in files of what exiv2 and exiftool must read from a TIFF
    for (size_t i = 0; i < sources.size(); ++i) {
        right[i] = i;
        if (sources[i].right.empty()) continue;
        right[i] = files.size();
        read(sources[i].right);
    }
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(reads);
    const std::vector<metatest::Exiv2Notes> exiv2 = metatest::Exiv2Reads(files);

    for (size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(sources[i].name);
        const std::string& out = runs[2 * right[i]].out;
        EXPECT_TRUE(KXT_ExiftoolTags(out).count(sources[i].key)) << out.substr(0, 4000);
    }
    for (size_t i = 0; i < saved.size(); ++i) {
        const Saved& f = saved[i];
        const size_t from = (size_t)(f.source - sources.data()), to = sources.size() + i;
        SCOPED_TRACE(std::string(f.source->name) + ", " + f.save->name);
        const bool tiff = metatest::IsTiff(f.save->writer);

        // A moved Canon note that stays where it lies (JPEG) exiv2 reads as
        // wrongly as from the source, partly from bytes past it that are
        // not the note's: only its complaints count there.
        metatest::Exiv2Notes expected = exiv2[tiff ? right[from] : from];
        if (!tiff && !f.source->right.empty()) expected.lines = exiv2[to].lines;
        EXPECT_EQ(metatest::Exiv2NotesDiffer(expected, exiv2[to], f.source->exiv2Reads), "");

        Tags before = KXT_ExiftoolTags(runs[2 * (tiff ? right[from] : from)].out), after = KXT_ExiftoolTags(runs[2 * to].out);
        for (Tags* t : {&before, &after})
            for (auto it = t->begin(); it != t->end();) it = Position(it->first) ? t->erase(it) : std::next(it);
        for (const auto& [key, values] : before) {
            const auto it = after.find(key);
            EXPECT_TRUE(it != after.end() && it->second == values)
                << key << " was " << values.front().substr(0, 100) << ", now "
                << (it == after.end() ? "(none)" : it->second.front().substr(0, 100));
        }
        for (const auto& [key, values] : after) EXPECT_TRUE(before.count(key)) << key << " gained";
        const std::set<std::string> old = metatest::ExiftoolWarnings(runs[2 * from + 1].out);
        for (const std::string& w : metatest::ExiftoolWarnings(runs[2 * to + 1].out))
            EXPECT_TRUE(metatest::WarnedBefore(old, w) || (tiff && metatest::TiffWritersOwnWarning(w)) ||
                        (metatest::IsPng(f.save->writer) && metatest::PngWritersOwnWarning(w)))
                << "new warning: " << w;

        // Our reader: the picture (a TIFF's exactly) and the changed text.
        metatest::Reader reader;
        const KXOSpecialInfo* back = reader.load(f.save->writer, f.path);
        ASSERT_NE(back, nullptr);
        const KX_GfxBuffer* image = reader.image(f.save->writer);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ((size_t)image->Width * image->Height * 3, f.pixels.size());
        if (tiff) {
            EXPECT_TRUE(std::equal(f.pixels.begin(), f.pixels.end(), image->Data));
        }
        if (f.save->author) {
            EXPECT_EQ(metatest::Text(back->Auth), f.save->author);
        }
        if (f.save->annotation) {
            EXPECT_EQ(metatest::Text(back->Anno), f.save->annotation);
        }
        if (f.save->fourLong) {
            EXPECT_FALSE(metatest::Text(back->Anno).empty());
            EXPECT_TRUE(metatest::CutAtCharacter(metatest::Text(back->Anno), four[0]));
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
