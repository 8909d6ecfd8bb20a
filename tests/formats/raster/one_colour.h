// Pictures of one colour for the one-bit writers (XBM, MacPaint), which
// must write each at its brightness: black black, white white, a grey as
// a pattern of that mean. Each colour comes as the kinds a user meets: a
// 24-bit picture reduced to 8 bits as the program offers before such a
// save, a palette picture using one entry, a 1-bit picture whose palette
// holds the one colour (as the palette step leaves it), and a PBM's black
// and white bit plane.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "formats/raster/kxframe.h"
#include "raster_pixels.h"

namespace kxt {

struct OneColour {
    const char* Name;
    uint8_t Grey;
};

inline const std::vector<OneColour>& OneColours() {
    static const std::vector<OneColour> colours = {{"black", 0}, {"white", 255}, {"mid grey", 128}};
    return colours;
}

// The mean brightness of a picture read back, 0 to 255.
inline double MeanGrey(const Rgb& p) {
    double sum = 0;
    for (size_t i = 0; i < p.Pix.size(); i += 3) sum += (30 * p.Pix[i] + 59 * p.Pix[i + 1] + 11 * p.Pix[i + 2]) / 100;
    return p.Pix.empty() ? -1 : sum / (p.Pix.size() / 3);
}

struct OneColourKind {
    const char* Name;
    // The picture of w x h in grey g, or null when the kind cannot hold g.
    std::function<KX_GfxBuffer*(uint32_t w, uint32_t h, uint8_t g)> Make;
};

inline KX_GfxBuffer* FlatPalette(uint32_t w, uint32_t h, uint32_t depth, uint8_t index) {
    KX_GfxBuffer* b = MakeImage(w, h, depth);
    memset(b->Palette, 0, sizeof(b->Palette));
    memset(b->Data, index, b->BufferSize);
    return b;
}

inline const std::vector<OneColourKind>& OneColourKinds() {
    static const std::vector<OneColourKind> kinds = {
        {"24-bit reduced to 8 bits",
         [](uint32_t w, uint32_t h, uint8_t g) -> KX_GfxBuffer* {
             KX_GfxBuffer* flat = MakeImage(w, h, 24);
             memset(flat->Data, g, flat->BufferSize);
             KX_GfxBuffer* eight = nullptr;
             const uint32_t err = KXF_RunOperator(_KXClass, "kxpDither24Bit", flat, &eight, {{"COLORDEPTH", "8"}, {"DITHERMODE", "BESTPEN"}});
             KXSUP_FreeGfxBuffer(flat);
             EXPECT_EQ(err, KXERR_NONE);
             return eight;
         }},
        {"8-bit palette, one entry used",
         [](uint32_t w, uint32_t h, uint8_t g) {
             KX_GfxBuffer* b = FlatPalette(w, h, 8, 7);
             for (uint32_t i = 0; i < 256; ++i) memset(b->Palette + 3 * i, (int)(255 - i), 3);
             memset(b->Palette + 21, g, 3);
             return b;
         }},
        {"1-bit palette of one colour",
         [](uint32_t w, uint32_t h, uint8_t g) {
             KX_GfxBuffer* b = FlatPalette(w, h, 1, 0);
             memset(b->Palette, g, 3);
             return b;
         }},
        {"PBM bit plane",
         [](uint32_t w, uint32_t h, uint8_t g) -> KX_GfxBuffer* {
             if (g != 0 && g != 255) return nullptr;
             KX_GfxBuffer* chunky = FlatPalette(w, h, 1, g == 0 ? 1 : 0);
             memset(chunky->Palette, 255, 3);  // 0 white, 1 black
             KX_GfxBuffer* planes = nullptr;
             EXPECT_EQ(KXSUP_OnePlaneToBitPlane8(chunky, &planes), KXERR_NONE);
             KXSUP_FreeGfxBuffer(chunky);
             return planes;
         }},
    };
    return kinds;
}

}  // namespace kxt
