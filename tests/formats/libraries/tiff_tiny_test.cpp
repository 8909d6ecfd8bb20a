// Tiny TIFF files that declare huge pictures: each is refused before its
// picture is allocated, or loads only what it holds, and neither costs
// more than a few megabytes of touched memory. The files are rebuilt byte
// by byte after inputs found by fuzzing the reader.
#include <algorithm>
#include <sstream>

#include "tiff_helpers.h"

namespace {

using namespace tifftest;

// A TIFF of the given layout whose strips are `data` cut into `strips`
// equal parts.
Bytes Declaring(uint32_t w, uint32_t h, uint32_t bits, uint32_t samples, uint32_t compression, uint32_t photometric,
                const Bytes& data, uint32_t strips = 1) {
    TiffBuilder t;
    t.pixels = data;
    t.addLong(256, w);
    t.addLong(257, h);
    t.addShort(258, bits);
    t.addShort(259, compression);
    t.addShort(262, photometric);
    std::vector<uint32_t> offsets, counts;
    const uint32_t part = (uint32_t)data.size() / strips;
    for (uint32_t s = 0; s < strips; ++s) {
        offsets.push_back(TiffBuilder::kPixels + s * part);
        counts.push_back(part);
    }
    t.addLongs(273, offsets);
    t.addShort(277, samples);
    t.addLong(278, (h + strips - 1) / strips);
    t.addLongs(279, counts);
    return t.build();
}

// The stream head of a baseline grey JPEG of w x h whose scan is cut off:
// quantisation table, frame, two one-code Huffman tables, scan header.
Bytes JpegHead(uint32_t w, uint32_t h) {
    Bytes j = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    j.insert(j.end(), 64, 1);
    const Bytes frame = {0xFF, 0xC0, 0x00, 0x0B, 0x08, (uint8_t)(h >> 8), (uint8_t)h, (uint8_t)(w >> 8), (uint8_t)w, 0x01, 0x01, 0x11, 0x00};
    j.insert(j.end(), frame.begin(), frame.end());
    for (uint8_t table : {0x00, 0x10}) {
        const Bytes dht = {0xFF, 0xC4, 0x00, 0x14, table, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        j.insert(j.end(), dht.begin(), dht.end());
    }
    const Bytes scan = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
    j.insert(j.end(), scan.begin(), scan.end());
    return j;
}

struct TinyCase {
    const char* name;
    Bytes file;
    uint32_t code;
};

TEST(TiffTiny, FilesThatCannotHoldTheirPictures) {
    const uint32_t side = 46340;  // 46340 x 46340 bytes is just below 2 GiB
    Bytes packbits;
    for (int i = 0; i < 89; ++i) packbits.insert(packbits.end(), {0x81, 0x00});
    const std::vector<TinyCase> cases = {
        // Uncompressed: the own strip reader, which finds not one row.
        {"grey 8-bit, one strip", Declaring(side, side, 8, 1, 1, 1, Bytes(16, 0x80)), KXERR_EOF},
        {"grey 8-bit, four strips", Declaring(side, side, 8, 1, 1, 1, Bytes(64, 0x5A), 4), KXERR_EOF},
        {"RGB 8-bit, four strips", Declaring(26754, 26754, 8, 3, 1, 2, Bytes(96, 0x5A), 4), KXERR_EOF},
        {"bilevel 2^31-1 x 2", Declaring(0x7FFFFFFF, 2, 1, 1, 1, 1, Bytes(14, 0xFF)), KXERR_EOF},
        {"PackBits grey 8-bit", Declaring(20000, 20000, 8, 1, 32773, 1, packbits), KXERR_EOF},
        // Compressed: libtiff, stopped before the page is allocated, and no
        // fall-back rewrites the file.
        {"LZW RGB 8-bit", Declaring(12000, 12000, 8, 3, 5, 2, Bytes(178, 0)), KXERR_DECODE},
        {"Deflate grey 16-bit", Declaring(8000, 8000, 16, 1, 8, 1, Bytes(178, 0)), KXERR_DECODE},
        {"LZW grey 4-bit", Declaring(20000, 10000, 4, 1, 5, 1, Bytes(178, 0)), KXERR_DECODE},
        {"JPEG mask", Declaring(35640, 35640, 8, 1, 7, 4, JpegHead(35640, 35640)), KXERR_DECODE},
    };
    const std::string path = TempPath("tiny.tif");
    for (const TinyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.file.size(), 400u);
        ASSERT_TRUE(KXT_WriteBytes(path, c.file));
        Tiff r;
        uint32_t code = 0;
        const long grown = KXT_PeakGrowthKb([&] { code = r.Load(path); });
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(r.Image(), nullptr);
        if (grown >= 0) {
            EXPECT_LT(grown, 64L * 1024) << "kilobytes touched";
        }
    }
    remove(path.c_str());
}

// A cut file loads what it holds: its rows come back (then the bytes of
// the directory that follows them) and the rest of the picture is zero
// without having been touched.
TEST(TiffTiny, CutFileLoadsWhatItHolds) {
    const uint32_t w = 8192, h = 8192;  // 64 MB declared, two rows held
    Bytes rows(2 * w);
    for (uint32_t i = 0; i < rows.size(); ++i) rows[i] = (uint8_t)(i * 7 + 1);
    const std::string path = TempPath("cut.tif");
    ASSERT_TRUE(KXT_WriteBytes(path, Declaring(w, h, 8, 1, 1, 1, rows)));
    Tiff r;
    uint32_t code = 0;
    const long grown = KXT_PeakGrowthKb([&] { code = r.Load(path); });
    ASSERT_EQ(code, KXERR_NONE);
    if (grown >= 0) {
        EXPECT_LT(grown, 16L * 1024) << "kilobytes touched";
    }
    const KX_GfxBuffer* b = r.Image();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->Width, w);
    ASSERT_EQ(b->Height, h);
    EXPECT_EQ(memcmp(b->Data, rows.data(), rows.size()), 0);
    EXPECT_EQ(b->Data[(size_t)3 * w], 0);
    EXPECT_EQ(b->Data[(size_t)w * h - 1], 0);
    remove(path.c_str());
}

// Loads a file that declares billions of rows and holds a few: it loads
// with the incomplete-load warning, and the progress it reports (every few
// rows it visits) stays a handful, not one for each eight of the rows the
// file lacks. The picture, or null.
const KX_GfxBuffer* LoadTall(Tiff& r, const std::string& path) {
    uint64_t reports = 0;
    r.obj.SetProgress([](KXProgress*, uintptr_t user) { ++*reinterpret_cast<uint64_t*>(user); }, (uintptr_t)&reports);
    EXPECT_EQ(r.Load(path), KXERR_NONE);
    r.obj.SetProgress(nullptr, 0);
    EXPECT_EQ(r.obj.LoadWarning, KXERR_EOF);
    EXPECT_LT(reports, 100u);
    return r.Image();
}

// Files that declare billions of rows and hold a few: each loads what it
// holds, with the incomplete-load warning, and the reader stops where the
// data end. The progress it reports (every few rows it visits) counts what
// it stepped through: a handful of reports, not one for each eight of the
// rows the file lacks.
TEST(TiffTiny, TallFilesCostWhatTheyHold) {
    Bytes held(16);
    for (uint32_t i = 0; i < held.size(); ++i) held[i] = (uint8_t)(0x1B + i * 37);
    // The fuzzers' size, and one a tenth of it: a picture the sanitizers
    // allocate at less cost, still a hundred million rows to step through.
    const uint32_t rows = 2000000000, fewer = rows / 10;
    // An uncompressed strip of one row a byte, in either byte order.
    auto tall = [&](uint32_t height, bool big, uint32_t bits, uint32_t photometric, uint32_t samples = 1,
                    uint32_t planar = 1) {
        TiffBuilder t;
        t.big = big;
        t.pixels = held;
        t.addLong(256, 1);
        t.addLong(257, height);
        t.addShort(258, bits);
        t.addShort(259, 1);
        t.addShort(262, photometric);
        t.addLong(273, TiffBuilder::kPixels);
        t.addShort(277, samples);
        t.addLong(279, (uint32_t)held.size());
        if (planar != 1) t.addShort(284, planar);
        return t.build();
    };
    // PackBits whose strip claims more bytes than the file has: each byte
    // of held a literal row of one byte.
    TiffBuilder packbits;
    for (uint8_t v : held) packbits.pixels.insert(packbits.pixels.end(), {0x00, v});
    packbits.addLong(256, 1);
    packbits.addLong(257, fewer);
    packbits.addShort(258, 8);
    packbits.addShort(259, 32773);
    packbits.addShort(262, 1);
    packbits.addLong(273, TiffBuilder::kPixels);
    packbits.addLong(279, 1000000);
    // Two strips of one row each, then rows no strip holds.
    TiffBuilder strips;
    strips.pixels = held;
    strips.addLong(256, 8);
    strips.addLong(257, fewer / 8);
    strips.addShort(258, 8);
    strips.addShort(259, 1);
    strips.addShort(262, 1);
    strips.addLongs(273, {TiffBuilder::kPixels, TiffBuilder::kPixels + 8});
    strips.addLong(278, 1);
    strips.addLongs(279, {8, 8});

    // The strips run on to the file's end (uncompressed strips are taken
    // as long as their rows): rows from zeroFrom on are past the data.
    struct TallCase {
        const char* name;
        Bytes file;
        uint32_t width, height;
        uint8_t (*pixel)(uint8_t byte);  // what the first pixel of row y makes of held[y]
        uint32_t zeroFrom;
    };
    auto top2 = [](uint8_t v) { return (uint8_t)(v >> 6); };
    auto same = [](uint8_t v) { return v; };
    const std::vector<TallCase> cases = {
        {"2-bit grey, little-endian", tall(rows, false, 2, 1), 1, rows, top2, 200},
        {"2-bit white-is-zero, big-endian", tall(fewer, true, 2, 0), 1, fewer, top2, 200},
        {"8-bit grey, read straight into the picture", tall(fewer, false, 8, 1), 1, fewer, same, 200},
        {"8-bit RGB in planes, one strip", tall(fewer / 3, true, 8, 2, 3, 2), 1, fewer / 3, same, 200},
        {"PackBits strip cut by the file's end", packbits.build(), 1, fewer, same, 200},
        {"two strips of one row", strips.build(), 8, fewer / 8, nullptr, 2},
    };
    const std::string path = TempPath("tall.tif");
    for (const TallCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.file.size(), 200u);
        ASSERT_TRUE(KXT_WriteBytes(path, c.file));
        Tiff r;
        const KX_GfxBuffer* b = LoadTall(r, path);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->Width, c.width);
        ASSERT_EQ(b->Height, c.height);
        const size_t row = b->PixelBits / 8 * (size_t)c.width;
        for (uint32_t y = 0; c.pixel && y < held.size(); ++y) EXPECT_EQ(b->Data[y * row], c.pixel(held[y])) << "row " << y;
        for (uint32_t y : {c.zeroFrom, c.height / 2, c.height - 1})
            EXPECT_EQ(b->Data[(size_t)y * row], 0) << "row " << y;
    }
    remove(path.c_str());
}

// The fuzzers' tall file: 9 x 100,859,904 bilevel pixels in 351 bytes,
// one strip at offset 8 (the rest of the file, directory included).
TEST(TiffTiny, FuzzersTallFileCostsWhatItHolds) {
    const std::string path = std::string(KX_SOURCE_DIR) + "/tests/fixtures/tiff/tall-351b.tif";
    const Bytes file = KXT_ReadBytes(path);
    ASSERT_EQ(file.size(), 351u);
    Tiff r;
    const KX_GfxBuffer* b = LoadTall(r, path);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->Width, 9u);
    ASSERT_EQ(b->Height, 100859904u);
    ASSERT_EQ(b->Type, BITPLANE);
    // Two bytes a row from offset 8; the file ends inside row 171.
    EXPECT_EQ(b->Data[0], file[8]);
    EXPECT_EQ(b->Data[(size_t)170 * b->BytesPerLine + 1], file[349]);
    EXPECT_EQ(b->Data[(size_t)171 * b->BytesPerLine], file[350]);
    EXPECT_EQ(b->Data[(size_t)172 * b->BytesPerLine], 0);
    EXPECT_EQ(b->Data[(size_t)(b->Height - 1) * b->BytesPerLine], 0);
}

// Strip lists of empty strips (a byte count of 0, the offset on bytes the
// file holds): the fuzzers' 1 x 2,000,000,000 bilevel file of 400 such
// strips holds no row and is refused before its picture is allocated;
// 2,000 strips of 100,000 rows (a picture the sanitizers allocate at less
// cost than the fuzzers' 2,000 of a million), of which one holds 16 rows,
// load those rows, uncompressed or PackBits. An empty strip is neither
// read nor are its rows visited (the progress stays a handful of
// reports), and the memory touched follows the rows that have data.
TEST(TiffTiny, EmptyStripsCostNothing) {
    const std::string fixture = std::string(KX_SOURCE_DIR) + "/tests/fixtures/tiff/400-empty-strips.tif";
    {
        Tiff r;
        uint32_t code = 0;
        const long grown = KXT_PeakGrowthKb([&] { code = r.Load(fixture); });
        EXPECT_EQ(code, KXERR_EOF);
        EXPECT_EQ(r.Image(), nullptr);
        if (grown >= 0) {
            EXPECT_LT(grown, 16L * 1024) << "kilobytes touched";
        }
    }
    Bytes held(16);
    for (uint32_t i = 0; i < held.size(); ++i) held[i] = (uint8_t)(0x2D + i * 41);
    const uint32_t strips = 2000, rowsPerStrip = 100000, full = 1234;
    // The held rows (as PackBits, a literal packet a row) at the file's
    // end: a cut file, whose strip claims more bytes than are left.
    Bytes packed;
    for (uint8_t v : held) packed.insert(packed.end(), {0x00, v});
    auto emptyStrips = [&](uint32_t bits, uint32_t compression) {
        std::vector<uint32_t> offsets(strips, TiffBuilder::kPixels), counts(strips, 0);
        counts[full] = 1000000;
        Bytes file;
        for (int pass = 0; pass < 2; ++pass) {
            TiffBuilder t;
            t.addLong(256, 1);
            t.addLong(257, strips * rowsPerStrip);
            t.addShort(258, bits);
            t.addShort(259, compression);
            t.addShort(262, 1);
            t.addLongs(273, offsets);
            t.addLong(278, rowsPerStrip);
            t.addLongs(279, counts);
            file = t.build();
            offsets[full] = (uint32_t)file.size();
        }
        const Bytes& data = compression == 1 ? held : packed;
        file.insert(file.end(), data.begin(), data.end());
        return file;
    };
    struct Kind {
        const char* name;
        uint32_t bits, compression;
    };
    const Kind kinds[] = {
        {"8-bit, read straight into the picture", 8, 1},
        {"bilevel, converted row by row", 1, 1},
        {"8-bit PackBits", 8, 32773},
    };
    const std::string path = TempPath("empty_strips.tif");
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        const Bytes file = emptyStrips(k.bits, k.compression);
        ASSERT_LT(file.size(), 17000u);
        ASSERT_TRUE(KXT_WriteBytes(path, file));
        Tiff r;
        const KX_GfxBuffer* b = nullptr;
        const long grown = KXT_PeakGrowthKb([&] { b = LoadTall(r, path); });
        if (grown >= 0) {
            EXPECT_LT(grown, 48L * 1024) << "kilobytes touched";
        }
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->Height, strips * rowsPerStrip);
        const size_t row = b->Type == BITPLANE ? b->BytesPerLine : 1;
        const size_t first = (size_t)full * rowsPerStrip;
        for (uint32_t y = 0; y < held.size(); ++y) EXPECT_EQ(b->Data[(first + y) * row], held[y]) << "row " << y;
        for (size_t y : {(size_t)0, first - 1, first + held.size(), first + rowsPerStrip, (size_t)b->Height - 1})
            EXPECT_EQ(b->Data[y * row], 0) << "row " << y;
    }
    remove(path.c_str());
}

// The copy-and-convert routine refuses a page whose data the file cannot
// hold before it allocates or writes it.
TEST(TiffTiny, CopyWritesNothingForDataTheFileLacks) {
    const std::string in = TempPath("copy_in.tif"), out = TempPath("copy_out.tif");
    for (const Bytes& file : {Declaring(35640, 35640, 8, 1, 7, 4, JpegHead(35640, 35640)),
                              Declaring(12000, 12000, 8, 3, 5, 2, Bytes(178, 0))}) {
        ASSERT_TRUE(KXT_WriteBytes(in, file));
        const char* argv[] = {"tiffcp", "-c", "none", "-p", "contig", "-s", "-r", "35640", in.c_str(), out.c_str()};
        int result = 0;
        const long grown = KXT_PeakGrowthKb([&] { result = KXTIFF_CopyConvert(10, argv); });
        EXPECT_EQ(result, 1);
        if (grown >= 0) {
            EXPECT_LT(grown, 64L * 1024) << "kilobytes touched";
        }
        EXPECT_LT(KXT_ReadBytes(out).size(), 4096u);
        remove(out.c_str());
    }
    remove(in.c_str());
}

// The largest block the AllocVec lines of a trace asked for.
uint64_t LargestAllocation(const std::string& lines) {
    uint64_t largest = 0;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("(S: ");
        if (line.rfind("AllocVec", 0) == 0 && at != std::string::npos)
            largest = std::max<uint64_t>(largest, strtoull(line.c_str() + at + 4, nullptr, 10));
    }
    return largest;
}

// Tiles of gigabytes and terabytes that a few hundred bytes declare: the
// copy-and-convert routine asks for no block above the library's size
// limit, reading tiles or writing them, and refuses the page (1). The
// fuzzers' two files, whose compression no decoder knows, also go through
// the reader, whose fall-backs run the routine; then tiles of 4 GiB in a
// scheme with no bound on what a byte gives (LZMA), and a small picture
// asked to be written in tiles of 4 GiB.
TEST(TiffTiny, CopyAsksForNoTileAboveTheLimit) {
    const std::string crashers = std::string(KX_SOURCE_DIR) + "/tests/fixtures/tiff/crashers/";
    TiffBuilder lzma;
    lzma.pixels = Bytes(64, 0x5D);
    lzma.addLong(256, 40);
    lzma.addLong(257, 237);
    lzma.addShort(258, 8);
    lzma.addShort(259, 34925);
    lzma.addShort(262, 1);
    lzma.addLong(322, 1u << 24);
    lzma.addLong(323, 256);
    lzma.addLong(324, TiffBuilder::kPixels);
    lzma.addLong(325, 64);
    const Bytes small = Declaring(40, 16, 8, 1, 1, 1, Bytes(640, 0x77));
    struct Case {
        const char* name;
        Bytes file;
        std::vector<const char*> options;
        bool load;  // through the reader too
    };
    const Case cases[] = {
        {"4 GiB tiles", KXT_ReadBytes(crashers + "tiff-copy-tile-4gib.tif"), {"-s"}, true},
        {"76 TiB tiles", KXT_ReadBytes(crashers + "tiff-copy-tile-76tib.tif"), {"-s"}, true},
        {"LZMA tiles of 4 GiB", lzma.build(), {"-s"}, false},
        {"written in tiles of 4 GiB", small, {"-t", "-w", "16", "-l", "268435456"}, false},
    };
    const std::string in = TempPath("tile_in.tif"), out = TempPath("tile_out.tif");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        ASSERT_TRUE(KXT_WriteBytes(in, c.file));
        std::vector<const char*> argv = {"tiffcp"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(), {in.c_str(), out.c_str()});
        int result = 0;
        uint32_t code = KXERR_NONE;
        KX_GfxBuffer* image = nullptr;
        std::string lines;
        {
            KXT_TraceLog trace(9);
            result = KXTIFF_CopyConvert((int)argv.size(), argv.data());
            if (c.load) {
                Tiff r;
                code = r.Load(in);
                image = r.Image();
            }
            lines = trace.lines();
        }
        EXPECT_EQ(result, 1);
        if (c.load) {
            EXPECT_EQ(code, KXERR_FILEREQUIREMENTS);
            EXPECT_EQ(image, nullptr);
        }
        EXPECT_LE(LargestAllocation(lines), (uint64_t)KXSUP_GetSizeLimit()) << "bytes asked for";
        EXPECT_LT(KXT_ReadBytes(out).size(), 65536u) << "no tile written";
        remove(out.c_str());
    }
    remove(in.c_str());
}

}  // namespace
