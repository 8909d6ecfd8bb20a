// PBM (FORM "PBM "): round trips over depths, widths and both packings,
// the written layout, netpbm's ilbmtoppm reading our files, the default
// palette, packed rows cut at their end, damaged files and robustness.
#include "formats/iff/kxoPBM.h"
#include "iff_bytes.h"
#include "iff_test_util.h"

using namespace ifftest;
using namespace iffbytes;

namespace {

// A fresh writer for each save, so no settings carry over between saves.
uint32_t savePbm(KX_GfxBuffer* b, const std::string& path, uint32_t sub) {
    kxoPBM w(nullptr);
    return saveWith(&w, b, path, sub);
}

// Chunky pixels and the first 2^depth palette entries must come back.
void expectSamePixels(const KX_GfxBuffer* src, const KX_GfxBuffer* back, const std::string& what) {
    SCOPED_TRACE(what);
    // A PBM always loads as 8-bit chunky, one byte per pixel, whatever depth or storage was saved.
    ASSERT_EQ(back->Type, (uint32_t)ONEPLANE);
    ASSERT_EQ(back->PixelBits, 8u);
    ASSERT_EQ(back->Width, src->Width);
    ASSERT_EQ(back->Height, src->Height);
    EXPECT_EQ(back->ColorDepth, 8u);  // always written with 8 planes
    ASSERT_EQ(back->BufferSize, src->Width * src->Height);
    EXPECT_EQ(0, memcmp(back->Data, src->Data, src->Width * src->Height));
    // Only 3 << depth bytes are compared, the 2^depth entries of three bytes each; at depth 4 that
    // is 48 bytes.
    EXPECT_EQ(0, memcmp(back->Palette, src->Palette, 3u << src->ColorDepth));
    // A file written with a CMAP must not be flagged gray, unlike the default palette case.
    EXPECT_FALSE(KXSUP_GetGfxBufferFlags(back) & KXGFXF_GRAY);
}

}  // namespace

// Every depth, chunky and bit-plane sources, widths 1 to 17 and 23, both packings.
TEST(PBM, RoundTripsOverDepthsAndWidths) {
    // Widths 1 to 17 hold both odd and even widths, which differ in the pad byte at each row end.
    std::vector<uint32_t> widths;
    for (uint32_t w = 1; w <= 17; ++w) widths.push_back(w);
    widths.push_back(23);
    for (uint32_t depth = 1; depth <= 8; ++depth) {
        for (uint32_t w : widths) {
            for (uint32_t sub : {0u, 1u}) {
                for (bool planes : {false, true}) {
                    // The seed depth * 100 + w gives each depth and width its own picture.
                    BufferPtr src = makeChunky(w, 3, depth, depth * 100 + w);
                    // In the planes case the saved buffer is the bit-plane copy, but the result is
                    // compared with the chunky src, so the writer must turn planes back into pixel
                    // bytes.
                    BufferPtr given = planes ? toPlanes(src.get()) : nullptr;
                    const std::string path = tempPath("rt.pbm");
                    ASSERT_EQ(savePbm(given ? given.get() : src.get(), path, sub), KXERR_NONE);
                    kxoPBM r(nullptr);
                    r.SetReadName(path.c_str());
                    ASSERT_EQ(r.Load(), KXERR_NONE);
                    KX_GfxBuffer* back = nullptr;
                    // back is a raw pointer used only while r is alive in this iteration.
                    r.GetGfxBuffer(&back);
                    expectSamePixels(src.get(), back, "depth " + std::to_string(depth) + " w" + std::to_string(w) + (sub ? " packed" : "") + (planes ? " planes" : ""));
                    // SubFormatId reports the packing the file had: 0 stored, 1 packed.
                    EXPECT_EQ(r.SubFormatId, sub);
                }
            }
        }
    }
}

TEST(PBM, WrittenLayout) {
    // Odd width: rows of width + 1 bytes in both packings; a 4-bit buffer
    // writes 8 planes and a CMAP of 16 entries.
    for (uint32_t sub : {0u, 1u}) {
        // Width 5 is odd, so each row takes 6 bytes; depth 4 still writes 8 planes and a 16-entry
        // CMAP.
        BufferPtr src = makeChunky(5, 3, 4, 7);
        const Bytes f = savedBytes<kxoPBM>(src.get(), "layout.pbm", sub);
        ASSERT_FALSE(f.empty());
        // The FORM length excludes its own 8-byte header.
        EXPECT_EQ(get32(f, 4), f.size() - 8);
        const size_t bm = findChunk(f, "BMHD");
        // BMHD must come first, after "FORM", the length and "PBM " (4 + 4 + 4 = 12).
        ASSERT_EQ(bm, 12u);
        // BMHD fields are counted from its data, 8 bytes in: planes at 8, compression at 10.
        EXPECT_EQ(f[bm + 8 + 8], 8);  // planes
        EXPECT_EQ(f[bm + 8 + 10], sub);  // compression
        const size_t cmap = findChunk(f, "CMAP");
        ASSERT_LT(cmap, f.size());
        // 16 entries of 3 bytes give a 48-byte CMAP.
        EXPECT_EQ(get32(f, cmap + 4), 48u);
        const size_t body = findChunk(f, "BODY");
        ASSERT_LT(body, f.size());
        if (sub == 0) {
            // 3 rows of 6 bytes: five pixels and a zero pad each.
            ASSERT_EQ(get32(f, body + 4), 3u * 6);
            for (uint32_t y = 0; y < 3; ++y) {
                EXPECT_EQ(0, memcmp(&f[body + 8 + y * 6], src->Data + y * 5, 5));
                EXPECT_EQ(f[body + 8 + y * 6 + 5], 0);
            }
        } else {
            // Each padded row unpacks to 6 bytes on its own.
            const uint8_t* s = &f[body + 8];
            const uint8_t* end = s + get32(f, body + 4);
            for (uint32_t y = 0; y < 3; ++y) {
                uint8_t row[6];
                // byteRun1UnpackRow moves s past exactly one row, so this shows each row is packed
                // on its own and none runs into the next.
                ASSERT_TRUE(byteRun1UnpackRow(&s, end, row, 6));
                EXPECT_EQ(0, memcmp(row, src->Data + y * 5, 5));
            }
            // No bytes are left after the third row.
            EXPECT_EQ(s, end);
        }
    }
}

// Our PBM files through netpbm's ilbmtoppm. Even widths only: ilbmtoppm
// reads PBM rows without the pad byte that odd rows carry.
TEST(PBM, NetpbmReadsWhatWeWrite) {
    // The test fails, rather than skips, when ilbmtoppm is not installed.
    ASSERT_TRUE(KXT_HaveTools({"ilbmtoppm"}));
    for (uint32_t depth : {1u, 4u, 8u}) {
        for (uint32_t sub : {0u, 1u}) {
            // Width 22 is even, so rows carry no pad byte.
            BufferPtr src = makeChunky(22, 5, depth, depth + sub);
            const std::string path = tempPath("ours.pbm"), ppm = tempPath("ours.ppm");
            ASSERT_EQ(savePbm(src.get(), path, sub), KXERR_NONE);
            ASSERT_TRUE(run("ilbmtoppm " + path + " > " + ppm)) << depth;
            Netpbm p;
            ASSERT_TRUE(readNetpbm(ppm, &p));
            ASSERT_EQ(p.w, 22u);
            ASSERT_EQ(p.h, 5u);
            ASSERT_EQ(p.raster.size(), 22u * 5 * 3);
            for (uint32_t i = 0; i < 22 * 5; ++i)
                for (uint32_t c = 0; c < 3; ++c) ASSERT_EQ(p.raster[3 * i + c], src->Palette[3 * src->Data[i] + c]) << "pixel " << i;
        }
    }
}

// Without CMAP the palette is a gray ramp: with 4 planes entry 1 is 16 and entry 14 is 224, the
// last entry is 255, and with 8 planes entry n is n.
TEST(PBM, DefaultPaletteIsGrey) {
    struct Case {
        uint32_t planes;
        uint32_t entry;
        uint8_t value;
    } cases[] = {{1, 0, 0}, {1, 1, 255}, {4, 1, 16}, {4, 14, 224}, {4, 15, 255}, {8, 200, 200}, {8, 255, 255}};
    for (const Case& c : cases) {
        // BODY {0, 1} is one row of two pixels, an even width with no pad.
        const Bytes f = form("PBM ", {{"BMHD", bmhd(2, 1, c.planes)}, {"BODY", {0, 1}}});
        BufferPtr b;
        ASSERT_EQ(loadBytes<kxoPBM>(f, "nocmap.pbm", &b), KXERR_NONE);
        EXPECT_EQ(b->Palette[3 * c.entry], c.value) << c.planes << " planes, entry " << c.entry;
        // Red and blue are checked; green at 3 * entry + 1 is not.
        EXPECT_EQ(b->Palette[3 * c.entry + 2], c.value);
        EXPECT_TRUE(KXSUP_GetGfxBufferFlags(b.get()) & KXGFXF_GRAY);  // whatever the depth
        EXPECT_EQ(b->ViewMode, 0x21000u);
    }
}

TEST(PBM, PackedRowsAreCutAtTheirEnd) {
    // Width 3 (padded 4): a run of 6 bytes 7 fills row 0 only; row 1 is a
    // literal 1 2 3 and its pad.
    const Bytes f = form("PBM ", {{"BMHD", bmhd(3, 2, 8, 0, 1)}, {"BODY", {0xFB, 7, 3, 1, 2, 3, 0}}});
    BufferPtr b;
    ASSERT_EQ(loadBytes<kxoPBM>(f, "cut.pbm", &b), KXERR_NONE);
    // Only the three visible pixels of each row reach the buffer and the pads are dropped, so 6
    // bytes hold both rows.
    EXPECT_EQ(Bytes(b->Data, b->Data + 6), (Bytes{7, 7, 7, 1, 2, 3}));

    // A HAM mode from CAMG is kept, with the PAL monitor bits.
    const Bytes ham = form("PBM ", {{"BMHD", bmhd(1, 1, 6)}, {"CAMG", {0, 0, 8, 0}}, {"BODY", {1, 0}}});
    ASSERT_EQ(loadBytes<kxoPBM>(ham, "ham.pbm", &b), KXERR_NONE);
    // CAMG holds 0x800 here and ViewMode is 0x800 | 0x21000, the value that appears alone in the
    // no-CMAP case.
    EXPECT_EQ(b->ViewMode, 0x21800u);
    EXPECT_TRUE(IsHamBuffer(b.get()));
}

// Bodies larger than the reader's block: rows cut by a block end, and a
// packed row longer than a block (no-op bytes in front of it).
TEST(PBM, LargeBodiesReadInBlocks) {
    // A 2001 x 300 picture with odd, padded rows is larger than one read block, so rows end in the
    // middle of a block.
    for (uint32_t sub : {0u, 1u}) {
        BufferPtr src = makeChunky(2001, 300, 8, 17 + sub);
        const std::string path = tempPath("large.pbm");
        ASSERT_EQ(savePbm(src.get(), path, sub), KXERR_NONE);
        BufferPtr back;
        ASSERT_EQ(loadFile<kxoPBM>(path, &back), KXERR_NONE);
        expectSamePixels(src.get(), back.get(), sub ? "packed" : "stored");
    }
    // 300000 bytes of 0x80, the ByteRun1 no-op, put the first real row well past one block.
    Bytes body(300000, 0x80);
    body.insert(body.end(), {0xFD, 7, 0x01, 1, 2});  // row 0: four 7s; row 1: 1 2 (padded to 2, width 2)
    // This last record fills row 2.
    body.insert(body.end(), {0xFF, 9});
    const Bytes f = form("PBM ", {{"BMHD", bmhd(2, 3, 8, 0, 1)}, {"BODY", body}});
    BufferPtr b;
    ASSERT_EQ(loadBytes<kxoPBM>(f, "noops.pbm", &b), KXERR_NONE);
    // Each row keeps its first two bytes, so 6 bytes cover the 2 x 3 picture.
    EXPECT_EQ(Bytes(b->Data, b->Data + 6), (Bytes{7, 7, 1, 2, 9, 9}));
}

TEST(PBM, SaveRefusals) {
    // True colour gives 21 (a palette is needed), other depths above 8 give 16.
    BufferPtr deep = makeChunky(4, 2, 24, 1), deep48 = makeChunky(4, 2, 48, 1), odd = makeChunky(4, 2, 8, 1);
    EXPECT_EQ(savePbm(deep.get(), tempPath("deep.pbm"), 0), (uint32_t)KXERR_NO24BIT);
    EXPECT_EQ(savePbm(deep48.get(), tempPath("deep.pbm"), 0), (uint32_t)KXERR_NO24BIT);
    odd->ColorDepth = 12;
    EXPECT_EQ(savePbm(odd.get(), tempPath("deep.pbm"), 0), (uint32_t)KXERR_NOTSUPPORTED);
    kxoPBM w(nullptr);
    // Save on a writer with no buffer set returns NOTSUPPORTED; the same writer is then used for
    // the clipboard case.
    EXPECT_EQ(w.Save(), (uint32_t)KXERR_NOTSUPPORTED);
    BufferPtr pal = makeChunky(4, 2, 4, 1);
    // A path in a directory that does not exist gives NODESTFILE.
    EXPECT_EQ(savePbm(pal.get(), "/nonexistent-dir/x.pbm", 0), (uint32_t)KXERR_NODESTFILE);
    w.SetIOMode(KXIO_CLIPBOARD);
    w.SetGfxBuffer(pal.get());
    // In clipboard mode the save reports NOCLIPBOARD.
    EXPECT_EQ(w.Save(), (uint32_t)KXERR_NOCLIPBOARD);
}

TEST(PBM, DamagedFilesFailWithTheirCodes) {
    const Bytes row = {1, 2, 3, 0};
    // good makes a 3 x 1 file whose row is 1 2 3 and a pad; body lets a case rename the BODY
    // chunk.
    auto good = [&](Bytes bm, const char* body = "BODY") { return form("PBM ", {{"BMHD", bm}, {body, row}}); };
    struct Case {
        const char* name;
        Bytes file;
        uint32_t code;
    } cases[] = {
        {"good", good(bmhd(3, 1, 8)), KXERR_NONE},
        {"no FORM", [&] { Bytes f = good(bmhd(3, 1, 8)); f[0] = 'X'; return f; }(), KXERR_IFFPARSE},
        {"compression 2", good(bmhd(3, 1, 8, 0, 2)), KXERR_FILEREQUIREMENTS},
        {"9 planes", good(bmhd(3, 1, 9)), KXERR_FILEREQUIREMENTS},
        {"no BMHD", form("PBM ", {{"BODY", row}}), KXERR_FILEREQUIREMENTS},
        {"BMHD longer than 20", [&] { Bytes bm = bmhd(3, 1, 8); bm.push_back(0); bm.push_back(0); return good(bm); }(), KXERR_DECODE},
        {"no BODY", good(bmhd(3, 1, 8), "BODX"), KXERR_NOVIEWABLEDATA},
        {"BODY beyond the file", form("PBM ", {{"BMHD", bmhd(3, 1, 8)}, {"BODY", row, 400}}), KXERR_EOF},
        {"stored rows short", good(bmhd(3, 2, 8)), KXERR_EOF},
        {"packed rows short", good(bmhd(3, 2, 8, 0, 1)), KXERR_EOF},
        {"no-op bytes only", form("PBM ", {{"BMHD", bmhd(3, 2, 8, 0, 1)}, {"BODY", Bytes(64, 0x80)}}), KXERR_EOF},
        {"huge picture, tiny body", good(bmhd(65535, 65535, 8)), KXERR_NOMEMORY},
    };
    // A BMHD longer than 20 bytes is a decode error, a misnamed BODY leaves no viewable data,
    // short bodies or rows give EOF, and a 65535 x 65535 picture gives NOMEMORY, not EOF.
    for (const Case& c : cases) {
        BufferPtr b;
        EXPECT_EQ(loadBytes<kxoPBM>(c.file, "damaged.pbm", &b), c.code) << c.name;
    }
}

// One reader r checks every file, and CheckFile must leave fp at offset 0 after recognising it.
TEST(PBM, RecognitionAndRobustness) {
    BufferPtr src = makeChunky(13, 6, 5, 3);
    kxoPBM r(nullptr);
    for (uint32_t sub : {0u, 1u}) {
        KXOSpecialInfo info = {};
        char anno[] = "a note";
        // With an annotation set, robustnessRun also damages files that carry annotation data.
        info.Anno = anno;
        const std::string path = tempPath("robust_src.pbm");
        kxoPBM w(nullptr);
        ASSERT_EQ(saveWith(&w, src.get(), path, sub, &info), KXERR_NONE);
        FILE* fp = fopen(path.c_str(), "rb");
        EXPECT_EQ(r.CheckFile(fp, "x", KXIO_FILE), 1u);
        EXPECT_EQ(ftell(fp), 0);
        EXPECT_EQ(r.CheckFile(fp, "x", KXIO_CLIPBOARD), 0u);
        fclose(fp);
        robustnessRun(KXT_ReadBytes(path), "robust.pbm", "kxoPBM");
    }
    // A FORM "ILBM" with the same chunks is not taken for PBM; the form type decides.
    const Bytes ilbm = form("ILBM", {{"BMHD", bmhd(1, 1, 1)}, {"BODY", {0, 0}}});
    KXT_WriteBytes(tempPath("other.pbm"), ilbm);
    FILE* fp = fopen(tempPath("other.pbm").c_str(), "rb");
    EXPECT_EQ(r.CheckFile(fp, "x", KXIO_FILE), 0u);
    fclose(fp);
}
