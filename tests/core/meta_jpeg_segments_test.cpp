// A JPEG file's orientation read from and set in its marker segments.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/meta/jpeg_segments.h"
#include "meta_blocks.h"
#include "support/testfiles.h"

namespace {

using namespace metatest;
using MetaJpegSegmentsTest = CLocaleTest;

// A JPEG file's orientation set through its bytes: the EXIF entry in place
// where it is a SHORT (its value byte the only change), replaced in place
// where it is malformed, the block and its marker grown where the entry is
// missing, every EXIF block and the XMP
// packet's one-digit tiff:Orientation alike. Blocks that do not parse, a
// longer XMP value, the image data, a segment that runs past the end and
// bytes that are no JPEG stay as they are.
TEST_F(MetaJpegSegmentsTest, JpegOrientationSetInTheFile) {
    enum Entry { Short, Long, NoEntry, Junk, HugeNoEntry };
    struct Block {
        Entry entry;
        uint32_t value;
    };
    struct Row {
        const char* name;
        std::vector<Block> exif;
        std::string xmp;  // the packet; empty: none
        uint32_t set;
        uint32_t before, code, after;
        int changed;  // bytes that differ afterwards, -1: the file grows
        std::string xmpAfter;
    };
    const std::string element = "<tiff:Orientation>6</tiff:Orientation>";
    const std::vector<Row> rows = {
        {"short 6, XMP element", {{Short, 6}}, element, 1, 6, 0, 1, 2, "<tiff:Orientation>1</tiff:Orientation>"},
        {"short 8, XMP attribute", {{Short, 8}}, "<d tiff:Orientation='8'/>", 1, 8, 0, 1, 2, "<d tiff:Orientation='1'/>"},
        {"short 1 set to 6", {{Short, 1}}, "<d tiff:Orientation=\"1\"/>", 6, 1, 0, 6, 2, "<d tiff:Orientation=\"6\"/>"},
        {"long 6 replaced", {{Long, 6}}, "", 1, 6, 0, 1, 2, ""},
        {"no entry grows", {{NoEntry, 0}}, "", 6, 0, 0, 6, -1, ""},
        {"no entry", {{NoEntry, 0}}, "", 1, 0, 0, 0, 0, ""},
        {"two blocks, the last counts", {{Short, 3}, {Short, 6}}, "", 1, 6, 0, 1, 2, ""},
        {"junk block kept", {{Junk, 6}, {Short, 6}}, "", 1, 6, 0, 1, 1, ""},
        {"two-digit XMP value kept", {{Short, 6}}, "<d tiff:Orientation=\"16\"/>", 1, 6, 0, 1, 1, "<d tiff:Orientation=\"16\"/>"},
        {"grown block too large", {{HugeNoEntry, 0}}, "", 6, 0, 7, 0, 0, ""},
        {"orientation 0", {{Short, 6}}, "", 0, 6, 13, 6, 0, ""},
        {"orientation 9", {{Short, 6}}, "", 9, 6, 13, 6, 0, ""},
    };
    auto segment = [](std::vector<uint8_t>& file, uint8_t marker, const std::vector<uint8_t>& payload) {
        file.insert(file.end(), {0xFF, marker});
        KXT_PutBe16(file, (uint32_t)payload.size() + 2);
        file.insert(file.end(), payload.begin(), payload.end());
    };
    // The scan holds what a careless search would take for metadata.
    const std::string scan = "Exif tiff:Orientation>6< \xFF\x00 scan";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> file = {0xFF, 0xD8};
        segment(file, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
        for (const Block& b : r.exif) {
            // The long ones little-endian, so that their first half is the value.
            ExifBuilder e(b.entry != Long && b.entry != HugeNoEntry);
            e.ifd0.push_back({271, 2, 10, ascii("Kaxon5Cam")});
            if (b.entry == Short || b.entry == Junk) e.ifd0.push_back({274, 3, 1, e.u16((uint16_t)b.value)});
            if (b.entry == Long) e.ifd0.push_back({274, 4, 1, {(uint8_t)b.value, 0, 0, 0}});
            if (b.entry == HugeNoEntry) e.ifd0.push_back({305, 2, 65450, std::vector<uint8_t>(65450, 'x')});
            std::vector<uint8_t> block = e.build();
            if (b.entry == Junk) block[10] = block[11] = block[12] = block[13] = 0x7F;
            segment(file, 0xE1, block);
        }
        if (!r.xmp.empty()) {
            std::vector<uint8_t> packet;
            KXT_PutText(packet, "http://ns.adobe.com/xap/1.0/");
            packet.push_back(0);
            KXT_PutText(packet, r.xmp.c_str());
            segment(file, 0xE1, packet);
        }
        segment(file, 0xDA, {1, 1, 0, 0, 0x3F, 0});
        const size_t imageAt = file.size();
        file.insert(file.end(), scan.begin(), scan.end());
        file.insert(file.end(), {0xFF, 0xD9});

        EXPECT_EQ(KX_JpegOrientation(file.data(), file.size()), r.before);
        std::vector<uint8_t> after = file;
        EXPECT_EQ(KX_JpegSetOrientation(&after, r.set), r.code);
        EXPECT_EQ(KX_JpegOrientation(after.data(), after.size()), r.after);
        ASSERT_GE(after.size(), file.size());
        const size_t grown = after.size() - file.size();
        EXPECT_TRUE(std::equal(file.begin() + (ptrdiff_t)imageAt, file.end(), after.begin() + (ptrdiff_t)(imageAt + grown)));
        if (r.changed >= 0) {
            ASSERT_EQ(grown, 0u);
            int differ = 0;
            for (size_t i = 0; i < file.size(); ++i) differ += file[i] != after[i];
            EXPECT_EQ(differ, r.changed);
        } else {
            EXPECT_GT(grown, 0u);
        }
        if (!r.xmpAfter.empty()) {
            const std::string text(after.begin(), after.end());
            EXPECT_NE(text.find(r.xmpAfter), std::string::npos);
        }
    }

    // Bytes that are no JPEG, and a segment running past the end.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0xFF, 0xE1, 0, 20};
    EXPECT_EQ(KX_JpegOrientation(png.data(), png.size()), 0u);
    EXPECT_EQ(KX_JpegSetOrientation(&png, 1), 4u);
    EXPECT_EQ(png.size(), 8u);
    EXPECT_EQ(KX_JpegSetOrientation(nullptr, 1), 13u);
    ExifBuilder e(true);
    e.ifd0.push_back({274, 3, 1, e.u16(6)});
    const std::vector<uint8_t> block = e.build();
    std::vector<uint8_t> cut = {0xFF, 0xD8, 0xFF, 0xE1};
    KXT_PutBe16(cut, (uint32_t)block.size() + 3);
    cut.insert(cut.end(), block.begin(), block.end());
    const std::vector<uint8_t> before = cut;
    EXPECT_EQ(KX_JpegOrientation(cut.data(), cut.size()), 0u);
    EXPECT_EQ(KX_JpegSetOrientation(&cut, 1), 0u);
    EXPECT_EQ(cut, before);
}

}  // namespace
