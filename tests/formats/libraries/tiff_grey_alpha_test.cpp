// Grey with alpha: two samples, of 1 or 8 bits, the second alpha
// (unassociated or associated), in every layout (strips uncompressed, LZW
// and PackBits, and tiles as ImageMagick writes them; separate planes,
// which it does not write for grey, through libtiff), at sizes whose
// rows end inside a byte. libtiff's road takes no page of two samples, so
// each says "Can't handle file(type) requirements." (15) at once: no
// picture, no warning, and no fall-back copy, which would keep the two
// samples. With libtiff failing, the own strip reader refuses them too.
#include <tiffio.h>

#include "formats/libraries/kxoTIFFInternal.h"
#include "tiff_helpers.h"

namespace {

using namespace tifftest;

struct Layout {
    const char* name;
    const char* options;  // ImageMagick's; null: separate planes through libtiff
    uint16_t compression;
    bool planar, tiled;
    bool ownLast;  // the own strip reader is the last resort of its fall-backs
};

const Layout kLayouts[] = {
    {"strips", "-compress none", COMPRESSION_NONE, false, false, true},
    {"strips_lzw", "-compress lzw", COMPRESSION_LZW, false, false, false},
    {"strips_packbits", "-compress rle", COMPRESSION_PACKBITS, false, false, true},
    {"planes", nullptr, COMPRESSION_NONE, true, false, true},
    {"planes_lzw", nullptr, COMPRESSION_LZW, true, false, false},
    {"tiles", "-compress none -define tiff:tile-geometry=16x16", COMPRESSION_NONE, false, true, false},
    {"tiles_lzw", "-compress lzw -define tiff:tile-geometry=16x16", COMPRESSION_LZW, false, true, false},
};

struct Kind {
    uint32_t bits;
    const char* alpha;  // ImageMagick's tiff:alpha
    uint16_t extra;     // the ExtraSamples value it writes
};
const Kind kKinds[] = {
    {1, "unassociated", EXTRASAMPLE_UNASSALPHA},
    {1, "associated", EXTRASAMPLE_ASSOCALPHA},
    {8, "unassociated", EXTRASAMPLE_UNASSALPHA},
    {8, "associated", EXTRASAMPLE_ASSOCALPHA},
};

const uint32_t kWidths[] = {7, 17, 300};

// The grey and alpha samples (0 or 255) of pixel i.
uint32_t Level(uint32_t i) { return (i * 7 + i / 5) % 3 ? 255 : 0; }

// Grey with alpha in separate planes, written through libtiff in one strip.
bool WritePlanes(const std::string& path, uint32_t w, uint32_t h, const Kind& k, uint16_t compression) {
    return WriteSamples(
        path, w, h, 2, (uint16_t)k.bits, PHOTOMETRIC_MINISBLACK, compression, true, h, 0,
        [&](uint32_t x, uint32_t y, uint32_t p) { return Level((y * w + x) * 2 + p) >> (8 - k.bits); },
        [&](TIFF* t) {
            uint16_t extra = k.extra;
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
        });
}

TEST(TiffGreyAlpha, RefusedAtOnceInEveryLayout) {
    ASSERT_TRUE(KXT_HaveTools({"convert-im6.q16"}));
    const std::string dir = KXT_NewTempDir(TempPath("greyalpha_XXXXXX"));
    // A grey picture with alpha of every width, written in every kind and layout in one run each.
    std::vector<std::string> commands, files;
    for (const uint32_t w : kWidths) {
        const uint32_t h = 5;
        const std::string head = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                                 "\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
        Bytes src(head.begin(), head.end());
        for (uint32_t i = 0; i < w * h * 2; ++i) src.push_back((uint8_t)Level(i));
        const std::string pam = dir + "/src_" + std::to_string(w) + ".pam";
        ASSERT_TRUE(KXT_WriteBytes(pam, src));
        for (const Kind& k : kKinds) {
            std::string make = "convert-im6.q16 " + pam + " -type GrayscaleAlpha -depth " + std::to_string(k.bits) +
                               " -define tiff:alpha=" + k.alpha;
            for (const Layout& l : kLayouts) {
                const std::string tif = dir + "/ga" + std::to_string(k.bits) + "_" + k.alpha + "_" + l.name + "_" +
                                        std::to_string(w) + ".tif";
                files.push_back(tif);
                if (!l.options) {
                    ASSERT_TRUE(WritePlanes(tif, w, h, k, l.compression));
                    continue;
                }
                const std::string options = l.options;
                make += " -compress none " + options + " -write " + tif;
                if (options.find("tiff:tile-geometry") != std::string::npos) make += " +define tiff:tile-geometry";
            }
            commands.push_back(make + " null:");
        }
    }
    const std::vector<int> status = KXT_RunEach(commands);
    for (size_t k = 0; k < commands.size(); ++k) ASSERT_EQ(status[k], 0) << commands[k];

    size_t f = 0;
    for (const uint32_t w : kWidths)
        for (const Kind& k : kKinds)
            for (const Layout& l : kLayouts) {
                const std::string& tif = files[f++];
                SCOPED_TRACE(tif);
                {
                    // The file has the layout the case is about.
                    TIFF* t = TIFFOpen(tif.c_str(), "r");
                    ASSERT_NE(t, nullptr);
                    uint16_t bits = 0, samples = 0, photometric = 0, compression = 0, planar = 0, extraCount = 0;
                    uint16_t* extra = nullptr;
                    uint32_t width = 0;
                    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
                    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
                    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
                    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
                    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
                    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
                    const uint16_t extraSample =
                        TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount == 1 ? extra[0] : 0;
                    const bool tiled = TIFFIsTiled(t) != 0;
                    TIFFClose(t);
                    ASSERT_EQ(width, w);
                    ASSERT_EQ(bits, k.bits);
                    ASSERT_EQ(samples, 2);
                    ASSERT_EQ(photometric, PHOTOMETRIC_MINISBLACK);
                    ASSERT_EQ(extraSample, k.extra);
                    ASSERT_EQ(compression, l.compression);
                    ASSERT_EQ(planar, l.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
                    ASSERT_EQ(tiled, l.tiled);
                }
                for (const bool own : {false, true}) {
                    if (own && !l.ownLast) continue;
                    SCOPED_TRACE(own ? "libtiff failing on every file" : "libtiff");
                    KXTiffTestSeam seam;
                    if (own) seam.FailLibtiffOn[0] = ".tif";  // the file and the fall-backs' copies
                    Tiff t;
                    EXPECT_EQ(t.Load(tif), KXERR_FILEREQUIREMENTS);
                    EXPECT_EQ(t.Image(), nullptr);
                    EXPECT_EQ(t.obj.LoadWarning, 0u);
                    if (!own) {
                        EXPECT_EQ(seam.Copies, 0u) << "a fall-back copied a file whose sample count stays";
                    }
                }
                remove(tif.c_str());
            }
    for (const uint32_t w : kWidths) remove((dir + "/src_" + std::to_string(w) + ".pam").c_str());
    rmdir(dir.c_str());
}

}  // namespace

namespace {

// Grey (min-is-black or min-is-white) with more than one sample, of every
// depth and sample format, the extra samples named alpha, unspecified or
// not named at all, in strips (uncompressed, LZW, PackBits), separate
// planes and tiles, and palette colours with extra samples: no road reads
// them (libtiff's own decoding took 16-bit and wider grey and 8-bit
// palette indices for RGB, its RGBA reader 8-bit grey for grey without
// its extras, the own strip reader three 8-bit samples for RGB), so each
// says "Can't handle file(type) requirements." (15) at once, without a
// copy, also with libtiff failing and at a size past the limit. (1-bit
// samples without ExtraSamples are the own reader's bit planes.)
struct Depth {
    uint16_t bits, format;
};
const Depth kDepths[] = {{1, SAMPLEFORMAT_UINT},    {2, SAMPLEFORMAT_UINT},    {4, SAMPLEFORMAT_UINT},
                         {8, SAMPLEFORMAT_UINT},    {12, SAMPLEFORMAT_UINT},   {16, SAMPLEFORMAT_UINT},
                         {32, SAMPLEFORMAT_UINT},   {64, SAMPLEFORMAT_UINT},   {16, SAMPLEFORMAT_IEEEFP},
                         {24, SAMPLEFORMAT_IEEEFP}, {32, SAMPLEFORMAT_IEEEFP}, {64, SAMPLEFORMAT_IEEEFP}};

struct ExtrasLayout {
    const char* name;
    uint16_t compression;
    bool planar, tiled;
};
const ExtrasLayout kExtrasLayouts[] = {
    {"strips", COMPRESSION_NONE, false, false},
    {"strips_lzw", COMPRESSION_LZW, false, false},
    {"strips_packbits", COMPRESSION_PACKBITS, false, false},
    {"planes", COMPRESSION_NONE, true, false},
    {"planes_deflate", COMPRESSION_ADOBE_DEFLATE, true, false},
    {"tiles_lzw", COMPRESSION_LZW, false, true},
    {"tiles_planes", COMPRESSION_NONE, true, true},
};

// w x h grey or palette colours with samples - 1 extra samples, the first
// of kind `extra` (-1: no ExtraSamples), in the layout: strips of 2 rows or
// 16 x 16 tiles, every byte a pattern.
bool WriteExtras(const std::string& path, uint32_t w, uint32_t h, const Depth& d, uint16_t samples, uint16_t photometric,
                 int extra, const ExtrasLayout& l) {
    TIFF* t = NewTiff(path, w, h, samples, d.bits, photometric, l.compression, l.planar);
    if (!t) return false;
    if (d.format != SAMPLEFORMAT_UINT) TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, d.format);
    std::vector<uint16_t> map((size_t)1 << (d.bits <= 8 ? d.bits : 8));
    for (size_t i = 0; i < map.size(); ++i) map[i] = (uint16_t)(i * 40 % 256 * 257);
    if (photometric == PHOTOMETRIC_PALETTE) TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    if (extra >= 0) {
        std::vector<uint16_t> kinds(samples - 1u, EXTRASAMPLE_UNSPECIFIED);
        kinds[0] = (uint16_t)extra;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, (uint16_t)kinds.size(), kinds.data());
    }
    if (l.tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
    }
    const uint32_t planes = l.planar ? samples : 1;
    const uint32_t units = l.tiled ? planes * ((w + 15) / 16) * ((h + 15) / 16) : planes * ((h + 1) / 2);
    std::vector<uint8_t> block((size_t)(l.tiled ? TIFFTileSize(t) : TIFFStripSize(t)));
    bool ok = !block.empty();
    for (uint32_t u = 0; u < units && ok; ++u) {
        for (size_t i = 0; i < block.size(); ++i) block[i] = (uint8_t)(i * 37 + u * 11 + 0x40);
        ok = (l.tiled ? TIFFWriteEncodedTile(t, u, block.data(), (tmsize_t)block.size())
                      : TIFFWriteEncodedStrip(t, u, block.data(), (tmsize_t)block.size())) >= 0;
    }
    TIFFClose(t);
    return ok;
}

// 16-bit grey with two extra samples of 50000 x 50000 (14 GB as 48-bit
// RGB) in a few hundred bytes: one strip, cut after its first row.
Bytes LargeGreyWithExtras() {
    TiffBuilder t;
    t.pixels.assign(50000 * 6, 0x80);
    t.addLong(256, 50000);
    t.addLong(257, 50000);
    t.addShorts(258, {16, 16, 16});
    t.addShort(259, COMPRESSION_NONE);
    t.addShort(262, PHOTOMETRIC_MINISBLACK);
    t.addLong(273, TiffBuilder::kPixels);
    t.addShort(277, 3);
    t.addLong(278, 50000);
    t.addLong(279, 50000 * 6);
    t.addShorts(338, {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED});
    return t.build();
}

TEST(TiffGreyAlpha, GreyOrPaletteWithExtraSamplesRefusedAtOnceOnEveryRoad) {
    const std::string dir = KXT_NewTempDir(TempPath("greyextras_XXXXXX"));
    std::vector<std::string> files;
    const int extras[] = {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED, -1, EXTRASAMPLE_ASSOCALPHA};
    uint32_t n = 0;
    for (const Depth& d : kDepths)
        for (const uint16_t samples : {2, 3, 4})
            for (const ExtrasLayout& l : kExtrasLayouts) {
                // The kind of the extra samples and the photometric interpretation turn with the case.
                int extra = extras[n % 4];
                if (extra < 0 && d.bits == 1) extra = EXTRASAMPLE_UNSPECIFIED;
                const uint16_t photometric = n++ % 2 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
                const std::string tif = dir + "/grey" + std::to_string(d.bits) +
                                        (d.format == SAMPLEFORMAT_IEEEFP ? "f" : "") + "_" + std::to_string(samples) +
                                        (photometric == PHOTOMETRIC_MINISWHITE ? "_white" : "_black") + "_extra" +
                                        std::to_string(extra) + "_" + l.name + ".tif";
                ASSERT_TRUE(WriteExtras(tif, 7, 3, d, samples, photometric, extra, l)) << tif;
                files.push_back(tif);
            }
    // Palette colours with extra samples: 8-bit ones were read as RGB.
    for (const uint16_t bits : {1, 2, 4, 8})
        for (const uint16_t samples : {2, 3})
            for (const ExtrasLayout& l : kExtrasLayouts) {
                if (l.compression == COMPRESSION_PACKBITS || l.compression == COMPRESSION_ADOBE_DEFLATE) continue;
                const int extra = bits == 1 ? EXTRASAMPLE_UNSPECIFIED : samples == 2 ? EXTRASAMPLE_UNASSALPHA : -1;
                const std::string tif = dir + "/palette" + std::to_string(bits) + "_" + std::to_string(samples) + "_extra" +
                                        std::to_string(extra) + "_" + l.name + ".tif";
                ASSERT_TRUE(WriteExtras(tif, 7, 3, {bits, SAMPLEFORMAT_UINT}, samples, PHOTOMETRIC_PALETTE, extra, l)) << tif;
                files.push_back(tif);
            }
    const std::string large = dir + "/grey16_3_50000x50000.tif";
    ASSERT_TRUE(KXT_WriteBytes(large, LargeGreyWithExtras()));
    files.push_back(large);
    files.push_back(std::string(KX_SOURCE_DIR) + "/tests/fixtures/tiff/grey16-two-extras.tif");
    for (const std::string& tif : files) {
        // With libtiff failing, uncompressed and PackBits strips go to the own strip reader.
        for (const bool own : {false, true}) {
            SCOPED_TRACE(tif + (own ? ", libtiff failing on every file" : ""));
            KXTiffTestSeam seam;
            if (own) seam.FailLibtiffOn[0] = ".tif";
            Tiff t;
            EXPECT_EQ(t.Load(tif), KXERR_FILEREQUIREMENTS);
            EXPECT_EQ(t.Image(), nullptr);
            EXPECT_EQ(t.obj.LoadWarning, 0u);
            EXPECT_EQ(seam.Copies, 0u) << "a fall-back copied a file whose samples stay";
        }
        if (tif.compare(0, dir.size(), dir) == 0) remove(tif.c_str());
    }
    rmdir(dir.c_str());
}

}  // namespace
