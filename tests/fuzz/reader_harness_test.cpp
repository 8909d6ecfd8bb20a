// The reader fuzz harness's read of a picture (fuzz/reader_sample.h): it
// reads a bounded sample of the picture a reader lends, which still ends
// at the block's last byte, so that a picture of gigabytes that a few bytes
// declare is not faulted in whole. The pictures' blocks here are anonymous
// mappings without reserve: the pages the sample never reads cost nothing.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "formats/libraries/kxoTIFF.h"
#include "formats/libraries/tiff_helpers.h"
#include "fuzz/reader_sample.h"

namespace {

using kxfuzz::PictureSample;
using kxfuzz::kSampleRows;
using kxfuzz::readSample;

// A picture record over a mapped block of size bytes, zero but for its first
// byte (1) and its last (2).
struct MappedPicture {
    KX_GfxBuffer b{};
    MappedPicture(uint32_t type, uint32_t w, uint32_t h, uint32_t bits, uint32_t bytesPerLine, uint64_t size) {
        b.Type = type;
        b.Width = w;
        b.Height = h;
        b.PixelBits = type == ONEPLANE ? bits : 0;
        b.ColorDepth = bits;
        b.BytesPerLine = bytesPerLine;
        b.BufferSize = (uint32_t)size;
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return;
        b.Data = static_cast<uint8_t*>(p);
        b.Data[0] = 1;
        b.Data[size - 1] = 2;
    }
    ~MappedPicture() {
        if (b.Data) munmap(b.Data, b.BufferSize);
    }
};

TEST(ReaderHarness, SampleIsBoundedAndReachesTheBlocksEnd) {
    struct Case {
        const char* name;
        uint32_t type, width, height, bits, bytesPerLine;
        uint64_t size;
        uint64_t least, most;  // bytes the sample reads
    };
    const Case cases[] = {
        // Small pictures are read whole.
        {"13 x 7 grey", ONEPLANE, 13, 7, 8, 0, 91, 91, 91},
        {"13 x 7 in 3 planes", BITPLANE, 13, 7, 3, 2, 42, 42, 42},
        {"13 x 7 RGB and 3 bytes more", ONEPLANE, 13, 7, 24, 0, 276, 276, 276},
        // Declared giants: rows spread over the height, a bounded part of each.
        {"1 x 2,000,000,000 grey", ONEPLANE, 1, 2000000000, 8, 0, 2000000000, 2, 1u << 16},
        {"1 x 2,000,000,000 in 1 plane", BITPLANE, 1, 2000000000, 1, 1, 2000000000, 2, 1u << 16},
        {"100,000 x 5,000 RGB", ONEPLANE, 100000, 5000, 24, 0, 1500000000, 2, 1u << 20},
        {"2,000,000,000 x 1 grey", ONEPLANE, 2000000000, 1, 8, 0, 2000000000, 2, 1u << 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MappedPicture p(c.type, c.width, c.height, c.bits, c.bytesPerLine, c.size);
        ASSERT_NE(p.b.Data, nullptr);
        const PictureSample s = readSample(&p.b);
        EXPECT_GE(s.bytes, c.least);
        EXPECT_LE(s.bytes, c.most);
        EXPECT_EQ(s.sum, 3u) << "the block's first and last bytes are read, once each";
    }
}

// The seed fuzz/corpus/kxoTIFF/tall_one_byte_strip.tif, as made here: an
// uncompressed 8-bit grey picture of 1 x 2,000,000,000 pixels in one strip
// that holds one byte (136 bytes in all). It loads at once as an
// incomplete picture of 2,000,000,000 bytes, which the harness samples.
TEST(ReaderHarness, TallPictureOfOneByteSeed) {
    const uint32_t height = 2000000000;
    tifftest::TiffBuilder t;
    t.pixels = {0x80};
    t.addShort(256, 1);
    t.addLong(257, height);
    t.addShort(258, 8);
    t.addShort(259, 1);
    t.addShort(262, 1);
    t.addLong(273, tifftest::TiffBuilder::kPixels);
    t.addShort(277, 1);
    t.addLong(278, height);
    t.addLong(279, 1);
    t.addShort(284, 1);
    const std::string seed = std::string(KX_SOURCE_DIR) + "/fuzz/corpus/kxoTIFF/tall_one_byte_strip.tif";
    ASSERT_EQ(KXT_ReadBytes(seed), t.build()) << seed;

    tifftest::Tiff tiff;
    ASSERT_EQ(tiff.Load(seed), KXERR_NONE);
    EXPECT_EQ(tiff.obj.LoadWarning, (uint32_t)KXERR_EOF);
    const KX_GfxBuffer* b = tiff.Image();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Width, 1u);
    EXPECT_EQ(b->Height, height);
    ASSERT_EQ(b->BufferSize, height);
    EXPECT_EQ(b->Data[0], 0x80);
    const PictureSample s = readSample(b);
    EXPECT_EQ(s.bytes, kSampleRows);
    EXPECT_EQ(s.sum, 0x80u);
}

}  // namespace
