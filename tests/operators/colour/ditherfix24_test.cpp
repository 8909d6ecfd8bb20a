// kxpDitherFix24: which inputs it takes, the fixed palettes, the grey ramp
// with and without diffusion and the quick formula, the grid's cached
// search (the first colour of a bucket binds it, black without a search)
// and the thumbnail padding.
#include <algorithm>
#include <numeric>
#include <set>

#include "dither_kinds.h"
#include "operators/colour/kxpDitherFix24.h"
#include "operators/colour/kxquant.h"

using namespace colour_test;

namespace {

using Keys = std::vector<std::pair<const char*, const char*>>;

// Builds a 24-bit chunky picture of h rows that all repeat the same row, where values[x] becomes a
// grey pixel (R = G = B) at column x, so the width is values.size().
Buffer Greys(std::vector<uint8_t> values, uint32_t h = 1)
{
    const uint32_t w = uint32_t(values.size());
    Buffer s = Chunky(24, w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) memset(s->Data + 3 * (y * w + x), values[x], 3);
    return s;
}

// Returns palette entry i of a result as three ints, so that a whole entry can be compared with a
// vector in one expectation.
std::vector<int> Entry(const Buffer& r, int i) { return {r->Palette[3 * i], r->Palette[3 * i + 1], r->Palette[3 * i + 2]}; }

}  // namespace

// Every input kind outside the 24-bit family must fail with KXERR_NEED24BIT, a 24-bit buffer
// relabelled BITPLANE fails with KXERR_FILEREQUIREMENTS, and a null source fails with
// KXERR_INTERNALACCESS.
TEST(DitherFix24, TakesChunky24BitOnly)
{
    ExpectCodes<kxpDitherFix24>([](const InputKind& k, uint32_t) { return k.family == k24 ? 0u : uint32_t(KXERR_NEED24BIT); });
    Buffer planes24 = Chunky(24, 2, 2);
    planes24->Type = BITPLANE;
    EXPECT_EQ(RunOp<kxpDitherFix24>(planes24.get(), nullptr), uint32_t(KXERR_FILEREQUIREMENTS));
    KXClass lib;
    kxpDitherFix24 op(&lib);
    // The result pointer is seeded with a non-null value so the last check can show that a failed
    // call leaves it untouched.
    KX_GfxBuffer* r = reinterpret_cast<KX_GfxBuffer*>(1);
    EXPECT_EQ(op.OperateTagList(nullptr, &r, nullptr), uint32_t(KXERR_INTERNALACCESS));
    EXPECT_EQ(r, reinterpret_cast<KX_GfxBuffer*>(1));
}

// COLORDEPTH cases: absent, empty, above 8 or negative all give depth 8, "0" gives 1, and 4 and 5
// are kept as given.
TEST(DitherFix24, ResultRecordAndDepthKey)
{
    struct Case {
        const char* value;
        uint32_t depth;
    } cases[] = {{nullptr, 8}, {"0", 1}, {"", 8}, {"4", 4}, {"5", 5}, {"12", 8}, {"-3", 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(default)");
        Buffer s = Greys({1, 2, 3}, 2), r;
        // The source carries an 8-bit alpha channel and the grey flag, so the checks below show
        // that neither reaches the result.
        AddAlpha(s.get(), KXALPHA_CHANNEL8);
        KXSUP_AddGfxBufferFlags(s.get(), KXGFXF_GRAY, 1);
        Keys keys;
        if (c.value) keys.push_back({"COLORDEPTH", c.value});
        ASSERT_EQ(RunOp<kxpDitherFix24>(s.get(), &r, keys), 0u);
        EXPECT_EQ(r->ColorDepth, c.depth);
        EXPECT_EQ(r->PixelBits, 8u);
        // Pixels are always stored one byte each, whatever the depth, so the 3 x 2 source gives 6
        // bytes.
        EXPECT_EQ(r->BufferSize, 6u);
        EXPECT_EQ(r->Version, 2u);
        EXPECT_EQ(KXSUP_AlphaHolds(r.get()), 0u);
        EXPECT_EQ(KXSUP_GetGfxBufferFlags(r.get()), 0u);
        EXPECT_EQ(r->NativeDIPF, 0u);
    }
}

TEST(DitherFix24, FixedPalettes)
{
    // Grey levels of the fixed palettes for depths 1 to 4, with 2, 4, 8 and 16 entries; entry i of
    // depth d is grey ramps[d - 1][i].
    const std::vector<std::vector<int>> ramps = {
        {0, 255}, {0, 80, 144, 255}, {0, 32, 80, 112, 144, 176, 208, 255}, {0, 16, 32, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240, 255}};
    for (uint32_t d = 1; d <= 8; ++d) {
        SCOPED_TRACE(d);
        Buffer s = Greys({9}), r;
        ASSERT_EQ(RunOp<kxpDitherFix24>(s.get(), &r, {{"COLORDEPTH", std::to_string(d).c_str()}}), 0u);
        const int n = 1 << d;
        // The loop condition stops at once for depths above 4, which have no listed ramp and are
        // checked only by the general rules below.
        for (int i = 0; d <= 4 && i < n; ++i) EXPECT_EQ(Entry(r, i), (std::vector<int>(3, ramps[d - 1][i]))) << i;
        EXPECT_EQ(Entry(r, 0), (std::vector<int>{0, 0, 0}));
        EXPECT_EQ(Entry(r, n - 1), (std::vector<int>{255, 255, 255}));
        // The nearest-entry search needs ascending R; all entries differ.
        for (int i = 1; i < n; ++i) {
            EXPECT_LE(r->Palette[3 * (i - 1)], r->Palette[3 * i]) << i;
            EXPECT_NE(Entry(r, i - 1), Entry(r, i)) << i;
        }
        // From depth 5 on, the palette holds colours, so the test counts the distinct blue values
        // among the entries between black and white: at least 2 at depth 5 and 4 above it.
        if (d >= 5) {
            std::set<int> blues;
            for (int i = 1; i < n - 1; ++i) blues.insert(r->Palette[3 * i + 2]);
            EXPECT_GE(blues.size(), d == 5 ? 2u : 4u) << "every blue level is kept where the depth allows";
        }
    }
    // The 8-bit grid: colour m at entry m + 1, R outer, B inner.
    KXQEntry e[256];
    ASSERT_EQ(kxpDitherFix24::FixedPalette(8, e), 256u);
    // Colours 0 to 253 fill entries 1 to 254, between black at 0 and white at 255. For example, m
    // = 37 gives R 16 + 32 * 1 = 48, G 16 + 32 * (9 % 8) = 48 and B 32 + 64 * 1 = 96.
    for (uint32_t m = 0; m < 254; ++m) {
        EXPECT_EQ(e[m + 1].R, 16 + 32 * (m / 32));
        EXPECT_EQ(e[m + 1].G, 16 + 32 * ((m / 4) % 8));
        EXPECT_EQ(e[m + 1].B, 32 + 64 * (m % 4));
    }
}

// Depth-4 levels are 0, 16, 32, 64, 80 and so on. So 20 and 17 take 32 (index 2), 16 takes 16
// (index 1), 48 takes 64 (index 3), 65 takes 80 (index 4), and 241 takes 255 (index 15).
TEST(DitherFix24, GreyRampIndices)
{
    // Best pen: the smallest level not below the grey value.
    Buffer s = Greys({20, 17, 16, 241, 0, 255, 48, 65}), r;
    ASSERT_EQ(RunOp<kxpDitherFix24>(s.get(), &r, {{"COLORDEPTH", "4"}, {"DITHERMODE", "bestpen"}}), 0u);
    EXPECT_EQ(std::vector<int>(r->Data, r->Data + 8), (std::vector<int>{2, 2, 1, 15, 0, 15, 3, 4}));
    // Grey by luminance: pure red is 76, green 150, blue 28.
    Buffer c = Chunky(24, 3, 1);
    // Sets the red byte of pixel 0, the green of pixel 1 and the blue of pixel 2, which gives pure
    // red, green and blue pixels.
    c->Data[0] = 255, c->Data[4] = 255, c->Data[8] = 255;
    // The mode name is given in capitals here and in lower case above, and both run the same
    // best-pen search.
    ASSERT_EQ(RunOp<kxpDitherFix24>(c.get(), &r, {{"COLORDEPTH", "4"}, {"DITHERMODE", "BESTPEN"}}), 0u);
    EXPECT_EQ(std::vector<int>(r->Data, r->Data + 3), (std::vector<int>{4, 9, 2}));  // 80, 160, 32

    // QUICK: white is 221, the first level above is 224; without it 255.
    Buffer w = Greys({255});
    // A QUICK key with an empty value is enough to turn the quick formula on. Its grey 221 takes
    // level 224, index 13.
    ASSERT_EQ(RunOp<kxpDitherFix24>(w.get(), &r, {{"COLORDEPTH", "4"}, {"DITHERMODE", "BESTPEN"}, {"QUICK", ""}}), 0u);
    EXPECT_EQ(r->Data[0], 13);
    ASSERT_EQ(RunOp<kxpDitherFix24>(w.get(), &r, {{"COLORDEPTH", "4"}, {"DITHERMODE", "BESTPEN"}}), 0u);
    EXPECT_EQ(r->Data[0], 15);

    // Floyd-Steinberg: 40 first gets 32 (index 2); over an area the levels
    // average back to 40.
    const uint32_t n = 64;
    // A 64 x 64 field of grey 40 with no DITHERMODE key, so the default diffusion runs.
    Buffer a = Greys(std::vector<uint8_t>(n, 40), n);
    ASSERT_EQ(RunOp<kxpDitherFix24>(a.get(), &r, {{"COLORDEPTH", "4"}}), 0u);
    EXPECT_EQ(r->Data[0], 2);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n * n; ++i) {
        // The diffusion only ever picks the two levels that bracket 40: 32 at index 2 and 64 at
        // index 3.
        ASSERT_TRUE(r->Data[i] == 2 || r->Data[i] == 3) << i;
        // The red channel is enough to read the level, because every entry at depth 4 is grey.
        sum += r->Palette[3 * r->Data[i]];
    }
    // The shares are rounded down, so a little brightness is lost.
    EXPECT_NEAR(double(sum) / (n * n), 40.0, 1.0);
}

TEST(DitherFix24, QuickOnlyBelowFiveBits)
{
    Buffer s = Chunky(24, 16, 16);
    // i * 13 cut to a byte gives a varied spread of colours, so the comparison covers many
    // different searches.
    for (uint32_t i = 0; i < s->BufferSize; ++i) s->Data[i] = uint8_t(i * 13);
    for (const char* mode : {"BESTPEN", "FLOYD"}) {
        Buffer a, b;
        ASSERT_EQ(RunOp<kxpDitherFix24>(s.get(), &a, {{"COLORDEPTH", "6"}, {"DITHERMODE", mode}}), 0u);
        ASSERT_EQ(RunOp<kxpDitherFix24>(s.get(), &b, {{"COLORDEPTH", "6"}, {"DITHERMODE", mode}, {"QUICK", "1"}}), 0u);
        // The byte-for-byte comparison covers all 256 pixels of the 16 x 16 picture. QUICK must
        // change nothing at depth 6 in either mode.
        EXPECT_EQ(0, memcmp(a->Data, b->Data, 256)) << mode;
    }
}

TEST(DitherFix24, GridSearchAndItsCache)
{
    KXQEntry e[256];
    const uint32_t n = kxpDitherFix24::FixedPalette(8, e);
    // One slot per colour bucket; -1 marks a bucket that no search has bound yet.
    std::vector<int16_t> cache(KXQ_HISTOGRAM_SIZE, -1);
    // Near black: entry 0 at once, the cache untouched.
    EXPECT_EQ(kxpDitherFix24::FindBestFixedPen(7, 7, 7, e, n, cache.data()), 0u);
    // A negative red still counts as near black: the call returns entry 0 with no search and
    // writes nothing to the cache.
    EXPECT_EQ(kxpDitherFix24::FindBestFixedPen(-40, 3, 0, e, n, cache.data()), 0u);
    EXPECT_TRUE(std::all_of(cache.begin(), cache.end(), [](int16_t v) { return v == -1; }));
    // (8, 0, 0) is searched and binds its bucket.
    EXPECT_EQ(kxpDitherFix24::FindBestFixedPen(8, 0, 0, e, n, cache.data()), 0u);
    EXPECT_EQ(cache[KXQ_ColorKey(8, 0, 0)], 0);
    // Exactly one slot is bound, the one keyed by (8, 0, 0), and it holds entry 0.
    EXPECT_EQ(std::count(cache.begin(), cache.end(), int16_t(-1)), int(KXQ_HISTOGRAM_SIZE) - 1);

    // One bucket, two colours with different nearest entries: (8, 8, 8) is
    // nearest black, (15, 15, 15) nearest (16, 16, 32); best pen visits row
    // 0 from the left, so the first pixel decides both.
    for (bool blackFirst : {true, false}) {
        SCOPED_TRACE(blackFirst);
        // Greys 8 and 15 fall in the same bucket, so whichever pixel comes first fixes the entry
        // for both. That entry is 0 when 8 comes first and 1 when 15 comes first.
        Buffer s = Greys(blackFirst ? std::vector<uint8_t>{8, 15} : std::vector<uint8_t>{15, 8}), r;
        ASSERT_EQ(RunOp<kxpDitherFix24>(s.get(), &r, {{"DITHERMODE", "BESTPEN"}}), 0u);
        const int want = blackFirst ? 0 : 1;
        EXPECT_EQ(r->Data[0], want);
        EXPECT_EQ(r->Data[1], want);
    }
}

// The default depth 8 uses the grid palette. No grid colour equals (100, 150, 200), so only the
// diffusion can bring the average of the shown colours within 1 of the source on each channel.
TEST(DitherFix24, FloydOnTheGridKeepsTheMean)
{
    const uint32_t w = 48, h = 40;
    Buffer s = Chunky(24, w, h), r;
    for (uint32_t i = 0; i < w * h; ++i) s->Data[3 * i] = 100, s->Data[3 * i + 1] = 150, s->Data[3 * i + 2] = 200;
    ASSERT_EQ(RunOp<kxpDitherFix24>(s.get(), &r), 0u);
    double sum[3] = {0, 0, 0};
    for (uint32_t i = 0; i < w * h; ++i)
        for (int c = 0; c < 3; ++c) sum[c] += r->Palette[3 * r->Data[i] + c];
    EXPECT_NEAR(sum[0] / (w * h), 100, 1.0);
    EXPECT_NEAR(sum[1] / (w * h), 150, 1.0);
    EXPECT_NEAR(sum[2] / (w * h), 200, 1.0);
}

// On a 100 x 200 source, each side of the result is the larger of the thumbnail size and the
// source size: 160 x 120 gives 160 x 200, and 40 x 300 gives 100 x 300. Any THUMBDITHER key
// enables this, even one with the value "NO". A width of -1, or a 70000 x 70000 size, fails with
// KXERR_NOMEMORY.
TEST(DitherFix24, ThumbnailPadding)
{
    struct Case {
        Keys keys;
        uint32_t code, w, h;
    } cases[] = {
        {{{"THUMBDITHER", ""}, {"THUMB_WIDTH", "160"}, {"THUMB_HEIGHT", "120"}}, 0, 160, 200},
        {{{"THUMBDITHER", "NO"}, {"THUMB_WIDTH", "40"}, {"THUMB_HEIGHT", "300"}}, 0, 100, 300},
        {{{"THUMB_WIDTH", "160"}, {"THUMB_HEIGHT", "300"}}, 0, 100, 200},  // no THUMBDITHER: not read
        {{{"THUMBDITHER", ""}, {"THUMB_WIDTH", "-1"}}, KXERR_NOMEMORY, 0, 0},
        {{{"THUMBDITHER", ""}, {"THUMB_WIDTH", "70000"}, {"THUMB_HEIGHT", "70000"}}, KXERR_NOMEMORY, 0, 0},
    };
    Buffer s = Chunky(24, 100, 200);
    // An all-white source maps, under best pen, to white at entry 255. Padding takes entry 0, so
    // the checks below can tell the copied area from the padding.
    for (uint32_t i = 0; i < s->BufferSize; ++i) s->Data[i] = 255;
    for (const auto& c : cases) {
        Buffer r;
        Keys keys = c.keys;
        keys.push_back({"DITHERMODE", "BESTPEN"});
        ASSERT_EQ(RunOp<kxpDitherFix24>(s.get(), &r, keys), c.code);
        if (c.code) continue;
        EXPECT_EQ(r->Width, c.w);
        EXPECT_EQ(r->Height, c.h);
        EXPECT_EQ(r->BufferSize, c.w * c.h);
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) ASSERT_EQ(r->Data[y * c.w + x], x < 100 && y < 200 ? 255 : 0) << x << "," << y;
    }
}

// A 20-row picture with progress before rows 0, 8 and 16 gives 0 * 100 / 20 = 0, 8 * 100 / 20 = 40
// and 16 * 100 / 20 = 80 percent.
TEST(DitherFix24, ProgressBeforeEveryEighthRow)
{
    for (const char* depth : {"8", "2"}) {
        for (const char* mode : {"BESTPEN", "FLOYD"}) {
            SCOPED_TRACE(std::string(depth) + " " + mode);
            KXClass lib;
            kxpDitherFix24 op(&lib);
            uint32_t err = 0;
            // OperateTagList is called directly here rather than through RunOp. The keys are
            // therefore set in a KXConfig built on the operator's PadPath, and its pad list is
            // installed as the local config before the run.
            KXConfig cfg(op.PadPath, &err);
            cfg.SetValue("COLORDEPTH", depth);
            cfg.SetValue("DITHERMODE", mode);
            op.SetLocalConfig(cfg.GetPadList());
            std::vector<uint32_t> seen;
            // The user value carries the address of seen, and the callback casts it back to append
            // each reported percentage.
            op.SetProgress([](KXProgress* p, uintptr_t user) { reinterpret_cast<std::vector<uint32_t>*>(user)->push_back(p->Percent); },
                           reinterpret_cast<uintptr_t>(&seen));
            Buffer s = Greys({1, 2, 3}, 20);
            KX_GfxBuffer* r = nullptr;
            ASSERT_EQ(op.OperateTagList(s.get(), &r, nullptr), 0u);
            // Best pen on the grid reports interior rows only.
            const bool interior = std::string(depth) == "8" && std::string(mode) == "BESTPEN";
            const std::vector<uint32_t> want = interior ? std::vector<uint32_t>{40, 80} : std::vector<uint32_t>{0, 40, 80};
            EXPECT_EQ(seen, want);
        }
    }
}
