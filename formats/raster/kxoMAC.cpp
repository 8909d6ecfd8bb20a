// kxoMAC: MacPaint documents (see kxoMAC.h).
#include "formats/raster/kxoMAC.h"
#include "formats/raster/kxpackbits.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

const uint32_t MAC_WIDTH = 576, MAC_HEIGHT = 720, MAC_ROW = MAC_WIDTH / 8;
const uint32_t DOCUMENT_HEADER = 512, MACBINARY_HEADER = 128;

struct BufferDeleter {
    void operator()(KX_GfxBuffer* b) const { KXSUP_FreeGfxBuffer(b); }
};
using BufferPtr = std::unique_ptr<KX_GfxBuffer, BufferDeleter>;

}  // namespace

kxoMAC::kxoMAC(KXClass* lib) {
    Lib = lib ? lib : _KXClass;
    ApplyRegistration("kxoMAC");
    BaseInit();
    InitWorkingFields();
    Configure(nullptr);
}

void kxoMAC::Reset() { FrameReset(); }

// A MacBinary header names the Macintosh file type at offset 65; a bare
// document begins with its 4-byte version (0 or 2), so only its name tells.
uint32_t kxoMAC::CheckFile(FILE* file, const char* name, int32_t mode) {
    if (mode != KXIO_FILE || !file) return 0;
    uint8_t h[69];
    const size_t n = KXF_PeekHead(file, h, sizeof(h));
    if (n == sizeof(h) && memcmp(h + 65, "PNTG", 4) == 0) return 1;
    return n >= 4 && h[0] == 0 && h[1] == 0 && h[2] == 0 && KXF_NameEndsWith(name, ".MAC") ? 1 : 0;
}

uint32_t kxoMAC::Load() {
    KXF_Log(this, 2, "mac", "MAC recognized\n");
    return KXF_Load(this, &kxoMAC::LoadBody);
}

uint32_t kxoMAC::LoadBody() {
    KXByteReader r(ReadFile);
    if (!r.ok()) return KXERR_EOF;
    // Bytes 1 and 2 of a MacBinary header hold the name's length and first
    // character; both are 0 in a document's version number.
    uint8_t head[DOCUMENT_HEADER + MACBINARY_HEADER] = {};
    r.some(head, sizeof(head));
    const bool macBinary = head[1] != 0 || head[2] != 0;
    KXF_Log(this, 2, "mac", macBinary ? "with header\n" : "without header\n");
    const uint64_t start = macBinary ? DOCUMENT_HEADER + MACBINARY_HEADER : DOCUMENT_HEADER;
    SubFormatId = SubFormatIds[0];

    KX_GfxBuffer* img = nullptr;
    uint32_t err = KXF_NewImage(&img, BITPLANE, MAC_WIDTH, MAC_HEIGHT, 1, 0, false);
    if (err != KXERR_NONE) return err;
    LoadedBuffer = img;
    memset(img->Palette, 0, sizeof(img->Palette));
    memset(img->Palette, 255, 3);  // 0 white, 1 black

    // The packed rows are decoded as they are read, so that no copy of the
    // file is held; trailing bytes (a resource fork) are not read. A file
    // that ends in its header leaves nothing.
    if (r.size() <= start) return KXERR_NOMEMORY;
    KXF_Log(this, 2, "mac", "reading...\n");
    if (!r.seek(start)) return KXERR_EOF;
    KXF_Log(this, 2, "mac", "decoding...\n");
    if ((err = UnpackStream(r, img->Data, MAC_WIDTH, MAC_HEIGHT, 1)) != KXERR_NONE) return err;
    return KXSUP_AddGfxBufferFlags(img, KXGFXF_GRAY, 1);
}

uint32_t kxoMAC::UnpackRows(const uint8_t* input, uint64_t size, uint8_t* data, uint32_t width, uint32_t height,
                            uint32_t planes) {
    KXByteReader r(input, (size_t)size);
    return UnpackStream(r, data, width, height, planes);
}

uint32_t kxoMAC::UnpackStream(KXByteReader& r, uint8_t* data, uint32_t width, uint32_t height, uint32_t planes) {
    const uint64_t rowBytes = ((uint64_t)width + 7) >> 3, planeBytes = rowBytes * height;
    // A packet never crosses the end of its row: one that would is damage.
    KXPackBits rows(KXPackBits::Past::Refuse);
    // The input passes through a window; before each row it holds what the
    // row's packets take at most (two bytes a byte) where the file has it.
    // Packets that go on longer (no-ops) wait in the decoder for the next
    // fill, so the window's size never decides a result.
    uint8_t window[8192];
    const size_t low = (size_t)std::min<uint64_t>(2 * rowBytes + 2, sizeof(window) / 2);
    size_t have = 0, at = 0;
    bool end = false;
    for (uint32_t i = 0; i < height; ++i) {
        KXF_RowProgress(this, i, height);
        for (uint32_t p = 0; p < planes; ++p) {
            uint8_t* out = data + i * rowBytes + p * planeBytes;
            size_t done = 0;
            for (;;) {
                if (have - at < low && !end) {
                    memmove(window, window + at, have - at);
                    have -= at;
                    at = 0;
                    const size_t got = r.some(window + have, sizeof(window) - have);
                    have += got;
                    end = got == 0 || r.remaining() == 0;
                }
                const KXPackBits::End e = rows.unpack(window + at, have - at, out + done, rowBytes - done);
                at += rows.read();
                done += rows.written();
                if (e == KXPackBits::End::Full) break;
                if (e == KXPackBits::End::Overrun) return KXERR_DECODE;
                if (end) return KXERR_EOF;
            }
        }
    }
    return KXERR_NONE;
}

// The chain from the picture to save to one bit of 576 x 720 with white at
// index 0 (*result); *owned holds the newest intermediate, which the caller
// frees.
uint32_t kxoMAC::Convert(KX_GfxBuffer** owned, const KX_GfxBuffer** result) {
    KX_GfxBuffer* current = SaveBuffer;
    auto step = [&](const char* className, std::initializer_list<std::pair<const char*, const char*>> keys) -> uint32_t {
        KX_GfxBuffer* next = nullptr;
        const uint32_t err = KXF_RunOperator(Lib, className, current, &next, keys);
        if (err != KXERR_NONE) return err;
        KXSUP_FreeGfxBuffer(*owned);
        *owned = current = next;
        return KXERR_NONE;
    };
    uint32_t err = KXERR_NONE;
    // The dither is decided on the picture as it came: the stretch and the
    // palette step may leave two colours of a deeper one (two light greys),
    // which the grey step alone would turn into black and white.
    const bool deeper = current->ColorDepth > 1;
    if (current->Width != MAC_WIDTH || current->Height != MAC_HEIGHT) {
        if ((err = step("kxpResize", {{"NEW_WIDTH", "576"}, {"NEW_HEIGHT", "720"}})) != KXERR_NONE) return err;
        if ((err = step("kxpOptimizePalette", {})) != KXERR_NONE) return err;
    }
    if (current->ColorDepth > 8) return KXERR_NO24BIT;
    // A one-colour picture is dithered too, so that it is written at its
    // brightness: black black, white white, a grey as a pattern.
    if (deeper || KXF_OneBitShowsOneBrightness(current)) {
        if ((err = step("kxpHilbertDither256", {})) != KXERR_NONE) return err;
    }
    if ((err = step("kxpExtractGrayScales", {{"COLORDEPTH", "1"}, {"SORTED8BIT", "DESCENDING"}})) != KXERR_NONE) return err;
    if (current->Type == ONEPLANE) {
        KX_GfxBuffer* planes = nullptr;
        err = KXSUP_OnePlaneToBitPlane8(current, &planes);
        if (err != KXERR_NONE) {
            KXSUP_FreeGfxBuffer(planes);
            return err;
        }
        if (!planes) return KXERR_NOMEMORY;
        KXSUP_FreeGfxBuffer(LoadedBuffer);
        LoadedBuffer = current = planes;
    }
    if (current->Type != BITPLANE || current->ColorDepth > 1 || !KXF_BufferIsConsistent(current)) return KXERR_FILEREQUIREMENTS;
    if (current->Width != MAC_WIDTH || current->Height != MAC_HEIGHT) return KXERR_SIZEMISMATCH;
    *result = current;
    return KXERR_NONE;
}

uint32_t kxoMAC::Save() {
    if (IOMode != KXIO_FILE || !SaveBuffer) return KXERR_NOTSUPPORTED;
    if (SaveBuffer->Type != ONEPLANE && SaveBuffer->Type != BITPLANE) return KXERR_NOTSUPPORTED;
    if (!KXF_BufferIsConsistent(SaveBuffer)) return KXERR_INTERNALACCESS;
    // The operators run before the file is opened, so a refusal leaves the
    // old file as it was.
    KX_GfxBuffer* owned = nullptr;
    const KX_GfxBuffer* pic = nullptr;
    uint32_t err = Convert(&owned, &pic);
    BufferPtr intermediate(owned);
    if (err != KXERR_NONE) return err;

    KXSafeFile sf;
    if ((err = KXF_OpenSave(this, &sf)) != KXERR_NONE) return err;
    KXByteWriter w(WriteFile);
    w.zeros(DOCUMENT_HEADER);
    // Every row as one literal run of 72 bytes.
    for (uint32_t i = 0; i < MAC_HEIGHT && w.ok(); ++i) {
        KXF_RowProgress(this, i, MAC_HEIGHT);
        w.u8(MAC_ROW - 1);
        w.bytes(pic->Data + (uint64_t)i * pic->BytesPerLine, MAC_ROW);
    }
    return KXF_EndSave(this, &sf, w.ok() ? KXERR_NONE : KXERR_IO);
}
