// The EXIF block a writer stores for the record's orientation
// (KX_ExifWithOrientation), built through the directory editor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "core/meta/exif_access.h"
#include "core/meta/exif_edit.h"
#include "meta_blocks.h"

namespace {

using namespace metatest;
using MetaExifEditTest = CLocaleTest;

// The EXIF block a writer stores for a record's orientation. Blocks in
// both byte orders; the first directory's entry is set in place when it
// holds its value itself, replaced in place when it is malformed, added in
// a copy of the directory behind the block when missing (every other byte
// where it was: the thumbnail's link and the values keep their offsets;
// the old directory cleared), and a record without a block gets a minimal
// one only for an orientation other than top-left.
TEST_F(MetaExifEditTest, ExifWithOrientationCarriesTheRecordsValue) {
    enum Block { None, Short1, Short6, Without, Long1, Broken };
    enum Result { AsIs, Minimal, Patched, Replaced, Added, Refused };
    struct Row {
        Block block;
        uint32_t record;
        Result result;
    };
    const Row rows[] = {
        {None, 0, AsIs},       {None, 1, AsIs},      {None, 6, Minimal},  {None, 9, AsIs},
        {Short1, 6, Patched},  {Short1, 1, AsIs},    {Short6, 6, AsIs},   {Short6, 0, AsIs},
        {Without, 6, Added},   {Without, 1, AsIs},   {Long1, 8, Replaced},   {Broken, 6, Refused},
    };
    for (bool big : {true, false}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << "big " << big << " block " << r.block << " record " << r.record);
            ExifBuilder b(big);
            b.ifd0.push_back({271, 2, 10, ascii("Kaxon5Cam")});
            if (r.block == Short1) b.ifd0.push_back({274, 3, 1, b.u16(1)});
            if (r.block == Short6) b.ifd0.push_back({274, 3, 1, b.u16(6)});
            if (r.block == Long1) b.ifd0.push_back({274, 4, 1, big ? std::vector<uint8_t>{0, 0, 0, 1} : std::vector<uint8_t>{1, 0, 0, 0}});
            b.ifd0.push_back({305, 2, 7, ascii("Kaxon5")});
            std::vector<uint8_t> in = b.build();
            // A second directory (a thumbnail's), linked from the first.
            const uint32_t firstCount = big ? in[14] << 8 | in[15] : in[15] << 8 | in[14];
            const size_t link = 6 + 8 + 2 + 12 * firstCount;
            if (in.size() & 1) in.push_back(0);
            const uint32_t second = (uint32_t)in.size() - 6;
            const std::vector<uint8_t> ifd1 = big ? std::vector<uint8_t>{0, 1, 1, 3, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0}
                                                  : std::vector<uint8_t>{1, 0, 3, 1, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            in.insert(in.end(), ifd1.begin(), ifd1.end());
            for (int i = 0; i < 4; ++i) in[link + i] = (uint8_t)(big ? second >> (24 - 8 * i) : second >> (8 * i));
            if (r.block == Broken) in[10] = in[11] = in[12] = in[13] = 0x7F;
            const uint8_t* block = r.block == None ? nullptr : in.data();
            const uint32_t size = r.block == None ? 0 : (uint32_t)in.size();

            uint8_t* out = reinterpret_cast<uint8_t*>(1);
            uint32_t outSize = 99;
            const uint32_t code = KX_ExifWithOrientation(block, size, r.record, &out, &outSize);
            EXPECT_EQ(code, r.result == Refused ? 4u : 0u);
            if (r.result == AsIs || r.result == Refused) {
                EXPECT_EQ(out, nullptr);
                EXPECT_EQ(outSize, 0u);
                continue;
            }
            ASSERT_NE(out, nullptr);
            const std::vector<uint8_t> got(out, out + outSize);
            FreeVec(out);
            if (r.result == Minimal) {
                // The orientation beside the resolution (72/1 inch) and the
                // chroma position (centred) EXIF requires of a JPEG's.
                const std::vector<uint8_t> minimal = {
                    'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 5,
                    1, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0,
                    1, 0x1A, 0, 5, 0, 0, 0, 1, 0, 0, 0, 74,
                    1, 0x1B, 0, 5, 0, 0, 0, 1, 0, 0, 0, 82,
                    1, 0x28, 0, 3, 0, 0, 0, 1, 0, 2, 0, 0,
                    2, 0x13, 0, 3, 0, 0, 0, 1, 0, 1, 0, 0,
                    0, 0, 0, 0,
                    0, 0, 0, 72, 0, 0, 0, 1,
                    0, 0, 0, 72, 0, 0, 0, 1};
                EXPECT_EQ(got, minimal);
            } else if (r.result == Patched) {
                ASSERT_EQ(got.size(), in.size());
                size_t differ = 0;
                for (size_t i = 0; i < in.size(); ++i) differ += got[i] != in[i];
                EXPECT_EQ(differ, 1u);
            } else if (r.result == Replaced) {
                // Only the entry (the second of the first directory) changed.
                ASSERT_EQ(got.size(), in.size());
                for (size_t i = 0; i < in.size(); ++i) {
                    if (i >= 6 + 8 + 2 + 12 && i < 6 + 8 + 2 + 24) continue;
                    ASSERT_EQ(got[i], in[i]) << i;
                }
            } else {
                // Only the header's directory offset changed in what was
                // there, and the directory's old place is cleared (the two
                // zero bytes behind the thumbnail's directory are room
                // for the new one).
                ASSERT_GT(got.size(), in.size());
                const size_t oldEnd = link + 4;
                for (size_t i = 0; i < in.size() - 2; ++i) {
                    if (i >= 10 && i < 14) continue;
                    ASSERT_EQ(got[i], i >= 14 && i < oldEnd ? 0 : in[i]) << i;
                }
            }
            Exif e(got);
            ASSERT_NE(e.h, nullptr);
            ExifContent* first = e.h->Data->ifd[KXEXIF_IFD0];
            ExifEntry* o = exif_content_get_entry(first, (ExifTag)274);
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(o->format, EXIF_FORMAT_SHORT);
            EXPECT_EQ(o->components, 1u);
            std::string t;
            EXPECT_EQ(e.find(274, &t), 0u);
            EXPECT_EQ(t, std::to_string(r.record));
            if (r.result == Minimal) continue;
            EXPECT_EQ(first->count, 3u);
            for (unsigned i = 1; i < first->count; ++i) EXPECT_LT(first->entries[i - 1]->tag, first->entries[i]->tag);
            EXPECT_EQ(e.find(271, &t), 0u);
            EXPECT_EQ(t, "Kaxon5Cam");
            EXPECT_EQ(e.find(305, &t), 0u);
            EXPECT_EQ(t, "Kaxon5");
            ASSERT_NE(e.h->Data->ifd[KXEXIF_IFD1], nullptr);
            EXPECT_NE(exif_content_get_entry(e.h->Data->ifd[KXEXIF_IFD1], (ExifTag)259), nullptr);
        }
    }
}

}  // namespace
