// Metadata as cameras, editors and other programs leave it, each source
// edited as a user would (or not at all) and saved by every writer that
// keeps metadata: JPEG, PNG and TIFF "V6.0" ("V5.0", which keeps only the
// four texts, for the sources whose author is a stand-in). For every save:
// exiftool reads no replaced or cleared text in any group and every tag of
// the source that the new file can hold (maker notes, exposure, dates,
// GPS, keywords, XMP), and validates it with no warning the source did not
// have; exiv2 reads a UNICODE UserComment and IPTC without a record
// version as typed; our reader gives the texts as typed, and a stand-in
// author as no author.
#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "core/meta/texts.h"
#include "meta_exif_helpers.h"
#include "meta_writer_helpers.h"

namespace {

using metatest::Caption;
using metatest::CutAtCharacter;
using metatest::IsJpeg;
using metatest::IsPng;
using metatest::IsTiff;
using metatest::Reader;
using metatest::Text;
using metatest::Writer;
using Tags = std::map<std::string, std::vector<std::string>>;

const Writer kJpeg = {"JPEG", "jpg", 0}, kPng = {"PNG", "png", 0}, kTiff6 = {"TIFF V6.0", "tif", 1},
             kTiff5 = {"TIFF V5.0", "tif", 0};

// The tags that say each of the record's texts (by KXMETATEXT_ index), as
// exiftool names them.
const std::vector<std::string> kTextTags[4] = {
    {"IFD0:ImageDescription", "ExifIFD:UserComment", "IFD0:XPComment", "IPTC:Caption-Abstract", "XMP-dc:Description",
     "PNG:Description"},
    {"IFD0:Artist", "IFD0:XPAuthor", "IPTC:By-line", "IPTC:Writer-Editor", "XMP-dc:Creator", "PNG:Author"},
    {"IFD0:Copyright", "IPTC:CopyrightNotice", "XMP-dc:Rights", "PNG:Copyright"},
    {"IFD0:DocumentName", "IFD0:XPTitle", "IPTC:ObjectName", "XMP-dc:Title", "PNG:Title"},
};

// What exiftool says of a file's make-up rather than of its metadata, and
// the picture's own structure in the first directory, which each writer
// makes anew.
bool Structure(const std::string& key) {
    static const std::set<std::string> groups = {"System", "File", "ExifTool", "Composite", "JFIF", "PNG", "PNG-pHYs"};
    static const std::set<std::string> ifd0 = {
        "ImageWidth", "ImageHeight", "BitsPerSample", "Compression", "PhotometricInterpretation", "StripOffsets",
        "SamplesPerPixel", "RowsPerStrip", "StripByteCounts", "PlanarConfiguration", "SubfileType", "XResolution",
        "YResolution", "ResolutionUnit", "YCbCrPositioning", "ExtraSamples", "SampleFormat", "Predictor"};
    const size_t colon = key.find(':');
    const std::string group = key.substr(0, colon), tag = key.substr(colon + 1);
    return groups.count(group) || (group == "IFD0" && ifd0.count(tag)) ||
           // Positions in the file, not values.
           key == "IFD1:ThumbnailOffset" || key == "Olympus:PreviewImageStart";
}

// exiftool's warnings in a -validate run but those every file of a writer
// gets and those on a caption longer than IPTC recommends (the length is
// the user's).
std::set<std::string> Warnings(const Tags& tags) {
    std::set<std::string> w;
    if (const auto it = tags.find("ExifTool:Warning"); it != tags.end())
        for (const std::string& v : it->second)
            if (!metatest::TiffWritersOwnWarning(v) && v.rfind("[minor] IPTC Caption-Abstract too long", 0) != 0)
                w.insert(v);
    return w;
}

// The format of a source, by its name's extension (JPEG or TIFF).
const Writer& FormatOf(const std::string& file) { return file.rfind(".tif") == file.size() - 4 ? kTiff6 : kJpeg; }

// What a source asks beside the checks every save gets.
enum : uint32_t {
    kCutInJpeg = 1,     // its caption fits neither a JPEG marker nor the EXIF and IPTC profiles of a PNG
    kThumbnailOut = 2,  // its thumbnail makes room for a text in a JPEG and in a PNG's EXIF block
    kExiv2Comment = 4,  // exiv2 reads its UNICODE UserComment
    kExiv2Iptc = 8,     // exiv2 reads its IPTC caption, by-line and keywords
};

const char* const kTextNames[4] = {"annotation", "author", "copyright", "name"};

// Faults the library still has: the check each spoils in one save ("reader
// <text>" for our reader's text, "exiftool <group:tag>" for a tag). The
// test leaves these checks out and says when one holds again.
struct KnownFault {
    const char* source;
    const Writer* writer;
    const char* check;
};
// (None at present: a vector, as an array may not be empty.)
const std::vector<KnownFault> kKnownFaults = {};
const KnownFault* Known(const std::string& source, const Writer& w, const std::string& check) {
    for (const KnownFault& k : kKnownFaults)
        if (source == k.source && k.writer == &w && check == k.check) return &k;
    return nullptr;
}

// Each source crossed with the writers: all the checks of the file's
// header above, in one exiftool start and one shell for exiv2.
TEST(MetaSources, EverySourceToEveryWriter) {
    ASSERT_TRUE(KXT_HaveTools({"convert", "exiftool", "exiv2"}));
    const std::string dir = KXT_NewTempDir("/tmp/kxsourcesXXXXXX");
    ASSERT_FALSE(dir.empty());
    auto at = [&](const std::string& name) { return dir + "/" + name; };

    // The pictures other programs make: ImageMagick's, Pillow's and exiv2's
    // in one shell, then exiftool's tags in one start.
    const std::string photoTexts =
        "-Make=Kaxon5Cam -Model=KX-1 '-DateTimeOriginal=2024:05:06 07:08:09' -ExposureTime=0.004 -GPSLatitude=48.5 "
        "-GPSLatitudeRef=N '-EXIF:ImageDescription=Old description' '-EXIF:UserComment=Old comment' "
        "'-EXIF:Artist=Old artist' '-IPTC:Caption-Abstract=Old caption' '-IPTC:By-line=Old byline' -IPTC:Keywords=sky "
        "-IPTC:Keywords=sea '-XMP-dc:Description=Old xmp description' '-XMP-dc:Creator=Old xmp creator' -XMP-dc:Subject=sky";
    const std::string tiff = "convert -size 16x8 gradient:red-blue -depth 8 -compress none ";
    const std::string jpeg = "convert -size 16x8 gradient:red-blue -strip ";
    const std::string pillow = "/usr/bin/python3 -c \"from PIL import Image\n"
                               "e = Image.Exif()\n"
                               "e[0x010F] = 'Kaxon5Cam'\n"
                               "e[0x0110] = 'KX-1'\n"
                               "e[0x9C9C] = 'Sky \\U0001F305 at dusk'.encode('utf-16-le') + bytes(2)\n"
                               "Image.new('RGB', (16, 8)).save('" + at("xp.jpg") + "', exif=e.tobytes())\"";
    const std::vector<int> made = KXT_RunEach({
        tiff + at("program.tif"),
        tiff + at("named.tif"),
        tiff + at("iptc_exiftool.tif"),
        jpeg + at("iptc_exiv2.jpg") + " && exiv2 -M'set Iptc.Application2.Caption Old caption' "
                                      "-M'set Iptc.Application2.Byline Old byline' "
                                      "-M'add Iptc.Application2.Keywords sky' -M'add Iptc.Application2.Keywords sea' " +
            at("iptc_exiv2.jpg"),
        jpeg + at("comment_le.jpg"),
        "convert -seed 7 -size 175x175 xc: +noise Random -quality 90 " + at("thumb.jpg"),
        jpeg + at("thumb_photo.jpg"),
        jpeg + at("long_photo.jpg"),
        pillow,
        jpeg + at("plain.jpg"),
    });
    for (size_t i = 0; i < made.size(); ++i)
        ASSERT_EQ(made[i], 0) << "making source " << i << " (ImageMagick, exiv2 or Pillow failed; tools/deps.sh installs them)";
    const std::vector<KXT_ExiftoolRun> tagged = KXT_ExiftoolRuns({
        "-q -overwrite_original '-Software=Photo Editor 9' -Model=KX-1 " + at("program.tif"),
        "-q -overwrite_original '-IFD0:DocumentName=Old name' '-XMP-dc:Title=Old title' " + at("named.tif"),
        "-q -overwrite_original '-IPTC:Caption-Abstract=Old caption' '-IPTC:By-line=Old byline' -IPTC:Keywords=sky "
        "-IPTC:Keywords=sea " + at("iptc_exiftool.tif"),
        "-q -overwrite_original -ExifByteOrder=II -Make=Kaxon5Cam '-DateTimeOriginal=2024:05:06 07:08:09' "
        "'-UserComment=Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\x83' '-XPComment=Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\x83' " + at("comment_le.jpg"),
        "-q -overwrite_original " + photoTexts + " '-ThumbnailImage<=" + at("thumb.jpg") + "' " + at("thumb_photo.jpg"),
        "-q -overwrite_original " + photoTexts + " " + at("long_photo.jpg"),
    });
    for (size_t i = 0; i < tagged.size(); ++i) ASSERT_EQ(tagged[i].status, 0) << "tagging source " << i << tagged[i].out;
    ASSERT_GT(KXT_ReadBytes(at("thumb.jpg")).size(), 45000u);
    // Canon-style blocks made by hand, in both byte orders.
    for (bool big : {true, false}) {
        const std::vector<uint8_t> block = exiftest::CanonStyleBlock(big);
        ASSERT_TRUE(jfiftest::WriteLibjpeg(at(big ? "canon_mm.jpg" : "canon_ii.jpg"), 16, 8, 3, JCS_YCbCr, [&](j_compress_ptr c) {
            jpeg_write_marker(c, JPEG_APP0 + 1, block.data(), (unsigned)block.size());
        }));
    }

    const std::string caption16k = Caption(8000, 4000), caption70k = Caption(70000, 30000);
    const char* const photoOld[] = {"Old description", "Old comment", "Old caption", "Old xmp description",
                                    "Old artist", "Old byline", "Old xmp creator"};
    struct Source {
        const char* name;
        std::string file;
        const char* texts[4];             // the record's after the edit: null as loaded, "" cleared
        std::vector<std::string> old;     // in none of exiftool's lines of any file saved from it
        std::vector<std::string> kept;    // tags the source has that every file with its blocks keeps
        const char* standIn;              // the author its reader gives, standing in for none: TIFF "V5.0" too
        uint32_t asks;
    };
    const std::vector<Source> sources = {
        {"Apple photo, all four texts", exiftest::Fixture("makernote-apple.jpg"),
         {"L\xC3\xA9gende \xE2\x80\x93 neu", "Zo\xC3\xAB Author", "(c) 2024 Zo\xC3\xAB", "Sea view"}, {},
         {"Apple:RunTimeValue", "Apple:AccelerationVector", "ExifIFD:ExposureTime", "GPS:GPSLatitude"}, nullptr, 0},
        {"Olympus photo, caption and author", exiftest::Fixture("makernote-olympus.jpg"),
         {"Harbour at noon", "Ann Roe", nullptr, nullptr}, {},
         {"Olympus:SerialNumber", "Olympus:LensModel", "ExifIFD:DateTimeOriginal"}, nullptr, 0},
        {"Canon photo, caption and name", exiftest::Fixture("makernote-canon.jpg"),
         {"Lake", nullptr, nullptr, "Lake view"}, {},
         {"Canon:CanonFirmwareVersion", "Canon:OwnerName", "ExifIFD:FNumber"}, "Canon DIGITAL IXUS 40", 0},
        {"Canon-style big-endian, caption and author", at("canon_mm.jpg"),
         {"A new caption", "Zo\xC3\xAB", nullptr, nullptr}, {},
         {"Canon:OwnerName", "Canon:CanonFirmwareVersion", "ExifIFD:ExposureTime"}, nullptr, 0},
        {"Canon-style little-endian, caption and copyright", at("canon_ii.jpg"),
         {"A new caption", nullptr, "(c) New", nullptr}, {},
         {"Canon:OwnerName", "Canon:CanonImageType", "ExifIFD:DateTimeOriginal"}, "Canon Kaxon5 One", 0},
        {"TIFF with Software, unedited", at("program.tif"), {}, {"Photo Editor 9"}, {}, "Photo Editor 9", 0},
        {"TIFF with DocumentName and XMP title, name cleared", at("named.tif"), {nullptr, nullptr, nullptr, ""},
         {"Old name", "Old title"}, {}, nullptr, 0},
        {"exiftool's padded TIFF IPTC, caption and author", at("iptc_exiftool.tif"), {"New caption", "New byline"},
         {"Old caption", "Old byline"}, {"IPTC:Keywords"}, nullptr, kExiv2Iptc},
        {"exiv2's IPTC, caption set and by-line cleared", at("iptc_exiv2.jpg"), {"New caption", ""},
         {"Old caption", "Old byline"}, {"IPTC:Keywords"}, nullptr, kExiv2Iptc},
        {"little-endian UNICODE UserComment, unedited", at("comment_le.jpg"), {}, {},
         {"ExifIFD:UserComment", "IFD0:XPComment", "ExifIFD:DateTimeOriginal"}, nullptr, kExiv2Comment},
        {"little-endian UNICODE UserComment, caption edited", at("comment_le.jpg"),
         {"Frohe Ostern \xE2\x98\x80"}, {"Gr\xC3\xBC\xC3\x9F" "e"}, {"ExifIFD:DateTimeOriginal"}, nullptr, kExiv2Comment},
        {"big thumbnail, 16,000-byte caption and author", at("thumb_photo.jpg"), {caption16k.c_str(), "New author"},
         {std::begin(photoOld), std::end(photoOld)},
         {"IPTC:Keywords", "XMP-dc:Subject", "ExifIFD:DateTimeOriginal", "GPS:GPSLatitude", "IFD1:ThumbnailImage"},
         nullptr, kThumbnailOut},
        {"big-endian EXIF, 70,000-character caption and copyright", at("long_photo.jpg"),
         {caption70k.c_str(), nullptr, "(c) New", nullptr}, {photoOld[0], photoOld[1], photoOld[2], photoOld[3]},
         {"IPTC:Keywords", "XMP-dc:Subject", "ExifIFD:ExposureTime", "GPS:GPSLatitude"}, nullptr, kCutInJpeg},
        {"XP emoji, author and name", at("xp.jpg"), {nullptr, "Zo\xC3\xAB Roe", nullptr, "Dusk"}, {},
         {"IFD0:XPComment", "IFD0:Make"}, nullptr, 0},
        {"first directory without room for its link, unedited", exiftest::Fixture("exif-ifd0-no-link.jpg"), {}, {},
         {"IFD0:Make", "ExifIFD:DateTimeOriginal"}, nullptr, 0},
        {"first directory without room for its link, caption and author", exiftest::Fixture("exif-ifd0-no-link.jpg"),
         {"A new caption", "Zo\xC3\xAB", nullptr, nullptr}, {}, {"IFD0:Make", "ExifIFD:DateTimeOriginal"}, nullptr, 0},
        {"JPEG without EXIF, all four texts", at("plain.jpg"),
         {"A caption", "Zo\xC3\xAB", "(c) Zo\xC3\xAB", "A name"}, {}, {}, nullptr, 0},
    };

    // Each source loaded, edited and saved by each writer.
    struct Saved {
        const Source* source;
        const Writer* writer;
        std::string path;
        uint32_t warning;
        std::string loaded[4];  // the record's texts as the source's reader gave them
    };
    std::vector<Saved> saved;
    for (const Source& s : sources) {
        std::vector<const Writer*> writers = {&kJpeg, &kPng, &kTiff6};
        if (s.standIn) writers.push_back(&kTiff5);
        for (const Writer* w : writers) {
            SCOPED_TRACE(std::string(s.name) + " to " + w->name);
            Reader source;
            const KXOSpecialInfo* loaded = source.load(FormatOf(s.file), s.file);
            ASSERT_NE(loaded, nullptr);
            KXOSpecialInfo info = *loaded;
            Saved out{&s, w, at("saved" + std::to_string(saved.size()) + "." + w->ext), 0, {}};
            for (uint32_t t = 0; t < 4; ++t) {
                out.loaded[t] = Text(*KX_MetaTextField(&info, t));
                if (s.texts[t]) *KX_MetaTextField(&info, t) = *s.texts[t] ? const_cast<char*>(s.texts[t]) : nullptr;
            }
            if (s.standIn) {
                ASSERT_EQ(out.loaded[KXMETATEXT_AUTH], s.standIn);
                EXPECT_TRUE(KX_MetaTextStandsIn(loaded, KXMETATEXT_AUTH));
            }
            ASSERT_EQ(metatest::SaveAs(*w, source.image(FormatOf(s.file)), out.path, &info, &out.warning), KXERR_NONE);
            saved.push_back(out);
        }
    }

    // exiftool: the sources, then the files saved from them; exiv2 where
    // it reads the blocks as they are meant.
    const std::string read = "-a -G1 -s -n -charset exif=utf8 -validate -all -warning ";
    std::vector<std::string> reads, exiv2;
    for (const Source& s : sources) reads.push_back(read + s.file);
    for (const Saved& f : saved) {
        reads.push_back(read + f.path);
        if (f.source->asks & kExiv2Comment)
            exiv2.push_back("exiv2 -K Exif.Photo.UserComment -Pv " + f.path + " > " + f.path + ".exiv2 2>&1");
        if (f.source->asks & kExiv2Iptc)
            exiv2.push_back("exiv2 -K Iptc.Application2.Caption -K Iptc.Application2.Byline -K Iptc.Application2.Keywords -Pv " +
                            f.path + " > " + f.path + ".exiv2 2>&1");
    }
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(reads);
    KXT_RunEach(exiv2);

    std::set<const KnownFault*> shown;
    for (size_t i = 0; i < saved.size(); ++i) {
        const Saved& f = saved[i];
        const Source& s = *f.source;
        const Writer& w = *f.writer;
        SCOPED_TRACE(std::string(s.name) + " to " + w.name);
        const std::string& sourceOut = runs[(size_t)(f.source - sources.data())].out;
        const std::string& out = runs[sources.size() + i].out;
        const Tags before = KXT_ExiftoolTags(sourceOut), after = KXT_ExiftoolTags(out);
        const std::string brief = out.size() > 6000 ? out.substr(0, 6000) : out;
        // A check a known fault spoils is left out (and noted); every other
        // one must hold.
        auto check = [&](bool ok, const std::string& what, const std::string& detail) {
            if (const KnownFault* k = Known(s.name, w, what)) {
                if (!ok) shown.insert(k);
                return;
            }
            EXPECT_TRUE(ok) << what << ": " << detail;
        };

        // The texts: as typed where set (a caption too long for a JPEG
        // marker cut where a character begins, and the save says so; in a
        // PNG only in its EXIF and IPTC profiles, the text chunks and XMP
        // keeping it whole), in one tag at least; no tag where cleared; no
        // stand-in as an author.
        const bool cut = (s.asks & kCutInJpeg) && (IsJpeg(w) || IsPng(w));
        EXPECT_EQ((f.warning & KXSAVEWARN_TEXTS) != 0, cut) << f.warning;
        auto typedAs = [&](uint32_t t, const std::string& v, const std::string& key = "") {
            const std::string typed = s.texts[t];
            const bool cutHere = cut && (IsJpeg(w) || key.rfind("IFD0:", 0) == 0 || key.rfind("ExifIFD:", 0) == 0 ||
                                         key.rfind("IPTC:", 0) == 0);
            return t == KXMETATEXT_ANNO && cutHere ? CutAtCharacter(v, typed) && v.size() >= 20000 : v == typed;
        };
        for (uint32_t t = 0; t < 4; ++t) {
            const char* typed = s.texts[t];
            bool said = false;
            for (const std::string& key : kTextTags[t]) {
                const auto it = after.find(key);
                if (it == after.end()) continue;
                for (const std::string& v : it->second) {
                    if (typed && !*typed) {
                        check(v.empty(), "exiftool " + key, "a cleared text says " + v + "\n" + brief);
                    } else if (typed) {
                        said = said || typedAs(t, v, key);
                        check(typedAs(t, v, key), "exiftool " + key, "says " + v.substr(0, 200) + "\n" + brief);
                    } else if (t == KXMETATEXT_AUTH && s.standIn) {
                        check(v != s.standIn, "exiftool " + key, "the stand-in as an author\n" + brief);
                    }
                }
            }
            if (typed && *typed) check(said, std::string("exiftool ") + kTextNames[t], "no tag says it\n" + brief);
        }
        for (const std::string& old : s.old) check(out.find(old) == std::string::npos, "exiftool old text", old + "\n" + brief);

        // Nothing lost: every tag of the source the file holds blocks for
        // (but the texts the user changed) says what it said. Our TIFF
        // reader keeps none of a TIFF's own tags but its texts.
        // A TIFF keeps no EXIF thumbnail.
        const bool noThumbnail = IsTiff(w) || ((s.asks & kThumbnailOut) && (IsJpeg(w) || IsPng(w)));
        if (&w != &kTiff5) {
            for (const std::string& key : s.kept) {
                EXPECT_TRUE(before.count(key)) << "the source lacks " << key;
                if (!(noThumbnail && key.rfind("IFD1:", 0) == 0)) check(after.count(key) > 0, "exiftool " + key, "lost\n" + brief);
            }
            std::set<std::string> changed;
            for (uint32_t t = 0; t < 4; ++t)
                if (s.texts[t]) changed.insert(kTextTags[t].begin(), kTextTags[t].end());
            const bool fromTiff = IsTiff(FormatOf(s.file));
            for (const auto& [key, values] : before) {
                if (Structure(key) || changed.count(key) || (fromTiff && key.rfind("IFD0:", 0) == 0) ||
                    (noThumbnail && key.rfind("IFD1:", 0) == 0))
                    continue;
                const auto it = after.find(key);
                check(it != after.end() && it->second == values, "exiftool " + key,
                      "was " + values.front().substr(0, 80) + ", now " +
                          (it == after.end() ? "(none)" : it->second.front().substr(0, 80)));
            }
        }

        // No warning the source did not have.
        const std::set<std::string> old = Warnings(before);
        for (const std::string& warning : Warnings(after))
            check(metatest::WarnedBefore(old, warning) || (IsPng(w) && metatest::PngWritersOwnWarning(warning)),
                  "exiftool -validate",
                  "new warning: " + warning);

        // exiv2 reads the comment and the records as typed.
        if (s.asks & kExiv2Comment) {
            const std::string said = KXT_ReadFile(f.path + ".exiv2");
            check(said == "charset=Unicode " + (s.texts[0] ? std::string(s.texts[0]) : f.loaded[0]) + "\n",
                  "exiv2 UserComment", said);
        } else if (s.asks & kExiv2Iptc) {
            std::vector<std::string> said;
            std::stringstream lines(KXT_ReadFile(f.path + ".exiv2"));
            for (std::string line; std::getline(lines, line);) said.push_back(line);
            std::sort(said.begin(), said.end());
            std::vector<std::string> typed = {s.texts[0], "sea", "sky"};
            if (*s.texts[1]) typed.push_back(s.texts[1]);
            std::sort(typed.begin(), typed.end());
            check(said == typed, "exiv2 IPTC", KXT_ReadFile(f.path + ".exiv2"));
        }

        // Our reader: the texts as typed; one left as it was says what the
        // source said of it (in one of its tags: a reader may prefer
        // another tag than the source's reader did); a stand-in author
        // comes back as none or as a stand-in again.
        Reader reader;
        const KXOSpecialInfo* back = reader.load(w, f.path);
        ASSERT_NE(back, nullptr);
        for (uint32_t t = 0; t < 4; ++t) {
            const std::string got = Text(*KX_MetaTextField(const_cast<KXOSpecialInfo*>(back), t));
            const std::string what = std::string("reader ") + kTextNames[t];
            if (s.texts[t] && *s.texts[t]) {
                check(typedAs(t, got), what, got.substr(0, 80) + ", typed " + std::string(s.texts[t]).substr(0, 80));
            } else if (s.texts[t] || (t == KXMETATEXT_AUTH && s.standIn)) {
                // (A camera model may stand in for a cleared author.)
                check(got.empty() || (t == KXMETATEXT_AUTH && KX_MetaTextStandsIn(back, t)), what, got + " is no stand-in");
            } else {
                bool given = got == f.loaded[t];
                for (const std::string& key : kTextTags[t])
                    if (const auto it = before.find(key); it != before.end())
                        given = given || std::find(it->second.begin(), it->second.end(), got) != it->second.end();
                check(given, what, got.substr(0, 80) + ", the source's " + f.loaded[t].substr(0, 80));
            }
        }
    }
    for (const KnownFault& k : kKnownFaults) {
        EXPECT_TRUE(shown.count(&k)) << "no longer shows, take it off the list: " << k.source << " to " << k.writer->name
                                     << ", " << k.check;
    }
}

}  // namespace
