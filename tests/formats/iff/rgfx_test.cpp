// RGFX: every kind of buffer the program holds survives writer then reader
// (the undo files depend on it), stored and deflated; the deflate stream is
// checked by an independent inflater; damaged files fail with their codes.
#include <zlib.h>

#include "formats/iff/kxoRGFX.h"
#include "iff_test_util.h"
#include "support/meta_bytes.h"

using namespace ifftest;

namespace {

// Offset of the first data byte of the chunk with this id, or 0.
size_t findChunk(const std::vector<uint8_t>& f, const char* id) {
    // An IFF file opens with a 12-byte FORM header (id, size, form type), so the chunk walk starts
    // at offset 12; each chunk has an 8-byte header of id and big-endian size. Data never starts
    // before 20, so 0 cannot be mistaken for a found chunk.
    size_t pos = 12;
    while (pos + 8 <= f.size()) {
        uint32_t size = uint32_t(f[pos + 4]) << 24 | f[pos + 5] << 16 | f[pos + 6] << 8 | f[pos + 7];
        if (memcmp(&f[pos], id, 4) == 0) return pos + 8;
        // Skips the header, the data and a pad byte after odd sizes: a chunk of size 5 at 12 moves
        // the walk to 12 + 8 + 5 + 1 = 26. The loop test stops the walk once fewer than 8 bytes
        // remain.
        pos += 8 + size + (size & 1);
    }
    return 0;
}

// Reads a big-endian word; the caller keeps at + 3 inside the vector.
uint32_t be32(const std::vector<uint8_t>& f, size_t at) { return uint32_t(f[at]) << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3]; }
// Writes a big-endian word, the inverse of be32; the tests use it to patch chunk sizes and header
// fields in saved files.
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    f[at] = uint8_t(v >> 24);
    f[at + 1] = uint8_t(v >> 16);
    f[at + 2] = uint8_t(v >> 8);
    f[at + 3] = uint8_t(v);
}

// The name labels failures; make is called twice per round trip so that source and expected
// picture are separate buffers.
struct Kind {
    const char* name;
    std::function<BufferPtr()> make;
};

// Converts a chunky picture to planes, then sets the view mode before KXSUP_SetGfxBufferModeFlags,
// so the flags are derived from the mode just set.
BufferPtr planes(uint32_t w, uint32_t h, uint32_t depth, uint32_t mode) {
    BufferPtr c = makeChunky(w, h, depth, depth * 31 + w);
    BufferPtr p = toPlanes(c.get());
    p->ViewMode = mode;
    KXSUP_SetGfxBufferModeFlags(p.get());
    return p;
}

// Takes and returns ownership, so it can wrap a factory call inline.
BufferPtr withFlags(BufferPtr b, uint32_t flags) {
    KXSUP_AddGfxBufferFlags(b.get(), flags, 1);
    return b;
}

// Depths 1 to 8 give 16 entries, and 16 special kinds follow: 32 kinds, each saved stored and
// deflated.
std::vector<Kind> kinds() {
    std::vector<Kind> k;
    for (uint32_t d = 1; d <= 8; ++d) {
        // d is captured by value; capturing the loop variable by reference would leave every
        // factory with the value it had after the loop.
        k.push_back({"planes", [d] { return planes(13, 5, d, 0); }});
        k.push_back({"chunky8", [d] { return makeChunky(11, 4, d, d); }});
    }
    k.push_back({"HAM6 planes", [] { return planes(17, 3, 6, KXVIEWMODE_HAM); }});
    k.push_back({"HAM8 planes", [] { return planes(17, 3, 8, KXVIEWMODE_HAM | 0x21000); }});
    k.push_back({"EHB planes", [] { return planes(9, 4, 6, KXVIEWMODE_EHB); }});
    k.push_back({"transparent index planes", [] {
                     BufferPtr b = planes(10, 3, 4, 0);
                     addTransparentIndex(b.get(), 5);
                     return b;
                 }});
    k.push_back({"alpha table chunky", [] {
                     BufferPtr b = makeChunky(10, 3, 8, 3);
                     addAlphaTable(b.get());
                     return b;
                 }});
    k.push_back({"transparent index chunky", [] {
                     BufferPtr b = makeChunky(10, 3, 8, 4);
                     addTransparentIndex(b.get(), 200);
                     return b;
                 }});
    k.push_back({"24", [] { return makeChunky(7, 5, 24, 1); }});
    k.push_back({"24 alpha8", [] {
                     BufferPtr b = makeChunky(7, 5, 24, 2);
                     addAlpha8(b.get(), 7);
                     return b;
                 }});
    k.push_back({"48", [] { return makeChunky(6, 5, 48, 3); }});
    k.push_back({"48 alpha16", [] {
                     BufferPtr b = makeChunky(6, 5, 48, 4);
                     addAlpha16(b.get(), 8);
                     return b;
                 }});
    k.push_back({"48 alpha16 marked big-endian", [] {
                     BufferPtr b = makeChunky(6, 5, 48, 5);
                     addAlpha16(b.get(), 9);
                     KXSUP_SetGfxBufferEndianess(b.get(), KXGFXF_MM);
                     return b;
                 }});
    k.push_back({"1x1 24", [] { return makeChunky(1, 1, 24, 6); }});
    // The smallest plane picture, the planar companion of the 1x1 24-bit case.
    k.push_back({"1x1 planes", [] { return planes(1, 1, 1, 0); }});
    k.push_back({"gray flags", [] { return withFlags(makeChunky(5, 5, 8, 7), KXGFXF_GRAY | KXGFXF_SRCLOWDEPTH); }});
    k.push_back({"src8bit flags 48", [] { return withFlags(makeChunky(5, 5, 48, 8), KXGFXF_SRC8BIT); }});
    k.push_back({"alphasrc8bit flags", [] {
                     BufferPtr b = makeChunky(4, 4, 48, 9);
                     addAlpha16(b.get(), 10);
                     // Moved because withFlags takes the pointer by value.
                     return withFlags(std::move(b), KXGFXF_ALPHASRC8BIT);
                 }});
    return k;
}

}  // namespace

TEST(RGFX, EveryBufferKindRoundTripsStoredAndDeflated) {
    // n gives each of the 64 saves its own file name.
    int n = 0;
    for (const Kind& kind : kinds()) {
        for (uint32_t sub : {0u, 1u}) {
            BufferPtr src = kind.make();
            // A fresh picture from the same factory, so the comparison does not depend on src
            // being left unchanged by the save.
            BufferPtr expect = kind.make();
            std::string path = tempPath("kind" + std::to_string(n++) + ".rgx");
            kxoRGFX w(nullptr);
            // Subformat 0 writes a stored body and 1 a deflated one, as the labels at the
            // comparison show.
            ASSERT_EQ(saveWith(&w, src.get(), path, sub), KXERR_NONE) << kind.name;
            BufferPtr back;
            kxoRGFX r(nullptr);
            r.SetReadName(path.c_str());
            ASSERT_EQ(r.Load(), KXERR_NONE) << kind.name;
            // Only SubFormat is read from the special info here, and it must match the subtype the
            // file was saved with.
            r.SetLoadMeta(1);
            EXPECT_EQ(r.GetSpecialInfo()->SubFormat, sub);
            KX_GfxBuffer* b = nullptr;
            // The reader hands the buffer out and back takes ownership, so it is freed at the end
            // of each pass.
            r.DetachGfxBuffer(&b);
            back.reset(b);
            expectSamePicture(expect.get(), back.get(), std::string(kind.name) + (sub ? " deflated" : " stored"));
        }
    }
}

namespace {
// A record with every field set (an empty author text among them).
struct FullRecord {
    // Made by the test helper from a list of record number and text pairs.
    std::vector<uint8_t> iptc = KXT_IptcBlock({{5, ""}});  // an empty object name
    uint8_t exif[7] = {'E', 'x', 'i', 'f', 0, 0, 1};
    uint8_t icc[5] = {1, 2, 3, 4, 5};
    // Each array is just long enough for its text and terminator; auth holds only the terminator,
    // so an empty text is written.
    char anno[7] = "a note", auth[1] = "", copy[3] = "me", name[4] = "pic", iccName[10] = "Profile X";
    char more[4][24] = {"first", "GPS 48.1484N 11.5753W", "third", "fourth"};
    char compression[9] = "TIFF:LZW";
    // The sizes given below leave out the terminators, so only the visible text forms each XMP
    // block.
    char xmp0[5] = "<x/>", xmp1[8] = "<x:y/>";
    // Zeroed so that every field the constructor does not set reads as null or 0.
    KXOSpecialInfo info = {};
    // Every pointer points into this object's own arrays, so a copy or move of FullRecord would
    // keep pointing into the original.
    FullRecord() {
        info.Version = 1;
        info.Anno = anno;
        info.Auth = auth;
        info.Copy = copy;
        info.Name = name;
        info.More1 = more[0];
        info.More2 = more[1];
        info.More3 = more[2];
        info.More4 = more[3];
        info.Exif = exif;
        info.ExifSize = sizeof(exif);
        info.Iptc = iptc.data();
        info.IptcSize = uint32_t(iptc.size());
        info.Xmp0 = reinterpret_cast<uint8_t*>(xmp0);
        info.Xmp0Size = 4;
        info.Xmp1 = reinterpret_cast<uint8_t*>(xmp1);
        info.Xmp1Size = 6;
        info.IccName = iccName;
        info.IccData = icc;
        info.IccSize = sizeof(icc);
        info.IccType = 3;
        info.SRGBIntent = 2;
        info.Compression = compression;
        info.Orientation = 8;
    }
};
}  // namespace

// Every field of the record comes back, stored and deflated: the shared
// metadata chunks and RGFX's own for the rest (further texts, compression
// text, orientation, profile type, sRGB intent).
TEST(RGFX, MetadataChunksRoundTrip) {
    BufferPtr src = makeChunky(3, 3, 24, 1);
    FullRecord full;
    const KXOSpecialInfo& info = full.info;
    for (uint32_t sub : {0u, 1u}) {
        SCOPED_TRACE(sub);
        // Both passes reuse one path; the second save replaces the first file.
        std::string path = tempPath("meta.rgx");
        kxoRGFX w(nullptr);
        ASSERT_EQ(saveWith(&w, src.get(), path, sub, &full.info), KXERR_NONE);

        kxoRGFX r(nullptr);
        // Metadata reading is switched on before Load so the reader fills the special info from
        // the file's chunks.
        r.SetLoadMeta(1);
        r.SetReadName(path.c_str());
        ASSERT_EQ(r.Load(), KXERR_NONE);
        KXOSpecialInfo* got = r.GetSpecialInfo();
        ASSERT_NE(got, nullptr);
        // Each pair is the text read back and the text written; the empty author text is among
        // them.
        const std::pair<const char*, const char*> texts[] = {
            {got->Anno, info.Anno},   {got->Auth, info.Auth},   {got->Copy, info.Copy},       {got->Name, info.Name},
            {got->More1, info.More1}, {got->More2, info.More2}, {got->More3, info.More3},     {got->More4, info.More4},
            {got->IccName, info.IccName}, {got->Compression, info.Compression}};
        for (auto [back, want] : texts) {
            ASSERT_NE(back, nullptr) << want;  // an empty text chunk gives an empty text
            EXPECT_STREQ(back, want);
        }
        // Each block is checked by size first, then by content.
        const std::tuple<const uint8_t*, uint32_t, const uint8_t*, uint32_t> blocks[] = {
            {got->Exif, got->ExifSize, info.Exif, info.ExifSize},     {got->Iptc, got->IptcSize, info.Iptc, info.IptcSize},
            {got->Xmp0, got->Xmp0Size, info.Xmp0, info.Xmp0Size},     {got->Xmp1, got->Xmp1Size, info.Xmp1, info.Xmp1Size},
            {got->IccData, got->IccSize, info.IccData, info.IccSize}};
        for (auto [back, size, want, wantSize] : blocks) {
            // A size mismatch stops the pass before memcmp could read past the shorter block.
            ASSERT_EQ(size, wantSize);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(0, memcmp(back, want, size));
        }
        // 8, 3 and 2 are the values FullRecord's constructor stores.
        EXPECT_EQ(got->Orientation, 8u);
        EXPECT_EQ(got->IccType, 3u);
        EXPECT_EQ(got->SRGBIntent, 2u);
        EXPECT_EQ(got->SubFormat, sub);  // the file's own subtype
    }
}

// RGFX's own chunks are plain chunks between the shared set and RBOD, which
// stays last: a reader that does not know them skips them. A file without
// them (an earlier build's) reads with those fields empty, and a short
// RINF gives the words it holds.
TEST(RGFX, OwnMetadataChunksSitBeforeTheBody) {
    BufferPtr src = makeChunky(2, 2, 8, 3);
    FullRecord full;
    kxoRGFX w(nullptr);
    ASSERT_EQ(saveWith(&w, src.get(), tempPath("own.rgx"), 0, &full.info), KXERR_NONE);
    std::vector<uint8_t> f = KXT_ReadBytes(tempPath("own.rgx"));
    // Both are data offsets; 0 means the chunk is absent.
    const size_t body = findChunk(f, "RBOD"), rinf = findChunk(f, "RINF");
    ASSERT_NE(rinf, 0u);
    // Each RGFX-only chunk must follow ICCP, the shared set's chunk tested here, and precede RBOD.
    for (const char* id : {"MOR1", "MOR2", "MOR3", "MOR4", "CMPR"}) {
        EXPECT_GT(findChunk(f, id), findChunk(f, "ICCP")) << id;
        EXPECT_LT(findChunk(f, id), body) << id;
    }
    EXPECT_LT(rinf, body);
    // The word just before the body data is RBOD's size; data plus pad ending exactly at the
    // file's end proves RBOD is the last chunk.
    EXPECT_EQ(body + be32(f, body - 4) + (be32(f, body - 4) & 1), f.size());
    // The FORM size at offset 4 counts everything after the 8-byte FORM header.
    EXPECT_EQ(be32(f, 4), f.size() - 8);  // the FORM size counts them

    // RINF cut to one word: the orientation alone.
    std::vector<uint8_t> shortRinf = f;
    // RINF's size becomes 4, so only its first word remains RINF's.
    put32(shortRinf, rinf - 4, 4);
    // The 8 bytes after the kept word become a JUNK header; with size 0 the walk resumes right
    // after them.
    memcpy(&shortRinf[rinf + 4], "JUNK", 4);  // RINF's rest becomes a chunk of its own
    put32(shortRinf, rinf + 8, 0);
    {
        kxoRGFX r(nullptr);
        r.SetLoadMeta(1);
        std::string path = tempPath("short_rinf.rgx");
        KXT_WriteBytes(path, shortRinf);
        r.SetReadName(path.c_str());
        ASSERT_EQ(r.Load(), KXERR_NONE);
        // The first word of RINF is the orientation; the profile type and sRGB intent, now outside
        // the chunk, read as 0.
        EXPECT_EQ(r.GetSpecialInfo()->Orientation, 8u);
        EXPECT_EQ(r.GetSpecialInfo()->IccType, 0u);
        EXPECT_EQ(r.GetSpecialInfo()->SRGBIntent, 0u);
    }
    // Without RGFX's own chunks (renamed to ones nobody reads).
    std::vector<uint8_t> plain = f;
    // Changes the first byte of each chunk id, 8 bytes before its data, so the reader meets an
    // unknown id. Offsets come from f, which stays unchanged.
    for (const char* id : {"MOR1", "MOR2", "MOR3", "MOR4", "CMPR", "RINF"}) plain[findChunk(f, id) - 8] = 'x';
    kxoRGFX r(nullptr);
    r.SetLoadMeta(1);
    std::string path = tempPath("plain.rgx");
    KXT_WriteBytes(path, plain);
    r.SetReadName(path.c_str());
    ASSERT_EQ(r.Load(), KXERR_NONE);
    KXOSpecialInfo* got = r.GetSpecialInfo();
    // The annotation sits in a shared chunk, so it still reads back.
    EXPECT_STREQ(got->Anno, "a note");
    // An absent chunk leaves the field null, unlike an empty chunk, which gives an empty text.
    EXPECT_EQ(got->More2, nullptr);
    EXPECT_EQ(got->Compression, nullptr);
    EXPECT_EQ(got->Orientation, 0u);
}

// A body of several slices reports its progress as it is packed, written,
// read and unpacked: rising, ending at 100.
TEST(RGFX, BigBodiesReportProgress) {
    // 1500 × 1000 pixels × 3 bytes = 4,500,000 bytes.
    BufferPtr src = makeChunky(1500, 1000, 24, 5);  // 4.5 MB, beyond one slice
    for (uint32_t sub : {0u, 1u}) {
        SCOPED_TRACE(sub);
        // The hook captures nothing, so the list it fills is static and outlives each pass.
        static std::vector<uint32_t> reports;
        auto hook = [](KXProgress* p, uintptr_t) { reports.push_back(p->Percent); };
        auto check = [](const char* what) {
            // An ASSERT here returns only from this lambda; the test goes on after a failed check.
            ASSERT_GE(reports.size(), 2u) << what;
            for (size_t i = 1; i < reports.size(); ++i) EXPECT_LE(reports[i - 1], reports[i]) << what;
            EXPECT_EQ(reports.back(), 100u) << what;
            // At least one report below 100 shows progress came before the end, not as a single
            // final report.
            EXPECT_LT(reports.front(), 100u) << what;
        };
        std::string path = tempPath("big.rgx");
        // Cleared before save and before load, so each is judged on its own reports.
        reports.clear();
        kxoRGFX w(nullptr);
        w.SetProgress(hook, 0);
        ASSERT_EQ(saveWith(&w, src.get(), path, sub), KXERR_NONE);
        check("save");
        reports.clear();
        kxoRGFX r(nullptr);
        r.SetProgress(hook, 0);
        r.SetReadName(path.c_str());
        ASSERT_EQ(r.Load(), KXERR_NONE);
        check("load");
        KX_GfxBuffer* b = nullptr;
        r.DetachGfxBuffer(&b);
        BufferPtr back(b);
        expectSamePicture(src.get(), back.get(), "big");
    }
}

// A single pixel once failed to pack ("no room"); now it packs, and the
// stream is whole for an inflater that is not ours.
// The three streams are inflated in one run of python3.
TEST(RGFX, TinyPicturesDeflateAndInflateIndependently) {
    const uint32_t depths[] = {24u, 8u, 48u};
    std::vector<std::vector<uint8_t>> files, streams;
    std::vector<size_t> bodies;
    for (uint32_t depth : depths) {
        // A 1x1 picture gives the smallest body for each depth.
        BufferPtr src = makeChunky(1, 1, depth, depth);
        std::string path = tempPath("tiny" + std::to_string(depth) + ".rgx");
        kxoRGFX w(nullptr);
        ASSERT_EQ(saveWith(&w, src.get(), path, 1), KXERR_NONE);
        files.push_back(KXT_ReadBytes(path));
        const std::vector<uint8_t>& f = files.back();
        size_t body = findChunk(f, "RBOD");
        ASSERT_NE(body, 0u);
        // RBOD's data is a 4-byte unpacked length followed by the deflate stream, so the stream
        // runs from body + 4 to body + size.
        uint32_t size = be32(f, body - 4);
        bodies.push_back(body);
        streams.emplace_back(f.begin() + (long)body + 4, f.begin() + (long)body + size);
    }
    std::vector<std::vector<uint8_t>> inflatedAll;
    // All streams go to one helper call; ok and inflatedAll hold one entry per stream, in the same
    // order.
    const std::vector<bool> ok = pythonInflateEach(streams, &inflatedAll);
    for (size_t k = 0; k < std::size(depths); ++k) {
        const uint32_t depth = depths[k];
        const std::vector<uint8_t>& f = files[k];
        const size_t body = bodies[k];
        BufferPtr expect = makeChunky(1, 1, depth, depth);
        // The same name as in the first loop, so the file written there is loaded here.
        std::string path = tempPath("tiny" + std::to_string(depth) + ".rgx");
        const std::vector<uint8_t>& inflated = inflatedAll[k];
        EXPECT_TRUE(ok[k]) << "python3's zlib does not inflate the " << depth << "-bit stream";
        // The unpacked length stored at the start of RBOD must equal what the outside inflater
        // produced, and also the picture's byte count.
        EXPECT_EQ(inflated.size(), be32(f, body));
        EXPECT_EQ(inflated.size(), imageBytes(expect.get()));
        BufferPtr back;
        ASSERT_EQ(loadFile<kxoRGFX>(path, &back), KXERR_NONE);
        expectSamePicture(expect.get(), back.get(), "tiny");
    }
}

// The deflate keys: level and strategy clamped as documented (a level
// outside 0-9, negative or past 32 bits included, gives 6; text that is no
// whole number the default; strategy 4 is zlib's fixed codes). The output room grew from 2n to
// deflate's bound; streams that fitted before must come out byte for byte
// as they did.
TEST(RGFX, DeflatedBodiesFollowTheKeys) {
    struct Case {
        const char* level;     // Z_COMPRESSION, or null
        const char* strategy;  // Z_STRATEGY, or null
        int wantLevel, wantStrategy;
    } cases[] = {
        {"0", nullptr, 0, 0},         {"6", nullptr, 6, 0},        {"9", nullptr, 9, 0},         {"12", nullptr, 6, 0},
        {"-1", nullptr, 6, 0},        {"4294967301", nullptr, 6, 0}, {nullptr, "4", 6, Z_FIXED}, {nullptr, "2", 6, Z_HUFFMAN_ONLY},
        {nullptr, "3", 6, Z_RLE},     {"1", "1", 1, Z_FILTERED},   {"abc", "-2", 6, 0},          {"0x", "2x", 6, 0},
        {" 0 ", " 4", 0, Z_FIXED},    {"", "", 6, 0},
    };
    BufferPtr src = makeChunky(40, 30, 24, 1);
    // Zeroing every fifth byte gives deflate repeats to find.
    for (uint32_t i = 0; i < src->BufferSize; i += 5) src->Data[i] = 0;  // some redundancy
    std::vector<uint8_t> raw(src->Data, src->Data + src->BufferSize);
    // Window bits 15, which selects zlib's wrapped format, and memory level 9 must match the
    // writer's settings, or a byte-for-byte match would fail.
    auto reference = [&](int level, int strategy) {
        z_stream zs = {};
        EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, 15, 9, strategy), Z_OK);
        // Output room of twice the input, the room these streams had to fit.
        std::vector<uint8_t> ref(raw.size() * 2);
        zs.next_in = raw.data();
        zs.avail_in = uInt(raw.size());
        zs.next_out = ref.data();
        zs.avail_out = uInt(ref.size());
        EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
        // Trimmed to the bytes deflate actually wrote.
        ref.resize(zs.total_out);
        deflateEnd(&zs);
        return ref;
    };
    const std::vector<uint8_t> plain6 = reference(6, 0);
    // Checks that strategy changes the stream for this data; if it did not, the strategy cases
    // would pass whatever the writer did.
    EXPECT_NE(reference(6, Z_HUFFMAN_ONLY), plain6);  // the strategy shows in the stream
    EXPECT_NE(reference(6, Z_FIXED), plain6);
    int n = 0;
    for (const Case& c : cases) {
        std::string what = std::string("level ") + (c.level ? c.level : "-") + " strategy " + (c.strategy ? c.strategy : "-");
        std::string path = tempPath("keys" + std::to_string(n++) + ".rgx");
        kxoRGFX w(nullptr);
        Settings s(&w);
        if (c.level) s.set("Z_COMPRESSION", c.level);
        if (c.strategy) s.set("Z_STRATEGY", c.strategy);
        // The keys reach the writer only through this local configuration.
        w.SetLocalConfig(s.cfg.GetPadList());
        ASSERT_EQ(saveWith(&w, src.get(), path, 1), KXERR_NONE) << what;
        std::vector<uint8_t> f = KXT_ReadBytes(path);
        size_t body = findChunk(f, "RBOD");
        // The stream alone, without the 4-byte length word at the start of RBOD.
        std::vector<uint8_t> got(f.begin() + (long)body + 4, f.begin() + (long)body + be32(f, body - 4));
        EXPECT_EQ(got, reference(c.wantLevel, c.wantStrategy)) << what;
    }
}

TEST(RGFX, SaveChunkyKeyConvertsPlanesWhateverItsValue) {
    BufferPtr src = planes(12, 4, 5, 0);
    std::string path = tempPath("chunky.rgx");
    kxoRGFX w(nullptr);
    Settings s(&w);
    // Even "NO" yields a one-plane file, as the test name says.
    s.set("SAVE_CHUNKY", "NO");
    w.SetLocalConfig(s.cfg.GetPadList());
    ASSERT_EQ(saveWith(&w, src.get(), path, 0), KXERR_NONE);
    BufferPtr back;
    ASSERT_EQ(loadFile<kxoRGFX>(path, &back), KXERR_NONE);
    EXPECT_EQ(back->Type, (uint32_t)ONEPLANE);
    KX_GfxBuffer* expect = nullptr;
    // An independent plane-to-chunky conversion serves as the expected data: 12 × 4 pixels at one
    // byte each.
    ASSERT_EQ(KXSUP_BitPlaneToOnePlane8(src.get(), &expect), KXERR_NONE);
    EXPECT_EQ(0, memcmp(expect->Data, back->Data, 12 * 4));
    // The conversion returned a raw buffer, so it is freed here.
    KXSUP_FreeGfxBuffer(expect);
}

TEST(RGFX, FileLayoutOf48BitWithAlpha) {
    BufferPtr src = makeChunky(3, 2, 48, 1);
    addAlpha16(src.get(), 2);
    std::string path = tempPath("layout48.rgx");
    kxoRGFX w(nullptr);
    ASSERT_EQ(saveWith(&w, src.get(), path, 0), KXERR_NONE);
    std::vector<uint8_t> f = KXT_ReadBytes(path);
    size_t h = findChunk(f, "RGHD");
    // Pixel bits at +28: 64 = 48 colour bits + 16 alpha bits.
    EXPECT_EQ(be32(f, h + 28), 64u);
    EXPECT_EQ(be32(f, h + 32), 24u);
    EXPECT_EQ(be32(f, h + 48), 0x40000080u);
    // Every chunk and pad byte after the first 8 bytes.
    EXPECT_EQ(be32(f, 4), f.size() - 8);  // FORM size counts every chunk and pad
    BufferPtr back;
    ASSERT_EQ(loadFile<kxoRGFX>(path, &back), KXERR_NONE);
    // The 48-bit data comes back marked little-endian.
    EXPECT_EQ(KXSUP_GetGfxBufferEndianess(back.get()), (uint32_t)KXENDIAN_LITTLE);
    EXPECT_EQ(back->AlphaType, (uint32_t)KXALPHA_CHANNEL16);
}

// Damaged files, each made from a valid one.
TEST(RGFX, DamagedFilesFailWithTheirCodes) {
    BufferPtr src = makeChunky(8, 6, 24, 1);
    // The same picture stored (subtype 0) and deflated (subtype 1), each the base of the damaged
    // variants.
    const std::vector<uint8_t> plain = savedBytes<kxoRGFX>(src.get(), "good.rgx", 0), packed = savedBytes<kxoRGFX>(src.get(), "goodz.rgx", 1);
    ASSERT_FALSE(plain.empty() || packed.empty());
    // hd is taken from the stored file and also used on the deflated one, which needs RGHD at the
    // same offset in both.
    const size_t hd = findChunk(plain, "RGHD"), bd = findChunk(plain, "RBOD"), bdz = findChunk(packed, "RBOD");
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
        uint32_t code;
    } cases[] = {
        {"not a FORM", [&] { auto f = plain; f[0] = 'X'; return f; }, KXERR_IFFPARSE},
        {"body shorter than the image", [&] {
             auto f = plain;
             // An 8 × 6 picture at 3 bytes per pixel needs 144 bytes; the body now claims and
             // holds 141.
             put32(f, bd - 4, 8 * 6 * 3 - 3);
             f.resize(bd + 8 * 6 * 3 - 3);
             return f;
         }, KXERR_EOF},
        {"body chunk larger than the file", [&] { auto f = plain; put32(f, bd - 4, 0x7FFFFFF0); return f; }, KXERR_EOF},
        {"unpacked length differs from the image", [&] { auto f = packed; put32(f, bdz, 8 * 6 * 3 + 1); return f; }, KXERR_FILEREQUIREMENTS},
        {"unpacked length far beyond the stream", [&] {
             auto f = packed;
             // 0x7000 = 28672 pixels wide, so the image needs 28672 × 6 × 3 = 516,096 bytes, far
             // more than the stream unpacks to.
             put32(f, hd + 8, 0x7000);  // width: the image now needs far more than the stream holds
             put32(f, bdz, 0x7000 * 6 * 3);
             return f;
         }, KXERR_DECODE},
        {"broken deflate stream", [&] { auto f = packed; f[bdz + 4] ^= 0xFF; f[bdz + 5] ^= 0xFF; return f; }, KXERR_DECODE},
        {"pixel bits 40 for depth 24", [&] { auto f = plain; put32(f, hd + 28, 40); return f; }, KXERR_FILEREQUIREMENTS},
        {"compression 1", [&] { auto f = plain; put32(f, hd + 36, 1); return f; }, KXERR_FILEREQUIREMENTS},
        {"pixel format not in the table", [&] { auto f = plain; put32(f, hd + 48, 3); return f; }, KXERR_FILEREQUIREMENTS},
        {"layout of another depth", [&] { auto f = plain; put32(f, hd + 48, 0x40); return f; }, KXERR_FILEREQUIREMENTS},
        {"header chunk shorter than its record", [&] { auto f = plain; put32(f, hd - 4, 20); return f; }, KXERR_EOF},
        {"no body", [&] { auto f = plain; memcpy(&f[bd - 8], "XBOD", 4); return f; }, KXERR_NOVIEWABLEDATA},
        {"XPK body", [&] { auto f = plain; memcpy(&f[bd], "xPk", 3); return f; }, KXERR_NOTSUPPORTED},
        {"XPK body shorter than the image", [&] {
             // The body is too short for the image, yet the XPK marker is still reported as not
             // supported, so that check comes before the length check.
             auto f = plain;
             put32(f, bd - 4, 12);
             f.resize(bd + 12);
             memcpy(&f[bd], "XPKFNUKE", 8);
             return f;
         }, KXERR_NOTSUPPORTED},
    };
    for (const Case& c : cases) {
        BufferPtr b;
        // Each variant is loaded from memory under the same name; only the error code is compared.
        EXPECT_EQ(loadBytes<kxoRGFX>(c.make(), "damaged.rgx", &b), c.code) << c.name;
    }
    // Pixel bits 32 are within range for depth 24.
    auto f = plain;
    put32(f, hd + 28, 32);
    BufferPtr b;
    EXPECT_EQ(loadBytes<kxoRGFX>(f, "bits32.rgx", &b), KXERR_NONE);
}

// Transparency of palette images as the reader rebuilds it from the RCOL
// flag and index and the RTRN table word.
TEST(RGFX, PaletteTransparencyFromRcolAndRtrn) {
    BufferPtr src = makeChunky(4, 2, 8, 1);
    addAlphaTable(src.get());
    // A copy of the 256-entry alpha table, taken before the save.
    const std::vector<uint8_t> table(KXSUP_AlphaBytes(src.get()), KXSUP_AlphaBytes(src.get()) + 256);
    std::string good = tempPath("table.rgx");
    kxoRGFX w(nullptr);
    ASSERT_EQ(saveWith(&w, src.get(), good, 0), KXERR_NONE);
    const std::vector<uint8_t> plain = KXT_ReadBytes(good);
    const size_t col = findChunk(plain, "RCOL"), trn = findChunk(plain, "RTRN");
    ASSERT_NE(trn, 0u);
    struct Case {
        const char* name;
        uint32_t flag, rtrnWord;
        uint32_t wantType;
        bool inverted;
    } cases[] = {
        {"table only", 0, 0x40000000, KXALPHA_MULTICOLOR, false},
        {"transparent colour and table: the table wins", 1, 0x40000000, KXALPHA_MULTICOLOR, false},
        {"inverted table", 0, 0x80000000, KXALPHA_MULTICOLOR, true},
        {"table word without its bits", 1, 0, KXALPHA_SINGLECOLOR, false},
        {"no table word, no flag", 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        auto f = plain;
        // RCOL holds a flag word and then the transparent index; RTRN's first word carries the
        // table bits.
        put32(f, col, c.flag);
        put32(f, col + 4, 7);
        put32(f, trn, c.rtrnWord);
        std::string path = tempPath("trans.rgx");
        KXT_WriteBytes(path, f);
        BufferPtr b;
        ASSERT_EQ(loadFile<kxoRGFX>(path, &b), KXERR_NONE) << c.name;
        // AlphaType is read only when the buffer's Version is 3 or more, and counts as 0
        // otherwise.
        EXPECT_EQ(b->Version >= 3 ? b->AlphaType : 0u, c.wantType) << c.name;
        if (c.wantType == KXALPHA_SINGLECOLOR) {
            // With the table bits cleared, the RCOL flag makes index 7 the one transparent colour.
            EXPECT_EQ(KXSUP_AlphaIndex(b.get()), 7u) << c.name;
        }
        if (c.wantType == KXALPHA_MULTICOLOR) {
            const uint8_t* got = KXSUP_AlphaBytes(b.get());
            // With 0x80000000 each entry comes back as 255 minus the saved value, e.g. 255 - 200 =
            // 55.
            for (int i = 0; i < 256; ++i) ASSERT_EQ(got[i], c.inverted ? 255 - table[i] : table[i]) << c.name << " entry " << i;
        }
    }
}

TEST(RGFX, SaveRefusalsLeaveTheOldFile) {
    std::string path = tempPath("keep.rgx");
    KXT_WriteBytes(path, {'o', 'l', 'd'});
    BufferPtr bad = makeChunky(4, 4, 24, 1);
    // A 16-bit colour depth is refused by the writer.
    bad->ColorDepth = 16;
    kxoRGFX w(nullptr);
    EXPECT_EQ(saveWith(&w, bad.get(), path, 1), KXERR_NOTSUPPORTED);
    kxoRGFX w2(nullptr);
    // A save with nothing set is refused the same way.
    EXPECT_EQ(w2.Save(), KXERR_NOTSUPPORTED);
    BufferPtr ok = makeChunky(4, 4, 24, 1);
    kxoRGFX w3(nullptr);
    // A path in a missing directory gives NODESTFILE.
    EXPECT_EQ(saveWith(&w3, ok.get(), tempPath("nodir/x.rgx"), 0), KXERR_NODESTFILE);
    // After both refusals the old three bytes are still in place.
    EXPECT_EQ(KXT_ReadBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    kxoRGFX w4(nullptr);
    w4.SetIOMode(KXIO_CLIPBOARD);
    // Clipboard mode fails with NOCLIPBOARD, and the file at path stays unchanged.
    EXPECT_EQ(saveWith(&w4, ok.get(), path, 0), KXERR_NOCLIPBOARD);
    EXPECT_EQ(KXT_ReadBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

TEST(RGFX, RecognisesOnlyItsForm) {
    std::string path = tempPath("rec.rgx");
    BufferPtr src = makeChunky(2, 2, 8, 1);
    kxoRGFX w(nullptr);
    ASSERT_EQ(saveWith(&w, src.get(), path, 0), KXERR_NONE);
    kxoRGFX r(nullptr);
    FILE* f = fopen(path.c_str(), "rb");
    // The file is recognised only in file mode, and both checks leave the stream at offset 0, so a
    // later read starts from the FORM header.
    EXPECT_EQ(r.CheckFile(f, path.c_str(), KXIO_FILE), 1u);
    EXPECT_EQ(r.CheckFile(f, path.c_str(), KXIO_CLIPBOARD), 0u);
    EXPECT_EQ(ftell(f), 0);
    fclose(f);
    // A valid FORM of another type, which must not be taken as RGFX.
    KXT_WriteBytes(tempPath("ilbm.iff"), {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'I', 'L', 'B', 'M'});
    f = fopen(tempPath("ilbm.iff").c_str(), "rb");
    EXPECT_EQ(r.CheckFile(f, "x", KXIO_FILE), 0u);
    fclose(f);
}

TEST(RGFX, TruncatedAndFlippedFilesFailCleanly) {
    BufferPtr src = makeChunky(9, 7, 24, 1);
    addAlpha8(src.get(), 3);
    FullRecord full;
    for (uint32_t sub : {0u, 1u}) {
        std::string path = tempPath("robust.rgx");
        kxoRGFX w(nullptr);
        // The deflated file carries every metadata chunk too.
        ASSERT_EQ(saveWith(&w, src.get(), path, sub, sub ? &full.info : nullptr), KXERR_NONE);
        robustnessRun(KXT_ReadBytes(path), "robust_try.rgx", "kxoRGFX");
    }
}

// The stored fixtures (written by an earlier build) still load.
TEST(RGFX, FixturesOfEarlierBuildsLoad) {
    // Each picture exists stored and deflated, the second marked "_zip".
    for (const char* name : {"planes5", "planes5_zip", "rgb_alpha", "rgb_alpha_zip", "rgb48_alpha", "rgb48_alpha_zip", "table8", "table8_zip"}) {
        BufferPtr b;
        EXPECT_EQ(loadFile<kxoRGFX>(std::string(KX_SOURCE_DIR) + "/tests/fixtures/iff/rgfx/" + name + ".rgx", &b), KXERR_NONE) << name;
    }
}
