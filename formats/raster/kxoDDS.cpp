// kxoDDS: DirectDraw Surface (see kxoDDS.h).
#include "formats/raster/kxoDDS.h"
#include "formats/raster/kxplanes.h"

#include <cstring>
#include <memory>

namespace {

const char* const TAG = "dds";

// Pixel-format flags and the header flag that says the format is valid.
const uint32_t DDPF_ALPHAPIXELS = 0x1, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40;
const uint32_t DDSD_PIXELFORMAT = 0x1000;

enum Layout { NONE, BGRA, ARGB, RGB565, ARGB1555, ARGB4444 };

// Reads two bytes as a little-endian 16-bit value.
inline uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

// Widens a 5-bit value to 0..255 by repeating its top bits below it: 31 gives 248 + 7 = 255 and 16
// gives 128 + 4 = 132. expand6 does the same for 6 bits, so 63 gives 252 + 3 = 255.
inline uint8_t expand5(uint32_t v) { return (uint8_t)(8 * v + v / 4); }
inline uint8_t expand6(uint32_t v) { return (uint8_t)(4 * v + v / 16); }

// Red sits in bits 11-15, green in bits 5-10 and blue in bits 0-4; they are written to out in that
// red, green, blue order.
void rgb565(uint32_t c, uint8_t* out) {
    out[0] = expand5(c >> 11 & 31);
    out[1] = expand6(c >> 5 & 63);
    out[2] = expand5(c & 31);
}

// The four RGBA entries of a colour block. Four colours: two thirds
// between the ends; three: the middle and transparent black.
void colourTable(bool four, uint32_t c0, uint32_t c1, uint8_t t[4][4]) {
    rgb565(c0, t[0]);
    rgb565(c1, t[1]);
    t[0][3] = t[1][3] = 255;
    for (int c = 0; c < 3; ++c) {
        if (four) {
            // The two in-between colours are rounded thirds: with ends 255 and 0, entry 2 is (510
            // + 1) / 3 = 170 and entry 3 is (255 + 2) / 3 = 85.
            t[2][c] = (uint8_t)((2 * t[0][c] + t[1][c] + 1) / 3);
            t[3][c] = (uint8_t)((t[0][c] + 2 * t[1][c] + 2) / 3);
        } else {
            t[2][c] = (uint8_t)((t[0][c] + t[1][c]) / 2);
            t[3][c] = 0;
        }
    }
    t[2][3] = 255;
    // Only entry 3 of the three-colour table is transparent; every other entry is opaque.
    t[3][3] = four ? 255 : 0;
}

// One block into a 4 x 4 RGBA tile (16 pixels, row by row).
void decodeBlock(const uint8_t* b, int kind, uint8_t tile[16][4]) {
    // Set for every kind: kind 1 never reads it, but g++ cannot see that.
    uint8_t alpha[16] = {};
    const uint8_t* colour = b;
    // Kinds 2 and 3 store 4 bits of alpha a pixel in the first 8 bytes, low nibble first. Pixel k
    // reads byte k / 2, and v | v << 4 stretches 15 to 255.
    if (kind == 2 || kind == 3) {
        for (int k = 0; k < 16; ++k) {
            const uint32_t v = b[k / 2] >> (4 * (k & 1)) & 15;
            alpha[k] = (uint8_t)(v | v << 4);
        }
        colour = b + 8;
    } else if (kind == 4 || kind == 5) {
        // Kinds 4 and 5 store two alpha ends and a 3-bit index a pixel. If a0 > a1 there are six
        // values in between; otherwise there are four, plus 0 and 255. With ends 255 and 0, t[2]
        // is (6 * 255 + 3) / 7 = 219.
        const uint32_t a0 = b[0], a1 = b[1];
        uint8_t t[8] = {(uint8_t)a0, (uint8_t)a1};
        if (a0 > a1) {
            for (uint32_t i = 1; i <= 6; ++i) t[i + 1] = (uint8_t)(((7 - i) * a0 + i * a1 + 3) / 7);
        } else {
            for (uint32_t i = 1; i <= 4; ++i) t[i + 1] = (uint8_t)(((5 - i) * a0 + i * a1 + 2) / 5);
            t[6] = 0;
            t[7] = 255;
        }
        uint64_t bits = 0;
        // Bytes 2 to 7 form one 48-bit little-endian number in which pixel k's index sits at bit
        // 3k.
        for (int i = 0; i < 6; ++i) bits |= (uint64_t)b[2 + i] << (8 * i);
        for (int k = 0; k < 16; ++k) alpha[k] = t[bits >> (3 * k) & 7];
        colour = b + 8;
    }
    const uint32_t c0 = le16(colour), c1 = le16(colour + 2);
    uint8_t table[4][4];
    // Only DXT1 (kind 1) can use the three-colour table, and only when c0 <= c1; all other kinds
    // always use four colours.
    colourTable(kind != 1 || c0 > c1, c0, c1, table);
    // Four bytes of 2-bit indices, with pixel k at bit 2k.
    const uint32_t idx = (uint32_t)colour[4] | (uint32_t)colour[5] << 8 | (uint32_t)colour[6] << 16 | (uint32_t)colour[7] << 24;
    for (int k = 0; k < 16; ++k) {
        memcpy(tile[k], table[idx >> (2 * k) & 3], 4);
        // Kind 1 keeps the table's own alpha, which is 0 only for entry 3 of a three-colour block.
        if (kind != 1) tile[k][3] = alpha[k];
    }
}

}  // namespace

kxoDDS::kxoDDS(KXClass* lib) {
    Lib = lib ? lib : _KXClass;
    ApplyRegistration("kxoDDS");
    BaseInit();
    InitWorkingFields();
    Configure(nullptr);
}

void kxoDDS::Reset() { FrameReset(); }

uint32_t kxoDDS::CheckFile(FILE* file, const char* name, int32_t mode) {
    (void)name;
    if (mode != KXIO_FILE || !file) return 0;
    uint8_t h[8] = {};
    const size_t n = KXF_PeekHead(file, h, sizeof(h));
    // Accepts "DDS " followed by a little-endian header size of exactly 124.
    return n == 8 && memcmp(h, "DDS ", 4) == 0 && h[4] == 124 && h[5] == 0 && h[6] == 0 && h[7] == 0 ? 1 : 0;
}

uint32_t kxoDDS::Load() {
    SubFormatId = (uint32_t)-1;  // none until the header is known
    return KXF_Load(this, &kxoDDS::LoadBody);
}

uint32_t kxoDDS::LoadBody() {
    KXByteReader r(ReadFile);
    uint8_t magic[4];
    r.bytes(magic, 4);
    uint32_t hd[31];
    // The 31 words after the magic make up the 124-byte header; read failures are only checked
    // once all of them are read.
    for (uint32_t& v : hd) v = r.le32();
    if (!r.ok()) return KXERR_EOF;
    if (memcmp(magic, "DDS ", 4) != 0 || hd[0] != 124) return KXERR_FILEREQUIREMENTS;
    SubFormatId = 0;
    const uint32_t flags = hd[1], height = hd[2], width = hd[3], linear = hd[4];
    const uint32_t pf = hd[19], fourcc = hd[20], bits = hd[21];
    const uint32_t rm = hd[22], gm = hd[23], bm = hd[24], am = hd[25];
    if (!(flags & DDSD_PIXELFORMAT)) return KXERR_FILEREQUIREMENTS;
    const bool rgb = (pf & DDPF_RGB) != 0;
    bool alpha = (pf & DDPF_ALPHAPIXELS) != 0;
    const bool is32 = bits == 32;
    // RGB formats with fewer than 16 bits a pixel are refused.
    if (rgb && bits < 16) return KXERR_FILEREQUIREMENTS;
    KXF_Log(this, 1, TAG, "w: %ld, h: %ld, RGBBitCount: %ld, AF: %ld, 32F: %ld, LS: %ld\n", (long)width, (long)height, (long)bits,
            (long)alpha, (long)is32, (long)linear);

    Layout layout = NONE;
    int kind = 0;  // DXT1 to DXT5
    uint32_t decodeBits = bits;
    if (rgb) {
        if (bits >= 24) {
            // For 24 and 32 bits the masks need only touch the expected bytes. BGRA means blue,
            // green and red in bytes 0 to 2; ARGB means red in byte 1, green in byte 2 and blue in
            // byte 3.
            if ((rm & 0x00FF0000) && (gm & 0x0000FF00) && (bm & 0x000000FF)) layout = BGRA;
            else if ((rm & 0x0000FF00) && (gm & 0x00FF0000) && (bm & 0xFF000000)) layout = ARGB;
        } else if (bits <= 23) {
            // Narrower formats need exact masks. 565 must have no alpha mask, and 1555 and 4444
            // must have one.
            if (am == 0 && rm == 0xF800 && gm == 0x07E0 && bm == 0x001F) layout = RGB565;
            else if (am != 0 && rm == 0x7C00 && gm == 0x03E0 && bm == 0x001F) layout = ARGB1555;
            else if (am != 0 && rm == 0x0F00 && gm == 0x00F0 && bm == 0x000F) layout = ARGB4444;
        }
        KXF_Log(this, 1, TAG, "amask32: %08lx, rmask32: %08lx, gmask32: %08lx bmask32: %08lx\n", (unsigned long)am, (unsigned long)rm,
                (unsigned long)gm, (unsigned long)bm);
        if (layout == NONE) return KXERR_FILEREQUIREMENTS;
        // decodeBits picks the row converter below. A 565 layout keeps the header's bit count, so
        // only 16 bits reaches a converter.
        if (layout == ARGB1555) decodeBits = 15;
        if (layout == ARGB4444) decodeBits = 12;
    } else if (pf & DDPF_FOURCC) {
        for (int i = 1; i <= 5; ++i) {
            const uint8_t code[4] = {'D', 'X', 'T', (uint8_t)('0' + i)};
            // The FourCC word is compared byte by byte as it lay in the file, so "DXT1" to "DXT5"
            // give kinds 1 to 5.
            if (memcmp(&fourcc, code, 4) == 0) kind = i;  // the four characters in file order
        }
        // Every compressed kind gets an alpha map, and the block loop below relies on it.
        if (kind) alpha = true;
        KXF_Log(this, 1, TAG, "dwFourCC: %ld\n", (long)kind);
    } else {
        KXF_Log(this, 1, TAG, "other\n");
    }
    if (width == 0 || height == 0) return KXERR_FILEREQUIREMENTS;

    // What one row (or row of blocks) takes in the file.
    uint64_t rowBytes = 0;
    uint32_t pixelBytes = 0;
    if (kind) {
        // A row of blocks covers four pixel rows, at 8 bytes a block for DXT1 and 16 for the
        // others. A width of 10 gives 3 blocks, which is 24 or 48 bytes.
        rowBytes = ((uint64_t)width + 3) / 4 * (kind == 1 ? 8 : 16);
    } else if (!rgb) {
        return KXERR_DECODE;  // neither a known code nor RGB: no decoder serves it
    } else if (decodeBits == 12 || decodeBits == 15 || decodeBits == 16) {
        // 16-bit rows are padded to 4 bytes, so an odd width adds 2: a width of 3 takes 6 + 2 = 8
        // bytes.
        rowBytes = 2 * (uint64_t)width + (width & 1 ? 2 : 0);
    } else if (decodeBits == 24 || decodeBits == 32) {
        pixelBytes = alpha || is32 ? 4 : 3;
        // 32-bit rows are never padded, and 24-bit rows are padded to 4 bytes: a width of 5 gives
        // 15 + 1 = 16.
        rowBytes = (uint64_t)pixelBytes * width + (is32 ? 0 : (4 - 3 * (uint64_t)width % 4) % 4);
    } else {
        return KXERR_DECODE;
    }
    // Rows are padded to 4 bytes unless the header gives their pitch: the
    // common writers store 24-bit rows of 3 x width bytes and say so there.
    const uint32_t DDSD_PITCH = 0x8;
    // The header pitch replaces the computed row size only for uncompressed data, and only when it
    // is at least the unpadded row size; a smaller pitch is ignored.
    if (!kind && (flags & DDSD_PITCH) && linear >= (pixelBytes ? (uint64_t)pixelBytes * width : 2 * (uint64_t)width))
        rowBytes = linear;
    KXF_Log(this, 1, TAG, "LS: %ld\n", (long)(rowBytes * (kind ? ((uint64_t)height + 3) / 4 : height)));

    KX_GfxBuffer* img = nullptr;
    // Every format loads as 24-bit RGB, with any alpha in a separate 8-bit map.
    uint32_t err = KXF_NewImage(&img, ONEPLANE, width, height, 24, 24, true);
    if (err != KXERR_NONE) return err;
    LoadedBuffer = img;
    uint8_t* amap = nullptr;
    if (alpha) {
        if ((err = KXF_AttachAlpha8(img)) != KXERR_NONE) return err;
        amap = KXSUP_AlphaBytes(img);
    }
    // A single buffer is reused for each pixel row, or for each row of blocks.
    KXVecBlock row = KXF_AllocBlock(rowBytes);
    if (!row) return KXERR_NOMEMORY;

    if (kind) {
        // Blocks cover the size rounded up to 4; the picture keeps the
        // file's own size, so the edge blocks are cut.
        const uint32_t blocks = (uint32_t)(((uint64_t)width + 3) / 4);
        const uint32_t blockBytes = kind == 1 ? 8 : 16;
        for (uint32_t y = 0; y < height; y += 4) {
            // Progress is reported on every other row of blocks.
            if ((y & 7) == 0) KXF_Progress(this, (uint32_t)((uint64_t)y * 100 / height));
            if (!r.bytes(row.get(), (size_t)rowBytes)) return KXERR_EOF;
            // The last row of blocks may cover fewer than 4 rows: a height of 6 leaves 2 for it.
            const uint32_t rows = height - y < 4 ? height - y : 4;
            for (uint32_t bx = 0; bx < blocks; ++bx) {
                uint8_t tile[16][4];
                decodeBlock(row.get() + (size_t)bx * blockBytes, kind, tile);
                const uint32_t x0 = 4 * bx, cols = width - x0 < 4 ? width - x0 : 4;
                for (uint32_t ty = 0; ty < rows; ++ty) {
                    const uint64_t at = (uint64_t)(y + ty) * width + x0;
                    uint8_t* d = img->Data + 3 * at;
                    for (uint32_t tx = 0; tx < cols; ++tx, d += 3) {
                        const uint8_t* p = tile[4 * ty + tx];
                        d[0] = p[0], d[1] = p[1], d[2] = p[2];
                        amap[at + tx] = p[3];
                    }
                }
            }
        }
        if (kind == 2 || kind == 4) {
            // Colours were stored multiplied by alpha; alpha 0 leaves black.
            KXF_Progress(this, 90);
            const uint64_t n = (uint64_t)width * height;
            uint8_t* d = img->Data;
            for (uint64_t i = 0; i < n; ++i, d += 3) {
                const uint32_t a = amap[i];
                for (int c = 0; c < 3; ++c) {
                    // Dividing by alpha undoes the premultiplication: colour 64 at alpha 128
                    // becomes 64 * 255 / 128 = 127. Results above 255 are clamped.
                    const uint32_t v = a ? d[c] * 255u / a : 0;
                    d[c] = (uint8_t)(v > 255 ? 255 : v);
                }
            }
        }
        KXF_Progress(this, 100);
        return KXERR_NONE;
    }

    for (uint32_t y = 0; y < height; ++y) {
        KXF_RowProgress(this, y, height);
        if (!r.bytes(row.get(), (size_t)rowBytes)) return KXERR_EOF;
        const uint8_t* s = row.get();
        uint8_t* d = img->Data + (uint64_t)y * width * 3;
        uint8_t* a = amap ? amap + (uint64_t)y * width : nullptr;
        if (a) memset(a, 255, width);  // layouts without alpha bits stay opaque
        switch (decodeBits) {
        case 12:
            for (uint32_t x = 0; x < width; ++x, s += 2, d += 3) {
                const uint32_t v = le16(s);
                // In 4444 the alpha is the top nibble and red is bits 8-11; multiplying by 17
                // stretches 15 to 255.
                d[0] = (uint8_t)((v >> 8 & 15) * 17), d[1] = (uint8_t)((v >> 4 & 15) * 17), d[2] = (uint8_t)((v & 15) * 17);
                if (a) a[x] = (uint8_t)((v >> 12) * 17);
            }
            break;
        case 15:
            for (uint32_t x = 0; x < width; ++x, s += 2, d += 3) {
                const uint32_t v = le16(s);
                d[0] = expand5(v >> 10 & 31), d[1] = expand5(v >> 5 & 31), d[2] = expand5(v & 31);
                // A 1555 pixel is either fully opaque or fully transparent, according to bit 15.
                if (a) a[x] = v & 0x8000 ? 255 : 0;
            }
            break;
        case 16:
            // 565 has no alpha bits, so an alpha map requested by the header flag stays at 255.
            for (uint32_t x = 0; x < width; ++x, s += 2, d += 3) rgb565(le16(s), d);
            break;
        default:  // 24 and 32
            if (layout == BGRA) {
                for (uint32_t x = 0; x < width; ++x, s += pixelBytes, d += 3) {
                    d[0] = s[2], d[1] = s[1], d[2] = s[0];
                    // s[3] is read only when there is an alpha map, and then pixelBytes is 4.
                    if (a) a[x] = s[3];
                }
            } else {
                // With alpha, byte 0 is alpha and bytes 1-3 are the colour. A 32-bit pixel without
                // alpha skips its first byte; a 24-bit one takes bytes 0 to 2.
                const uint32_t skip = !a && is32 ? 1 : 0;
                for (uint32_t x = 0; x < width; ++x, s += pixelBytes, d += 3) {
                    if (a) {
                        a[x] = s[0];
                        d[0] = s[1], d[1] = s[2], d[2] = s[3];
                    } else {
                        d[0] = s[skip], d[1] = s[skip + 1], d[2] = s[skip + 2];
                    }
                }
            }
            break;
        }
    }
    return KXERR_NONE;
}

// Writes an uncompressed 32-bit BGRA surface from a 24-bit picture. An alpha mask is set when an
// alpha map exists; otherwise alpha bytes are 0 and the mask is 0.
uint32_t kxoDDS::Save() {
    uint32_t err = KXF_SaveChecks(this);
    if (err != KXERR_NONE) return err;
    KX_GfxBuffer* src = SaveBuffer;
    if (src->ColorDepth != 24 || src->PixelBits != 24) return KXERR_NEED24BIT;
    const uint32_t w = src->Width, h = src->Height;
    // The pitch field holds a row of 4 bytes a pixel in 32 bits.
    if ((uint64_t)w * 4 > 0xFFFFFFFFull) return KXERR_FILEREQUIREMENTS;

    if ((err = TakeAlphaMap8(src)) != KXERR_NONE) return err;
    const uint8_t* alpha = AlphaMap8;
    KXVecBlock row = KXF_AllocBlock((uint64_t)w * 4);
    if (!row) return KXERR_NOMEMORY;

    // Unlike the loader's array, hd[0] here holds the magic, so every header field sits one index
    // higher. For example, hd[22] is the bit count and hd[23] to hd[26] are the red, green, blue
    // and alpha masks.
    uint32_t hd[32] = {};
    memcpy(hd, "DDS ", 4);
    hd[1] = 124;
    hd[2] = 0x100F;  // caps, height, width, pitch, pixel format
    hd[3] = h;
    hd[4] = w;
    hd[5] = w * 4;
    hd[19] = 32;
    hd[20] = alpha ? DDPF_RGB | DDPF_ALPHAPIXELS : DDPF_RGB;
    hd[22] = 32;
    hd[23] = 0x00FF0000;
    hd[24] = 0x0000FF00;
    hd[25] = 0x000000FF;
    hd[26] = alpha ? 0xFF000000 : 0;
    hd[27] = 0x1000;  // texture

    KXSafeFile sf;
    if ((err = KXF_OpenSave(this, &sf)) != KXERR_NONE) return err;
    KXByteWriter wr(WriteFile);
    // The magic goes out as raw bytes and the other 31 words as little-endian values.
    wr.bytes(hd, 4);
    for (int i = 1; i < 32; ++i) wr.le32(hd[i]);
    // Writing stops at the first failed write, and KXF_EndSave is then given KXERR_IO.
    for (uint32_t y = 0; y < h && wr.ok(); ++y) {
        KXF_RowProgress(this, y, h);
        const uint8_t* s = src->Data + (uint64_t)y * w * 3;
        const uint8_t* a = alpha ? alpha + (uint64_t)y * w : nullptr;
        uint8_t* d = row.get();
        for (uint32_t x = 0; x < w; ++x, s += 3, d += 4) {
            d[0] = s[2], d[1] = s[1], d[2] = s[0];
            d[3] = a ? a[x] : 0;
        }
        wr.bytes(row.get(), (size_t)w * 4);
    }
    return KXF_EndSave(this, &sf, wr.ok() ? KXERR_NONE : KXERR_IO);
}
