// An undo step brings the record back with its memory of what the reader
// gave: the texts the user edited stay edited, those the reader gave stay
// unedited, and the camera model standing in for the author stays a
// stand-in (which no writer writes as the author).
#include "core/meta/texts.h"
#include "frontend_support.h"

using namespace kxt;

TEST_F(AppFixture, UndoKeepsWhatTheReaderGaveApartFromTheEdits) {
    KXT_NEED_FORMAT("kxoJFIF");
    KXT_NEED_FORMAT("kxoRGFX");
    StartApp();
    // A camera's JPEG: its model, no author.
    const std::string camera = std::string(KX_SOURCE_DIR) + "/tests/fixtures/meta/exif-gps-uninitialised.jpg";
    ASSERT_EQ(App->LoadFile(camera.c_str()), 0u);
    ASSERT_EQ(KX_UnLinkMetaData(), 0u);
    KXOSpecialInfo* r = KX_GetMetaData();
    ASSERT_NE(r, nullptr);
    ASSERT_STREQ(r->Auth, "KX-1");
    ASSERT_TRUE(KX_MetaTextStandsIn(r, KXMETATEXT_AUTH));
    r->Name = static_cast<char*>(AllocVec(8, MEMF_CLEAR));
    strcpy(r->Name, "A name");
    ASSERT_TRUE(App->AddUndoStep(KX_GetGfxBuffer()).Written);
    ASSERT_EQ(App->Undo(), 0u);
    r = KX_GetMetaData();
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->Auth, "KX-1");
    EXPECT_TRUE(KX_MetaTextStandsIn(r, KXMETATEXT_AUTH));
    EXPECT_STREQ(r->Name, "A name");
    bool edited[KXMETATEXT_COUNT];
    KX_MetaTextsEdited(r, edited);
    for (uint32_t i = 0; i < KXMETATEXT_COUNT; ++i) EXPECT_EQ(edited[i], i == KXMETATEXT_NAME) << i;
}
