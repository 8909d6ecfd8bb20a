// A writer's refusal of the picture's kind ends the save with kxop's hint,
// from the library's one answer: the writer, the picture's kind and the
// conversion that makes one it takes, by its menu entry. A refusal for
// another cause (a picture too wide for GIF) gets none.
#include "frontend_support.h"

using namespace kxt;

TEST_F(AppFixture, SaveRefusalOfThePicturesKindGivesKxopsHint) {
    KXT_NEED_FORMAT("kxoPNM");
    StartApp();
    App->Settings.MetaSave = false;
    for (const char* key : {"TXT_SAVE_TAKES_24BIT", "TXT_SAVE_TAKES_PALETTE", "TXT_SAVE_TAKES_24BIT_PALETTE"})
        UI.Texts[key] = std::string(key) + ": %1 does not take %2";
    WriteFile(Dir / "deep.ppm", "P6\n2 2\n65535\n" + std::string(24, '\x40'));
    WriteFile(Dir / "wide.ppm", "P6\n70000 1\n255\n" + std::string(70000 * 3, '\x20'));
    struct Row {
        const char *writer, *input;
        uint32_t code;
        std::string hint;  // after the error's text; empty: none
    } rows[] = {
        {"kxoJFIF", "deep.ppm", KXERR_FILEREQUIREMENTS, "TXT_SAVE_TAKES_24BIT: JPEG does not take a 48-bit picture (16 bits a sample)"},
        {"kxoMAC", "deep.ppm", KXERR_NO48BIT,
         "TXT_SAVE_TAKES_24BIT_PALETTE: MAC does not take a 48-bit picture (16 bits a sample)"},
        {"kxoXBM", "good.ppm", KXERR_NO24BIT, "TXT_SAVE_TAKES_PALETTE: XBM does not take a 24-bit picture"},
        {"kxoGIF", "wide.ppm", KXERR_FILEREQUIREMENTS, ""},
    };
    WriteFile(Dir / "good.ppm", Ppm(4, 3, Pattern));
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.writer) + " " + r.input);
        const KXFormatReg* reg = KX_FindFormatReg(r.writer);
        ASSERT_TRUE(reg && KX_IsBuilt(reg->ClassName) && reg->Writer >= 0);
        ASSERT_EQ(App->LoadFile((Dir / r.input).c_str()), 0u);
        const std::string out = Dir / "out";
        ASSERT_EQ(App->SaveFile(out.c_str(), static_cast<uint32_t>(reg->Writer), 0), r.code);
        EXPECT_EQ(UI.Statuses.back(),
                  std::string("TXT_ERROR_SAVING: ") + KXL_GetErrorString(r.code) + (r.hint.empty() ? "" : " " + r.hint));
        EXPECT_EQ(UI.Lights.back(), KXStatusLight::Failed);
        EXPECT_FALSE(KXT_Exists(out));
    }
}
