// The EXIF block the JPEG writer makes for a picture that had none (for
// edited texts, for a turned picture, or both) carries the first
// directory's tags a JPEG's EXIF requires: the resolution (72 dpi, as the
// picture has no density of its own) and the centred chroma position.
// exiftool validates the files without a warning; our reader gives the
// texts and the orientation back.
#include "meta_writer_helpers.h"

namespace {

using metatest::Value;

TEST(MetaExifNew, BlockOfItsOwnHasTheRequiredTags) {
    ASSERT_TRUE(KXT_HaveTools({"exiftool"}));
    struct Row {
        const char* name;
        const char* anno;  // null: none
        uint32_t orientation;
    };
    const Row rows[] = {{"texts", "A caption", 0}, {"turned", nullptr, 6}, {"texts, turned", "A caption", 8}};
    const pngtest::Buffer picture = jfiftest::MakeRgb(16, 8);
    std::vector<std::string> paths, reads;
    for (const Row& r : rows) {
        KXOSpecialInfo info = {};
        info.Version = 1;
        info.Anno = const_cast<char*>(r.anno);
        info.Orientation = r.orientation;
        paths.push_back(jfiftest::TempPath("exif_new_" + std::to_string(paths.size()) + ".jpg"));
        jfiftest::Jfif writer;
        ASSERT_EQ(writer.Save(picture.get(), paths.back(), &info), KXERR_NONE);
        reads.push_back("-validate -warning -a -s " + paths.back());
        reads.push_back("-a -G1 -s -n -IFD0:all " + paths.back());
    }
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(reads);
    for (size_t i = 0; i < paths.size(); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        const auto validate = KXT_ExiftoolTags(runs[2 * i].out);
        EXPECT_EQ(Value(validate, "Validate"), "OK") << runs[2 * i].out;
        const auto tags = KXT_ExiftoolTags(runs[2 * i + 1].out);
        EXPECT_EQ(Value(tags, "IFD0:XResolution"), "72") << runs[2 * i + 1].out;
        EXPECT_EQ(Value(tags, "IFD0:YResolution"), "72");
        EXPECT_EQ(Value(tags, "IFD0:ResolutionUnit"), "2");
        EXPECT_EQ(Value(tags, "IFD0:YCbCrPositioning"), "1");
        EXPECT_EQ(Value(tags, "IFD0:Orientation"), r.orientation ? std::to_string(r.orientation) : "(none)");
        EXPECT_EQ(Value(tags, "IFD0:ImageDescription"), r.anno ? r.anno : "(none)");
        jfiftest::Jfif back;
        ASSERT_EQ(back.Load(paths[i], true), KXERR_NONE);
        const KXOSpecialInfo* info = back.obj.GetSpecialInfo();
        EXPECT_STREQ(info->Anno ? info->Anno : "", r.anno ? r.anno : "");
        EXPECT_EQ(info->Orientation, r.orientation);
        remove(paths[i].c_str());
    }
}

}  // namespace
