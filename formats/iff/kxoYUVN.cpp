// kxoYUVN: reads and writes FORM "YUVN" (see kxoYUVN.h). Relies on the
// chunk layer and the metadata chunk set of iff.h, the core's alpha-map
// helper and the safe save. Refuses 16-bit samples and unknown modes,
// files without YCHD, a chroma mode without its chroma planes, widths that
// are not a whole number of chroma groups, and planes shorter than the
// picture needs (29): the luma plane holds width x height samples in every
// mode.
#include "formats/iff/kxoYUVN.h"

#include <cstring>

#include "core/asciicase.h"

namespace {
// Stop list for the chunk parser, 16 entries of 8 bytes each: the form type "YUVN" followed by a
// chunk id. Only chunks listed here reach the loop in Load.
const char kStops[] =
    "YUVNYCHD"
    "YUVNNAME"
    "YUVNAUTH"
    "YUVNANNO"
    "YUVN(c) "
    "YUVNEXIF"
    "YUVNIPTC"
    "YUVNXMP0"
    "YUVNXMP1"
    "YUVNICCP"
    "YUVNICCN"
    "YUVNDATO"
    "YUVNDATY"
    "YUVNDATU"
    "YUVNDATA"
    "YUVNDATV";
// Must match the number of 8-byte entries in kStops.
const uint32_t kStopCount = 16;

// Slots of Plane and PlaneSize. Load fills kY, kU, kV, kData and kDato; Save fills kY, kU, kV and
// kAlphaOut.
enum { kY = 0, kU = 1, kV = 2, kData = 3, kDato = 4, kAlphaOut = 5 };

// One YCHD mode. Every Group is a multiple of PerChroma, so a width that passes the Group check
// always covers whole chroma pairs.
struct Mode {
    uint8_t Byte;       // YCHD mode byte
    uint32_t Number;    // 400, 411, ...
    uint32_t PerChroma; // pixels one (U, V) pair serves; 0: grey
    uint32_t Group;     // the width must be a multiple of this
};
// In sub-format order.
const Mode kModes[7] = {{0, 400, 0, 1}, {1, 411, 4, 4}, {2, 422, 2, 4}, {3, 444, 1, 1}, {8, 200, 0, 1}, {9, 211, 2, 2}, {10, 222, 1, 1}};

// Takes a 16.16 fixed-point value and returns its integer part clamped to 0..255. For example,
// 0x800000 gives 128, negative values give 0, and 0x1000000 or more gives 255.
inline uint8_t clampShift(int32_t x) { return x >= 0x1000000 ? 255 : x <= 0xFFFF ? 0 : (uint8_t)(x >> 16); }

// Fixed-point BT.601 terms of one chroma byte, computed once.
struct ChromaTables {
    // Each entry is the coefficient times (c - 128), in the same 1/65536 units as the luma shifted
    // left 16 in colourRow.
    int32_t Rv[256], Gu[256], Gv[256], Bu[256];
    ChromaTables() {
        for (int c = 0; c < 256; ++c) {
            Rv[c] = 91880 * (c - 128);
            Gu[c] = -22580 * (c - 128);
            Gv[c] = -46799 * (c - 128);
            Bu[c] = 116128 * (c - 128);
        }
    }
};
// Built on the first call and shared by every later call.
const ChromaTables& tables() {
    static const ChromaTables t;
    return t;
}

// One row of P pixels a chroma pair.
template <uint32_t P>
void colourRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t width, uint8_t* out) {
    const ChromaTables& t = tables();
    // u and v advance once per P pixels, so the row reads width / P chroma bytes. width must be a
    // multiple of P.
    for (uint32_t x = 0; x < width; x += P, ++u, ++v) {
        const int32_t r = t.Rv[*v], g = t.Gu[*u] + t.Gv[*v], b = t.Bu[*u];
        for (uint32_t k = 0; k < P; ++k, out += 3) {
            // Luma is moved into the tables' fixed-point scale, so each channel is luma plus a
            // chroma term.
            const int32_t l = (int32_t)y[x + k] << 16;
            out[0] = clampShift(l + r);
            out[1] = clampShift(l + g);
            out[2] = clampShift(l + b);
        }
    }
}

// Grey modes copy luma into all three channels.
void greyRow(const uint8_t* y, uint32_t width, uint8_t* out) {
    for (uint32_t x = 0; x < width; ++x, out += 3) out[0] = out[1] = out[2] = y[x];
}

// Video-range opacity: 16 and below transparent, 253 and above opaque, in
// between through whole percent.
uint8_t fromVideoRange(uint32_t m) {
    if (m <= 16) return 0;
    if (m >= 253) return 255;
    return (uint8_t)(((m - 16) * 100 / 237) * 255 / 100);
}
}  // namespace

// InitOwn runs before Configure, so the plane slots are empty before anything else touches the
// object.
kxoYUVN::kxoYUVN(KXClass* lib) : KXIffModule(lib, "kxoYUVN", ".YUV", "YUVN") {
    InitOwn();
    Configure(nullptr);
}

// Leaves every slot empty without freeing, so it must only follow FreeWork or construction.
void kxoYUVN::InitOwn() {
    memset(Ychd, 0, sizeof(Ychd));
    for (int i = 0; i < 6; ++i) {
        Plane[i] = nullptr;
        PlaneSize[i] = 0;
    }
    ModeNumber = 0;
}

// Nulls every slot after freeing it, so repeated calls free nothing twice.
void kxoYUVN::FreeWork() {
    for (int i = 0; i < 6; ++i) {
        if (Plane[i]) FreeVec(Plane[i]);
        Plane[i] = nullptr;
        PlaneSize[i] = 0;
    }
}

// A missing key counts as on. Only the value "OFF", in any letter case, switches it off.
bool kxoYUVN::SwitchOn(const char* key) {
    char value[64];
    if (!GetKey(key, value, sizeof(value))) return true;
    return KXSUP_AsciiCaseCompare(value, "OFF") != 0;
}

uint32_t kxoYUVN::Save() {
    if (!SaveBuffer) return KXERR_NOTSUPPORTED;
    const KX_GfxBuffer* src = SaveBuffer;
    // Accepts only single-plane 24-bit RGB.
    if (src->Type != ONEPLANE || src->ColorDepth != 24 || src->PixelBits != 24) return KXERR_NEED24BIT;
    // Index 0 is the only one taken; whatever its name, the file is written in mode (411).
    if (SelectedSubFormat != 0) return KXERR_NOTSUPPORTED;
    FreeWork();
    const uint32_t width = src->Width, height = src->Height;
    if (width == 0 || height == 0 || !src->Data) return KXERR_NOTSUPPORTED;
    // The rounded width must fit YCHD's 16 bits.
    if (width > 0xFFFC || height > 0xFFFF) return KXERR_FILEREQUIREMENTS;
    uint32_t rgbBytes;
    // The source buffer must hold width * height * 3 bytes, with the product checked for overflow.
    if (!KXSUP_CheckedSize(&rgbBytes, width, height, 3) || src->BufferSize < rgbBytes) return KXERR_NOTSUPPORTED;
    // For example, width 5 gives pw 8 and cw 2: two chroma pairs per row, each serving 4 pixels.
    const uint32_t pw = (width + 3) & ~3u, cw = pw / 4;
    uint32_t ySize, cSize;
    if (uint32_t e = KXSUP_CheckSize(&ySize, pw, height)) return e;
    if (uint32_t e = KXSUP_CheckSize(&cSize, cw, height)) return e;
    const uint8_t* alpha = nullptr;
    if (SwitchOn("WRITE_ALPHA")) {
        // Any error from taking the alpha map is returned before anything is allocated.
        if (uint32_t e = TakeAlphaMap8(src, &alpha)) return e;
    }
    // Everything is converted before the file is opened.
    Plane[kY] = static_cast<uint8_t*>(AllocVec(ySize, MEMF_ANY));
    Plane[kU] = static_cast<uint8_t*>(AllocVec(cSize, MEMF_ANY));
    Plane[kV] = static_cast<uint8_t*>(AllocVec(cSize, MEMF_ANY));
    if (alpha) Plane[kAlphaOut] = static_cast<uint8_t*>(AllocVec(ySize, MEMF_ANY));
    if (!Plane[kY] || !Plane[kU] || !Plane[kV] || (alpha && !Plane[kAlphaOut])) {
        FreeWork();
        return KXERR_NOMEMORY;
    }
    for (uint32_t y = 0; y < height; ++y) {
        // Progress is reported every 8 rows as a percentage of the height.
        if ((y & 7) == 0) ReportProgress((uint32_t)((uint64_t)y * 100 / height));
        const uint8_t* row = src->Data + (uint64_t)y * width * 3;
        uint8_t* yo = Plane[kY] + (uint64_t)y * pw;
        uint8_t* uo = Plane[kU] + (uint64_t)y * cw;
        uint8_t* vo = Plane[kV] + (uint64_t)y * cw;
        for (uint32_t g = 0; g < cw; ++g) {
            int32_t su = 0, sv = 0;
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t x = g * 4 + k;
                // Pad pixels have luma 0; their chroma share is the row's last pixel.
                const uint8_t* p = row + (uint64_t)(x < width ? x : width - 1) * 3;
                const int32_t r = p[0], gr = p[1], b = p[2];
                // The three weights sum to 65535, and the weighted sum is shifted down 16.
                yo[x] = x < width ? (uint8_t)((19595 * r + 38469 * gr + 7471 * b) >> 16) : 0;
                // Chroma terms from all 4 pixels of the group are summed. The shifts below average
                // them and scale them back to bytes.
                su += -11056 * r - 21712 * gr + 32768 * b;
                sv += 32768 * r - 27440 * gr - 5328 * b;
            }
            // Arithmetic shifts: the sums are floored.
            uo[g] = (uint8_t)(((su >> 2) >> 16) + 128);
            vo[g] = (uint8_t)(((sv >> 2) >> 16) + 128);
        }
        if (alpha) {
            uint8_t* ao = Plane[kAlphaOut] + (uint64_t)y * pw;
            memcpy(ao, alpha + (uint64_t)y * width, width);
            // Pad pixels are written as fully opaque in the alpha plane.
            memset(ao + width, 0xFF, pw - width);
        }
    }

    // Metadata chunks are written only when SaveMetaFlag is set.
    const KXOSpecialInfo* info = SaveMetaFlag ? SpecialInfo : nullptr;
    // 58 is the 4-byte form type, YCHD (8 + 22 bytes) and three 8-byte chunk headers. Each
    // odd-sized chroma chunk adds a pad byte. ySize is even because pw is a multiple of 4.
    uint64_t formSize = (uint64_t)ySize + 2ull * cSize + 58 + 2 * (cSize & 1) + iffMetaChunksSize(info);
    if (alpha) formSize += (uint64_t)ySize + 8;
    if (formSize > 0xFFFFFFFFu) {
        FreeWork();
        return KXERR_FILEREQUIREMENTS;
    }
    // Bytes 0-1 get the padded width and 4-5 the true width. Load reads bytes 0-1, so a file
    // written here loads at pw pixels wide.
    uint8_t ychd[22] = {};
    iffPut16(ychd, pw);
    iffPut16(ychd + 2, height);
    iffPut16(ychd + 4, width);
    iffPut16(ychd + 6, height);
    ychd[12] = ychd[13] = 1;
    // kModes[1] is mode 411, the only layout this loop produces.
    ychd[16] = kModes[1].Byte;

    // A failed open still goes through FinishWrite, carrying the error code.
    uint32_t e = OpenWrite();
    if (e != KXERR_NONE) {
        FreeWork();
        return FinishWrite(e);
    }
    // The FORM size is fixed here, so any change to the chunks written below must also change
    // formSize.
    iffPushChunk(Iff, "YUVN", "FORM", (uint32_t)formSize);
    iffWriteDataChunk(Iff, "YUVN", "YCHD", ychd, 22);
    iffWriteMetaChunks(Iff, "YUVN", info);
    if (alpha) iffWriteDataChunk(Iff, "YUVN", "DATO", Plane[kAlphaOut], ySize);
    iffWriteDataChunk(Iff, "YUVN", "DATY", Plane[kY], ySize);
    iffWriteDataChunk(Iff, "YUVN", "DATU", Plane[kU], cSize);
    iffWriteDataChunk(Iff, "YUVN", "DATV", Plane[kV], cSize);
    iffPopChunk(Iff);
    FreeWork();
    return FinishWrite(KXERR_NONE);
}

uint32_t kxoYUVN::Load() {
    // Resets all state, so planes from an earlier load cannot leak into this one.
    FreeWork();
    InitOwn();
    uint32_t e = StartLoad();
    if (e != KXERR_NONE) return e;
    // Every error exit frees the planes before FailLoad.
    auto fail = [&](uint32_t code) {
        FreeWork();
        return FailLoad(code);
    };
    const bool readAlpha = SwitchOn("READ_ALPHA");
    // A whole chunk into its plane slot: 29 when the file does not hold it.
    auto takeChunk = [&](int slot, const IffChunk* c) -> uint32_t {
        if (!iffChunkComplete(Iff)) return KXERR_EOF;
        uint32_t n;
        if (uint32_t r = KXSUP_CheckSize(&n, c->Size)) return r;
        uint8_t* block = static_cast<uint8_t*>(AllocVec(n, MEMF_ANY));
        if (!block) return KXERR_NOMEMORY;
        if (iffReadChunkBytes(Iff, block, n) != (long)n) {
            FreeVec(block);
            return KXERR_EOF;
        }
        // A repeated chunk replaces the plane read from the earlier one.
        if (Plane[slot]) FreeVec(Plane[slot]);
        Plane[slot] = block;
        PlaneSize[slot] = n;
        return KXERR_NONE;
    };
    iffSetStopChunks(Iff, kStops, kStopCount);
    // The first error is remembered and parsing goes on.
    uint32_t err = KXERR_NONE;
    // Because only the first error is kept, a later chunk cannot hide an earlier failure.
    auto note = [&](uint32_t code) {
        if (err == KXERR_NONE) err = code;
    };
    const Mode* mode = nullptr;
    uint32_t width = 0, height = 0;
    bool haveV = false;
    while (IffChunk* c = iffParse(Iff)) {
        // Empty chunks are skipped. An empty DATV therefore does not end the loop or set haveV.
        if (c->Size == 0) continue;
        const char* id = c->Id;
        if (iffIdIs(id, "YCHD")) {
            if (c->Size < 22) {
                note(KXERR_DECODE);
                continue;
            }
            // On a short read, mode stays as it was and the error is recorded.
            if (!iffReadRecord(Iff, Ychd, 22)) {
                note(KXERR_EOF);
                continue;
            }
            width = iffGet16(Ychd);
            height = iffGet16(Ychd + 2);
            // A second YCHD resets the mode. An unknown mode byte leaves mode null and records an
            // error.
            mode = nullptr;
            for (const Mode& m : kModes)
                if (Ychd[16] == m.Byte) mode = &m;
            if (!mode) {
                note(KXERR_FILEREQUIREMENTS);
                continue;
            }
            ModeNumber = mode->Number;
            SubFormatId = SubFormatIds[mode - kModes];
        } else if (iffIdIs(id, "DATY")) {
            note(takeChunk(kY, c));
        } else if (iffIdIs(id, "DATU")) {
            note(takeChunk(kU, c));
        } else if (iffIdIs(id, "DATA") || iffIdIs(id, "DATO")) {
            // With READ_ALPHA off, both alpha chunks are ignored.
            if (readAlpha) note(takeChunk(iffIdIs(id, "DATA") ? kData : kDato, c));
        } else if (iffIdIs(id, "DATV")) {
            haveV = true;
            note(takeChunk(kV, c));
            // DATV ends parsing: chunks after it are never read.
            break;
        } else if (iffIsMetaChunk(id)) {
            iffReadMetaChunk(this, Iff, c, true);
        }
    }
    // The checks run in this order: parse errors, then a missing YCHD, then a missing DATV.
    if (err != KXERR_NONE) return fail(err);
    if (!mode) return fail(KXERR_FILEREQUIREMENTS);
    if (!haveV) return fail(KXERR_NOVIEWABLEDATA);
    const bool chroma = mode->PerChroma != 0;
    // Grey modes need only luma. V's presence is covered by haveV and its size by the check below.
    if (!Plane[kY] || (chroma && !Plane[kU])) return fail(KXERR_NOVIEWABLEDATA);
    if (width == 0 || height == 0 || width % mode->Group != 0) return fail(KXERR_FILEREQUIREMENTS);

    // Every plane must hold what the picture reads of it.
    uint32_t dataSize, pixels;
    // The 3-byte product is checked for overflow, so width * height below cannot overflow either.
    if ((e = KXSUP_CheckSize(&dataSize, width, height, 3))) return fail(e);
    pixels = width * height;
    if (PlaneSize[kY] < pixels) return fail(KXERR_EOF);
    // For example, mode 422 at width 640 gives cw = 320 chroma bytes per row.
    const uint32_t cw = chroma ? width / mode->PerChroma : 0;
    if (chroma && (PlaneSize[kU] < (uint64_t)cw * height || PlaneSize[kV] < (uint64_t)cw * height)) return fail(KXERR_EOF);
    // DATA is used when present. DATO is used only when DATA is absent.
    const int alphaSlot = Plane[kData] ? kData : Plane[kDato] ? kDato : -1;
    if (alphaSlot >= 0 && PlaneSize[alphaSlot] < pixels) return fail(KXERR_EOF);

    if ((e = NewLoadedBuffer(1, dataSize, MEMF_ANY, ONEPLANE, width, height, 24))) return fail(e);
    KX_GfxBuffer* b = LoadedBuffer;
    // PixelBits takes the same value as ColorDepth, 24.
    b->PixelBits = b->ColorDepth;
    b->ViewMode = KXSUP_BestModeID(width, height, 24);
    if (alphaSlot >= 0) {
        // DATA is the map as it is; DATO (only without DATA) is converted in place.
        uint8_t* map = Plane[alphaSlot];
        // The map now belongs to the buffer. Clearing the slot keeps FreeWork from freeing it.
        Plane[alphaSlot] = nullptr;
        if (alphaSlot == kDato) {
            uint8_t lut[256];
            for (uint32_t m = 0; m < 256; ++m) lut[m] = fromVideoRange(m);
            // The conversion runs in place over exactly width * height bytes, which the size check
            // above guarantees.
            for (uint32_t i = 0; i < pixels; ++i) map[i] = lut[map[i]];
        }
        b->Version = 3;
        b->NativeDIPF = 0;
        b->AlphaType = KXALPHA_CHANNEL8;
        b->AlphaData = map;
    }
    for (uint32_t y = 0; y < height; ++y) {
        if ((y & 7) == 0) ReportProgress((uint32_t)((uint64_t)y * 100 / height));
        const uint8_t* yr = Plane[kY] + (uint64_t)y * width;
        uint8_t* out = b->Data + (uint64_t)y * width * 3;
        // With no chroma, the U and V planes are never read.
        if (!chroma) {
            greyRow(yr, width, out);
            continue;
        }
        const uint8_t* ur = Plane[kU] + (uint64_t)y * cw;
        const uint8_t* vr = Plane[kV] + (uint64_t)y * cw;
        switch (mode->PerChroma) {
            case 1: colourRow<1>(yr, ur, vr, width, out); break;
            case 2: colourRow<2>(yr, ur, vr, width, out); break;
            // Only mode 411 reaches the default case, with 4 pixels per pair.
            default: colourRow<4>(yr, ur, vr, width, out); break;
        }
    }
    // The planes are freed before FinishRead. The alpha map is not among them, having moved to the
    // buffer.
    FreeWork();
    FinishRead();
    return KXERR_NONE;
}
