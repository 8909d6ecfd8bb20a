// Shared by the TIFF tests: pictures made in memory, saves and loads
// through kxoTIFF with settings, the independent programs (libtiff's
// tools, netpbm, ImageMagick, exiftool), files begun through libtiff and
// small TIFF files built byte by byte.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/kxlib.h"
#include "formats/libraries/kxoTIFF.h"
#include "png_helpers.h"
#include "support/testfiles.h"

namespace tifftest {

using pngtest::Buffer;
using pngtest::Pnm;
using Settings = std::map<std::string, std::string>;
using Bytes = std::vector<uint8_t>;

inline std::string TempPath(const std::string& name) {
    return std::string(KX_GetProcessTempDir()) + "tiff_test_" + std::to_string(getpid()) + "_" + name;
}

// Runs a command through the shell; its error output is dropped.
inline int RunTool(const std::string& command) { return KXT_System(command + " 2>/dev/null"); }

// Standard output and error of a command, together.
inline std::string Capture(const std::string& command) { return KXT_Output(command + " 2>&1"); }

// A chunky picture with a deterministic pattern (see pngtest::MakeImage);
// 48-bit samples in host order.
inline Buffer MakeImage(uint32_t depth, uint32_t w, uint32_t h, uint32_t version = 1) {
    return pngtest::MakeImage(depth, w, h, version);
}
inline void AddAlpha(KX_GfxBuffer* b) { pngtest::AddAlpha(b); }

// One object with its settings list.
struct Tiff {
    kxoTIFF obj{nullptr};
    std::unique_ptr<KXConfig> cfg;
    explicit Tiff(const Settings& settings = {}) {
        if (settings.empty()) return;
        uint32_t err = 0;
        cfg = std::make_unique<KXConfig>(obj.PadPath, &err);
        for (const auto& [k, v] : settings) cfg->SetValue(k.c_str(), v.c_str());
        obj.SetLocalConfig(cfg->GetPadList());
    }
    ~Tiff() { obj.Reset(); }
    uint32_t Save(KX_GfxBuffer* b, const std::string& path, KXOSpecialInfo* info = nullptr, uint32_t subtype = 1) {
        obj.SetSaveName(path.c_str());
        obj.SetSubFormat(subtype);
        obj.SetGfxBuffer(b);
        if (info) {
            obj.SetSaveMeta(1);
            obj.SetSpecialInfo(info);
        }
        return obj.Save();
    }
    uint32_t Load(const std::string& path, bool meta = false) {
        obj.SetLoadMeta(meta ? 1 : 0);
        obj.SetReadName(path.c_str());
        return obj.Load();
    }
    KX_GfxBuffer* Image() {
        KX_GfxBuffer* b = nullptr;
        obj.GetGfxBuffer(&b);
        return b;
    }
};

// A netpbm file read back (P5/P6 of any maxval) as RGB samples.
inline bool ReadPnm(const std::string& path, Pnm* out) { return pngtest::ParsePnm(KXT_ReadBytes(path), out); }

// The sample c (0..2) of pixel i as the picture holds it, widened to the
// 16-bit scale when `wide` (8-bit values times 257).
inline uint32_t Sample(const KX_GfxBuffer* b, uint32_t i, int c) {
    if (b->Type == BITPLANE) {
        const uint32_t x = i % b->Width, y = i / b->Width;
        uint32_t index = 0;
        for (uint32_t k = 0; k < b->ColorDepth; ++k) {
            const uint8_t* plane = b->Data + (size_t)b->BytesPerLine * b->Height * k + (size_t)y * b->BytesPerLine;
            index |= ((plane[x / 8] >> (7 - x % 8)) & 1u) << k;
        }
        return b->Palette[index * 3 + c];
    }
    if (b->PixelBits == 8) return b->Palette[b->Data[i] * 3 + c];
    if (b->PixelBits == 24) return b->Data[i * 3 + c];
    const uint8_t* s = b->Data + (i * 3 + c) * 2;
    return KXSUP_GetGfxBufferEndianess(b) == KXENDIAN_BIG ? (uint32_t)(s[0] << 8 | s[1]) : (uint32_t)(s[1] << 8 | s[0]);
}

// ---- TIFF files through libtiff ---------------------------------------------------

// A file opened through libtiff for writing, with the picture's layout set
// (separate planes when `planes`, else contiguous samples); the caller adds
// its strips or tiles and any other tag, then closes it. Null when it
// cannot be created.
inline TIFF* NewTiff(const std::string& path, uint32_t w, uint32_t h, uint16_t samples, uint16_t bits,
                     uint16_t photometric, uint16_t compression, bool planes) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return nullptr;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    return t;
}

// A picture through libtiff, contiguous or in separate planes, in strips of
// rowsPerStrip rows or (tile not 0) in tiles of tile x tile cut by the
// right and bottom edges: sample(x, y, s) is sample s of pixel (x, y),
// within `bits` bits, packed most significant bits first, the rows of
// tiles past the picture zero. `tags` (may be null) sets the tags beyond
// the layout before the first row. False when a step fails.
inline bool WriteSamples(const std::string& path, uint32_t w, uint32_t h, uint16_t samples, uint16_t bits,
                         uint16_t photometric, uint16_t compression, bool planar, uint32_t rowsPerStrip, uint32_t tile,
                         const std::function<uint32_t(uint32_t x, uint32_t y, uint32_t s)>& sample,
                         const std::function<void(TIFF*)>& tags = nullptr) {
    TIFF* t = NewTiff(path, w, h, samples, bits, photometric, compression, planar);
    if (!t) return false;
    if (tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, tile);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    }
    if (tags) tags(t);
    const uint32_t planes = planar ? samples : 1, perPlane = planar ? 1 : samples;
    // Samples first..first+count-1 of the n pixels from x0 on, in a row of `bytes`.
    auto pack = [&](uint32_t x0, uint32_t n, uint32_t y, uint32_t first, uint8_t* row, size_t bytes) {
        memset(row, 0, bytes);
        uint64_t bit = 0;
        for (uint32_t x = x0; x < x0 + n; ++x)
            for (uint32_t s = first; s < first + perPlane; ++s, bit += bits) {
                const uint32_t v = x < w && y < h ? sample(x, y, s) : 0;
                for (uint32_t b = 0; b < bits; ++b)
                    if (v >> (bits - 1 - b) & 1) row[(bit + b) / 8] |= (uint8_t)(0x80 >> (bit + b) % 8);
            }
    };
    bool ok = true;
    if (tile) {
        const tmsize_t rowBytes = TIFFTileRowSize(t);
        std::vector<uint8_t> buffer((size_t)TIFFTileSize(t));
        for (uint32_t p = 0; p < planes && ok; ++p)
            for (uint32_t y0 = 0; y0 < h && ok; y0 += tile)
                for (uint32_t x0 = 0; x0 < w && ok; x0 += tile) {
                    for (uint32_t r = 0; r < tile; ++r)
                        pack(x0, tile, y0 + r, p * perPlane, buffer.data() + r * rowBytes, (size_t)rowBytes);
                    ok = TIFFWriteTile(t, buffer.data(), x0, y0, 0, (uint16_t)p) >= 0;
                }
    } else {
        std::vector<uint8_t> row((size_t)TIFFScanlineSize(t));
        for (uint32_t p = 0; p < planes && ok; ++p)
            for (uint32_t y = 0; y < h && ok; ++y) {
                pack(0, w, y, p * perPlane, row.data(), row.size());
                ok = TIFFWriteScanline(t, row.data(), y, (uint16_t)p) >= 0;
            }
    }
    TIFFClose(t);
    return ok;
}

// ---- TIFF files byte by byte ----------------------------------------------------

// One directory entry; data longer than four bytes goes to the data area.
struct Tag {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    Bytes data;  // in the file's byte order already
};

struct TiffBuilder {
    bool big = false;
    std::vector<Tag> tags;
    Bytes pixels;  // placed first, after the header; offset kPixels

    static constexpr uint32_t kPixels = 8;

    void put16(Bytes& b, uint32_t v) const {
        if (big) {
            b.push_back((uint8_t)(v >> 8));
            b.push_back((uint8_t)v);
        } else {
            b.push_back((uint8_t)v);
            b.push_back((uint8_t)(v >> 8));
        }
    }
    void put32(Bytes& b, uint32_t v) const {
        if (big) {
            put16(b, v >> 16);
            put16(b, v & 0xFFFF);
        } else {
            put16(b, v & 0xFFFF);
            put16(b, v >> 16);
        }
    }
    Bytes shorts(std::initializer_list<uint32_t> v) const {
        Bytes b;
        for (uint32_t x : v) put16(b, x);
        return b;
    }
    Bytes longs(std::initializer_list<uint32_t> v) const {
        Bytes b;
        for (uint32_t x : v) put32(b, x);
        return b;
    }
    void add(uint16_t tag, uint16_t type, uint32_t count, const Bytes& data) { tags.push_back({tag, type, count, data}); }
    void addShort(uint16_t tag, uint32_t v) { add(tag, 3, 1, shorts({v})); }
    void addLong(uint16_t tag, uint32_t v) { add(tag, 4, 1, longs({v})); }
    void addShorts(uint16_t tag, const std::vector<uint32_t>& v) {
        Bytes b;
        for (uint32_t x : v) put16(b, x);
        add(tag, 3, (uint32_t)v.size(), b);
    }
    void addLongs(uint16_t tag, const std::vector<uint32_t>& v) {
        Bytes b;
        for (uint32_t x : v) put32(b, x);
        add(tag, 4, (uint32_t)v.size(), b);
    }

    // Header, pixels, directory (tags in the order added), data area.
    Bytes build() const {
        Bytes f;
        f.push_back(big ? 'M' : 'I');
        f.push_back(big ? 'M' : 'I');
        put16(f, 42);
        uint32_t ifd = kPixels + (uint32_t)pixels.size();
        ifd += ifd & 1;
        put32(f, ifd);
        f.insert(f.end(), pixels.begin(), pixels.end());
        while (f.size() < ifd) f.push_back(0);
        uint32_t data = ifd + 2 + 12 * (uint32_t)tags.size() + 4;
        Bytes area;
        put16(f, (uint32_t)tags.size());
        for (const Tag& t : tags) {
            put16(f, t.tag);
            put16(f, t.type);
            put32(f, t.count);
            if (t.data.size() <= 4) {
                Bytes v = t.data;
                v.resize(4, 0);
                f.insert(f.end(), v.begin(), v.end());
            } else {
                put32(f, data + (uint32_t)area.size());
                area.insert(area.end(), t.data.begin(), t.data.end());
                if (area.size() & 1) area.push_back(0);
            }
        }
        put32(f, 0);
        f.insert(f.end(), area.begin(), area.end());
        return f;
    }
};

}  // namespace tifftest
