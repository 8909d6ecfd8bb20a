// The writer's row filters: the file it saves is, byte for byte, the one
// plain libpng writes of the same pixels with the same zlib settings when
// libpng chooses every row's filter itself. Pictures whose rows favour each
// of the five filters in turn, one to three pixels wide, rows that end
// before, on and past the end of a run of 16 bytes, and rows enough for
// several threads; interlaced and alpha pictures alongside.
#include <zlib.h>

#include "png_helpers.h"

namespace {

using namespace pngtest;

// A 24-bit picture, each row made from the row above so that it favours
// one filter: noise, bytes near zero (None), ramps along the row (Sub),
// the row above again (Up), the mean of left and above (Average), Paeth's
// prediction (Paeth), each give or take a little.
std::vector<uint8_t> Picture(uint32_t w, uint32_t h, uint32_t seed) {
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    const size_t rowBytes = (size_t)w * 3;
    std::vector<uint8_t> p(rowBytes * h);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = p.data() + y * rowBytes;
        const uint8_t* above = y ? row - rowBytes : nullptr;
        const uint32_t kind = y ? next() % 6 : 0;
        for (size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= 3 ? row[i - 3] : 0, b = above ? above[i] : 0, c = above && i >= 3 ? above[i - 3] : 0;
            const uint32_t r = next();
            int v = 0;
            switch (kind) {
                case 0: v = (int)(r & 0xFF); break;
                case 1: v = (int)(r % 3) - 1; break;
                case 2: v = i >= 3 ? a + 1 + (int)(r % 3) : (int)(r & 0xFF); break;
                case 3: v = b + (int)(r % 3) - 1; break;
                case 4: v = (a + b) / 2 + (int)(r % 2); break;
                default: {
                    const int pa = abs(b - c), pb = abs(a - c), pc = abs(a + b - 2 * c);
                    v = (pa <= pb && pa <= pc ? a : pb <= pc ? b : c) + (int)(r % 2);
                }
            }
            row[i] = (uint8_t)v;
        }
    }
    return p;
}

// The file plain libpng writes of rows of pixelBytes (3 or 4) a pixel.
bool LibpngFile(const std::vector<uint8_t>& rows, uint32_t w, uint32_t h, uint32_t pixelBytes, bool adam7, int level,
                int strategy, std::vector<uint8_t>* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(
        png, out,
        [](png_structp p, png_bytep data, size_t n) {
            auto* sink = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            sink->insert(sink->end(), data, data + n);
        },
        nullptr);
    png_set_compression_level(png, level);
    png_set_compression_strategy(png, strategy);
    png_set_IHDR(png, info, w, h, 8, pixelBytes == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 adam7 ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    const int passes = adam7 ? png_set_interlace_handling(png) : 1;
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < h; ++y) png_write_row(png, rows.data() + (size_t)y * w * pixelBytes);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The filter type of every row of a plain (not interlaced) file; empty
// when its data does not inflate to height rows of rowBytes.
std::vector<int> RowFilters(const std::vector<uint8_t>& f, size_t rowBytes, uint32_t height) {
    std::vector<uint8_t> z;
    for (size_t p = 8; p + 12 <= f.size();) {
        const uint32_t length = (uint32_t)f[p] << 24 | f[p + 1] << 16 | f[p + 2] << 8 | f[p + 3];
        if (p + 12 + (size_t)length > f.size()) break;
        if (memcmp(&f[p + 4], "IDAT", 4) == 0) z.insert(z.end(), f.begin() + p + 8, f.begin() + p + 8 + length);
        p += 12 + (size_t)length;
    }
    std::vector<uint8_t> raw((rowBytes + 1) * height);
    uLongf size = raw.size();
    if (uncompress(raw.data(), &size, z.data(), z.size()) != Z_OK || size != raw.size()) return {};
    std::vector<int> filters(height);
    for (uint32_t y = 0; y < height; ++y) filters[y] = raw[y * (rowBytes + 1)];
    return filters;
}

TEST(PngFilters, FileIsTheOneLibpngWritesChoosingItsOwnFilters) {
    struct Case {
        uint32_t width, height;
        bool alpha, adam7;
    } cases[] = {
        // 1 to 3 pixels; 5 and 7 end before or in the first run of 16
        // bytes, 17 and 2001 on a run's end, 31 and 999 some bytes past
        // it; 999 and 2001 rows enough for several threads, whose bands
        // must each start from the row above their first.
        {1, 300, false, false},   {2, 300, false, false},  {3, 300, false, false},
        {5, 300, false, false},   {7, 300, false, false},  {17, 300, false, false},
        {31, 300, false, false},  {999, 600, false, false}, {2001, 600, false, false},
        // The paths that leave the choice to libpng.
        {1, 40, false, true},     {31, 40, false, true},   {1, 40, true, false},
        {31, 40, true, false},    {31, 40, true, true},
    };
    const struct {
        Settings keys;
        int level, strategy;
    } settings[] = {{{}, 6, 0}, {{{"Z_COMPRESSION", "3"}, {"Z_STRATEGY", "1"}}, 3, 1}};
    const std::string path = TempPath("filters.png");
    bool seen[5] = {};
    uint32_t seed = 0;
    for (const Case& c : cases) {
        Buffer b(KXT_NewChunkyBuffer(1, c.width, c.height, 24));
        ASSERT_NE(b, nullptr);
        const std::vector<uint8_t> colour = Picture(c.width, c.height, ++seed);
        memcpy(b->Data, colour.data(), colour.size());
        std::vector<uint8_t> rows = colour;
        if (c.alpha) {
            AddAlpha(b.get());
            const uint8_t* alpha = KXSUP_AlphaBytes(b.get());
            const size_t n = (size_t)c.width * c.height;
            rows.resize(n * 4);
            for (size_t i = 0; i < n; ++i) {
                memcpy(&rows[i * 4], &colour[i * 3], 3);
                rows[i * 4 + 3] = alpha[i];
            }
        }
        for (const auto& s : settings) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.alpha ? " alpha" : "") +
                         (c.adam7 ? " interlaced" : "") + " level " + std::to_string(s.level) + " strategy " +
                         std::to_string(s.strategy));
            Settings keys = s.keys;
            if (c.adam7) keys["SAVE_INTERLACED"] = "ON";
            Png writer(keys);
            ASSERT_EQ(writer.Save(b.get(), path), KXERR_NONE);
            const std::vector<uint8_t> ours = KXT_ReadBytes(path);
            std::vector<uint8_t> want;
            ASSERT_TRUE(LibpngFile(rows, c.width, c.height, c.alpha ? 4 : 3, c.adam7, s.level, s.strategy, &want));
            if (c.adam7) {
                EXPECT_EQ(ours, want);
                continue;
            }
            const size_t rowBytes = (size_t)c.width * (c.alpha ? 4 : 3);
            const std::vector<int> got = RowFilters(ours, rowBytes, c.height);
            const std::vector<int> expected = RowFilters(want, rowBytes, c.height);
            ASSERT_EQ(got.size(), c.height);
            ASSERT_EQ(expected.size(), c.height);
            for (uint32_t y = 0; y < c.height; ++y) {
                ASSERT_EQ(got[y], expected[y]) << "the filter of row " << y;
                seen[got[y]] = true;
            }
            EXPECT_EQ(ours, want);
        }
    }
    // The pictures tried every filter.
    for (int f = 0; f < 5; ++f) EXPECT_TRUE(seen[f]) << "no row chose filter " << f;
    remove(path.c_str());
}

}  // namespace
