// PNG metadata: texts, raw EXIF/IPTC profiles, XMP, ICC/sRGB/gAMA/cHRM,
// written by us and by libpng directly, and the palette transparency keys;
// long texts kept within what exiv2 reads of the raw profiles.
#include <lcms2.h>
#include <zlib.h>

#include <map>
#include <set>
#include <sstream>

#include "core/colour.h"
#include "meta_exif_helpers.h"
#include "meta_writer_helpers.h"
#include "png_helpers.h"

namespace {

using namespace pngtest;

std::vector<uint8_t> Exif(uint32_t size) {
    std::vector<uint8_t> e(size);
    for (uint32_t i = 0; i < size; ++i) e[i] = (uint8_t)(i * 11 + 7);
    if (size >= 6) memcpy(e.data(), "Exif\0\0", 6);
    return e;
}

std::vector<uint8_t> Iptc(uint32_t records) {
    std::vector<uint8_t> b(26 + records);
    memcpy(b.data(), "Photoshop 3.0\0008BIM\004\004\0\0", 22);
    b[24] = (uint8_t)(records >> 8);
    b[25] = (uint8_t)records;
    for (uint32_t i = 0; i < records; ++i) b[26 + i] = (uint8_t)(i * 3 + 1);
    return b;
}

// An IPTC block of the given records: the resource's 32-bit length whole.
std::vector<uint8_t> IptcOf(const std::vector<uint8_t>& records) {
    std::vector<uint8_t> b(22);
    memcpy(b.data(), "Photoshop 3.0\0008BIM\004\004\0\0", 22);
    KXT_PutBe32(b, (uint32_t)records.size());
    b.insert(b.end(), records.begin(), records.end());
    return b;
}

// Words of a few syllables from a seed, as long as asked: text that
// compresses, but not as one repeated letter does.
std::string Words(size_t length, uint32_t seed) {
    static const char* const syllables[] = {"ka", "xo", "ne", "ri", "mu", "ta", "sel", "vor", "pin", "dal", "que", "bo"};
    std::string s;
    while (s.size() < length) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t n = 1 + (seed >> 28) % 4;
        for (uint32_t i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            s += syllables[(seed >> 24) % 12];
        }
        s += (seed >> 20) % 9 == 0 ? ". " : " ";
    }
    s.resize(length);
    return s;
}

// A record 2 dataset, in the extended form once its length needs it.
void AddDataset(std::vector<uint8_t>& records, uint8_t dataset, const std::string& text) {
    records.insert(records.end(), {0x1C, 2, dataset});
    if (text.size() < 0x8000) {
        KXT_PutBe16(records, (uint32_t)text.size());
    } else {
        records.insert(records.end(), {0x80, 4});
        KXT_PutBe32(records, (uint32_t)text.size());
    }
    records.insert(records.end(), text.begin(), text.end());
}

TEST(PngMeta, EverythingWrittenComesBack) {
    auto exif = Exif(100);
    auto iptc = Iptc(40);
    auto icc = KXT_GammaProfile(0.45455);
    std::string xmp = "<x:xmpmeta>kaxon5</x:xmpmeta>";
    std::string longName(80, 'n');
    KXOSpecialInfo info = {};
    info.Version = 1;
    info.Anno = const_cast<char*>("a description");
    info.Auth = const_cast<char*>("an author");
    info.Copy = const_cast<char*>("(c) someone");
    info.Name = const_cast<char*>("a title");
    info.Exif = exif.data();
    info.ExifSize = (uint32_t)exif.size();
    info.Iptc = iptc.data();
    info.IptcSize = (uint32_t)iptc.size();
    info.Xmp0 = reinterpret_cast<uint8_t*>(xmp.data());
    info.Xmp0Size = (uint32_t)xmp.size();  // no terminating zero counted
    info.IccData = icc.data();
    info.IccSize = (uint32_t)icc.size();
    info.IccName = longName.data();

    Buffer img = MakeImage(24, 5, 4);
    const std::string path = TempPath("meta.png");
    Png w;
    ASSERT_EQ(w.Save(img.get(), path, &info), KXERR_NONE);
    EXPECT_TRUE(KXT_HaveTools({"pngcheck"}));
    EXPECT_EQ(RunTool("pngcheck -q " + path + " >/dev/null"), 0);
    const auto file = KXT_ReadBytes(path);
    EXPECT_TRUE(Contains(file, "iCCP" + std::string(78, 'n') + std::string(1, '\0')));

    Png r;
    ASSERT_EQ(r.Load(path), KXERR_NONE);
    const KXObject& o = r.obj;
    EXPECT_STREQ(o.Anno, "a description");
    EXPECT_STREQ(o.Auth, "an author");
    EXPECT_STREQ(o.Copy, "(c) someone");
    EXPECT_STREQ(o.Name, "a title");
    ASSERT_EQ(o.ExifSize, exif.size());
    EXPECT_EQ(memcmp(o.Exif, exif.data(), exif.size()), 0);
    ASSERT_EQ(o.IptcSize, iptc.size());
    EXPECT_EQ(memcmp(o.Iptc, iptc.data(), iptc.size()), 0);
    EXPECT_EQ(o.Iptc[25], 40);  // length field
    ASSERT_EQ(o.Xmp0Size, xmp.size());
    EXPECT_STREQ(reinterpret_cast<const char*>(o.Xmp0), xmp.c_str());
    ASSERT_EQ(o.IccSize, icc.size());
    EXPECT_EQ(memcmp(o.IccData, icc.data(), icc.size()), 0);
    EXPECT_EQ(strlen(o.IccName), 78u);
    EXPECT_EQ(o.IccType, 0u);
    remove(path.c_str());
}

// A profile larger than libpng's default chunk-memory limit of 8 MB (a
// long copyright text here) is written and read at its real size.
TEST(PngMeta, LargeProfileComesBackWhole) {
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    ASSERT_NE(profile, nullptr);
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    const std::string copyright((9u << 20), 'c');
    ASSERT_TRUE(cmsMLUsetASCII(text, "en", "US", copyright.c_str()));
    ASSERT_TRUE(cmsWriteTag(profile, cmsSigCopyrightTag, text));
    cmsMLUfree(text);
    cmsUInt32Number n = 0;
    ASSERT_TRUE(cmsSaveProfileToMem(profile, nullptr, &n));
    std::vector<uint8_t> icc(n);
    ASSERT_TRUE(cmsSaveProfileToMem(profile, icc.data(), &n));
    cmsCloseProfile(profile);
    ASSERT_GT(icc.size(), 9u << 20);

    KXOSpecialInfo info = {};
    info.IccData = icc.data();
    info.IccSize = (uint32_t)icc.size();
    info.IccName = const_cast<char*>("large");
    Buffer img = MakeImage(24, 3, 2);
    const std::string path = TempPath("largeicc.png");
    Png w;
    ASSERT_EQ(w.Save(img.get(), path, &info), KXERR_NONE);
    Png r;
    ASSERT_EQ(r.Load(path), KXERR_NONE);
    ASSERT_EQ(r.obj.IccSize, icc.size());
    EXPECT_EQ(memcmp(r.obj.IccData, icc.data(), icc.size()), 0);
    EXPECT_STREQ(r.obj.IccName, "large");
    remove(path.c_str());
}

// The raw-profile chunk is compressed once its hex part (line feeds
// included) reaches 128 characters; blocks shorter than their headers and
// switched-off profiles are left out.
TEST(PngMeta, RawProfileChunksAndTheirRules) {
    struct Case {
        const char* name;
        uint32_t exifSize, iptcRecords;
        uint32_t version;
        Settings settings;
        const char* exifChunk;  // null: no EXIF profile in the file
        bool iptcWritten;
    };
    const Case cases[] = {
        {"62 bytes", 62, 10, 1, {}, "tEXtRaw profile type exif", true},
        {"63 bytes", 63, 10, 1, {}, "zTXtRaw profile type exif", true},
        {"short exif", 5, 0, 1, {}, nullptr, false},
        {"write off", 63, 10, 1, {{"WRITE_EXIF", "OFF"}}, nullptr, true},
        {"version 0", 63, 10, 0, {}, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto exif = Exif(c.exifSize);
        auto iptc = Iptc(c.iptcRecords);
        KXOSpecialInfo info = {};
        info.Version = c.version;
        info.Exif = exif.data();
        info.ExifSize = c.exifSize;
        info.Iptc = iptc.data();
        info.IptcSize = (uint32_t)iptc.size();
        Buffer img = MakeImage(4, 3, 3);
        const std::string path = TempPath("raw.png");
        Png w(c.settings);
        ASSERT_EQ(w.Save(img.get(), path, &info), KXERR_NONE);
        const auto file = KXT_ReadBytes(path);
        if (c.exifChunk) {
            EXPECT_TRUE(Contains(file, c.exifChunk));
        } else {
            EXPECT_FALSE(Contains(file, "Raw profile type exif"));
        }
        EXPECT_EQ(Contains(file, "Raw profile type iptc"), c.iptcWritten);
        remove(path.c_str());
    }
}

// Profiles and texts as other programs write them.
TEST(PngMeta, TextsAndProfilesFromOtherWriters) {
    const std::string upperHex = "\nexif\n       8\n45584946000041FF\n";
    const std::string lowerHex = "\nexif\n       8\n45786966000041ff\n";
    const std::string shortHex = "\nexif\n     100\n4578696600004142\n";
    const std::string iptcHex = "\niptc\n       3\n1c0250\n";
    struct Text {
        std::string key, text;
        int compression = PNG_TEXT_COMPRESSION_NONE;
    };
    const int itxt = PNG_ITXT_COMPRESSION_NONE;
    struct Case {
        const char* name;
        std::vector<Text> texts;  // file order
        Settings settings;
        std::string anno, auth;
        std::vector<uint8_t> exif;
        uint32_t iptcSize;
    };
    const Case cases[] = {
        {"upper-case hex", {{"Raw profile type exif", upperHex}}, {}, "", "",
         {0x45, 0x58, 0x49, 0x46, 0, 0, 0x41, 0xFF}, 0},
        {"lower-case hex", {{"Raw profile type exif", lowerHex}}, {}, "", "",
         {0x45, 0x78, 0x69, 0x66, 0, 0, 0x41, 0xFF}, 0},
        {"short profile dropped", {{"Raw profile type exif", shortHex}}, {}, "", "", {}, 0},
        {"exif off", {{"Raw profile type exif", lowerHex}}, {{"READ_EXIF", "OFF"}}, "", "", {}, 0},
        {"iptc", {{"Raw profile type iptc", iptcHex}}, {}, "", "", {}, 29},
        {"iptc off", {{"Raw profile type iptc", iptcHex}}, {{"READ_IPTC", "OFF"}}, "", "", {}, 0},
        {"description beats comment", {{"Comment", "c"}, {"Description", "d"}}, {}, "d", "", {}, 0},
        {"comment alone", {{"Comment", "c"}}, {}, "c", "", {}, 0},
        {"first author wins", {{"Author", "first"}, {"Author", "second"}}, {}, "", "first", {}, 0},
        // iTXt, as other programs write a text outside Latin-1, fills the
        // same fields by the same rules.
        {"comment in iTXt", {{"Comment", "Zo\xC3\xAB \xE2\x98\x83", itxt}}, {}, "Zo\xC3\xAB \xE2\x98\x83", "", {}, 0},
        {"iTXt description beats comment", {{"Comment", "c"}, {"Description", "d \xE2\x98\x83", itxt}}, {},
         "d \xE2\x98\x83", "", {}, 0},
        {"first author wins, iTXt or not", {{"Author", "Zo\xC3\xAB", itxt}, {"Author", "second"}}, {}, "",
         "Zo\xC3\xAB", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath("texts.png");
        ASSERT_TRUE(WriteCrafted(path, 2, 2, 8, PNG_COLOR_TYPE_GRAY, std::vector<uint8_t>(4, 9),
                                 [&](png_structp png, png_infop info) {
                                     std::vector<png_text> t(c.texts.size());
                                     for (size_t i = 0; i < t.size(); ++i) {
                                         t[i] = {};
                                         t[i].compression = c.texts[i].compression;
                                         t[i].key = const_cast<char*>(c.texts[i].key.c_str());
                                         t[i].text = const_cast<char*>(c.texts[i].text.c_str());
                                         t[i].lang = const_cast<char*>("");
                                         t[i].lang_key = const_cast<char*>("");
                                     }
                                     png_set_text(png, info, t.data(), (int)t.size());
                                 }));
        Png r(c.settings);
        ASSERT_EQ(r.Load(path), KXERR_NONE);
        EXPECT_STREQ(r.obj.Anno ? r.obj.Anno : "", c.anno.c_str());
        EXPECT_STREQ(r.obj.Auth ? r.obj.Auth : "", c.auth.c_str());
        ASSERT_EQ(r.obj.ExifSize, c.exif.size());
        if (!c.exif.empty()) {
            EXPECT_EQ(memcmp(r.obj.Exif, c.exif.data(), c.exif.size()), 0);
        }
        EXPECT_EQ(r.obj.IptcSize, c.iptcSize);
        if (c.iptcSize) {
            EXPECT_EQ(memcmp(r.obj.Iptc, "Photoshop 3.0\0008BIM\004\004", 20), 0);
            EXPECT_EQ(r.obj.Iptc[25], 3);
            EXPECT_EQ(r.obj.Iptc[28], 0x50);
        }
        remove(path.c_str());
    }
}

// tEXt holds Latin-1: a text outside ASCII goes into an iTXt chunk as
// UTF-8 (Latin-1 bytes an old block left in the record turned), with no
// language and uncompressed, and an ASCII text stays the tEXt chunk it
// was. Our reader, exiftool and Pillow read each text as typed.
TEST(PngMeta, TextsOutsideAsciiGoIntoItxt) {
    EXPECT_TRUE(KXT_HaveTools({"exiftool"}));
    struct Case {
        const char* name;
        std::string text;  // each of the four texts: the key's first letter, a blank, this
        bool itxt;
        std::string typed;  // as UTF-8
    };
    const Case cases[] = {
        {"ASCII", "plain (c) text", false, "plain (c) text"},
        {"UTF-8", "Zo\xC3\xAB \xE2\x98\x83", true, "Zo\xC3\xAB \xE2\x98\x83"},
        {"Latin-1", "Zo\xEB \xA9", true, "Zo\xC3\xAB \xC2\xA9"},
    };
    const char* const keys[4] = {"Description", "Author", "Copyright", "Title"};
    std::vector<std::string> paths, reads;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string texts[4];
        for (int k = 0; k < 4; ++k) texts[k] = std::string(1, keys[k][0]) + " " + c.text;
        KXOSpecialInfo info = {};
        info.Version = 1;
        info.Anno = texts[0].data();
        info.Auth = texts[1].data();
        info.Copy = texts[2].data();
        info.Name = texts[3].data();
        Buffer img = MakeImage(24, 3, 2);
        paths.push_back(TempPath(std::string("itxt_") + c.name + ".png"));
        Png w;
        ASSERT_EQ(w.Save(img.get(), paths.back(), &info), KXERR_NONE);
        const std::string file = KXT_ReadFile(paths.back());
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(keys[k]);
            const std::string typed = std::string(1, keys[k][0]) + " " + c.typed;
            const std::string key = keys[k] + std::string(1, '\0');
            EXPECT_EQ(file.find("tEXt" + key + typed) != std::string::npos, !c.itxt);
            EXPECT_EQ(file.find("iTXt" + key + std::string(4, '\0') + typed) != std::string::npos, c.itxt);
        }
        Png r;
        ASSERT_EQ(r.Load(paths.back()), KXERR_NONE);
        const char* back[4] = {r.obj.Anno, r.obj.Auth, r.obj.Copy, r.obj.Name};
        for (int k = 0; k < 4; ++k) EXPECT_STREQ(back[k], (std::string(1, keys[k][0]) + " " + c.typed).c_str());
        reads.push_back("-PNG:all -s " + paths.back());
    }
    EXPECT_TRUE(KXT_HaveTools({"pngcheck"}));
    for (const std::string& path : paths) EXPECT_EQ(RunTool("pngcheck -q " + path + " >/dev/null"), 0) << path;
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(reads);
    ASSERT_EQ(runs.size(), paths.size());
    std::string python;
    for (const char* py : {"python3", "/usr/bin/python3"})
        if (python.empty() && RunTool(std::string(py) + " -c 'import PIL' 2>/dev/null") == 0) python = py;
    EXPECT_FALSE(python.empty()) << "Pillow missing: no python3 imports PIL (./test.sh installs python3-pil: tools/deps.sh)";
    for (size_t i = 0; i < paths.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> expected;
        for (const char* key : keys) expected[key] = std::string(1, key[0]) + " " + c.typed;
        const auto tags = KXT_ExiftoolTags(runs[i].out);
        for (const auto& [key, typed] : expected) {
            const auto it = tags.find(key);
            ASSERT_NE(it, tags.end()) << key << "\n" << runs[i].out;
            EXPECT_EQ(it->second, std::vector<std::string>{typed}) << key;
        }
        // Each text Pillow reads, "key=text" a line, as UTF-8.
        EXPECT_EQ(RunTool(python + " -c 'import sys\nfrom PIL import Image\n"
                                   "for k, v in sorted(Image.open(sys.argv[1]).text.items()):\n"
                                   "    sys.stdout.buffer.write((k + \"=\" + v + \"\\n\").encode(\"utf-8\"))' " +
                          paths[i] + " > " + paths[i] + ".pil"),
                  0);
        const std::string said = KXT_ReadFile(paths[i] + ".pil");
        remove((paths[i] + ".pil").c_str());
        std::string lines;
        for (const auto& [key, typed] : expected) lines += key + "=" + typed + "\n";
        EXPECT_EQ(said, lines);
        remove(paths[i].c_str());
    }
}

// The writer leaves a text to the IPTC profile only where our reader
// takes it back: not from records longer than the reader takes, which
// the Description and Copyright chunks then say.
TEST(PngMeta, TextsALongIptcProfileCarriesGetTheirChunks) {
    struct Case {
        const char* name;
        size_t caption;  // bytes
        size_t keywords;  // bytes of keyword records besides
        bool chunks;
    };
    const Case cases[] = {
        {"short caption", 100, 0, false},
        {"caption of 33,000 bytes", 33000, 0, false},
        // Records longer than a JPEG marker holds: the reader passes over them.
        {"66,000 bytes of keywords", 100, 66000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string caption(c.caption, 'c');
        std::string copyright = "(c) Ann";
        std::vector<uint8_t> records;
        AddDataset(records, 116, copyright);
        AddDataset(records, 120, caption);
        for (int i = 0; records.size() < c.keywords; ++i) AddDataset(records, 25, Words(60, 7000u + i));
        auto iptc = IptcOf(records);
        KXOSpecialInfo info = {};
        info.Version = 1;
        info.Iptc = iptc.data();
        info.IptcSize = (uint32_t)iptc.size();
        // The texts as the block gives them: unedited.
        info.Anno = caption.data();
        info.Copy = copyright.data();
        Buffer img = MakeImage(24, 3, 2);
        const std::string path = TempPath("longiptc.png");
        Png w;
        ASSERT_EQ(w.Save(img.get(), path, &info), KXERR_NONE);
        const auto file = KXT_ReadBytes(path);
        EXPECT_TRUE(Contains(file, "Raw profile type iptc"));
        EXPECT_EQ(Contains(file, std::string("tEXtCopyright\0", 14) + copyright), c.chunks);
        EXPECT_EQ(Contains(file, std::string("tEXtDescription\0", 16) + "ccc"), c.chunks);
        Png r;
        r.obj.SetLoadMeta(1);
        ASSERT_EQ(r.Load(path), KXERR_NONE);
        EXPECT_STREQ(r.obj.Copy, copyright.c_str());
        const std::string anno = r.obj.Anno ? r.obj.Anno : "";
        EXPECT_TRUE(anno == caption) << "the annotation read has " << anno.size() << " bytes";
        remove(path.c_str());
    }
}

// What "exiv2 -pa" says of a file's standard EXIF directories and its
// IPTC records, key -> lines, but the texts the user sets (and pointers,
// whose offsets move with the block's room): the values a save must keep
// as the photo had them.
std::map<std::string, std::vector<std::string>> Exiv2Values(const std::string& out) {
    static const std::set<std::string> skipped = {
        "Exif.Image.ImageDescription", "Exif.Image.Artist", "Exif.Image.Copyright", "Exif.Image.DocumentName",
        "Exif.Photo.UserComment", "Exif.Image.XPComment", "Exif.Image.XPAuthor", "Exif.Image.XPTitle",
        "Exif.Image.ExifTag", "Exif.Image.GPSTag", "Exif.Photo.InteroperabilityTag", "Exif.Photo.MakerNote",
        "Exif.Thumbnail.JPEGInterchangeFormat", "Iptc.Application2.Caption", "Iptc.Application2.Byline",
        "Iptc.Application2.Copyright", "Iptc.Application2.ObjectName"};
    std::map<std::string, std::vector<std::string>> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const std::string key = line.substr(0, line.find(' '));
        bool kept = false;
        for (const char* g : {"Exif.Image.", "Exif.Photo.", "Exif.Iop.", "Exif.GPSInfo.", "Exif.Thumbnail.", "Iptc."})
            kept = kept || key.rfind(g, 0) == 0;
        if (kept && !skipped.count(key)) lines[key].push_back(line);
    }
    return lines;
}

// exiftool's -validate warnings but the minor ones on texts longer than
// IPTC recommends: the lengths are the user's.
std::set<std::string> Warnings(const std::string& out) {
    std::set<std::string> w = metatest::ExiftoolWarnings(out);
    std::erase_if(w, [](const std::string& v) {
        return v.rfind("[minor] IPTC ", 0) == 0 && v.find(" too long (") != std::string::npos;
    });
    return w;
}

// Four 20,000-character texts into camera photos saved as PNG (and into
// a photo whose IPTC records hold texts and keywords): the EXIF and IPTC
// blocks, whose raw profiles exiv2 refuses the whole file for past 128
// KiB of text (and our reader passes over an IPTC one past 64 KB), leave
// the EXIF thumbnail out first, then cut the texts, each block's to one
// length, and the save says what it did; exiv2 then reads every EXIF,
// IPTC and maker-note value of the photo's, exiftool gives no new warning,
// and the text chunks, the XMP packet and our reader keep the whole texts.
TEST(PngMeta, LongTextsKeepTheProfilesWithinWhatExiv2Reads) {
    ASSERT_TRUE(KXT_HaveTools({"convert", "exiftool", "exiv2"}));
    const std::string photo = metatest::TaggedPictures(
        "convert -size 16x8 gradient:red-blue -strip",
        {{"pnglong_photo.jpg", "-Make=Kaxon5Cam -Model=KX-1 '-DateTimeOriginal=2024:05:06 07:08:09' "
                               "'-EXIF:ImageDescription=Old description' '-IPTC:Caption-Abstract=Old caption' "
                               "'-IPTC:By-line=Old byline' -IPTC:Keywords=sky -IPTC:Keywords=sea "
                               "'-XMP-dc:Description=Old xmp description' -XMP-dc:Subject=sky"}})[0];
    ASSERT_FALSE(photo.empty());
    struct Row {
        std::string file;
        bool thumbnail, xmp, iptc;
        bool notes;  // exiv2 reads the photo's maker note (not this Canon's, whose note another program moved)
    };
    const Row rows[] = {{exiftest::Fixture("makernote-olympus.jpg"), false, false, false, true},
                        {exiftest::Fixture("makernote-panasonic.jpg"), true, false, false, true},
                        {exiftest::Fixture("makernote-canon.jpg"), false, true, false, false},
                        {photo, false, true, true, false}};
    const std::string four[4] = {metatest::Caption(20000, 12000), std::string(20000, 'b'), std::string(20000, 'c'),
                                 std::string(20000, 'd')};
    std::vector<std::string> files, paths;
    std::vector<uint32_t> warnings;
    std::vector<metatest::Back> backs;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        files.push_back(r.file);
        jfiftest::Jfif source;
        ASSERT_EQ(source.Load(r.file, true), KXERR_NONE);
        KXOSpecialInfo info = *source.obj.GetSpecialInfo();
        char** fields[4] = {&info.Anno, &info.Auth, &info.Copy, &info.Name};
        for (int i = 0; i < 4; ++i) *fields[i] = const_cast<char*>(four[i].c_str());
        paths.push_back(TempPath("pnglong" + std::to_string(paths.size()) + ".png"));
        Png writer;
        ASSERT_EQ(writer.Save(source.Image(), paths.back(), &info), KXERR_NONE);
        warnings.push_back(writer.obj.SaveWarning);
        backs.push_back(metatest::ReadBack({"PNG", "png", 0}, paths.back()));
    }
    files.insert(files.end(), paths.begin(), paths.end());
    std::vector<std::string> commands;
    for (const std::string& f : files) {
        commands.push_back("-a -G1 -s -charset exif=utf8 -charset iptc=utf8 " + f);
        commands.push_back("-validate -warning -a -s " + f);
    }
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(commands);
    const std::vector<metatest::Exiv2Run> exiv2 = metatest::Exiv2Pa(files);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        const size_t saved = std::size(rows) + i;
        SCOPED_TRACE(r.file);
        EXPECT_EQ(warnings[i], KXSAVEWARN_TEXTS | (r.thumbnail ? KXSAVEWARN_THUMBNAIL : 0u));
        // exiv2 opens the file and reads the photo's values.
        const metatest::Exiv2Run& e = exiv2[saved];
        EXPECT_EQ(e.status, 0) << e.err;
        EXPECT_EQ(e.err.find("Failed"), std::string::npos) << e.err;
        EXPECT_EQ(metatest::Exiv2NotesDiffer(metatest::Exiv2MakerNotes(exiv2[i].out + "\n" + exiv2[i].err),
                                             metatest::Exiv2MakerNotes(e.out + "\n" + e.err), r.notes),
                  "");
        const auto before = Exiv2Values(exiv2[i].out), after = Exiv2Values(e.out);
        EXPECT_FALSE(before.empty());
        for (const auto& [key, lines] : before) {
            if (r.thumbnail && key.rfind("Exif.Thumbnail.", 0) == 0) continue;
            const auto it = after.find(key);
            EXPECT_TRUE(it != after.end() && it->second == lines)
                << "was " << lines.front() << "\nnow " << (it == after.end() ? "(none)" : it->second.front());
        }
        EXPECT_NE(e.out.find("Exif.Image.ImageDescription"), std::string::npos);
        // exiftool: no new warning, each block's texts cut to one length
        // (the caption where a character begins), the text chunks and the
        // XMP packet whole.
        const auto tags = KXT_ExiftoolTags(runs[2 * saved].out);
        const std::set<std::string> old = Warnings(runs[2 * i + 1].out);
        for (const std::string& w : Warnings(runs[2 * saved + 1].out))
            EXPECT_TRUE(metatest::WarnedBefore(old, w) || metatest::PngWritersOwnWarning(w)) << "new warning: " << w;
        for (const bool exif : {true, false}) {
            if (!exif && !r.iptc) continue;
            const std::string g = exif ? "IFD0:" : "IPTC:";
            const std::string description = metatest::Value(tags, g + (exif ? "ImageDescription" : "Caption-Abstract"));
            EXPECT_GE(description.size(), 6000u) << g;
            EXPECT_LT(description.size(), four[0].size()) << g;
            EXPECT_TRUE(metatest::CutAtCharacter(description, four[0])) << g;
            const char* const others[3] = {exif ? "Artist" : "By-line", exif ? "Copyright" : "CopyrightNotice",
                                           exif ? "DocumentName" : "ObjectName"};
            const size_t length = metatest::Value(tags, g + others[0]).size();
            EXPECT_GE(length, 6000u) << g;
            EXPECT_LT(length, 20000u) << g;
            for (const char* tag : others) EXPECT_EQ(metatest::Value(tags, g + tag).size(), length) << g << tag;
        }
        const char* const chunks[4] = {"PNG:Description", "PNG:Author", "PNG:Copyright", "PNG:Title"};
        for (int t = 0; t < 4; ++t) EXPECT_TRUE(metatest::Value(tags, chunks[t]) == four[t]) << chunks[t];
        if (r.xmp) {
            EXPECT_TRUE(metatest::Value(tags, "XMP-dc:Description") == four[0]);
            EXPECT_TRUE(metatest::Value(tags, "XMP-dc:Rights") == four[2]);
        }
        // Our reader takes the texts from the text chunks, and the records.
        const metatest::Back& b = backs[i];
        ASSERT_EQ(b.code, KXERR_NONE);
        EXPECT_TRUE(b.anno == four[0] && b.auth == four[1] && b.copy == four[2] && b.name == four[3]);
        if (r.iptc) {
            EXPECT_TRUE(Contains(b.iptc, "sea"));
        }
        remove(paths[i].c_str());
    }
    remove(photo.c_str());
}

// The JPEG file with a marker segment (marker, payload) put right after
// its start of image.
std::vector<uint8_t> WithSegment(const std::vector<uint8_t>& jpeg, uint8_t marker, const std::vector<uint8_t>& payload) {
    EXPECT_LE(payload.size() + 2, 0xFFFFu);
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), {0xFF, marker});
    KXT_PutBe16(out, (uint32_t)payload.size() + 2);
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// A file's first text chunk of a keyword: its type ("tEXt" or "zTXt", ""
// for none), its text (inflated) and, compressed, the size of its zlib
// data.
struct TextChunkOf {
    std::string type, text;
    size_t packed = 0;
};
TextChunkOf TextChunk(const std::vector<uint8_t>& file, const std::string& keyword) {
    for (size_t p = 8; p + 12 <= file.size();) {
        const size_t length = (size_t)file[p] << 24 | file[p + 1] << 16 | file[p + 2] << 8 | file[p + 3];
        if (p + 12 + length > file.size()) break;
        const std::string type(file.begin() + (ptrdiff_t)p + 4, file.begin() + (ptrdiff_t)p + 8);
        const uint8_t* data = file.data() + p + 8;
        if ((type == "tEXt" || type == "zTXt") && length > keyword.size() &&
            memcmp(data, keyword.c_str(), keyword.size() + 1) == 0) {
            const uint8_t* text = data + keyword.size() + 1;
            const size_t size = length - keyword.size() - 1;
            if (type == "tEXt") return {type, std::string(text, text + size)};
            std::string inflated(16u << 20, '\0');
            uLongf out = inflated.size();
            EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &out, text + 1, size - 1), Z_OK);
            inflated.resize(out);
            return {type, inflated, size - 1};
        }
        p += 12 + length;
    }
    return {};
}

// Whether exiv2 (0.27 and 0.28) inflates a text from a zTXt chunk of
// zlib data of the size given: it gives up past twice that size and 128
// KiB both.
bool Exiv2Inflates(size_t text, size_t packed) { return text <= std::max<size_t>(2 * packed, 128 * 1024); }

// The size of the text compressed as libpng compresses it.
size_t Packed(const std::string& text) {
    uLongf size = compressBound(text.size());
    std::vector<Bytef> packed(size);
    EXPECT_EQ(compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(text.data()), text.size(),
                        Z_DEFAULT_COMPRESSION),
              Z_OK);
    return size;
}

// Unedited EXIF and IPTC blocks of JPEG photos as long as a JPEG marker
// holds (their raw profiles past the 128 KiB of text exiv2 inflates from a
// zTXt chunk unless it is half compressed) go into the PNG whole, and
// every PNG opens in exiv2 with every value the JPEG gives, and in
// exiftool; a profile exiv2 inflates stays compressed. Our reader reads
// the EXIF block back whole, and the IPTC records where it takes the
// profile, and what it read goes on into a JPEG with every value.
TEST(PngMeta, UneditedLongProfilesOpenInExiv2) {
    ASSERT_TRUE(KXT_HaveTools({"convert", "exiftool", "exiv2"}));
    const std::string base = TempPath("longprofile_base.jpg");
    ASSERT_EQ(KXT_RunEach({"convert -size 16x8 gradient:red-blue -strip " + base}), std::vector<int>{0});
    const std::vector<uint8_t> plain = KXT_ReadBytes(base);
    remove(base.c_str());
    ASSERT_GT(plain.size(), 2u);

    // An EXIF block whose IFD0 holds these entries.
    auto exifBlock = [](const std::vector<exiftest::Item>& items) {
        exiftest::TiffBytes t = exiftest::TiffBytes::Header(true);
        exiftest::PutDirectory(t, items);
        return t.exifBlock();
    };
    // 65,400 bytes of IPTC records: keywords of 60 bytes, a caption.
    std::vector<uint8_t> keywords;
    AddDataset(keywords, 120, "A caption");
    for (int i = 0; keywords.size() + 65 <= 65400; ++i) AddDataset(keywords, 25, Words(60, 1000u + i));
    std::vector<uint8_t> someKeywords;
    for (int i = 0; someKeywords.size() + 65 <= 30000; ++i) AddDataset(someKeywords, 25, Words(60, 5000u + i));
    auto app13 = [](const std::vector<uint8_t>& records) {
        std::vector<uint8_t> p(14);
        memcpy(p.data(), "Photoshop 3.0", 14);
        const std::vector<uint8_t> block = IptcOf(records);
        p.insert(p.end(), block.begin() + 14, block.end());
        if (records.size() & 1) p.push_back(0);
        return p;
    };
    std::vector<uint8_t> noise(65400);
    uint64_t x = 88172645463325252ull;
    for (uint8_t& v : noise) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        v = (uint8_t)(x >> 32);
    }
    const std::string texts = Words(32700, 7);
    // A block of exactly the size given: a description of words in IFD0.
    auto exifOfSize = [&](size_t size) {
        std::vector<uint8_t> block;
        for (size_t text = size - 60; text > 0 && block.size() != size;) {
            block = exifBlock({{271, 2, 7, exiftest::Ascii("Kaxon5")},
                               {270, 2, (uint32_t)text + 1, exiftest::Ascii(Words(text, 9))}});
            if (block.size() > size) --text;
            else if (block.size() < size) ++text;
        }
        EXPECT_EQ(block.size(), size);
        return block;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> jpeg;
        const char* exifChunk;  // the chunk type each profile is written in, null for none
        const char* iptcChunk;
        bool iptcReadBack;  // our reader takes the IPTC profile
        const char* title = nullptr;  // the user's new title, none when null
    };
    const Case cases[] = {
        {"64,788 bytes: a UserComment of one letter", KXT_ReadBytes(std::string(KX_SOURCE_DIR) + "/tests/fixtures/png/exif-64k-block.jpg"),
         "tEXt", nullptr, false},
        {"65,4xx bytes: two texts of words in IFD0",
         WithSegment(plain, 0xE1,
                     exifBlock({{271, 2, 7, exiftest::Ascii("Kaxon5")},
                                {270, 2, 32701, exiftest::Ascii(texts)},
                                {315, 2, 32701, exiftest::Ascii(texts.substr(100) + Words(100, 8))}})),
         "tEXt", nullptr, false},
        {"65,4xx bytes that do not compress",
         WithSegment(plain, 0xE1, exifBlock({{271, 2, 7, exiftest::Ascii("Kaxon5")}, {0xABCD, 7, 65400, noise}})),
         "zTXt", nullptr, false},
        {"65,400 bytes of IPTC records", WithSegment(plain, 0xED, app13(keywords)), nullptr, "tEXt", true},
        {"30,000 bytes of IPTC records", WithSegment(plain, 0xED, app13(someKeywords)), nullptr, "zTXt", true},
        // Profile texts of 131,071 and 131,073 characters: exiv2 inflates
        // 128 KiB whatever the compression.
        {"64,630 bytes of words", WithSegment(plain, 0xE1, exifOfSize(64630)), "zTXt", nullptr, false},
        {"64,631 bytes of words", WithSegment(plain, 0xE1, exifOfSize(64631)), "tEXt", nullptr, false},
        // A text the user gave to a block that is too long without it: the
        // file still opens, the block whole, and says the new text.
        {"64,631 bytes of words and a new title", WithSegment(plain, 0xE1, exifOfSize(64631)), "tEXt", nullptr, false,
         "A title the user typed"},
    };
    std::vector<std::string> files, paths, again;
    std::vector<metatest::Back> backs;
    std::vector<KXOSpecialInfo> sources;
    std::vector<std::unique_ptr<jfiftest::Jfif>> loaded;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        files.push_back(TempPath("longprofile" + std::to_string(files.size()) + ".jpg"));
        ASSERT_TRUE(KXT_WriteBytes(files.back(), c.jpeg));
        loaded.push_back(std::make_unique<jfiftest::Jfif>());
        jfiftest::Jfif& source = *loaded.back();
        ASSERT_EQ(source.Load(files.back(), true), KXERR_NONE);
        KXOSpecialInfo info = *source.obj.GetSpecialInfo();
        sources.push_back(info);
        if (c.title) info.Name = const_cast<char*>(c.title);
        EXPECT_EQ(info.Exif != nullptr, c.exifChunk != nullptr);
        EXPECT_EQ(info.Iptc != nullptr, c.iptcChunk != nullptr);
        paths.push_back(TempPath("longprofile" + std::to_string(paths.size()) + ".png"));
        Png writer;
        ASSERT_EQ(writer.Save(source.Image(), paths.back(), &info), KXERR_NONE);
        EXPECT_EQ(writer.obj.SaveWarning, 0u);
        backs.push_back(metatest::ReadBack({"PNG", "png", 0}, paths.back()));
        // What our reader gave, saved again as a JPEG.
        metatest::Back& b = backs.back();
        KXOSpecialInfo read = {};
        read.Version = 1;
        if (!b.exif.empty()) read.Exif = b.exif.data(), read.ExifSize = (uint32_t)b.exif.size();
        if (!b.iptc.empty()) read.Iptc = b.iptc.data(), read.IptcSize = (uint32_t)b.iptc.size();
        read.Anno = b.anno.data(), read.Auth = b.auth.data(), read.Copy = b.copy.data(), read.Name = b.name.data();
        again.push_back(TempPath("longprofile" + std::to_string(again.size()) + "again.jpg"));
        jfiftest::Jfif jpeg;
        ASSERT_EQ(jpeg.Save(source.Image(), again.back(), &read), KXERR_NONE);
    }
    std::vector<std::string> all = files;
    all.insert(all.end(), paths.begin(), paths.end());
    const std::vector<metatest::Exiv2Run> exiv2Again = metatest::Exiv2Pa(again);
    std::vector<std::string> commands;
    for (const std::string& f : all) commands.push_back("-a -G1 -s -u " + f);
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(commands);
    const std::vector<metatest::Exiv2Run> exiv2 = metatest::Exiv2Pa(all);
    ASSERT_EQ(runs.size(), 2 * std::size(cases));
    ASSERT_EQ(exiv2.size(), 2 * std::size(cases));
    // exiv2's lines of the EXIF and IPTC keys; exiftool's tags of their groups.
    auto exiv2Lines = [](const std::string& out) {
        std::multiset<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("Exif.", 0) == 0 || line.rfind("Iptc.", 0) == 0) lines.insert(line);
        return lines;
    };
    auto exiftoolTags = [](const std::string& out) {
        std::map<std::string, std::vector<std::string>> tags;
        for (const auto& [key, values] : KXT_ExiftoolTags(out))
            for (const char* g : {"IFD0:", "ExifIFD:", "IFD1:", "GPS:", "InteropIFD:", "IPTC:"})
                if (key.rfind(g, 0) == 0) tags[key] = values;
        return tags;
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const size_t saved = std::size(cases) + i;
        SCOPED_TRACE(c.name);
        const auto file = KXT_ReadBytes(paths[i]);
        for (const bool exif : {true, false}) {
            const char* expected = exif ? c.exifChunk : c.iptcChunk;
            const TextChunkOf chunk = TextChunk(file, exif ? "Raw profile type exif" : "Raw profile type iptc");
            EXPECT_EQ(chunk.type, expected ? expected : "") << (exif ? "exif" : "iptc");
            // Compressed where exiv2 inflates it; left uncompressed where
            // it would not.
            if (chunk.type == "zTXt") {
                EXPECT_TRUE(Exiv2Inflates(chunk.text.size(), chunk.packed)) << chunk.text.size() << " " << chunk.packed;
            } else if (expected) {
                EXPECT_FALSE(Exiv2Inflates(chunk.text.size(), Packed(chunk.text))) << chunk.text.size();
            }
        }
        const metatest::Exiv2Run& e = exiv2[saved];
        EXPECT_EQ(e.status, 0) << e.err;
        EXPECT_EQ(e.err.find("Failed"), std::string::npos) << e.err;
        // Every value the JPEG gives; a new title where the block takes
        // it beside them.
        auto after = exiv2Lines(e.out);
        auto tagsAfter = exiftoolTags(runs[saved].out);
        if (c.title) {
            std::erase_if(after, [](const std::string& l) { return l.rfind("Exif.Image.DocumentName ", 0) == 0; });
            tagsAfter.erase("IFD0:DocumentName");
            EXPECT_EQ(metatest::Value(KXT_ExiftoolTags(runs[saved].out), "PNG:Title"), c.title);
        }
        const auto before = exiv2Lines(exiv2[i].out);
        EXPECT_FALSE(before.empty());
        EXPECT_TRUE(before == after) << before.size() << " lines, now " << after.size();
        // Saved again from what our reader gave: every value where it took
        // both blocks, the EXIF values where it took only that.
        auto again = exiv2Lines(exiv2Again[i].out);
        EXPECT_EQ(exiv2Again[i].status, 0) << exiv2Again[i].err;
        if (!c.title) {
            auto expected = before;
            if (c.iptcChunk && !c.iptcReadBack)
                std::erase_if(expected, [](const std::string& l) { return l.rfind("Iptc.", 0) == 0; });
            EXPECT_TRUE(expected == again) << expected.size() << " lines, again " << again.size();
        }
        EXPECT_EQ(runs[saved].status, 0);
        const auto tagsBefore = exiftoolTags(runs[i].out);
        EXPECT_FALSE(tagsBefore.empty());
        EXPECT_TRUE(tagsBefore == tagsAfter) << tagsBefore.size() << " tags, now " << tagsAfter.size();
        // Our reader: the EXIF block whole; the IPTC records where it
        // takes the profile.
        const metatest::Back& b = backs[i];
        ASSERT_EQ(b.code, KXERR_NONE);
        const KXOSpecialInfo& s = sources[i];
        if (c.title) {
            EXPECT_EQ(b.name, c.title);
        } else {
            EXPECT_TRUE(b.exif == std::vector<uint8_t>(s.Exif, s.Exif + s.ExifSize)) << b.exif.size() << " of " << s.ExifSize;
        }
        if (c.iptcReadBack) {
            EXPECT_TRUE(b.iptc == std::vector<uint8_t>(s.Iptc, s.Iptc + s.IptcSize)) << b.iptc.size() << " of " << s.IptcSize;
        }
        // Each long block is one a JPEG marker holds.
        EXPECT_TRUE(!c.exifChunk || s.ExifSize > 64000u) << s.ExifSize;
        EXPECT_TRUE(c.iptcReadBack || !c.iptcChunk || s.IptcSize > 65000u) << s.IptcSize;
    }
    if (!HasFailure()) {
        for (const std::string& f : all) remove(f.c_str());
        for (const std::string& f : again) remove(f.c_str());
    }
}

TEST(PngMeta, ColourInformation) {
    const auto icc = KXT_GammaProfile(0.45455);
    struct Case {
        const char* name;
        std::function<void(png_structp, png_infop)> setup;
        uint32_t iccType;
        const char* iccName;
        bool profile;
    };
    const Case cases[] = {
        {"sRGB", [](png_structp p, png_infop i) { png_set_sRGB(p, i, 2); }, 1, "sRGB", false},
        {"gAMA", [](png_structp p, png_infop i) { png_set_gAMA(p, i, 0.45455); }, 3, "ICC Profile / PNG gAMA based",
         true},
        {"cHRM and gAMA",
         [](png_structp p, png_infop i) {
             png_set_gAMA(p, i, 0.45455);
             png_set_cHRM(p, i, 0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06);
         },
         3, "ICC Profile / PNG cHRM & gAMA based", true},
        {"iCCP",
         [&](png_structp p, png_infop i) {
             png_set_iCCP(p, i, "a profile", PNG_COMPRESSION_TYPE_BASE, icc.data(), (png_uint_32)icc.size());
         },
         0, "a profile", true},
        {"nothing", nullptr, 0, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath("colour.png");
        ASSERT_TRUE(WriteCrafted(path, 2, 2, 8, PNG_COLOR_TYPE_RGB, std::vector<uint8_t>(12, 100), c.setup));
        Png r;
        ASSERT_EQ(r.Load(path), KXERR_NONE);
        EXPECT_EQ(r.obj.IccType, c.iccType);
        EXPECT_STREQ(r.obj.IccName ? r.obj.IccName : "", c.iccName);
        EXPECT_EQ(r.obj.IccData != nullptr, c.profile);
        if (c.iccType == 1) {
            EXPECT_EQ(r.obj.SRGBIntent, 2u);
        }
        remove(path.c_str());
    }
}

// sRGB is declared when there is no profile; a profile libpng judges
// wrong (here: a grey profile on a colour image) is left out, not fatal.
TEST(PngMeta, SrgbDeclarationAndARefusedProfile) {
    Buffer img = MakeImage(24, 2, 2);
    const std::string path = TempPath("srgb.png");
    KXOSpecialInfo info = {};
    info.IccType = 1;
    info.SRGBIntent = 3;
    {
        Png w;
        ASSERT_EQ(w.Save(img.get(), path, &info), KXERR_NONE);
        Png r;
        ASSERT_EQ(r.Load(path), KXERR_NONE);
        EXPECT_EQ(r.obj.IccType, 1u);
        EXPECT_EQ(r.obj.SRGBIntent, 3u);
    }
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE grey = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(grey, nullptr, &n);
    std::vector<uint8_t> greyIcc(n);
    cmsSaveProfileToMem(grey, greyIcc.data(), &n);
    cmsCloseProfile(grey);
    cmsFreeToneCurve(curve);
    info = {};
    info.IccData = greyIcc.data();
    info.IccSize = (uint32_t)greyIcc.size();
    info.IccName = const_cast<char*>("grey");
    Png w;
    ASSERT_EQ(w.Save(img.get(), path, &info), KXERR_NONE);
    EXPECT_FALSE(Contains(KXT_ReadBytes(path), "iCCP"));
    remove(path.c_str());
}

// PNG8_TRANSPARENT_COLOR names an entry of the palette written; a number
// beyond it is ignored (the buffer's own transparency applies instead), as
// is text that is no whole number (the default, -1: the buffer's own).
TEST(PngMeta, TransparentColourSetting) {
    struct Case {
        const char* name;
        Settings settings;
        uint32_t bufferIndex;  // 0xFFFF: none
        uint32_t alphaType;
        uint32_t index;
    };
    const Case cases[] = {
        {"setting", {{"PNG8_TRANSPARENCY", "ON"}, {"PNG8_TRANSPARENT_COLOR", "2"}}, 0xFFFF, KXALPHA_SINGLECOLOR, 2},
        {"setting off", {{"PNG8_TRANSPARENCY", "OFF"}, {"PNG8_TRANSPARENT_COLOR", "2"}}, 0xFFFF, 0, 0},
        {"beyond palette", {{"PNG8_TRANSPARENCY", "ON"}, {"PNG8_TRANSPARENT_COLOR", "9"}}, 0xFFFF, 0, 0},
        {"beyond, buffer's", {{"PNG8_TRANSPARENCY", "ON"}, {"PNG8_TRANSPARENT_COLOR", "200"}}, 1, KXALPHA_SINGLECOLOR, 1},
        {"not a number", {{"PNG8_TRANSPARENCY", "ON"}, {"PNG8_TRANSPARENT_COLOR", "x"}}, 0xFFFF, 0, 0},
        {"not a number, buffer's", {{"PNG8_TRANSPARENCY", "ON"}, {"PNG8_TRANSPARENT_COLOR", "2x"}}, 1, KXALPHA_SINGLECOLOR, 1},
        {"buffer's beyond palette", {}, 7, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer img = MakeImage(2, 5, 3);
        if (c.bufferIndex != 0xFFFF) {
            KXSUP_SetGfxBufferVersion(img.get(), 3);
            img->AlphaType = KXALPHA_SINGLECOLOR;
            KXSUP_SetAlphaIndex(img.get(), c.bufferIndex);
        }
        const std::string path = TempPath("trans.png");
        Png w(c.settings);
        ASSERT_EQ(w.Save(img.get(), path), KXERR_NONE);
        EXPECT_TRUE(KXT_HaveTools({"pngcheck"}));
        EXPECT_EQ(RunTool("pngcheck -q " + path + " >/dev/null"), 0);
        Png r;
        ASSERT_EQ(r.Load(path), KXERR_NONE);
        const KX_GfxBuffer* b = r.Image();
        EXPECT_EQ(b->Version >= 3 ? b->AlphaType : 0u, c.alphaType);
        if (c.alphaType == KXALPHA_SINGLECOLOR) {
            EXPECT_EQ(KXSUP_AlphaIndex(b), c.index);
        }
        remove(path.c_str());
    }
}

}  // namespace
