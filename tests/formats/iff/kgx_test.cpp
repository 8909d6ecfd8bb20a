// KGX: round trips of every storage kind and subtype, the header layout,
// the zlib block checked by an independent inflater, and damaged headers.
#include <zlib.h>

#include "formats/iff/kxoKGX.h"
#include "iff_test_util.h"

using namespace ifftest;

namespace {
// Reads a big-endian 32-bit value at byte offset at, the byte order of the KGX header fields
// checked below; the vector must hold at least at + 4 bytes.
uint32_t be32(const std::vector<uint8_t>& f, size_t at) { return uint32_t(f[at]) << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3]; }
// Writes v big-endian at offset at, overwriting a header field in a copy of a good file; the
// vector must already hold at + 4 bytes.
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (24 - 8 * i));
}
}  // namespace

// Each kind is saved as subformat 0, 1 and 2, loaded back and compared with a second buffer from
// the same maker, so the check does not rest on whatever state saving leaves in src.
TEST(KGX, RoundTripsEveryStorageAndSubtype) {
    struct Kind {
        const char* name;
        // Called twice per subformat, so src and expect are separate buffers built the same way.
        std::function<BufferPtr()> make;
    } kinds[] = {
        {"planes 5", [] { return toPlanes(makeChunky(100, 3, 5, 1).get()); }},
        {"HAM planes", [] {
             BufferPtr b = toPlanes(makeChunky(9, 3, 6, 2).get());
             b->ViewMode = KXVIEWMODE_HAM;
             // The mode flags are recomputed after ViewMode is changed, and the ViewMode check at
             // the end of the loop shows the HAM mode survives each subformat.
             KXSUP_SetGfxBufferModeFlags(b.get());
             return b;
         }},
        {"chunky 8", [] { return makeChunky(7, 4, 8, 3); }},
        {"24", [] { return makeChunky(7, 4, 24, 4); }},
        {"24 alpha", [] {
             BufferPtr b = makeChunky(7, 4, 24, 5);
             addAlpha8(b.get(), 1);
             return b;
         }},
        {"48", [] { return makeChunky(5, 4, 48, 6); }},
        {"48 alpha", [] {
             BufferPtr b = makeChunky(5, 4, 48, 7);
             addAlpha16(b.get(), 2);
             return b;
         }},
        {"1x1 24", [] { return makeChunky(1, 1, 24, 8); }},
    };
    for (const Kind& k : kinds) {
        // Subformat 0 is the old style, 1 the LZ77-packed file and 2 the new style stored
        // unpacked, as the layout and log tests below show.
        for (uint32_t sub : {0u, 1u, 2u}) {
            BufferPtr src = k.make(), expect = k.make();
            std::string path = tempPath("rt.kgx");
            kxoKGX w(nullptr);
            ASSERT_EQ(saveWith(&w, src.get(), path, sub), KXERR_NONE) << k.name << " sub " << sub;
            kxoKGX r(nullptr);
            r.SetReadName(path.c_str());
            ASSERT_EQ(r.Load(), KXERR_NONE) << k.name;
            // SetLoadMeta is called only after Load here, and the special info must still report
            // the subformat that was written.
            r.SetLoadMeta(1);
            EXPECT_EQ(r.GetSpecialInfo()->SubFormat, sub);
            KX_GfxBuffer* b = nullptr;
            // DetachGfxBuffer hands the loaded buffer out of r; back owns it from here on.
            r.DetachGfxBuffer(&b);
            BufferPtr back(b);
            expectSamePicture(expect.get(), back.get(), std::string(k.name) + " sub " + std::to_string(sub));
            EXPECT_EQ(back->ViewMode, expect->ViewMode);
        }
    }
}

// The zlib stream is inflated by python3 rather than by the reader, so a match shows the block is
// a plain zlib stream.
TEST(KGX, HeaderLayoutAndIndependentInflate) {
    // Width 100 gives (100 + 7) / 8 = 13 bytes per plane row, so the plane data is 13 * 2 * 5 =
    // 130 bytes.
    BufferPtr src = toPlanes(makeChunky(100, 2, 5, 1).get());
    std::string path = tempPath("layout.kgx");
    kxoKGX w(nullptr);
    ASSERT_EQ(saveWith(&w, src.get(), path, 1), KXERR_NONE);
    std::vector<uint8_t> f = KXT_ReadBytes(path);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 17), "KGX Graphics File");
    // The data offset at 20 is 822, because the 768-byte palette starts at 54 and 54 + 768 = 822.
    EXPECT_EQ(be32(f, 20), 822u);
    // Byte 48 is the storage kind (1 for bit planes here, 32 for the alpha picture below), byte 49
    // the plane count and bytes 50 to 53 the bytes per plane row.
    EXPECT_EQ(f[48], 1);
    EXPECT_EQ(f[49], 5);
    EXPECT_EQ(be32(f, 50), 13u);
    EXPECT_EQ(0, memcmp(&f[54], src->Palette, 768));
    // The packed data is the tag "LZ77" at 822, the unpacked length at 826, then the zlib stream
    // from 830 to the end of the file.
    EXPECT_EQ(std::string(f.begin() + 822, f.begin() + 826), "LZ77");
    std::vector<uint8_t> inflated;
    ASSERT_TRUE(pythonInflate(std::vector<uint8_t>(f.begin() + 830, f.end()), &inflated)) << "python3's zlib does not inflate the stream";
    EXPECT_EQ(inflated.size(), be32(f, 826));
    // The unpacked data is the plane buffer byte for byte, with no extra framing.
    EXPECT_EQ(inflated, std::vector<uint8_t>(src->Data, src->Data + 13 * 2 * 5));

    // Old style: its own magic and the data unpacked.
    BufferPtr rgb = makeChunky(3, 3, 24, 2);
    addAlpha8(rgb.get(), 3);
    kxoKGX w2(nullptr);
    ASSERT_EQ(saveWith(&w2, rgb.get(), path, 0), KXERR_NONE);
    f = KXT_ReadBytes(path);
    // Subformat 0 writes the "KXG" magic in place of "KGX" and stores the pixels directly after
    // the header.
    EXPECT_EQ(std::string(f.begin(), f.begin() + 17), "KXG Graphics File");
    // Depth at 40 is 32 for 24-bit colour with an 8-bit alpha map, and the storage kind matches
    // it.
    EXPECT_EQ(be32(f, 40), 32u);
    EXPECT_EQ(f[48], 32);
    // 822 header bytes, then 3 * 3 pixels of 4 bytes each, giving 858 bytes with nothing after
    // them.
    EXPECT_EQ(f.size(), 822u + 3 * 3 * 4);
}

// Z_COMPRESSION is the zlib level; a value outside 0-9 (negative or past
// 32 bits included), or text that is no whole number, gives 6. The block
// holds exactly what compress2 makes.
TEST(KGX, CompressionLevelKey) {
    BufferPtr src = makeChunky(16, 16, 24, 1);
    for (uint32_t i = 0; i < src->BufferSize; i += 3) src->Data[i] = 0;  // some redundancy
    struct Case {
        const char* value;
        int level;
    } cases[] = {{"0", 0}, {"3", 3}, {"10", 6}, {"-1", 6}, {"4294967301", 6}, {nullptr, 6}, {"abc", 6}, {"0x3", 6}, {"\t3 ", 3}};
    for (const Case& c : cases) {
        const char* what = c.value ? c.value : "absent";
        std::string path = tempPath("lvl.kgx");
        kxoKGX w(nullptr);
        Settings s(&w);
        if (c.value) s.set("Z_COMPRESSION", c.value);
        // The local config is set before saveWith so the level applies to this save; in the absent
        // case it carries no Z_COMPRESSION at all.
        w.SetLocalConfig(s.cfg.GetPadList());
        ASSERT_EQ(saveWith(&w, src.get(), path, 1), KXERR_NONE) << what;
        std::vector<uint8_t> f = KXT_ReadBytes(path);
        std::vector<uint8_t> ref(compressBound(src->BufferSize));
        uLongf n = ref.size();
        // The reference is compress2 over the whole buffer at the expected level, so the block
        // must equal it byte for byte, not merely inflate to the same pixels.
        ASSERT_EQ(compress2(ref.data(), &n, src->Data, src->BufferSize, c.level), Z_OK);
        ref.resize(n);
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + 830, f.end()), ref) << what;
        BufferPtr b;
        // Every file must still load, whatever level produced it.
        ASSERT_EQ(loadFile<kxoKGX>(path, &b), KXERR_NONE) << what;
    }
}

// The sub-format lines at level 1, tag "kgx".
TEST(KGX, LoadLogLines) {
    BufferPtr src = makeChunky(4, 3, 24, 1);
    // Each captured line is the level, the tag padded to a fixed column, then ": " and the
    // message.
    const std::string tag = "1 kgx             : ";
    struct Case {
        uint32_t sub;
        const char* tagBytes;  // written over the first data bytes, or null
        uint32_t code;
        std::vector<std::string> lines;
    } cases[] = {
        {2, nullptr, KXERR_NONE, {tag + "Subtype: uncompressed\n", tag + "Decoding...\n"}},
        {0, nullptr, KXERR_NONE, {tag + "Subtype: uncompressed\n", tag + "Decoding...\n"}},
        {1, nullptr, KXERR_NONE, {tag + "Subtype: compressed (LZ77)\n", tag + "Decoding...\n"}},
        {2, "PP20", KXERR_FILEREQUIREMENTS, {tag + "Subtype: old-style (XPK)\n"}},
        {0, "XPKF", KXERR_FILEREQUIREMENTS, {tag + "Subtype: old-style (XPK)\n"}},
        {2, "XPKF", KXERR_NONE, {tag + "Subtype: uncompressed\n", tag + "Decoding...\n"}},  // new style: plain data
    };
    // For a subformat 2 file only PP20 at the data start is taken as XPK and refused; XPKF there
    // is read as plain data, while the old style refuses XPKF.
    for (const Case& c : cases) {
        std::string path = tempPath("log.kgx");
        kxoKGX w(nullptr);
        ASSERT_EQ(saveWith(&w, src.get(), path, c.sub), KXERR_NONE);
        // The four bytes at 822, where the data begins, are overwritten to make the data start
        // with another packer's tag.
        if (c.tagBytes) {
            std::vector<uint8_t> f = KXT_ReadBytes(path);
            memcpy(&f[822], c.tagBytes, 4);
            KXT_WriteBytes(path, f);
        }
        CaptureLog log;
        BufferPtr b;
        // prep runs on the reader before loading, so the log is attached before the first line is
        // written.
        std::function<void(kxoKGX&)> prep = [&log](kxoKGX& r) { r.SetLog(&log); };
        // A refused file logs only its subtype line, with no "Decoding..." after it.
        EXPECT_EQ(loadFile<kxoKGX>(path, &b, prep), c.code) << c.sub << (c.tagBytes ? c.tagBytes : "");
        EXPECT_EQ(log.lines, c.lines) << c.sub << (c.tagBytes ? c.tagBytes : "");
    }
}

// Each case starts from a good plain (subformat 2) or packed (subformat 1) file and changes one
// thing; the code tells unknown files, inconsistent data and refused headers apart.
TEST(KGX, DamagedFilesFailWithTheirCodes) {
    BufferPtr src = makeChunky(6, 4, 24, 1);
    // 6 x 4 pixels of 3 bytes give 72 data bytes, the 6 * 4 * 3 that the LZ77 length case adds one
    // to.
    const std::vector<uint8_t> plain = savedBytes<kxoKGX>(src.get(), "good.kgx", 2), packed = savedBytes<kxoKGX>(src.get(), "goodz.kgx", 1);
    ASSERT_FALSE(plain.empty() || packed.empty());
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
        uint32_t code;
    } cases[] = {
        {"unknown magic", [&] { auto f = plain; f[0] = 'Q'; return f; }, KXERR_UNKNOWNFORMAT},
        {"short header", [&] { return std::vector<uint8_t>(plain.begin(), plain.begin() + 400); }, KXERR_DECODE},
        {"short file of another kind", [&] { return std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a'}; }, KXERR_UNKNOWNFORMAT},
        {"one byte more", [&] { auto f = plain; f.push_back(0); return f; }, KXERR_DECODE},
        {"depth 16", [&] { auto f = plain; put32(f, 40, 16); return f; }, KXERR_FILEREQUIREMENTS},
        {"unknown storage", [&] { auto f = plain; f[48] = 16; return f; }, KXERR_FILEREQUIREMENTS},
        {"storage 8 with depth 24", [&] { auto f = plain; f[48] = 8; return f; }, KXERR_FILEREQUIREMENTS},
        {"storage 1 with rows too short", [&] {
             // Bit-plane storage with depth 4 but 0 bytes per plane row, so no row can hold the
             // 6-pixel width.
             auto f = plain;
             put32(f, 40, 4);
             f[48] = 1;
             put32(f, 50, 0);
             return f;
         }, KXERR_FILEREQUIREMENTS},
        {"data offset past the end", [&] { auto f = plain; put32(f, 20, 0x7FFFFFFF); return f; }, KXERR_DECODE},
        {"huge size, tiny file", [&] { auto f = plain; put32(f, 32, 0xFFFFF); put32(f, 36, 0xFFF); return f; }, KXERR_FILEREQUIREMENTS},
        {"PP20 data", [&] { auto f = plain; memcpy(&f[822], "PP20", 4); return f; }, KXERR_FILEREQUIREMENTS},
        {"LZ77 length differs", [&] { auto f = packed; put32(f, 826, 6 * 4 * 3 + 1); return f; }, KXERR_DECODE},
        {"LZ77 stream broken", [&] { auto f = packed; f[831] ^= 0xFF; f[832] ^= 0x55; return f; }, KXERR_DECODE},
    };
    // Each case's make copies plain or packed, so the cases never see each other's changes.
    for (const Case& c : cases) {
        BufferPtr b;
        EXPECT_EQ(loadBytes<kxoKGX>(c.make(), "damaged.kgx", &b), c.code) << c.name;
    }
}

// Neither failed save may touch the existing file: depth 12 is refused as a file requirement, and
// clipboard output is not supported.
TEST(KGX, FailedSavesLeaveTheOldFile) {
    std::string path = tempPath("keep.kgx");
    KXT_WriteBytes(path, {'o', 'l', 'd'});
    BufferPtr bad = makeChunky(4, 4, 24, 1);
    bad->ColorDepth = 12;
    kxoKGX w(nullptr);
    EXPECT_EQ(saveWith(&w, bad.get(), path, 1), KXERR_FILEREQUIREMENTS);
    BufferPtr ok = makeChunky(4, 4, 24, 1);
    kxoKGX w2(nullptr);
    // SetIOMode accepts clipboard mode, and only the save then fails; device mode is refused
    // already by SetIOMode below.
    w2.SetIOMode(KXIO_CLIPBOARD);
    EXPECT_EQ(saveWith(&w2, ok.get(), path, 1), KXERR_NOTSUPPORTED);
    // The three bytes written at the start are still all the file holds.
    EXPECT_EQ(KXT_ReadBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    kxoKGX w3(nullptr);
    EXPECT_EQ(w3.SetIOMode(KXIO_DEVICE), KXERR_NOTSUPPORTED);
}

// A 16-bit-per-channel picture with alpha is saved in the old style and packed, checked by
// CheckFile and then fed to robustnessRun.
TEST(KGX, RecognitionAndRobustness) {
    BufferPtr src = makeChunky(5, 3, 48, 1);
    addAlpha16(src.get(), 1);
    for (uint32_t sub : {0u, 1u}) {
        std::string path = tempPath("robust.kgx");
        kxoKGX w(nullptr);
        ASSERT_EQ(saveWith(&w, src.get(), path, sub), KXERR_NONE);
        kxoKGX r(nullptr);
        FILE* fp = fopen(path.c_str(), "rb");
        // CheckFile recognises the file in file mode and returns 0 for the same stream in
        // clipboard mode.
        EXPECT_EQ(r.CheckFile(fp, "x", KXIO_FILE), 1u);
        EXPECT_EQ(r.CheckFile(fp, "x", KXIO_CLIPBOARD), 0u);
        fclose(fp);
        robustnessRun(KXT_ReadBytes(path), "robust_try.kgx", "kxoKGX");
    }
}

// The stored fixtures (written by an earlier build) still load.
TEST(KGX, FixturesOfEarlierBuildsLoad) {
    // A plain and an LZ77 file for each storage kind in the fixtures; every one must load without
    // error.
    for (const char* name : {"planes5", "planes5_lz77", "rgb_alpha", "rgb_alpha_lz77", "rgb48_alpha", "rgb48_alpha_lz77", "table8", "table8_lz77"}) {
        BufferPtr b;
        // The path is built from KX_SOURCE_DIR, so the fixtures are read from the source tree
        // wherever the test runs.
        EXPECT_EQ(loadFile<kxoKGX>(std::string(KX_SOURCE_DIR) + "/tests/fixtures/iff/kgx/" + name + ".kgx", &b), KXERR_NONE) << name;
    }
}

// Saving reports 30 then 100, with 70 in between only for the LZ77 subformat; loading reports 80
// once for every subformat.
TEST(KGX, ProgressSteps) {
    BufferPtr src = makeChunky(4, 3, 24, 1);
    struct Case {
        uint32_t sub;
        std::vector<uint32_t> save;
    } cases[] = {{1, {30, 70, 100}}, {2, {30, 100}}, {0, {30, 100}}};
    for (const Case& c : cases) {
        std::string path = tempPath("progress.kgx");
        std::vector<uint32_t> seen;
        kxoKGX w(nullptr);
        // The address of seen travels as the uintptr_t user value, so collectProgress can append
        // each step to it.
        w.SetProgress(collectProgress, reinterpret_cast<uintptr_t>(&seen));
        ASSERT_EQ(saveWith(&w, src.get(), path, c.sub), KXERR_NONE);
        EXPECT_EQ(seen, c.save) << c.sub;
        // Cleared between save and load, so each list is compared on its own.
        seen.clear();
        BufferPtr b;
        std::function<void(kxoKGX&)> prep = [&seen](kxoKGX& r) { r.SetProgress(collectProgress, reinterpret_cast<uintptr_t>(&seen)); };
        ASSERT_EQ(loadFile<kxoKGX>(path, &b, prep), KXERR_NONE);
        EXPECT_EQ(seen, std::vector<uint32_t>{80}) << c.sub;
    }
}
