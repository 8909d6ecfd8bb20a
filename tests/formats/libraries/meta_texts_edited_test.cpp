// A text counts as edited only where it differs from what the picture's
// reader gave, whatever the reader took it from (a TIFF's own tags, a PNG's
// text chunks, the blocks), and a text that only stands in for one the file
// lacks (the program's name or the camera model as the author) is written
// as that text by no writer. Unedited texts leave the blocks as they came
// and still reach the new file; a cleared one leaves no trace. The record
// keeps that memory through the editable copy and an IFF file, and a block
// edit carries it along.
#include <map>

#include "converter_helpers.h"
#include "core/meta/texts.h"
#include "formats/iff/kxoILBM.h"
#include "formats/iff/kxoRGFX.h"
#include "formats/libraries/kxoRAWMeta_Import.h"
#include "meta_writer_helpers.h"

namespace {

using metatest::Reader;
using metatest::SaveAs;
using metatest::Text;
using metatest::Value;
using metatest::Writer;
using Bytes = std::vector<uint8_t>;
using Tags = std::map<std::string, std::vector<std::string>>;

const Writer kJpeg = {"JPEG", "jpg", 0}, kPng = {"PNG", "png", 0}, kTiff5 = {"TIFF V5.0", "tif", 0},
             kTiff6 = {"TIFF V6.0", "tif", 1};

Bytes Xmp(const KXOSpecialInfo* info) {
    if (!info || !info->Xmp0) return {};
    return Bytes(info->Xmp0, info->Xmp0 + strnlen(reinterpret_cast<const char*>(info->Xmp0), info->Xmp0Size));
}

// 16 x 8 pictures of ImageMagick's (a TIFF uncompressed) tagged by
// exiftool, each with its arguments; empty where a tool failed.
std::vector<std::string> Pictures(const std::vector<std::pair<std::string, std::string>>& named) {
    return metatest::TaggedPictures("convert -size 16x8 gradient:red-blue -depth 8 -compress none", named);
}

// Each picture loaded by our reader, saved by each writer with its record
// as loaded or with one text changed, and read by exiftool and our reader:
//  - a TIFF naming its program (Software) and camera but no author: the
//    program's name, which our reader gives as the author, is written
//    nowhere, by any writer, TIFF "V5.0" (the record's texts as tags) too;
//  - a TIFF with a DocumentName and an XMP title whose name is cleared:
//    both are gone;
//  - an unedited TIFF with a description, an author and XMP: the packet
//    goes out as it came, the texts reach the new file once;
//  - an unedited camera JPEG (a model, no author): the model is no Artist
//    and no Author in any writer's file, and no reader gives it back as
//    the author of a TIFF.
TEST(MetaTextsEdited, OnlyWhatTheUserChangedIsNewAndStandInsAreNoAuthors) {
    ASSERT_TRUE(KXT_HaveTools({"convert", "exiftool"}));
    const std::vector<std::string> pictures = Pictures({
        {"edited_program.tif", "-Software='Photo Editor 9' -Model=KX-1"},
        {"edited_named.tif", "'-IFD0:DocumentName=Old name' '-XMP-dc:Title=Old title'"},
        {"edited_described.tif", "'-IFD0:ImageDescription=A description' '-IFD0:Artist=Ann Roe' -XMP-dc:Subject=sky"},
        {"edited_camera.jpg", "-Make=Kaxon5Cam -Model='KX-1 Camera'"},
    });
    enum Source { Program, Named, Described, Camera };
    tifftest::Tiff tiffs[3];
    jfiftest::Jfif camera;
    for (size_t p = 0; p < pictures.size(); ++p) {
        ASSERT_FALSE(pictures[p].empty()) << p;
        ASSERT_EQ(p == Camera ? camera.Load(pictures[p], true) : tiffs[p].Load(pictures[p], true), KXERR_NONE) << p;
    }
    auto loaded = [&](Source s) { return s == Camera ? camera.obj.GetSpecialInfo() : tiffs[s].obj.GetSpecialInfo(); };
    auto image = [&](Source s) { return s == Camera ? camera.Image() : tiffs[s].Image(); };
    ASSERT_STREQ(loaded(Program)->Auth, "Photo Editor 9");
    ASSERT_STREQ(loaded(Named)->Name, "Old name");
    ASSERT_STREQ(loaded(Camera)->Auth, "KX-1 Camera");

    struct Row {
        Source source;
        bool clearName;
        Writer writer;
        std::vector<std::pair<std::string, std::string>> tags;  // exiftool's, "(none)" for none
        std::vector<std::string> nowhere;                        // in none of exiftool's lines
        const char* authBack;                                    // our reader's author; null: not checked
        bool xmpAsLoaded;
    };
    const std::vector<Row> rows = {
        {Program, false, kJpeg, {{"IFD0:Artist", "(none)"}}, {"Photo Editor 9"}, "", false},
        {Program, false, kPng, {{"PNG:Author", "(none)"}}, {"Photo Editor 9"}, "", false},
        {Program, false, kTiff5, {{"IFD0:Artist", "(none)"}}, {"Photo Editor 9"}, "", false},
        {Program, false, kTiff6, {{"IFD0:Artist", "(none)"}}, {"Photo Editor 9"}, "", false},
        {Named, true, kJpeg, {{"XMP-dc:Title", "(none)"}, {"IFD0:DocumentName", "(none)"}}, {"Old "}, nullptr, false},
        {Named, true, kPng, {{"XMP-dc:Title", "(none)"}, {"PNG:Title", "(none)"}}, {"Old "}, nullptr, false},
        {Named, true, kTiff6, {{"XMP-dc:Title", "(none)"}, {"IFD0:DocumentName", "(none)"}}, {"Old "}, nullptr, false},
        {Described, false, kJpeg, {{"IFD0:ImageDescription", "A description"}, {"IFD0:Artist", "Ann Roe"}}, {},
         "Ann Roe", true},
        {Described, false, kPng, {{"PNG:Description", "A description"}, {"PNG:Author", "Ann Roe"}}, {}, "Ann Roe", true},
        {Camera, false, kTiff5, {{"IFD0:Artist", "(none)"}}, {}, "", false},
        {Camera, false, kTiff6, {{"IFD0:Artist", "(none)"}, {"IFD0:Model", "KX-1 Camera"}}, {}, nullptr, false},
        {Camera, false, kPng, {{"PNG:Author", "(none)"}, {"IFD0:Artist", "(none)"}}, {}, nullptr, false},
    };
    std::vector<std::string> paths, reads;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.source) + " to " + r.writer.name);
        KXOSpecialInfo info = *loaded(r.source);
        if (r.clearName) info.Name = nullptr;
        paths.push_back(jfiftest::TempPath("edited_row" + std::to_string(paths.size()) + "." + r.writer.ext));
        ASSERT_EQ(SaveAs(r.writer, image(r.source), paths.back(), &info), KXERR_NONE);
        reads.push_back("-a -G1 -s " + paths.back());
    }
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(reads);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(std::to_string(r.source) + " to " + r.writer.name);
        const std::string& out = runs[i].out;
        const Tags tags = KXT_ExiftoolTags(out);
        for (const auto& [key, value] : r.tags) EXPECT_EQ(Value(tags, key), value) << key << "\n" << out;
        for (const std::string& text : r.nowhere) EXPECT_EQ(out.find(text), std::string::npos) << text << "\n" << out;
        // Each text that reached the file is there once.
        for (const auto& [key, value] : r.tags) {
            if (value == "(none)" || key == "IFD0:Model") continue;
            size_t n = 0;
            for (size_t at = out.find(": " + value + "\n"); at != std::string::npos; at = out.find(": " + value + "\n", at + 1)) ++n;
            EXPECT_EQ(n, 1u) << value << "\n" << out;
        }
        Reader reader;
        const KXOSpecialInfo* back = reader.load(r.writer, paths[i]);
        ASSERT_NE(back, nullptr);
        if (r.authBack) { EXPECT_EQ(Text(back->Auth), r.authBack); }
        if (r.clearName) { EXPECT_EQ(Text(back->Name), ""); }
        if (r.xmpAsLoaded) { EXPECT_EQ(Xmp(back), Xmp(loaded(r.source))); }
        remove(paths[i].c_str());
    }
    for (const std::string& p : pictures) remove(p.c_str());
}

// Saves info with a module object of ours; the object's own record (null
// when the load failed) after it read the file back.
template <class T>
struct RoundTrip {
    T writer{nullptr}, reader{nullptr};
    const KXOSpecialInfo* run(KX_GfxBuffer* b, const std::string& path, KXOSpecialInfo* info) {
        writer.SetSaveName(path.c_str());
        writer.SetGfxBuffer(b);
        writer.SetSaveMeta(1);
        writer.SetSpecialInfo(info);
        if (writer.Save() != KXERR_NONE) return nullptr;
        reader.SetLoadMeta(1);
        reader.SetReadName(path.c_str());
        return reader.Load() == KXERR_NONE ? reader.GetSpecialInfo() : nullptr;
    }
};

// Which texts a record counts as edited, as bits by KXMETATEXT_ index.
uint32_t EditedBits(const KXOSpecialInfo* info) {
    bool edited[KXMETATEXT_COUNT];
    KX_MetaTextsEdited(info, edited);
    uint32_t bits = 0;
    for (uint32_t i = 0; i < KXMETATEXT_COUNT; ++i) bits |= edited[i] ? 1u << i : 0;
    return bits;
}

// Every reader's record remembers what the reader gave: nothing counts as
// edited after a load, the author that stands in for a missing one (the
// camera model, the program's name) is known as such, and so it stays in
// the editable copy, where an edit counts as one. An RGFX file (an undo
// step) brings the memory back as it was, the edits and the stand-in
// included; a record made by hand keeps going without one. A block
// replaced in the copy takes the memory of the texts that follow it along.
TEST(MetaTextsEdited, TheRecordKeepsWhatItsReaderGave) {
    ASSERT_TRUE(KXT_HaveTools({"convert", "exiftool"}));
    const std::vector<std::string> pictures =
        Pictures({{"given_camera.jpg", "-Make=Kaxon5Cam -Model='KX-1 Camera' '-IPTC:Caption-Abstract=Sea'"},
                  {"given_program.tif", "-Software='Photo Editor 9' '-IFD0:ImageDescription=A description'"}});
    ASSERT_FALSE(pictures[0].empty());
    ASSERT_FALSE(pictures[1].empty());
    jfiftest::Jfif camera;
    tifftest::Tiff program;
    ASSERT_EQ(camera.Load(pictures[0], true), KXERR_NONE);
    ASSERT_EQ(program.Load(pictures[1], true), KXERR_NONE);
    const KXOSpecialInfo* cameraInfo = camera.obj.GetSpecialInfo();
    KX_GfxBuffer* picture = camera.Image();

    // Files of other readers: a PNG and an ILBM with an author of their
    // own, written from a record made by hand, and the camera's EXIF block
    // alone for the raw block importer.
    KXOSpecialInfo byHand = {};
    byHand.Version = 1;
    byHand.Auth = const_cast<char*>("Ann Roe");
    byHand.Anno = const_cast<char*>("A caption");
    const std::string png = jfiftest::TempPath("given.png"), iff = jfiftest::TempPath("given.iff");
    const std::string exif = jfiftest::TempPath("given.rawmeta");
    ASSERT_EQ(SaveAs(kPng, picture, png, &byHand), KXERR_NONE);
    pngtest::Png pngReader;
    pngReader.obj.SetLoadMeta(1);
    ASSERT_EQ(pngReader.Load(png), KXERR_NONE);
    RoundTrip<kxoILBM> ilbm;
    const KXOSpecialInfo* ilbmInfo = ilbm.run(picture, iff, &byHand);
    ASSERT_TRUE(KXT_WriteBytes(exif, Bytes(cameraInfo->Exif, cameraInfo->Exif + cameraInfo->ExifSize)));
    convtest::Module<kxoRAWMeta_Import> import({{"FORMAT", "EXIF"}, {"LOADNAME", exif}}, KXIO_DEVICE);
    import.obj.SetLoadMeta(1);
    ASSERT_EQ(import.Load(), KXERR_NONE);

    const uint32_t authBit = 1u << KXMETATEXT_AUTH;
    struct Row {
        const char* reader;
        const KXOSpecialInfo* info;
        const char* auth;
        bool standIn;
    } rows[] = {
        {"JPEG", cameraInfo, "KX-1 Camera", true},
        {"TIFF", program.obj.GetSpecialInfo(), "Photo Editor 9", true},
        {"PNG", pngReader.obj.GetSpecialInfo(), "Ann Roe", false},
        {"ILBM", ilbmInfo, "Ann Roe", false},
        {"raw block importer", import.obj.GetSpecialInfo(), "KX-1 Camera", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.reader);
        ASSERT_NE(r.info, nullptr);
        EXPECT_EQ(r.info->Given, 1u);
        EXPECT_EQ(Text(r.info->Auth), r.auth);
        EXPECT_EQ(KX_MetaTextStandsIn(r.info, KXMETATEXT_AUTH), r.standIn);
        EXPECT_EQ(EditedBits(r.info), 0u);
        KXOSpecialInfo* copy = nullptr;
        ASSERT_EQ(KX_CloneMetaData(r.info, &copy), KXERR_NONE);
        EXPECT_EQ(EditedBits(copy), 0u);
        EXPECT_EQ(KX_MetaTextStandsIn(copy, KXMETATEXT_AUTH), r.standIn);
        FreeVec(copy->Copy);
        copy->Copy = static_cast<char*>(AllocVec(8, MEMF_CLEAR));
        strcpy(copy->Copy, "(c) Me");
        EXPECT_EQ(EditedBits(copy), 1u << KXMETATEXT_COPY);
        KX_FreeMetaData(copy);
    }

    // An undo step of the camera's copy with the caption cleared and a name
    // set: the same edits, the same stand-in, whose text comes back too.
    KXOSpecialInfo* copy = nullptr;
    ASSERT_EQ(KX_CloneMetaData(cameraInfo, &copy), KXERR_NONE);
    FreeVec(copy->Anno);
    copy->Anno = nullptr;
    copy->Name = static_cast<char*>(AllocVec(8, MEMF_CLEAR));
    strcpy(copy->Name, "A name");
    const uint32_t edits = 1u << KXMETATEXT_ANNO | 1u << KXMETATEXT_NAME;
    ASSERT_EQ(EditedBits(copy), edits);
    const std::string rgx = jfiftest::TempPath("given.rgx");
    {
        RoundTrip<kxoRGFX> step;
        const KXOSpecialInfo* back = step.run(picture, rgx, copy);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->Given, 1u);
        EXPECT_EQ(EditedBits(back), edits);
        EXPECT_EQ(Text(back->Auth), "KX-1 Camera");
        EXPECT_TRUE(KX_MetaTextStandsIn(back, KXMETATEXT_AUTH));
        EXPECT_EQ(Text(back->Anno), "");
        EXPECT_EQ(Text(back->Name), "A name");
        // Written from there, the camera is still no author, the cleared
        // caption leaves the IPTC records.
        KXOSpecialInfo again = *back;
        const std::string tif = jfiftest::TempPath("given_undone.tif");
        ASSERT_EQ(SaveAs(kTiff5, picture, tif, &again), KXERR_NONE);
        Reader reader;
        const KXOSpecialInfo* tiffBack = reader.load(kTiff5, tif);
        ASSERT_NE(tiffBack, nullptr);
        EXPECT_EQ(Text(tiffBack->Auth), "");
        EXPECT_EQ(Text(tiffBack->Name), "A name");
        remove(tif.c_str());
    }
    {
        // Made by hand, without the memory: still without it.
        RoundTrip<kxoRGFX> step;
        const KXOSpecialInfo* back = step.run(picture, rgx, &byHand);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->Given, 0u);
        EXPECT_EQ(EditedBits(back), 1u << KXMETATEXT_ANNO | authBit);
    }

    // A block replaced in the copy: the texts that follow it stay unedited,
    // and a stand-in stands in no more where the new block names an author.
    const std::vector<uint8_t> byline = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0, '8', 'B', 'I', 'M', 4, 4, 0, 0,
                                         0, 0, 0, 8, 0x1C, 2, 80, 0, 3, 'A', 'n', 'n'};
    ASSERT_EQ(KX_MetaReplaceBlock(copy, KXMETABLOCK_IPTC, byline.data(), (uint32_t)byline.size()), KXERR_NONE);
    EXPECT_EQ(Text(copy->Auth), "Ann");
    EXPECT_FALSE(KX_MetaTextStandsIn(copy, KXMETATEXT_AUTH));
    EXPECT_EQ(EditedBits(copy), edits);  // the user's clear and name stay edits
    ASSERT_EQ(KX_MetaReplaceBlock(copy, KXMETABLOCK_IPTC, nullptr, 0), KXERR_NONE);
    EXPECT_EQ(Text(copy->Auth), "KX-1 Camera");
    EXPECT_TRUE(KX_MetaTextStandsIn(copy, KXMETATEXT_AUTH));
    EXPECT_EQ(EditedBits(copy), edits);
    KX_FreeMetaData(copy);
    for (const std::string& p : {png, iff, exif, rgx, pictures[0], pictures[1]}) remove(p.c_str());
}

}  // namespace
