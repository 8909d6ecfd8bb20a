// kxoTIFF's own strip reader: uncompressed data of 1 to 8, 16, 24, 32, 48
// or 64 bits a pixel and PackBits data of 1, 4 or 8 bits a sample, from the
// layout the pre-parser collected, without libtiff. 1-bit RGB becomes 24-bit
// RGB (each sample 0 or 255), with an 8-bit alpha map when a fourth sample
// follows; grey with alpha (two samples), and grey or palette with extra
// samples, are refused (15); other 1-bit layouts of several samples are
// read as bit planes, each row holding its plane rows one after another.
//
// Rows are read strip by strip straight from the file, uncompressed ones in
// runs of many rows, so that a load needs the picture and at most one strip.
// The rows per strip say how many strips there are; of several, one whose
// byte count is 0 is empty. A file that cannot hold one row is refused
// before the picture is allocated. Every read is bounded by the strip and
// the file: rows the file lacks (a truncated file, empty strips, strips
// the lists lack) are zero, left as the cleared picture gives them, never
// written nor visited (once a strip's data end, reading goes on at the
// next strip), and the load says the picture is incomplete (LoadWarning),
// as it does when it reads a strip on past its listed byte count; a strip
// that starts outside the file, or PackBits data that runs past its
// strip, is an error (14). A PackBits run that ends beyond its
// row (TIFF forbids it, some writers do it) is cut at the row's end.
// Colours stored multiplied by their alpha (associated alpha) are divided
// out again.
#include <cstring>

#include "core/files.h"
#include "core/gfxbuffer.h"
#include "core/log.h"
#include "core/memory.h"
#include "formats/libraries/kxlog_helpers.h"
#include "formats/libraries/kxoTIFF.h"
#include "formats/libraries/kxoTIFFInternal.h"
#include "formats/raster/kxpackbits.h"

namespace {

const char* const kTag = "tiff";
const KXModuleLog kLog{kTag};

enum class Kind { Planes, Rgb1, Rgba1, Unpack, Copy8, Copy24, Rgba32, Grey16, Copy48, Rgba64, Nibbles };

// FillOrder 2 stores the bits of every byte in reverse.
struct BitReversal {
    uint8_t table[256];
    constexpr BitReversal() : table() {
        for (int i = 0; i < 256; ++i) {
            uint8_t r = 0;
            for (int b = 0; b < 8; ++b) r |= (uint8_t)(((i >> b) & 1) << (7 - b));
            table[i] = r;
        }
    }
    void apply(uint8_t* p, uint64_t n) const {
        for (uint64_t i = 0; i < n; ++i) p[i] = table[p[i]];
    }
};
constexpr BitReversal kReverse;  // built by the compiler, not at start-up

}  // namespace

// Bytes a run of uncompressed rows reads at most (at least one row): the
// rows of a strip come in a few reads, and the run's buffer stays small.
constexpr uint64_t kRunBytes = 64 * 1024;

// The reading state of one load.
struct KXTiffStrips {
    kxoTIFF& M;
    uint32_t Width, Height, Bits, Samples, Depth;
    bool Packbits, Big, Reversed;
    uint32_t RowsPerStrip;
    bool Single = false;  // the picture is one strip
    uint64_t RowBytes;  // one source row (of one plane with separate planes)
    // PackBits: the current strip's data.
    uint8_t* Strip = nullptr;
    uint64_t StripSize = 0, StripPos = 0;
    uint32_t StripIndex = 0xFFFFFFFFu;
    bool StripCut = false;  // the strip's data end before its rows: cut short by the file's end, or empty
    bool Empty = false;     // the last PackBits row had no data in the file at all
    // The first row after the last one read that may have data, once the
    // strip's data has ended (the next strip's first row, or the picture's
    // end when no strip is left); 0 while the strip may give more.
    uint64_t NextData = 0;
    bool Short = false;     // some row lacked data: the file holds less than the picture
    // The plan of the load (plan, measure, chooseOutput).
    Kind Conversion = Kind::Planes;
    bool Separate = false;   // separate planes of more than one sample
    bool Associated = false; // colours stored multiplied by the alpha
    bool To8 = false;        // 16-bit grey made 8-bit
    uint32_t OutDepth = 0, PixelBits = 8, Type = ONEPLANE;
    size_t OutRow = 0, PlaneBytes = 0;  // the picture's row and bit plane

    explicit KXTiffStrips(kxoTIFF& m) : M(m) {}
    ~KXTiffStrips() { FreeVec(Strip); }

    // The bytes of uncompressed strip s's rows (all planes of a single
    // strip of separate planes; the last strip has the rows that are left,
    // a strip past the picture none), saturated: it is asked before the
    // picture's size is known to be sound.
    uint64_t stripBytes(uint32_t s) const {
        const uint64_t top = (uint64_t)s * RowsPerStrip;
        if (top >= Height) return 0;
        const uint64_t inStrip = Height - top < RowsPerStrip ? Height - top : RowsPerStrip;
        uint64_t rows = 0, bytes = 0;
        if (__builtin_mul_overflow(inStrip, (uint64_t)(M.L.Planar == 2 ? Samples : 1), &rows) ||
            __builtin_mul_overflow(rows, RowBytes, &bytes))
            return UINT64_MAX;
        return bytes;
    }

    // Where strip s's data lie: [begin, end) inside the file; *cut when
    // the file ends before them, *beyond when they run past the strip's
    // listed byte count (or the list has no count for it). In a picture of
    // several strips a count of 0 is an empty strip, wherever it points;
    // an uncompressed strip whose count falls short of its rows (or the
    // one strip of a picture, whatever its count) is read on to its rows,
    // as files whose writer left the counts 0 or wrong need. 29 for the
    // first strip, 14 for any other, when it starts outside the file.
    uint32_t extent(uint32_t s, uint64_t expected, uint64_t* begin, uint64_t* end, bool* cut, bool* beyond) const {
        const uint64_t size = M.FileSize;
        const uint64_t at = M.StripOffsets[s];
        const bool listed = M.StripLengths && M.StripLengths[s] != KXTIFF_UNLISTED_LENGTH;
        const uint64_t count = listed ? M.StripLengths[s] : 0;
        *begin = *end = at;
        *cut = false;
        *beyond = M.StripLengths && !listed;
        if (listed && count == 0 && !Single) return KXERR_NONE;
        if (at >= size) return s == 0 ? KXERR_EOF : KXERR_DECODE;
        uint64_t want = expected;
        if (Packbits) {
            if (count) {
                want = count;
            } else {
                *beyond = *beyond || listed;
                if (s + 1 < M.L.StripCount && M.StripOffsets[s + 1] > at)
                    want = M.StripOffsets[s + 1] - at;
                else
                    want = size - at;
            }
        } else if (listed && count < expected) {
            *beyond = true;
        }
        *cut = want > size - at;
        *end = *cut ? size : at + want;
        return KXERR_NONE;
    }

    // Rows y .. y + n - 1, all of one strip, as the file holds them
    // (uncompressed), into dst; plane: the sample plane of a single strip
    // of separate planes. *got: the bytes read; nothing is written past
    // them. Where the strip's data end, NextData says where data may start
    // again.
    uint32_t readRun(uint32_t y, uint32_t n, uint8_t* dst, uint32_t plane, uint64_t* got) {
        const uint64_t bytes = RowBytes * n;
        const uint32_t s = y / RowsPerStrip;
        *got = 0;
        NextData = 0;
        if (s >= M.L.StripCount) {
            // Rows of strips the lists lack: no later row has data either.
            Short = true;
            NextData = Height;
            return KXERR_NONE;
        }
        uint64_t begin, end;
        bool cut, beyond;
        if (uint32_t err = extent(s, stripBytes(s), &begin, &end, &cut, &beyond)) return err;
        if (beyond) Short = true;
        const uint64_t from = begin + (uint64_t)plane * Height * RowBytes + (uint64_t)(y % RowsPerStrip) * RowBytes;
        if (from < end) {
            const uint64_t want = end - from < bytes ? end - from : bytes;
            if (fseeko(M.ReadFile, (off_t)from, SEEK_SET) != 0) return KXERR_EOF;
            *got = fread(dst, 1, want, M.ReadFile);
            if (Reversed) kReverse.apply(dst, *got);
        }
        if (*got < bytes) {
            // The strip's later rows lie further on: none of them has data.
            Short = true;
            NextData = nextStrip(s);
        }
        return KXERR_NONE;
    }

    // Bytes of strip data the file really holds, each strip bounded by its
    // length and the file's end (uncompressed strips by their rows).
    uint64_t held() const {
        uint64_t total = 0;
        for (uint32_t s = 0; s < M.L.StripCount; ++s) {
            uint64_t begin, end;
            bool cut, beyond;
            if (extent(s, stripBytes(s), &begin, &end, &cut, &beyond) == KXERR_NONE && end > begin) total += end - begin;
        }
        return total;
    }

    // One PackBits row of RowBytes into dst.
    uint32_t packbitsRow(uint32_t y, uint8_t* dst) {
        const uint32_t s = y / RowsPerStrip;
        Empty = true;
        NextData = 0;
        if (s >= M.L.StripCount) {
            Short = true;
            NextData = Height;
            return KXERR_NONE;
        }
        Empty = false;
        if (s != StripIndex) {
            uint64_t begin, end;
            bool cut, beyond;
            if (uint32_t err = extent(s, 0, &begin, &end, &cut, &beyond)) return err;
            if (beyond) Short = true;
            uint32_t size = 0;
            if (uint32_t err = KXTIFF_Room(&size, end - begin)) return err;
            StripIndex = s;
            StripSize = StripPos = 0;
            StripCut = true;  // an empty strip: its rows have no data
            if (size) {
                FreeVec(Strip);
                Strip = static_cast<uint8_t*>(AllocVec(size, MEMF_ANY));
                if (!Strip) return KXERR_NOMEMORY;
                if (fseeko(M.ReadFile, (off_t)begin, SEEK_SET) != 0) return KXERR_EOF;
                StripSize = fread(Strip, 1, size, M.ReadFile);
                if (Reversed) kReverse.apply(Strip, StripSize);
                StripCut = cut || StripSize < size;
            }
        }
        // A packet never passes its row. A file cut short ends in zero
        // pixels; a strip that claims fewer bytes than its rows need is
        // damaged.
        KXPackBits row;
        const KXPackBits::End end = row.unpack(StripSize ? Strip + StripPos : nullptr, StripSize - StripPos, dst, RowBytes);
        StripPos += row.read();
        if (end != KXPackBits::End::Full) {
            if (!StripCut) return KXERR_DECODE;
            memset(dst + row.written(), 0, RowBytes - row.written());
            Empty = row.written() == 0;
            if (StripPos >= StripSize) NextData = nextStrip(s);
            Short = true;
        }
        return KXERR_NONE;
    }

    // The row to read after the last read, y the one that follows it: the
    // rows up to NextData have no data and stay zero without being visited,
    // so a tiny file that declares billions of rows costs what it holds.
    uint32_t skipPastData(uint32_t y) {
        if (NextData <= y) return y;
        Short = true;
        return (uint32_t)NextData;
    }

    // The first row of the strip after strip s.
    uint64_t nextStrip(uint32_t s) const {
        const uint64_t next = ((uint64_t)s + 1) * RowsPerStrip;
        return next < Height ? next : Height;
    }

    uint32_t plan(const KXTiffLayout& l);
    void measure(const KXTiffLayout& l);
    bool holdsARow() const;
    void chooseOutput(bool to8);
    uint32_t readPicture(KX_GfxBuffer* b, uint8_t** alphaOut);
    void convertRow(KX_GfxBuffer* b, uint32_t y, const uint8_t* src, size_t planeStride, uint8_t* alpha);
    uint32_t setPalette(KX_GfxBuffer* b);
};

// The row conversion the layout takes, with the checks that come before any
// reading: 15 for a layout the own reader does not know, 29 without strips.
uint32_t KXTiffStrips::plan(const KXTiffLayout& l) {
    const uint32_t T = l.BitsPerSample, spp = l.SamplesPerPixel ? l.SamplesPerPixel : 1;
    const uint64_t D64 = (uint64_t)T * spp;
    if (l.Photometric > 3 || (l.Photometric == 3 && D64 > 8) || (l.Planar == 2 && l.StripCount > 1) ||
        (l.Compression != 1 && l.Compression != 32773) || D64 > 64 || T == 0)
        return KXERR_FILEREQUIREMENTS;
    const uint32_t D = (uint32_t)D64;
    const bool packbits = l.Compression == 32773;
    const bool separate = l.Planar == 2 && spp > 1;

    // Grey or palette with extra samples is no bit planes nor RGB.
    if (KXTIFF_ExtraSamplesUnread(l)) return KXERR_FILEREQUIREMENTS;
    Kind kind;
    if (T == 1 && spp == 3 && l.Photometric == 2)
        kind = Kind::Rgb1;  // R, G and B bits side by side, not planes
    else if (T == 1 && spp == 4 && l.Photometric == 2)
        kind = Kind::Rgba1;  // and the alpha bit after them
    else if (T == 1 && D <= 8)
        kind = Kind::Planes;
    else if (!packbits && T >= 2 && T <= 7 && D == T)
        kind = Kind::Unpack;
    else if (packbits && T == 4 && D == 4)
        kind = Kind::Nibbles;
    else if (T == 8 && D == 8)
        kind = Kind::Copy8;
    else if (T == 8 && D == 24)
        kind = Kind::Copy24;
    else if (!packbits && T == 8 && D == 32)
        kind = Kind::Rgba32;
    else if (!packbits && T == 16 && D == 16)
        kind = Kind::Grey16;
    else if (!packbits && T == 16 && D == 48)
        kind = Kind::Copy48;
    else if (!packbits && T == 16 && D == 64)
        kind = Kind::Rgba64;
    else
        return KXERR_FILEREQUIREMENTS;
    // Separate planes only as whole bytes, uncompressed.
    if (separate && ((T != 8 && T != 16) || packbits)) return KXERR_FILEREQUIREMENTS;
    if (l.StripCount == 0 || !M.StripOffsets) return KXERR_EOF;
    if (l.Width == 0 || l.Height == 0) return KXERR_FILEREQUIREMENTS;
    Conversion = kind;
    Bits = T;
    Samples = spp;
    Depth = D;
    Packbits = packbits;
    Separate = separate;
    Associated = l.ExtraSamples == 1 && (kind == Kind::Rgba32 || kind == Kind::Rgba64);
    return KXERR_NONE;
}

// The rows' geometry in the file.
void KXTiffStrips::measure(const KXTiffLayout& l) {
    Width = l.Width;
    Height = l.Height;
    Big = l.BigEndian;
    Reversed = l.FillOrder == 2;
    // The rows per strip say how many strips the picture has, whatever
    // the lists hold: rows of strips the lists lack have no data. The one
    // strip of separate planes holds every plane whole.
    RowsPerStrip = Separate || !l.HasRowsPerStrip || l.RowsPerStrip == 0 || l.RowsPerStrip > l.Height ? l.Height
                                                                                                      : l.RowsPerStrip;
    Single = RowsPerStrip == l.Height;
    const uint64_t W = l.Width;
    if (Conversion == Kind::Planes)
        RowBytes = Depth * ((W + 7) / 8);
    else if (Separate)
        RowBytes = W * (Bits / 8);
    else
        RowBytes = (W * Depth + 7) / 8;
}

// A file that cannot hold one row of the picture it declares holds nothing
// of it: refused before the picture is allocated. One that holds less than
// all rows (a cut file) loads what it holds, with the warning; the rest
// stays zero without being touched. A PackBits row takes at least two
// bytes for every 128 it gives.
bool KXTiffStrips::holdsARow() const {
    const uint64_t row = RowBytes * (Separate ? Samples : 1);
    const uint64_t least = Packbits ? (row + 127) / 128 * 2 : row;
    return held() >= least;
}

// The picture the conversion gives.
void KXTiffStrips::chooseOutput(bool to8) {
    To8 = to8;
    OutDepth = Depth;
    PixelBits = 8;
    Type = ONEPLANE;
    switch (Conversion) {
        case Kind::Planes: Type = BITPLANE; break;
        case Kind::Rgb1: case Kind::Rgba1: case Kind::Copy24: case Kind::Rgba32: OutDepth = 24; PixelBits = 24; break;
        case Kind::Grey16: OutDepth = to8 ? 8 : 48; PixelBits = OutDepth; break;
        case Kind::Copy48: case Kind::Rgba64: OutDepth = 48; PixelBits = 48; break;
        case Kind::Nibbles: OutDepth = 4; break;
        default: break;
    }
}

// Every row into the picture b (allocated cleared); the alpha channel of
// RGBA layouts into *alphaOut. On an error nothing is left in *alphaOut.
uint32_t KXTiffStrips::readPicture(KX_GfxBuffer* b, uint8_t** alphaOut) {
    const uint64_t W = Width, H = Height;
    const uint32_t T = Bits;
    // Separate planes come as three or four samples (the layouts plan takes).
    const uint32_t planes = Separate ? Samples : 1;
    if (planes > 4) return KXERR_FILEREQUIREMENTS;
    const uint64_t sourceRow = RowBytes * planes;
    // Rows already in the picture's layout go straight into it.
    const bool direct = !Separate && !Packbits &&
                        (Conversion == Kind::Copy8 || Conversion == Kind::Copy24 || Conversion == Kind::Copy48);
    const uint32_t perRun = Packbits || sourceRow >= kRunBytes ? 1 : (uint32_t)(kRunBytes / sourceRow);
    uint32_t err = KXERR_NONE;
    uint8_t* run = nullptr;
    if (!direct) {
        uint32_t runSize = 0;
        err = KXTIFF_Room(&runSize, sourceRow, perRun);
        if (!err && !(run = static_cast<uint8_t*>(AllocVec(runSize ? runSize : 1, MEMF_ANY)))) err = KXERR_NOMEMORY;
    }
    uint8_t* alpha = nullptr;
    if (!err && (Conversion == Kind::Rgba1 || Conversion == Kind::Rgba32 || Conversion == Kind::Rgba64)) {
        uint32_t alphaSize = 0;
        err = KXTIFF_Room(&alphaSize, W, H, T == 16 ? 2 : 1);
        if (!err && !(alpha = static_cast<uint8_t*>(AllocVec(alphaSize, MEMF_CLEAR)))) err = KXERR_NOMEMORY;
    }

    OutRow = Type == BITPLANE ? b->BytesPerLine : (size_t)W * (PixelBits / 8);
    PlaneBytes = Type == BITPLANE ? (size_t)b->BytesPerLine * H : 0;
    for (uint32_t y = 0; y < H && !err;) {
        // A run of n rows of one strip, of which the first `rows` have data.
        uint32_t n = 1, rows = 0;
        if (Packbits) {
            err = packbitsRow(y, run);
            rows = Empty ? 0 : 1;
        } else {
            const uint32_t inStrip = RowsPerStrip - y % RowsPerStrip;
            n = (uint32_t)(H - y) < inStrip ? (uint32_t)(H - y) : inStrip;
            if (n > perRun) n = perRun;
            uint8_t* to = direct ? b->Data + (size_t)y * OutRow : run;
            const size_t planeRun = (size_t)RowBytes * n;
            uint64_t got[4] = {}, most = 0, next = H;
            for (uint32_t p = 0; p < planes && !err; ++p) {
                err = readRun(y, n, to + p * planeRun, p, &got[p]);
                if (got[p] > most) most = got[p];
                if (NextData < next) next = NextData;
            }
            NextData = next;
            rows = (uint32_t)((most + RowBytes - 1) / RowBytes);
            // What the file lacks of those rows is zero: the picture starts
            // cleared, the run's buffer holds the run before.
            for (uint32_t p = 0; p < planes && !direct; ++p)
                if (got[p] < rows * RowBytes) memset(run + p * planeRun + got[p], 0, rows * RowBytes - got[p]);
        }
        if (err) break;
        // Rows past the file's data (a cut file, empty strips) stay zero,
        // untouched.
        if (direct) {
            if (rows && M.ProgressHook) M.ReportProgress((uint32_t)((uint64_t)y * 100 / H));
        } else {
            for (uint32_t r = 0; r < rows; ++r) {
                if (((y + r) & 7) == 0 && M.ProgressHook) M.ReportProgress((uint32_t)((uint64_t)(y + r) * 100 / H));
                convertRow(b, y + r, run + (size_t)r * RowBytes, (size_t)RowBytes * n, alpha);
            }
        }
        y = skipPastData(y + n);
    }
    FreeVec(run);
    if (err) {
        FreeVec(alpha);
        return err;
    }
    *alphaOut = alpha;
    return KXERR_NONE;
}

// Source row y (as the file holds it) into the picture's row y; with
// separate planes, its sample planes lie planeStride bytes apart.
void KXTiffStrips::convertRow(KX_GfxBuffer* b, uint32_t y, const uint8_t* src, size_t planeStride, uint8_t* alpha) {
    const uint64_t W = Width;
    const uint32_t T = Bits, spp = Samples, D = Depth;
    const bool separate = Separate;
    uint8_t* dst = b->Data + (size_t)y * OutRow;
    // Sample k of pixel x, wherever the layout puts it.
    const uint32_t sb = T / 8;
    auto at = [&](uint64_t x, uint32_t k) -> const uint8_t* {
        return separate ? src + k * planeStride + x * sb : src + (x * spp + k) * sb;
    };
    switch (Conversion) {
        case Kind::Planes:
            // Each source row holds its plane rows one after another.
            for (uint32_t k = 0; k < D; ++k) memcpy(b->Data + PlaneBytes * k + (size_t)y * OutRow, src + k * OutRow, OutRow);
            break;
        case Kind::Rgb1:
            // Each sample off or full.
            KXTIFF_BitsToBytes(src, W * 3, dst, 1);
            break;
        case Kind::Rgba1: KXTIFF_BitsToRgba(src, W, dst, alpha + (size_t)y * W); break;
        case Kind::Unpack:
            for (uint64_t x = 0; x < W; ++x) {
                const uint64_t bit = x * T;
                const uint32_t word = (uint32_t)(src[bit / 8] << 8 | (bit / 8 + 1 < RowBytes ? src[bit / 8 + 1] : 0));
                dst[x] = (uint8_t)((word >> (16 - T - bit % 8)) & ((1u << T) - 1));
            }
            break;
        case Kind::Nibbles:
            for (uint64_t x = 0; x < W; ++x) dst[x] = (uint8_t)(x & 1 ? src[x / 2] & 15 : src[x / 2] >> 4);
            break;
        case Kind::Copy8:
        case Kind::Copy24:
        case Kind::Copy48:
            if (!separate) {
                memcpy(dst, src, OutRow);
            } else {
                for (uint64_t x = 0; x < W; ++x)
                    for (uint32_t k = 0; k < 3; ++k) memcpy(dst + (x * 3 + k) * sb, at(x, k), sb);
            }
            break;
        case Kind::Rgba32:
        case Kind::Rgba64: {
            uint8_t* a = alpha + (size_t)y * W * sb;
            for (uint64_t x = 0; x < W; ++x) {
                for (uint32_t k = 0; k < 3; ++k) memcpy(dst + (x * 3 + k) * sb, at(x, k), sb);
                memcpy(a + x * sb, at(x, 3), sb);
            }
            if (Associated) KXTIFF_Unpremultiply(dst, a, W, sb, Big);
            break;
        }
        case Kind::Grey16:
            for (uint64_t x = 0; x < W; ++x) {
                const uint8_t* s = src + x * 2;
                if (To8) {
                    const uint32_t v = Big ? (uint32_t)(s[0] << 8 | s[1]) : (uint32_t)(s[1] << 8 | s[0]);
                    dst[x] = (uint8_t)(v / 257);
                } else {
                    for (int k = 0; k < 3; ++k) memcpy(dst + x * 6 + k * 2, s, 2);
                }
            }
            break;
    }
}

// The palette of pictures of up to 8 bits (and of 16-bit grey made 8-bit):
// the file's colour map, or a grey ramp. 14 when the map cannot be read.
uint32_t KXTiffStrips::setPalette(KX_GfxBuffer* b) {
    const KXTiffLayout& l = M.L;
    if (OutDepth > 8) return KXERR_NONE;
    const uint32_t n = To8 ? 256 : 1u << Depth;
    if (l.HasColorMap && !To8) {
        kLog.text(2, "TIFF unpack: colormap reading");
        // 3 x n 16-bit values in the file's byte order: all reds, all greens, all blues.
        const uint64_t bytes = 6ull * n;
        uint8_t raw[6 * 256];
        if ((uint64_t)l.ColorMapOffset + bytes > M.FileSize || fseeko(M.ReadFile, l.ColorMapOffset, SEEK_SET) != 0 ||
            fread(raw, 1, bytes, M.ReadFile) != bytes)
            return KXERR_DECODE;
        uint16_t map[3 * 256];
        for (uint32_t k = 0; k < 3 * n; ++k)
            map[k] = l.BigEndian ? (uint16_t)(raw[k * 2] << 8 | raw[k * 2 + 1]) : (uint16_t)(raw[k * 2 + 1] << 8 | raw[k * 2]);
        KXTIFF_MapToPalette(map, map + n, map + 2 * n, n, b->Palette);
        return KXERR_NONE;
    }
    kLog.text(2, "TIFF unpack: colormap generation");
    // Level i of n is i x 255 / (n - 1), the full range as libtiff's
    // readers and netpbm give it, whatever the road; MinIsWhite (and a
    // colour picture without its map) runs from white down.
    const bool rising = l.Photometric == 1 || To8;
    for (uint32_t i = 0; i < n; ++i) memset(b->Palette + i * 3, (int)((rising ? i : n - 1 - i) * 255 / (n - 1)), 3);
    if (l.Photometric <= 1) KXSUP_AddGfxBufferFlags(b, KXGFXF_GRAY, 1);
    return KXERR_NONE;
}

// The own strip reader: plan the conversion, refuse a file without one
// whole row, read and convert every row, then the palette.
uint32_t kxoTIFF::LoadTIFFInternal(KX_GfxBuffer** out) {
    *out = nullptr;
    kLog.text(4, "TIFF unpack: entered");
    KXTiffStrips st(*this);
    if (uint32_t err = st.plan(L)) return err;
    st.measure(L);
    kLog.text(4, L.StripCount < 2 ? "TIFF unpack: single strip" : "TIFF unpack: several strips");
    kLog.text(2, st.Packbits ? "TIFF unpack: packbits 1-24 bit handler" : "TIFF unpack: uncompressed 1-48 bit handler");
    if (!st.holdsARow()) {
        kLog.text(2, "TIFF unpack: the file holds no complete row");
        return KXERR_EOF;
    }
    st.chooseOutput(st.Conversion == Kind::Grey16 && keyIs("GRAYDEPTH16", "8"));

    // A picture beyond the size limit, however far, says so before the
    // frame's allocation would call one beyond 32 bits unsupported. (Its
    // least is leastRoom's picture, in kxoTIFF.cpp.)
    uint32_t size = 0;
    uint32_t err = st.Type == BITPLANE ? KXTIFF_Room(&size, ((uint64_t)L.Width + 7) / 8, L.Height, st.OutDepth)
                                       : KXTIFF_Room(&size, L.Width, L.Height, st.PixelBits / 8);
    KX_GfxBuffer* b = nullptr;
    if (!err) err = KXF_NewImage(&b, st.Type, L.Width, L.Height, st.OutDepth, st.PixelBits, true);
    if (err) return err;
    uint8_t* alpha = nullptr;
    err = st.readPicture(b, &alpha);
    if (!err && alpha) {
        KXSUP_SetGfxBufferVersion(b, 3);
        b->AlphaType = st.Bits == 16 ? KXALPHA_CHANNEL16 : KXALPHA_CHANNEL8;
        b->AlphaData = alpha;
    }
    if (!err) err = st.setPalette(b);
    // Rows the file lacks are zero; the picture says it is incomplete.
    if (!err && st.Short) KXF_DataEndedEarly(this, kTag);
    if (err) {
        KXSUP_FreeGfxBuffer(b);
        kLog.text(4, "TIFF unpack: finished with error");
        return err;
    }
    if (st.Conversion == Kind::Grey16) KXSUP_AddGfxBufferFlags(b, KXGFXF_GRAY, 1);
    // 16-bit samples stay in the file's byte order, and say so.
    if (st.OutDepth == 48) KXSUP_SetGfxBufferEndianess(b, L.BigEndian ? KXGFXF_MM : KXGFXF_II);
    kLog.text(4, "TIFF unpack: finished without error");
    *out = b;
    return KXERR_NONE;
}
