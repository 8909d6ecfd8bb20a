// The previews' sampled copy: the pixels it takes (the middle of each
// stretch, through every row and column path), what of the record and its
// alpha it carries, and what it refuses.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/kxsample.h"
#include "support/testfiles.h"

namespace {

// Byte b of source pixel (x, y), every pixel its own; alpha maps take bytes
// from 7 on.
uint8_t valueAt(uint32_t x, uint32_t y, uint32_t b) { return uint8_t(x * 7 + y * 29 + b * 101 + x * y); }

constexpr uint32_t W = 37, H = 23;

struct Kind {
    const char* name;
    uint32_t type, depth, alpha, flags;
};
const Kind kKinds[] = {
    {"one plane", BITPLANE, 1, KXALPHA_NONE, 0},
    {"five planes, transparent index", BITPLANE, 5, KXALPHA_SINGLECOLOR, 0},
    {"8-bit grey, alpha table", ONEPLANE, 8, KXALPHA_MULTICOLOR, KXGFXF_GRAY},
    {"24-bit, 8-bit alpha map", ONEPLANE, 24, KXALPHA_CHANNEL8, 0},
    {"48-bit big-endian, 16-bit alpha map", ONEPLANE, 48, KXALPHA_CHANNEL16, KXGFXF_MM},
};

// Sources of eight bits or fewer come out one byte per pixel, holding a palette index; 24 bits
// give 3 bytes and 48 bits give 6.
uint32_t bytesOf(const Kind& k) { return k.depth <= 8 ? 1 : k.depth / 8; }
// Only the per-pixel alpha maps add bytes to each pixel. A transparent index or an alpha table
// adds none, so for those kinds the map check in the test is skipped.
uint32_t mapBytesOf(const Kind& k) { return k.alpha == KXALPHA_CHANNEL16 ? 2 : k.alpha == KXALPHA_CHANNEL8 ? 1 : 0; }

// The source of a kind, W x H; *chunky gets its pixels a byte (or 3, or 6)
// each, as the copy should give them.
KXT_Buffer makeSource(const Kind& k, std::vector<uint8_t>* chunky) {
    // Below 8 bits each value is masked to the kind's depth: 0..1 for one plane, 0..31 for five.
    // This keeps the bit-plane conversion from losing bits, so the expected chunky vector still
    // matches the source.
    const uint32_t bpp = bytesOf(k);
    chunky->assign(size_t(W) * H * bpp, 0);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            for (uint32_t b = 0; b < bpp; ++b)
                (*chunky)[(size_t(y) * W + x) * bpp + b] =
                    uint8_t(valueAt(x, y, b) & (k.depth < 8 ? (1u << k.depth) - 1 : 255u));
    KX_GfxBuffer* b = KXT_NewChunkyBuffer(4, W, H, k.depth);
    if (!b) return nullptr;
    KXT_Buffer src(b);
    std::memcpy(b->Data, chunky->data(), chunky->size());
    b->ViewMode = KXVIEWMODE_NONE;
    b->Flags = k.flags;
    for (int i = 0; i < 256 * 3; ++i) b->Palette[i] = uint8_t(255 - i);
    // Bit-plane kinds are first built chunky and then converted. The expected chunky pixels stay
    // the same either way.
    if (k.type == BITPLANE) {
        KX_GfxBuffer* planes = nullptr;
        // A nonzero result from the conversion gives back an empty buffer, which ASSERT_TRUE at
        // the call site then catches.
        if (KXSUP_OnePlaneToBitPlane8(b, &planes)) return nullptr;
        src.reset(planes);
        b = planes;
    }
    // The alpha type is set after the conversion, so it lands on the buffer that is returned.
    b->AlphaType = k.alpha;
    if (k.alpha == KXALPHA_SINGLECOLOR) {
        KXSUP_SetAlphaIndex(b, 3);
    } else if (k.alpha == KXALPHA_MULTICOLOR) {
        auto* table = static_cast<uint8_t*>(AllocVec(256, MEMF_ANY));
        // Each table entry is i * 3 truncated to a byte, so the table is not the identity.
        for (int i = 0; i < 256; ++i) table[i] = uint8_t(i * 3);
        b->AlphaData = table;
    } else if (const uint32_t mb = mapBytesOf(k)) {
        auto* map = static_cast<uint8_t*>(AllocVec(size_t(W) * H * mb, MEMF_ANY));
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
                for (uint32_t i = 0; i < mb; ++i) map[(size_t(y) * W + x) * mb + i] = valueAt(x, y, 7 + i);
        b->AlphaData = map;
    }
    return src;
}

// The sizes asked for and the columns and rows they take: both sides
// sampled, one side whole (the copy's whole-row paths), nothing left out.
struct Shape {
    std::vector<uint32_t> columns, rows;  // empty: all of them
};
// all(n) lists every index from 0 to n - 1. It stands for a side asked at its full size, which the
// copy must take one to one.
std::vector<uint32_t> all(uint32_t n) {
    std::vector<uint32_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = i;
    return v;
}
// Each taken index is the floor of (2i + 1) * size / (2 * count). For example, column 2 of 5 over
// 37 gives 185 / 10 = 18, and row 1 of 3 over 23 gives 69 / 6 = 11.
const Shape kShapes[] = {
    {{3, 11, 18, 25, 33}, {3, 11, 19}},
    {{}, {3, 11, 19}},
    {{3, 11, 18, 25, 33}, {}},
    {{}, {}},
};

TEST(SampledCopy, TakesTheMiddleOfEachStretchAndCarriesTheRecord) {
    for (const Kind& k : kKinds) {
        std::vector<uint8_t> chunky;
        KXT_Buffer src = makeSource(k, &chunky);
        ASSERT_TRUE(src) << k.name;
        const uint32_t bpp = bytesOf(k), mb = mapBytesOf(k);
        for (const Shape& s : kShapes) {
            // An empty list asks for the whole side, so n equals W and the copy follows its
            // whole-row path.
            const std::vector<uint32_t> cols = s.columns.empty() ? all(W) : s.columns;
            const std::vector<uint32_t> rows = s.rows.empty() ? all(H) : s.rows;
            const uint32_t n = uint32_t(cols.size()), m = uint32_t(rows.size());
            SCOPED_TRACE(testing::Message() << k.name << ", " << n << " x " << m);
            KX_GfxBuffer* out = nullptr;
            ASSERT_EQ(KX_SampledCopy(src.get(), n, m, &out), 0u);
            KXT_Buffer copy(out);
            ASSERT_TRUE(copy);
            EXPECT_EQ(copy->Type, uint32_t(ONEPLANE));
            EXPECT_EQ(copy->Width, n);
            EXPECT_EQ(copy->Height, m);
            EXPECT_EQ(copy->ColorDepth, k.depth);
            EXPECT_EQ(copy->PixelBits, bpp * 8);
            EXPECT_EQ(copy->BufferSize, n * m * bpp);
            EXPECT_EQ(copy->Version, src->Version);
            EXPECT_EQ(copy->Flags, k.flags);
            EXPECT_EQ(copy->ViewMode, src->ViewMode);
            EXPECT_EQ(std::memcmp(copy->Palette, src->Palette, sizeof copy->Palette), 0);
            // Copy pixel (i, j) must match source pixel (cols[i], rows[j]), byte for byte.
            for (uint32_t j = 0; j < m; ++j)
                for (uint32_t i = 0; i < n; ++i)
                    ASSERT_EQ(std::memcmp(copy->Data + (size_t(j) * n + i) * bpp, &chunky[(size_t(rows[j]) * W + cols[i]) * bpp], bpp), 0)
                        << "pixel " << i << ", " << j;
            EXPECT_EQ(copy->AlphaType, k.alpha);
            if (k.alpha == KXALPHA_SINGLECOLOR) {
                EXPECT_EQ(KXSUP_AlphaIndex(copy.get()), 3u);
            } else if (k.alpha == KXALPHA_MULTICOLOR) {
                // The copy holds its own alpha table, not the source's pointer, and that table
                // must match the source's first 256 bytes.
                ASSERT_NE(copy->AlphaData, src->AlphaData);
                EXPECT_EQ(std::memcmp(copy->AlphaData, src->AlphaData, 256), 0);
            }
            if (mb) {
                const auto* map = KXSUP_AlphaBytes(copy.get());
                for (uint32_t j = 0; j < m; ++j)
                    for (uint32_t i = 0; i < n; ++i)
                        for (uint32_t b = 0; b < mb; ++b)
                            ASSERT_EQ(map[(size_t(j) * n + i) * mb + b], valueAt(cols[i], rows[j], 7 + b))
                                << "alpha " << i << ", " << j;
            }
        }
    }
}

// A picture in a block of its own, mapped in huge pages as the library
// maps its blocks, whose file filled only its first and last 2 MiB: the
// copy reads the pixels it takes only where memory was written (a read
// elsewhere would make the page, or the huge page, resident), and those
// it does not read are zero.
struct Spread {
    const char* name;
    uint32_t type, depth, width, height, sampledWidth, sampledHeight;
};
constexpr uint32_t kMiB = 1u << 20;
// Every row spans the 64 MiB block. The tall bit plane has 2 bytes a line over 32 Mi lines, the
// wide plane 512 Mi pixels at 8 to a byte, and the wide 24-bit row ends one byte short because 64
// Mi is not a multiple of 3.
const Spread kSpread[] = {
    {"tall 8-bit", ONEPLANE, 8, 1, 64 * kMiB, 1, 512},
    {"wide 24-bit", ONEPLANE, 24, 64 * kMiB / 3, 1, 512, 1},
    {"tall bit plane", BITPLANE, 1, 9, 32 * kMiB, 9, 512},
    {"wide bit plane", BITPLANE, 1, 512 * kMiB, 1, 512, 1},
};

TEST(SampledCopy, LeavesPagesNeverWrittenUntouched) {
    constexpr size_t kBytes = size_t(64) * kMiB, kHuge = size_t(2) * kMiB, kEnds = kHuge;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    for (const Spread& s : kSpread) {
        SCOPED_TRACE(s.name);
        // One huge page more than needed is mapped, so that a 2 MiB-aligned block of 64 MiB fits
        // inside.
        void* area = mmap(nullptr, kBytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(area, MAP_FAILED);
        auto* block = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(area) + kHuge - 1) & ~uintptr_t(kHuge - 1));
        madvise(block, kBytes, MADV_HUGEPAGE);
        // Only the first and last huge page are written. Everything between them stays unwritten.
        std::memset(block, 0xFF, kEnds);
        std::memset(block + kBytes - kEnds, 0xFF, kEnds);
        KX_GfxBuffer record{};
        record.Version = 2;
        record.Type = s.type;
        record.Width = s.width;
        record.Height = s.height;
        record.ColorDepth = s.depth;
        // Chunky records carry at least 8 bits a pixel. Bit-plane records give bytes a line
        // instead; for the tall plane that is (9 + 7) / 8 = 2.
        record.PixelBits = s.type == ONEPLANE ? std::max(s.depth, 8u) : 0;
        record.BytesPerLine = s.type == BITPLANE ? (s.width + 7) / 8 : 0;
        record.ViewMode = KXVIEWMODE_NONE;
        record.Data = block;
        record.BufferSize = uint32_t(kBytes);
        KX_GfxBuffer* out = nullptr;
        EXPECT_EQ(KX_SampledCopy(&record, s.sampledWidth, s.sampledHeight, &out), 0u);
        KXT_Buffer copy(out);
        // mincore gives one byte per page, and bit 0 marks a resident page. The total held must
        // equal the 4 MiB written, so a read anywhere else would raise it.
        std::vector<unsigned char> resident(kBytes / page);
        ASSERT_EQ(mincore(block, kBytes, resident.data()), 0);
        size_t held = 0;
        for (unsigned char r : resident) held += (r & 1) ? page : 0;
        EXPECT_EQ(held, 2 * kEnds);
        // The area is unmapped before ASSERT_TRUE, which returns from the test on failure and
        // would otherwise skip this call.
        munmap(area, kBytes + kHuge);
        ASSERT_TRUE(copy);
        // From the written start, then the untouched middle, to the written end.
        const uint32_t bpp = s.depth / 8 ? s.depth / 8 : 1, n = s.sampledWidth * s.sampledHeight;
        // A plane pixel built from 0xFF bytes reads as index 1.
        const uint8_t full = s.type == BITPLANE ? 1 : 0xFF;
        EXPECT_EQ(copy->Data[0], full);
        // With 512 samples, sample 256 falls in the unwritten middle and must read 0.
        EXPECT_EQ(copy->Data[size_t(n / 2) * bpp], 0);
        EXPECT_EQ(copy->Data[size_t(n) * bpp - 1], full);
    }
}

struct Refusal {
    const char* name;
    // spoil either changes the source record or changes the width and height asked for.
    void (*spoil)(KX_GfxBuffer* b, uint32_t* width, uint32_t* height);
    uint32_t code;
};
const Refusal kRefusals[] = {
    {"HAM", [](KX_GfxBuffer* b, uint32_t*, uint32_t*) { b->ViewMode = KXVIEWMODE_HAM; }, KXERR_NOHAM},
    {"data short of the size", [](KX_GfxBuffer* b, uint32_t*, uint32_t*) { b->BufferSize -= 1; }, KXERR_FILEREQUIREMENTS},
    {"no data", [](KX_GfxBuffer* b, uint32_t*, uint32_t*) { b->Data = nullptr; }, KXERR_FILEREQUIREMENTS},
    {"neither planes nor chunky", [](KX_GfxBuffer* b, uint32_t*, uint32_t*) { b->Type = NOPLANE; }, KXERR_FILEREQUIREMENTS},
    {"sixteen planes", [](KX_GfxBuffer* b, uint32_t*, uint32_t*) { b->ColorDepth = 16; }, KXERR_FILEREQUIREMENTS},
    {"wider than the source", [](KX_GfxBuffer*, uint32_t* w, uint32_t*) { *w = W + 1; }, KXERR_SIZEMISMATCH},
    {"no rows", [](KX_GfxBuffer*, uint32_t*, uint32_t* h) { *h = 0; }, KXERR_SIZEMISMATCH},
};

TEST(SampledCopy, RefusesWhatItCannotTake) {
    std::vector<uint8_t> chunky;
    for (const Refusal& r : kRefusals) {
        // A fresh source is made for each row because spoil changes it. The starting request of 5
        // x 3 is valid, so each refusal comes from the spoil alone.
        KXT_Buffer src = makeSource(kKinds[1], &chunky);
        ASSERT_TRUE(src);
        uint8_t* data = src->Data;
        uint32_t w = 5, h = 3;
        r.spoil(src.get(), &w, &h);
        KX_GfxBuffer stale{};
        KX_GfxBuffer* out = &stale;
        EXPECT_EQ(KX_SampledCopy(src.get(), w, h, &out), r.code) << r.name;
        EXPECT_EQ(out, nullptr) << r.name;
        // The original data pointer is put back, because the "no data" row nulled it, so src is
        // released with the data it was made with.
        src->Data = data;
    }
}

}  // namespace
