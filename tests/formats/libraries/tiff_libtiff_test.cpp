// The TIFF reader's libtiff road on files written in the test through
// libtiff itself: wide integer and floating-point samples, 4-bit RGB,
// 12-bit grey, CMYK with and without a profile, the metadata tags, the
// colorimetry profile, pages, and IPTC written by exiftool; and Deflate
// units whose streams give more than the unit holds, on every road.
#include <sys/stat.h>
#include <tiffio.h>
#include <zlib.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <random>

#include "core/colour.h"
#include "formats/libraries/kxoTIFFInternal.h"
#include "tiff_helpers.h"

namespace {

using namespace tifftest;

struct Layout {
    uint32_t w = 3, h = 2;
    uint16_t bits = 8, samples = 3, format = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_RGB;
    uint16_t planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_LZW;
    bool big = false;
};

// Writes rows (or plane rows) of raw sample bytes; `tags` sets more fields.
bool WriteTiff(const std::string& path, const Layout& l, const std::vector<Bytes>& rows,
               const std::function<void(TIFF*)>& tags = nullptr) {
    TIFF* t = TIFFOpen(path.c_str(), l.big ? "wb" : "wl");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, l.w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, l.h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, l.format);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
    if (tags) tags(t);
    bool ok = true;
    const uint32_t planes = l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1;
    for (uint32_t p = 0; p < planes; ++p)
        for (uint32_t y = 0; y < l.h; ++y) {
            Bytes row = rows[p * l.h + y];
            ok = ok && TIFFWriteScanline(t, row.data(), y, (uint16_t)p) >= 0;
        }
    TIFFClose(t);
    return ok;
}

template <class T>
Bytes Raw(std::initializer_list<T> v) {
    Bytes b(v.size() * sizeof(T));
    memcpy(b.data(), std::data(v), b.size());
    return b;
}

uint16_t S16(const KX_GfxBuffer* b, uint32_t i) { return (uint16_t)Sample(b, i / 3, (int)(i % 3)); }

TEST(TiffLibtiff, WideAndOddSamples) {
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        Layout layout;
        std::vector<Bytes> rows;
        std::function<void(TIFF*)> tags;
        uint32_t depth;
        std::vector<uint32_t> want;  // the first samples (RGB) or grey values
    };
    Layout f32;
    f32.bits = 32;
    f32.format = SAMPLEFORMAT_IEEEFP;
    f32.w = 2;
    f32.h = 1;
    Layout f32grey = f32;
    f32grey.samples = 1;
    f32grey.photometric = PHOTOMETRIC_MINISBLACK;
    Layout f16 = f32;
    f16.bits = 16;
    Layout f16sep = f16;
    f16sep.planar = PLANARCONFIG_SEPARATE;
    f16sep.big = true;
    Layout f64 = f32;
    f64.bits = 64;
    f64.big = true;
    Layout f24 = f32;
    f24.bits = 24;
    f24.compression = COMPRESSION_NONE;
    Layout u32 = f32;
    u32.format = SAMPLEFORMAT_UINT;
    Layout u64grey = f32grey;
    u64grey.bits = 64;
    u64grey.format = SAMPLEFORMAT_UINT;
    Layout rgb4;
    rgb4.bits = 4;
    rgb4.w = 2;
    rgb4.h = 1;
    Layout rgb4sep = rgb4;
    rgb4sep.planar = PLANARCONFIG_SEPARATE;
    Layout grey12;
    grey12.bits = 12;
    grey12.samples = 1;
    grey12.photometric = PHOTOMETRIC_MINISBLACK;
    grey12.w = 3;
    grey12.h = 1;
    auto range = [](TIFF* t) {
        TIFFSetField(t, TIFFTAG_SMINSAMPLEVALUE, -1.0);
        TIFFSetField(t, TIFFTAG_SMAXSAMPLEVALUE, 1.0);
    };
    // Half precision: 0, 0.5, 1, infinity, a subnormal, -2.
    const uint16_t h0 = 0x0000, hHalf = 0x3800, hOne = 0x3C00, hInf = 0x7C00, hSub = 0x0001, hNeg = 0xC000;
    // 24-bit floats: the high three bytes of a single, low byte first.
    auto f24v = [](float f) {
        uint32_t u;
        memcpy(&u, &f, 4);
        return Bytes{(uint8_t)(u >> 8), (uint8_t)(u >> 16), (uint8_t)(u >> 24)};
    };
    Bytes f24row;
    for (float f : {0.0f, 0.5f, 1.0f, 0.25f, 2.0f, -1.0f}) {
        Bytes v = f24v(f);
        f24row.insert(f24row.end(), v.begin(), v.end());
    }
    const Case cases[] = {
        {"float32 RGB, range -1..1, NaN and beyond", f32, {Raw<float>({-1.0f, 0.0f, 1.0f, nan, 2.0f, -3.0f})}, range, 48,
         {0, 32767, 65535, 0, 65535, 0}},
        {"float32 grey", f32grey, {Raw<float>({0.5f, 1.0f})}, nullptr, 8, {32767 / 257, 255}},
        {"float16 RGB", f16, {Raw<uint16_t>({h0, hHalf, hOne, hInf, hSub, hNeg})}, nullptr, 48, {0, 32767, 65535, 65535, 0, 0}},
        {"float16 RGB, separate planes, big-endian", f16sep,
         {Raw<uint16_t>({h0, hOne}), Raw<uint16_t>({hHalf, hHalf}), Raw<uint16_t>({hOne, h0})}, nullptr, 48,
         {0, 32767, 65535, 65535, 32767, 0}},
        {"float64 RGB, big-endian", f64, {Raw<double>({0.0, 0.25, 1.0, 0.75, 0.5, 1.5})}, nullptr, 48,
         {0, 16383, 65535, 49151, 32767, 65535}},
        {"float24 RGB", f24, {f24row}, nullptr, 48, {0, 32767, 65535, 16383, 65535, 0}},
        {"uint32 RGB", u32, {Raw<uint32_t>({0, 0xFFFFFFFFu, 0x12345678u, 1, 0x80000000u, 0x0000FFFFu})}, nullptr, 48,
         {0, 65535, 0x1234, 0, 0x8000, 0}},
        {"uint64 grey", u64grey, {Raw<uint64_t>({~0ull, 0x8000000000000000ull})}, nullptr, 8, {255, 0x8000 / 257}},
        {"4-bit RGB", rgb4, {Bytes{0x0F, 0x84, 0x21}}, nullptr, 24, {0, 255, 136, 68, 34, 17}},
        {"4-bit RGB, separate planes", rgb4sep, {Bytes{0x0F}, Bytes{0x84}, Bytes{0x21}}, nullptr, 24, {0, 136, 34, 255, 68, 17}},
        {"12-bit grey", grey12, {Bytes{0xAB, 0xCD, 0xEF, 0x12, 0x30}}, nullptr, 8, {0xAB, 0xDE, 0x12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath("wide.tif");
        ASSERT_TRUE(WriteTiff(path, c.layout, c.rows, c.tags));
        KXTiffTestSeam seam;
        Tiff t;
        ASSERT_EQ(t.Load(path), KXERR_NONE);
        EXPECT_EQ(seam.LastRoad, (uint32_t)KXTiffTestSeam::ROAD_LIBTIFF);
        KX_GfxBuffer* b = t.Image();
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->ColorDepth, c.depth);
        for (size_t i = 0; i < c.want.size(); ++i) {
            const uint32_t got = c.depth == 8 ? Sample(b, (uint32_t)i, 0) : S16(b, (uint32_t)i);
            EXPECT_EQ(got, c.want[i]) << "sample " << i;
        }
        if (c.layout.bits == 4) {
            EXPECT_NE(KXSUP_GetGfxBufferFlags(b) & KXGFXF_SRCLOWDEPTH, 0u);
        }
        if (c.depth == 48) {
            EXPECT_EQ(KXSUP_GetGfxBufferEndianess(b), (uint32_t)KXENDIAN_LITTLE);
        }
        remove(path.c_str());
    }
}

// CMYK: without a profile each colour is the inverted ink times the
// inverted black, as libtiff's RGBA reader gives it; with one, the picture goes through it to sRGB and the profile is not
// kept in the metadata.
TEST(TiffLibtiff, Cmyk) {
    Layout l;
    l.photometric = PHOTOMETRIC_SEPARATED;
    l.samples = 4;
    l.w = 2;
    l.h = 1;
    const Bytes row = {10, 20, 30, 40, 250, 128, 0, 255};
    const std::string path = TempPath("cmyk.tif");
    {
        ASSERT_TRUE(WriteTiff(path, l, {row}));
        Tiff t;
        ASSERT_EQ(t.Load(path, true), KXERR_NONE);
        const KX_GfxBuffer* b = t.Image();
        ASSERT_EQ(b->ColorDepth, 24u);
        const uint8_t want[6] = {206, 198, 189, 0, 0, 0};
        EXPECT_EQ(memcmp(b->Data, want, 6), 0);
    }
    Layout l16 = l;
    l16.bits = 16;
    l16.planar = PLANARCONFIG_SEPARATE;
    {
        ASSERT_TRUE(WriteTiff(path, l16, {Raw<uint16_t>({1000, 65535}), Raw<uint16_t>({2000, 0}), Raw<uint16_t>({3000, 5}),
                                          Raw<uint16_t>({0, 0})}));
        Tiff t;
        ASSERT_EQ(t.Load(path), KXERR_NONE);
        const KX_GfxBuffer* b = t.Image();
        ASSERT_EQ(b->ColorDepth, 48u);
        const uint32_t want[6] = {64535, 63535, 62535, 0, 65535, 65530};
        for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(S16(b, i), want[i]) << i;
    }
    const std::string icc = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
    const Bytes profile = KXT_ReadBytes(icc);
    ASSERT_FALSE(profile.empty()) << icc << " missing: Ghostscript's profile (./test.sh installs ghostscript: tools/deps.sh)";
    ASSERT_TRUE(WriteTiff(path, l, {row}, [&](TIFF* t) { TIFFSetField(t, TIFFTAG_ICCPROFILE, (uint32_t)profile.size(), profile.data()); }));
    Tiff t;
    ASSERT_EQ(t.Load(path, true), KXERR_NONE);
    const KX_GfxBuffer* b = t.Image();
    uint8_t want[6];
    ASSERT_EQ(KXSUP_ApplyCMSProfileRaw(row.data(), want, 2, 1, profile.data(), (uint32_t)profile.size(), nullptr, 0,
                                       KXCMS_CMYK_8, KXCMS_RGB_8),
              KXERR_NONE);
    EXPECT_EQ(memcmp(b->Data, want, 6), 0);
    EXPECT_EQ(t.obj.IccData, nullptr);
    EXPECT_EQ(t.obj.IccName, nullptr);
    remove(path.c_str());
}

// CMYK in separate planes loads as its contiguous twin, through the
// profile when it has one: 8 and 16 bits, in strips of a row and of all
// rows (each plane read top to bottom).
TEST(TiffLibtiff, CmykPlanesLoadAsTheirContiguousTwin) {
    const std::string icc = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
    const Bytes profile = KXT_ReadBytes(icc);
    ASSERT_FALSE(profile.empty()) << icc
                                  << " missing: Ghostscript's profile (./test.sh installs ghostscript: tools/deps.sh)";
    struct Case {
        const char* name;
        uint16_t bits;
        bool withProfile;
        uint32_t rowsPerStrip;
    };
    const Case cases[] = {
        {"8-bit with a profile, a strip a row", 8, true, 1},
        {"8-bit with a profile, one strip a plane", 8, true, 150},
        {"8-bit without a profile", 8, false, 1},
        {"16-bit with a profile, one strip a plane", 16, true, 150},
        {"16-bit without a profile", 16, false, 1},
    };
    const std::string contiguous = TempPath("cmyk_contiguous.tif"), planes = TempPath("cmyk_planes.tif");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l;
        l.w = 37;
        l.h = 150;
        l.bits = c.bits;
        l.samples = 4;
        l.photometric = PHOTOMETRIC_SEPARATED;
        const uint32_t sb = c.bits / 8;
        std::vector<Bytes> rows, planeRows(4 * l.h, Bytes(l.w * sb));
        for (uint32_t y = 0; y < l.h; ++y) {
            Bytes row(l.w * 4 * sb);
            for (uint32_t i = 0; i < row.size(); ++i) row[i] = (uint8_t)(i * 37 + y * 11 + (i / sb % 4 == 3 ? 0 : y * y));
            for (uint32_t x = 0; x < l.w; ++x)
                for (uint32_t p = 0; p < 4; ++p) memcpy(&planeRows[p * l.h + y][x * sb], &row[(x * 4 + p) * sb], sb);
            rows.push_back(std::move(row));
        }
        auto tags = [&](TIFF* t) {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, c.rowsPerStrip);
            if (c.withProfile) TIFFSetField(t, TIFFTAG_ICCPROFILE, (uint32_t)profile.size(), profile.data());
        };
        ASSERT_TRUE(WriteTiff(contiguous, l, rows, tags));
        l.planar = PLANARCONFIG_SEPARATE;
        ASSERT_TRUE(WriteTiff(planes, l, planeRows, tags));
        Tiff want;
        ASSERT_EQ(want.Load(contiguous), KXERR_NONE);
        KXTiffTestSeam seam;
        Tiff t;
        ASSERT_EQ(t.Load(planes), KXERR_NONE);
        EXPECT_EQ(seam.LastRoad, (uint32_t)KXTiffTestSeam::ROAD_LIBTIFF);
        EXPECT_EQ(seam.Copies, 0u);
        const KX_GfxBuffer *a = t.Image(), *b = want.Image();
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(a->ColorDepth, c.bits == 8 ? 24u : 48u);
        ASSERT_EQ(a->ColorDepth, b->ColorDepth);
        ASSERT_EQ(a->BufferSize, b->BufferSize);
        EXPECT_EQ(memcmp(a->Data, b->Data, a->BufferSize), 0) << "the colours of the contiguous file";
    }
    remove(contiguous.c_str());
    remove(planes.c_str());
}

// A layout the reader refuses, and RGBA in 2 x 2 tiles cut by the right
// and bottom edges: each tile in its place, its alpha kept (libtiff's
// RGBA reader would put the colour over black and drop it).
TEST(TiffLibtiff, RefusedAndTiledAlpha) {
    const std::string path = TempPath("refused.tif");
    Layout greyAlpha;
    greyAlpha.samples = 2;
    greyAlpha.photometric = PHOTOMETRIC_MINISBLACK;
    ASSERT_TRUE(WriteTiff(path, greyAlpha, {Bytes(6, 1), Bytes(6, 2)},
                          [](TIFF* t) {
                              uint16_t kind = EXTRASAMPLE_UNASSALPHA;
                              TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
                          }));
    Tiff a;
    EXPECT_EQ(a.Load(path), KXERR_FILEREQUIREMENTS);
    EXPECT_EQ(a.Image(), nullptr);

    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 20);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 20);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    uint16_t kind = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // Each tile one colour and alpha: its number.
    Bytes tile(16 * 16 * 4);
    for (uint32_t y = 0; y < 20; y += 16)
        for (uint32_t x = 0; x < 20; x += 16) {
            memset(tile.data(), (int)(100 + x / 16 + y / 8), tile.size());
            TIFFWriteTile(t, tile.data(), x, y, 0, 0);
        }
    TIFFClose(t);
    Tiff r;
    ASSERT_EQ(r.Load(path), KXERR_NONE);
    const KX_GfxBuffer* b = r.Image();
    EXPECT_EQ(b->ColorDepth, 24u);
    ASSERT_EQ(KXSUP_AlphaHolds(b), (uint32_t)KXALPHA_CHANNEL8);
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 20; ++x) {
            const uint32_t i = y * 20 + x, want = 100 + x / 16 + (y / 16) * 2;
            ASSERT_EQ(b->Data[i * 3], want) << x << "," << y;
            ASSERT_EQ(b->Data[i * 3 + 2], want) << x << "," << y;
            ASSERT_EQ(KXSUP_AlphaBytes(b)[i], want) << x << "," << y;
        }
    remove(path.c_str());
}

// The metadata tags as libtiff hands them.
TEST(TiffLibtiff, MetadataTags) {
    Layout l;
    const std::string path = TempPath("tags.tif");
    const std::string xmp = "<x:xmpmeta>tiff</x:xmpmeta>";
    Bytes iptc = {0x1C, 2, 116, 0, 4, 'M', 'i', 'n', 'e', 0x1C, 2, 25, 0, 3, 'k', 'e', 'y'};
    while (iptc.size() % 4) iptc.push_back(0);
    Bytes profile(300);
    for (size_t i = 0; i < profile.size(); ++i) profile[i] = (uint8_t)(i * 3);
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        l.big = big;
        ASSERT_TRUE(WriteTiff(path, l, {Bytes(9, 5), Bytes(9, 6)}, [&](TIFF* t) {
            TIFFSetField(t, TIFFTAG_ARTIST, "Ann");
            TIFFSetField(t, TIFFTAG_SOFTWARE, "not the author");
            TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "desc");
            TIFFSetField(t, TIFFTAG_DOCUMENTNAME, "doc");
            TIFFSetField(t, TIFFTAG_MAKE, "Maker");
            TIFFSetField(t, TIFFTAG_MODEL, "Model 1");
            TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP);
            TIFFSetField(t, TIFFTAG_XMLPACKET, (uint32_t)xmp.size(), xmp.data());
            TIFFSetField(t, TIFFTAG_ICCPROFILE, (uint32_t)profile.size(), profile.data());
            // libtiff writes the bytes as they are (LONG-typed IPTC in both
            // byte orders is checked with exiftool's files below).
            TIFFSetField(t, TIFFTAG_RICHTIFFIPTC, (uint32_t)iptc.size(), iptc.data());
            uint64_t sub[1] = {0};
            TIFFSetField(t, TIFFTAG_SUBIFD, 1, sub);
        }));
        KXTiffTestSeam seam;
        Tiff r;
        ASSERT_EQ(r.Load(path, true), KXERR_NONE);
        const kxoTIFF& o = r.obj;
        EXPECT_EQ(seam.LastRoad, (uint32_t)KXTiffTestSeam::ROAD_LIBTIFF);
        EXPECT_STREQ(o.Auth, "Ann");
        EXPECT_STREQ(o.Anno, "desc");
        EXPECT_STREQ(o.Name, "doc");
        EXPECT_STREQ(o.Copy, "Mine");  // from the IPTC record
        EXPECT_EQ(o.Orientation, 6u);
        ASSERT_NE(o.Xmp0, nullptr);
        EXPECT_STREQ(reinterpret_cast<char*>(o.Xmp0), xmp.c_str());
        ASSERT_EQ(o.IccSize, profile.size());
        EXPECT_EQ(memcmp(o.IccData, profile.data(), profile.size()), 0);
        EXPECT_STREQ(o.IccName, "TIFF ICC Profile");
        ASSERT_EQ(o.IptcSize, 26 + iptc.size());
        EXPECT_EQ(memcmp(o.Iptc + 26, iptc.data(), iptc.size()), 0);
        EXPECT_EQ(r.obj.GetSpecialInfo()->SubFormat, 2u);  // "EP (ISO)" for the SubIFDs
        EXPECT_STREQ(r.obj.GetSpecialInfo()->Compression, "TIFF:LZW");
    }
    // Software stands for the author when there is no Artist.
    ASSERT_TRUE(WriteTiff(path, l, {Bytes(9, 5), Bytes(9, 6)}, [](TIFF* t) { TIFFSetField(t, TIFFTAG_SOFTWARE, "Kaxon5"); }));
    Tiff r;
    ASSERT_EQ(r.Load(path, true), KXERR_NONE);
    EXPECT_STREQ(r.obj.Auth, "Kaxon5");
    EXPECT_EQ(r.obj.GetSpecialInfo()->SubFormat, 0u);
    remove(path.c_str());
}

// White point and primaries without a profile: a profile built from the
// transfer function, or libtiff's default curve (65536 entries at 16 bits).
TEST(TiffLibtiff, ColorimetryProfile) {
    for (uint16_t bits : {8, 16}) {
        for (bool transfer : {false, true}) {
            SCOPED_TRACE(std::to_string(bits) + (transfer ? " with transfer function" : ""));
            Layout l;
            l.bits = bits;
            const std::string path = TempPath("colorimetry.tif");
            std::vector<uint16_t> curve(1u << bits);
            for (size_t i = 0; i < curve.size(); ++i) curve[i] = (uint16_t)(65535.0 * pow((double)i / (curve.size() - 1), 1.8));
            ASSERT_TRUE(WriteTiff(path, l, {Bytes(9 * bits / 8, 5), Bytes(9 * bits / 8, 6)}, [&](TIFF* t) {
                float white[2] = {0.3127f, 0.329f};
                float primaries[6] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f};
                TIFFSetField(t, TIFFTAG_WHITEPOINT, white);
                TIFFSetField(t, TIFFTAG_PRIMARYCHROMATICITIES, primaries);
                if (transfer) TIFFSetField(t, TIFFTAG_TRANSFERFUNCTION, curve.data(), curve.data(), curve.data());
            }));
            Tiff r;
            ASSERT_EQ(r.Load(path, true), KXERR_NONE);
            ASSERT_NE(r.obj.IccData, nullptr);
            EXPECT_EQ(r.obj.IccType, 3u);
            EXPECT_STREQ(r.obj.IccName, "ICC Profile / TIFF colorimetric tag based");
            EXPECT_EQ(r.obj.GetSpecialInfo()->SubFormat, 1u);
            remove(path.c_str());
        }
    }
}

// Pages through libtiff: PAGENUMBER 2 of five is the third.
TEST(TiffLibtiff, Pages) {
    const std::string path = TempPath("pages.tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    for (int page = 0; page < 5; ++page) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        Bytes row(6, (uint8_t)(page * 10));
        TIFFWriteScanline(t, row.data(), 0, 0);
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    for (long page : {0L, 2L, 4L, 5L}) {
        Tiff r(Settings{{"PAGENUMBER", std::to_string(page)}});
        if (page == 5) {
            EXPECT_EQ(r.Load(path), KXERR_EOF);
            continue;
        }
        ASSERT_EQ(r.Load(path), KXERR_NONE);
        EXPECT_EQ(r.Image()->Data[0], page * 10);
    }
    remove(path.c_str());
}

// IPTC that exiftool writes (LONG values holding the records' bytes) in
// both byte orders, on both roads.
TEST(TiffLibtiff, ExiftoolIptc) {
    ASSERT_TRUE(KXT_HaveTools({"exiftool", "pnmtotiff"}));
    const std::string pgm = TempPath("ex.pgm");
    ASSERT_TRUE(KXT_WriteBytes(pgm, pngtest::MakePnm(false, 5, 3, 255, [](uint32_t i) { return i * 9; })));
    // The files are made within one shell and tagged in one exiftool start.
    std::vector<std::string> make, tag;
    for (const char* variant : {"-none", "-lzw"}) {
        for (const char* order : {"-L", "-B"}) {
            const std::string t0 = TempPath("ex0_" + std::to_string(make.size()) + ".tif");
            const std::string tif = TempPath("ex_" + std::to_string(make.size()) + ".tif");
            make.push_back(std::string("pnmtotiff ") + variant + " " + pgm + " > " + t0 + " && tiffcp " + order + " " + t0 + " " + tif);
            tag.push_back("-q -overwrite_original -IPTC:Keywords=kaxon -IPTC:CopyrightNotice=Mine " + tif);
        }
    }
    const std::vector<int> made = KXT_RunEach(make);
    const std::vector<KXT_ExiftoolRun> tagged = KXT_ExiftoolRuns(tag);
    size_t k = 0;
    for (const char* variant : {"-none", "-lzw"}) {
        for (const char* order : {"-L", "-B"}) {
            SCOPED_TRACE(std::string(variant) + " " + order);
            const std::string t0 = TempPath("ex0_" + std::to_string(k) + ".tif"), tif = TempPath("ex_" + std::to_string(k) + ".tif");
            ASSERT_EQ(made[k], 0);
            ASSERT_EQ(tagged[k].status, 0);
            ++k;
            Tiff r;
            ASSERT_EQ(r.Load(tif, true), KXERR_NONE);
            EXPECT_STREQ(r.obj.Copy, "Mine");
            ASSERT_NE(r.obj.Iptc, nullptr);
            EXPECT_TRUE(pngtest::Contains(Bytes(r.obj.Iptc, r.obj.Iptc + r.obj.IptcSize), "kaxon"));
            remove(t0.c_str());
            remove(tif.c_str());
        }
    }
    remove(pgm.c_str());
}

// A JPEG-compressed YCbCr picture arrives as RGB without its profile.
TEST(TiffLibtiff, YccJpegDropsItsProfile) {
    ASSERT_TRUE(KXT_HaveTools({"tiffcp"}));
    Buffer img = MakeImage(24, 16, 16);
    Bytes profile(400, 7);
    KXOSpecialInfo info = {};
    info.Version = 1;
    info.IccData = profile.data();
    info.IccSize = (uint32_t)profile.size();
    const std::string ours = TempPath("ycc0.tif"), jpeg = TempPath("ycc.tif");
    Tiff w;
    ASSERT_EQ(w.Save(img.get(), ours, &info), KXERR_NONE);
    ASSERT_EQ(RunTool("tiffcp -c jpeg " + ours + " " + jpeg), 0);
    ASSERT_NE(Capture("tiffinfo " + jpeg).find("YCbCr"), std::string::npos);
    Tiff r;
    ASSERT_EQ(r.Load(jpeg, true), KXERR_NONE);
    EXPECT_EQ(r.Image()->ColorDepth, 24u);
    EXPECT_EQ(r.obj.IccData, nullptr);
    remove(ours.c_str());
    remove(jpeg.c_str());
}

}  // namespace

namespace {

// The samples of a netpbm file that ImageMagick made of `tif`, 16-bit.
bool MagickPixels(const std::string& tif, Pnm* out) {
    const std::string ppm = tif + ".ppm";
    const bool ok = RunTool("convert " + tif + " -depth 16 " + ppm) == 0 && ReadPnm(ppm, out);
    remove(ppm.c_str());
    return ok;
}

// Separate planes in strips of many compressed rows, written by
// ImageMagick (16-bit CMYK by libtiff): each plane is read top to bottom,
// and the picture agrees with ImageMagick's reading of the file.
TEST(TiffLibtiff, SeparatePlanesInCompressedStrips) {
    ASSERT_TRUE(KXT_HaveTools({"convert", "tiffcp"}));
    struct Case {
        const char* name;
        std::string make;  // writes the file named %s
        uint32_t tolerance;  // on the 16-bit scale
    };
    const std::string src = "-size 37x29 gradient:red-blue -fx 'u*(0.3+0.7*i/w)' ";
    const std::vector<Case> cases = {
        {"float 32, Deflate", "convert " + src + "-depth 32 -define quantum:format=floating-point -interlace plane -compress zip %s", 2},
        {"float 16, LZW", "convert " + src + "-depth 16 -define quantum:format=floating-point -interlace plane -compress lzw %s", 40},
        {"RGB 4-bit, Deflate", "convert " + src + "-depth 4 -interlace plane -compress zip %s", 0},
        {"RGB 4-bit, LZW", "convert " + src + "-depth 4 -interlace plane -compress lzw %s", 0},
        {"RGB 16-bit, LZW", "convert " + src + "-depth 16 -interlace plane -compress lzw %s", 0},
        {"RGB 16-bit with alpha, Deflate", "convert " + src + "-depth 16 -alpha set -define tiff:alpha=unassociated -interlace plane -compress zip %s", 0},
    };
    // Every file is made first, with tiffinfo's report, within one shell;
    // ImageMagick then reads them all back in one run.
    const std::string dir = KXT_NewTempDir(TempPath("planes_XXXXXX"));
    ASSERT_EQ(mkdir((dir + "/back").c_str(), 0700), 0);
    std::vector<std::string> commands, paths;
    for (const Case& c : cases) {
        paths.push_back(dir + "/planes" + std::to_string(paths.size()) + ".tif");
        std::string cmd = c.make;
        for (size_t at; (at = cmd.find("%s")) != std::string::npos;) cmd.replace(at, 2, paths.back());
        commands.push_back(cmd);
        commands.push_back("tiffinfo " + paths.back() + " > " + paths.back() + ".info 2>&1");
    }
    const std::vector<int> made = KXT_RunEach(commands);
    // 16-bit CMYK (which ImageMagick writes contiguous only), by libtiff.
    Layout l;
    l.w = 37;
    l.h = 29;
    l.bits = 16;
    l.samples = 4;
    l.photometric = PHOTOMETRIC_SEPARATED;
    l.planar = PLANARCONFIG_SEPARATE;
    std::vector<Bytes> rows;
    for (uint32_t p = 0; p < 4; ++p)
        for (uint32_t y = 0; y < l.h; ++y) {
            std::vector<uint16_t> v(l.w);
            for (uint32_t x = 0; x < l.w; ++x) v[x] = (uint16_t)((x * 1777 + y * 2039 + p * 9001) * (p == 3 ? 3 : 31));
            rows.emplace_back((const uint8_t*)v.data(), (const uint8_t*)(v.data() + l.w));
        }
    const std::string cmyk = dir + "/cmyk.tif";
    ASSERT_TRUE(WriteTiff(cmyk, l, rows, [](TIFF* t) { TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8); }));
    std::string all;
    for (const std::string& p : paths) all += " " + p;
    const bool magick = KXT_RunEach({"mogrify -path " + dir + "/back -depth 16 -format ppm" + all + " " + cmyk})[0] == 0;
    auto back = [&](const std::string& tif, Pnm* out) {
        return magick && ReadPnm(dir + "/back/" + std::filesystem::path(tif).stem().string() + ".ppm", out);
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        const std::string& path = paths[k];
        SCOPED_TRACE(c.name);
        ASSERT_EQ(made[2 * k], 0) << commands[2 * k];
        const std::string info = KXT_ReadFile(path + ".info");
        ASSERT_NE(info.find("separate image planes"), std::string::npos) << info;
        ASSERT_EQ(info.find("Rows/Strip: 1\n"), std::string::npos) << info;
        Tiff t;
        ASSERT_EQ(t.Load(path), KXERR_NONE);
        const KX_GfxBuffer* b = t.Image();
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->Width, 37u);
        ASSERT_EQ(b->Height, 29u);
        if (strstr(c.name, "16-bit")) {
            EXPECT_EQ(b->ColorDepth, 48u);
        }
        Pnm want;
        ASSERT_TRUE(back(path, &want));
        for (uint32_t i = 0; i < 37 * 29; ++i)
            for (int c2 = 0; c2 < 3; ++c2) {
                const uint32_t got = b->ColorDepth == 24 ? Sample(b, i, c2) * 257 : Sample(b, i, c2);
                ASSERT_NEAR(got, want.rgb[i * 3 + c2], c.tolerance) << i << " " << c2;
            }
    }
    Tiff t;
    ASSERT_EQ(t.Load(cmyk), KXERR_NONE);
    const KX_GfxBuffer* b = t.Image();
    Pnm want;
    ASSERT_TRUE(back(cmyk, &want));
    ASSERT_EQ(b->ColorDepth, 48u);
    for (uint32_t i = 0; i < l.w * l.h; ++i)
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(Sample(b, i, c), want.rgb[i * 3 + c], 2) << i << " " << c;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// One strip of all rows, LZW and Deflate, read row by row while the file's
// mapping is given back behind the decoder: flat rows first and noise
// last, so that the rows' share of the strip runs ahead of the bytes the
// decoder has really used and pages it still needs are given back (they
// are read again). Every pixel comes out as written.
TEST(TiffLibtiff, OneStripOfAllRowsWhileItsMappingIsGivenBack) {
    Layout l;
    l.w = 1500;
    l.h = 4000;
    const uint32_t noiseFrom = 2800;
    std::vector<Bytes> rows;
    std::mt19937 rng(11);
    for (uint32_t y = 0; y < l.h; ++y) {
        Bytes row(l.w * 3, (uint8_t)(y / 100));
        if (y >= noiseFrom)
            for (uint8_t& v : row) v = (uint8_t)rng();
        rows.push_back(std::move(row));
    }
    const std::string path = TempPath("one_strip.tif");
    for (uint16_t compression : {(uint16_t)COMPRESSION_LZW, (uint16_t)COMPRESSION_ADOBE_DEFLATE}) {
        SCOPED_TRACE(compression);
        l.compression = compression;
        ASSERT_TRUE(WriteTiff(path, l, rows, [&l](TIFF* t) { TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, l.h); }));
        KXTiffTestSeam seam;
        Tiff t;
        ASSERT_EQ(t.Load(path), KXERR_NONE);
        EXPECT_EQ(seam.LastRoad, (uint32_t)KXTiffTestSeam::ROAD_LIBTIFF);
        const KX_GfxBuffer* b = t.Image();
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->ColorDepth, 24u);
        for (uint32_t y = 0; y < l.h; ++y)
            ASSERT_EQ(memcmp(b->Data + (size_t)y * l.w * 3, rows[y].data(), l.w * 3), 0) << "row " << y;
    }
    remove(path.c_str());
}

// A Deflate layout whose unit 1 (the second tile or strip of the first
// plane) has a stream that gives the unit's bytes and more.
struct LongUnit {
    const char* name;
    uint32_t w, h;
    uint16_t samples, bits, photometric;
    bool planar;
    uint32_t tile;         // tiles of tile x tile; 0 for strips
    uint32_t rowsPerStrip;
    uint16_t format = SAMPLEFORMAT_UINT, predictor = 1;
    int extra = -1;        // the ExtraSamples value; -1 none
    uint32_t road = KXTiffTestSeam::ROAD_LIBTIFF;
    bool profile = false;  // with Ghostscript's CMYK profile
};

const char* const kCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

Bytes Deflated(const Bytes& data) {
    uLongf size = compressBound((uLong)data.size());
    Bytes stream(size);
    if (compress2(stream.data(), &size, data.data(), (uLong)data.size(), 9) != Z_OK) return {};
    stream.resize(size);
    return stream;
}

// The file: unit 0 holds `first` in every byte, unit 1 noise and then a
// run of 0xAB that goes 132 bytes or more past its end, in a match that
// crosses it, the other units 0x33.
Bytes LongUnitFile(const LongUnit& c, uint8_t first) {
    const uint64_t perPixel = c.planar ? 1 : c.samples;
    const uint64_t rowBytes = ((c.tile ? c.tile : c.w) * perPixel * c.bits + 7) / 8;
    const uint64_t unitBytes = rowBytes * (c.tile ? c.tile : c.rowsPerStrip);
    const uint64_t perPlane = c.tile ? (uint64_t)((c.w + c.tile - 1) / c.tile) * ((c.h + c.tile - 1) / c.tile)
                                     : (c.h + c.rowsPerStrip - 1) / c.rowsPerStrip;
    const uint64_t units = perPlane * (c.planar ? c.samples : 1);
    Bytes longer;
    std::mt19937 rng(7);
    const uint64_t noise = unitBytes > 300 ? unitBytes - 168 : unitBytes / 2;
    for (uint64_t i = 0; i < noise; ++i) longer.push_back((uint8_t)rng());
    longer.insert(longer.end(), unitBytes - noise + 132, 0xAB);
    TiffBuilder t;
    std::vector<uint32_t> offsets, counts;
    for (uint64_t u = 0; u < units; ++u) {
        const Bytes stream = Deflated(u == 1 ? longer : Bytes(unitBytes, u == 0 ? first : 0x33));
        offsets.push_back(TiffBuilder::kPixels + (uint32_t)t.pixels.size());
        counts.push_back((uint32_t)stream.size());
        t.pixels.insert(t.pixels.end(), stream.begin(), stream.end());
    }
    t.addLong(256, c.w);
    t.addLong(257, c.h);
    t.addShorts(258, std::vector<uint32_t>(c.samples, c.bits));
    t.addShort(259, COMPRESSION_ADOBE_DEFLATE);
    t.addShort(262, c.photometric);
    if (!c.tile) t.addLongs(273, offsets);
    t.addShort(277, c.samples);
    if (!c.tile) {
        t.addLong(278, c.rowsPerStrip);
        t.addLongs(279, counts);
    }
    t.addShort(284, c.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    if (c.predictor != 1) t.addShort(317, c.predictor);
    if (c.tile) {
        t.addLong(322, c.tile);
        t.addLong(323, c.tile);
        t.addLongs(324, offsets);
        t.addLongs(325, counts);
    }
    if (c.extra >= 0) t.addShort(338, (uint32_t)c.extra);
    if (c.format != SAMPLEFORMAT_UINT) t.addShorts(339, std::vector<uint32_t>(c.samples, c.format));
    if (c.profile) {
        const Bytes icc = KXT_ReadBytes(kCmykProfile);
        t.add(34675, 7, (uint32_t)icc.size(), icc);
    }
    return t.build();
}

// A Deflate unit whose stream gives more than the unit holds leaves none
// of the unit before it in its pixels, on every road that decodes a whole
// tile or strip: libtiff's own decoding (8- and 16-bit RGB, RGBA, 16-bit
// grey, CMYK, 64-bit floating point with its predictor, RGB in separate
// planes, CMYK with a profile in separate planes, and rows that are each a
// strip, read through a row buffer), its RGBA reader (grey of 8 and 2
// bits, Lab, in tiles and strips, bilevel MinIsWhite strips) and the
// fall-backs' copies (three inks in tiles of separate planes; Lab in strips
// of separate planes, whose whole strips go into a cleared page, so that
// it shows the copy right but guards nothing). Unit 0 is filled with one
// value in a file and with another in its twin: the long unit's pixels
// are the same in both. The
// issue's two files: the second tile holds what its stream says, or zero
// where the decoding stopped short, never the first tile's 0x11; a single
// tile holds what its stream says, never bytes the file did not give.
TEST(TiffLibtiff, StreamsLongerThanTheirUnitShowNoOtherBytes) {
    const LongUnit cases[] = {
        {"RGB 8-bit tiles", 32, 16, 3, 8, PHOTOMETRIC_RGB, false, 16, 0},
        {"RGB 16-bit tiles", 32, 16, 3, 16, PHOTOMETRIC_RGB, false, 16, 0},
        {"grey 16-bit tiles", 32, 16, 1, 16, PHOTOMETRIC_MINISBLACK, false, 16, 0},
        {"RGBA 8-bit, a strip a row", 300, 2, 4, 8, PHOTOMETRIC_RGB, false, 0, 1, SAMPLEFORMAT_UINT, 1,
         EXTRASAMPLE_UNASSALPHA},
        {"CMYK 8-bit tiles", 32, 16, 4, 8, PHOTOMETRIC_SEPARATED, false, 16, 0},
        {"CMYK 8-bit, a strip a row", 300, 2, 4, 8, PHOTOMETRIC_SEPARATED, false, 0, 1},
        {"CMYK 8-bit separate planes, a strip a row", 300, 2, 4, 8, PHOTOMETRIC_SEPARATED, true, 0, 1},
        {"grey 64-bit float tiles, predictor 3", 32, 16, 1, 64, PHOTOMETRIC_MINISBLACK, false, 16, 0, SAMPLEFORMAT_IEEEFP,
         3},
        {"RGB 8-bit tiles of separate planes", 32, 16, 3, 8, PHOTOMETRIC_RGB, true, 16, 0},
        {"grey 8-bit tiles (RGBA reader)", 32, 16, 1, 8, PHOTOMETRIC_MINISBLACK, false, 16, 0},
        {"grey 8-bit strips (RGBA reader)", 32, 32, 1, 8, PHOTOMETRIC_MINISBLACK, false, 0, 16},
        {"grey 2-bit tiles (RGBA reader)", 32, 16, 1, 2, PHOTOMETRIC_MINISBLACK, false, 16, 0},
        {"grey 2-bit strips (RGBA reader)", 32, 32, 1, 2, PHOTOMETRIC_MINISBLACK, false, 0, 16},
        {"bilevel MinIsWhite strips (RGBA reader)", 64, 32, 1, 1, PHOTOMETRIC_MINISWHITE, false, 0, 16},
        {"CMYK 8-bit with a profile, separate planes, a strip a row", 300, 2, 4, 8, PHOTOMETRIC_SEPARATED, true, 0, 1,
         SAMPLEFORMAT_UINT, 1, -1, KXTiffTestSeam::ROAD_LIBTIFF, true},
        {"Lab 8-bit tiles (RGBA reader)", 32, 16, 3, 8, PHOTOMETRIC_CIELAB, false, 16, 0},
        {"CMY 8-bit tiles of separate planes (copies)", 32, 16, 3, 8, PHOTOMETRIC_SEPARATED, true, 16, 0,
         SAMPLEFORMAT_UINT, 1, -1, KXTiffTestSeam::ROAD_FALLBACK2},
        {"Lab 8-bit strips of separate planes (copy)", 32, 32, 3, 8, PHOTOMETRIC_CIELAB, true, 0, 16, SAMPLEFORMAT_UINT, 1,
         -1, KXTiffTestSeam::ROAD_FALLBACK2},
    };
    ASSERT_FALSE(KXT_ReadBytes(kCmykProfile).empty())
        << kCmykProfile << " missing: Ghostscript's profile (./test.sh installs ghostscript: tools/deps.sh)";
    const std::string a = TempPath("long_a.tif"), b = TempPath("long_b.tif");
    for (const LongUnit& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(KXT_WriteBytes(a, LongUnitFile(c, 0x11)));
        ASSERT_TRUE(KXT_WriteBytes(b, LongUnitFile(c, 0x22)));
        KXTiffTestSeam seam;
        Tiff ta, tb;
        ASSERT_EQ(ta.Load(a), KXERR_NONE);
        EXPECT_EQ(seam.LastRoad, c.road);
        ASSERT_EQ(tb.Load(b), KXERR_NONE);
        const KX_GfxBuffer *pa = ta.Image(), *pb = tb.Image();
        ASSERT_EQ(pa->Width, c.w);
        ASSERT_EQ(pa->Height, c.h);
        ASSERT_EQ(pa->ColorDepth, pb->ColorDepth);
        // The long unit's pixels: the second tile's columns, or the second strip's rows.
        const uint32_t x0 = c.tile ? c.tile : 0, x1 = c.tile ? 2 * c.tile : c.w;
        const uint32_t y0 = c.tile ? 0 : c.rowsPerStrip, y1 = c.tile ? c.tile : 2 * c.rowsPerStrip;
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x)
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(Sample(pa, y * c.w + x, k), Sample(pb, y * c.w + x, k)) << "pixel " << x << "," << y;
        ASSERT_EQ(KXSUP_AlphaHolds(pa), KXSUP_AlphaHolds(pb));
        if (KXSUP_AlphaHolds(pa) == (uint32_t)KXALPHA_CHANNEL8) {
            for (uint32_t y = y0; y < y1; ++y)
                for (uint32_t x = x0; x < x1; ++x)
                    ASSERT_EQ(KXSUP_AlphaBytes(pa)[y * c.w + x], KXSUP_AlphaBytes(pb)[y * c.w + x]) << "alpha " << x << "," << y;
        }
    }
    remove(a.c_str());
    remove(b.c_str());

    // The files, each tile against what its stream gives.
    auto stream = [](const Bytes& file, uint32_t at, uint32_t count) {
        Bytes out(65536);
        uLongf size = (uLongf)out.size();
        if (uncompress(out.data(), &size, file.data() + at, count) != Z_OK) return Bytes();
        out.resize(size);
        return out;
    };
    const std::string dir = std::string(KX_SOURCE_DIR) + "/tests/fixtures/tiff/";
    {
        const Bytes file = KXT_ReadBytes(dir + "rgb8-two-tiles-second-stream-longer.tif");
        const Bytes second = stream(file, 24, 645);
        ASSERT_GT(second.size(), 768u);
        Tiff t;
        ASSERT_EQ(t.Load(dir + "rgb8-two-tiles-second-stream-longer.tif"), KXERR_NONE);
        const KX_GfxBuffer* p = t.Image();
        ASSERT_EQ(p->Width, 32u);
        ASSERT_EQ(p->ColorDepth, 24u);
        uint32_t given = 0;
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t x = 16 + i % 16, y = i / 16;
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(Sample(p, y * 32 + x - 16, k), 0x11u) << "first tile, pixel " << i;
                const uint32_t v = Sample(p, y * 32 + x, k), want = second[i * 3 + k];
                ASSERT_TRUE(v == want || v == 0) << "second tile, pixel " << i << ": " << v << " where the stream gives " << want;
                given += v == want;
            }
        }
        EXPECT_GE(given, 600u) << "the stream's bytes up to where the decoding stopped";
    }
    {
        const Bytes file = KXT_ReadBytes(dir + "rgb8-tile16-stream-longer-than-tile.tif");
        const Bytes tile = stream(file, 8, 645);
        ASSERT_GT(tile.size(), 768u);
        Tiff t;
        ASSERT_EQ(t.Load(dir + "rgb8-tile16-stream-longer-than-tile.tif"), KXERR_NONE);
        const KX_GfxBuffer* p = t.Image();
        ASSERT_EQ(p->BufferSize, 768u);
        for (uint32_t i = 0; i < 768; ++i)
            ASSERT_TRUE(p->Data[i] == tile[i] || p->Data[i] == 0) << "byte " << i << ": " << (int)p->Data[i];
    }
}

// CMYK without a profile: the black ink darkens every colour as in
// libtiff's RGBA reader (tiff2rgba), on a file ImageMagick made.
TEST(TiffLibtiff, CmykWithoutProfileUsesBlack) {
    ASSERT_TRUE(KXT_HaveTools({"convert", "tiff2rgba"}));
    const std::string path = TempPath("cmyk_im.tif"), rgba = TempPath("cmyk_im_rgba.tif");
    ASSERT_EQ(RunTool("convert -size 41x23 gradient:'#ff9030-#100008' -fx 'u*(0.2+0.8*i/w)' -colorspace cmyk -depth 8 -compress lzw +profile '*' " + path), 0);
    ASSERT_NE(Capture("tiffinfo " + path).find("separated"), std::string::npos);
    ASSERT_EQ(RunTool("tiff2rgba -c none " + path + " " + rgba), 0);
    Pnm want;
    ASSERT_TRUE(MagickPixels(rgba, &want));
    Tiff t;
    ASSERT_EQ(t.Load(path), KXERR_NONE);
    const KX_GfxBuffer* b = t.Image();
    ASSERT_EQ(b->ColorDepth, 24u);
    ASSERT_EQ(want.width * want.height, 41u * 23u);
    uint32_t dark = 0;
    for (uint32_t i = 0; i < 41 * 23; ++i) {
        for (int c = 0; c < 3; ++c) ASSERT_EQ(Sample(b, i, c), want.rgb[i * 3 + c] / 257) << i;
        dark += Sample(b, i, 0) + Sample(b, i, 1) + Sample(b, i, 2) < 192;
    }
    EXPECT_GT(dark, 0u) << "the gradient has dark pixels";
    remove(path.c_str());
    remove(rgba.c_str());
}

// Whatever decoder reads a file, the pixels come as stored and the
// record keeps the file's Orientation: the RGBA reader (LZW grey without a
// colour map, 2-bit grey) agrees with the own decoding (8-bit RGB).
TEST(TiffLibtiff, PixelsAsStoredWithTheirOrientation) {
    const std::string path = TempPath("orient.tif");
    struct Road {
        const char* name;
        Layout l;
        std::vector<Bytes> rows;
        uint8_t first, last;  // grey of the first and last stored pixel
    };
    Layout grey;
    grey.samples = 1;
    grey.photometric = PHOTOMETRIC_MINISBLACK;
    Layout grey2 = grey;
    grey2.bits = 2;
    Layout rgb;
    const std::vector<Road> roads = {
        {"RGBA reader, 8-bit grey", grey, {{10, 20, 30}, {40, 50, 60}}, 10, 60},
        {"RGBA reader, 2-bit grey", grey2, {{0x1B}, {0xE4}}, 0, 85},
        {"own decoding, RGB", rgb, {{10, 10, 10, 20, 20, 20, 30, 30, 30}, {40, 40, 40, 50, 50, 50, 60, 60, 60}}, 10, 60},
    };
    for (const Road& road : roads)
        for (uint16_t o = 1; o <= 8; ++o) {
            SCOPED_TRACE(std::string(road.name) + " orientation " + std::to_string(o));
            ASSERT_TRUE(WriteTiff(path, road.l, road.rows, [&](TIFF* t) { TIFFSetField(t, TIFFTAG_ORIENTATION, o); }));
            Tiff t;
            ASSERT_EQ(t.Load(path, true), KXERR_NONE);
            EXPECT_EQ(t.obj.Orientation, o);
            const KX_GfxBuffer* b = t.Image();
            ASSERT_EQ(b->Width, 3u);
            ASSERT_EQ(b->Height, 2u);
            EXPECT_EQ(Sample(b, 0, 0), road.first);
            EXPECT_EQ(Sample(b, 5, 0), road.last);
        }
    remove(path.c_str());
}

}  // namespace
