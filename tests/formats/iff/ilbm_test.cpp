// ILBM: round trips over every kind the writer takes, cross-checks with
// netpbm's ppmtoilbm/ilbmtoppm in both directions, layout details of the
// written file, damaged files and the deep plane transposes.
#include "formats/iff/kxoILBM.h"
#include "iff_test_util.h"

using namespace ifftest;

namespace {

// Holds one P6 picture as readPpm parses it: the width, the height, the maxval and every sample
// widened to 16 bits, stored in row order with red, green and blue for each pixel.
struct Ppm {
    uint32_t w = 0, h = 0, maxval = 0;
    std::vector<uint16_t> v;  // 3 per pixel
};

// Accepts only binary P6 files and returns false on any other magic or on too few sample bytes.
// Samples take one byte each when maxval is at most 255, otherwise two bytes, high byte first. For
// example, 29 × 6 pixels give n = 522 samples, which need 1044 bytes after the header when maxval
// is 65535.
bool readPpm(const std::string& path, Ppm* p) {
    std::vector<uint8_t> f = KXT_ReadBytes(path);
    size_t i = 0;
    // Shares the cursor i with the function. It skips whitespace and '#' comments, each of which
    // runs to the end of its line, then reads decimal digits. It returns 0 where no digits follow.
    auto num = [&]() {
        while (i < f.size() && (isspace(f[i]) || f[i] == '#')) {
            if (f[i] == '#')
                while (i < f.size() && f[i] != '\n') ++i;
            else
                ++i;
        }
        uint32_t n = 0;
        while (i < f.size() && isdigit(f[i])) n = n * 10 + (f[i++] - '0');
        return n;
    };
    if (f.size() < 2 || f[0] != 'P' || f[1] != '6') return false;
    i = 2;
    p->w = num();
    p->h = num();
    p->maxval = num();
    // Steps over the single whitespace byte that ends the header. The pixel data starts directly
    // after it, so a second byte there would be read as a sample.
    ++i;
    size_t n = (size_t)p->w * p->h * 3;
    // The vector is sized before the length check, so p->v is already full size when the function
    // returns false.
    p->v.resize(n);
    const bool wide = p->maxval > 255;
    if (f.size() < i + n * (wide ? 2 : 1)) return false;
    // Two-byte samples are combined high byte first, so 0x12 0x34 gives 0x1234.
    for (size_t k = 0; k < n; ++k) p->v[k] = wide ? uint16_t(f[i + 2 * k] << 8 | f[i + 2 * k + 1]) : f[i + k];
    return true;
}

// Writes a P6 file whose maxval is always 255. The caller must pass w * h * 3 bytes, red, green
// and blue per pixel.
void writePpm(const std::string& path, uint32_t w, uint32_t h, const std::vector<uint8_t>& rgb) {
    std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<uint8_t> f(head.begin(), head.end());
    f.insert(f.end(), rgb.begin(), rgb.end());
    KXT_WriteBytes(path, f);
}

// A failed conversion is recorded with EXPECT, so the test goes on. The returned pointer takes
// whatever out holds afterwards, and out starts as null.
BufferPtr to24(const KX_GfxBuffer* b) {
    KX_GfxBuffer* out = nullptr;
    EXPECT_EQ(KXSUP_GfxBufferTo24Bit(b, &out), KXERR_NONE);
    return BufferPtr(out);
}

// Turns a bit-plane buffer into one code byte per pixel. The HAM comparisons use it to tell
// palette codes from modify codes.
BufferPtr chunkyCodes(const KX_GfxBuffer* planes) {
    KX_GfxBuffer* out = nullptr;
    EXPECT_EQ(KXSUP_BitPlaneToOnePlane8(planes, &out), KXERR_NONE);
    return BufferPtr(out);
}

// A palette image whose rows begin with a palette code, so that the held
// colour of HAM never depends on the row before.
BufferPtr hamImage(uint32_t w, uint32_t h, uint32_t depth, uint32_t seed) {
    BufferPtr b = makeChunky(w, h, depth, seed);
    // For HAM6 the mask 0x0F clears the two top bits of the 6-bit code, and for HAM8 the mask 0x3F
    // clears the two top bits of the 8-bit code. Those cleared bits are the ones read as modify
    // bits. So a HAM6 code of 0x35 becomes 0x05, palette entry 5.
    for (uint32_t y = 0; y < h; ++y) b->Data[y * w] &= (depth == 6 ? 0x0F : 0x3F);
    b->ViewMode = KXVIEWMODE_HAM;
    KXSUP_SetGfxBufferModeFlags(b.get());
    return b;
}

BufferPtr ehbImage(uint32_t w, uint32_t h, uint32_t seed) {
    BufferPtr b = makeChunky(w, h, 6, seed);
    // Each upper entry is its lower partner halved channel by channel. For example, a red of 201
    // in entry 3 gives a red of 100 in entry 35.
    for (int i = 32; i < 64; ++i)
        for (int c = 0; c < 3; ++c) b->Palette[3 * i + c] = b->Palette[3 * (i - 32) + c] >> 1;
    b->ViewMode = KXVIEWMODE_EHB;
    KXSUP_SetGfxBufferModeFlags(b.get());
    return b;
}

// Saves with a fresh writer. When key is given, that one setting is set to "NO" and the list is
// handed to the writer as its local config before saving. The tests pass sub 0 for a stored body
// and 1 for a packed one.
uint32_t saveIlbm(KX_GfxBuffer* b, const std::string& path, uint32_t sub, const char* key = nullptr) {
    kxoILBM w(nullptr);
    Settings s(&w);
    if (key) {
        s.set(key, "NO");
        w.SetLocalConfig(s.cfg.GetPadList());
    }
    return saveWith(&w, b, path, sub);
}

}  // namespace

// Runs 8-bit and 16-bit values over widths on both sides of a byte edge. Each check requires bit k
// of pixel x to land in plane k, byte x / 8, bit 7 - x % 8, so the leftmost pixel takes the top
// bit. 16-bit values are read high byte first. The planes are then transposed back to the values.
TEST(ILBMPlanes, TransposeMatchesBitByBit) {
    std::mt19937 rng(3);
    for (uint32_t bits : {8u, 16u}) {
        for (uint32_t width : {1u, 7u, 8u, 9u, 21u, 64u}) {
            // Each plane row gets one byte more than the pixels need, so the transpose has to
            // follow the stride given rather than pack plane rows together. For example, width 9
            // needs 2 bytes and gets a stride of 3.
            const uint32_t bpr = (width + 7) / 8 + 1;
            // Two bytes per pixel are drawn so the same vector serves the 16-bit pass. The 8-bit
            // pass uses only the first half.
            std::vector<uint8_t> values(width * 2);
            for (auto& v : values) v = uint8_t(rng());
            std::vector<uint8_t> planes(bits * bpr, 0);
            ilbmChannelToPlanes(values.data(), bits / 8, width, bits, true, planes.data(), bpr);
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t v = bits == 8 ? values[x] : uint32_t(values[2 * x] << 8 | values[2 * x + 1]);
                for (uint32_t k = 0; k < bits; ++k)
                    ASSERT_EQ((planes[k * bpr + x / 8] >> (7 - x % 8)) & 1, (v >> k) & 1) << "x " << x << " plane " << k;
            }
            std::vector<uint8_t> back(values.size(), 0);
            ilbmPlanesToChannel(planes.data(), bpr, width, bits, back.data(), bits / 8, true);
            // Only width * bits / 8 bytes are compared, which are the bytes the transpose wrote
            // back.
            EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + width * bits / 8),
                      std::vector<uint8_t>(values.begin(), values.begin() + width * bits / 8));
        }
    }
}

// Every kind the writer takes, widths 1 to 17 and 21, both compressions.
TEST(ILBM, RoundTripsOverKindsAndWidths) {
    // Each kind has a label for failure messages, a factory keyed by width, and an optional
    // setting that saveIlbm turns to "NO".
    struct Kind {
        const char* name;
        std::function<BufferPtr(uint32_t)> make;
        const char* key;
    };
    std::vector<Kind> kinds;
    // Builds palette pictures of 1 to 8 planes in bit-plane form. The seed d + w gives every depth
    // and width different pixels.
    for (uint32_t d = 1; d <= 8; ++d) kinds.push_back({"palette planes", [d](uint32_t w) { return toPlanes(makeChunky(w, 3, d, d + w).get()); }, nullptr});
    kinds.push_back({"HAM6", [](uint32_t w) { return toPlanes(hamImage(w, 3, 6, w).get()); }, nullptr});
    kinds.push_back({"EHB", [](uint32_t w) { return toPlanes(ehbImage(w, 3, w).get()); }, nullptr});
    kinds.push_back({"transparent colour 5", [](uint32_t w) {
                         BufferPtr b = toPlanes(makeChunky(w, 3, 4, w).get());
                         addTransparentIndex(b.get(), 5);
                         return b;
                     }, nullptr});
    kinds.push_back({"24", [](uint32_t w) { return makeChunky(w, 3, 24, w); }, nullptr});
    kinds.push_back({"24 alpha as 32 planes", [](uint32_t w) {
                         BufferPtr b = makeChunky(w, 3, 24, w);
                         addAlpha8(b.get(), w);
                         return b;
                     }, nullptr});
    kinds.push_back({"24 alpha as ALPH", [](uint32_t w) {
                         BufferPtr b = makeChunky(w, 3, 24, w);
                         addAlpha8(b.get(), w);
                         return b;
                     }, "WRITE_ALPH"});
    kinds.push_back({"48", [](uint32_t w) { return makeChunky(w, 3, 48, w); }, nullptr});
    kinds.push_back({"48 alpha as 64 planes", [](uint32_t w) {
                         BufferPtr b = makeChunky(w, 3, 48, w);
                         addAlpha16(b.get(), w);
                         return b;
                     }, nullptr});
    // Widths 1 to 17 take in every remainder modulo 16 and one width past a full 16-pixel word.
    // Width 21 matches the layout case.
    std::vector<uint32_t> widths;
    for (uint32_t w = 1; w <= 17; ++w) widths.push_back(w);
    widths.push_back(21);
    for (const Kind& k : kinds) {
        for (uint32_t w : widths) {
            for (uint32_t sub : {0u, 1u}) {
                // Two pictures come from the same factory. src goes to the writer and expect stays
                // untouched for the comparison.
                BufferPtr src = k.make(w), expect = k.make(w);
                std::string path = tempPath("rt.lbm");
                ASSERT_EQ(saveIlbm(src.get(), path, sub, k.key), KXERR_NONE) << k.name;
                BufferPtr back;
                // The number passed last to the comparison is 2 to the power ColorDepth for
                // palette kinds (16 at depth 4) and 256 for the rest. Those deep kinds have a
                // ColorDepth of 24 or 48, a shift that 32-bit unsigned cannot hold.
                ASSERT_EQ(loadFile<kxoILBM>(path, &back), KXERR_NONE) << k.name;
                // Palette images come back with the PAL monitor bits; deep ones as chunky.
                expectSamePicture(expect.get(), back.get(), std::string(k.name) + " w" + std::to_string(w) + (sub ? " rle" : ""),
                                  expect->ColorDepth <= 8 ? 1u << expect->ColorDepth : 256);
            }
        }
    }
}

TEST(ILBM, WrittenLayout) {
    // Width 21: 3 bytes a plane row, padded to 4; ALPH rows of 21 + 1 bytes.
    BufferPtr src = makeChunky(21, 2, 24, 1);
    addAlpha8(src.get(), 2);
    std::string path = tempPath("layout.lbm");
    ASSERT_EQ(saveIlbm(src.get(), path, 0, "WRITE_ALPH"), KXERR_NONE);
    std::vector<uint8_t> f = KXT_ReadBytes(path);
    // The FORM size in bytes 4 to 7, high byte first, must equal the file length less the 8-byte
    // FORM chunk header.
    EXPECT_EQ(uint32_t(f[4] << 24 | f[5] << 16 | f[6] << 8 | f[7]), f.size() - 8);
    // The 12 bytes of FORM header and type, then the 8-byte BMHD header, put the plane count at
    // offset 8 of the BMHD data. The value is 24 because the alpha goes to ALPH and not to a 25th
    // plane.
    EXPECT_EQ(f[12 + 8 + 8], 24);  // planes
    auto body = std::search(f.begin(), f.end(), std::begin("BODY"), std::end("BODY") - 1);
    ASSERT_NE(body, f.end());
    // The BODY size is 2 rows × 24 planes × 4 bytes a plane row = 192.
    EXPECT_EQ(uint32_t(body[4] << 24 | body[5] << 16 | body[6] << 8 | body[7]), 2u * 24 * 4);
    auto alph = std::search(f.begin(), f.end(), std::begin("ALPH"), std::end("ALPH") - 1);
    ASSERT_NE(alph, f.end());
    // This is byte 1 of the ALPH data, the first value that the log test reports as "ALPH
    // content". That test names a 16 there "16 bits a value".
    EXPECT_EQ(alph[9], 8);

    // A palette image without a display mode must not come back as HAM.
    BufferPtr pal = toPlanes(makeChunky(8, 2, 6, 1).get());
    pal->ViewMode = KXVIEWMODE_NONE;
    ASSERT_EQ(saveIlbm(pal.get(), path, 1), KXERR_NONE);
    BufferPtr back;
    ASSERT_EQ(loadFile<kxoILBM>(path, &back), KXERR_NONE);
    EXPECT_FALSE(IsHamBuffer(back.get()));
    EXPECT_FALSE(IsEhbBuffer(back.get()));
    // The mode read back holds only the bits the reader adds for a palette image and no HAM or EHB
    // bit.
    EXPECT_EQ(back->ViewMode, 0x21000u);

    // Mode 0x804 is written as 00 02 18 04 after the PAL bits come in on reading.
    BufferPtr ham = toPlanes(hamImage(8, 2, 6, 1).get());
    ham->ViewMode = 0x21804;
    ASSERT_EQ(saveIlbm(ham.get(), path, 0), KXERR_NONE);
    f = KXT_ReadBytes(path);
    auto camg = std::search(f.begin(), f.end(), std::begin("CAMG"), std::end("CAMG") - 1);
    ASSERT_NE(camg, f.end());
    // The CAMG data is the whole 32-bit mode, high byte first, so 0x21804 is stored as 00 02 18
    // 04.
    EXPECT_EQ(std::vector<uint8_t>(camg + 8, camg + 12), (std::vector<uint8_t>{0x00, 0x02, 0x18, 0x04}));
}

// Bodies of more bytes than the reader's window and the writer's block
// (256 KiB): 8, 24 and 48 planes, stored and packed, come back as they went
// and the FORM and BODY sizes count the bytes written. A packed body that
// opens with more no-operation codes than the window holds, so that one row
// takes several windows, loads the same picture.
TEST(ILBM, BodiesBeyondTheReadWindowAndTheWriteBlock) {
    struct Case {
        uint32_t width, height, depth;
    };
    // Reads a big-endian 32-bit chunk size at byte offset at.
    auto size32 = [](const std::vector<uint8_t>& f, size_t at) {
        return uint32_t(f[at] << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3]);
    };
    // Writes v big-endian at byte offset at, the inverse of size32.
    auto put32 = [](std::vector<uint8_t>& f, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    // The sizes push even the stored bodies past 300000 bytes. For example, 1501 pixels take 188
    // bytes a plane row, so 188 × 8 planes × 401 rows = 603104 bytes.
    for (const Case c : {Case{1501, 401, 8}, Case{701, 301, 24}, Case{701, 151, 48}}) {
        auto make = [&c] {
            BufferPtr b = makeChunky(c.width, c.height, c.depth, c.depth);
            // Pictures of 8 planes or fewer are saved as bit planes, and the deep ones stay
            // chunky.
            return c.depth <= 8 ? toPlanes(b.get()) : std::move(b);
        };
        for (uint32_t sub : {0u, 1u}) {
            SCOPED_TRACE(std::to_string(c.depth) + " planes" + (sub ? ", packed" : ""));
            BufferPtr src = make(), expect = make();
            const std::string path = tempPath("large.lbm");
            ASSERT_EQ(saveIlbm(src.get(), path, sub), KXERR_NONE);
            std::vector<uint8_t> f = KXT_ReadBytes(path);
            EXPECT_EQ(size32(f, 4), f.size() - 8);
            const size_t at = size_t(std::search(f.begin(), f.end(), std::begin("BODY"), std::end("BODY") - 1) - f.begin());
            ASSERT_LT(at, f.size());
            const uint32_t body = size32(f, at + 4);
            EXPECT_GT(body, 300000u);
            // The body ends the file once its pad byte is counted, and that pad byte is present
            // only when the size is odd.
            EXPECT_EQ(at + 8 + body + (body & 1), f.size());  // the body is the last chunk
            BufferPtr back;
            ASSERT_EQ(loadFile<kxoILBM>(path, &back), KXERR_NONE);
            expectSamePicture(expect.get(), back.get(), "round trip", c.depth <= 8 ? 256 : 0);
            // The no-operation variant is built only from packed files, because a stored body has
            // no codes to insert.
            if (sub == 0) continue;
            const uint32_t noops = 300000;
            // 300000 bytes of value 128 open the packed body. The test's own comment calls them
            // no-operation codes, and they outnumber the 256 KiB window.
            f.insert(f.begin() + at + 8, noops, 128);
            // The BODY and FORM sizes grow by the same 300000 bytes. That count is even, so the
            // body's pad byte is unchanged.
            put32(f, at + 4, body + noops);
            put32(f, 4, size32(f, 4) + noops);
            BufferPtr padded;
            ASSERT_EQ(loadBytes<kxoILBM>(f, "noops.lbm", &padded), KXERR_NONE);
            expectSamePicture(expect.get(), padded.get(), "no-operation codes", c.depth <= 8 ? 256 : 0);
        }
    }
}

// Our writer, netpbm's reader.
TEST(ILBM, NetpbmReadsWhatWeWrite) {
    // The test fails rather than skips when ilbmtoppm cannot be found.
    ASSERT_TRUE(KXT_HaveTools({"ilbmtoppm"}));
    struct Case {
        const char* name;
        std::function<BufferPtr()> make;
        // The HAM6 mask compares the top 4 bits and the HAM8 mask the top 6. These match the
        // levels a modify code sets, whose low bits the two readers may scale differently.
        uint32_t cmpMask;  // bits of each 8-bit sample compared
    } cases[] = {
        {"palette 4", [] { return makeChunky(21, 5, 4, 1); }, 0xFF},
        {"palette 8", [] { return makeChunky(33, 4, 8, 2); }, 0xFF},
        {"palette 1", [] { return makeChunky(9, 4, 1, 3); }, 0xFF},
        {"HAM6", [] { return hamImage(19, 4, 6, 4); }, 0xF0},
        {"HAM8", [] { return hamImage(19, 4, 8, 5); }, 0xFC},
        {"EHB", [] { return ehbImage(19, 4, 6); }, 0xFF},
        {"24", [] { return makeChunky(23, 5, 24, 7); }, 0xFF},
    };
    // Every file is written first; ilbmtoppm then reads each within one shell.
    struct Written {
        // Each file written gets one entry, in the same order as its command, so files[k] pairs
        // with status[k].
        const Case* c;
        uint32_t width;
        BufferPtr rgb;
        std::string ppm;
    };
    std::vector<Written> files;
    std::vector<std::string> commands;
    for (const Case& c : cases) {
        for (uint32_t sub : {0u, 1u}) {
            BufferPtr src = c.make();
            const std::string stem = tempPath("ours" + std::to_string(files.size()));
            ASSERT_EQ(saveIlbm(src.get(), stem + ".lbm", sub), KXERR_NONE);
            commands.push_back("ilbmtoppm " + stem + ".lbm > " + stem + ".ppm");
            // The expected pixels are the picture's own 24-bit conversion, which must match
            // ilbmtoppm's PPM byte for byte under the mask.
            files.push_back({&c, src->Width, to24(src.get()), stem + ".ppm"});
        }
    }
    // 48 bits: 16-bit values as they are.
    BufferPtr src = makeChunky(13, 3, 48, 9);
    BufferPtr expect = makeChunky(13, 3, 48, 9);
    std::string path = tempPath("ours48.lbm"), ppm = tempPath("ours48.ppm");
    ASSERT_EQ(saveIlbm(src.get(), path, 1), KXERR_NONE);
    // The 48-bit command is appended last, so status.back() holds its result.
    commands.push_back("ilbmtoppm " + path + " > " + ppm);
    // One exit status comes back for each command, in command order.
    const std::vector<int> status = KXT_RunEach(commands);
    for (size_t k = 0; k < files.size(); ++k) {
        const Case& c = *files[k].c;
        ASSERT_EQ(status[k], 0) << c.name;
        Ppm p;
        ASSERT_TRUE(readPpm(files[k].ppm, &p)) << c.name;
        ASSERT_EQ(p.w, files[k].width);
        for (size_t i = 0; i < p.v.size(); ++i)
            ASSERT_EQ(p.v[i] & c.cmpMask, files[k].rgb->Data[i] & c.cmpMask) << c.name << " sample " << i;
    }
    ASSERT_EQ(status.back(), 0);
    Ppm p;
    ASSERT_TRUE(readPpm(ppm, &p));
    // A 16-bit file must come back with maxval 65535, so the PPM samples compare directly with the
    // source's 16-bit samples.
    ASSERT_EQ(p.maxval, 65535u);
    for (size_t i = 0; i < p.v.size(); ++i) ASSERT_EQ(p.v[i], sample16(expect.get(), expect->Data, i)) << i;
}

// netpbm's writer, our reader, compared with netpbm's reader.
TEST(ILBM, WeReadWhatNetpbmWrites) {
    ASSERT_TRUE(KXT_HaveTools({"ppmtoilbm", "ilbmtoppm"}));
    std::mt19937 rng(11);
    // Width 29 is odd and not a multiple of 16, so every plane row carries padding.
    const uint32_t w = 29, h = 6;
    std::vector<uint8_t> rgb(w * h * 3), few(w * h * 3);
    for (auto& v : rgb) v = uint8_t(rng());
    for (uint32_t i = 0; i < w * h; ++i) {
        uint32_t c = rng() % 12;  // twelve colours: a 4-plane palette image
        // The red level c * 20 runs from 0 to 220 in steps of 20, so the twelve colours stay
        // distinct.
        few[3 * i] = uint8_t(c * 20);
        few[3 * i + 1] = uint8_t(255 - c * 9);
        few[3 * i + 2] = uint8_t(c * c);
    }
    const std::string ppmMany = tempPath("many.ppm"), ppmFew = tempPath("few.ppm");
    writePpm(ppmMany, w, h, rgb);
    writePpm(ppmFew, w, h, few);
    struct Case {
        const char* name;
        const std::string* input;
        const char* options;
        uint32_t cmpMask;
        bool ham;
    } cases[] = {
        {"palette", &ppmFew, "", 0xFF, false},
        {"palette uncompressed", &ppmFew, "-nocompress", 0xFF, false},
        {"HAM6", &ppmMany, "-ham6", 0xF0, true},
        {"HAM8", &ppmMany, "-ham8", 0xFC, true},
        {"24", &ppmMany, "-24force", 0xFF, false},
        {"24 uncompressed", &ppmMany, "-24force -nocompress", 0xFF, false},
        {"48", &ppmMany, "-deepforce -deepbits 16", 0xFFFF, false},
    };
    // Both programs run on every case within one shell.
    std::vector<std::string> commands;
    for (const Case& c : cases) {
        // The case's index in the array names its stem, and the checking loop rebuilds the same
        // stems from that index.
        const std::string stem = tempPath("theirs" + std::to_string(&c - cases));
        // Each case adds two commands, so its statuses sit at 2k and 2k + 1.
        commands.push_back(std::string("ppmtoilbm ") + c.options + " " + *c.input + " > " + stem + ".lbm");
        commands.push_back("ilbmtoppm " + stem + ".lbm > " + stem + ".ppm");
    }
    const std::vector<int> status = KXT_RunEach(commands);
    for (const Case& c : cases) {
        const size_t k = &c - cases;
        const std::string stem = tempPath("theirs" + std::to_string(k));
        const std::string ilbm = stem + ".lbm", ref = stem + ".ppm";
        ASSERT_EQ(status[2 * k], 0) << c.name;
        ASSERT_EQ(status[2 * k + 1], 0) << c.name;
        Ppm p;
        ASSERT_TRUE(readPpm(ref, &p));
        BufferPtr b;
        ASSERT_EQ(loadFile<kxoILBM>(ilbm, &b), KXERR_NONE) << c.name;
        ASSERT_EQ(b->Width, w);
        if (c.cmpMask == 0xFFFF) {
            ASSERT_EQ(b->ColorDepth, 48u);
            for (size_t i = 0; i < p.v.size(); ++i) {
                uint32_t ours = sample16(b.get(), b->Data, i);
                // When ilbmtoppm reports a maxval other than 65535, our sample is scaled to it
                // with truncation. For example, at maxval 4095 a sample of 65535 becomes 4095.
                if (p.maxval != 65535) ours = ours * p.maxval / 65535;
                ASSERT_EQ(p.v[i], ours) << c.name << " sample " << i;
            }
            continue;
        }
        BufferPtr ours = to24(b.get());
        BufferPtr codes = c.ham ? chunkyCodes(b.get()) : nullptr;
        // These are the two top bits of a 6-bit or 8-bit code. A code with either bit set modifies
        // the held colour instead of naming a palette entry.
        const uint32_t mod = b->ColorDepth == 6 ? 0x30 : 0xC0;
        for (uint32_t y = 0; y < h; ++y) {
            // netpbm resets the held colour on each row; compare from the
            // first palette code of the row on.
            uint32_t x0 = 0;
            if (c.ham)
                while (x0 < w && (codes->Data[y * w + x0] & mod)) ++x0;
            for (uint32_t i = (y * w + x0) * 3; i < (y + 1) * w * 3; ++i)
                ASSERT_EQ(p.v[i] & c.cmpMask, ours->Data[i] & c.cmpMask) << c.name << " sample " << i;
        }
    }
}

TEST(ILBM, PaletteWithoutCmapAndMasking) {
    // A hand-made 4-plane file without CMAP, masking 2 with colour 5.
    std::vector<uint8_t> f = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'I', 'L', 'B', 'M', 'B', 'M', 'H', 'D', 0, 0, 0, 20,
                              0, 8, 0, 1, 0, 0, 0, 0, 4, 2, 0, 0x80, 0, 5, 1, 1, 0, 8, 0, 1,
                              'B', 'O', 'D', 'Y', 0, 0, 0, 8, 0xF0, 0, 0x0F, 0, 0xFF, 0, 0, 0};
    std::string path = tempPath("nocmap.lbm");
    KXT_WriteBytes(path, f);
    BufferPtr b;
    ASSERT_EQ(loadFile<kxoILBM>(path, &b), KXERR_NONE);
    // With no CMAP, a gray ramp is expected: entries 1 and 14 are 16 times their index, while
    // entry 15 is 255.
    EXPECT_EQ(b->Palette[3 * 1], 16);
    EXPECT_EQ(b->Palette[3 * 14], 224);
    EXPECT_EQ(b->Palette[3 * 15], 255);
    EXPECT_TRUE(KXSUP_GetGfxBufferFlags(b.get()) & KXGFXF_GRAY);
    // Masking 2 together with the transparent colour in BMHD turns into single-colour alpha on
    // index 5.
    EXPECT_EQ(b->AlphaType, (uint32_t)KXALPHA_SINGLECOLOR);
    EXPECT_EQ(KXSUP_AlphaIndex(b.get()), 5u);
    EXPECT_EQ(b->ViewMode, 0x21000u);
    BufferPtr codes = chunkyCodes(b.get());
    EXPECT_EQ(codes->Data[0], 0x1 | 0x4);  // plane 0 and plane 2 set in the first four pixels
    // Pixels 4 to 7 have plane 0 clear and planes 1 and 2 set, giving code 6.
    EXPECT_EQ(codes->Data[4], 0x2 | 0x4);
}

TEST(ILBM, DamagedFilesFailWithTheirCodes) {
    BufferPtr src = toPlanes(makeChunky(16, 4, 3, 1).get());
    std::string good = tempPath("good.lbm");
    ASSERT_EQ(saveIlbm(src.get(), good, 1), KXERR_NONE);
    const std::vector<uint8_t> plain = KXT_ReadBytes(good);
    // Assumes BMHD is the first chunk written. The 12 bytes of FORM header and type plus its
    // 8-byte header put its data at 20.
    const size_t bmhd = 20;  // data of the first chunk
    auto bodyAt = size_t(std::search(plain.begin(), plain.end(), std::begin("BODY"), std::end("BODY") - 1) - plain.begin());
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
        uint32_t code;
    } cases[] = {
        {"no FORM", [&] { auto f = plain; f[1] = 'X'; return f; }, KXERR_IFFPARSE},
        {"compression 2", [&] { auto f = plain; f[bmhd + 10] = 2; return f; }, KXERR_FILEREQUIREMENTS},
        {"9 planes", [&] { auto f = plain; f[bmhd + 8] = 9; return f; }, KXERR_FILEREQUIREMENTS},
        {"25 planes", [&] { auto f = plain; f[bmhd + 8] = 25; return f; }, KXERR_FILEREQUIREMENTS},
        {"BMHD longer than 20", [&] { auto f = plain; f[bmhd - 1] = 22; return f; }, KXERR_DECODE},
        {"no BODY", [&] { auto f = plain; f[bodyAt] = 'X'; return f; }, KXERR_NOVIEWABLEDATA},
        {"BODY beyond the file", [&] { auto f = plain; f[bodyAt + 4] = 0x7F; return f; }, KXERR_EOF},
    };
    for (const Case& c : cases) {
        BufferPtr b;
        EXPECT_EQ(loadBytes<kxoILBM>(c.make(), "damaged.lbm", &b), c.code) << c.name;
    }
    // A body of 0x80 bytes (no-ops) ends at its chunk before any row is
    // whole: the file is cut short, as one whose body runs out is.
    auto f = plain;
    // Every body byte is set to 0x80, with the size left unchanged, so the packed body runs out of
    // codes before a single row is whole.
    uint32_t size = uint32_t(f[bodyAt + 4] << 24 | f[bodyAt + 5] << 16 | f[bodyAt + 6] << 8 | f[bodyAt + 7]);
    std::fill(f.begin() + (long)bodyAt + 8, f.begin() + (long)bodyAt + 8 + size, 0x80);
    BufferPtr b;
    EXPECT_EQ(loadBytes<kxoILBM>(f, "noops.lbm", &b), KXERR_EOF);
    // A failed load hands back no buffer.
    EXPECT_EQ(b.get(), nullptr);
}

// A body that runs out before the last row is a file cut short (29), as a
// truncated file is; a stored body may leave out only the last row's pad.
TEST(ILBM, BodyThatRunsOutGivesEof) {
    // Stored, the body is 2 bytes × 3 planes × 5 rows = 30 bytes, so cutting 2 * 3 = 6 bytes
    // removes exactly the last row.
    BufferPtr src = toPlanes(makeChunky(13, 5, 3, 7).get());  // 2 bytes a plane row, padded to 2
    // Stored, the body is 2 bytes × 2 planes × 3 rows = 12 bytes. Its final byte is the pad of the
    // last plane row, so cutting 1 byte drops only padding and cutting 2 drops pixel data.
    BufferPtr odd = toPlanes(makeChunky(5, 3, 2, 9).get());   // 1 byte a plane row, padded to 2
    struct Case {
        const char* name;
        KX_GfxBuffer* picture;
        uint32_t compression;
        uint32_t cut;  // bytes taken off the end of the body
        uint32_t code;
    } cases[] = {
        {"stored, whole", src.get(), 0, 0, KXERR_NONE},
        {"stored, one byte short", src.get(), 0, 1, KXERR_EOF},
        {"stored, last row missing", src.get(), 0, 2 * 3, KXERR_EOF},
        {"stored, only the last pad missing", odd.get(), 0, 1, KXERR_NONE},
        {"stored, a row byte missing", odd.get(), 0, 2, KXERR_EOF},
        {"packed, whole", src.get(), 1, 0, KXERR_NONE},
        {"packed, one byte short", src.get(), 1, 1, KXERR_EOF},
        {"packed, half the body", src.get(), 1, 9999, KXERR_EOF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tempPath("short.lbm");
        ASSERT_EQ(saveIlbm(c.picture, path, c.compression), KXERR_NONE);
        std::vector<uint8_t> f = KXT_ReadBytes(path);
        const size_t at = size_t(std::search(f.begin(), f.end(), std::begin("BODY"), std::end("BODY") - 1) - f.begin());
        const uint32_t size = uint32_t(f[at + 4] << 24 | f[at + 5] << 16 | f[at + 6] << 8 | f[at + 7]);
        // The value 9999 stands for half the body, whatever its size.
        const uint32_t cut = c.cut == 9999 ? size / 2 : c.cut;
        const uint32_t left = size - cut;
        // The body is the last chunk: cut its data, keep the chunk and FORM sizes true.
        f.resize(at + 8 + left);
        // An odd remainder gets a pad byte that the BODY size leaves out and the FORM size, taken
        // from the vector length, takes in.
        if (left & 1) f.push_back(0);
        for (int i = 0; i < 4; ++i) f[at + 4 + i] = uint8_t(left >> (24 - 8 * i));
        const uint32_t form = uint32_t(f.size() - 8);
        for (int i = 0; i < 4; ++i) f[4 + i] = uint8_t(form >> (24 - 8 * i));
        BufferPtr b;
        EXPECT_EQ(loadBytes<kxoILBM>(f, "short.lbm", &b), c.code);
        // A buffer is expected exactly when the load succeeds.
        EXPECT_EQ(b.get() != nullptr, c.code == KXERR_NONE);
    }
}

TEST(ILBM, RecognitionNeedsBodyAndBmhd) {
    BufferPtr src = toPlanes(makeChunky(4, 2, 2, 1).get());
    std::string path = tempPath("rec.lbm");
    ASSERT_EQ(saveIlbm(src.get(), path, 0), KXERR_NONE);
    std::vector<uint8_t> good = KXT_ReadBytes(path);
    kxoILBM r(nullptr);
    auto check = [&](const std::vector<uint8_t>& bytes) {
        KXT_WriteBytes(tempPath("rec_try.lbm"), bytes);
        FILE* fp = fopen(tempPath("rec_try.lbm").c_str(), "rb");
        // CheckFile returns 1 for an ILBM it accepts and 0 otherwise, and must leave the file
        // position at the start.
        uint32_t v = r.CheckFile(fp, "x", KXIO_FILE);
        EXPECT_EQ(ftell(fp), 0);
        fclose(fp);
        return v;
    };
    EXPECT_EQ(check(good), 1u);
    auto noBody = good;
    auto at = std::search(noBody.begin(), noBody.end(), std::begin("BODY"), std::end("BODY") - 1);
    *at = 'X';
    EXPECT_EQ(check(noBody), 0u);
    auto zeroWidth = good;
    // Bytes 20 and 21 are the BMHD width, set here to zero.
    zeroWidth[20] = zeroWidth[21] = 0;
    EXPECT_EQ(check(zeroWidth), 0u);
    auto anim = good;
    // Replaces the FORM type at offset 8, so a FORM that is not ILBM is refused even though its
    // chunks are intact.
    memcpy(&anim[8], "ANIM", 4);
    EXPECT_EQ(check(anim), 0u);
}

TEST(ILBM, IgnoreCamgDropsHam) {
    BufferPtr src = toPlanes(hamImage(8, 2, 6, 1).get());
    std::string path = tempPath("ham.lbm");
    ASSERT_EQ(saveIlbm(src.get(), path, 0), KXERR_NONE);
    BufferPtr b;
    ASSERT_EQ(loadFile<kxoILBM>(path, &b), KXERR_NONE);
    // With default settings, the CAMG chunk written for the HAM picture makes it load as HAM.
    EXPECT_TRUE(IsHamBuffer(b.get()));
    kxoILBM padOwner(nullptr);  // every ILBM object names the same pad
    Settings s(&padOwner);
    s.set("IGNORE_CAMG", "OFF");
    // prep hands the settings list holding IGNORE_CAMG to the reader object passed to it. After
    // that load the mode is 0 and the picture is not HAM.
    std::function<void(kxoILBM&)> prep = [&s](kxoILBM& r) { r.SetLocalConfig(s.cfg.GetPadList()); };
    ASSERT_EQ(loadFile<kxoILBM>(path, &b, prep), KXERR_NONE);
    EXPECT_EQ(b->ViewMode, 0u);
    EXPECT_FALSE(IsHamBuffer(b.get()));
}

TEST(ILBM, FixturesAndTruncations) {
    for (const char* name : {"pal4.lbm", "ham6.lbm", "deep24.lbm", "deep48.lbm", "alph24.lbm"}) {
        // Fixtures are read from the source tree. Each expected PPM has the same path, with the
        // 4-character ".lbm" suffix replaced.
        std::string path = std::string(KX_SOURCE_DIR) + "/tests/fixtures/iff/ilbm/" + name;
        std::vector<uint8_t> f = KXT_ReadBytes(path);
        ASSERT_FALSE(f.empty()) << name;
        BufferPtr b;
        ASSERT_EQ(loadFile<kxoILBM>(path, &b), KXERR_NONE) << name;
        // Expected pixels beside each fixture, made by ilbmtoppm (HAM6 left
        // out: netpbm scales its 4-bit levels differently).
        Ppm p;
        std::string ppm = path.substr(0, path.size() - 4) + ".ppm";
        // A missing or unreadable PPM makes readPpm return false, and the pixel check for that
        // fixture is then skipped without failing.
        if (strcmp(name, "ham6.lbm") != 0 && readPpm(ppm, &p)) {
            // 16-bit references are compared sample by sample with the loaded 16-bit data. All
            // others are compared with its 24-bit conversion.
            if (p.maxval == 65535) {
                for (size_t i = 0; i < p.v.size(); ++i) ASSERT_EQ(p.v[i], sample16(b.get(), b->Data, i)) << name;
            } else {
                BufferPtr rgb = to24(b.get());
                for (size_t i = 0; i < p.v.size(); ++i) ASSERT_EQ(p.v[i], rgb->Data[i]) << name;
            }
        }
        robustnessRun(f, "robust.lbm", "kxoILBM");
    }
    // An ALPH file made by the writer goes through the same robustness run as the fixtures.
    BufferPtr src = makeChunky(9, 5, 24, 1);
    addAlpha8(src.get(), 1);
    std::string path = tempPath("alph.lbm");
    ASSERT_EQ(saveIlbm(src.get(), path, 1, "WRITE_ALPH"), KXERR_NONE);
    robustnessRun(KXT_ReadBytes(path), "robust.lbm", "kxoILBM");
}

// The ALPH chunk's log lines, for a good chunk and for each way it is dropped.
TEST(ILBM, AlphChunkLogLines) {
    BufferPtr src = makeChunky(3, 2, 24, 1);
    addAlpha8(src.get(), 2);
    std::string path = tempPath("alphlog.lbm");
    ASSERT_EQ(saveIlbm(src.get(), path, 0, "WRITE_ALPH"), KXERR_NONE);
    const std::vector<uint8_t> good = KXT_ReadBytes(path);
    const size_t at = size_t(std::search(good.begin(), good.end(), std::begin("ALPH"), std::end("ALPH") - 1) - good.begin());
    ASSERT_LT(at, good.size());
    const uint32_t size = uint32_t(good[at + 4] << 24 | good[at + 5] << 16 | good[at + 6] << 8 | good[at + 7]);
    // The prefix carried by every log line the reader writes.
    const std::string tag = "5 ilbm            : ";
    // The first line expected in every case. It holds the chunk size read from the ALPH header.
    const std::string found = tag + "ALPH chunk found (size " + std::to_string(size) + ")\n";
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
        uint32_t code;
        // The 16-bit case still loads, but drops the alpha after FAIL (2). Cutting the file 10
        // bytes into the ALPH data gives FAIL (1), and cutting 4 bytes in gives FAIL (3) with no
        // content lines. Both truncations end in NOVIEWABLEDATA.
        std::vector<std::string> lines;  // in this order, nothing else
        bool alpha;
    } cases[] = {
        {"whole", [&] { return good; }, KXERR_NONE,
         {found, tag + "ALPH content:  8 1 1 0\n", tag + "ALPH net size: " + std::to_string(size - 8) + " [+8/8]\n", tag + "ALPH read OK\n",
          tag + "ALPH decomp size 8\n"},
         true},
        {"16 bits a value", [&] { auto f = good; f[at + 9] = 16; return f; }, KXERR_NONE,
         {found, tag + "ALPH content:  16 1 1 0\n", tag + "ALPH net size: " + std::to_string(size - 16) + " [+8/16]\n", tag + "ALPH read FAIL (2)\n"},
         false},
        {"data cut short", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + (long)at + 8 + 10); }, KXERR_NOVIEWABLEDATA,
         {found, tag + "ALPH content:  8 1 1 0\n", tag + "ALPH net size: " + std::to_string(size - 8) + " [+8/8]\n", tag + "ALPH read FAIL (1)\n"},
         false},
        {"header cut short", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + (long)at + 8 + 4); }, KXERR_NOVIEWABLEDATA,
         {found, tag + "ALPH read FAIL (3)\n"}, false},
    };
    for (const Case& c : cases) {
        std::string p = tempPath("alphlog_try.lbm");
        KXT_WriteBytes(p, c.make());
        CaptureLog log;
        BufferPtr b;
        std::function<void(kxoILBM&)> prep = [&log](kxoILBM& r) { r.SetLog(&log); };
        ASSERT_EQ(loadFile<kxoILBM>(p, &b, prep), c.code) << c.name;
        EXPECT_EQ(log.lines, c.lines) << c.name;
        if (c.code == KXERR_NONE) {
            // The alpha counts as kept only when Version is at least 3 and AlphaType is CHANNEL8.
            EXPECT_EQ(b->Version >= 3 && b->AlphaType == KXALPHA_CHANNEL8, c.alpha) << c.name;
        }
    }
}

// WRITE_ALPH has no 16-bit form: a 48-bit image with alpha is then written
// with 48 planes and without its alpha.
TEST(ILBM, WriteAlphDrops16BitAlpha) {
    BufferPtr src = makeChunky(5, 3, 48, 1);
    addAlpha16(src.get(), 2);
    BufferPtr expect = makeChunky(5, 3, 48, 1);
    std::string path = tempPath("w48.lbm");
    ASSERT_EQ(saveIlbm(src.get(), path, 1, "WRITE_ALPH"), KXERR_NONE);
    std::vector<uint8_t> f = KXT_ReadBytes(path);
    // There are 48 planes, not 64, and no ALPH chunk: the 16-bit alpha is left out entirely.
    EXPECT_EQ(f[12 + 8 + 8], 48);  // planes
    EXPECT_EQ(std::search(f.begin(), f.end(), std::begin("ALPH"), std::end("ALPH") - 1), f.end());
    BufferPtr back;
    ASSERT_EQ(loadFile<kxoILBM>(path, &back), KXERR_NONE);
    // expect carries no alpha, so the file read back must match the picture without it.
    expectSamePicture(expect.get(), back.get(), "48 without its alpha");
}

// Hand-made files: the mask plane of masking 1, and files without BMHD.
TEST(ILBM, MaskPlaneAndMissingBmhd) {
    auto form = [](const std::vector<uint8_t>& chunks) {
        // FORM size bytes are left at 0 in these hand-made files.
        static constexpr uint8_t kForm[] = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'I', 'L', 'B', 'M'};
        return KXT_Joined({kForm, chunks});
    };
    // Declares 8 × 1 pixels, one plane, masking 1 and compression 0.
    const std::vector<uint8_t> bmhd = {'B', 'M', 'H', 'D', 0, 0, 0, 20, 0, 8, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0x80, 0, 0, 1, 1, 0, 8, 0, 1};
    // Each row is 1 byte padded to 2, so the BODY holds 4 bytes.
    const std::vector<uint8_t> body = {'B', 'O', 'D', 'Y', 0, 0, 0, 4, 0xA5, 0, 0xF0, 0};  // plane 0, then the mask
    // A chunk that is neither BMHD nor BODY, with 1 data byte and its pad.
    const std::vector<uint8_t> anno = {'A', 'N', 'N', 'O', 0, 0, 0, 2, 'x', 0};
    std::vector<uint8_t> masked = bmhd;
    masked.insert(masked.end(), body.begin(), body.end());
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        uint32_t code;
    } cases[] = {
        {"mask plane", form(masked), KXERR_NONE},
        {"neither BMHD nor BODY", form(anno), KXERR_NOVIEWABLEDATA},
        {"BODY without BMHD", form(body), KXERR_FILEREQUIREMENTS},
    };
    for (const Case& c : cases) {
        std::string path = tempPath("mask.lbm");
        KXT_WriteBytes(path, c.file);
        BufferPtr b;
        ASSERT_EQ(loadFile<kxoILBM>(path, &b), c.code) << c.name;
        if (c.code != KXERR_NONE) continue;
        EXPECT_EQ(b->ColorDepth, 1u);
        EXPECT_EQ(b->BufferSize, 1u);  // the mask is not counted
        EXPECT_EQ(b->Data[0], 0xA5);
        // Data holds rows without the body's pad bytes, so the mask byte F0 follows the image byte
        // A5 directly.
        EXPECT_EQ(b->Data[1], 0xF0);  // but kept after the image planes
    }
}

// Saving reports 50, then (uncompressed) 50 + row * 100 / (2 * height)
// before every eighth row; loading row * 100 / height.
TEST(ILBM, ProgressSteps) {
    // The picture is 20 rows high, so stored saving reports at rows 0, 8 and 16: 50, 50 + 8 × 100
    // / 40 = 70, and 50 + 16 × 100 / 40 = 90.
    BufferPtr src = toPlanes(makeChunky(5, 20, 3, 1).get());
    struct Case {
        uint32_t sub;
        std::vector<uint32_t> save;
    } cases[] = {{0, {50, 50, 70, 90}}, {1, {50}}};
    for (const Case& c : cases) {
        std::string path = tempPath("progress.lbm");
        std::vector<uint32_t> seen;
        kxoILBM w(nullptr);
        // The address of seen goes along as the callback's value, and collectProgress appends each
        // step to that vector.
        w.SetProgress(collectProgress, reinterpret_cast<uintptr_t>(&seen));
        ASSERT_EQ(saveWith(&w, src.get(), path, c.sub), KXERR_NONE);
        EXPECT_EQ(seen, c.save) << c.sub;
        seen.clear();
        BufferPtr b;
        std::function<void(kxoILBM&)> prep = [&seen](kxoILBM& r) { r.SetProgress(collectProgress, reinterpret_cast<uintptr_t>(&seen)); };
        ASSERT_EQ(loadFile<kxoILBM>(path, &b, prep), KXERR_NONE);
        // Loading reports at rows 0, 8 and 16 as row × 100 / 20, giving 0, 40 and 80, whichever
        // body form was written.
        EXPECT_EQ(seen, (std::vector<uint32_t>{0, 40, 80})) << c.sub;
    }
}
