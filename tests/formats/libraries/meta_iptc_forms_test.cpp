// IPTC records in the forms other programs leave them, through our readers
// and writers: exiftool's in a TIFF (padded to whole LONGs) and exiv2's
// (without the record version) take the edited texts and the cleared
// ones; datasets of records libiptcdata has no name for keep their bytes
// when a text is edited beside them.
#include <algorithm>
#include <map>

#include "meta_writer_helpers.h"

namespace {

using metatest::IsJpeg;
using metatest::IsPng;
using metatest::IsTiff;
using metatest::SaveAs;
using metatest::Writer;
using Bytes = std::vector<uint8_t>;

const Writer kWriters[] = {{"JPEG", "jpg", 0}, {"PNG", "png", 0}, {"TIFF V6.0", "tif", 1}};

std::string Fixture(const std::string& name) { return std::string(KX_SOURCE_DIR) + "/tests/fixtures/meta/" + name; }
std::string Text(const char* t) { return t ? t : ""; }

// What our reader of the writer's format gives back.
struct Back {
    uint32_t code = 99;
    std::string anno, auth, copy, name;
    Bytes iptc;
};
Back ReadBack(const Writer& w, const std::string& path) {
    jfiftest::Jfif j;
    pngtest::Png p;
    tifftest::Tiff t;
    KXObject& o = IsJpeg(w) ? static_cast<KXObject&>(j.obj) : IsPng(w) ? static_cast<KXObject&>(p.obj) : t.obj;
    o.SetLoadMeta(1);
    o.SetReadName(path.c_str());
    Back back;
    back.code = o.Load();
    if (const KXOSpecialInfo* info = back.code == KXERR_NONE ? o.GetSpecialInfo() : nullptr) {
        back.anno = Text(info->Anno);
        back.auth = Text(info->Auth);
        back.copy = Text(info->Copy);
        back.name = Text(info->Name);
        if (info->Iptc) back.iptc.assign(info->Iptc, info->Iptc + info->IptcSize);
    }
    return back;
}

// The first value of "group:tag" in exiftool's "-a -G1 -s" lines.
std::string Value(const std::map<std::string, std::vector<std::string>>& tags, const std::string& key) {
    const auto it = tags.find(key);
    return it == tags.end() ? std::string("(none)") : it->second.front();
}

bool Holds(const Bytes& block, const Bytes& part) {
    return std::search(block.begin(), block.end(), part.begin(), part.end()) != block.end();
}

// A TIFF whose IPTC exiftool wrote (the records padded with zeros to whole
// LONGs, the record version last) and a JPEG whose IPTC exiv2 wrote (no
// record version, the resource padded to an even size), each with a
// caption and a by-line: edited texts replace them and cleared ones take
// them away, in every writer's file, as exiftool and our readers see it.
TEST(MetaIptcForms, OtherProgramsIptcTakesEditsAndClears) {
    if (!KXT_HaveTool("convert") || !KXT_HaveTool("exiftool") || !KXT_HaveTool("exiv2"))
        GTEST_SKIP() << "convert, exiftool or exiv2 missing (tools/deps.sh installs them)";
    const std::string tif = jfiftest::TempPath("iptc_exiftool.tif"), jpg = jfiftest::TempPath("iptc_exiv2.jpg");
    ASSERT_EQ(KXT_RunEach({"convert -size 16x8 gradient:red-blue -depth 8 -compress none " + tif,
                           "convert -size 16x8 gradient:red-blue " + jpg +
                               " && exiv2 -M'set Iptc.Application2.Caption Old caption'"
                               " -M'set Iptc.Application2.Byline Old byline' " + jpg}),
              std::vector<int>({0, 0}));
    const std::vector<KXT_ExiftoolRun> tagged =
        KXT_ExiftoolRuns({"-q -overwrite_original '-IPTC:Caption-Abstract=Old caption' '-IPTC:By-line=Old byline' " + tif});
    ASSERT_EQ(tagged[0].status, 0) << tagged[0].out;
    tifftest::Tiff fromTiff;
    jfiftest::Jfif fromJpeg;
    ASSERT_EQ(fromTiff.Load(tif, true), KXERR_NONE);
    ASSERT_EQ(fromJpeg.Load(jpg, true), KXERR_NONE);
    struct Source {
        const char* name;
        KXObject& reader;
        KX_GfxBuffer* image;
    } sources[] = {{"exiftool's TIFF", fromTiff.obj, fromTiff.Image()}, {"exiv2's JPEG", fromJpeg.obj, fromJpeg.Image()}};
    struct Edit {
        const char* name;
        const char* anno;  // null: cleared
        const char* auth;
    } edits[] = {{"new texts", "New caption", "New byline"}, {"all four cleared", nullptr, nullptr}};
    struct Saved {
        std::string trace, path;
        const Edit* edit;
        const Writer* writer;
    };
    std::vector<Saved> saved;
    std::vector<std::string> reads;
    for (const Source& source : sources) {
        const KXOSpecialInfo* loaded = source.reader.GetSpecialInfo();
        ASSERT_NE(loaded, nullptr);
        ASSERT_STREQ(loaded->Anno, "Old caption") << source.name;
        ASSERT_STREQ(loaded->Auth, "Old byline") << source.name;
        for (const Edit& e : edits)
            for (const Writer& w : kWriters) {
                const std::string trace = std::string(source.name) + ", " + e.name + ", to " + w.name;
                SCOPED_TRACE(trace);
                KXOSpecialInfo info = *loaded;
                info.Anno = const_cast<char*>(e.anno);
                info.Auth = const_cast<char*>(e.auth);
                info.Copy = info.Name = nullptr;
                const std::string path = jfiftest::TempPath("iptc_forms" + std::to_string(saved.size()) + "." + w.ext);
                ASSERT_EQ(SaveAs(w, source.image, path, &info), KXERR_NONE);
                saved.push_back({trace, path, &e, &w});
                reads.push_back("-a -G1 -s -IPTC:all -Warning " + path);
            }
    }
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(reads);
    for (size_t i = 0; i < saved.size(); ++i) {
        const Saved& s = saved[i];
        SCOPED_TRACE(s.trace);
        const auto tags = KXT_ExiftoolTags(runs[i].out);
        EXPECT_EQ(runs[i].out.find("Old "), std::string::npos) << runs[i].out;
        EXPECT_EQ(runs[i].out.find("Warning"), std::string::npos) << runs[i].out;
        EXPECT_EQ(Value(tags, "IPTC:Caption-Abstract"), s.edit->anno ? s.edit->anno : "(none)") << runs[i].out;
        EXPECT_EQ(Value(tags, "IPTC:By-line"), s.edit->auth ? s.edit->auth : "(none)") << runs[i].out;
        const Back back = ReadBack(*s.writer, s.path);
        ASSERT_EQ(back.code, KXERR_NONE);
        EXPECT_EQ(back.anno, Text(s.edit->anno));
        EXPECT_EQ(back.auth, Text(s.edit->auth));
        remove(s.path.c_str());
    }
    remove(tif.c_str());
    remove(jpg.c_str());
}

// A dataset of record 16 (no record libiptcdata names) beside a caption:
// the edited caption goes in, the other dataset keeps its bytes.
TEST(MetaIptcForms, DatasetsOfUnknownRecordsKeepTheirBytes) {
    jfiftest::Jfif source;
    ASSERT_EQ(source.Load(Fixture("iptc-record-16.jpg"), true), KXERR_NONE);
    const KXOSpecialInfo* loaded = source.obj.GetSpecialInfo();
    ASSERT_NE(loaded, nullptr);
    ASSERT_STREQ(loaded->Anno, "Old");
    const Bytes record16 = {0x1C, 0x10, 0x01, 0x00, 0x01, 'y'};
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        KXOSpecialInfo info = *loaded;
        info.Anno = const_cast<char*>("New caption");
        const std::string path = jfiftest::TempPath(std::string("iptc_record16.") + w.ext);
        ASSERT_EQ(SaveAs(w, source.Image(), path, &info), KXERR_NONE);
        const Back back = ReadBack(w, path);
        ASSERT_EQ(back.code, KXERR_NONE);
        EXPECT_EQ(back.anno, "New caption");
        EXPECT_TRUE(Holds(back.iptc, record16));
        EXPECT_FALSE(Holds(back.iptc, {'O', 'l', 'd'}));
        remove(path.c_str());
    }
}

}  // namespace
