// kxoKGX: reads and writes KGX files (see kxoKGX.h): bit planes of 1-8
// bits, chunky 8-bit, 24-bit and 48-bit pixels, with an 8- or 16-bit alpha
// value per pixel. Relies on zlib (compress2/uncompress), the
// graphics-buffer helpers and the safe save. Refuses "PP20" and "XPK" data,
// storage kinds that do not match the depth, and data whose length differs
// from what the header promises.
#include "formats/iff/kxoKGX.h"

#include <zlib.h>

#include <cstring>

#include "core/asciicase.h"

namespace {
// The fixed header runs to the end of a 768-byte palette stored at offset 54 (54 + 768 = 822).
// Save writes this value at offset 20 as the data offset, and Load seeks to whatever offset it
// finds there.
const uint32_t kHeaderSize = 822;
// Each magic is compared over its first 17 bytes. Save copies all 18, so the terminating NUL also
// lands in the header.
const char kMagicNew[] = "KGX Graphics File";
const char kMagicOld[] = "KXG Graphics File";

// Packs `pixels` pixels of four SB-byte samples in place to three samples,
// the fourth to map (when not null).
template <uint32_t SB>
void splitFourth(uint8_t* data, uint64_t pixels, uint8_t* map) {
    // Moves each pixel's first three samples down in place. With SB = 1, pixel 1 moves bytes 4..6
    // to 3..5; the ranges overlap, hence memmove. The fourth sample (byte 7) is saved first and
    // lies beyond the destination.
    uint8_t* d = data;
    const uint8_t* s = data;
    for (uint64_t i = 0; i < pixels; ++i, s += 4 * SB, d += 3 * SB) {
        uint8_t a[SB];
        memcpy(a, s + 3 * SB, SB);
        memmove(d, s, 3 * SB);
        if (map) memcpy(map + i * SB, a, SB);
    }
}
}  // namespace

// The block is "LZ77", the unpacked length n, then a zlib stream. On success the caller owns
// *block and frees it with FreeVec; on failure *block stays null and *size zero.
uint32_t writeKgxLz77(const uint8_t* data, uint32_t n, int level, uint8_t** block, uint32_t* size) {
    *block = nullptr;
    *size = 0;
    // compressBound: enough room for any input, a single pixel included.
    uLong bound = compressBound(n);
    uint32_t room;
    // Eight extra bytes hold the tag and length. The checked helper fails when the total does not
    // fit in 32 bits.
    if (!KXSUP_CheckedSize(&room, (uint64_t)bound + 8)) return KXERR_NOMEMORY;
    uint8_t* out = static_cast<uint8_t*>(AllocVec(room, MEMF_ANY));
    if (!out) return KXERR_NOMEMORY;
    memcpy(out, "LZ77", 4);
    iffPut32(out + 4, n);
    // compress2 takes the room available here and replaces it with the packed length, which then
    // gets the 8 header bytes added.
    uLongf packed = bound;
    if (compress2(out + 8, &packed, data, n, level) != Z_OK) {
        FreeVec(out);
        return KXERR_ENCODE;
    }
    *block = out;
    *size = (uint32_t)(packed + 8);
    return KXERR_NONE;
}

// The stored length must equal what the header implies. The plausibility test bounds it against
// the packed size before any memory is taken.
uint32_t readKgxLz77(const uint8_t* block, uint32_t blockSize, uint32_t expected, uint8_t** data, uint32_t* size) {
    *data = nullptr;
    *size = 0;
    if (blockSize < 8) return KXERR_DECODE;
    const uint32_t n = iffGet32(block + 4);
    // Checked before anything is allocated.
    if (n != expected || !iffPlausibleUnpackedLength(n, blockSize - 8)) return KXERR_DECODE;
    // A zero length still allocates one byte, so a null result means only that memory is short.
    uint8_t* out = static_cast<uint8_t*>(AllocVec(n ? n : 1, MEMF_ANY));
    if (!out) return KXERR_NOMEMORY;
    uLongf got = n;
    // A stream longer than n fails here. One that ends early succeeds with got < n, which Load
    // catches by comparing size with expected.
    if (uncompress(out, &got, block + 8, blockSize - 8) != Z_OK) {
        FreeVec(out);
        return KXERR_DECODE;
    }
    *data = out;
    *size = (uint32_t)got;
    return KXERR_NONE;
}

// InitOwn runs before Configure so both owned pointers start null.
kxoKGX::kxoKGX(KXClass* lib) : KXIffModule(lib, "kxoKGX", ".KGX", "") {
    InitOwn();
    Configure(nullptr);
}

void kxoKGX::InitOwn() {
    Header = nullptr;
    Interleaved = nullptr;
}

// After freeing, InitOwn nulls the pointers so a second Reset or a later Save cannot free them
// again.
void kxoKGX::Reset() {
    ReleaseFrame();
    FrameReset();
    if (Header) FreeVec(Header);
    if (Interleaved) FreeVec(Interleaved);
    InitOwn();
}

// Only real files are probed. The magic test here is case-sensitive, while Load ignores ASCII
// case.
uint32_t kxoKGX::CheckFile(FILE* file, const char* /*name*/, int32_t mode) {
    if (mode != KXIO_FILE || !file) return 0;
    uint8_t head[18];
    if (!iffReadHead(file, head, 18)) return 0;
    return memcmp(head, kMagicOld, 17) == 0 || memcmp(head, kMagicNew, 17) == 0 ? 1 : 0;
}

uint32_t kxoKGX::Save() {
    if (IOMode != KXIO_FILE) return KXERR_NOTSUPPORTED;
    KX_GfxBuffer* buf = SaveBuffer;
    if (!buf || (buf->Type != BITPLANE && buf->Type != ONEPLANE)) return KXERR_NOTSUPPORTED;
    const uint32_t depth = buf->ColorDepth, width = buf->Width, height = buf->Height;
    if (!((depth >= 1 && depth <= 8) || depth == 24 || depth == 48)) return KXERR_FILEREQUIREMENTS;
    if (width == 0 || height == 0 || !buf->Data) return KXERR_FILEREQUIREMENTS;
    if (Interleaved) {
        FreeVec(Interleaved);
        Interleaved = nullptr;
    }

    uint32_t storage, planes, imageSize;
    uint64_t bytesPerRow;
    if (buf->Type == BITPLANE) {
        // Bit-plane rows must cover the width in bits; for example, width 17 needs at least 3
        // bytes per row.
        if (depth > 8 || buf->BytesPerLine < (width + 7ull) / 8) return KXERR_FILEREQUIREMENTS;
        storage = 1;
        planes = depth;
        bytesPerRow = buf->BytesPerLine;
        // Planes are stored one after another, so the image is bytesPerRow × height × depth bytes.
        if (!KXSUP_CheckedSize(&imageSize, bytesPerRow, height, depth)) return KXERR_FILEREQUIREMENTS;
    } else {
        if (!((depth <= 8 && buf->PixelBits == 8) || (depth == 24 && buf->PixelBits == 24) || (depth == 48 && buf->PixelBits == 48)))
            return KXERR_FILEREQUIREMENTS;
        storage = buf->PixelBits;
        planes = 1;
        // A chunky row is whole bytes per pixel times the width; for example, 24-bit and width 100
        // gives 300 bytes.
        bytesPerRow = (uint64_t)storage / 8 * width;
        if (!KXSUP_CheckedSize(&imageSize, bytesPerRow, height)) return KXERR_FILEREQUIREMENTS;
    }
    if (buf->BufferSize < imageSize) return KXERR_FILEREQUIREMENTS;

    if (depth == 48) {
        // The caller's buffer itself is turned big-endian before its samples are written.
        uint32_t e = KXSUP_ConvertGfxBufferEndianess(buf, KXENDIAN_BIG);
        if (e != KXERR_NONE) return e;
    }

    uint32_t fileDepth = depth;
    const uint8_t* body = buf->Data;
    uint32_t bodySize = imageSize;
    if (buf->Type == ONEPLANE && depth > 8) {
        // R,G,B(,A) with the alpha behind the samples, 48-bit big-endian by now.
        uint32_t e = WeaveAlpha(buf, false, KXERR_FILEREQUIREMENTS, &Interleaved, &bodySize);
        if (e != KXERR_NONE) return e;
        if (Interleaved) {
            // Depth and storage both become 32 or 64. Load relies on depth equal to storage to
            // tell a real alpha channel from padding.
            storage = fileDepth = depth == 24 ? 32 : 64;
            bytesPerRow = (uint64_t)storage / 8 * width;
            body = Interleaved;
        }
    }
    // The row length has to fit the 32-bit header field.
    if (bytesPerRow > 0xFFFFFFFFu) return KXERR_FILEREQUIREMENTS;

    // The header buffer is kept between calls and cleared each time, so stale fields never leak
    // into a new file.
    if (!Header) Header = static_cast<uint8_t*>(AllocVec(kHeaderSize, MEMF_CLEAR));
    if (!Header) return KXERR_NOMEMORY;
    memset(Header, 0, kHeaderSize);
    // Sub-format 0 writes the old magic unpacked, 2 the new magic unpacked, and any other the new
    // magic with an LZ77 body.
    const bool oldStyle = SelectedSubFormat == SubFormatIds[0];
    memcpy(Header, oldStyle ? kMagicOld : kMagicNew, 18);
    iffPut16(Header + 18, 1);
    iffPut32(Header + 20, kHeaderSize);
    iffPut32(Header + 32, width);
    iffPut32(Header + 36, height);
    iffPut32(Header + 40, fileDepth);
    iffPut32(Header + 44, buf->ViewMode);
    Header[48] = (uint8_t)storage;
    Header[49] = (uint8_t)planes;
    iffPut32(Header + 50, (uint32_t)bytesPerRow);
    memcpy(Header + 54, buf->Palette, 768);

    // Packing comes before the file is opened: a failed save leaves the
    // old file and no half-written one.
    uint8_t* packed = nullptr;
    uint32_t packedSize = 0;
    if (!oldStyle && SelectedSubFormat != SubFormatIds[2]) {
        long level = KeyNumber("Z_COMPRESSION", 6);
        // The unsigned cast sends negative levels above 9 as well; for example, -1 falls back to
        // 6.
        if ((unsigned long)level > 9) level = 6;
        uint32_t e = writeKgxLz77(body, bodySize, (int)level, &packed, &packedSize);
        if (e != KXERR_NONE) return e;
        body = packed;
        bodySize = packedSize;
    }

    // An empty or missing name, or a failed safe open, ends the save before anything is written.
    if (!SaveName || !*SaveName || !KXSUP_SafeOpen(&Safe, SaveName)) {
        if (packed) FreeVec(packed);
        return KXERR_NODESTFILE;
    }
    SafeOpenNow = true;
    // SafeOpenNow is true only while the file is being written.
    bool ok = amWrite(Safe.File, Header, kHeaderSize) == (long)kHeaderSize;
    ReportProgress(30);
    if (packed) ReportProgress(70);
    // An empty body skips the write rather than writing zero bytes.
    if (ok && bodySize) ok = amWrite(Safe.File, body, bodySize) == (long)bodySize;
    if (packed) FreeVec(packed);
    ReportProgress(100);
    SafeOpenNow = false;
    uint32_t r = KXSUP_SafeCommit(&Safe, ok);
    // Any write or commit failure is reported as KXERR_IO.
    return ok && r == KXERR_NONE ? KXERR_NONE : KXERR_IO;
}

uint32_t kxoKGX::Load() {
    // A buffer from an earlier load is freed first, so a failed load leaves LoadedBuffer null.
    if (LoadedBuffer) {
        KXSUP_FreeGfxBuffer(LoadedBuffer);
        LoadedBuffer = nullptr;
    }
    if (!Header) Header = static_cast<uint8_t*>(AllocVec(kHeaderSize, MEMF_CLEAR));
    if (!Header) return KXERR_NOMEMORY;
    memset(Header, 0, kHeaderSize);
    if (ReadFile) amClose(ReadFile);
    ReadFile = amOpen(ReadName, "rb");
    if (!ReadFile) return KXERR_FILENOTFOUND;
    amSetVBuf(ReadFile, nullptr, _IOFBF, 1024);
    uint8_t* data = nullptr;
    // Every error path goes through this lambda, which frees any body read so far and closes the
    // file.
    auto fail = [&](uint32_t code) {
        if (data) FreeVec(data);
        amClose(ReadFile);
        ReadFile = nullptr;
        return code;
    };
    // The magic decides first: a short file of another kind is unknown,
    // a short KGX file is damaged.
    const long got = amFRead(ReadFile, Header, 1, kHeaderSize);

    bool oldStyle;
    if (KXSUP_AsciiCaseCompareN(reinterpret_cast<char*>(Header), kMagicOld, 17) == 0)
        oldStyle = true;
    else if (KXSUP_AsciiCaseCompareN(reinterpret_cast<char*>(Header), kMagicNew, 17) == 0)
        oldStyle = false;
    else
        return fail(KXERR_UNKNOWNFORMAT);
    if (got != (long)kHeaderSize) return fail(KXERR_DECODE);

    const uint32_t offset = iffGet32(Header + 20), width = iffGet32(Header + 32), height = iffGet32(Header + 36);
    const uint32_t depth = iffGet32(Header + 40), viewMode = iffGet32(Header + 44);
    const uint32_t storage = Header[48], bytesPerRow = iffGet32(Header + 50);
    // Depths 32 and 64 occur only in files that Save wrote with alpha woven in.
    if (!((depth >= 1 && depth <= 8) || depth == 24 || depth == 32 || depth == 48 || depth == 64)) return fail(KXERR_FILEREQUIREMENTS);
    if (width == 0 || height == 0) return fail(KXERR_FILEREQUIREMENTS);
    // The storage kind must agree with the depth, and bit-plane rows must
    // hold the width, before any size is formed from them.
    bool storageOk;
    switch (storage) {
        // The same width rule as Save: width 17 needs at least 3 bytes per plane row.
        case 1: storageOk = depth <= 8 && bytesPerRow >= (width + 7ull) / 8; break;
        case 8: storageOk = depth <= 8; break;
        case 24: storageOk = depth == 24; break;
        case 32: storageOk = depth == 24 || depth == 32; break;
        case 48: storageOk = depth == 48; break;
        case 64: storageOk = depth == 48 || depth == 64; break;
        default: storageOk = false;
    }
    if (!storageOk) return fail(KXERR_FILEREQUIREMENTS);
    uint32_t expected;
    // 15 beyond 32 bits, 3 beyond the library's size limit.
    const uint32_t sized = storage == 1 ? KXSUP_CheckSize(&expected, bytesPerRow, height, depth) : KXSUP_CheckSize(&expected, storage / 8, width, height);
    if (sized) return fail(sized);

    // The file length comes from seeking to the end; an offset past it means the header is
    // damaged.
    if (amSeek(ReadFile, 0, SEEK_END) < 0) return fail(KXERR_DECODE);
    const long fileSize = amSeek(ReadFile, 0, SEEK_CUR);
    if (fileSize < 0 || (int64_t)offset > (int64_t)fileSize) return fail(KXERR_DECODE);
    const uint64_t dataSize = (uint64_t)fileSize - offset;
    uint8_t tag[4] = {};
    if (amSeek(ReadFile, (long)offset, SEEK_SET) < 0) return fail(KXERR_DECODE);
    // A body shorter than 4 bytes leaves the tag zeroed. It then falls to the unpacked branch,
    // where the length test rejects it, since expected is at least 1.
    if (dataSize >= 4 && amRead(ReadFile, tag, 4) != 4) return fail(KXERR_DECODE);
    // Returns to the body's start after peeking at the tag, so the full body, tag included, is
    // read next.
    amSeek(ReadFile, (long)offset, SEEK_SET);

    uint32_t size = expected;
    // "PP20" is refused in either style, but "XPK" only under the old magic.
    if (memcmp(tag, "PP20", 4) == 0 || (oldStyle && memcmp(tag, "XPK", 3) == 0)) {
        if (Log) Log->Log(1, "%-16s: %s\n", "kgx", "Subtype: old-style (XPK)");
        return fail(KXERR_FILEREQUIREMENTS);
    } else if (!oldStyle && memcmp(tag, "LZ77", 4) == 0) {
        if (Log) Log->Log(1, "%-16s: %s\n", "kgx", "Subtype: compressed (LZ77)");
        SubFormatId = 1;
        // The LZ77 reader takes a 32-bit block size.
        if (dataSize > 0xFFFFFFFFu) return fail(KXERR_DECODE);
        data = static_cast<uint8_t*>(AllocVec((size_t)dataSize, MEMF_ANY));
        if (!data) return fail(KXERR_NOMEMORY);
        if (amRead(ReadFile, data, (size_t)dataSize) != (long)dataSize) return fail(KXERR_DECODE);
        uint8_t* unpacked = nullptr;
        // The packed copy is freed and data is replaced by the unpacked result, which is null on
        // failure, so fail frees nothing twice.
        uint32_t e = readKgxLz77(data, (uint32_t)dataSize, expected, &unpacked, &size);
        FreeVec(data);
        data = unpacked;
        if (e != KXERR_NONE) return fail(e);
        if (size != expected) return fail(KXERR_DECODE);
    } else {
        if (Log) Log->Log(1, "%-16s: %s\n", "kgx", "Subtype: uncompressed");
        SubFormatId = oldStyle ? 0 : 2;
        if (dataSize != expected) return fail(KXERR_DECODE);
        data = static_cast<uint8_t*>(AllocVec(expected, MEMF_ANY));
        if (!data) return fail(KXERR_NOMEMORY);
        if (amRead(ReadFile, data, expected) != (long)expected) return fail(KXERR_DECODE);
    }
    // The old magic always reports sub-format 0, whatever body branch ran.
    if (oldStyle) SubFormatId = 0;
    if (Log) Log->Log(1, "%-16s: %s\n", "kgx", "Decoding...");
    ReportProgress(80);

    KX_GfxBuffer* b = nullptr;
    uint32_t e = KXSUP_AllocGfxBuffer(&b, 1, 0, MEMF_CLEAR);
    if (e != KXERR_NONE || !b) return fail(e != KXERR_NONE ? e : KXERR_NOMEMORY);
    b->Version = 1;
    if (storage == 1) {
        b->Type = BITPLANE;
        b->BytesPerLine = bytesPerRow;
    } else {
        b->Type = ONEPLANE;
        b->PixelBits = storage;
    }
    b->Width = width;
    b->Height = height;
    b->ColorDepth = depth;
    b->ViewMode = viewMode;
    KXSUP_SetGfxBufferModeFlags(b);
    // The body now belongs to the buffer. Nulling data keeps it from being freed twice.
    b->Data = data;
    b->BufferSize = size;
    data = nullptr;
    memcpy(b->Palette, Header + 54, 768);
    LoadedBuffer = b;

    const uint64_t pixels = (uint64_t)width * height;
    if (storage == 32 || storage == 64) {
        // Four samples a pixel, packed in place to three; the fourth goes to
        // the alpha map when the picture has one (else, or without memory
        // for the map, it is dropped).
        const uint32_t sb = storage / 32;
        // When depth equals storage the fourth sample is alpha; when depth is 24 or 48 it is
        // padding and is discarded. For example, storage 32 with 10 pixels gives a 10-byte map and
        // shrinks the buffer to 30 bytes.
        uint8_t* map = depth == storage ? static_cast<uint8_t*>(AllocVec((size_t)(pixels * sb), MEMF_ANY)) : nullptr;
        if (sb == 2)
            splitFourth<2>(b->Data, pixels, map);
        else
            splitFourth<1>(b->Data, pixels, map);
        b->BufferSize = (uint32_t)(pixels * 3 * sb);
        b->ColorDepth = 24 * sb;
        b->PixelBits = 24 * sb;
        if (map) {
            b->Version = 3;
            b->AlphaType = sb == 2 ? KXALPHA_CHANNEL16 : KXALPHA_CHANNEL8;
            b->AlphaData = map;
        }
    }
    // Samples (and a 16-bit alpha map) stay big-endian as stored.
    if (b->ColorDepth == 48) KXSUP_SetGfxBufferEndianess(b, KXGFXF_MM);
    // On success the file is closed here, because fail is not reached.
    amClose(ReadFile);
    ReadFile = nullptr;
    return KXERR_NONE;
}
