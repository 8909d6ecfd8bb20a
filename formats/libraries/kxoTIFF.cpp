// kxoTIFF: the module's frame (construction, reset, settings, recognition)
// and the reader's road: pre-parse, choose a decoder, fall back, then the
// metadata that libtiff did not read. See kxoTIFF.h for the subset.
#include "formats/libraries/kxlog_helpers.h"
#include "formats/libraries/kxoTIFF.h"
#include "formats/libraries/kxoTIFFInternal.h"

#include <cstdlib>
#include <cmath>
#include <cstring>
#include <atomic>
#include <initializer_list>

#include "core/asciicase.h"
#include "core/catalogue.h"
#include "core/colour.h"
#include "core/files.h"
#include "core/gfxbuffer.h"
#include "core/kxclass.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/meta/meta.h"

namespace {

const char* const kTag = "tiff";
const KXModuleLog kLog{kTag};

const char* compressionName(uint32_t code) {
    switch (code) {
        case 1: return "TIFF:None";
        case 2: return "TIFF:CCITTRLE";
        case 3: return "TIFF:CCITTFAX3";
        case 4: return "TIFF:CCITTFAX4";
        case 5: return "TIFF:LZW";
        case 6: return "TIFF:OJPEG";
        case 7: return "TIFF:JPEG";
        case 8: return "TIFF:Deflate";
        case 34676: return "TIFF:Log";
        case 34677: return "TIFF:Log24";
        case 32766: return "TIFF:Next";
        case 32771: return "TIFF:CCITTRLEW";
        case 32773: return "TIFF:PackBits";
        case 32809: return "TIFF:ThunderScan";
        case 32909: return "TIFF:PixarLog";
        default: return "TIFF:Unknown";
    }
}

void replaceText(char*& field, const char* text) {
    char* copy = AllocTextCopy(text);
    if (!copy) return;
    FreeVec(field);
    field = copy;
}

std::atomic<KXTiffTestSeam*> testSeam{nullptr};

// Tells the tests' seam, when one is set, which road the load took.
void noteRoad(uint32_t road) {
    if (KXTiffTestSeam* seam = testSeam.load(std::memory_order_relaxed)) seam->LastRoad = road;
}

// Tells the seam that a fall-back makes a copy (clear: a load begins).
void noteCopy(bool clear = false) {
    if (KXTiffTestSeam* seam = testSeam.load(std::memory_order_relaxed)) seam->Copies = clear ? 0 : seam->Copies + 1;
}

}  // namespace

KXTiffTestSeam::KXTiffTestSeam() : Previous(testSeam.exchange(this)) {}
KXTiffTestSeam::~KXTiffTestSeam() { testSeam.store(Previous); }
KXTiffTestSeam* KXTIFF_TestSeam() { return testSeam.load(std::memory_order_relaxed); }

const char* const KXTIFF_OrientationNames[8] = {"top - left",  "top - right", "bottom - right", "bottom - left",
                                                "left - top",  "right - top", "right - bottom", "left - bottom"};

uint16_t* KXTIFF_NewGamma22Curve(uint32_t entries) {
    auto* curve = static_cast<uint16_t*>(AllocVec(entries * 2, MEMF_ANY));
    if (!curve) return nullptr;
    curve[0] = 0;
    for (uint32_t i = 1; i < entries; ++i) curve[i] = (uint16_t)floor(pow((double)i / (entries - 1), 2.2) * 65535.0 + 0.5);
    return curve;
}

void KXTIFF_MapToPalette(const uint16_t* red, const uint16_t* green, const uint16_t* blue, uint32_t n, uint8_t* palette) {
    const uint16_t* const map[3] = {red, green, blue};
    uint16_t any = 0;
    for (const uint16_t* m : map)
        for (uint32_t i = 0; i < n; ++i) any |= m[i];
    const int shift = any > 255 ? 8 : 0;
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t i = 0; i < n; ++i) palette[i * 3 + c] = (uint8_t)(map[c][i] >> shift);
}

void KXTIFF_Unpremultiply(uint8_t* rgb, const uint8_t* alpha, uint64_t n, uint32_t sampleBytes, bool big) {
    if (sampleBytes == 1) {
        for (uint64_t i = 0; i < n; ++i) {
            const uint32_t a = alpha[i];
            if (a == 0 || a == 255) continue;
            uint8_t* p = rgb + i * 3;
            for (int c = 0; c < 3; ++c) {
                const uint32_t v = (p[c] * 510u + a) / (2 * a);
                p[c] = (uint8_t)(v > 255 ? 255 : v);
            }
        }
        return;
    }
    const int hi = big ? 0 : 1, lo = 1 - hi;
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* s = alpha + i * 2;
        const uint64_t a = (uint32_t)(s[hi] << 8 | s[lo]);
        if (a == 0 || a == 65535) continue;
        uint8_t* p = rgb + i * 6;
        for (int c = 0; c < 3; ++c) {
            const uint64_t v = ((uint64_t)(p[c * 2 + hi] << 8 | p[c * 2 + lo]) * 131070u + a) / (2 * a);
            const uint32_t w = v > 65535 ? 65535 : (uint32_t)v;
            p[c * 2 + hi] = (uint8_t)(w >> 8);
            p[c * 2 + lo] = (uint8_t)w;
        }
    }
}

void KXTIFF_BitsToBytes(const uint8_t* bits, uint64_t n, uint8_t* out, uint32_t step) {
    // A source byte at a time: eight outputs from one load.
    for (uint64_t k = 0; k < n; k += 8, ++bits) {
        const uint32_t byte = *bits, count = n - k < 8 ? (uint32_t)(n - k) : 8;
        for (uint32_t b = 0; b < count; ++b, out += step) *out = (byte >> (7 - b) & 1) ? 255 : 0;
    }
}

bool KXTIFF_ExtraSamplesUnread(const KXTiffLayout& l) {
    const uint32_t spp = l.SamplesPerPixel;
    return spp == 2 || (spp > 1 && l.Photometric != 2 && l.ExtraSamples != -1);
}

uint32_t KXTIFF_Room(uint32_t* out, uint64_t a, uint64_t b, uint64_t c) {
    const uint32_t err = KXSUP_CheckSize(out, a, b, c);
    return err == KXERR_FILEREQUIREMENTS ? KXERR_NOMEMORY : err;
}

void KXTIFF_BitsToRgba(const uint8_t* bits, uint64_t n, uint8_t* rgb, uint8_t* alpha) {
    // A source byte holds two pixels, the first in its high nibble.
    for (uint64_t x = 0; x < n; ++x, rgb += 3) {
        const uint32_t nibble = x & 1 ? bits[x / 2] & 15u : bits[x / 2] >> 4;
        rgb[0] = nibble & 8 ? 255 : 0;
        rgb[1] = nibble & 4 ? 255 : 0;
        rgb[2] = nibble & 2 ? 255 : 0;
        alpha[x] = nibble & 1 ? 255 : 0;
    }
}

// The registration comes first so that the pad paths follow its pad name.
kxoTIFF::kxoTIFF(KXClass* lib) {
    Lib = lib ? lib : _KXClass;
    ApplyRegistration("kxoTIFF");
    BaseInit();
    InitWorkingFields();
    Configure(nullptr);
}

kxoTIFF::~kxoTIFF() {
    kxoTIFF::Reset();
    FreeConfig();
}

void kxoTIFF::Reset() {
    FrameReset();
    FreeVec(StripOffsets);
    FreeVec(StripLengths);
    FreeVec(Transfer);
    FreeVec(Thumbnail);
    StripOffsets = StripLengths = nullptr;
    Transfer = nullptr;
    Thumbnail = nullptr;
    TransferCurves = TransferLength = 0;
    L = KXTiffLayout();
    FileSize = 0;
    WasCmykOrYcc = false;
    DataShort = false;
    PictureTooBig = MemoryShort = LayoutRefused = false;
    MakeText[0] = ModelText[0] = OrientationText[0] = 0;
    deleteTempFiles();
}

void kxoTIFF::deleteTempFiles() {
    for (int n = 0; n < 3; ++n) {
        KXSUP_CloseTempFile(&TempFiles[n]);
        TempNames[n].clear();
    }
}

// ---- settings ------------------------------------------------------------------

bool kxoTIFF::keyIs(const char* key, const char* word) {
    return KXF_KeyIs(this, key, word);
}

// ---- recognition ---------------------------------------------------------------

uint32_t kxoTIFF::CheckFile(FILE* file, const char*, int32_t mode) {
    if (mode != KXIO_FILE || !file) return 0;
    if (fseek(file, 0, SEEK_SET) != 0) return 0;
    uint8_t head[4];
    const bool whole = fread(head, 1, 4, file) == 4;
    clearerr(file);
    fseek(file, 0, SEEK_SET);
    if (!whole) return 0;
    uint32_t version;
    if (head[0] == 'I' && head[1] == 'I')
        version = head[2] | head[3] << 8;
    else if (head[0] == 'M' && head[1] == 'M')
        version = head[2] << 8 | head[3];
    else
        return 0;
    return version == 42 || version == 43 ? 1 : 0;
}

// ---- load ------------------------------------------------------------------------

uint32_t kxoTIFF::Load() {
    // What an earlier load on this object left behind.
    LoadWarning = 0;
    if (LoadedBuffer) KXSUP_FreeGfxBuffer(LoadedBuffer);
    LoadedBuffer = nullptr;
    char** texts[] = {&Anno, &Auth, &Copy, &Name, &More1, &More2, &More3, &More4, &Compression, &IccName};
    for (char** t : texts) {
        FreeVec(*t);
        *t = nullptr;
    }
    AuthIsSoftware = false;
    ForgetGiven();
    uint8_t** blocks[] = {&Exif, &Iptc, &Xmp0, &Xmp1, &IccData, &Thumbnail};
    for (uint8_t** b : blocks) {
        FreeVec(*b);
        *b = nullptr;
    }
    ExifSize = IptcSize = Xmp0Size = Xmp1Size = IccSize = IccType = 0;
    Orientation = 0;
    SpecialInfo = nullptr;
    FreeVec(StripOffsets);
    FreeVec(StripLengths);
    FreeVec(Transfer);
    StripOffsets = StripLengths = nullptr;
    Transfer = nullptr;
    TransferCurves = TransferLength = 0;
    WasCmykOrYcc = false;
    DataShort = false;
    PictureTooBig = MemoryShort = LayoutRefused = false;
    MakeText[0] = ModelText[0] = OrientationText[0] = 0;
    noteRoad(KXTiffTestSeam::ROAD_NONE);
    noteCopy(true);

    bool readMeta = false;
    uint32_t err = loadBody(readMeta);
    // The program's name only stands in for an author the file does not name.
    if (AuthIsSoftware && Auth && Auth[0]) StandIns |= 1u << KXMETATEXT_AUTH;
    if (Thumbnail) {
        FreeVec(Thumbnail);
        Thumbnail = nullptr;
    }
    return KXF_EndLoad(this, err);
}

uint32_t kxoTIFF::loadBody(bool& readMeta) {
    const bool isExif = keyIs("IS_EXIF", "TRUE");
    readMeta = !isExif && LoadMetaFlag;
    if (readMeta) kLog.text(2, "Parsing internal EXIF/IPTC config.");
    uint32_t err = KXF_OpenRead(this);
    if (err) return err;
    SubFormatId = 0;

    err = parseTiffDirectory(readMeta, isExif);
    if (err && err != KXERR_EOF && err != KXERR_FILEREQUIREMENTS && err != KXERR_NOMEMORY) err = KXERR_DECODE;
    if (err) return err;
    Compression = static_cast<char*>(AllocVec(64, MEMF_CLEAR));
    if (Compression) strncpy(Compression, compressionName(L.Compression), 63);

    if (isExif) {
        kLog.text(2, "is EXIF");
        if (!L.ThumbOffset || !L.ThumbLength) return KXERR_FILEREQUIREMENTS;
        if ((uint64_t)L.ThumbOffset + L.ThumbLength > FileSize) return KXERR_EOF;
        Thumbnail = static_cast<uint8_t*>(AllocVec(L.ThumbLength, MEMF_ANY));
        if (!Thumbnail) return KXERR_NOMEMORY;
        if (fseeko(ReadFile, L.ThumbOffset, SEEK_SET) != 0 || amRead(ReadFile, Thumbnail, L.ThumbLength) != (long)L.ThumbLength)
            return KXERR_EOF;
        noteRoad(KXTiffTestSeam::ROAD_THUMBNAIL);
        return loadTiffExifThumbnail();
    }

    if (L.Photometric == 5 && L.BitsPerSample == 8 && L.SamplesPerPixel == 1) {
        kLog.line(1, "Plane count adjusted from 1 to 3 for photo %ld", (long)L.Photometric);
        L.SamplesPerPixel = 3;
    }
    kLog.line(1, "Compression type %ld (%ldx%ld, %ld bit x %ld planes (%ld planar) - photo %ld - exts(v) %ld sampf %ld)",
              (long)L.Compression, (long)L.Width, (long)L.Height, (long)L.BitsPerSample, (long)L.SamplesPerPixel,
              (long)L.Planar, (long)L.Photometric, (long)L.ExtraSamples, (long)L.SampleFormat);
    kLog.line(1, "Layout - strip count: %ld, strip rows: %ld", (long)L.StripCount, (long)L.RowsPerStrip);

    err = chooseAndDecode(readMeta);
    if (err) return err;
    if (readMeta) readMetaWithoutLibtiff();
    if (WasCmykOrYcc && (IccData || IccName)) {
        kLog.text(2, "Dropping CMYK/YCbCr ICC profile...");
        FreeVec(IccData);
        FreeVec(IccName);
        IccData = nullptr;
        IccName = nullptr;
        IccSize = IccType = 0;
    }
    return KXERR_NONE;
}

// The own strip reader's simple layouts: uncompressed or PackBits,
// contiguous (or a single strip), unsigned integers, not tiled.
static bool ownReaderFirst(const KXTiffLayout& l) {
    const uint32_t bps = l.BitsPerSample, spp = l.SamplesPerPixel;
    if (l.Compression == 1 && bps == 1 && spp == 1 && l.Photometric <= 3 && !l.Tiled) return true;
    const bool packbits = l.Compression == 32773 && (bps == 1 || bps == 4 || bps == 8);
    const bool plain = l.Compression == 1 && ((bps >= 1 && bps <= 6 && spp == 1) || (bps == 8 && spp >= 1 && spp <= 4) ||
                                             (bps == 16 && spp >= 1 && spp <= 4));
    return (packbits || plain) && l.ExtraSamples != -2 && l.SampleFormat == 1 && !l.Tiled && l.Photometric <= 3 &&
           (l.Planar == 1 || l.StripCount == 1) && l.Tag366 != 2;
}

uint32_t kxoTIFF::runOwnReader() {
    if (L.Photometric > 3) return KXERR_FILEREQUIREMENTS;
    kLog.text(2, "LoadTIFF (internal)");
    if (L.Tiled) return KXERR_DECODE;
    KX_GfxBuffer* b = nullptr;
    const uint32_t err = LoadTIFFInternal(&b);
    if (err) return err;
    LoadedBuffer = b;
    return KXERR_NONE;
}

// The own reader as the last road, after libtiff's roads failed with err.
// Its refusal of a layout libtiff's road reads leaves err (data that did
// not decode: a damaged file is no unsupported one); a page with extra
// samples that no road reads stays refused.
uint32_t kxoTIFF::runOwnReaderLast(uint32_t err) {
    noteRoad(KXTiffTestSeam::ROAD_OWN_LAST);
    const uint32_t own = runOwnReader();
    return own == KXERR_FILEREQUIREMENTS && !KXTIFF_ExtraSamplesUnread(L) ? err : own;
}

// Whether the page fits the size limit by the least room any road needs
// for it, from its directory alone, so that a page libtiff does not even
// open is measured too. Each buffer is weighed alone, as every road weighs
// its own (KXTIFF_Room, a buffer a call) and libtiff caps its single
// allocations, never two together: 3 only for a page no road holds within
// the limit. The buffers every road holds, at their least, and the
// allocations they stand for:
// - the picture: rows of width x min(bits, 8) x colours bits (1-bit pages
//   may load as bit planes, wider samples at no less than 8 bits; RGB,
//   CMYK, YCbCr and Lab as RGB, the others as one sample), no more than
//   KXTiffDecoder::newBuffer (libtiff's roads, the RGBA reader's raster),
//   the own strip reader's picture (kxoTIFF::LoadTIFFInternal) and the
//   copy routine's page (allocate, kxoTIFFCopy.cpp) hold;
// - of a tiled page, one tile, which libtiff's decoders read whole, at
//   that depth (a sample of a tile in separate planes, or of subsampled
//   YCbCr): no more than KXTiffDecoder::tileBuffer's tile and the tile
//   the RGBA reader weighs (decodeRgba). (The fall-backs' copy reads
//   only the rows of a tile that its picture has, but is made only where
//   those roads failed for another reason than room.)
// Weighed only for sample counts a road reads (libtiff's road 1, 3 or 4
// samples, the own strip reader pixels of up to 64 bits): the roads refuse
// the others for their layout (15), whatever their size.
// The roads are the guard, each weighing what it allocates; this only
// answers early, and no test holds it to them from below.
static uint32_t leastRoom(const KXTiffLayout& l) {
    const uint32_t spp = l.SamplesPerPixel;
    if (spp != 1 && spp != 3 && spp != 4 && (uint64_t)l.BitsPerSample * spp > 64) return KXERR_NONE;
    const uint64_t bits = l.BitsPerSample < 8 ? l.BitsPerSample : 8;
    const uint32_t p = l.Photometric;
    const bool colour = spp >= 3 && (p == 2 || p == 5 || p == 6 || p == 8 || p == 9 || p == 10);
    if (uint32_t err = KXTIFF_Room(nullptr, ((uint64_t)l.Width * bits * (colour ? 3 : 1) + 7) / 8, l.Height)) return err;
    if (!l.Tiled || !l.TileWidth || !l.TileLength) return KXERR_NONE;
    const uint64_t samples = colour && l.Planar != 2 && p != 6 ? 3 : 1;
    return KXTIFF_Room(nullptr, ((uint64_t)l.TileWidth * bits * samples + 7) / 8, l.TileLength);
}

// Grey or palette with extra samples (a colour sample and others beside
// it, named or not): the library reads no such page, on any road, and a
// copy keeps the samples. Not so: a page that names no photometric
// interpretation (libtiff takes three samples of whole bytes for RGB), and
// 1-bit samples without ExtraSamples, the own strip reader's bit planes.
static bool oneColourWithExtras(const KXTiffLayout& l) {
    const uint32_t p = l.Photometric;
    if (l.SamplesPerPixel < 2 || !l.HasPhotometric || (p != 0 && p != 1 && p != 3)) return false;
    return l.BitsPerSample != 1 || l.ExtraSamples != -1;
}

uint32_t kxoTIFF::chooseAndDecode(bool) {
    // A layout no road reads says so, whatever its size, before any road.
    if (oneColourWithExtras(L)) {
        kLog.text(2, "Grey or palette with extra samples: not read.");
        LayoutRefused = true;
        return KXERR_FILEREQUIREMENTS;
    }
    // A page past the limit says so before any road allocates or copies.
    if (const uint32_t err = leastRoom(L)) {
        kLog.text(2, "The picture needs more room than the size limit allows.");
        PictureTooBig = true;
        return err;
    }
    if (ownReaderFirst(L)) {
        const uint32_t err = runOwnReader();
        noteRoad(KXTiffTestSeam::ROAD_OWN);
        // A layout the own reader turns out not to know goes to libtiff.
        if (err != KXERR_FILEREQUIREMENTS) return err;
        kLog.text(2, "LoadTIFF (internal): layout not handled, trying libtiff");
    }
    KX_GfxBuffer* b = nullptr;
    uint32_t err = loadTiffLibtiff(ReadName, &b);
    if (!err) {
        LoadedBuffer = b;
        noteRoad(KXTiffTestSeam::ROAD_LIBTIFF);
        return KXERR_NONE;
    }
    // A picture the size limit refuses is no smaller in a rewritten copy,
    // nor has it another layout: none is made. The copies go as soon as
    // the fall-backs are done.
    if (LayoutRefused) {
        if (!L.Tiled && (L.Compression == 1 || L.Compression == 32773) && L.SampleFormat == 1) err = runOwnReaderLast(err);
    } else if (!PictureTooBig) {
        err = runFallbacks(err);
    }
    deleteTempFiles();
    // Room that ran out is why the load failed, whatever a later step says.
    return err && MemoryShort ? KXERR_NOMEMORY : err;
}

// libtiff failed on the read name: rewrite the file in simpler layouts and
// try again, then, for uncompressed and PackBits files, the own reader.
uint32_t kxoTIFF::runFallbacks(uint32_t err) {
    char height[16];
    snprintf(height, sizeof(height), "%lu", (unsigned long)L.Height);
    // Each copy is a file without a name (gone with the process however it
    // ends); its made-up name labels it for the copy routine and the log.
    auto attempt = [&](int n, const char* input, std::initializer_list<const char*> options) -> uint32_t {
        if (PictureTooBig) return KXERR_NOMEMORY;  // an earlier copy's picture was refused
        std::string& label = TempNames[n];
        KXSUP_CloseTempFile(&TempFiles[n]);
        label.clear();
        if (!KXSUP_OpenTempFile(&TempFiles[n], Lib, false)) return err;
        label = KXSUP_TempFileName(Lib, n + 1, "tiff", "tif");
        const char* name = label.c_str();
        const char* argv[16];
        int argc = 0;
        argv[argc++] = "tiffcp";
        for (const char* o : options) argv[argc++] = o;
        argv[argc++] = "-r";
        argv[argc++] = height;
        argv[argc++] = input;
        argv[argc++] = name;
        const KXTiffCopyFile files[3] = {{TempNames[0].c_str(), TempFiles[0].Fd}, {TempNames[1].c_str(), TempFiles[1].Fd},
                                         {TempNames[2].c_str(), TempFiles[2].Fd}};
        noteCopy();
        const bool copyFailed = KXTIFF_CopyConvert(argc, argv, files, 3) != 0;
        kLog.text(2, "...done");
        KX_GfxBuffer* b = nullptr;
        const uint32_t result = loadTiffLibtiff(name, &b, TempFiles[n].Fd);
        if (!result) LoadedBuffer = b;
        // A copy the routine could not finish (data that does not decode)
        // says nothing of the file: what failed before stands.
        return result && result != KXERR_NOMEMORY && copyFailed ? err : result;
    };
    auto exists = [&](int n) { return TempFiles[n].Fd >= 0; };
    // Data the file does not hold is not made by rewriting it: only the own
    // reader, which loads what a cut file holds, is left.
    if (DataShort) {
        if ((L.Compression == 1 || L.Compression == 32773) && L.SampleFormat == 1) return runOwnReaderLast(err);
        return err;
    }

    kLog.text(2, "LibTiff error (fallback...#1)");
    if (L.Tiled && (L.SamplesPerPixel < 2 || L.BitsPerSample == 0 || L.BitsPerSample > 7)) {
        kLog.text(2, "tile to strip conversion...");
        err = attempt(0, ReadName, {"-s"});
        if (!err) {
            noteRoad(KXTiffTestSeam::ROAD_FALLBACK1);
            return KXERR_NONE;
        }
    } else {
        kLog.text(2, "...skipped: not tiled or unsupported bit/planes combination.");
    }

    kLog.text(2, "LibTiff error (fallback...#2)");
    kLog.text(2, "planar to contig conversion...");
    err = attempt(1, exists(0) ? TempNames[0].c_str() : ReadName, {"-p", "contig", "-s"});
    if (!err) {
        noteRoad(KXTiffTestSeam::ROAD_FALLBACK2);
        return KXERR_NONE;
    }

    if (L.Compression != 1 && L.Compression != 32773) {
        kLog.text(2, "LibTiff error (fallback...#3)");
        kLog.text(2, "comp to uncomp conversion...");
        const char* input = exists(1) ? TempNames[1].c_str() : exists(0) ? TempNames[0].c_str() : ReadName;
        err = attempt(2, input, {"-c", "none", "-p", "contig", "-s"});
        if (!err) {
            noteRoad(KXTiffTestSeam::ROAD_FALLBACK3);
            return KXERR_NONE;
        }
    } else if (L.SampleFormat == 1) {
        return runOwnReaderLast(err);
    }
    return err;
}

// ---- metadata without libtiff -------------------------------------------------

void kxoTIFF::readMetaWithoutLibtiff() {
    if (L.HasIptc && !Iptc && !keyIs("READ_IPTC", "OFF")) {
        kLog.text(2, "IPTC found");
        const uint64_t length = (uint64_t)L.IptcCount * (L.IptcType == 4 || L.IptcType == 9 ? 4 : 1);
        const uint32_t header = (uint32_t)sizeof(Ps3IptcHeader);
        uint32_t size = 0;
        kLog.text(2, "Allocating buffer...");
        if (length && length + header <= 0xFFFFFFFFull && !KXSUP_CheckSize(&size, length + header) &&
            (uint64_t)L.IptcOffset + length <= FileSize) {
            auto* block = static_cast<uint8_t*>(AllocVec(size, MEMF_ANY));
            kLog.text(2, "Reading buffer...");
            if (block && fseeko(ReadFile, L.IptcOffset, SEEK_SET) == 0 &&
                amRead(ReadFile, block + header, length) == (long)length) {
                // LONG-typed IPTC holds the records' bytes as they are, in
                // either byte order (as image editors write it): nothing is
                // swapped, or a little-endian file's records would be scrambled.
                kLog.text(2, "Storing buffer...");
                KX_WritePs3IptcHeader(block, (uint32_t)length);
                Iptc = block;
                IptcSize = size;
                if (SubFormatId == 0) SubFormatId = 1;
            } else {
                FreeVec(block);
            }
        }
    }
    if (Iptc) takeIptcTexts();

    if (L.HasIcc && !IccData && L.IccLength) {
        uint32_t size = 0;
        if (!KXSUP_CheckSize(&size, L.IccLength) && (uint64_t)L.IccOffset + size <= FileSize) {
            auto* profile = static_cast<uint8_t*>(AllocVec(size, MEMF_ANY));
            if (profile && fseeko(ReadFile, L.IccOffset, SEEK_SET) == 0 && amRead(ReadFile, profile, size) == (long)size) {
                IccData = profile;
                IccSize = size;
                IccType = 0;
                replaceText(IccName, "TICC ICC Profile");
            } else {
                FreeVec(profile);
            }
        }
    }

    if (!IccData && L.HasWhitePoint && L.HasPrimaries) {
        kLog.text(2, "Creating ICC profile (no libtiff)...");
        uint16_t* own = nullptr;
        const uint16_t* curves[3] = {nullptr, nullptr, nullptr};
        uint32_t entries = 0;
        if (Transfer && TransferLength >= 2) {
            kLog.text(2, "Using available TransferFunc table...");
            entries = TransferLength;
            for (uint32_t c = 0; c < 3; ++c) curves[c] = Transfer + (TransferCurves == 3 ? c * TransferLength : 0);
        } else {
            // The default curve, gamma 2.2: 2^BitsPerSample entries up to 8
            // bits; wider samples sample the same curve at 256 points, all
            // the profile builder takes.
            kLog.text(2, "Allocating TransferFunc table...");
            entries = L.BitsPerSample >= 1 && L.BitsPerSample <= 8 ? 1u << L.BitsPerSample : 256;
            kLog.line(2, "Generating TransferFunc... (%ld curves, size %ld)", 1L, (long)entries);
            own = KXTIFF_NewGamma22Curve(entries);
            if (own) curves[0] = curves[1] = curves[2] = own;
        }
        if (curves[0]) {
            kLog.text(2, "Creating ICC profile from data...");
            uint8_t* profile = nullptr;
            uint32_t size = 0;
            if (KXSUP_CreateCMSProfileCurves(256, curves[0], curves[1], curves[2], L.WhitePoint, L.Primaries, &profile,
                                             &size, entries) == KXERR_NONE) {
                IccData = profile;
                IccSize = size;
                IccType = 3;
                replaceText(IccName, "ICC Profile / TIFF colorimetric tag based");
            }
        }
        FreeVec(own);
    }
}

// The IPTC texts fill the text fields that are still empty.
void kxoTIFF::takeIptcTexts() {
    uint32_t error = 0;
    IptcHandle* h = Iptc ? IPTC_OpenBuf(Iptc, IptcSize, &error) : IPTC_Open(ReadName, &error);
    if (!h) return;
    kLog.text(2, "Parsing IPTC data...");
    KXMetaTexts t;
    KX_MetaTextsFromHandles(nullptr, h, &t);
    char** const fields[KXMETATEXT_COUNT] = {&Anno, &Auth, &Copy, &Name, &More1, &More2, &More3, &More4};
    if (AuthIsSoftware && !t.Text[KXMETATEXT_AUTH].empty()) {
        FreeVec(Auth);
        Auth = nullptr;
        AuthIsSoftware = false;
    }
    KX_MetaFillTexts(fields, t);
    IPTC_Close(h);
    kLog.text(2, "...IPTC parsing finished");
}

// An EXIF block stored as TIFF: its JPEG thumbnail, through the JFIF module.
// The JFIF module opens the file by a name that reaches the open own
// temporary file, which itself has none.
uint32_t kxoTIFF::loadTiffExifThumbnail() {
    KXTempFile file;
    if (!KXSUP_OpenTempFile(&file, Lib, true)) return KXERR_IO;
    FILE* f = KXSUP_TempFileStream(&file);
    const bool written = f && amWrite(f, Thumbnail, L.ThumbLength) == (long)L.ThumbLength;
    if (!f || amClose(f) != 0 || !written) {
        KXSUP_CloseTempFile(&file);
        return KXERR_IO;
    }
    uint32_t err = KXERR_NOMEMORY;
    const KXFormatReg* reg = KX_FindFormatReg("kxoJFIF");
    KXObject* jfif = reg ? KX_NewObject(Lib, *reg) : nullptr;
    if (jfif) {
        uint32_t cfgErr = 0;
        KXConfig cfg(jfif->PadPath, &cfgErr);
        cfg.SetValue("READ_EXIF", "OFF");
        cfg.SetValue("READ_IPTC", "OFF");
        jfif->SetLocalConfig(cfg.GetPadList());
        jfif->SetReadName(file.Name);
        err = jfif->Load();
        if (!err) {
            KX_GfxBuffer* b = nullptr;
            err = jfif->DetachGfxBuffer(&b);
            if (!err) LoadedBuffer = b;
        }
        jfif->Reset();
        delete jfif;
    }
    KXSUP_CloseTempFile(&file);
    return err;
}
