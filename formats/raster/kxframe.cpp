// kxframe: the shared part of the raster format modules (see kxframe.h).
#include "formats/raster/kxframe.h"

#include <stdio_ext.h>

#include <cstring>
#include <memory>

#include "core/asciicase.h"
#include "core/catalogue.h"
#include "core/cnumbers.h"
#include "core/operator.h"

// ---- KXByteReader -------------------------------------------------------------

KXByteReader::KXByteReader(FILE* file) : File(file) {
    if (!file) {
        Ok = false;
        return;
    }
    // The reader starts at the stream's current position: the length is found by seeking to the
    // end and then returning to that position, so a module can hand over a stream that has already
    // been read past a header.
    long here = ftell(file);
    if (here < 0 || fseek(file, 0, SEEK_END) != 0) {
        Ok = false;
        return;
    }
    long end = ftell(file);
    if (end < 0 || fseek(file, here, SEEK_SET) != 0) {
        Ok = false;
        return;
    }
    // Size is the whole stream's length, not the part after here, so tell() and seek() use
    // positions counted from the file's start.
    Size = (uint64_t)end;
    Pos = (uint64_t)here;
}

// A null block gives Size 0, so every later read of one or more bytes comes up short and fails the
// reader.
KXByteReader::KXByteReader(const uint8_t* data, size_t size) : Data(data), Size(data ? size : 0) {}

// Copies at most what is left before Size; for a stream, fread can return fewer bytes, and Pos
// advances only by the count actually read.
size_t KXByteReader::some(void* destination, size_t length) {
    if (!Ok || length == 0) return 0;
    uint64_t left = remaining();
    size_t n = length < left ? length : (size_t)left;
    if (n == 0) return 0;
    if (Data) {
        memcpy(destination, Data + Pos, n);
    } else {
        n = fread(destination, 1, n, File);
    }
    Pos += n;
    return n;
}

bool KXByteReader::bytes(void* destination, size_t length) {
    if (!Ok) return false;
    // Any short read, including a read past Size, fails the reader for good; a later read returns
    // false even if bytes are left.
    if (some(destination, length) != length) Ok = false;
    return Ok;
}

uint8_t KXByteReader::u8() {
    uint8_t b[1] = {0};
    // The buffer is zeroed so a failed read still returns 0; the wider readers below return 0
    // explicitly instead.
    return bytes(b, 1) ? b[0] : 0;
}

uint16_t KXByteReader::le16() {
    uint8_t b[2];
    // Bytes are combined with shifts, so the result is the same on any host byte order: bytes 0x34
    // 0x12 give 0x1234.
    return bytes(b, 2) ? (uint16_t)(b[0] | b[1] << 8) : 0;
}

uint16_t KXByteReader::be16() {
    uint8_t b[2];
    return bytes(b, 2) ? (uint16_t)(b[0] << 8 | b[1]) : 0;
}

uint32_t KXByteReader::le32() {
    uint8_t b[4];
    return bytes(b, 4) ? (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24 : 0;
}

uint32_t KXByteReader::be32() {
    uint8_t b[4];
    return bytes(b, 4) ? (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | (uint32_t)b[3] : 0;
}

uint64_t KXByteReader::le64() {
    // If the first half fails, the second read returns 0 as well, and Ok is checked once for both
    // halves.
    uint64_t lo = le32();
    uint64_t hi = le32();
    return Ok ? lo | hi << 32 : 0;
}

uint64_t KXByteReader::be64() {
    uint64_t hi = be32();
    uint64_t lo = be32();
    return Ok ? lo | hi << 32 : 0;
}

bool KXByteReader::seek(uint64_t position) {
    if (!Ok) return false;
    // A position equal to Size is allowed (the end itself); anything past it fails.
    if (position > Size) return Ok = false;
    // A short forward step in a stream is read through instead of sought (see readThroughLimit); a
    // backward step, or a step longer than one buffer, takes the fseek path.
    if (File && position >= Pos && position - Pos <= readThroughLimit()) return passOver(position - Pos);
    // Block readers only move Pos; a stream is sought as well, so Pos and the stream's real
    // position stay in step.
    if (File && fseek(File, (long)position, SEEK_SET) != 0) return Ok = false;
    Pos = position;
    return true;
}

// stdio's fseek asks the kernel for the new position on every call, even
// when the target already sits in its buffer, so a reader stepping over
// many small blocks (GIF sub-blocks, chunk padding) pays one system call per
// block. A step of at most one buffer is read through instead: the bytes
// are mostly in the buffer already, and a refill costs no more than the
// refill a seek would have caused on the next read.
uint64_t KXByteReader::readThroughLimit() const {
    // __fbufsize is a glibc extension that gives the stream's buffer size; a size of 0 or 1 gives
    // a limit of 0, so only a zero-length step reads through.
    const size_t buffer = __fbufsize(File);
    return buffer > 1 ? buffer : 0;
}

bool KXByteReader::passOver(uint64_t count) {
    // The skipped bytes go through a 4096-byte stack buffer in pieces: a step of 10000 reads 4096,
    // 4096 and 1808 bytes.
    uint8_t scratch[4096];
    while (count > 0) {
        const size_t n = count < sizeof(scratch) ? (size_t)count : sizeof(scratch);
        if (fread(scratch, 1, n, File) != n) return Ok = false;
        Pos += n;
        count -= n;
    }
    return true;
}

bool KXByteReader::skip(uint64_t count) {
    if (!Ok) return false;
    // Checking against remaining() first keeps Pos + count from overflowing before seek compares
    // it with Size.
    if (count > remaining()) return Ok = false;
    return seek(Pos + count);
}

int KXByteReader::next() {
    // Running past the end returns -1 but leaves Ok true, so a text parser can stop at the end of
    // the file without failing the reader.
    if (!Ok || Pos >= Size) return -1;
    if (Data) return Data[Pos++];
    int c = fgetc(File);
    // A stream that ends before the measured Size also gives -1, and Pos stays where it was.
    if (c == EOF) return -1;
    ++Pos;
    return c;
}

// ---- KXByteWriter -------------------------------------------------------------

void KXByteWriter::bytes(const void* data, size_t length) {
    if (!Ok || length == 0) return;
    // Count grows only by whole successful writes; after the first failure nothing more is written
    // or counted.
    if (fwrite(data, 1, length, File) != length) {
        Ok = false;
        return;
    }
    Count += length;
}

void KXByteWriter::u8(uint8_t v) { bytes(&v, 1); }

void KXByteWriter::le16(uint16_t v) {
    uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
    bytes(b, 2);
}

void KXByteWriter::be16(uint16_t v) {
    uint8_t b[2] = {(uint8_t)(v >> 8), (uint8_t)v};
    bytes(b, 2);
}

void KXByteWriter::le32(uint32_t v) {
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    bytes(b, 4);
}

void KXByteWriter::be32(uint32_t v) {
    uint8_t b[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
    bytes(b, 4);
}

void KXByteWriter::zeros(size_t length) {
    // Zeros come from one static block of 256 bytes: 600 bytes go out as 256, 256 and 88, and the
    // loop stops at the first failed write.
    static const uint8_t z[256] = {};
    while (Ok && length) {
        size_t n = length < sizeof(z) ? length : sizeof(z);
        bytes(z, n);
        length -= n;
    }
}

void KXByteWriter::text(const char* s) {
    if (s) bytes(s, strlen(s));
}

void KXByteWriter::printf(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    // File bytes: "0.5", never the locale's "0,5".
    int n = KXSUP_CFormatV(line, sizeof(line), format, args);
    va_end(args);
    // A line that is truncated to fit the 512-byte buffer fails the writer rather than writing
    // part of it; a negative return does the same.
    if (n < 0 || (size_t)n >= sizeof(line)) {
        Ok = false;
        return;
    }
    bytes(line, (size_t)n);
}

// ---- what a file can hold -----------------------------------------------------

bool KXF_FileCanHold(KXByteReader& r, uint64_t bytes) { return r.remaining() >= bytes; }

uint64_t KXF_LeastBitCodedBytes(uint64_t units, uint32_t bitsPerUnit) {
    // Zero bits per unit means the units need no coded bytes at all.
    if (bitsPerUnit == 0) return 0;
    // This guard keeps units x bitsPerUnit + 7 from overflowing; past the limit the answer
    // saturates at UINT64_MAX / 8.
    if (units > (UINT64_MAX - 7) / bitsPerUnit) return UINT64_MAX / 8;
    // Rounds up to whole bytes: 100 one-bit units need (100 + 7) / 8 = 13 bytes.
    return (units * bitsPerUnit + 7) / 8;
}

uint64_t KXF_LeastRunLengthBytes(uint64_t units, uint32_t longestRun, uint32_t packetBytes) {
    // A byte of the code gives at most longestRun / packetBytes units (a
    // literal one), so the code has at least units x packetBytes / longestRun.
    if (longestRun <= packetBytes) return units;
    // Whole runs and the rest are split to avoid units x packetBytes overflowing: PCX with 130
    // units gives 2 x 2 + (4 x 2 + 62) / 63 = 5 bytes.
    const uint64_t whole = units / longestRun, rest = units % longestRun;
    return whole * packetBytes + (rest * packetBytes + longestRun - 1) / longestRun;
}

uint64_t KXF_LeastLzwBytes(uint64_t units, uint32_t codeBits, uint32_t longestString) {
    if (units == 0) return 0;
    if (longestString == 0) longestString = 1;
    // A zero table size counts as 1, so each code then gives at most one unit.
    const uint64_t most = longestString;
    // While strings still grow, k codes give at most k (k + 1) / 2 units.
    const uint64_t growing = most * (most + 1) / 2;
    uint64_t codes;
    // The binary search finds the largest k with k (k + 1) / 2 below units, and then takes one
    // more: for 10 units, k = 3 (6 < 10), so 4 codes, because 1 + 2 + 3 + 4 = 10.
    if (units <= growing) {
        // The least k with k (k + 1) / 2 >= units (k < 2^32 here).
        uint64_t k = 0;
        for (uint64_t step = uint64_t(1) << 31; step; step >>= 1)
            if ((k + step) * (k + step + 1) / 2 < units) k += step;
        codes = k + 1;
    } else {
        // After the strings stop growing, each code adds at most most units: with longestString 4
        // and 20 units, growing is 10 and codes is 4 + (10 + 3) / 4 = 7.
        codes = most + (units - growing + most - 1) / most;
    }
    return KXF_LeastBitCodedBytes(codes, codeBits);
}

// ---- data that end early ------------------------------------------------------

void KXF_DataEndedEarly(KXObject* o, const char* tag) {
    if (!o) return;
    // Only the warning is set; the error code a load returns is unchanged, so the picture it has
    // is kept.
    o->LoadWarning = KXERR_EOF;
    if (tag) KXF_Log(o, 2, tag, "%s\n", "the data ends early: the picture is incomplete");
}

// ---- image records ------------------------------------------------------------

uint32_t KXF_NewImage(KX_GfxBuffer** out, uint32_t type, uint32_t width, uint32_t height, uint32_t depth, uint32_t pixelBits,
                      bool clear, size_t slack) {
    if (!out) return KXERR_INTERNALACCESS;
    *out = nullptr;
    // Zero width or height is rejected before any size is formed.
    if (width == 0 || height == 0) return KXERR_FILEREQUIREMENTS;
    uint32_t size = 0, bytesPerLine = 0, err;
    if (type == BITPLANE) {
        if (depth < 1 || depth > 8) return KXERR_FILEREQUIREMENTS;
        // A bit plane row holds eight pixels a byte, rounded up: a width of 10 gives 2 bytes a
        // line.
        bytesPerLine = (uint32_t)(((uint64_t)width + 7) / 8);
        err = KXSUP_CheckSize(&size, bytesPerLine, height, depth);
        // PixelBits is 0 for a bit plane record, whatever the caller passed in.
        pixelBits = 0;
    } else {
        if (pixelBits != 8 && pixelBits != 24 && pixelBits != 48) return KXERR_FILEREQUIREMENTS;
        err = KXSUP_CheckSize(&size, width, height, pixelBits / 8);
    }
    // 15 beyond 32 bits, 3 beyond the size limit: before anything is allocated.
    if (err) return err;
    // Checked separately because the allocation below asks for size + slack in one block.
    if ((uint64_t)size + slack > 0xFFFFFFFFull) return KXERR_FILEREQUIREMENTS;
    auto* b = static_cast<KX_GfxBuffer*>(AllocVec(sizeof(KX_GfxBuffer), MEMF_CLEAR));
    if (!b) return KXERR_NOMEMORY;
    b->Data = static_cast<uint8_t*>(AllocVec(size + slack, clear ? MEMF_CLEAR : MEMF_ANY));
    if (!b->Data) {
        // The record is freed if its data cannot be allocated, so on failure *out stays null and
        // nothing is left behind.
        FreeVec(b);
        return KXERR_NOMEMORY;
    }
    b->Version = 1;
    b->Type = type;
    b->Width = width;
    b->Height = height;
    b->ColorDepth = depth;
    b->ViewMode = KXSUP_BestModeID(width, height, depth);
    b->BytesPerLine = bytesPerLine;
    b->PixelBits = pixelBits;
    b->BufferSize = size;
    *out = b;
    return KXERR_NONE;
}

uint32_t KXF_AttachAlpha8(KX_GfxBuffer* image) {
    if (!image) return KXERR_INTERNALACCESS;
    uint32_t size = 0;
    // The map has one byte for each pixel, and its size is checked the same way as the pixel
    // data's.
    if (uint32_t err = KXSUP_CheckSize(&size, image->Width, image->Height)) return err;
    if (size == 0) return KXERR_FILEREQUIREMENTS;
    void* map = AllocVec(size, MEMF_CLEAR);
    if (!map) return KXERR_NOMEMORY;
    // The map is allocated before the record changes, so a failure leaves the record as it was; an
    // older record is raised to version 3 with its alpha fields set to empty first.
    if (image->Version < 3) {
        image->Version = 3;
        image->AlphaType = KXALPHA_NONE;
        image->AlphaData = nullptr;
    }
    image->AlphaType = KXALPHA_CHANNEL8;
    image->AlphaData = map;
    return KXERR_NONE;
}

bool KXF_BufferIsConsistent(const KX_GfxBuffer* b) {
    if (!b || !b->Data || b->Width == 0 || b->Height == 0) return false;
    uint32_t need = 0;
    if (b->Type == BITPLANE) {
        if (b->ColorDepth < 1 || b->ColorDepth > 8) return false;
        // A BytesPerLine larger than the packed width is allowed, since a row may be padded.
        if ((uint64_t)b->BytesPerLine < ((uint64_t)b->Width + 7) / 8) return false;
        if (!KXSUP_CheckedSize(&need, b->BytesPerLine, b->Height, b->ColorDepth)) return false;
    } else if (b->Type == ONEPLANE) {
        if (b->PixelBits != 8 && b->PixelBits != 24 && b->PixelBits != 48) return false;
        if (!KXSUP_CheckedSize(&need, b->Width, b->Height, b->PixelBits / 8)) return false;
    } else {
        return false;
    }
    // A buffer larger than its rows need passes; only one too small for them fails.
    if (b->BufferSize < need) return false;
    const uint32_t alpha = KXSUP_AlphaHolds(b);
    // An alpha type that needs a map without having one counts as inconsistent, so a writer never
    // follows a null alpha pointer.
    if ((alpha == KXALPHA_CHANNEL8 || alpha == KXALPHA_CHANNEL16) && !b->AlphaData) return false;
    return true;
}

void KXF_GreyRamp(uint8_t* palette, uint32_t levels) {
    if (!palette) return;
    if (levels < 1) levels = 1;
    if (levels > 256) levels = 256;
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t g = 255;
        // The values are rounded to the nearest step: with 4 levels, entries 0 to 3 get 0, 85, 170
        // and 255.
        if (i < levels && levels > 1) g = (i * 255 + (levels - 1) / 2) / (levels - 1);
        // One level gives entry 0 black and all the other entries white.
        if (levels == 1 && i == 0) g = 0;
        palette[i * 3] = palette[i * 3 + 1] = palette[i * 3 + 2] = (uint8_t)g;
    }
}

bool KXF_OneBitShowsOneBrightness(const KX_GfxBuffer* b) {
    // Two palette entries that are equally bright show one brightness, whatever the pixels are.
    if (KXF_Grey(b->Palette) == KXF_Grey(b->Palette + 3)) return true;
    bool set = false, clear = false;
    if (b->Type == BITPLANE) {
        const uint32_t whole = b->Width / 8, rest = b->Width % 8;
        // The mask keeps the top rest bits of the last partial byte: a rest of 3 gives 0xE0, so
        // the padding bits beyond the width are never counted.
        const uint8_t mask = (uint8_t)(0xFF00u >> rest);
        // Only Height rows, starting every BytesPerLine bytes from Data, are scanned, and scanning
        // stops as soon as both a set bit and a clear bit have been seen.
        for (uint32_t y = 0; y < b->Height && !(set && clear); ++y) {
            const uint8_t* row = b->Data + (uint64_t)y * b->BytesPerLine;
            for (uint32_t j = 0; j < whole; ++j) {
                set |= row[j] != 0;
                clear |= row[j] != 0xFF;
            }
            if (rest) {
                set |= (row[whole] & mask) != 0;
                clear |= (row[whole] & mask) != mask;
            }
        }
    } else {
        for (uint64_t i = 0, n = (uint64_t)b->Width * b->Height; i < n && !(set && clear); ++i) {
            // For one byte a pixel, only the lowest bit of each byte chooses the entry.
            if (b->Data[i] & 1) set = true;
            else clear = true;
        }
    }
    return !(set && clear);
}

// ---- progress and log ---------------------------------------------------------

void KXF_Progress(KXObject* o, uint32_t percent) {
    if (!o || !o->ProgressHook) return;
    o->Progress.Percent = percent;
    o->ProgressHook(&o->Progress, o->ProgressUser);
}

void KXF_RowProgress(KXObject* o, uint32_t row, uint32_t rows) {
    // Reports only on every 8th row (0, 8, 16...): row 8 of 100 gives 8 percent; a rows of 0 never
    // divides.
    if (!o || !o->ProgressHook || rows == 0 || (row & 7) != 0) return;
    KXF_Progress(o, (uint32_t)((uint64_t)row * 100 / rows));
}

void KXF_Log(KXObject* o, uint32_t level, const char* tag, const char* format, ...) {
    if (!o || !o->Log) return;
    char line[1024];
    int n = snprintf(line, sizeof(line), "%-16s: ", tag);
    // If the padded tag does not fit, nothing is logged; a long message is cut short by vsnprintf.
    if (n < 0 || (size_t)n >= sizeof(line)) return;
    va_list args;
    va_start(args, format);
    vsnprintf(line + n, sizeof(line) - (size_t)n, format, args);
    va_end(args);
    // The built line is passed as an argument to "%s", so a percent sign in it is printed as it
    // is.
    o->Log->Log(level, "%s", line);
}

// ---- settings -----------------------------------------------------------------

bool KXF_KeyIs(KXObject* o, const char* key, const char* word) {
    char value[64];
    // Only a GetKey result of exactly 1 counts as found, and the value is read into 64 bytes
    // before it is compared without regard to case.
    return o && o->GetKey(key, value, sizeof(value)) == 1 && KXSUP_AsciiCaseCompare(value, word) == 0;
}

// ---- file names and sizes -----------------------------------------------------

bool KXF_NameEndsWith(const char* name, const char* ending) {
    if (!name || !ending) return false;
    const size_t n = strlen(name), e = strlen(ending);
    // The strict n > e means a name that is nothing but the ending does not match.
    return n > e && KXSUP_AsciiCaseCompare(name + n - e, ending) == 0;
}

int64_t KXF_FileSize(FILE* file) {
    if (!file || fseek(file, 0, SEEK_END) != 0) return -1;
    const long end = ftell(file);
    // The stream goes back to its start even when ftell failed, and -1 is returned afterwards.
    if (fseek(file, 0, SEEK_SET) != 0) return -1;
    return end < 0 ? -1 : (int64_t)end;
}

size_t KXF_PeekHead(FILE* file, void* head, size_t size) {
    if (!file || fseek(file, 0, SEEK_SET) != 0) return 0;
    const size_t n = fread(head, 1, size, file);
    // A short read sets the stream's end-of-file flag; clearing it lets the later Load read from
    // the start.
    clearerr(file);
    fseek(file, 0, SEEK_SET);
    return n;
}

// ---- load and save brackets ---------------------------------------------------

uint32_t KXF_OpenRead(KXObject* o) {
    if (!o) return KXERR_INTERNALACCESS;
    if (o->ReadFile) {
        // Any earlier ReadFile is closed first, so opening again does not leave the older stream
        // open.
        amClose(o->ReadFile);
        o->ReadFile = nullptr;
    }
    o->ReadFile = amOpen(o->ReadName, "rb");
    return o->ReadFile ? KXERR_NONE : KXERR_FILENOTFOUND;
}

uint32_t KXF_EndLoad(KXObject* o, uint32_t err) {
    if (!o) return err;
    if (o->ReadFile) {
        amClose(o->ReadFile);
        o->ReadFile = nullptr;
    }
    // On failure the partial picture is freed, so a caller never sees half a buffer after an
    // error.
    if (err != KXERR_NONE && o->LoadedBuffer) {
        KXSUP_FreeGfxBuffer(o->LoadedBuffer);
        o->LoadedBuffer = nullptr;
    }
    return err;
}

uint32_t KXF_SaveChecks(KXObject* o, bool keepPlanes) {
    if (!o) return KXERR_INTERNALACCESS;
    if (o->IOMode != KXIO_FILE || !o->SaveBuffer) return KXERR_NOTSUPPORTED;
    if (o->SaveBuffer->Type == BITPLANE) {
        if (!KXF_BufferIsConsistent(o->SaveBuffer)) return KXERR_INTERNALACCESS;
        // With keepPlanes, a consistent bit plane buffer passes unless it is HAM, and no copy is
        // made.
        if (keepPlanes) return IsHamBuffer(o->SaveBuffer) ? KXERR_NOHAM : KXERR_NONE;
        KX_GfxBuffer* copy = nullptr;
        // SaveBuffer can be the same record as LoadedBuffer (GetGfxBuffer lends it out), so the
        // copy is made before the old LoadedBuffer is freed.
        uint32_t err = KXSUP_BitPlaneToOnePlane8(o->SaveBuffer, &copy);
        if (err != KXERR_NONE) {
            if (copy) KXSUP_FreeGfxBuffer(copy);
            return err;
        }
        if (!copy) return KXERR_NOMEMORY;
        // A converted copy from an earlier Save (or a loaded image) is ours.
        if (o->LoadedBuffer) KXSUP_FreeGfxBuffer(o->LoadedBuffer);
        o->LoadedBuffer = copy;
        // From here on, SaveBuffer points at the converted copy that LoadedBuffer owns, so it is
        // freed with the next load or save.
        o->SaveBuffer = copy;
    }
    if (o->SaveBuffer->Type != ONEPLANE) return KXERR_NOTSUPPORTED;
    if (IsHamBuffer(o->SaveBuffer)) return KXERR_NOHAM;
    if (!KXF_BufferIsConsistent(o->SaveBuffer)) return KXERR_INTERNALACCESS;
    return KXERR_NONE;
}

uint32_t KXF_OpenSave(KXObject* o, KXSafeFile* sf) {
    if (!o || !sf) return KXERR_INTERNALACCESS;
    // An empty name is turned down before any temporary file is made.
    if (!o->SaveName || !*o->SaveName) return KXERR_NODESTFILE;
    o->WriteFile = KXSUP_SafeOpen(sf, o->SaveName);
    return o->WriteFile ? KXERR_NONE : KXERR_NODESTFILE;
}

uint32_t KXF_EndSave(KXObject* o, KXSafeFile* sf, uint32_t err) {
    if (!o || !sf) return err ? err : KXERR_INTERNALACCESS;
    // The commit runs on success and on failure alike: it either puts the temporary file in place
    // or removes it.
    uint32_t commit = KXSUP_SafeCommit(sf, err == KXERR_NONE);
    o->WriteFile = nullptr;
    // The caller's error takes precedence over any commit failure.
    if (err != KXERR_NONE) return err;
    return commit;  // KXERR_IO when flushing, closing or renaming failed
}

// ---- frame operations ---------------------------------------------------------

uint32_t KXF_SetIOMode(KXObject* o, int32_t mode) {
    // Only the file and clipboard modes are accepted; any other mode leaves IOMode unchanged.
    if (mode != KXIO_FILE && mode != KXIO_CLIPBOARD) return KXERR_NOTSUPPORTED;
    o->IOMode = mode;
    return KXERR_NONE;
}

uint32_t KXF_SetSubFormat(KXObject* o, uint32_t index) {
    o->SelectedSubFormat = index;
    return KXERR_NONE;
}

uint32_t KXF_SetSaveName(KXObject* o, const char* path) {
    o->SaveName = path;
    return KXERR_NONE;
}

uint32_t KXF_SetReadName(KXObject* o, const char* path) {
    o->ReadName = path;
    return KXERR_NONE;
}

uint32_t KXF_GetGfxBuffer(KXObject* o, KX_GfxBuffer** buffer) {
    if (!buffer) return KXERR_INTERNALACCESS;
    *buffer = o->LoadedBuffer;
    return KXERR_NONE;
}

uint32_t KXF_SetGfxBuffer(KXObject* o, KX_GfxBuffer* buffer) {
    if (!buffer) return KXERR_INTERNALACCESS;
    o->SaveBuffer = buffer;
    return KXERR_NONE;
}

uint32_t KXF_DetachGfxBuffer(KXObject* o, KX_GfxBuffer** buffer) {
    if (!buffer) return KXERR_INTERNALACCESS;
    *buffer = o->LoadedBuffer;
    // Clearing LoadedBuffer passes ownership to the caller, so neither a later load nor
    // KXF_EndLoad frees it.
    o->LoadedBuffer = nullptr;
    return KXERR_NONE;
}

uint32_t KXF_GetExtension(const char* extension, char* buffer) {
    if (!buffer) return KXERR_INTERNALACCESS;
    // buffer must hold the whole extension and its terminator.
    strcpy(buffer, extension);
    return KXERR_NONE;
}

uint32_t KXF_SetProgress(KXObject* o, KXProgressHook hook, uintptr_t user) {
    o->ProgressHook = hook;
    o->ProgressUser = user;
    return KXERR_NONE;
}

uint32_t KXF_RunOperator(KXClass* lib, const char* className, KX_GfxBuffer* source, KX_GfxBuffer** result,
                         std::initializer_list<std::pair<const char*, const char*>> keys) {
    *result = nullptr;
    const KXOperatorReg* reg = KX_FindOperatorReg(className);
    if (!reg) return KXERR_NOTSUPPORTED;
    // The unique_ptr deletes the operator on every return path below.
    std::unique_ptr<KXOperator> op(KX_NewOperator(lib, *reg));
    if (!op) return KXERR_NOMEMORY;
    // A settings list under the operator's own pad name: the keys set here
    // and the operator's built-in defaults.
    uint32_t err = KXERR_NONE;
    KXConfig settings(op->PadPath, &err);
    if (err != KXERR_NONE) return err;
    // The operator is given this list before the keys are set, so it reads these values and not
    // the user's pad.
    op->SetLocalConfig(settings.GetPadList());
    for (const auto& key : keys) settings.SetValue(key.first, key.second);
    KX_GfxBuffer* lent = nullptr;
    err = op->OperateTagList(source, &lent, nullptr);
    // The picture is taken out of the operator only after a successful run; a success without a
    // picture counts as out of memory.
    if (err == KXERR_NONE) err = op->DetachResult(result);
    if (err == KXERR_NONE && !*result) err = KXERR_NOMEMORY;
    // On any error a picture that was already detached is freed, so *result is null whenever the
    // result is not KXERR_NONE.
    if (err != KXERR_NONE && *result) {
        KXSUP_FreeGfxBuffer(*result);
        *result = nullptr;
    }
    return err;
}
