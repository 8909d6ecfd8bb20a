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

// Grey with alpha in separate planes, written through libtiff.
bool WritePlanes(const std::string& path, uint32_t w, uint32_t h, const Kind& k, uint16_t compression) {
    TIFF* t = NewTiff(path, w, h, 2, (uint16_t)k.bits, PHOTOMETRIC_MINISBLACK, compression, true);
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    uint16_t extra = k.extra;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    std::vector<uint8_t> row((size_t)TIFFScanlineSize(t));
    bool ok = true;
    for (uint16_t p = 0; p < 2 && ok; ++p)
        for (uint32_t y = 0; y < h && ok; ++y) {
            std::fill(row.begin(), row.end(), 0);
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t v = Level((y * w + x) * 2 + p);
                if (k.bits == 8)
                    row[x] = (uint8_t)v;
                else if (v)
                    row[x / 8] |= (uint8_t)(0x80 >> x % 8);
            }
            ok = TIFFWriteScanline(t, row.data(), y, p) >= 0;
        }
    TIFFClose(t);
    return ok;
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
