// The TIFF writer's EXIF tree against what cameras and editors put in it:
// maker notes moved to their new place keep every value (offsets that
// count from the TIFF header re-based, notes that count from themselves
// copied as they are) and are read in their block's byte order, which the
// file takes; a UNICODE UserComment turns with the file's byte order, and
// each directory holds each tag once; read back by exiftool, exiv2,
// libtiff and our EXIF reader, from camera photos and from blocks made by
// hand in both byte orders.
#include <tiffio.h>

#include <cstdarg>
#include <functional>
#include <set>

#include "core/meta/texts.h"
#include "jfif_helpers.h"
#include "meta_exif_helpers.h"
#include "meta_writer_helpers.h"
#include "tiff_helpers.h"

namespace {

using namespace tifftest;
using exiftest::Ascii;
using exiftest::Fixture;
using exiftest::PutDirectory;
using exiftest::TiffBytes;
using metatest::Exiv2MakerNotes;
using metatest::Exiv2NotesDiffer;
using metatest::ExiftoolWarnings;
using metatest::TiffWritersOwnWarning;

// The saved file's -validate run gives no warning the source's did not,
// but the writer's own.
void ExpectNoNewWarnings(const std::string& sourceValidate, const std::string& savedValidate) {
    const std::set<std::string> old = ExiftoolWarnings(sourceValidate);
    for (const std::string& w : ExiftoolWarnings(savedValidate))
        EXPECT_TRUE(metatest::WarnedBefore(old, w) || TiffWritersOwnWarning(w)) << w << "\n" << savedValidate;
}

// libtiff's warnings while a test reads a file.
std::string gTiffWarnings;
void KeepTiffWarning(const char* module, const char* fmt, va_list ap) {
    char line[512];
    vsnprintf(line, sizeof(line), fmt, ap);
    gTiffWarnings += std::string(module ? module : "") + ": " + line + "\n";
}

// Reads every directory the file's main directory leads to through
// libtiff; its warnings and errors.
std::string LibtiffComplaints(const std::string& path) {
    gTiffWarnings.clear();
    const TIFFErrorHandler warnings = TIFFSetWarningHandler(KeepTiffWarning);
    const TIFFErrorHandler errors = TIFFSetErrorHandler(KeepTiffWarning);
    if (TIFF* tif = TIFFOpen(path.c_str(), "r")) {
        uint64_t exifAt = 0, gpsAt = 0;
        const bool exif = TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifAt);
        const bool gps = TIFFGetField(tif, TIFFTAG_GPSIFD, &gpsAt);
        if (exif) TIFFReadEXIFDirectory(tif, exifAt);
        if (gps) TIFFReadGPSDirectory(tif, gpsAt);
        TIFFClose(tif);
    } else {
        gTiffWarnings += "not opened\n";
    }
    TIFFSetWarningHandler(warnings);
    TIFFSetErrorHandler(errors);
    // A camera's private tags (from 32768 on) are unknown to libtiff, and
    // it takes three EXIF fields that may be SHORT (the picture's size, the
    // gain) for another type: neither is about the file's layout.
    static const char* const shortFields[] = {"\"PixelXDimension\"", "\"PixelYDimension\"", "\"GainControl\""};
    std::string out;
    for (size_t at = 0; at < gTiffWarnings.size();) {
        const size_t end = gTiffWarnings.find('\n', at) + 1;
        const std::string line = gTiffWarnings.substr(at, end - at);
        at = end;
        unsigned tag = 0;
        const size_t unknown = line.find("Unknown field with tag ");
        if (unknown != std::string::npos && sscanf(line.c_str() + unknown, "Unknown field with tag %u", &tag) == 1 && tag >= 32768)
            continue;
        bool wrongType = false;
        for (const char* f : shortFields)
            wrongType = wrongType || line == std::string("TIFFReadCustomDirectory: Wrong data type 3 for ") + f + "; tag ignored\n";
        if (!wrongType) out += line;
    }
    return out;
}

// The block edited as the record's editor edits it: every byte stays, the
// tag's new text goes to the block's end and its entry in the first
// directory points there.
Bytes EditedAtEnd(const uint8_t* exif, uint32_t size, uint16_t tag, const std::string& text) {
    TiffBytes t = TiffBytes::OfExif(Bytes(exif, exif + size));
    if (t.b.size() & 1) t.b.push_back(0);
    const uint32_t at = (uint32_t)t.b.size();
    t.b.insert(t.b.end(), text.begin(), text.end());
    t.b.push_back(0);
    if (const size_t e = t.find(t.get32(4), tag)) {
        t.set32(e + 4, (uint32_t)text.size() + 1);
        t.set32(e + 8, at);
    } else {
        ADD_FAILURE() << "no tag " << tag;
    }
    return t.exifBlock();
}

// Tags whose value is a position in the file, not one of the note's.
const char* const kPositions[] = {"Olympus:PreviewImageStart"};

// Camera photos, their EXIF block as our JPEG reader hands it on, saved as
// TIFF "V6.0" and "EP (ISO)": exiftool reads the same maker-note values from
// the TIFF as from the photo and has no warning the photo does not give
// (none that the note moved against its base), exiv2 reads the same
// maker-note keys (the TIFF takes the little-endian Olympus block's byte
// order) with no complaint the photo does not give, libtiff reads the
// file without a word. Canon's note counts its offsets from the TIFF
// header (a little-endian note inside a big-endian EXIF, which exiv2 reads
// in neither), Apple's and Olympus' from their own start. One block comes
// edited, its software's name grown at its end.
TEST(TiffWriteExif, CameraMakerNotesKeepTheirValues) {
    ASSERT_TRUE(KXT_HaveTools({"exiftool", "exiv2"}));
    struct Case {
        const char* photo;
        uint32_t subtype;
        const char* software;  // the edited block's, or none
        bool exiv2Reads;       // exiv2 reads the photo's note
    };
    const Case cases[] = {
        {"makernote-canon.jpg", 1, nullptr, false}, {"makernote-canon.jpg", 2, nullptr, false},
        {"makernote-apple.jpg", 1, nullptr, false}, {"makernote-olympus.jpg", 1, nullptr, true},
        {"makernote-canon.jpg", 1, "Kaxon5 edit", false},
    };
    std::vector<std::string> paths, reads;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.photo);
        jfiftest::Jfif j;
        ASSERT_EQ(j.Load(Fixture(c.photo), true), KXERR_NONE);
        KXOSpecialInfo info = *j.obj.GetSpecialInfo();
        ASSERT_NE(info.Exif, nullptr);
        Bytes edited;
        if (c.software) {
            edited = EditedAtEnd(info.Exif, info.ExifSize, 305, c.software);
            info.Exif = edited.data();
            info.ExifSize = (uint32_t)edited.size();
        }
        paths.push_back(TempPath("note" + std::to_string(paths.size()) + ".tif"));
        Tiff t;
        ASSERT_EQ(t.Save(j.Image(), paths.back(), &info, c.subtype), KXERR_NONE);
    }
    const std::string notes = "-G1 -a -s -n -MakerNotes:all -IFD0:Software ";
    const std::string validate = "-validate -warning -a ";
    for (size_t i = 0; i < paths.size(); ++i) {
        reads.push_back(notes + Fixture(cases[i].photo));
        reads.push_back(notes + paths[i]);
        reads.push_back(validate + Fixture(cases[i].photo));
        reads.push_back(validate + paths[i]);
    }
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(reads);
    std::vector<std::string> exiv2Files;
    for (size_t i = 0; i < paths.size(); ++i) exiv2Files.insert(exiv2Files.end(), {Fixture(cases[i].photo), paths[i]});
    const std::vector<metatest::Exiv2Notes> exiv2 = metatest::Exiv2Reads(exiv2Files);
    for (size_t i = 0; i < paths.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.photo) + " subtype " + std::to_string(c.subtype) + (c.software ? ", edited" : ""));
        EXPECT_EQ(Exiv2NotesDiffer(exiv2[2 * i], exiv2[2 * i + 1], c.exiv2Reads), "");
        auto before = KXT_ExiftoolTags(runs[4 * i].out);
        auto after = KXT_ExiftoolTags(runs[4 * i + 1].out);
        EXPECT_GT(before.size(), 8u) << runs[4 * i].out;
        if (c.software) {
            EXPECT_EQ(after["IFD0:Software"], std::vector<std::string>{c.software});
            after["IFD0:Software"] = before["IFD0:Software"];
        }
        for (const char* key : kPositions) {
            EXPECT_EQ(before.count(key), after.count(key)) << key;
            before.erase(key);
            after.erase(key);
        }
        EXPECT_EQ(after, before) << runs[4 * i + 1].out;
        ExpectNoNewWarnings(runs[4 * i + 2].out, runs[4 * i + 3].out);
        EXPECT_EQ(LibtiffComplaints(paths[i]), "");
        remove(paths[i].c_str());
    }
}

// ---- maker notes made by hand -------------------------------------------------------

// An EXIF block: the first directory (at TIFF offset first) with the
// camera's make and the EXIF pointer, the EXIF directory with an exposure
// time, the tags EXIF asks for and the maker note, then the note, made for
// the TIFF offset it starts at.
Bytes MakeBlock(bool big, uint32_t first, const char* make, const std::function<Bytes(uint32_t)>& note) {
    TiffBytes t = TiffBytes::Header(big, first);
    const std::vector<size_t> ifd0 = PutDirectory(t, {{271, 2, (uint32_t)strlen(make) + 1, Ascii(make)}, {34665, 4, 1, t.longs({0})}});
    t.set32(ifd0[1], t.next());
    const std::vector<size_t> exif = PutDirectory(t, {{33434, 5, 1, t.rational(1, 250)},
                                                      {36864, 7, 4, {'0', '2', '3', '0'}},
                                                      {37500, 7, 0, t.longs({0})},
                                                      {40960, 7, 4, {'0', '1', '0', '0'}},
                                                      {40961, 3, 1, t.shorts({1})}});
    const uint32_t at = (uint32_t)t.b.size();
    const Bytes n = note(at);
    t.set32(exif[2] - 4, (uint32_t)n.size());
    t.set32(exif[2], at);
    t.b.insert(t.b.end(), n.begin(), n.end());
    return t.exifBlock();
}

// A Canon note: a directory whose offsets count from the TIFF header, its
// values right behind it; with the footer exiftool writes (a TIFF header
// and the note's offset), or with one value outside the note.
Bytes CanonNote(bool big, uint32_t at, bool footer, bool outside) {
    TiffBytes n{big, {}};
    const std::vector<size_t> fields = PutDirectory(n,
                                                    {{6, 2, 17, Ascii("IMG:KX TEST JPEG")},
                                                     {7, 2, 22, Ascii("Firmware Version 1.00")},
                                                     {9, 2, 32, Ascii("Kaxon5 Tester", 32)},
                                                     {12, 4, 1, n.longs({12345678})},
                                                     {16, 4, 1, n.longs({0x1660000})}},
                                                    at);
    if (outside) n.set32(fields[2], 8);
    if (footer) {
        n.b.insert(n.b.end(), {(uint8_t)(big ? 'M' : 'I'), (uint8_t)(big ? 'M' : 'I')});
        n.u16(42);
        n.u32(at);
    }
    return n.b;
}

// An old Olympus note: "OLYMP", its directory behind an 8-byte head, its
// offsets from the TIFF header, one of its entries an IFD of its own.
Bytes OlympusNote(bool big, uint32_t at) {
    TiffBytes n{big, {'O', 'L', 'Y', 'M', 'P', 0, 1, 0}};
    const std::vector<size_t> fields = PutDirectory(
        n, {{0x0200, 4, 3, n.longs({1, 2, 3})}, {0x0207, 2, 6, Ascii("D4029")}, {0x2010, 13, 1, n.longs({0})}}, at);
    n.set32(fields[2], n.next() + at);
    PutDirectory(n, {{0x0100, 2, 6, Ascii("S0001")}, {0x0101, 2, 32, Ascii("KX123", 32)}}, at);
    return n.b;
}

// Notes whose offsets count from the TIFF header, made by hand in both byte
// orders and saved as TIFF "V6.0": exiftool reads from the TIFF what it
// reads from the block, with no new warning (so each value is still where
// its entry says and right behind the directory, and a Canon note's
// recorded place is its new one), and so does exiv2, which reads a note
// in the file's byte order (the block's); libtiff reads the file without
// a word. A note with a value before its start is none the writer can
// tell: it keeps its bytes.
TEST(TiffWriteExif, HandMadeNotesAreRebased) {
    ASSERT_TRUE(KXT_HaveTools({"exiftool", "exiv2"}));
    struct Case {
        const char* name;
        bool big;
        uint32_t first;  // TIFF offset of the first directory
        const char* make;
        std::function<Bytes(uint32_t)> note;
        const char* key;  // a tag exiftool must read from both
        const char* value;
        bool moved;  // else the note keeps its bytes
    };
    const Case cases[] = {
        {"Canon, little-endian", false, 8, "Canon", [](uint32_t at) { return CanonNote(false, at, false, false); },
         "Canon:OwnerName", "Kaxon5 Tester", true},
        {"Canon, big-endian", true, 8, "Canon", [](uint32_t at) { return CanonNote(true, at, false, false); },
         "Canon:OwnerName", "Kaxon5 Tester", true},
        {"Canon with its place recorded", true, 8, "Canon", [](uint32_t at) { return CanonNote(true, at, true, false); },
         "Canon:CanonFirmwareVersion", "Firmware Version 1.00", true},
        {"first directory not at 8", false, 20, "Canon", [](uint32_t at) { return CanonNote(false, at, false, false); },
         "Canon:CanonImageType", "IMG:KX TEST JPEG", true},
        {"old Olympus with a directory of its own", false, 8, "OLYMPUS OPTICAL CO.,LTD",
         [](uint32_t at) { return OlympusNote(false, at); }, "Olympus:SerialNumber", "KX123", true},
        {"Canon with a value outside", false, 8, "Canon", [](uint32_t at) { return CanonNote(false, at, false, true); },
         nullptr, nullptr, false},
    };
    std::vector<std::string> blocks, paths, reads;
    std::vector<Bytes> notes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes note;
        const Bytes block = MakeBlock(c.big, c.first, c.make, [&](uint32_t at) { return note = c.note(at); });
        notes.push_back(note);
        blocks.push_back(TempPath("block" + std::to_string(blocks.size()) + ".exif"));
        ASSERT_TRUE(KXT_WriteBytes(blocks.back(), Bytes(block.begin() + 6, block.end())));
        KXOSpecialInfo info = {};
        info.Version = 1;
        info.Exif = const_cast<uint8_t*>(block.data());
        info.ExifSize = (uint32_t)block.size();
        Buffer img = MakeImage(24, 3, 2);
        paths.push_back(TempPath("made" + std::to_string(paths.size()) + ".tif"));
        Tiff t;
        ASSERT_EQ(t.Save(img.get(), paths.back(), &info, 1), KXERR_NONE);
    }
    const std::string notesArgs = "-G1 -a -s -n -MakerNotes:all ";
    const std::string validate = "-validate -warning -a ";
    for (size_t i = 0; i < paths.size(); ++i) {
        reads.push_back(notesArgs + blocks[i]);
        reads.push_back(notesArgs + paths[i]);
        reads.push_back(validate + blocks[i]);
        reads.push_back(validate + paths[i]);
    }
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(reads);
    std::vector<std::string> exiv2Files;
    for (size_t i = 0; i < paths.size(); ++i) exiv2Files.insert(exiv2Files.end(), {blocks[i], paths[i]});
    const std::vector<metatest::Exiv2Notes> exiv2 = metatest::Exiv2Reads(exiv2Files);
    for (size_t i = 0; i < paths.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const Bytes f = KXT_ReadBytes(paths[i]);
        if (!c.moved) {
            EXPECT_NE(std::search(f.begin(), f.end(), notes[i].begin(), notes[i].end()), f.end());
        } else {
            const auto before = KXT_ExiftoolTags(runs[4 * i].out);
            const auto after = KXT_ExiftoolTags(runs[4 * i + 1].out);
            ASSERT_TRUE(before.count(c.key)) << runs[4 * i].out;
            EXPECT_EQ(before.at(c.key), std::vector<std::string>{c.value});
            EXPECT_EQ(after, before) << runs[4 * i + 1].out;
            ExpectNoNewWarnings(runs[4 * i + 2].out, runs[4 * i + 3].out);
            EXPECT_EQ(Exiv2NotesDiffer(exiv2[2 * i], exiv2[2 * i + 1]), "");
        }
        EXPECT_EQ(LibtiffComplaints(paths[i]), "");
        remove(paths[i].c_str());
        remove(blocks[i].c_str());
    }
}

// ---- texts in the EXIF's byte order --------------------------------------------------

// A UNICODE UserComment is UTF-16 in its block's byte order, so the text of
// a little-endian block turns with it into the big-endian file: the one
// exiftool wrote into a photo, and the one an annotation the user changed
// writes. A big-endian block's text stays as it is, and so does XPComment,
// which is little-endian in any block. exiftool validates and
// reads the comment, exiv2 reads it, and so does our EXIF reader, which
// takes the annotation from it.
TEST(TiffWriteExif, UnicodeUserCommentFollowsTheFile) {
    ASSERT_TRUE(KXT_HaveTools({"cjpeg", "exiftool", "exiv2"}));
    struct Case {
        const char* name;
        const char* order;
        const char* annotation;  // the record's, when the user changed it
        const char* comment;     // expected
    };
    const Case cases[] = {
        {"little-endian", "II", nullptr, "Grüße ☃"},
        {"little-endian, annotation changed", "II", "Schöne Grüße ☃", "Schöne Grüße ☃"},
        {"big-endian", "MM", nullptr, "Grüße ☃"},
    };
    const std::string ppm = TempPath("comment.ppm");
    ASSERT_TRUE(KXT_WriteBytes(ppm, pngtest::MakePnm(true, 4, 2, 255, [](uint32_t i) { return i * 29; })));
    std::vector<std::string> jpgs, make, tag, paths;
    for (const Case& c : cases) {
        jpgs.push_back(TempPath(std::string("comment") + std::to_string(jpgs.size()) + ".jpg"));
        make.push_back("cjpeg " + ppm + " > " + jpgs.back());
        tag.push_back(std::string("-q -overwrite_original -ExifByteOrder=") + c.order + " '-UserComment=Grüße ☃' '-XPComment=Grüße ☃' " + jpgs.back());
    }
    const std::vector<int> made = KXT_RunEach(make);
    const std::vector<KXT_ExiftoolRun> tagged = KXT_ExiftoolRuns(tag);
    remove(ppm.c_str());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_EQ(made[i], 0);
        ASSERT_EQ(tagged[i].status, 0) << tagged[i].out;
        jfiftest::Jfif j;
        ASSERT_EQ(j.Load(jpgs[i], true), KXERR_NONE);
        remove(jpgs[i].c_str());
        KXOSpecialInfo info = *j.obj.GetSpecialInfo();
        ASSERT_NE(info.Exif, nullptr);
        ASSERT_EQ(info.Exif[6], c.order[0]);
        ASSERT_STREQ(info.Anno, "Grüße ☃");
        if (c.annotation) info.Anno = const_cast<char*>(c.annotation);
        paths.push_back(TempPath("comment" + std::to_string(i) + ".tif"));
        Tiff t;
        ASSERT_EQ(t.Save(j.Image(), paths.back(), &info, 1), KXERR_NONE);
    }
    std::vector<std::string> reads, exiv2;
    for (const std::string& path : paths) {
        reads.push_back("-s3 -UserComment -XPComment " + path);
        reads.push_back("-validate -warning -a " + path);
        exiv2.push_back("exiv2 -K Exif.Photo.UserComment -Pv " + path + " > " + path + ".exiv2 2>&1");
    }
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(reads);
    const std::vector<int> exiv2Runs = KXT_RunEach(exiv2);
    for (size_t i = 0; i < paths.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runs[2 * i].out, std::string(c.comment) + "\n" + c.comment + "\n");
        EXPECT_EQ(runs[2 * i + 1].out.find("byte order"), std::string::npos) << runs[2 * i + 1].out;
        EXPECT_EQ(exiv2Runs[i], 0);
        EXPECT_EQ(KXT_ReadFile(paths[i] + ".exiv2"), std::string("charset=Unicode ") + c.comment + "\n");
        // A TIFF file behind "Exif" and two zeros is an EXIF block.
        Bytes block = {'E', 'x', 'i', 'f', 0, 0};
        const Bytes file = KXT_ReadBytes(paths[i]);
        block.insert(block.end(), file.begin(), file.end());
        KXMetaTexts texts;
        KX_MetaTextsFromBlocks(block.data(), (uint32_t)block.size(), nullptr, 0, &texts);
        EXPECT_EQ(texts.Text[KXMETATEXT_ANNO], c.comment);
        remove(paths[i].c_str());
        remove((paths[i] + ".exiv2").c_str());
    }
}

// ---- each tag once -------------------------------------------------------------------

// A block whose directories hold a tag twice: the first directory a make
// and the EXIF pointer (a photo's, each second one leading elsewhere), or,
// made by hand in both byte orders, the EXIF and GPS directories their
// exposure time and latitude reference. Saved as TIFF "V6.0", each
// directory holds each tag once, the first one, as readers take it:
// exiftool validates the file and reads the first values, libtiff reads
// it without a word, and so does our reader.
TEST(TiffWriteExif, EachTagOnce) {
    ASSERT_TRUE(KXT_HaveTools({"exiftool", "tiffinfo"}));
    // A block made by hand: each of its directories with a tag twice.
    auto twice = [](bool big) {
        TiffBytes t = TiffBytes::Header(big);
        const std::vector<size_t> ifd0 = PutDirectory(t, {{271, 2, 6, Ascii("First")}, {271, 2, 7, Ascii("Second")},
                                                          {34665, 4, 1, t.longs({0})}, {34853, 4, 1, t.longs({0})}});
        t.set32(ifd0[2], t.next());
        PutDirectory(t, {{33434, 5, 1, t.rational(1, 250)}, {33434, 5, 1, t.rational(1, 500)}, {34855, 3, 1, t.shorts({1})}});
        t.set32(ifd0[3], t.next());
        PutDirectory(t, {{1, 2, 2, Ascii("N")}, {1, 2, 2, Ascii("S")}, {2, 5, 3, t.longs({48, 1, 0, 1, 0, 1})}});
        return t.exifBlock();
    };
    struct Case {
        const char* name;
        Bytes block;  // empty: the photo's
        std::vector<std::pair<const char*, const char*>> first;
    };
    const Case cases[] = {
        {"photo", {}, {{"IFD0:Make", "A"}, {"ExifIFD:ExposureTime", "0.004"}}},
        {"little-endian", twice(false),
         {{"IFD0:Make", "First"}, {"ExifIFD:ExposureTime", "0.004"}, {"ExifIFD:ISO", "1"}, {"GPS:GPSLatitudeRef", "N"}}},
        {"big-endian", twice(true),
         {{"IFD0:Make", "First"}, {"ExifIFD:ExposureTime", "0.004"}, {"ExifIFD:ISO", "1"}, {"GPS:GPSLatitudeRef", "N"}}},
    };
    std::vector<std::string> paths, reads;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jfiftest::Jfif j;
        ASSERT_EQ(j.Load(Fixture("exif-duplicate-ifd0-tags.jpg"), true), KXERR_NONE);
        KXOSpecialInfo info = *j.obj.GetSpecialInfo();
        ASSERT_NE(info.Exif, nullptr);
        if (!c.block.empty()) {
            info.Exif = const_cast<uint8_t*>(c.block.data());
            info.ExifSize = (uint32_t)c.block.size();
        }
        paths.push_back(TempPath("twice" + std::to_string(paths.size()) + ".tif"));
        Tiff t;
        ASSERT_EQ(t.Save(j.Image(), paths.back(), &info, 1), KXERR_NONE);
        reads.push_back("-G1 -a -s -n -EXIF:all " + paths.back());
        reads.push_back("-validate -warning -a " + paths.back());
    }
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(reads);
    for (size_t i = 0; i < paths.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto tags = KXT_ExiftoolTags(runs[2 * i].out);
        for (const auto& [key, value] : c.first) {
            const auto it = tags.find(key);
            ASSERT_NE(it, tags.end()) << key << "\n" << runs[2 * i].out;
            EXPECT_EQ(it->second, std::vector<std::string>{value}) << key;
        }
        EXPECT_EQ(tags.count("ExifIFD:FNumber"), 0u) << runs[2 * i].out;
        const std::string& validate = runs[2 * i + 1].out;
        for (const char* word : {"Duplicate", "out of order", "Error"})
            EXPECT_EQ(validate.find(word), std::string::npos) << word << "\n" << validate;
        EXPECT_EQ(LibtiffComplaints(paths[i]), "");
        EXPECT_EQ(Capture("tiffinfo " + paths[i]).find("arning"), std::string::npos);
        Tiff r;
        EXPECT_EQ(r.Load(paths[i], true), KXERR_NONE);
        EXPECT_EQ(r.obj.LoadWarning, 0u);
        remove(paths[i].c_str());
    }
}

}  // namespace

