// IPTC records in the forms other programs leave them, through our readers
// and writers: datasets of records libiptcdata has no name for keep their
// bytes when a text is edited beside them.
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

bool Holds(const Bytes& block, const Bytes& part) {
    return std::search(block.begin(), block.end(), part.begin(), part.end()) != block.end();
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
