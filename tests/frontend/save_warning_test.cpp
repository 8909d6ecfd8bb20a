// A save that had to shorten a text (a caption longer than a JPEG marker
// holds) writes the file and says so under the warning light; a caption
// that fits ends the save as done.
#include "frontend_support.h"

using namespace kxt;

namespace {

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
        const char* status;
        KXStatusLight light;
    };
    const Row rows[] = {{70000, "TXT_SAVED_TEXTS_SHORTENED", KXStatusLight::Flawed},
                        {100, "TXT_DONE", KXStatusLight::Green}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.length);
        KXOSpecialInfo* meta = KX_GetMetaDataCheck(0);
        ASSERT_NE(meta, nullptr);
        FreeVec(meta->Anno);
        meta->Anno = static_cast<char*>(AllocVec(r.length + 1, MEMF_CLEAR));
        memset(meta->Anno, 'a', r.length);
        const std::string path = Dir / ("caption" + std::to_string(r.length) + ".jpg");
        ASSERT_EQ(App->SaveFile(path.c_str(), static_cast<uint32_t>(jpeg), 0), 0u);
        EXPECT_TRUE(KXT_Exists(path));
        EXPECT_EQ(UI.Statuses.back(), r.status);
        EXPECT_EQ(UI.Lights.back(), r.light);
        EXPECT_FALSE(App->Modified);
    }
}

}  // namespace
