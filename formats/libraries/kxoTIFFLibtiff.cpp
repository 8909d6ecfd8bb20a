// kxoTIFF's decoding through libtiff: the metadata tags of the selected
// page, then the pixels. For the layouts the module knows (8-bit grey and
// palette, RGB with and without alpha, also in separate planes, 16-bit
// grey, 1-bit RGB with and without alpha, 4-bit RGB, 12-bit grey, 32- and
// 64-bit integers, 16-, 24-, 32- and 64-bit floating point, CMYK), rows are
// read with TIFFReadScanline from strips and tiles with TIFFReadEncodedTile,
// each once, and turned into the picture's pixels a run of a stored row at
// a time as they come; every other layout, a known one whose rows libtiff
// sizes otherwise (subsampled YCbCr it does not widen), and a known one
// whose decoding failed on a compressed, tiled or exotic file, goes to
// libtiff's RGBA reader, which gives 24-bit RGB without alpha. An alpha
// sample is kept at its depth (1-bit alpha as an 8-bit map); associated
// alpha has its colours divided out again. Pages of two samples (grey with alpha)
// are refused, and so, before a pixel is read, are the layouts that go to
// the RGBA reader without its having a way for them (RGB of 2 bits, RGBA
// of 2 or 4, CMYK below 8 bits), and separate planes whose copy into
// contiguous samples no road reads either.
//
// libtiff's messages go to the library log through handlers given to this
// one open call (TIFFOpenExt), so nothing process-wide is changed; its
// single allocations are held to the library's size limit.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <utility>

#include "core/colour.h"
#include "core/gfxbuffer.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/meta/meta.h"
#include "formats/libraries/kxlog_helpers.h"
#include "formats/libraries/kxoTIFF.h"
#include "formats/libraries/kxoTIFFInternal.h"

namespace {

const char* const kTag = "tiff";
const KXModuleLog kLog{kTag};

// libtiff's errors and warnings, one log line each at level 5.
int messageHandler(TIFF*, void*, const char* module, const char* format, va_list args) {
    if (!__kxlib_log_global) return 1;
    char text[256];
    vsnprintf(text, sizeof(text), format, args);
    kLog.text(5, module ? module : "");
    kLog.text(5, text);
    return 1;
}

// A file libtiff reads through a read-only mapping of its own, so that the
// rows' reader can give back the part of the mapping it has decoded: a
// strip of all rows, mapped whole, would otherwise stay resident beside
// the picture it becomes (pages given back too early are only read again).
struct MappedFile {
    int Fd = -1;
    uint8_t* Base = nullptr;
    uint64_t Size = 0;
    uint64_t Released = 0;  // bytes from the start given back
    uint32_t Errors = 0;    // libtiff's error messages on the handle
};

// libtiff's errors on a MappedFile's handle (user), counted and logged: a
// step that fails without one refused what it was given, not the memory.
int errorHandler(TIFF* tif, void* user, const char* module, const char* format, va_list args) {
    if (user) ++static_cast<MappedFile*>(user)->Errors;
    return messageHandler(tif, user, module, format, args);
}

tmsize_t fileRead(thandle_t h, void* buffer, tmsize_t size) {
    auto* f = static_cast<MappedFile*>(h);
    auto* to = static_cast<uint8_t*>(buffer);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t n = read(f->Fd, to + done, (size_t)(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done > 0 ? done : (tmsize_t)n;
        done += n;
    }
    return done;
}
tmsize_t fileWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t fileSeek(thandle_t h, toff_t offset, int whence) {
    const off_t at = lseek(static_cast<MappedFile*>(h)->Fd, (off_t)offset, whence);
    return at < 0 ? (toff_t)-1 : (toff_t)at;
}
int fileClose(thandle_t h) {
    auto* f = static_cast<MappedFile*>(h);
    const int r = close(f->Fd);
    delete f;
    return r;
}
toff_t fileSize(thandle_t h) {
    struct stat st;
    return fstat(static_cast<MappedFile*>(h)->Fd, &st) == 0 ? (toff_t)st.st_size : 0;
}
int fileMap(thandle_t h, void** base, toff_t* size) {
    auto* f = static_cast<MappedFile*>(h);
    const toff_t bytes = fileSize(h);
    if (bytes == 0 || (uint64_t)(size_t)bytes != bytes) return 0;
    void* m = mmap(nullptr, (size_t)bytes, PROT_READ, MAP_SHARED, f->Fd, 0);
    if (m == MAP_FAILED) return 0;
    f->Base = static_cast<uint8_t*>(m);
    f->Size = bytes;
    f->Released = 0;
    *base = m;
    *size = bytes;
    return 1;
}
void fileUnmap(thandle_t h, void* base, toff_t size) {
    auto* f = static_cast<MappedFile*>(h);
    munmap(base, (size_t)size);
    if (base == f->Base) f->Base = nullptr;
}

// A duplicate of an open file's descriptor, placed at the file's start
// (libtiff reads the header from where the file stands); -1 on failure.
int dupFromStart(int fd) {
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own >= 0 && lseek(own, 0, SEEK_SET) != 0) {
        close(own);
        return -1;
    }
    return own;
}

// A read-only libtiff handle on path as KXTIFF_Open makes it, through a
// MappedFile (*file, owned by the handle, which counts its errors); with
// source (not -1), on a duplicate of that open file, which path only names.
TIFF* openMapped(const char* path, MappedFile** file, int source) {
    *file = nullptr;
    const int fd = source >= 0 ? dupFromStart(source) : ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto* f = new MappedFile;
    f->Fd = fd;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) {
        close(fd);
        delete f;
        return nullptr;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, errorHandler, f);
    TIFFOpenOptionsSetWarningHandlerExtR(options, messageHandler, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, (tmsize_t)KXSUP_GetSizeLimit());
    TIFF* tif = TIFFClientOpenExt(path, "r", f, fileRead, fileWrite, fileSeek, fileClose, fileSize, fileMap, fileUnmap, options);
    TIFFOpenOptionsFree(options);
    if (!tif) {
        // libtiff closes the handle itself only once it is open.
        close(fd);
        delete f;
        return nullptr;
    }
    TIFFSetFileno(tif, fd);  // for fstat(TIFFFileno()), as TIFFOpen's handles have it
    *file = f;
    return tif;
}

// How far behind the decoder's expected place the mapped file is given
// back: the compressed rows are not spread evenly over their strip.
constexpr uint64_t kMappedMargin = uint64_t(4) << 20;

// IEEE 754 half precision, with zero, subnormals, infinity and NaN.
double halfToDouble(uint16_t h) {
    const int sign = h >> 15, exponent = (h >> 10) & 31, mantissa = h & 1023;
    double v;
    if (exponent == 0)
        v = std::ldexp((double)mantissa, -24);
    else if (exponent == 31)
        v = mantissa ? NAN : INFINITY;
    else
        v = std::ldexp((double)(mantissa | 1024), exponent - 25);
    return sign ? -v : v;
}

// A scaled floating-point sample on the 16-bit scale; values outside the
// range are clamped and a NaN counts as 0.
uint16_t floatSample(double v, double smin, double smax) {
    const double range = smax - smin;
    double s = range != 0 ? (v - smin) / range * 65535.0 : 0.0;
    if (!(s >= 0)) return 0;  // negative or NaN
    if (s > 65535.0) return 65535;
    return (uint16_t)s;
}

char* newText(const char* text) {
    char utf8[4096];
    KXSUP_MetaTextToUtf8(text, strlen(text), utf8, sizeof(utf8));
    const size_t n = strlen(utf8);
    auto* copy = static_cast<char*>(AllocVec(n + 1, MEMF_ANY));
    if (copy) memcpy(copy, utf8, n + 1);
    return copy;
}

void setText(char*& field, const char* text) {
    if (char* copy = newText(text)) {
        FreeVec(field);
        field = copy;
    }
}

// The most bytes one byte of a scheme's data can give: 2 PackBits bytes
// give at most 128, a code of 9 or more LZW bits at most the 4096 bytes of
// its longest string, Deflate at most 1032 (a 258-byte match in two bits),
// PixarLog is Deflate of 16-bit values that may widen to floats, and a
// JPEG block of 64 samples takes at least one bit of its DC difference.
// 0: a scheme without such a bound.
uint64_t mostBytesPerByte(uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE: return 1;
        case COMPRESSION_PACKBITS: return 64;
        case COMPRESSION_LZW: return 4096;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE: return 1032;
        case COMPRESSION_PIXARLOG: return 4128;
        case COMPRESSION_OJPEG:
        case COMPRESSION_JPEG: return 2048;
        default: return 0;
    }
}

// Whether a scheme's decoder may leave bytes of a unit unwritten and call
// it done: libtiff's Deflate codec decodes a whole unit through libdeflate,
// which stops before a match that does not fit (see readTiles); its JPEG
// codec decodes only the rows a stream holds and only warns ("Improper
// JPEG strip/tile size") when they are fewer than the unit's; JBIG warns
// of a short unit too, and the rarer codecs are not known to fill all or
// fail. Uncompressed data, LZW and PackBits give every byte or an error
// ("Not enough data").
bool mayLeaveUnwritten(uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE:
        case COMPRESSION_LZW:
        case COMPRESSION_PACKBITS: return false;
        default: return true;
    }
}

// A plane's n samples of SB bytes into every third sample of a row of
// pixels (dst its first).
template <uint32_t SB>
void spreadSamples(uint8_t* dst, const uint8_t* src, uint64_t n) {
    for (uint64_t x = 0; x < n; ++x) memcpy(dst + x * 3 * SB, src + x * SB, SB);
}

// The inks of n pixels of separate planes, Samples of SB bytes a pixel, one
// after another at to: the first three from the picture's samples at
// colours, the fourth (black) from its plane. A copy per pixel of a size
// the compiler knows is a move or two, where one of a size it does not is
// a call of the library's memcpy.
template <uint32_t Samples, uint32_t SB>
void gatherInks(uint8_t* to, const uint8_t* colours, const uint8_t* black, uint64_t n) {
    for (uint64_t k = 0; k < n; ++k) {
        memcpy(to + k * Samples * SB, colours + k * 3 * SB, 3 * SB);
        if constexpr (Samples == 4) memcpy(to + k * 4 * SB + 3 * SB, black + k * SB, SB);
    }
}
using GatherInks = void (*)(uint8_t*, const uint8_t*, const uint8_t*, uint64_t);

// The pixels of inks a run of a colour profile's transform takes at most.
constexpr uint64_t kInkRun = 4096;

// Runs of inks gathered for one run of a colour conversion, each with its
// place in the picture: a call of a profile's transform costs as much as
// thousands of pixels, and a picture one pixel wide has a run a row. The
// colours go to their places when the batch is full, when a run's place
// does not follow the last one's and the list of places is full, and at
// the end (flush); places that follow one another are one.
class KXTiffInkBatch {
public:
    // inBytes, outBytes: a pixel's inks, and its colours.
    KXTiffInkBatch(uint64_t inBytes, uint64_t outBytes) : InBytes(inBytes), OutBytes(outBytes) {}

    // The batch's buffers for a page of `pixels`, each weighed alone.
    uint32_t allocate(uint64_t pixels) {
        Capacity = std::min<uint64_t>(pixels, kInkRun);
        uint32_t in = 0, out = 0;
        if (uint32_t err = KXTIFF_Room(&in, Capacity, InBytes)) return err;
        if (uint32_t err = KXTIFF_Room(&out, Capacity, OutBytes)) return err;
        Inks.reset(static_cast<uint8_t*>(AllocVec(in, MEMF_ANY)));
        Out.reset(static_cast<uint8_t*>(AllocVec(out, MEMF_ANY)));
        return Inks && Out ? KXERR_NONE : KXERR_NOMEMORY;
    }

    // Room for the inks of up to n pixels (n at least 1) whose colours go
    // to `to`; *got: of how many. convert(inks, colours, n) turns n pixels.
    template <class Convert>
    uint8_t* take(uint8_t* to, uint64_t n, uint64_t* got, Convert& convert) {
        bool follows = Count && Places[Count - 1].To + Places[Count - 1].Pixels * OutBytes == to;
        if (Pixels == Capacity || (!follows && Count == kPlaces)) {
            flush(convert);
            follows = false;
        }
        const uint64_t m = std::min(n, Capacity - Pixels);
        if (follows)
            Places[Count - 1].Pixels += m;
        else
            Places[Count++] = {to, m};
        uint8_t* at = Inks.get() + Pixels * InBytes;
        Pixels += m;
        *got = m;
        return at;
    }

    template <class Convert>
    void flush(Convert& convert) {
        if (!Pixels) return;
        if (Count == 1) {
            convert(Inks.get(), Places[0].To, Pixels);
        } else {
            convert(Inks.get(), Out.get(), Pixels);
            const uint8_t* from = Out.get();
            for (uint32_t i = 0; i < Count; ++i) {
                memcpy(Places[i].To, from, Places[i].Pixels * OutBytes);
                from += Places[i].Pixels * OutBytes;
            }
        }
        Pixels = 0;
        Count = 0;
    }

private:
    static constexpr uint32_t kPlaces = 256;
    struct Place {
        uint8_t* To;
        uint64_t Pixels;
    };
    const uint64_t InBytes, OutBytes;
    uint64_t Capacity = 0, Pixels = 0;
    KXVecBlock Inks, Out;
    Place Places[kPlaces] = {};
    uint32_t Count = 0;
};

}  // namespace

TIFF* KXTIFF_Open(const char* path, const char* mode, TIFFErrorHandlerExtR handler, int fd) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, handler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, handler, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, (tmsize_t)KXSUP_GetSizeLimit());
    TIFF* tif = nullptr;
    if (fd < 0) {
        tif = TIFFOpenExt(path, mode, options);
    } else {
        const int own = dupFromStart(fd);
        if (own >= 0) {
            tif = TIFFFdOpenExt(own, path, mode, options);
            if (!tif) close(own);  // closed by libtiff only once open
        }
    }
    TIFFOpenOptionsFree(options);
    return tif;
}

// Whether the data the file holds for the current page can give the
// picture its directory declares: the strips' or tiles' bytes that lie in
// the file, times the most a byte of the scheme can give, against the
// decoded size. A bilevel fax row takes at least one bit. Checked before a
// page is allocated, so that a few hundred bytes never cost gigabytes.
bool KXTIFF_DataCanFit(TIFF* tif) {
    struct stat st;
    if (fstat(TIFFFileno(tif), &st) != 0 || st.st_size < 0) return true;
    const uint64_t fileSize = (uint64_t)st.st_size;
    uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, samples = 1;
    uint32_t height = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (!TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height)) return true;
    const bool fax = compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
                     compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
    const uint64_t ratio = mostBytesPerByte(compression);
    if (!ratio && !fax) return true;
    const uint64_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    const bool tiled = TIFFIsTiled(tif) != 0;
    // A size libtiff cannot form (0) is too large for any file.
    const uint64_t unit = tiled ? TIFFTileSize64(tif) : TIFFVStripSize64(tif, height);
    const uint64_t units = tiled ? TIFFNumberOfTiles(tif) : planes;
    uint64_t decoded = UINT64_MAX;
    if (unit && __builtin_mul_overflow(unit, units, &decoded)) decoded = UINT64_MAX;
    const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    uint64_t held = 0;
    for (uint32_t s = 0; s < count; ++s) {
        int error = 0;
        const uint64_t at = TIFFGetStrileOffsetWithErr(tif, s, &error);
        const uint64_t bytes = error ? 0 : TIFFGetStrileByteCountWithErr(tif, s, &error);
        if (error || at >= fileSize) continue;
        held += bytes < fileSize - at ? bytes : fileSize - at;
    }
    if (fax) {
        // At least a bit a row (an all-white row of a 2-D code).
        const uint64_t rows = (uint64_t)height * planes;
        return held * 8 + 8 >= rows;
    }
    // Headers and tables (a JPEG stream's, a Deflate stream's) give nothing.
    return held * ratio + 65536 >= decoded;
}

// One run of the decoder over one file.
struct KXTiffDecoder {
    kxoTIFF& M;
    const char* Path;
    int Fd;  // the open file Path names, or -1 to open Path
    TIFF* Tif = nullptr;
    MappedFile* File = nullptr;  // Tif's, while it is open
    KX_GfxBuffer* B = nullptr;
    uint8_t* Row = nullptr;
    uint32_t Width = 0, Height = 0;
    uint16_t Bits = 1, Samples = 1, Format = 1, Planar = 1, Compression = 0, Photometric = 0;
    bool Jpeg = false, Cmyk = false, Ycc = false, Grey = false, Tiled = false;
    bool Associated = false;  // colours stored multiplied by the alpha sample
    // A tiled page is read a tile at a time, each tile once (readTiles).
    uint32_t TileW = 0, TileL = 0;
    uint8_t* Tile = nullptr;
    uint32_t StripRows = 0;  // of a page in strips (stripRows)
    size_t RowLine = 0;      // the stored row's bytes, once there is a row buffer

    KXTiffDecoder(kxoTIFF& m, const char* path, int fd) : M(m), Path(path), Fd(fd) {}
    ~KXTiffDecoder() {
        FreeVec(Row);
        FreeVec(Tile);
        if (B) KXSUP_FreeGfxBuffer(B);
        if (Tif) TIFFClose(Tif);
    }

    void progress(uint32_t y) {
        if (M.ProgressHook) M.ReportProgress((uint32_t)((uint64_t)y * 100 / Height));
    }

    // err, having marked the picture too big when it says the size limit
    // (or the memory) refused a buffer that a rewritten copy of the file
    // would need as well, so that the fall-backs make none.
    uint32_t tooBig(uint32_t err) {
        if (err == KXERR_NOMEMORY) M.PictureTooBig = true;
        return err;
    }
    // KXTIFF_Room for such a buffer.
    uint32_t room(uint32_t* out, uint64_t a, uint64_t b = 1, uint64_t c = 1) { return tooBig(KXTIFF_Room(out, a, b, c)); }

    // A row buffer of at least `bytes` (and of libtiff's scanline size) for
    // the stored rows of strips: a copy's rows are no shorter. A tiled
    // page's rows come out of its tile and take none (readTiles).
    uint32_t rowBuffer(uint64_t bytes) {
        if (Tiled) return KXERR_NONE;
        const tmsize_t line = TIFFScanlineSize(Tif);
        if (line <= 0) return KXERR_DECODE;
        if ((uint64_t)line > bytes) bytes = (uint64_t)line;
        uint32_t size = 0;
        if (uint32_t err = room(&size, bytes)) return err;
        FreeVec(Row);
        Row = static_cast<uint8_t*>(AllocVec(size, MEMF_CLEAR));
        if (!Row) return tooBig(KXERR_NOMEMORY);
        RowLine = (size_t)line;
        stripRows();
        return KXERR_NONE;
    }

    // The rows of a strip, at most the picture's.
    uint32_t stripRows() {
        if (!StripRows) {
            uint32_t rows = 0;
            if (!TIFFGetFieldDefaulted(Tif, TIFFTAG_ROWSPERSTRIP, &rows) || rows == 0 || rows > Height) rows = Height;
            StripRows = rows;
        }
        return StripRows;
    }

    // Row y of plane `sample` of a page in strips, into dst: the row buffer
    // (rowBuffer), or a row of the picture, which comes `cleared`. A row
    // that is its strip's only one is decoded as a whole strip, which may
    // be left short (see readTiles): the row buffer is cleared first. The
    // other rows are decoded a row at a time, each byte written or the
    // decoding failed.
    uint32_t readRow(uint8_t* dst, uint32_t y, uint16_t sample = 0, bool cleared = false) {
        if (!cleared && RowLine && (StripRows == 1 || (Height - y == 1 && y % StripRows == 0))) memset(dst, 0, RowLine);
        if (TIFFReadScanline(Tif, dst, y, sample) < 0) {
            decodeError(y, sample);
            return KXERR_DECODE;
        }
        if ((y & 63) == 63) releaseDecoded(y, sample);
        return KXERR_NONE;
    }
    void decodeError(uint32_t y, uint16_t sample) {
        kLog.line(2, "libtiff decode error %ld line %ld (turn %ld) - %lx %lx", -1L, (long)y, (long)sample,
                  (unsigned long)0, (unsigned long)0);
    }

    // Gives back the mapped file up to a margin before where the decoder
    // should be after row y: its strip's share of the rows done so far.
    void releaseDecoded(uint32_t y, uint16_t sample) {
        if (!File || !File->Base || TIFFIsTiled(Tif)) return;
        uint32_t rows = 0;
        if (!TIFFGetFieldDefaulted(Tif, TIFFTAG_ROWSPERSTRIP, &rows) || rows == 0) return;
        if (rows > Height) rows = Height;
        const uint32_t strip = TIFFComputeStrip(Tif, y, sample);
        const uint64_t at = TIFFGetStrileOffset(Tif, strip), bytes = TIFFGetStrileByteCount(Tif, strip);
        const uint64_t done = at + bytes * (y % rows + 1) / rows;
        if (done <= kMappedMargin || at > File->Size) return;
        const uint64_t upTo = std::min(done - kMappedMargin, File->Size) & ~(uint64_t)4095;
        if (upTo <= File->Released) return;
        madvise(File->Base + File->Released, (size_t)(upTo - File->Released), MADV_DONTNEED);
        File->Released = upTo;
    }

    // The steps of a load (kxoTIFF::loadTiffLibtiff).
    uint16_t* Map[3] = {nullptr, nullptr, nullptr};  // libtiff's colour map
    bool HaveMap = false;
    uint8_t Palette[768] = {};  // of grey and palette images
    bool HavePalette = false;
    uint32_t PhotometricErr = KXERR_NONE;  // readPhotometric's answer
    bool open();
    void selectPage(long page);
    uint32_t readBaseTags();
    uint32_t readPalette();
    uint32_t readPhotometric();
    bool chooseOwn(uint32_t* err);
    uint32_t decode(uint32_t err, long page);
    bool reopen(long page);
    KX_GfxBuffer* finish();

    bool layoutAgrees();
    template <class Put>
    uint32_t readRuns(uint32_t planes, Put put);
    template <class Put>
    uint32_t readTiles(uint32_t planes, Put put);
    uint32_t tileBuffer();
    uint32_t newBuffer(uint32_t depth, uint32_t pixelBits, uint32_t dataPixelBytes);
    uint32_t newAlpha(uint32_t sampleBytes, uint8_t** alpha);
    void readMetadata();
    void colorimetry();
    uint32_t decodeOwn();
    uint32_t decodeRgbPlanes();
    template <class Last>
    uint32_t readPlanesIntoPicture(uint32_t sb, Last last);
    uint32_t decodeWide();
    uint32_t decodeCmyk();
    bool rgbaTakes(TIFFRGBAImage* img, bool* refused);
    bool joinedPlanesRead(uint32_t* pixelBytes);
    uint32_t decodeRgba(bool layoutOnly);
    uint32_t rgbaUnits(TIFFRGBAImage* img, uint32_t* raster);
};

// The picture's buffer, with room for dataPixelBytes a pixel while it is
// decoded when that is more than the picture takes. A picture the size
// limit (or the memory) refuses, however far beyond it, is remembered: a
// rewritten copy of the file gives the same picture, so the fall-backs are
// not tried. (leastRoom in kxoTIFF.cpp weighs its least, the picture, before
// any road.)
uint32_t KXTiffDecoder::newBuffer(uint32_t depth, uint32_t pixelBits, uint32_t dataPixelBytes) {
    if (B) KXSUP_FreeGfxBuffer(B);
    B = nullptr;
    const uint32_t pixelBytes = pixelBits / 8;
    uint32_t size = 0, picture = 0;
    uint32_t err = KXTIFF_Room(&picture, Width, Height, pixelBytes);
    if (!err) err = KXTIFF_Room(&size, Width, Height, dataPixelBytes > pixelBytes ? dataPixelBytes : pixelBytes);
    if (!err) err = KXSUP_AllocGfxBuffer(&B, 1, size, MEMF_CLEAR);
    if (err) return tooBig(err);
    B->Type = ONEPLANE;
    B->Width = Width;
    B->Height = Height;
    B->ColorDepth = depth;
    B->PixelBits = pixelBits;
    B->BufferSize = picture;
    B->ViewMode = 0;
    return KXERR_NONE;
}

// The picture's alpha map, sampleBytes a pixel (the record's 8- or 16-bit
// alpha channel), in *alpha.
uint32_t KXTiffDecoder::newAlpha(uint32_t sampleBytes, uint8_t** alpha) {
    *alpha = nullptr;
    uint32_t size = 0;
    if (uint32_t err = room(&size, Width, Height, sampleBytes)) return err;
    if (!(*alpha = static_cast<uint8_t*>(AllocVec(size, MEMF_ANY)))) return tooBig(KXERR_NOMEMORY);
    KXSUP_SetGfxBufferVersion(B, 3);
    B->AlphaType = sampleBytes == 1 ? KXALPHA_CHANNEL8 : KXALPHA_CHANNEL16;
    B->AlphaData = *alpha;
    return KXERR_NONE;
}

// Whether libtiff gives the rows (and tiles) the own decoding takes for
// granted: width x samples x bits, rounded up to a byte, a row of the
// picture or of a tile, and tiles of whole such rows. Subsampled YCbCr that
// libtiff does not widen (old-style JPEG) comes in shorter rows of blocks.
bool KXTiffDecoder::layoutAgrees() {
    const uint64_t pixelBits = (uint64_t)Bits * (Planar == PLANARCONFIG_CONTIG ? Samples : 1);
    if ((uint64_t)TIFFScanlineSize64(Tif) != ((uint64_t)Width * pixelBits + 7) / 8) return false;
    if (!Tiled) return true;
    const uint64_t tileRow = ((uint64_t)TileW * pixelBits + 7) / 8;
    return TileW && TileL && (uint64_t)TIFFTileRowSize64(Tif) == tileRow &&
           (uint64_t)TIFFTileSize64(Tif) == tileRow * TileL;
}

// The page's stored samples, each decoded once, in runs of a stored row:
// put(plane, y, x0, n, src) takes n pixels of row y of plane `plane` from
// column x0, src their samples as libtiff gives them, the first on a byte.
// Strips give whole rows, each plane read top to bottom (a compressed strip
// is read forward only); tiles give a run a tile row, as each tile is
// decoded (readTiles). A plane's runs all come before the next plane's.
template <class Put>
uint32_t KXTiffDecoder::readRuns(uint32_t planes, Put put) {
    if (Tiled) return readTiles(planes, put);
    for (uint32_t p = 0; p < planes; ++p)
        for (uint32_t y = 0; y < Height; ++y) {
            if (uint32_t err = readRow(Row, y, (uint16_t)p)) return err;
            put(p, y, uint64_t(0), uint64_t(Width), static_cast<const uint8_t*>(Row));
            progress((uint32_t)(((uint64_t)p * Height + y) / planes));
        }
    return KXERR_NONE;
}

// The tiles of a tiled page, plane by plane, a row of tiles after another,
// each decoded once and only as far as the picture's rows go (libtiff's
// decoders stop at the size asked for), each tile row's run inside the
// picture handed to put as readRuns says.
// A whole tile (or strip) is decoded by libtiff's Deflate codec through
// libdeflate, which stops before a match that does not fit the unit, and
// libtiff takes "no room left" for success: of a stream that gives more
// than the unit holds, up to 257 bytes at the unit's end are never
// written; JPEG's decoder stops at the rows its stream holds, of a whole
// tile or of a part. The buffer a whole tile is decoded into is cleared
// first, and so are the rows asked for of a part where the scheme may
// leave bytes unwritten (mayLeaveUnwritten): those bytes are zero, never
// the tile's before or the heap's.
template <class Put>
uint32_t KXTiffDecoder::readTiles(uint32_t planes, Put put) {
    if (uint32_t err = tileBuffer()) return err;
    const uint64_t tileRow = (uint64_t)TIFFTileRowSize64(Tif);
    const bool clear = mayLeaveUnwritten(Compression);
    KXTiffTestSeam* seam = KXTIFF_TestSeam();
    for (uint32_t p = 0; p < planes; ++p)
        for (uint64_t top = 0; top < Height; top += TileL) {
            const uint64_t rows = std::min<uint64_t>(TileL, Height - top);
            for (uint64_t x0 = 0; x0 < Width; x0 += TileW) {
                const ttile_t tile = TIFFComputeTile(Tif, (uint32_t)x0, (uint32_t)top, 0, (uint16_t)p);
                if (rows == TileL || clear) {
                    memset(Tile, 0, (size_t)(rows * tileRow));
                    if (seam) seam->Cleared += rows * tileRow;
                }
                if (TIFFReadEncodedTile(Tif, tile, Tile, (tmsize_t)(rows * tileRow)) < 0) {
                    decodeError((uint32_t)top, (uint16_t)p);
                    return KXERR_DECODE;
                }
                if (seam) {
                    ++seam->Tiles;
                    seam->TileRows += rows;
                }
                const uint64_t n = std::min<uint64_t>(TileW, Width - x0);
                for (uint64_t r = 0; r < rows; ++r)
                    put(p, (uint32_t)(top + r), x0, n, static_cast<const uint8_t*>(Tile + r * tileRow));
            }
            progress((uint32_t)(((uint64_t)p * Height + top) / planes));
        }
    return KXERR_NONE;
}

// The tile buffer, made once: a whole tile, as libtiff's RGBA reader holds
// it, weighed alone against the limit (leastRoom in kxoTIFF.cpp weighs its
// least before any road). Beside it the tile road holds the picture (and
// an alpha map), no row: its runs go from the tile into the picture. A
// tile row must start on a byte and be the tile's width of the picture's
// samples for its runs to start on a byte; a layout that does not (a tile
// width no multiple of 16 of bit-packed samples, subsampled rows) goes to
// the RGBA reader. A tile past the limit makes the picture too big: that
// reader reads whole tiles too, and a copy in strips holds the whole
// picture.
uint32_t KXTiffDecoder::tileBuffer() {
    if (Tile) return KXERR_NONE;
    const uint64_t pixelBits = (uint64_t)Bits * (Planar == PLANARCONFIG_CONTIG ? Samples : 1);
    if (!layoutAgrees() || (uint64_t)TileW * pixelBits % 8 != 0) return KXERR_DECODE;
    uint32_t bytes = 0;
    if (uint32_t err = room(&bytes, (uint64_t)TIFFTileSize64(Tif))) return err;
    Tile = static_cast<uint8_t*>(AllocVec(bytes, MEMF_ANY));
    return Tile ? KXERR_NONE : tooBig(KXERR_NOMEMORY);
}

void KXTiffDecoder::readMetadata() {
    kLog.text(2, "Parsing meta information...");
    auto found = [](const char* name, const char* text) {
        kLog.line(2, "%s - '%s'", name, text ? text : "");
    };
    auto v6 = [&] {
        if (M.SubFormatId == 0) M.SubFormatId = 1;
    };
    uint32_t count = 0;
    void* data = nullptr;
    char* text = nullptr;
    if (!M.Xmp0 && !M.Xmp1 && TIFFGetField(Tif, TIFFTAG_XMLPACKET, &count, &data) && data && count) {
        found("XMP found", "");
        uint32_t size = 0;
        if (!KXSUP_CheckSize(&size, (uint64_t)count + 1)) {
            auto* packet = static_cast<uint8_t*>(AllocVec(size, MEMF_ANY));
            if (packet) {
                memcpy(packet, data, count);
                packet[count] = 0;
                const uint32_t stored = static_cast<uint8_t*>(data)[count - 1] == 0 ? count - 1 : count;
                if (count < 65503) {
                    M.Xmp0 = packet;
                    M.Xmp0Size = stored;
                } else {
                    M.Xmp1 = packet;
                    M.Xmp1Size = stored;
                }
                v6();
            }
        }
    }
    if (TIFFGetField(Tif, TIFFTAG_COPYRIGHT, &text) && text) {
        found("Copyright found", text);
        setText(M.Copy, text);
    }
    if (TIFFGetField(Tif, TIFFTAG_MAKE, &text) && text) {
        found("Make found", text);
        strncpy(M.MakeText, text, sizeof(M.MakeText) - 1);
    }
    if (TIFFGetField(Tif, TIFFTAG_MODEL, &text) && text) {
        found("Model found", text);
        strncpy(M.ModelText, text, sizeof(M.ModelText) - 1);
    }
    uint16_t orientation = 0;
    if (TIFFGetField(Tif, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8) {
        found("Orientation found", KXTIFF_OrientationNames[orientation - 1]);
        M.Orientation = orientation;
        strncpy(M.OrientationText, KXTIFF_OrientationNames[orientation - 1], sizeof(M.OrientationText) - 1);
    }
    bool artist = false;
    if (TIFFGetField(Tif, TIFFTAG_ARTIST, &text) && text) {
        found("Artist found", text);
        setText(M.Auth, text);
        artist = true;
        M.AuthIsSoftware = false;
    }
    if (!artist && TIFFGetField(Tif, TIFFTAG_SOFTWARE, &text) && text) {
        found("Software found", text);
        setText(M.Auth, text);
        M.AuthIsSoftware = true;
    }
    if (TIFFGetField(Tif, TIFFTAG_IMAGEDESCRIPTION, &text) && text) {
        found("ImageDescription found", text);
        setText(M.Anno, text);
    }
    if (TIFFGetField(Tif, TIFFTAG_DOCUMENTNAME, &text) && text) {
        found("DocumentName found", text);
        setText(M.Name, text);
    }
    uint16_t subCount = 0;
    uint64_t* subOffsets = nullptr;
    if (TIFFGetField(Tif, TIFFTAG_SUBIFD, &subCount, &subOffsets)) {
        found("SubIFD found", "");
        M.SubFormatId = 2;
    }
    // IPTC: libtiff hands the bytes, with the values of a LONG entry of a
    // byte-swapped file turned to host order: turned back, they are the
    // records as the file holds them.
    if (!M.Iptc && !M.keyIs("READ_IPTC", "OFF") && TIFFGetField(Tif, TIFFTAG_RICHTIFFIPTC, &count, &data) && data && count) {
        found("IPTC found", "");
        const uint32_t header = (uint32_t)sizeof(Ps3IptcHeader);
        uint32_t size = 0;
        if (!KXSUP_CheckSize(&size, (uint64_t)count + header)) {
            auto* block = static_cast<uint8_t*>(AllocVec(size, MEMF_ANY));
            if (block) {
                memcpy(block + header, data, count);
                if (TIFFIsByteSwapped(Tif) && (M.L.IptcType == TIFF_LONG || M.L.IptcType == TIFF_SLONG))
                    for (uint32_t i = 0; i + 4 <= count; i += 4) {
                        uint8_t* q = block + header + i;
                        std::swap(q[0], q[3]);
                        std::swap(q[1], q[2]);
                    }
                KX_WritePs3IptcHeader(block, count);
                M.Iptc = block;
                M.IptcSize = size;
                v6();
            }
        }
    }
    if (!M.IccData && TIFFGetField(Tif, TIFFTAG_ICCPROFILE, &count, &data) && data && count) {
        found("ICC Profile found", "");
        auto* profile = static_cast<uint8_t*>(AllocVec(count, MEMF_ANY));
        if (profile) {
            memcpy(profile, data, count);
            M.IccData = profile;
            M.IccSize = count;
            M.IccType = 0;
            setText(M.IccName, "TIFF ICC Profile");
            v6();
        }
    }
    colorimetry();
}

// A profile from white point, primaries and transfer function, for files
// without an embedded one.
void KXTiffDecoder::colorimetry() {
    uint32_t count = 0;
    void* data = nullptr;
    if (M.IccData || TIFFGetField(Tif, TIFFTAG_ICCPROFILE, &count, &data)) return;
    float* primaries = nullptr;
    float* white = nullptr;
    if (!TIFFGetField(Tif, TIFFTAG_PRIMARYCHROMATICITIES, &primaries) || !primaries) return;
    kLog.line(2, "%s - '%s'", "Primary Chromaticities found", "");
    if (!TIFFGetField(Tif, TIFFTAG_WHITEPOINT, &white) || !white) return;
    kLog.line(2, "%s - '%s'", "Whitepoint found", "");
    uint16_t bits = 1;
    TIFFGetFieldDefaulted(Tif, TIFFTAG_BITSPERSAMPLE, &bits);
    // libtiff's default curve has 2^BitsPerSample entries; beyond 16 bits
    // the profile's curve is sampled at 256 points instead.
    const uint16_t* curves[3] = {nullptr, nullptr, nullptr};
    uint16_t* own = nullptr;
    uint32_t entries = 0;
    if (bits >= 1 && bits <= 16) {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        const bool present = TIFFGetField(Tif, TIFFTAG_TRANSFERFUNCTION, &r, &g, &b) != 0;
        if (!present) {
            r = g = b = nullptr;
            TIFFGetFieldDefaulted(Tif, TIFFTAG_TRANSFERFUNCTION, &r, &g, &b);
        }
        kLog.line(2, "%s - '%s'", present ? "Transfer function found" : "Using default Transfer function", "");
        curves[0] = r;
        curves[1] = g ? g : r;
        curves[2] = b ? b : r;
        entries = 1u << bits;
    } else {
        entries = 256;
        own = KXTIFF_NewGamma22Curve(entries);
        curves[0] = curves[1] = curves[2] = own;
    }
    kLog.line(2, "%s - '%s'", "is Colorimetric TIFF", "");
    if (!curves[0]) {
        kLog.text(2, "First primary chromacity is NULL!");
    } else {
        kLog.text(2, "Creating ICC profile (libtiff)...");
        uint8_t* profile = nullptr;
        uint32_t size = 0;
        if (KXSUP_CreateCMSProfileCurves(256, curves[0], curves[1], curves[2], white, primaries, &profile, &size,
                                         entries) == KXERR_NONE) {
            FreeVec(M.IccData);
            M.IccData = profile;
            M.IccSize = size;
            M.IccType = 3;
            setText(M.IccName, "ICC Profile / TIFF colorimetric tag based");
            if (M.SubFormatId == 0) M.SubFormatId = 1;
        }
    }
    FreeVec(own);
}

// The layouts read run by run into the picture (readRuns).
uint32_t KXTiffDecoder::decodeOwn() {
    kLog.text(2, "Reading graphics data...");
    const uint64_t W = Width;
    uint32_t err = KXERR_NONE;
    if (Planar == PLANARCONFIG_SEPARATE && Photometric == PHOTOMETRIC_RGB && Format <= 1 && (Bits == 8 || Bits == 16))
        return decodeRgbPlanes();
    if (Photometric == PHOTOMETRIC_RGB && Samples == 4 && (Bits == 8 || Bits == 16)) {
        kLog.text(2, "is RGB+A");
        kLog.text(2, Bits == 8 ? "is 24 Bit" : "is 16 Bit (imported as 48 Bit)");
        const uint32_t sb = Bits / 8;
        if ((err = newBuffer(sb == 1 ? 24 : 48, sb == 1 ? 24 : 48, 0))) return err;
        uint8_t* alpha = nullptr;
        if ((err = newAlpha(sb, &alpha))) return err;
        if ((err = rowBuffer(W * 4 * sb))) return err;
        return readRuns(1, [&](uint32_t, uint32_t y, uint64_t x0, uint64_t n, const uint8_t* src) {
            const size_t at = (size_t)y * W + x0;
            uint8_t* dst = B->Data + at * 3 * sb;
            uint8_t* a = alpha + at * sb;
            for (uint64_t x = 0; x < n; ++x) {
                memcpy(dst + x * 3 * sb, src + x * 4 * sb, 3 * sb);
                memcpy(a + x * sb, src + x * 4 * sb + 3 * sb, sb);
            }
            // libtiff gives the samples in host order.
            if (Associated) KXTIFF_Unpremultiply(dst, a, n, sb, false);
        });
    }
    if (Format <= 1 && Planar == 1 && (Bits == 8 || Bits == 16) && (Samples == 1 || Samples == 3)) {
        const bool grey16 = Bits == 16 && Samples == 1;
        const bool to8 = grey16 && M.keyIs("GRAYDEPTH16", "8");
        const uint32_t depth = Bits == 8 ? (Samples == 1 ? 8 : 24) : (to8 ? 8 : 48);
        kLog.line(2, "is %ld bps %ld spp (set depth: %ld)", (long)Bits, (long)Samples, (long)depth);
        const uint64_t pixelBytes = (uint64_t)Samples * (Bits / 8), rowBytes = W * pixelBytes;
        // 16-bit grey is read into room for its samples first.
        if ((err = newBuffer(depth, depth <= 8 ? 8 : depth, grey16 ? (to8 ? 2 : 6) : 0))) return err;
        // Strips whose rows are the picture's are read straight into it.
        const tmsize_t line = TIFFScanlineSize(Tif);
        if (!Tiled && line > 0 && (uint64_t)line == rowBytes) {
            for (uint32_t y = 0; y < Height; ++y) {
                if ((err = readRow(B->Data + (size_t)y * rowBytes, y, 0, true))) break;
                progress(y);
            }
        } else if (!(err = rowBuffer(rowBytes))) {
            err = readRuns(1, [&](uint32_t, uint32_t y, uint64_t x0, uint64_t n, const uint8_t* src) {
                memcpy(B->Data + (size_t)y * rowBytes + x0 * pixelBytes, src, n * pixelBytes);
            });
        }
        kLog.text(2, err ? "Error while decoding." : "Decoding finished.");
        if (err) return err;
        if (grey16) {
            auto* s = reinterpret_cast<uint16_t*>(B->Data);
            const uint64_t n = W * Height;
            if (to8) {
                kLog.text(2, "Converting 16 bit grayscale to 8 bit...");
                for (uint64_t i = 0; i < n; ++i) B->Data[i] = (uint8_t)(s[i] / 257);
                for (int i = 0; i < 256; ++i) memset(B->Palette + i * 3, i, 3);
            } else {
                kLog.text(2, "Converting 16 bit grayscale to 48 bit...");
                for (uint64_t i = n; i-- > 0;) {
                    const uint16_t v = s[i];
                    s[i * 3] = s[i * 3 + 1] = s[i * 3 + 2] = v;
                }
            }
        }
        return KXERR_NONE;
    }
    if (Bits == 4 && Samples == 3) {
        kLog.text(2, "4/3");
        if ((err = newBuffer(24, 24, 0))) return err;
        KXSUP_AddGfxBufferFlags(B, KXGFXF_SRCLOWDEPTH, 1);
        const bool planes = Planar == 2;
        if ((err = rowBuffer(planes ? (W * 4 + 7) / 8 : (W * 12 + 7) / 8))) return err;
        // A run starts on a byte: with a pixel's first sample (of a plane's
        // pixels, or of three side by side) in a high nibble.
        const uint64_t step = planes ? 3 : 1;
        return readRuns(planes ? 3 : 1, [&](uint32_t c, uint32_t y, uint64_t x0, uint64_t n, const uint8_t* src) {
            uint8_t* dst = B->Data + ((size_t)y * W + x0) * 3 + c;
            const uint64_t samples = planes ? n : n * 3;
            for (uint64_t k = 0; k < samples; ++k) {
                const uint8_t byte = src[k / 2];
                dst[k * step] = (uint8_t)((k & 1 ? byte & 15 : byte >> 4) * 17);
            }
        });
    }
    if (Bits == 1 && (Samples == 3 || Samples == 4)) {
        // Each sample is off or full: a bit a sample, most significant first,
        // R, G, B (and alpha) of a pixel one after another (or each in its
        // plane). The alpha sample becomes an 8-bit alpha map, as 8-bit RGBA's.
        kLog.text(2, Samples == 4 ? "1/4" : "1/3");
        if ((err = newBuffer(24, 24, 0))) return err;
        KXSUP_AddGfxBufferFlags(B, KXGFXF_SRCLOWDEPTH, 1);
        uint8_t* alpha = nullptr;
        if (Samples == 4 && (err = newAlpha(1, &alpha))) return err;
        const bool planes = Planar == 2;
        if ((err = rowBuffer(planes ? (W + 7) / 8 : (W * Samples + 7) / 8))) return err;
        return readRuns(planes ? Samples : 1, [&](uint32_t c, uint32_t y, uint64_t x0, uint64_t n, const uint8_t* src) {
            const size_t at = (size_t)y * W + x0;
            if (planes && c == 3)
                KXTIFF_BitsToBytes(src, n, alpha + at, 1);
            else if (planes)
                KXTIFF_BitsToBytes(src, n, B->Data + at * 3 + c, 3);
            else if (alpha)
                KXTIFF_BitsToRgba(src, n, B->Data + at * 3, alpha + at);
            else
                KXTIFF_BitsToBytes(src, n * 3, B->Data + at * 3, 1);
        });
    }
    if (Bits == 12 && Samples == 1) {
        kLog.text(2, "12/1");
        if ((err = newBuffer(8, 8, 0))) return err;
        for (int i = 0; i < 256; ++i) memset(B->Palette + i * 3, i, 3);
        if ((err = rowBuffer((W * 12 + 7) / 8))) return err;
        // A run starts on a byte: with a sample's high bits.
        return readRuns(1, [&](uint32_t, uint32_t y, uint64_t x0, uint64_t n, const uint8_t* src) {
            uint8_t* dst = B->Data + (size_t)y * W + x0;
            for (uint64_t x = 0; x < n; ++x) {
                const uint64_t bit = x * 12;
                dst[x] = bit % 8 == 0 ? src[bit / 8] : (uint8_t)(src[bit / 8] << 4 | src[bit / 8 + 1] >> 4);
            }
        });
    }
    return decodeWide();
}

// Samples planes of sb bytes a sample, the first three into the samples of
// the picture's pixels. Each run of the last plane, once the planes before
// it are in the picture, goes to last(y, x0, n, fourth): fourth the run's
// samples of a fourth plane (alpha, or black), null on a page of three.
template <class Last>
uint32_t KXTiffDecoder::readPlanesIntoPicture(uint32_t sb, Last last) {
    const uint64_t W = Width;
    return readRuns(Samples, [&](uint32_t c, uint32_t y, uint64_t x0, uint64_t n, const uint8_t* src) {
        if (c < 3) {
            // libtiff gives the samples in host order.
            uint8_t* dst = B->Data + (((size_t)y * W + x0) * 3 + c) * sb;
            if (sb == 1)
                spreadSamples<1>(dst, src, n);
            else
                spreadSamples<2>(dst, src, n);
        }
        if (c + 1u == Samples) last(y, x0, n, c == 3 ? src : nullptr);
    });
}

// 8- or 16-bit RGB in separate planes, with an alpha plane as the fourth:
// 24- or 48-bit RGB and an alpha map of the samples' depth, as the same
// picture stored contiguously gives. Each plane fills its sample of every
// pixel.
uint32_t KXTiffDecoder::decodeRgbPlanes() {
    const uint32_t sb = Bits / 8, depth = sb == 1 ? 24 : 48;
    kLog.text(2, Samples == 4 ? "is RGB+A" : "is RGB");
    kLog.text(2, sb == 1 ? "is 24 Bit" : "is 16 Bit (imported as 48 Bit)");
    kLog.text(2, "is Separated");
    if (Samples != 3 && Samples != 4) return KXERR_FILEREQUIREMENTS;
    const uint64_t W = Width;
    uint32_t err = newBuffer(depth, depth, 0);
    if (err) return err;
    uint8_t* alpha = nullptr;
    if (Samples == 4 && (err = newAlpha(sb, &alpha))) return err;
    if ((err = rowBuffer(W * sb))) return err;
    return readPlanesIntoPicture(sb, [&](uint32_t y, uint64_t x0, uint64_t n, const uint8_t* fourth) {
        if (!fourth) return;
        const size_t at = (size_t)y * W + x0;
        memcpy(alpha + at * sb, fourth, n * sb);
        if (Associated) KXTIFF_Unpremultiply(B->Data + at * 3 * sb, alpha + at * sb, n, sb, false);
    });
}

// Wide samples, integer (32, 64 bits) or floating point (16, 24, 32, 64
// bits), one or three of them, contiguous or in separate planes: 48-bit
// RGB, or 8-bit grey for one sample.
uint32_t KXTiffDecoder::decodeWide() {
    const bool real = Format == SAMPLEFORMAT_IEEEFP;
    kLog.text(2, Samples == 3 ? "is 16/3, 24/3, 32/3, 64/3" : "is 16/1, 24/1, 32/1, 64/1");
    if (Samples != 1 && Samples != 3) return KXERR_FILEREQUIREMENTS;
    if (real ? !(Bits == 16 || Bits == 24 || Bits == 32 || Bits == 64) : !(Bits == 32 || Bits == 64))
        return KXERR_FILEREQUIREMENTS;
    double smin = 0.0, smax = 1.0;
    if (real) {
        kLog.text(2, "is Floating Point");
        double a = 0, b = 0;
        const bool haveMin = TIFFGetField(Tif, TIFFTAG_SMINSAMPLEVALUE, &a) != 0;
        const bool haveMax = TIFFGetField(Tif, TIFFTAG_SMAXSAMPLEVALUE, &b) != 0;
        if (haveMin && haveMax) {
            smin = a;
            smax = b;
        }
        kLog.line(2, "smin %lf smax %lf (%s)", smin, smax, haveMin && haveMax ? "found" : "computed");
    }
    const uint32_t depth = Samples == 3 ? 48 : 8;
    uint32_t err = newBuffer(depth, depth, 0);
    if (err) return err;
    if (depth == 8)
        for (int i = 0; i < 256; ++i) memset(B->Palette + i * 3, i, 3);
    const uint64_t W = Width;
    const uint32_t sb = Bits / 8;
    const bool separate = Planar == 2 && Samples > 1;
    if (separate) kLog.text(2, "is Separated");
    const uint64_t planeRow = W * sb;
    if ((err = rowBuffer(separate ? planeRow : planeRow * Samples))) return err;
    // Each plane of separate planes fills its own sample of every pixel.
    const uint32_t passes = separate ? Samples : 1, perPass = separate ? 1 : Samples;
    err = readRuns(passes, [&](uint32_t pass, uint32_t y, uint64_t x0, uint64_t n, const uint8_t* row) {
        const size_t at = (size_t)y * W + x0;
        for (uint64_t x = 0; x < n; ++x) {
            for (uint32_t k = 0; k < perPass; ++k) {
                const uint32_t c = separate ? pass : k;
                const uint8_t* s = row + (x * perPass + k) * sb;
                uint16_t v;
                if (!real) {
                    if (sb == 4) {
                        uint32_t i;
                        memcpy(&i, s, 4);
                        v = (uint16_t)(i >> 16);
                    } else {
                        uint64_t i;
                        memcpy(&i, s, 8);
                        v = (uint16_t)(i >> 48);
                    }
                } else {
                    double d;
                    if (sb == 2) {
                        uint16_t h;
                        memcpy(&h, s, 2);
                        d = halfToDouble(h);
                    } else if (sb == 3) {
                        // The high 24 bits of a single-precision value, low byte first.
                        const uint32_t bits = (uint32_t)s[0] << 8 | (uint32_t)s[1] << 16 | (uint32_t)s[2] << 24;
                        float f;
                        memcpy(&f, &bits, 4);
                        d = f;
                    } else if (sb == 4) {
                        float f;
                        memcpy(&f, s, 4);
                        d = f;
                    } else {
                        memcpy(&d, s, 8);
                    }
                    v = floatSample(d, smin, smax);
                }
                if (depth == 48)
                    reinterpret_cast<uint16_t*>(B->Data)[(at + x) * 3 + c] = v;
                else
                    B->Data[at + x] = (uint8_t)(v / 257);
            }
        }
    });
    if (!err && separate) kLog.text(2, "undoing separation...");
    return err;
}

// Separated (CMYK) data of 8 or 16 bits, contiguous or in separate planes:
// through the embedded profile to sRGB, else as libtiff's and libjpeg's
// readers do without one: each colour is the inverted ink times the
// inverted black. What the road holds beside the picture (stored rows or
// a tile of inks, the batch) is weighed before the profile's transform is
// made, which costs tens of milliseconds; the transform is made once for
// the page and run on many rows of strips at once, or on batches of many
// runs of inks (KXTiffInkBatch): a call costs as much as thousands of
// pixels, and a picture one pixel wide has a run a row. Without a profile
// contiguous inks are turned into their pixels run by run as they come
// (readRuns). Separate planes are read each top to bottom, as a compressed
// strip is read forward only: the first three inks into the picture's
// samples, and each run of the last plane, batched with the inks before
// it, turned into its pixels.
uint32_t KXTiffDecoder::decodeCmyk() {
    kLog.line(2, "%s", Samples == 3 ? "is CMYK 3" : "is CMYK 4");
    if ((Bits != 8 && Bits != 16) || (Samples != 3 && Samples != 4)) return KXERR_FILEREQUIREMENTS;
    kLog.text(2, Bits == 8 ? "8 bit" : "16 bit");
    kLog.text(2, Samples == 3 ? "3 spp" : "4 spp");
    const uint32_t sb = Bits / 8, depth = sb == 1 ? 24 : 48;
    uint32_t err = newBuffer(depth, depth, 0);
    if (err) return err;
    const bool separate = Planar == PLANARCONFIG_SEPARATE;
    if (separate) kLog.text(2, "is Separated");
    const uint64_t W = Width, pixelBytes = (uint64_t)Samples * sb;
    uint32_t count = 0;
    void* profile = nullptr;
    const bool icc = TIFFGetField(Tif, TIFFTAG_ICCPROFILE, &count, &profile) && profile && count;
    if (icc) kLog.text(2, M.IccData ? "has ICC profile (parsed)" : "has ICC profile (unparsed)");
    // Contiguous strips with a profile are read whole rows at a time into
    // the row buffer, up to a batch's pixels (at least a row), and each
    // such run of rows is turned by one run of the transform.
    const bool rowRuns = icc && !separate && !Tiled;
    const uint64_t runRows = rowRuns ? std::max<uint64_t>(1, std::min<uint64_t>(Height, kInkRun / W)) : 1;
    // A tile, or a row of inks, past the limit refuses the picture: no road
    // holds it in less (a copy into contiguous samples has such rows too).
    if ((err = Tiled ? tileBuffer() : rowBuffer((separate ? W * sb : W * pixelBytes) * runRows))) return err;
    KXTiffInkBatch batch(pixelBytes, 3 * sb);
    if (((icc && !rowRuns) || separate) && (err = tooBig(batch.allocate((uint64_t)W * Height)))) return err;
    struct Transform {
        KXCmsTransform* T = nullptr;
        ~Transform() { KXSUP_FreeCMSTransform(T); }
    } transform;
    if (icc) {
        const uint32_t in = Samples == 3 ? (sb == 1 ? KXCMS_CMY_8 : KXCMS_CMY_16) : (sb == 1 ? KXCMS_CMYK_8 : KXCMS_CMYK_16);
        if ((err = KXSUP_NewCMSTransform(&transform.T, static_cast<const uint8_t*>(profile), count, nullptr, 0, in,
                                         sb == 1 ? KXCMS_RGB_8 : KXCMS_RGB_16)))
            return err;
    }
    KXTiffTestSeam* seam = KXTIFF_TestSeam();
    const uint32_t max = sb == 1 ? 255 : 65535;
    // n pixels of inks (host order) as RGB at out.
    auto toRgb = [&](const uint8_t* inks, uint8_t* out, uint64_t n) {
        if (transform.T) {
            KXSUP_RunCMSTransform(transform.T, inks, out, (uint32_t)n);
            if (seam) ++seam->ColourRuns;
        } else if (sb == 1) {
            for (uint64_t x = 0; x < n; ++x) {
                const uint8_t* px = inks + x * Samples;
                const uint32_t k = Samples == 4 ? max - px[3] : max;
                for (int c = 0; c < 3; ++c) out[x * 3 + c] = (uint8_t)((max - px[c]) * k / max);
            }
        } else {
            for (uint64_t x = 0; x < n; ++x) {
                uint16_t px[4] = {0, 0, 0, 0};
                memcpy(px, inks + x * pixelBytes, pixelBytes);
                const uint64_t k = Samples == 4 ? max - px[3] : max;
                for (int c = 0; c < 3; ++c) {
                    const uint16_t v = (uint16_t)((max - px[c]) * k / max);
                    memcpy(out + (x * 3 + c) * 2, &v, 2);
                }
            }
        }
    };
    if (rowRuns) {
        const uint64_t rowBytes = W * pixelBytes;
        for (uint32_t y = 0, n = 0; y < Height; y += n) {
            n = (uint32_t)std::min<uint64_t>(runRows, Height - y);
            for (uint32_t k = 0; k < n; ++k)
                if ((err = readRow(Row + k * rowBytes, y + k))) return err;
            toRgb(Row, B->Data + (size_t)y * W * 3 * sb, (uint64_t)n * W);
            progress(y);
        }
        return KXERR_NONE;
    }
    if (!separate) {
        if (!transform.T)
            return readRuns(1, [&](uint32_t, uint32_t y, uint64_t x0, uint64_t n, const uint8_t* inks) {
                toRgb(inks, B->Data + ((size_t)y * W + x0) * 3 * sb, n);
            });
        err = readRuns(1, [&](uint32_t, uint32_t y, uint64_t x0, uint64_t n, const uint8_t* inks) {
            uint8_t* out = B->Data + ((size_t)y * W + x0) * 3 * sb;
            for (uint64_t i = 0, m = 0; i < n; i += m) {
                uint8_t* g = batch.take(out + i * 3 * sb, n - i, &m, toRgb);
                memcpy(g, inks + i * pixelBytes, m * pixelBytes);
            }
        });
    } else {
        const GatherInks gather = Samples == 3 ? (sb == 1 ? gatherInks<3, 1> : gatherInks<3, 2>)
                                               : (sb == 1 ? gatherInks<4, 1> : gatherInks<4, 2>);
        err = readPlanesIntoPicture(sb, [&](uint32_t y, uint64_t x0, uint64_t n, const uint8_t* black) {
            uint8_t* out = B->Data + ((size_t)y * W + x0) * 3 * sb;
            for (uint64_t i = 0, m = 0; i < n; i += m) {
                uint8_t* g = batch.take(out + i * 3 * sb, n - i, &m, toRgb);
                gather(g, out + i * 3 * sb, black ? black + i * sb : nullptr, m);
            }
        });
    }
    if (!err) batch.flush(toRgb);
    return err;
}

// Whether libtiff's RGBA reader takes the page, asked before a pixel is
// read: TIFFRGBAImageOK refuses some layouts at once, and for others
// TIFFRGBAImageBegin finds no routine that puts their pixels (libtiff 4.5
// fails it without a message; later versions may leave put.any null). On
// success *img is begun. *refused: the layout is why, not a codec libtiff
// lacks nor room that ran out, which libtiff reports as errors.
bool KXTiffDecoder::rgbaTakes(TIFFRGBAImage* img, bool* refused) {
    char message[1024] = "";
    *refused = false;
    if (!TIFFRGBAImageOK(Tif, message)) {
        kLog.text(2, message);
        *refused = TIFFIsCODECConfigured(Compression) != 0;
        return false;
    }
    const uint32_t errors = File ? File->Errors : 0;
    if (!TIFFRGBAImageBegin(img, Tif, 1, message)) {
        kLog.text(2, message);
        *refused = File && File->Errors == errors;
        return false;
    }
    if (!img->put.any) {
        TIFFRGBAImageEnd(img);
        *refused = true;
        return false;
    }
    return true;
}

// Whether a road reads the fall-backs' copy of this page, in separate
// planes that the RGBA reader refuses, into contiguous samples. The copy
// routine joins planes of 8-bit samples only, and copies no subsampled
// YCbCr but JPEG's; its copy changes nothing else, so the two questions
// the road asks of the copy are asked of the page, its planar
// configuration set contiguous for the while: does the own decoding take
// it (its layout, InkSet and photometric interpretation), or libtiff's
// RGBA reader? A "no" of the RGBA reader that is no refusal of the layout
// (an error) counts as a yes. The handle reads no pixel after the
// question: the page is refused on this road either way. *pixelBytes: the
// bytes a pixel of the picture that road holds, 3 for the own decoding's
// 24-bit RGB (any alpha in a map of its own), 4 for the RGBA reader's
// raster.
bool KXTiffDecoder::joinedPlanesRead(uint32_t* pixelBytes) {
    *pixelBytes = 3;
    if (Bits != 8) return false;
    if (Ycc && !Jpeg) {
        uint16_t h = 1, v = 1;
        TIFFGetFieldDefaulted(Tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
        if (h != 1 || v != 1) return false;
    }
    const uint16_t planar = Planar;
    Planar = PLANARCONFIG_CONTIG;
    // The photometric interpretation's answer stands for the joined form:
    // only JPEG's YCbCr is read otherwise there, and the RGBA reader takes it.
    uint32_t err = PhotometricErr;
    bool read = chooseOwn(&err) && !err;
    uint16_t inkset = INKSET_CMYK;
    if (read && Cmyk && TIFFGetField(Tif, TIFFTAG_INKSET, &inkset) && inkset != INKSET_CMYK) read = false;
    if (!read) {
        // A handle that cannot be asked leaves the copy its chance.
        read = true;
        *pixelBytes = 4;
        if (TIFFSetField(Tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG)) {
            TIFFRGBAImage img;
            bool refused = false;
            read = rgbaTakes(&img, &refused);
            if (read) TIFFRGBAImageEnd(&img);
            read = read || !refused;
            TIFFSetField(Tif, TIFFTAG_PLANARCONFIG, planar);
        }
    }
    Planar = planar;
    return read;
}

// libtiff's RGBA reader: any layout it knows, as 24-bit RGB; its alpha is
// not kept. layoutOnly: it is the page's road for its layout, no decoding
// having failed before; then a layout it refuses says so (15), at once
// when no rewritten copy is read: samples narrower than a byte stay so in
// a copy, and contiguous ones stay contiguous. Separate planes of whole
// bytes go on to the copy into contiguous samples where a road may read
// that copy.
uint32_t KXTiffDecoder::decodeRgba(bool layoutOnly) {
    kLog.text(2, "fallback to RGBA image handling");
    // Grey with a colour map is shown through its map, whatever its
    // compression, as the own decoding and the own strip reader show it:
    // this reader, which would show it grey, takes it for palette.
    if (!Grey && Samples == 1 && (Photometric == PHOTOMETRIC_MINISBLACK || Photometric == PHOTOMETRIC_MINISWHITE))
        TIFFSetField(Tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFRGBAImage img;
    bool refused = false;
    if (!rgbaTakes(&img, &refused)) {
        const bool layout = refused && layoutOnly;
        uint32_t joined = 0;
        if (layout && (Bits < 8 || Planar == PLANARCONFIG_CONTIG || Samples == 1 || !joinedPlanesRead(&joined))) {
            kLog.text(2, "libtiff's RGBA reader takes no page of this layout");
            M.LayoutRefused = true;
            return KXERR_FILEREQUIREMENTS;
        }
        // A picture too large for the limit says so first, as on every
        // road: as the road that reads the copy holds it, and the copy's
        // page (a byte a sample), each alone; else as the RGBA reader.
        if (layout) {
            if (uint32_t err = room(nullptr, Width, Height, joined)) return err;
            if (uint32_t err = room(nullptr, Width, Height, Samples)) return err;
        } else if (uint32_t err = newBuffer(24, 24, 4)) {
            return err;
        }
        kLog.text(2, layout ? "libtiff's RGBA reader takes no page of this layout" : "libtiff decode error");
        return layout ? KXERR_FILEREQUIREMENTS : KXERR_DECODE;
    }
    struct Ending {
        TIFFRGBAImage* img;
        ~Ending() { TIFFRGBAImageEnd(img); }
    } ending{&img};
    // It reads a tiled page a whole tile at a time, weighed before the
    // picture is allocated, each alone (leastRoom's tile and picture).
    if (Tiled)
        if (uint32_t err = room(nullptr, (uint64_t)TIFFTileSize64(Tif))) return err;
    if (uint32_t err = newBuffer(24, 24, 4)) return err;
    kLog.text(2, "reading RGBA data...");
    auto* raster = reinterpret_cast<uint32_t*>(B->Data);
    // The put routines turn nothing: the pixels come as stored, as from
    // the other decoders, and the record's Orientation still tells how to
    // show them.
    if (uint32_t err = rgbaUnits(&img, raster)) {
        kLog.text(2, "libtiff decode error");
        return err;
    }
    // Four bytes a pixel to three, front to back in place.
    const uint64_t n = (uint64_t)Width * Height;
    for (uint64_t i = 0; i < n; ++i) {
        const uint32_t p = raster[i];
        uint8_t* d = B->Data + i * 3;
        d[0] = (uint8_t)TIFFGetR(p);
        d[1] = (uint8_t)TIFFGetG(p);
        d[2] = (uint8_t)TIFFGetB(p);
    }
    return KXERR_NONE;
}

// The RGBA reader's picture into raster (Width x Height, top row first: no
// orientation is turned), a strip or a tile at a time, each decoded by
// libtiff into a unit buffer of ours and handed to the put routine libtiff
// chose for the page, straight into its place in the picture; the page's
// fields are read once, not again for every strip. A buffer a plane, each
// weighed alone, as the tile is before the picture.
// libtiff's own loop decodes every unit into one buffer, so that a unit
// its codec leaves short shows the unit before it there. Ours is cleared
// before each unit where the codec may leave bytes unwritten
// (mayLeaveUnwritten; else once, as libtiff clears its own), as far as the
// put routine reads: the rows the picture keeps (a picture one row tall in
// tiles of 256 rows keeps one), in whole rows of blocks of subsampled
// YCbCr.
// A strip of subsampled YCbCr may hold only its rows times libtiff's line
// size, which is rounded down (320 of the 324 bytes of 33 x 8 pixels in
// 4 x 4 blocks): libtiff's own reader asks for no more, and such a strip
// is decoded again for those bytes, the rest zero as in a unit left short.
// libtiff's put routine of 4 x 4 YCbCr skips too few bytes of the blocks
// past the picture's right edge of a tile it cuts, and misplaces the rows
// of blocks below the first: such a tile is put whole, a row of blocks at
// a time, through a scratch row, and its part copied.
uint32_t KXTiffDecoder::rgbaUnits(TIFFRGBAImage* img, uint32_t* raster) {
    const bool contig = img->isContig != 0;
    // Separate planes: the colours' planes (one of grey, else three) and
    // the alpha's, which for CMYK carries the black ink.
    const bool grey = img->photometric == PHOTOMETRIC_MINISWHITE || img->photometric == PHOTOMETRIC_MINISBLACK ||
                      img->photometric == PHOTOMETRIC_PALETTE;
    const uint16_t colours = contig || grey ? 1 : 3;
    const uint16_t planes = contig ? 1 : (uint16_t)(colours + (img->alpha ? 1 : 0));
    const tmsize_t unit = Tiled ? TIFFTileSize(Tif) : TIFFStripSize(Tif);
    if (unit <= 0) return KXERR_DECODE;
    if (Tiled && (!TileW || !TileL || TileW > (uint32_t)INT32_MAX || Width > (uint32_t)INT32_MAX)) return KXERR_DECODE;
    const bool clear = mayLeaveUnwritten(Compression);
    KXVecBlock buffers[4];
    uint8_t* plane[4] = {};
    for (uint16_t p = 0; p < planes; ++p) {
        uint32_t size = 0;
        if (uint32_t err = room(&size, (uint64_t)unit)) return err;
        buffers[p].reset(static_cast<uint8_t*>(AllocVec(size, clear ? MEMF_ANY : MEMF_CLEAR)));
        if (!buffers[p]) return tooBig(KXERR_NOMEMORY);
        plane[p] = buffers[p].get();
    }
    // The put routines' samples: grey in separate planes is its one plane
    // three times; the alpha plane comes after the colours'.
    uint8_t* const r = plane[0];
    uint8_t* const g = colours == 3 ? plane[1] : plane[0];
    uint8_t* const b = colours == 3 ? plane[2] : plane[0];
    uint8_t* const a = !contig && img->alpha ? plane[colours] : nullptr;
    // Subsampled YCbCr: blocks of hs x vs pixels (libtiff upsamples JPEG's
    // itself, and the put routines take 1, 2 and 4 only).
    uint16_t hs = 1, vs = 1;
    if (img->photometric == PHOTOMETRIC_YCBCR && contig) TIFFGetFieldDefaulted(Tif, TIFFTAG_YCBCRSUBSAMPLING, &hs, &vs);
    const bool blocks = hs * vs > 1;
    // The bytes of a unit that its first `rows` rows fill.
    auto kept = [&](uint32_t rows) -> tmsize_t {
        const tmsize_t k = Tiled ? TIFFVTileSize(Tif, rows) : TIFFVStripSize(Tif, rows);
        return k > 0 && k < unit ? k : unit;
    };
    // Unit u of plane p into its buffer, of which the put routine reads
    // `keep` bytes; `least`, when less, is what a strip may hold instead.
    KXTiffTestSeam* seam = KXTIFF_TestSeam();
    auto decode = [&](uint32_t u, uint16_t p, uint32_t top, tmsize_t keep, tmsize_t least) -> bool {
        if (clear) {
            memset(plane[p], 0, (size_t)keep);
            if (seam) seam->Cleared += (uint64_t)keep;
        }
        tmsize_t got = Tiled ? TIFFReadEncodedTile(Tif, u, plane[p], unit) : TIFFReadEncodedStrip(Tif, u, plane[p], unit);
        if (got < 0 && least > 0 && least < keep) {
            memset(plane[p], 0, (size_t)keep);
            got = TIFFReadEncodedStrip(Tif, u, plane[p], least);
        }
        if (got < 0) decodeError(top, p);
        return got >= 0;
    };
    if (!Tiled) {
        const uint32_t rows = stripRows();
        const uint64_t line = blocks ? (uint64_t)TIFFScanlineSize64(Tif) : 0;
        for (uint32_t top = 0, n = 0; top < Height; top += n) {
            n = std::min(rows, Height - top);
            const tmsize_t keep = kept(n);
            // libtiff's own reader asks for the rows in whole blocks times the line.
            const uint64_t least = ((uint64_t)n + vs - 1) / vs * vs * line;
            for (uint16_t p = 0; p < planes; ++p)
                if (!decode(TIFFComputeStrip(Tif, top, p), p, top, keep, least < (uint64_t)keep ? (tmsize_t)least : 0))
                    return KXERR_DECODE;
            uint32_t* to = raster + (size_t)top * Width;
            if (contig)
                img->put.contig(img, to, 0, top, Width, n, 0, 0, r);
            else
                img->put.separate(img, to, 0, top, Width, n, 0, 0, r, g, b, a);
            progress(top);
        }
        return KXERR_NONE;
    }
    // A scratch row of blocks as wide as a tile, for the tiles of blocks
    // the picture's right edge cuts.
    KXVecPtr<uint32_t> scratch;
    tmsize_t blockRow = 0;
    if (blocks && Width % TileW != 0) {
        uint32_t size = 0;
        if (uint32_t err = room(&size, TileW, vs, 4)) return err;
        scratch.reset(static_cast<uint32_t*>(AllocVec(size, MEMF_ANY)));
        if (!scratch) return tooBig(KXERR_NOMEMORY);
        blockRow = TIFFVTileSize(Tif, vs);
        if (blockRow <= 0) return KXERR_DECODE;
    }
    // A tile's part of the picture: its rows go Width apart, and the
    // columns of a tile past the picture's right edge are skipped.
    for (uint32_t top = 0, n = 0; top < Height; top += n) {
        n = std::min(TileL, Height - top);
        const tmsize_t keep = kept(n);
        for (uint32_t left = 0, w = 0; left < Width; left += w) {
            w = std::min(TileW, Width - left);
            for (uint16_t p = 0; p < planes; ++p)
                if (!decode(TIFFComputeTile(Tif, left, top, 0, p), p, top, keep, 0)) return KXERR_DECODE;
            uint32_t* to = raster + (size_t)top * Width + left;
            const int32_t fromSkew = (int32_t)(TileW - w), toSkew = (int32_t)(Width - w);
            if (scratch && w < TileW) {
                for (uint32_t y = 0, h = 0; y < n; y += h) {
                    h = std::min<uint32_t>(vs, n - y);
                    uint8_t* from = r + (size_t)(y / vs) * (size_t)blockRow;
                    img->put.contig(img, scratch.get(), left, top + y, TileW, h, 0, 0, from);
                    for (uint32_t k = 0; k < h; ++k)
                        memcpy(to + (size_t)(y + k) * Width, scratch.get() + (size_t)k * TileW, (size_t)w * 4);
                }
            } else if (contig) {
                img->put.contig(img, to, left, top, w, n, fromSkew, toSkew, r);
            } else {
                img->put.separate(img, to, left, top, w, n, fromSkew, toSkew, r, g, b, a);
            }
        }
        progress(top);
    }
    return KXERR_NONE;
}

// A libtiff handle on the path; false when libtiff cannot open it.
bool KXTiffDecoder::open() {
    kLog.line(2, "Opening '%s'", Path);
    Tif = openMapped(Path, &File, Fd);
    if (!Tif) return false;
    kLog.line(5, "Flag: %s%s%s%s%s", TIFFIsTiled(Tif) ? "IsTiled " : "", TIFFIsByteSwapped(Tif) ? "IsByteSwapped " : "",
              TIFFIsUpSampled(Tif) ? "IsUpSampled " : "", TIFFIsMSB2LSB(Tif) ? "IsMSB2LSB " : "", TIFFIsBigEndian(Tif) ? "IsBigEndian" : "");
    return true;
}

// The page asked for (PAGENUMBER), or the first when there is no such page.
void KXTiffDecoder::selectPage(long page) {
    if (page <= 0) return;
    kLog.line(2, "Multiple pages assumed. Page %ld requested. Checking...", page);
    const long pages = (long)TIFFNumberOfDirectories(Tif);
    if (pages >= page + 1 && TIFFSetDirectory(Tif, (tdir_t)page)) {
        kLog.line(2, "Multiple pages found (%ld). Page %ld selected.", pages, page);
    } else {
        kLog.line(2, "Error: Multiple pages found (%ld). Page %ld out of range.", pages, page);
        TIFFSetDirectory(Tif, 0);
    }
}

// The page's layout tags; a missing Photometric is guessed from the rest.
uint32_t KXTiffDecoder::readBaseTags() {
    kLog.text(2, "Reading base tags... (1)");
    TIFFGetFieldDefaulted(Tif, TIFFTAG_BITSPERSAMPLE, &Bits);
    TIFFGetFieldDefaulted(Tif, TIFFTAG_SAMPLESPERPIXEL, &Samples);
    TIFFGetFieldDefaulted(Tif, TIFFTAG_SAMPLEFORMAT, &Format);
    TIFFGetFieldDefaulted(Tif, TIFFTAG_PLANARCONFIG, &Planar);
    kLog.text(2, "Reading base tags... (2)");
    if (!TIFFGetField(Tif, TIFFTAG_COMPRESSION, &Compression)) Compression = 0;
    TIFFGetField(Tif, TIFFTAG_TILEWIDTH, &TileW);
    TIFFGetField(Tif, TIFFTAG_TILELENGTH, &TileL);
    Tiled = TIFFIsTiled(Tif) != 0;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    Associated = TIFFGetField(Tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount == 1 && extra &&
                 extra[0] == EXTRASAMPLE_ASSOCALPHA;
    Jpeg = Compression == COMPRESSION_OJPEG || Compression == COMPRESSION_JPEG;
    kLog.text(2, "Reading base tags... (3)");
    HaveMap = TIFFGetField(Tif, TIFFTAG_COLORMAP, &Map[0], &Map[1], &Map[2]) != 0;
    if (!TIFFGetField(Tif, TIFFTAG_PHOTOMETRIC, &Photometric)) {
        kLog.text(2, "Photometric Tag is missing...");
        if (Bits == 1 && Samples == 1)
            Photometric = PHOTOMETRIC_MINISWHITE;
        else if (Samples == 1 && Bits <= 8 && HaveMap)
            Photometric = PHOTOMETRIC_PALETTE;
        else if (Samples >= 3 && Bits >= 8)
            Photometric = PHOTOMETRIC_RGB;
        else {
            kLog.text(2, "Error reading base tags...");
            return KXERR_FILEREQUIREMENTS;
        }
    }
    if (Samples != 1 && Samples != 3 && Samples != 4) {
        kLog.line(2, "Unusual SPP found (%ld spp at %ld bps)", (long)Samples, (long)Bits);
        return KXERR_FILEREQUIREMENTS;
    }
    if (!TIFFGetField(Tif, TIFFTAG_IMAGEWIDTH, &Width) || !TIFFGetField(Tif, TIFFTAG_IMAGELENGTH, &Height) || !Width ||
        !Height)
        return KXERR_DECODE;
    float xres = 0, yres = 0;
    TIFFGetField(Tif, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(Tif, TIFFTAG_YRESOLUTION, &yres);
    kLog.line(5, "x/y ResTags: %ld/%ld (%f/%f)", (long)xres, (long)yres, xres, yres);
    kLog.text(2, "Reading base tags... (4)");
    kLog.text(2, "Reading image data...");
    return KXERR_NONE;
}

// The colour map as the palette.
uint32_t KXTiffDecoder::readPalette() {
    if (!HaveMap || Bits > 8) {
        kLog.text(2, "Reading palette failed.");
        return KXERR_FILEREQUIREMENTS;
    }
    KXTIFF_MapToPalette(Map[0], Map[1], Map[2], 1u << Bits, Palette);
    HavePalette = true;
    return KXERR_NONE;
}

// What the photometric interpretation makes of the page: grey, palette,
// RGB, CMYK or YCbCr (JPEG-compressed only, which libtiff turns to RGB).
// An error here still lets the RGBA reader try.
uint32_t KXTiffDecoder::readPhotometric() {
    uint32_t err = KXERR_NONE;
    switch (Photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
            kLog.text(2, Photometric == PHOTOMETRIC_MINISBLACK ? "Photometric: MinIsBlack" : "Photometric: MinIsWhite");
            Grey = true;
            // Grey with a colour map is shown through its map (bilevel
            // grey without one is no error).
            if ((Bits >= 2 && Bits <= 8) || (Bits == 1 && HaveMap)) {
                if (Photometric == PHOTOMETRIC_MINISWHITE) kLog.text(2, "Reading palette...");
                err = readPalette();
                if (!err) Grey = false;
            }
            break;
        case PHOTOMETRIC_PALETTE:
            kLog.text(2, "Photometric: Palette");
            if (Bits > 8)
                kLog.text(2, "Reading palette skipped (is > 8bit).");
            else
                err = readPalette();
            break;
        case PHOTOMETRIC_RGB: kLog.text(2, "Photometric: RGB"); break;
        case PHOTOMETRIC_SEPARATED:
            kLog.text(2, "Photometric: CMYK");
            Cmyk = true;
            break;
        case PHOTOMETRIC_YCBCR:
            kLog.text(2, "Photometric: YBRCR");
            Ycc = true;
            if (Jpeg && Planar == PLANARCONFIG_CONTIG) {
                kLog.text(2, "Photometric: RGB (changed)");
                TIFFSetField(Tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
                Photometric = PHOTOMETRIC_RGB;
            } else {
                err = KXERR_FILEREQUIREMENTS;
            }
            break;
        default: err = KXERR_FILEREQUIREMENTS; break;
    }
    // Samples of 17 to 31 bits have no layout here. (32 and 64 bits are
    // read as wide samples below; the width is compared, never shifted by.)
    if (Bits > 16 && Bits < 32) {
        kLog.text(2, "Unsupported maxval.");
        err = KXERR_FILEREQUIREMENTS;
    }
    return err;
}

// Whether the own decoding knows the layout (else the RGBA reader); a
// layout that is not one of the plain ones forgets the earlier error.
bool KXTiffDecoder::chooseOwn(uint32_t* err) {
    const uint32_t bits = Bits;
    bool own = Samples < 5 && (bits == 8 || bits == 16 || bits == 32 || bits == 64) && Format <= 1 &&
               Planar == PLANARCONFIG_CONTIG && !(Photometric == PHOTOMETRIC_PALETTE && bits > 8);
    if (!own) {
        if (*err) kLog.text(2, "Previous error popped up again...");
        *err = KXERR_NONE;
        const bool real = Format == SAMPLEFORMAT_IEEEFP && (bits == 16 || bits == 24 || bits == 32 || bits == 64) &&
                          (Samples == 1 || Samples == 3);
        const bool planes = Planar == PLANARCONFIG_SEPARATE && (Samples == 3 || Samples == 4);
        // libtiff's RGBA reader has no way for 1-bit RGB, with or without alpha.
        const bool rgb1 = bits == 1 && (Samples == 3 || Samples == 4) && Photometric == PHOTOMETRIC_RGB && Format <= 1;
        // Its RGBA reader would read four 8-bit inks in planes without the
        // profile (three go to the copy into contiguous samples).
        const bool cmykPlanes = planes && Cmyk && (bits == 16 || (bits == 8 && Samples == 4));
        own = real || rgb1 || (bits == 4 && Samples == 3) || (bits == 12 && Samples == 1 && Planar == PLANARCONFIG_CONTIG) ||
              cmykPlanes || (planes && (bits == 8 || bits == 16) && Format <= 1 && Photometric == PHOTOMETRIC_RGB);
        if (!own)
            kLog.line(2, "RGBA fallback check trigger (code: %ld,%ld,%ld,%ld)", (long)Samples, (long)bits, (long)Format,
                      (long)Planar);
    }
    return own;
}

// The pixels: the own decoding where it knows the layout, and the RGBA
// reader for the rest and for a compressed, tiled or exotic file the own
// decoding failed on (through a new handle). err: what came before.
uint32_t KXTiffDecoder::decode(uint32_t err, long page) {
    PhotometricErr = err;
    const uint32_t bits = Bits;
    bool own = chooseOwn(&err);
    if (own && !layoutAgrees()) {
        kLog.text(2, "libtiff's row size is not the layout's");
        own = false;
        err = KXERR_NONE;
    }
    bool toRgba = !own;
    bool decodeFailed = false;  // the own decoding failed on the pixels
    if (own) {
        kLog.line(2, "RGBA fallback check passed (rv: %ld)", (long)err);
        if (!err && Cmyk) {
            uint16_t inkset = INKSET_CMYK;
            if (TIFFGetField(Tif, TIFFTAG_INKSET, &inkset) && inkset != INKSET_CMYK) {
                kLog.text(2, "INKSET is not CMYK...");
                toRgba = true;
            } else {
                if (Planar != PLANARCONFIG_CONTIG) kLog.text(2, "CMYK with planar != 1 recognized.");
                err = decodeCmyk();
            }
        } else if (!err) {
            err = decodeOwn();
        }
        if (err && !toRgba) {
            // A compressed, tiled or exotic file may still suit the RGBA reader.
            const bool retry = (Compression != COMPRESSION_NONE && Compression != COMPRESSION_PACKBITS) ||
                               Photometric >= 4 || Tiled;
            if (retry && err != KXERR_NOMEMORY && reopen(page)) {
                if (Format == SAMPLEFORMAT_IEEEFP && bits == 16 && (Samples == 1 || Samples == 3)) {
                    kLog.text(2, "libtiff decode error");
                    err = KXERR_DECODE;
                } else if (Format <= 1 && bits == 16 && Photometric == PHOTOMETRIC_MINISBLACK && Samples == 1) {
                    kLog.text(2, "libtiff decode error");
                    err = KXERR_DECODE;
                } else {
                    decodeFailed = err != KXERR_FILEREQUIREMENTS;
                    toRgba = true;
                }
            }
        }
    }
    if (toRgba) {
        err = decodeRgba(!decodeFailed);
        HavePalette = false;
    }
    return err;
}

// A new handle on the same page after a failed decoding.
bool KXTiffDecoder::reopen(long page) {
    kLog.text(2, "getting new handle...");
    TIFFClose(Tif);
    Tif = openMapped(Path, &File, Fd);
    if (Tif && page > 0) TIFFSetDirectory(Tif, (tdir_t)page);
    kLog.text(2, Tif ? "ok." : "failed.");
    return Tif != nullptr;
}

// The decoded picture with its palette and flags, handed over.
KX_GfxBuffer* KXTiffDecoder::finish() {
    KX_GfxBuffer* b = B;
    if (b->ColorDepth <= 8 && HavePalette) memcpy(b->Palette, Palette, sizeof(Palette));
    if (b->ColorDepth == 48) {
        kLog.line(7, "Endianess flag check (rv: %ld gb %lx %ld)", 0L, (unsigned long)0, (long)b->ColorDepth);
        kLog.line(7, "Adjusting endianess flag... %s", "to II");
        KXSUP_SetGfxBufferEndianess(b, KXGFXF_II);
    }
    if (Grey) KXSUP_AddGfxBufferFlags(b, KXGFXF_GRAY, 1);
    B = nullptr;
    return b;
}

uint32_t kxoTIFF::loadTiffLibtiff(const char* path, KX_GfxBuffer** out, int fd) {
    *out = nullptr;
    kLog.text(2, "Load TIFF (libtiff)");
    if (const KXTiffTestSeam* seam = KXTIFF_TestSeam())
        for (const char* fail : seam->FailLibtiffOn)
            if (fail && path && strstr(path, fail)) return KXERR_DECODE;
    const bool readMeta = LoadMetaFlag && !keyIs("IS_EXIF", "TRUE");
    KXTiffDecoder d(*this, path, fd);
    if (!d.open()) return KXERR_FILEREQUIREMENTS;
    const long page = KeyNumber("PAGENUMBER", 0);
    d.selectPage(page);
    if (!KXTIFF_DataCanFit(d.Tif)) {
        kLog.text(2, "The file holds less data than its picture needs.");
        DataShort = true;
        return KXERR_DECODE;
    }
    if (readMeta) d.readMetadata();
    if (uint32_t err = d.readBaseTags()) {
        // No page of such a sample count is read (a copy keeps it).
        if (d.Samples != 1 && d.Samples != 3 && d.Samples != 4) LayoutRefused = true;
        return err;
    }
    const uint32_t err = d.decode(d.readPhotometric(), page);
    WasCmykOrYcc = d.Cmyk || d.Ycc;
    if (err == KXERR_NOMEMORY) MemoryShort = true;
    if (err) return err;
    *out = d.finish();
    return KXERR_NONE;
}
