// IPTC records in the forms other programs leave them, through our readers
// and writers: exiftool's in a TIFF (padded to whole LONGs) and exiv2's
// (without the record version) take the edited texts and the cleared
// ones; datasets of records libiptcdata has no name for keep their bytes
// when a text is edited beside them; records that a Photoshop wrapper
// holds behind other resources reach every writer as the records.
#include <tiffio.h>

#include <algorithm>
#include <map>

#include "converter_helpers.h"
#include "formats/iff/kxoRGFX.h"
#include "formats/libraries/kxoRAWMeta_Import.h"
#include "meta_writer_helpers.h"

namespace {

using metatest::Back;
using metatest::IsJpeg;
using metatest::IsPng;
using metatest::IsTiff;
using metatest::ReadBack;
using metatest::SaveAs;
using metatest::Text;
using metatest::Value;
using metatest::Writer;
using Bytes = std::vector<uint8_t>;

const Writer kWriters[] = {{"JPEG", "jpg", 0}, {"PNG", "png", 0}, {"TIFF V6.0", "tif", 1}};

std::string Fixture(const std::string& name) { return std::string(KX_SOURCE_DIR) + "/tests/fixtures/meta/" + name; }

bool Holds(const Bytes& block, const Bytes& part) {
    return std::search(block.begin(), block.end(), part.begin(), part.end()) != block.end();
}

// A TIFF whose IPTC exiftool wrote (the records padded with zeros to whole
// LONGs, the record version last) and a JPEG whose IPTC exiv2 wrote (no
// record version, the resource padded to an even size), each with a
// caption and a by-line: edited texts replace them and cleared ones take
// them away, in every writer's file, as exiftool and our readers see it.
TEST(MetaIptcForms, OtherProgramsIptcTakesEditsAndClears) {
    ASSERT_TRUE(KXT_HaveTools({"convert", "exiftool", "exiv2"}));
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

// A raw IPTC block whose Photoshop wrapper holds two resources before the
// IPTC one (which has a name) and one behind it, through the raw block
// importer: each writer stores the records themselves, unedited and with
// an edited caption; exiftool reads them without a fault, libtiff finds
// them in the TIFF's tag, and our readers give the texts back, from an
// IFF file's IPTC chunk too.
TEST(MetaIptcForms, RecordsBehindOtherPhotoshopResources) {
    ASSERT_TRUE(KXT_HaveTools({"exiftool"}));
    const Bytes block = KXT_ReadBytes(Fixture("iptc-wrapper-other-resources.rawmeta"));
    ASSERT_EQ(block.size(), 208u);
    const Bytes records(block.begin() + 0x54, block.begin() + 0x54 + 0x6C);
    convtest::Module<kxoRAWMeta_Import> import(
        {{"FORMAT", "IPTC"}, {"LOADNAME", Fixture("iptc-wrapper-other-resources.rawmeta")}, {"DEPTH", "24"},
         {"WIDTH", "8"}, {"HEIGHT", "4"}},
        KXIO_DEVICE);
    import.obj.SetLoadMeta(1);
    ASSERT_EQ(import.Load(), KXERR_NONE);
    const KXOSpecialInfo* loaded = import.obj.GetSpecialInfo();
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(Bytes(loaded->Iptc, loaded->Iptc + loaded->IptcSize), block);
    ASSERT_STREQ(loaded->Anno, "Old caption");
    struct Saved {
        const Writer* writer;
        const char* caption;
        std::string path;
    };
    std::vector<Saved> saved;
    std::vector<std::string> reads;
    for (const char* caption : {"Old caption", "New caption"})
        for (const Writer& w : kWriters) {
            SCOPED_TRACE(std::string(w.name) + " " + caption);
            KXOSpecialInfo info = *loaded;
            info.Anno = const_cast<char*>(caption);
            const std::string path = jfiftest::TempPath("iptc_wrapped" + std::to_string(saved.size()) + "." + w.ext);
            ASSERT_EQ(SaveAs(w, import.Image(), path, &info), KXERR_NONE);
            saved.push_back({&w, caption, path});
            reads.push_back("-a -G1 -s -IPTC:all -Warning " + path);
        }
    {
        const std::string path = jfiftest::TempPath("iptc_wrapped.rgx");
        KXOSpecialInfo info = *loaded;
        kxoRGFX w(nullptr);
        w.SetSaveName(path.c_str());
        w.SetGfxBuffer(import.Image());
        w.SetSaveMeta(1);
        w.SetSpecialInfo(&info);
        ASSERT_EQ(w.Save(), KXERR_NONE);
        kxoRGFX r(nullptr);
        r.SetLoadMeta(1);
        r.SetReadName(path.c_str());
        ASSERT_EQ(r.Load(), KXERR_NONE);
        const KXOSpecialInfo* back = r.GetSpecialInfo();
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(back->IptcSize, 26 + records.size());
        EXPECT_EQ(Bytes(back->Iptc + 26, back->Iptc + back->IptcSize), records);
        EXPECT_STREQ(back->Anno, "Old caption");
        remove(path.c_str());
    }
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(reads);
    for (size_t i = 0; i < saved.size(); ++i) {
        const Saved& s = saved[i];
        SCOPED_TRACE(std::string(s.writer->name) + " " + s.caption);
        const auto tags = KXT_ExiftoolTags(runs[i].out);
        // A JPEG keeps the other resources too, which exiftool has its own
        // words about (the block's digest is not the records'), but none
        // of a fault.
        EXPECT_EQ(runs[i].out.find("Bad "), std::string::npos) << runs[i].out;
        if (!IsJpeg(*s.writer)) {
            EXPECT_EQ(runs[i].out.find("Warning"), std::string::npos) << runs[i].out;
        }
        EXPECT_EQ(Value(tags, "IPTC:Caption-Abstract"), s.caption) << runs[i].out;
        EXPECT_EQ(Value(tags, "IPTC:By-line"), "Old byline") << runs[i].out;
        EXPECT_EQ(Value(tags, "IPTC:ObjectName"), "Old object") << runs[i].out;
        EXPECT_EQ(Value(tags, "IPTC:Keywords"), "sky, sea") << runs[i].out;
        if (IsTiff(*s.writer) && s.caption == std::string("Old caption")) {
            // The records as they are, in the tag TIFF readers look at.
            TIFF* t = TIFFOpen(s.path.c_str(), "r");
            ASSERT_NE(t, nullptr);
            uint32_t count = 0;
            void* data = nullptr;
            ASSERT_EQ(TIFFGetField(t, TIFFTAG_RICHTIFFIPTC, &count, &data), 1);
            const auto* bytes = static_cast<const uint8_t*>(data);
            Bytes tag(bytes, bytes + count);
            // Our writer's entry is of LONGs, which libtiff hands over in
            // this machine's order.
            if (TIFFIsByteSwapped(t))
                for (size_t at = 0; at + 4 <= tag.size(); at += 4) std::reverse(tag.begin() + at, tag.begin() + at + 4);
            TIFFClose(t);
            EXPECT_EQ(tag, records);
        }
        const Back back = ReadBack(*s.writer, s.path);
        ASSERT_EQ(back.code, KXERR_NONE);
        EXPECT_EQ(back.anno, s.caption);
        EXPECT_EQ(back.auth, "Old writer");
        EXPECT_EQ(back.name, "Old object");
        EXPECT_EQ(back.copy, "Old notice");
        remove(s.path.c_str());
    }
}

}  // namespace
