// Shared by the PNG tests: images made in memory, save and load through
// kxoPNG with settings, the independent programs (netpbm, pngcheck,
// ImageMagick) and netpbm files read back for comparison.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/kxlib.h"
#include "formats/libraries/kxoPNG.h"
#include "support/testfiles.h"

namespace pngtest {

using Settings = std::map<std::string, std::string>;

// The name joins the process temp directory, a fixed prefix, this process's id and the given name,
// so two test processes running at once write to different files.
inline std::string TempPath(const std::string& name) {
    return std::string(KX_GetProcessTempDir()) + "png_test_" + std::to_string(getpid()) + "_" + name;
}

// The tool's error output is thrown away; the result is whatever KXT_System returns for the
// command, which the tests compare with 0.
inline int RunTool(const std::string& command) { return KXT_System(command + " 2>/dev/null"); }

// Finds the text as a run of bytes anywhere in the data; an empty text matches any non-empty data.
inline bool Contains(const std::vector<uint8_t>& data, const std::string& text) {
    return std::search(data.begin(), data.end(), text.begin(), text.end()) != data.end();
}

using Buffer = KXT_Buffer;

// A chunky image with a deterministic pattern; palette depths get a
// palette of distinct colours, 48-bit samples are in host order.
inline Buffer MakeImage(uint32_t depth, uint32_t w, uint32_t h, uint32_t version = 1) {
    KX_GfxBuffer* b = KXT_NewChunkyBuffer(version, w, h, depth);
    // A failed allocation gives an empty Buffer, which callers check against nullptr.
    if (!b) return Buffer();
    // All 256 palette entries are filled whatever the depth; entry 1, for example, is (10, 254,
    // 31).
    for (int i = 0; i < 256; ++i) {
        b->Palette[i * 3] = (uint8_t)(i * 7 + 3);
        b->Palette[i * 3 + 1] = (uint8_t)(255 - i);
        b->Palette[i * 3 + 2] = (uint8_t)(i * 31);
    }
    for (uint32_t i = 0; i < w * h; ++i) {
        if (depth <= 8) {
            // The row number is added to the pattern so rows differ; at depth 4 and width 16,
            // pixel 17 gives (85 + 1) % 16 = 6.
            b->Data[i] = (uint8_t)((i * 5 + i / w) % (1u << depth));
        } else if (depth == 24) {
            // The bytes wrap at 256; pixel 1 is 13, 83, 153.
            for (int c = 0; c < 3; ++c) b->Data[i * 3 + c] = (uint8_t)(i * 13 + c * 70);
        } else {
            // Every depth other than 24 and 8 or less takes this path, reading Data as three
            // 16-bit samples a pixel.
            auto* s = reinterpret_cast<uint16_t*>(b->Data);
            for (int c = 0; c < 3; ++c) s[i * 3 + c] = (uint16_t)(i * 4099 + c * 21000 + 1);
        }
    }
    return Buffer(b);
}

inline void AddAlpha(KX_GfxBuffer* b) {
    const uint32_t n = b->Width * b->Height;
    // The version is raised to at least 3 before the alpha fields are set, and never lowered.
    KXSUP_SetGfxBufferVersion(b, b->Version < 3 ? 3 : b->Version);
    if (b->ColorDepth == 24) {
        auto* a = static_cast<uint8_t*>(AllocVec(n, MEMF_ANY));
        // The value wraps at 256; pixel 1 gets 42. Depth 24 gets one alpha byte a pixel, any other
        // depth one 16-bit value.
        for (uint32_t i = 0; i < n; ++i) a[i] = (uint8_t)(i * 37 + 5);
        b->AlphaType = KXALPHA_CHANNEL8;
        b->AlphaData = a;
    } else {
        auto* a = static_cast<uint16_t*>(AllocVec(n * 2, MEMF_ANY));
        for (uint32_t i = 0; i < n; ++i) a[i] = (uint16_t)(i * 9001 + 3);
        b->AlphaType = KXALPHA_CHANNEL16;
        b->AlphaData = a;
    }
}

// One object with its settings list.
struct Png {
    kxoPNG obj{nullptr};
    std::unique_ptr<KXConfig> cfg;
    explicit Png(const Settings& settings = {}) {
        // With no settings no config is made, so the object keeps what it would use without a
        // local list.
        if (settings.empty()) return;
        uint32_t err = 0;
        // The config is built on the object's pad path, each setting applied, then its pad list
        // handed to the object; cfg lives as long as this Png.
        cfg = std::make_unique<KXConfig>(obj.PadPath, &err);
        for (const auto& [k, v] : settings) cfg->SetValue(k.c_str(), v.c_str());
        obj.SetLocalConfig(cfg->GetPadList());
    }
    ~Png() { obj.Reset(); }
    uint32_t Save(KX_GfxBuffer* b, const std::string& path, KXOSpecialInfo* info = nullptr) {
        obj.SetSaveName(path.c_str());
        obj.SetGfxBuffer(b);
        // Metadata saving is switched on only when special info is given.
        if (info) {
            obj.SetSaveMeta(1);
            obj.SetSpecialInfo(info);
        }
        return obj.Save();
    }
    uint32_t Load(const std::string& path) {
        obj.SetReadName(path.c_str());
        return obj.Load();
    }
    KX_GfxBuffer* Image() {
        KX_GfxBuffer* b = nullptr;
        obj.GetGfxBuffer(&b);
        return b;
    }
};

// A netpbm image (P5/P6, or P7 of one to four channels; maxval up to
// 65535) as RGB samples, 8 or 16 bits, and the alpha samples of a P7 that
// has them.
struct Pnm {
    uint32_t width = 0, height = 0, maxval = 0;
    std::vector<uint32_t> rgb;    // 3 samples per pixel
    std::vector<uint32_t> alpha;  // 1 per pixel, empty without alpha
};

inline bool ParsePnm(const std::vector<uint8_t>& d, Pnm* out) {
    size_t p = 0;
    // Skips whitespace and '#' comments, each up to its end of line.
    auto skip = [&] {
        while (p < d.size()) {
            if (d[p] == '#')
                while (p < d.size() && d[p] != '\n') ++p;
            else if (isspace(d[p]))
                ++p;
            else
                break;
        }
    };
    // Reads decimal digits after any skipped space; with no digits it returns 0.
    auto number = [&]() -> uint32_t {
        skip();
        uint32_t v = 0;
        while (p < d.size() && isdigit(d[p])) v = v * 10 + (d[p++] - '0');
        return v;
    };
    auto word = [&] {
        skip();
        std::string w;
        while (p < d.size() && !isspace(d[p])) w += (char)d[p++];
        return w;
    };
    if (d.size() < 2 || d[0] != 'P' || (d[1] != '5' && d[1] != '6' && d[1] != '7')) return false;
    // P5 has one grey channel and P6 three; P7 takes its count from DEPTH.
    uint32_t channels = d[1] == '6' ? 3 : 1;
    p = 2;
    if (d[1] == '7') {
        // Header words are read until ENDHDR; running out of data gives an empty word and the
        // parse fails.
        for (std::string key = word(); key != "ENDHDR"; key = word()) {
            if (key.empty()) return false;
            if (key == "WIDTH") out->width = number();
            else if (key == "HEIGHT") out->height = number();
            else if (key == "DEPTH") channels = number();
            else if (key == "MAXVAL") out->maxval = number();
            else if (key == "TUPLTYPE") word();
        }
        if (channels < 1 || channels > 4) return false;
    } else {
        out->width = number();
        out->height = number();
        out->maxval = number();
    }
    // Steps over the single whitespace byte that ends the header.
    ++p;
    // A maxval above 255 means two bytes a sample, read high byte first.
    const int bytes = out->maxval > 255 ? 2 : 1;
    const size_t n = (size_t)out->width * out->height;
    if (d.size() < p + n * channels * bytes) return false;
    auto sample = [&](size_t i, uint32_t c) {
        const size_t s = p + (i * channels + c) * bytes;
        return bytes == 2 ? (uint32_t)(d[s] << 8 | d[s + 1]) : d[s];
    };
    // One or two channels are grey, copied into all three RGB samples; with two or four the last
    // channel is alpha. A two-channel pixel gives rgb = s0, s0, s0 and alpha = s1.
    const bool colour = channels >= 3, hasAlpha = channels == 2 || channels == 4;
    out->rgb.resize(n * 3);
    out->alpha.resize(hasAlpha ? n : 0);
    for (size_t i = 0; i < n; ++i) {
        for (uint32_t c = 0; c < 3; ++c) out->rgb[i * 3 + c] = sample(i, colour ? c : 0);
        if (hasAlpha) out->alpha[i] = sample(i, channels - 1);
    }
    return true;
}

// The sample function is called once for each sample, w·h or 3·w·h times, and its value is reduced
// mod maxval + 1; with maxval 255, 300 becomes 44.
inline std::vector<uint8_t> MakePnm(bool colour, uint32_t w, uint32_t h, uint32_t maxval,
                                    const std::function<uint32_t(uint32_t i)>& sample) {
    std::string head = std::string(colour ? "P6\n" : "P5\n") + std::to_string(w) + " " + std::to_string(h) + "\n" +
                       std::to_string(maxval) + "\n";
    std::vector<uint8_t> d(head.begin(), head.end());
    const uint32_t n = w * h * (colour ? 3 : 1);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = sample(i) % (maxval + 1);
        if (maxval > 255) d.push_back((uint8_t)(v >> 8));
        d.push_back((uint8_t)v);
    }
    return d;
}

// Writes a small PNG straight through libpng; `setup` adds chunks or
// changes the header before the rows go out. Rows: rowBytes per row.
inline bool WriteCrafted(const std::string& path, uint32_t w, uint32_t h, int bitDepth, int colourType,
                         const std::vector<uint8_t>& pixels, const std::function<void(png_structp, png_infop)>& setup,
                         bool interlaced = false) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // A libpng error jumps back here; the write structures are freed, the file closed and false
    // returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, bitDepth, colourType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    // The setup runs after IHDR and before png_write_info, so chunks it adds go out ahead of the
    // image data.
    if (setup) setup(png, info);
    png_write_info(png, info);
    // With Adam7, libpng reports its pass count and every pass is handed all the full rows, from
    // which libpng takes each pass's pixels.
    const int passes = interlaced ? png_set_interlace_handling(png) : 1;
    // The row size comes from libpng for the header set, so pixels must hold h rows of it; a
    // 2-pixel 16-bit RGB row is 12 bytes.
    const size_t rowBytes = png_get_rowbytes(png, info);
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < h; ++y) png_write_row(png, pixels.data() + y * rowBytes);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return true;
}

}  // namespace pngtest
