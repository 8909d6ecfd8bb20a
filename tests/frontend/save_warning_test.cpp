// A save that had to shorten a text (a caption longer than a JPEG marker
// holds) or leave out the EXIF thumbnail to make room for it writes the
// file and says what it did under the warning light; a caption that fits
// ends the save as done. So does a save that leaves the picture's metadata
// out because saving metadata is off.
#include "frontend_support.h"

using namespace kxt;

namespace {

// An EXIF block (big-endian) whose first directory holds the camera's make
// and links to the thumbnail's directory, a thumbnail of the given size.
uint8_t* BlockWithThumbnail(uint32_t thumbnail, uint32_t* size) {
    std::vector<uint8_t> b = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42};
    KXT_PutBe32(b, 8);
    for (uint32_t v : {1u, 0x010Fu, 2u}) KXT_PutBe16(b, v);  // Make, ASCII
    for (uint32_t v : {8u, 26u, 34u}) KXT_PutBe32(b, v);     // 8 bytes at 26; the link to 34
    KXT_PutText(b, "Kaxon5");
    b.insert(b.end(), 2, 0);
    KXT_PutBe16(b, 2);
    for (uint32_t tag : {0x0201u, 0x0202u}) {  // the thumbnail's place and length, LONG
        KXT_PutBe16(b, tag);
        KXT_PutBe16(b, 4);
        KXT_PutBe32(b, 1);
        KXT_PutBe32(b, tag == 0x0201 ? 64 : thumbnail);
    }
    KXT_PutBe32(b, 0);
    b.insert(b.end(), {0xFF, 0xD8});
    b.resize(b.size() + thumbnail - 4, 0x55);
    b.insert(b.end(), {0xFF, 0xD9});
    auto* block = static_cast<uint8_t*>(AllocVec(b.size(), MEMF_ANY));
    memcpy(block, b.data(), b.size());
    *size = (uint32_t)b.size();
    return block;
}

TEST_F(AppFixture, SaveThatShortensATextSaysSo) {
    KXT_NEED_FORMAT("kxoPNM");
    KXT_NEED_FORMAT("kxoJFIF");
    StartApp();
    const int jpeg = WriterIndex("JPEG");
    ASSERT_GE(jpeg, 0);
    ASSERT_EQ(LoadPpm("p.ppm", 16, 8), 0u);
    ASSERT_EQ(KX_CreateMetaData(), 0u);
    App->Settings.MetaSave = true;
    struct Row {
        size_t length;
        bool thumbnail;  // the record's EXIF block holds a 40,000-byte thumbnail
        const char* status;
        KXStatusLight light;
    };
    const Row rows[] = {{70000, false, "TXT_SAVED_TEXTS_SHORTENED", KXStatusLight::Flawed},
                        {100, false, "TXT_DONE", KXStatusLight::Green},
                        {100, true, "TXT_DONE", KXStatusLight::Green},
                        {30000, true, "TXT_SAVED_THUMBNAIL_LEFT_OUT", KXStatusLight::Flawed},
                        {70000, true, "TXT_SAVED_THUMBNAIL_TEXTS_SHORTENED", KXStatusLight::Flawed}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.length << (r.thumbnail ? " with a thumbnail" : ""));
        KXOSpecialInfo* meta = KX_GetMetaDataCheck(0);
        ASSERT_NE(meta, nullptr);
        FreeVec(meta->Anno);
        meta->Anno = static_cast<char*>(AllocVec(r.length + 1, MEMF_CLEAR));
        memset(meta->Anno, 'a', r.length);
        FreeVec(meta->Exif);
        meta->Exif = nullptr;
        meta->ExifSize = 0;
        if (r.thumbnail) meta->Exif = BlockWithThumbnail(40000, &meta->ExifSize);
        const std::string path = Dir / ("caption" + std::to_string(r.length) + (r.thumbnail ? "t" : "") + ".jpg");
        ASSERT_EQ(App->SaveFile(path.c_str(), static_cast<uint32_t>(jpeg), 0), 0u);
        EXPECT_TRUE(KXT_Exists(path));
        EXPECT_EQ(UI.Statuses.back(), r.status);
        EXPECT_EQ(UI.Lights.back(), r.light);
        EXPECT_FALSE(App->Modified);
    }
}

// Saving metadata is off by default: a save that leaves out the picture's
// metadata, where the writer would have kept it, writes the file and says
// so under the warning light. With saving on, without metadata, or to a
// writer that keeps none (PNM), the save ends as done.
TEST_F(AppFixture, SaveThatDropsThePicturesMetadataSaysSo) {
    KXT_NEED_FORMAT("kxoPNM");
    KXT_NEED_FORMAT("kxoJFIF");
    StartApp();
    const int jpeg = WriterIndex("JPEG"), pnm = WriterIndex("PNM");
    ASSERT_GE(jpeg, 0);
    ASSERT_GE(pnm, 0);
    struct Row {
        const char* what;
        bool metaSave;
        bool exif;  // the record holds an EXIF block (a camera's make)
        bool caption;
        int writer;
        const char* status;
        KXStatusLight light;
    };
    const Row rows[] = {
        {"a photo, saving off", false, true, false, jpeg, "TXT_SAVED_WITHOUT_METADATA", KXStatusLight::Flawed},
        {"a caption, saving off", false, false, true, jpeg, "TXT_SAVED_WITHOUT_METADATA", KXStatusLight::Flawed},
        {"a photo, saving on", true, true, false, jpeg, "TXT_DONE", KXStatusLight::Green},
        {"no metadata, saving off", false, false, false, jpeg, "TXT_DONE", KXStatusLight::Green},
        {"a photo to PNM", false, true, false, pnm, "TXT_DONE", KXStatusLight::Green},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(LoadPpm("p.ppm", 16, 8), 0u);
        if (r.exif || r.caption) {
            ASSERT_EQ(KX_CreateMetaData(), 0u);
            KXOSpecialInfo* meta = KX_GetMetaDataCheck(0);
            ASSERT_NE(meta, nullptr);
            if (r.exif) meta->Exif = BlockWithThumbnail(100, &meta->ExifSize);
            if (r.caption) {
                meta->Anno = static_cast<char*>(AllocVec(8, MEMF_CLEAR));
                strcpy(meta->Anno, "caption");
            }
        }
        App->Settings.MetaSave = r.metaSave;
        const std::string path = Dir / ("out" + std::to_string(n++) + (r.writer == pnm ? ".ppm" : ".jpg"));
        ASSERT_EQ(App->SaveFile(path.c_str(), static_cast<uint32_t>(r.writer), 0), 0u);
        EXPECT_TRUE(KXT_Exists(path));
        EXPECT_EQ(UI.Statuses.back(), r.status);
        EXPECT_EQ(UI.Lights.back(), r.light);
        EXPECT_FALSE(App->Modified);
    }
}

}  // namespace
