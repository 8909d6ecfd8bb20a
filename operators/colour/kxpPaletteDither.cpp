// kxpPaletteDither: 24-bit RGB to a palette taken from another picture
// (see the header). The reference is loaded by a reader object of its own;
// completion and mapping are the quantiser's. Relies on the operator
// frame, kxquant and the second-picture loader.
#include "kxpPaletteDither.h"

#include <algorithm>

#include "kxpSecondImage.h"
#include "kxquant.h"

// Fills entries p to n-1 from the picture's own colours and leaves the first p as they are. The
// pixels are width times height triples of bytes, counted in a histogram at reduced precision.
// When the buckets that are left fit in the free slots, each bucket becomes one entry. Otherwise
// SplitColorBox chooses the colours from the weighted bucket list.
uint32_t kxpPaletteDither::CompletePalette(const uint8_t* pixels, uint32_t width, uint32_t height, KXQEntry* entries, uint32_t p, uint32_t n)
{
    if (p >= n) return KXERR_NONE;
    // When n is 32 or less, each sample keeps only its top four bits, so near colours share a
    // bucket: 0x7A and 0x75 both count as 0x70.
    const uint8_t mask = n > 32 ? 0xFF : 0xF0;
    auto* histogram = static_cast<uint16_t*>(AllocVec(KXQ_HISTOGRAM_SIZE * sizeof(uint16_t), MEMF_CLEAR));
    if (!histogram) return KXERR_NOMEMORY;
    const uint64_t count = uint64_t(width) * height;
    for (uint64_t i = 0; i < count; ++i, pixels += 3) {
        uint16_t& c = histogram[KXQ_ColorKey(pixels[0] & mask, pixels[1] & mask, pixels[2] & mask)];
        // Saturate: a full bucket must never read as empty.
        if (c != 0xFFFF) ++c;
    }
    // Buckets that match a kept entry are emptied, so the new entries do not repeat colours the
    // reference already gives.
    for (uint32_t i = 0; i < p; ++i) histogram[KXQ_ColorKey(entries[i].R, entries[i].G, entries[i].B)] = 0;

    uint32_t occupied = 0;
    for (uint32_t k = 0; k < KXQ_HISTOGRAM_SIZE; ++k) occupied += histogram[k] ? 1 : 0;
    // The max with 1 keeps the allocation from being zero bytes when every bucket is empty; d is
    // then 0 and every new entry is black.
    auto* list = static_cast<KXQBox*>(AllocVec(sizeof(KXQBox) * std::max<uint32_t>(occupied, 1), MEMF_ANY));
    if (!list) {
        FreeVec(histogram);
        return KXERR_NOMEMORY;
    }
    uint32_t d = 0;
    for (uint32_t k = 0; k < KXQ_HISTOGRAM_SIZE; ++k)
        if (histogram[k]) list[d++] = {histogram[k], uint16_t(k)};
    FreeVec(histogram);

    const uint32_t m = n - p;
    KXQEntry* built = entries + p;
    uint32_t err = KXERR_NONE;
    // The key is read back as three 5-bit fields, each times 8. For example, key 0x7C00 gives 248,
    // 0, 0. Slots with no bucket left are set to black.
    if (d <= m) {
        for (uint32_t j = 0; j < d; ++j) {
            const uint32_t k = list[j].Key;
            built[j] = {uint8_t(((k >> 10) & 31) * 8), uint8_t(((k >> 5) & 31) * 8), uint8_t((k & 31) * 8), 0};
        }
        for (uint32_t j = d; j < m; ++j) built[j] = {0, 0, 0, 0};
    } else {
        // The colours SplitColorBox picks are masked to the histogram's precision, so with n of 32
        // or less they keep only their top four bits.
        err = SplitColorBox(list, d, 0, m, built);
        for (uint32_t j = 0; !err && j < m; ++j) built[j] = {uint8_t(built[j].R & mask), uint8_t(built[j].G & mask), uint8_t(built[j].B & mask), 0};
    }
    FreeVec(list);
    return err;
}

uint32_t kxpPaletteDither::OperateTagList(KX_GfxBuffer* source, KX_GfxBuffer** result, const TagItem*)
{
    KX_GfxBuffer* work = nullptr;
    uint32_t err = InputTrueColour(source, result, &work, true);
    if (err) return err;
    if ((err = NewResult(work))) return err;

    KXPKeyReader keys(this);
    const uint32_t depth = keys.Depth("COLORDEPTH");
    // keep is the number of leading palette bits taken from the reference. It is never more than
    // COLORDEPTH.
    uint32_t keep = std::min(keys.Depth("PALETTEDEPTH"), depth);
    const char* path = keys.Text("PALETTEFILE");
    if (!path) path = "not_specified";
    static const char* const modes[] = {"BESTPEN", "ORDERED", "BURKES"};
    static const uint32_t methods[] = {KXQ_METHOD_BESTPEN, KXQ_METHOD_ORDERED, KXQ_METHOD_BURKES};
    const int mode = keys.Word("DITHERMODE", modes, 3, -1);
    // A DITHERMODE that is absent or unknown reads as -1, which selects Floyd.
    const uint32_t method = mode < 0 ? uint32_t(KXQ_METHOD_FLOYD) : methods[mode];

    const uint32_t w = work->Width, h = work->Height;
    uint32_t bytes = 0;
    // One byte per pixel, so bytes is w times h. A size that does not fit is reported as no
    // memory.
    if (!KXSUP_CheckedSize(&bytes, w, h)) return KXERR_NOMEMORY;
    KX_GfxBuffer* r = Result;
    r->ColorDepth = depth;
    r->PixelBits = 8;
    r->BufferSize = bytes;
    r->ViewMode = KXSUP_BestModeID(w, h, depth);
    r->NativeDIPF = 0;
    r->AlphaType = KXALPHA_NONE;
    if (!(r->Data = static_cast<uint8_t*>(AllocVec(bytes, MEMF_ANY)))) return KXERR_NOMEMORY;

    KX_GfxBuffer* reference = nullptr;
    if ((err = KXP_LoadSecondImage(Lib, path, &reference))) return err;
    const uint32_t referenceDepth = reference->ColorDepth;
    // The palette is copied before the reference is freed. A true-colour reference is rejected
    // only after it is freed.
    if (referenceDepth <= 8) CopyMem(reference->Palette, r->Palette, sizeof r->Palette);
    KXSUP_FreeGfxBuffer(reference);
    if (referenceDepth > 8) return KXERR_FILEREQUIREMENTS;
    // For example, COLORDEPTH 8, PALETTEDEPTH 8 and a 4-bit reference give p = 16 kept entries and
    // n = 256.
    keep = std::min(keep, std::max<uint32_t>(referenceDepth, 1));

    const uint32_t n = 1u << depth, p = 1u << keep;
    KXQEntry entries[256] = {};
    for (uint32_t i = 0; i < n; ++i) entries[i] = {r->Palette[3 * i], r->Palette[3 * i + 1], r->Palette[3 * i + 2], 0};
    if (p < n && (err = CompletePalette(work->Data, w, h, entries, p, n))) return err;

    // The lambda captures nothing, so it converts to a plain function pointer; op carries this.
    KXQProgress progress = {[](void* op, uint32_t percent) { static_cast<kxpPaletteDither*>(op)->ReportProgress(percent); }, this};
    if ((err = MapToPalette(work->Data, r->Data, w, h, entries, n, method, ProgressHook ? &progress : nullptr))) return err;
    // Sorted by the mapper: each index names the entry it was chosen from.
    for (uint32_t i = 0; i < n; ++i) {
        r->Palette[3 * i] = entries[i].R;
        r->Palette[3 * i + 1] = entries[i].G;
        r->Palette[3 * i + 2] = entries[i].B;
    }
    *result = r;
    return KXERR_NONE;
}
