// kxsample: the sampled copy of previews (see kxsample.h).
#include "kxsample.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace {

// Position i of n taken evenly along a side of length: the middle of the
// i-th of n equal stretches, so the first and last stretch count alike.
// The product needs 65 bits for a side of billions.
inline uint32_t middleOf(uint32_t i, uint32_t n, uint32_t length) {
    return static_cast<uint32_t>((2 * (unsigned __int128)i + 1) * length / (2 * uint64_t(n)));
}

// Which pages of the picture may hold anything. A page of a private
// anonymous block (every block of the library) that is neither in memory
// nor in swap was never written and reads as zero, and reading it would
// cost a fresh page (a whole huge page for the library's large blocks):
// rows taken all over a picture whose file filled only its start would
// make all of it resident. /proc/self/pagemap tells, 8 bytes a page, read
// a block at a time; without it every page counts as written.
class Pages {
public:
    Pages() : fd(open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC)) {
        const long s = sysconf(_SC_PAGESIZE);
        size = s > 0 ? uintptr_t(s) : 4096;
    }
    ~Pages() {
        if (fd >= 0) close(fd);
    }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;

    bool Written(const uint8_t* p) {
        const uintptr_t page = reinterpret_cast<uintptr_t>(p) / size;
        if (page - first >= kBlock) load(page);
        return entry[page - first] & kHeld;
    }
    bool AnyWritten(const uint8_t* p, size_t n) {
        for (const uint8_t* q = p; q < p + n; q += size - reinterpret_cast<uintptr_t>(q) % size)
            if (Written(q)) return true;
        return false;
    }

private:
    static constexpr uint64_t kHeld = uint64_t(3) << 62;  // in memory, or in swap
    static constexpr size_t kBlock = 512;
    void load(uintptr_t page) {
        first = page;
        const ssize_t got = fd < 0 ? -1 : pread(fd, entry, sizeof entry, off_t(page * sizeof(uint64_t)));
        for (size_t i = got > 0 ? size_t(got) / sizeof(uint64_t) : 0; i < kBlock; ++i) entry[i] = kHeld;
    }
    int fd;
    uintptr_t size = 4096;
    uintptr_t first = ~uintptr_t(0) - kBlock;  // nothing loaded
    uint64_t entry[kBlock] = {};
};

// The pixels of the columns taken, Bytes bytes each; one in pages never
// written is zero.
template <unsigned Bytes>
void pickRow(const uint8_t* in, uint8_t* out, const uint32_t* columns, uint32_t n, Pages& pages) {
    for (uint32_t i = 0; i < n; ++i, out += Bytes) {
        const uint8_t* s = in + size_t(columns[i]) * Bytes;
        if (pages.Written(s) || pages.Written(s + Bytes - 1)) std::memcpy(out, s, Bytes);
        else std::memset(out, 0, Bytes);
    }
}

using PickRow = void (*)(const uint8_t*, uint8_t*, const uint32_t*, uint32_t, Pages&);

PickRow pickerFor(uint32_t bytes) {
    switch (bytes) {
    case 1: return pickRow<1>;
    case 2: return pickRow<2>;
    case 3: return pickRow<3>;
    default: return pickRow<6>;
    }
}

// A whole row, or zeros for one in pages never written.
void copyRow(const uint8_t* in, uint8_t* out, size_t bytes, Pages& pages) {
    if (pages.AnyWritten(in, bytes)) std::memcpy(out, in, bytes);
    else std::memset(out, 0, bytes);
}

// The indices of the columns taken from one row of bit planes, the planes
// planeBytes apart, plane k giving bit k.
void planeRow(const uint8_t* row, size_t planeBytes, uint32_t depth, uint8_t* out, const uint32_t* columns, uint32_t n,
              Pages& pages) {
    std::memset(out, 0, n);
    for (uint32_t k = 0; k < depth; ++k, row += planeBytes)
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* s = row + (columns[i] >> 3);
            if (pages.Written(s)) out[i] = static_cast<uint8_t>(out[i] | (((*s >> (7 - (columns[i] & 7))) & 1u) << k));
        }
}

}  // namespace

uint32_t KX_SampledCopy(const KX_GfxBuffer* source, uint32_t width, uint32_t height, KX_GfxBuffer** result) {
    if (!result) return KXERR_INTERNALACCESS;
    *result = nullptr;
    if (!source) return KXERR_INTERNALACCESS;
    const uint32_t w = source->Width, h = source->Height, depth = source->ColorDepth;
    if (!width || !height || width > w || height > h) return KXERR_SIZEMISMATCH;
    const bool planes = source->Type == BITPLANE;
    if (!planes && source->Type != ONEPLANE) return KXERR_FILEREQUIREMENTS;
    if (depth < 1 || (depth > 8 && (planes || (depth != 24 && depth != 48)))) return KXERR_FILEREQUIREMENTS;
    if (IsHamBuffer(source)) return KXERR_NOHAM;
    const uint32_t bpp = depth <= 8 ? 1 : depth / 8;
    const size_t bpl = (size_t(w) + 7) / 8, planeBytes = bpl * h, rowBytes = size_t(w) * bpp;
    const uint64_t held = planes ? uint64_t(planeBytes) * depth : uint64_t(rowBytes) * h;
    if (!source->Data || source->BufferSize < held) return KXERR_FILEREQUIREMENTS;

    const uint32_t kind = KXSUP_AlphaHolds(source);
    const uint32_t mapBytes = !source->AlphaData ? 0 : kind == KXALPHA_CHANNEL16 ? 2 : kind == KXALPHA_CHANNEL8 ? 1 : 0;
    uint32_t bytes = 0, alphaBytes = 0;
    if (uint32_t err = KXSUP_CheckSize(&bytes, width, height, bpp)) return err;
    if (mapBytes)
        if (uint32_t err = KXSUP_CheckSize(&alphaBytes, width, height, mapBytes)) return err;
    KX_GfxBuffer* b = nullptr;
    if (uint32_t err = KXSUP_AllocGfxBuffer(&b, 1, bytes, MEMF_ANY)) return err;
    uint8_t* const data = b->Data;
    std::memcpy(b, source, sizeof *b);
    if (b->Version > 4) b->Version = 4;
    b->Type = ONEPLANE;
    b->Width = width;
    b->Height = height;
    b->BytesPerLine = 0;
    b->PixelBits = bpp * 8;
    b->Data = data;
    b->BufferSize = bytes;
    b->AlphaType = 0;
    b->AlphaData = nullptr;
    // The index is the record's own; a table or map is a block of the copy's.
    if (kind == KXALPHA_SINGLECOLOR) {
        b->AlphaType = kind;
        b->AlphaData = source->AlphaData;
    } else if ((kind == KXALPHA_MULTICOLOR && source->AlphaData) || mapBytes) {
        const size_t size = mapBytes ? alphaBytes : 256;
        b->AlphaData = AllocVec(size, MEMF_ANY);
        if (!b->AlphaData) {
            KXSUP_FreeGfxBuffer(b);
            return KXERR_NOMEMORY;
        }
        b->AlphaType = kind;
        if (!mapBytes) std::memcpy(b->AlphaData, source->AlphaData, size);
    }
    KXVecPtr<uint32_t> columns;
    if (width < w) {
        columns.reset(static_cast<uint32_t*>(AllocVec(size_t(width) * sizeof(uint32_t), MEMF_ANY)));
        if (!columns) {
            KXSUP_FreeGfxBuffer(b);
            return KXERR_NOMEMORY;
        }
        for (uint32_t i = 0; i < width; ++i) columns.get()[i] = middleOf(i, width, w);
    }
    const uint32_t* cols = columns.get();

    // Only the pixels taken are read, and of those only the ones in pages
    // written: the rest of the picture stays untouched.
    Pages pages;
    const PickRow pick = pickerFor(bpp), pickAlpha = mapBytes ? pickerFor(mapBytes) : nullptr;
    const size_t outRow = size_t(width) * bpp, alphaRow = size_t(w) * mapBytes, outAlphaRow = size_t(width) * mapBytes;
    const auto* map = static_cast<const uint8_t*>(source->AlphaData);
    auto* outMap = static_cast<uint8_t*>(b->AlphaData);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t sy = middleOf(y, height, h);
        uint8_t* out = b->Data + outRow * y;
        if (planes) {
            const uint8_t* row = source->Data + bpl * sy;
            if (cols) {
                planeRow(row, planeBytes, depth, out, cols, width, pages);
            } else {
                bool any = false;
                for (uint32_t k = 0; k < depth && !any; ++k) any = pages.AnyWritten(row + planeBytes * k, bpl);
                if (any) KXSUP_BitPlaneRowsToIndexes(source, sy, 1, out);
                else std::memset(out, 0, width);
            }
        } else {
            const uint8_t* in = source->Data + rowBytes * sy;
            if (cols) pick(in, out, cols, width, pages);
            else copyRow(in, out, rowBytes, pages);
        }
        if (mapBytes) {
            const uint8_t* in = map + alphaRow * sy;
            if (cols) pickAlpha(in, outMap + outAlphaRow * y, cols, width, pages);
            else copyRow(in, outMap + outAlphaRow * y, alphaRow, pages);
        }
    }
    *result = b;
    return KXERR_NONE;
}
