// kxpSelectGrayScales: grey outside a chosen colour range (see the
// header). Bounds are read as unsigned 32-bit numbers, so a negative one
// lies above every sample. Relies on the operator frame.
#include "kxpSelectGrayScales.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "operators/geometry/kxpKernel.h"

namespace {

struct Box {
    uint32_t lo[3], hi[3];
};

// Per channel and sample value, one word: the weighted sample (30, 59 or
// 11 times it; the three together stay below 2^23) in bits 0-23, 1 in bit 24 when it lies in the kept box's
// range and 1 in bit 28 when in the excluded box's. The sum of a pixel's
// three words holds its weighted sum and, in bits 24-25 and 28-29, how many
// channels lie in each range: one addition chain instead of a test per bound.
struct Ranges {
    std::vector<uint32_t> words[3];
    Ranges(const Box& keep, const Box& cut, uint32_t values)
    {
        static const uint32_t weights[3] = {30, 59, 11};
        for (int c = 0; c < 3; ++c) {
            words[c].resize(values);
            for (uint32_t v = 0; v < values; ++v)
                words[c][v] = weights[c] * v | uint32_t(keep.lo[c] < v && v < keep.hi[c]) << 24 | uint32_t(cut.lo[c] < v && v < cut.hi[c]) << 28;
        }
    }
    // The pixel's grey value, and all ones in *kept when the colour stays.
    uint32_t Grey(uint32_t r, uint32_t g, uint32_t b, uint32_t* kept) const
    {
        const uint32_t sum = words[0][r] + words[1][g] + words[2][b];
        // Three in the kept range and fewer than three in the excluded one,
        // without a branch: adding 1 to a count of 3 carries into the bit
        // two above it (26 and 30).
        const uint32_t t = sum + 0x11000000u;
        *kept = 0u - ((t >> 26) & ~(t >> 30) & 1);
        return (sum & 0xFFFFFF) / 100;
    }
};

// The bounds of the two boxes for 8-bit samples: lo < v holds for no
// sample from 255 on and v < hi for every sample from 256 on, so bounds
// brought to 0..256 test alike in 16 bits.
struct Bounds8 {
    uint16_t lo[3], hi[3], cutLo[3], cutHi[3];
    Bounds8(const Box& keep, const Box& cut)
    {
        for (int c = 0; c < 3; ++c) {
            lo[c] = static_cast<uint16_t>(std::min<uint32_t>(keep.lo[c], 256));
            hi[c] = static_cast<uint16_t>(std::min<uint32_t>(keep.hi[c], 256));
            cutLo[c] = static_cast<uint16_t>(std::min<uint32_t>(cut.lo[c], 256));
            cutHi[c] = static_cast<uint16_t>(std::min<uint32_t>(cut.hi[c], 256));
        }
    }
};

// s / 100 for every weighted sum of 8-bit samples (at most 25500) as the
// high half of a 16-bit product, shifted: 41944 = ceil(2^22 / 100).
constexpr uint16_t Hundredth(uint16_t s) { return static_cast<uint16_t>(static_cast<uint16_t>((uint32_t(s) * 41944u) >> 16) >> 6); }
constexpr bool HundredthIsExact()
{
    for (uint32_t s = 0; s <= 25500; ++s)
        if (Hundredth(static_cast<uint16_t>(s)) != s / 100) return false;
    return true;
}
static_assert(HundredthIsExact());

// 24-bit rows in blocks of pixels split into their channels, tested and
// greyed side by side, then interleaved again: each step a loop that the
// compiler turns into vector code (byte shuffles for the split), where a
// pixel at a time through tables would take a dozen scalar steps.
constexpr size_t Block = 256;

[[gnu::always_inline]] inline void Rows24Planes(const uint8_t* __restrict in, uint8_t* __restrict out, size_t pixels, const Bounds8& b)
{
    alignas(64) uint8_t r[Block], g[Block], bl[Block], kept[Block], grey[Block];
    for (size_t x0 = 0; x0 < pixels; x0 += Block) {
        const size_t n = std::min(Block, pixels - x0);
        const uint8_t* __restrict from = in + 3 * x0;
        uint8_t* __restrict to = out + 3 * x0;
        for (size_t i = 0; i < n; ++i) {
            r[i] = from[3 * i];
            g[i] = from[3 * i + 1];
            bl[i] = from[3 * i + 2];
        }
        for (size_t i = 0; i < n; ++i) {
            const uint16_t R = r[i], G = g[i], B = bl[i];
            const bool inside = (R > b.lo[0]) & (R < b.hi[0]) & (G > b.lo[1]) & (G < b.hi[1]) & (B > b.lo[2]) & (B < b.hi[2]);
            const bool cut = (R > b.cutLo[0]) & (R < b.cutHi[0]) & (G > b.cutLo[1]) & (G < b.cutHi[1]) & (B > b.cutLo[2]) & (B < b.cutHi[2]);
            kept[i] = (inside & !cut) ? 0xFF : 0;
            grey[i] = static_cast<uint8_t>(Hundredth(static_cast<uint16_t>(R * 30 + G * 59 + B * 11)));
        }
        for (size_t i = 0; i < n; ++i) {
            const uint8_t k = kept[i], e = static_cast<uint8_t>(grey[i] & ~k);
            to[3 * i] = static_cast<uint8_t>((r[i] & k) | e);
            to[3 * i + 1] = static_cast<uint8_t>((g[i] & k) | e);
            to[3 * i + 2] = static_cast<uint8_t>((bl[i] & k) | e);
        }
    }
}

void Rows24Plain(const uint8_t* in, uint8_t* out, size_t pixels, const Bounds8& b) { Rows24Planes(in, out, pixels, b); }
__attribute__((target("avx2"))) void Rows24Avx2(const uint8_t* in, uint8_t* out, size_t pixels, const Bounds8& b)
{
    Rows24Planes(in, out, pixels, b);
}

void Rows48(const uint8_t* in, uint8_t* out, size_t pixels, const Ranges& ranges)
{
    for (size_t i = 0; i < pixels; ++i, in += 6, out += 6) {
        uint16_t s[3];
        std::memcpy(s, in, 6);
        uint32_t kept;
        const uint32_t grey = ranges.Grey(s[0], s[1], s[2], &kept) & ~kept;
        for (int c = 0; c < 3; ++c) s[c] = static_cast<uint16_t>((s[c] & kept) | grey);
        std::memcpy(out, s, 6);
    }
}

}  // namespace

uint32_t kxpSelectGrayScales::OperateTagList(KX_GfxBuffer* source, KX_GfxBuffer** result, const TagItem*)
{
    KX_GfxBuffer* work = nullptr;
    uint32_t err = InputAnyDepth(source, result, &work);
    if (err) return err;
    if ((err = MakeHostOrder(work))) return err;
    if ((err = NewSameSizeResult(work))) return err;
    KX_GfxBuffer* r = Result;

    KXPKeyReader keys(this);
    static const char* const names[4][3] = {{"RED_LEVEL1", "GREEN_LEVEL1", "BLUE_LEVEL1"},
                                            {"RED_LEVEL2", "GREEN_LEVEL2", "BLUE_LEVEL2"},
                                            {"RED_LEVEL3", "GREEN_LEVEL3", "BLUE_LEVEL3"},
                                            {"RED_LEVEL4", "GREEN_LEVEL4", "BLUE_LEVEL4"}};
    Box keep, cut;
    const bool wide = work->ColorDepth == 48;
    for (int c = 0; c < 3; ++c) {
        uint32_t* bound[4] = {&keep.hi[c], &keep.lo[c], &cut.hi[c], &cut.lo[c]};
        for (int k = 0; k < 4; ++k) {
            const uint32_t v = keys.ULong(names[k][c], k == 0 ? 255 : 0);
            *bound[k] = wide ? v | v << 8 : v;
        }
    }

    const uint32_t w = work->Width, h = work->Height;
    std::unique_ptr<Ranges> ranges;
    try {
        ranges = std::make_unique<Ranges>(keep, cut, wide ? 65536 : 256);
    } catch (const std::bad_alloc&) {
        return KXERR_NOMEMORY;
    }
    if (work->ColorDepth <= 8) {
        std::memcpy(r->Data, work->Data, size_t(w) * h);
        for (uint32_t i = 0; i < 256; ++i) {
            uint8_t* e = r->Palette + 3 * i;
            uint32_t kept;
            const uint32_t grey = ranges->Grey(e[0], e[1], e[2], &kept);
            if (!kept) e[0] = e[1] = e[2] = static_cast<uint8_t>(grey);
        }
    } else {
        r->NativeDIPF = 0;
        const uint32_t bpp = KXP_BytesPerPixel(work);
        const Bounds8 bounds(keep, cut);
        const auto rows24 = KXP_UseAvx2() ? Rows24Avx2 : Rows24Plain;
        for (uint32_t y = 0; y < h; ++y) {
            RowProgress(y, h);
            if (wide) Rows48(Row(work, y, bpp), Row(r, y, bpp), w, *ranges);
            else rows24(Row(work, y, bpp), Row(r, y, bpp), w, bounds);
        }
    }
    MarkResult(r, work, source, 0);
    *result = r;
    return KXERR_NONE;
}
