// EXIF blocks edited again and again, each edit opening the block the one
// before left, as successive saves do: edits of texts of one length leave
// the block the size the first edit left it, and long and short texts in
// turn stop growing it after the first long one, in hand-made blocks of
// both byte orders and in cameras' blocks; every other entry reads as
// before, and a maker note keeps the bytes of every value it names, those
// past its own count too (Konica Minolta's Z3 names 76 bytes of the user
// comment and the interoperability directory behind it). exiftool and
// exiv2 read the cameras' last blocks. And a value that names the TIFF
// header leaves the header whole when it is edited.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/meta/into_blocks.h"
#include "core/meta/makernote.h"
#include "core/meta/texts.h"
#include "meta_exif_helpers.h"
#include "meta_writer_helpers.h"

namespace {

using namespace exiftest;
using metatest::Value;

struct Texts {
    std::string anno, auth, copy;
};

// The texts of edit i, each of the given length, none the same as the
// edit's before.
Texts EditTexts(int i, size_t length) {
    auto text = [&](const std::string& what) {
        std::string t = what + " " + std::to_string(i) + " ";
        t.resize(length, (char)('a' + i % 26));
        return t;
    };
    return {text("Caption"), text("Author"), text("(c) Owner")};
}

// The block with the texts set as a writer sets them (no size limit).
std::vector<uint8_t> Edited(const std::vector<uint8_t>& block, const Texts& t) {
    KXOSpecialInfo info = {};
    info.Exif = const_cast<uint8_t*>(block.data());
    info.ExifSize = (uint32_t)block.size();
    info.Anno = const_cast<char*>(t.anno.c_str());
    info.Auth = const_cast<char*>(t.auth.c_str());
    info.Copy = const_cast<char*>(t.copy.c_str());
    KXMetaTextBlocks out;
    EXPECT_EQ(KX_MetaTextsIntoBlocks(&info, info.Exif, info.ExifSize, 0, &out), 0u);
    EXPECT_NE(out.Exif, nullptr);
    return out.Exif ? std::vector<uint8_t>(out.Exif, out.Exif + out.ExifSize) : block;
}

// The maker note of a block (the EXIF directory's 0x927C entry), read
// straight from the directories; an empty note without one.
KXMakerNote NoteOf(const std::vector<uint8_t>& block) {
    const TiffBytes t = TiffBytes::OfExif(block);
    const uint32_t exif = t.pointer(t.get32(4), 34665);
    const size_t entry = exif ? t.find(exif, KXMakerNote::kTag) : 0;
    const uint32_t note = entry ? t.get32(entry + 8) : 0;
    return note ? KXMakerNote(t.b.data(), (uint32_t)t.b.size(), note, t.get32(entry + 4), t.big) : KXMakerNote();
}

// Entries the texts change, and exiftool's and exiv2's names of them.
bool TextEntry(const std::pair<int, int>& key) {
    for (int tag : {270, 315, 33432, 37510, 40092, 40093})
        if (key.second == tag) return true;
    return false;
}
const std::set<std::string> kTextTags = {"IFD0:ImageDescription", "IFD0:Artist", "IFD0:Copyright",
                                         "ExifIFD:UserComment", "Exif.Image.ImageDescription",
                                         "Exif.Image.Artist", "Exif.Image.Copyright", "Exif.Photo.UserComment"};

// exiftool's "-a -G1 -s" tags of a file but the file system's, its own
// and the texts'.
std::map<std::string, std::vector<std::string>> OtherTags(const std::string& out) {
    auto tags = KXT_ExiftoolTags(out);
    std::erase_if(tags, [](const auto& t) {
        return kTextTags.count(t.first) || t.first.rfind("System:", 0) == 0 || t.first.rfind("ExifTool:", 0) == 0;
    });
    return tags;
}

// exiv2's "-pa" lines but the texts'.
std::vector<std::string> OtherLines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!kTextTags.count(line.substr(0, line.find(' ')))) lines.push_back(line);
    }
    return lines;
}

TEST(MetaExifCycles, EditsDoNotGrowTheBlock) {
    ASSERT_TRUE(KXT_HaveTools({"exiftool", "exiv2"}));
    struct Source {
        const char* name;
        std::vector<uint8_t> block;
        const char* jpeg;  // the camera's file, empty for a hand-made block
        const std::vector<uint8_t>* camera;  // its bytes
    };
    const std::vector<uint8_t> canon = KXT_ReadBytes(Fixture("makernote-canon.jpg"));
    const std::vector<uint8_t> minolta = KXT_ReadBytes(Fixture("makernote-minolta.jpg"));
    const Source sources[] = {{"hand-made, big-endian", CanonStyleBlock(true), "", nullptr},
                              {"hand-made, little-endian", CanonStyleBlock(false), "", nullptr},
                              {"Canon IXUS 40", ExifOf(canon), "makernote-canon.jpg", &canon},
                              {"Konica Minolta DiMAGE Z3", ExifOf(minolta), "makernote-minolta.jpg", &minolta}};
    // The cameras' files, and the edited ones with the texts of their last edit.
    struct Saved {
        size_t original;  // in originals
        std::string edited;
        Texts last;
    };
    std::vector<std::string> originals;
    std::vector<Saved> saved;
    for (const Source& s : sources) {
        ASSERT_GT(s.block.size(), 14u) << s.name;
        const Entries before = ReadEntries(s.block);
        const KXMakerNote note = NoteOf(s.block);
        ASSERT_FALSE(note.Uses().empty()) << s.name;
        if (s.camera) originals.push_back(Fixture(s.jpeg));
        for (bool alternate : {false, true}) {
            SCOPED_TRACE(testing::Message() << s.name << (alternate ? ", long and short texts in turn" : ", texts of one length"));
            std::vector<uint8_t> b = s.block;
            std::vector<size_t> sizes;
            Texts texts;
            for (int i = 0; i < 10; ++i) {
                texts = EditTexts(i, !alternate ? 40 : i % 2 == 0 ? 301 : 12);
                b = Edited(b, texts);
                sizes.push_back(b.size());
                // The maker note's bytes, and every value it names.
                for (const KXMakerNote::Range& u : note.Uses()) {
                    ASSERT_LE(6 + u.End, b.size());
                    EXPECT_TRUE(std::equal(s.block.begin() + 6 + u.At, s.block.begin() + 6 + u.End, b.begin() + 6 + u.At))
                        << "edit " << i << ": the note's bytes " << u.At << " to " << u.End;
                }
            }
            for (size_t i = 1; i < sizes.size(); ++i)
                EXPECT_EQ(sizes[i], sizes[alternate ? i % 2 : 0]) << "edit " << i << " of sizes " << testing::PrintToString(sizes);
            Entries expect = before, after = ReadEntries(b);
            std::erase_if(expect, [](const auto& e) { return TextEntry(e.first); });
            std::erase_if(after, [](const auto& e) { return TextEntry(e.first); });
            EXPECT_EQ(after, expect);
            KXMetaTexts read;
            KX_MetaTextsFromBlocks(b.data(), (uint32_t)b.size(), nullptr, 0, &read);
            EXPECT_EQ(read.Text[KXMETATEXT_ANNO], texts.anno);
            EXPECT_EQ(read.Text[KXMETATEXT_AUTH], texts.auth);
            EXPECT_EQ(read.Text[KXMETATEXT_COPY], texts.copy);
            if (!s.camera) continue;
            const std::string path = jfiftest::TempPath(std::string("cycles_") + (alternate ? "alternate_" : "same_") + s.jpeg);
            ASSERT_TRUE(KXT_WriteBytes(path, WithExif(*s.camera, b)));
            saved.push_back({originals.size() - 1, path, texts});
        }
    }

    // exiftool and exiv2 read every tag of the cameras' edited blocks as in
    // the camera's file, the maker notes' included, and the texts as set;
    // neither finds fault the camera's file did not have. Each file is
    // read once: the cameras' files, then the edited ones.
    std::vector<std::string> files = originals, exiftool;
    for (const Saved& s : saved) files.push_back(s.edited);
    for (const std::string& f : files) {
        exiftool.push_back("-a -G1 -s -charset exif=utf8 " + f);
        exiftool.push_back("-validate -warning -a -s " + f);
    }
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(exiftool);
    const std::vector<metatest::Exiv2Run> exiv2 = metatest::Exiv2Pa(files);
    for (size_t i = 0; i < saved.size(); ++i) {
        const Saved& s = saved[i];
        SCOPED_TRACE(s.edited);
        const size_t from = s.original, to = originals.size() + i;
        EXPECT_EQ(OtherTags(runs[2 * to].out), OtherTags(runs[2 * from].out));
        const auto edited = KXT_ExiftoolTags(runs[2 * to].out);
        EXPECT_EQ(Value(edited, "IFD0:ImageDescription"), s.last.anno);
        EXPECT_EQ(Value(edited, "ExifIFD:UserComment"), s.last.anno);
        EXPECT_EQ(Value(edited, "IFD0:Artist"), s.last.auth);
        EXPECT_EQ(metatest::ExiftoolWarnings(runs[2 * to + 1].out), metatest::ExiftoolWarnings(runs[2 * from + 1].out));
        // Lines in one reading and not in the other (exiv2 prints the maker
        // note's bytes whole: the lines alone would drown the report).
        const std::vector<std::string> was = OtherLines(exiv2[from].out), is = OtherLines(exiv2[to].out);
        for (const std::string& l : is)
            if (std::find(was.begin(), was.end(), l) == was.end()) ADD_FAILURE() << "exiv2 reads anew: " << l.substr(0, 200);
        for (const std::string& l : was)
            if (std::find(is.begin(), is.end(), l) == is.end()) ADD_FAILURE() << "exiv2 reads no more: " << l.substr(0, 200);
        EXPECT_EQ(exiv2[to].err, exiv2[from].err);
    }
    for (const Saved& s : saved) remove(s.edited.c_str());
}

// A description whose value offset names the TIFF header (8 bytes at 0, as
// careless writers leave it), edited and saved as a JPEG: the header is no
// value's to free, so exiftool and exiv2 read the camera's make and the new
// description, and find no fault the camera's file did not have.
TEST(MetaExifCycles, ValueInTheHeaderLeavesTheHeaderWhole) {
    ASSERT_TRUE(KXT_HaveTools({"exiftool", "exiv2"}));
    const std::string photo = Fixture("exif-value-in-header.jpg");
    jfiftest::Jfif source;
    ASSERT_EQ(source.Load(photo, true), KXERR_NONE);
    KXOSpecialInfo info = *source.obj.GetSpecialInfo();
    const std::string description = "A description of our own";
    info.Anno = const_cast<char*>(description.c_str());
    const std::string path = jfiftest::TempPath("value_in_header.jpg");
    jfiftest::Jfif writer;
    ASSERT_EQ(writer.Save(source.Image(), path, &info), KXERR_NONE);
    const std::vector<KXT_ExiftoolRun> runs =
        KXT_ExiftoolRuns({"-a -G1 -s " + path, "-validate -warning -a -s " + path, "-validate -warning -a -s " + photo});
    const metatest::Exiv2Run exiv2 = metatest::Exiv2Pa({path})[0];
    const auto tags = KXT_ExiftoolTags(runs[0].out);
    EXPECT_EQ(Value(tags, "IFD0:Make"), "Canon") << runs[0].out;
    EXPECT_EQ(Value(tags, "IFD0:ImageDescription"), description);
    EXPECT_EQ(runs[0].out.find("Malformed"), std::string::npos) << runs[0].out;
    const std::set<std::string> before = metatest::ExiftoolWarnings(runs[2].out);
    for (const std::string& w : metatest::ExiftoolWarnings(runs[1].out)) EXPECT_TRUE(before.count(w)) << "new warning: " << w;
    ASSERT_EQ(exiv2.status, 0);
    EXPECT_NE(exiv2.out.find("Exif.Image.Make                              Ascii       6  Canon"), std::string::npos) << exiv2.out;
    EXPECT_NE(exiv2.out.find("Exif.Image.ImageDescription                  Ascii      25  " + description), std::string::npos)
        << exiv2.out;
    EXPECT_EQ(exiv2.err, "");
    remove(path.c_str());
}

}  // namespace
