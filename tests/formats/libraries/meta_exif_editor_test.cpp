// The in-place EXIF editor on a block with every directory it knows (the
// first, EXIF, interoperability, GPS and the thumbnail's), a Canon-style
// maker note whose offsets count from the TIFF header, and a thumbnail, in
// both byte orders: each edit changes only its own entry, directory and
// pointer; every other byte keeps its value and offset, an old value is
// zeroed, a directory that gains an entry moves behind the block with its
// pointer following it, and libexif reads every other entry as before.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/memory.h"
#include "core/meta/exif_access.h"
#include "core/meta/exif_edit.h"
#include "core/meta/texts.h"
#include "meta_exif_helpers.h"

namespace {

using namespace exiftest;

// Where the parts of the block lie (offsets from the TIFF header).
struct Layout {
    std::vector<uint8_t> block;
    size_t dirs[5] = {};        // by libexif index
    size_t description = 0, artist = 0;  // the texts' values
    size_t note = 0, noteEnd = 0, thumb = 0, thumbEnd = 0;
};

size_t DirectoryExtent(const Layout& l, int dir, bool big) {
    const uint8_t* p = l.block.data() + 6 + l.dirs[dir];
    const size_t count = big ? p[0] << 8 | p[1] : p[1] << 8 | p[0];
    return 2 + 12 * count + 4;
}

// Where a directory lies in a block, following the pointers to it.
size_t DirectoryAt(const std::vector<uint8_t>& block, uint32_t dir, bool big) {
    const uint8_t* t = block.data() + 6;
    auto u16 = [&](size_t at) { return (size_t)(big ? t[at] << 8 | t[at + 1] : t[at + 1] << 8 | t[at]); };
    auto u32 = [&](size_t at) { return big ? (size_t)t[at] << 24 | (size_t)t[at + 1] << 16 | u16(at + 2) : (size_t)u16(at + 2) << 16 | u16(at); };
    auto pointer = [&](size_t at, uint16_t tag) -> size_t {
        for (size_t i = 0, n = u16(at); i < n; ++i)
            if (u16(at + 2 + 12 * i) == tag) return u32(at + 2 + 12 * i + 8);
        return 0;
    };
    const size_t ifd0 = u32(4);
    switch (dir) {
    case KXEXIF_IFD0: return ifd0;
    case KXEXIF_IFD1: return u32(ifd0 + 2 + 12 * u16(ifd0));
    case KXEXIF_EXIF: return pointer(ifd0, 34665);
    case KXEXIF_GPS: return pointer(ifd0, 34853);
    default: return pointer(pointer(ifd0, 34665), 40965);
    }
}

Layout FullBlock(bool big) {
    Layout l;
    TiffBytes t{big, {}};
    t.b = big ? std::vector<uint8_t>{'M', 'M', 0, 42} : std::vector<uint8_t>{'I', 'I', 42, 0};
    t.u32(8);
    l.dirs[KXEXIF_IFD0] = t.b.size();
    const auto ifd0 = PutDirectory(t, {{271, 2, 6, Ascii("Canon")},
                                       {270, 2, 16, Ascii("Old description")},
                                       {274, 3, 1, t.shorts({1})},
                                       {315, 2, 11, Ascii("Old artist")},
                                       {34665, 4, 1, {0, 0, 0, 0}},
                                       {34853, 4, 1, {0, 0, 0, 0}}});
    auto at = [&](size_t field) { return (size_t)(big ? t.b[field] << 24 | t.b[field + 1] << 16 | t.b[field + 2] << 8 | t.b[field + 3]
                                                      : t.b[field + 3] << 24 | t.b[field + 2] << 16 | t.b[field + 1] << 8 | t.b[field]); };
    l.description = at(ifd0[1]);
    l.artist = at(ifd0[3]);
    if (t.b.size() & 1) t.b.push_back(0);
    l.dirs[KXEXIF_EXIF] = t.b.size();
    t.set32(ifd0[4], (uint32_t)t.b.size());
    const auto exif = PutDirectory(t, {{36864, 7, 4, {'0', '2', '2', '0'}}, {37500, 7, 4, {0, 0, 0, 0}}, {40965, 4, 1, {0, 0, 0, 0}}});
    if (t.b.size() & 1) t.b.push_back(0);
    l.dirs[KXEXIF_INTEROP] = t.b.size();
    t.set32(exif[2], (uint32_t)t.b.size());
    PutDirectory(t, {{1, 2, 4, Ascii("R98")}});
    l.dirs[KXEXIF_GPS] = t.b.size();
    t.set32(ifd0[5], (uint32_t)t.b.size());
    PutDirectory(t, {{0, 1, 4, {2, 2, 0, 0}}, {1, 2, 2, Ascii("N")}});
    // The maker note, little-endian as Canon writes it.
    l.note = t.b.size();
    t.big = false;
    PutDirectory(t, {{0x0001, 3, 8, t.shorts({16, 2, 0, 5, 1, 0, 4, 1})}, {0x0006, 2, 16, Ascii("IMG:KAXON5 JPEG")}});
    t.big = big;
    l.noteEnd = t.b.size();
    t.set32(exif[1] - 4, (uint32_t)(l.noteEnd - l.note));
    t.set32(exif[1], (uint32_t)l.note);
    // The thumbnail's directory, and the thumbnail at the end.
    if (t.b.size() & 1) t.b.push_back(0);
    l.dirs[KXEXIF_IFD1] = t.b.size();
    t.set32(l.dirs[KXEXIF_IFD0] + 2 + 12 * 6, (uint32_t)t.b.size());
    const auto ifd1 = PutDirectory(t, {{259, 3, 1, t.shorts({6})}, {513, 4, 1, {0, 0, 0, 0}}, {514, 4, 1, {0, 0, 0, 0}}});
    l.thumb = t.b.size();
    for (uint8_t v : {0xFF, 0xD8, 0xFF, 0xDB, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xD9}) t.b.push_back(v);
    l.thumbEnd = t.b.size();
    t.set32(ifd1[1], (uint32_t)l.thumb);
    t.set32(ifd1[2], (uint32_t)(l.thumbEnd - l.thumb));
    l.block = {'E', 'x', 'i', 'f', 0, 0};
    l.block.insert(l.block.end(), t.b.begin(), t.b.end());
    return l;
}

// Every entry libexif reads, by directory and tag: format, count, bytes;
// the thumbnail as directory -1 (the pointers are no entries to libexif).
using Entries = std::map<std::pair<int, int>, std::vector<uint8_t>>;
Entries ReadEntries(const std::vector<uint8_t>& block) {
    Entries out;
    uint32_t err = 0;
    ExifHandle* h = EXIF_OpenBuf(block.data(), (uint32_t)block.size(), &err);
    EXPECT_NE(h, nullptr);
    if (!h) return out;
    if (h->Data->data) out[{-1, 0}] = std::vector<uint8_t>(h->Data->data, h->Data->data + h->Data->size);
    for (int i = 0; i < EXIF_IFD_COUNT; ++i) {
        ExifContent* c = h->Data->ifd[i];
        for (unsigned k = 0; c && k < c->count; ++k) {
            const ExifEntry* e = c->entries[k];
            std::vector<uint8_t> v = {(uint8_t)e->format, (uint8_t)e->components};
            if (e->data) v.insert(v.end(), e->data, e->data + e->size);
            out[{i, (int)e->tag}] = v;
        }
    }
    EXIF_Close(h);
    return out;
}

TEST(MetaExifEditor, EditsChangeOnlyTheirOwnEntries) {
    enum Kind { Replaced, Added, Removed, Dropped, Nothing };
    struct Row {
        const char* name;
        uint32_t dir;
        uint16_t tag;
        Kind kind;
        bool moves;  // the directory goes behind the block
    };
    const Row rows[] = {
        {"longer text, directory in place", KXEXIF_IFD0, 270, Replaced, false},
        {"entry added, first directory moves", KXEXIF_IFD0, 33432, Added, true},
        {"entry removed, directory shrinks in place", KXEXIF_IFD0, 315, Removed, false},
        {"EXIF directory gains an entry", KXEXIF_EXIF, 37510, Added, true},
        {"interoperability directory gains an entry", KXEXIF_INTEROP, 2, Added, true},
        {"GPS directory gains an entry", KXEXIF_GPS, 2, Added, true},
        {"thumbnail's directory gains an entry", KXEXIF_IFD1, 296, Added, true},
        {"thumbnail dropped", KXEXIF_IFD1, 0, Dropped, false},
        {"nothing changed", KXEXIF_IFD0, 0, Nothing, false},
    };
    for (bool big : {true, false}) {
        const Layout l = FullBlock(big);
        const std::vector<uint8_t>& in = l.block;
        const Entries before = ReadEntries(in);
        ASSERT_EQ(before.size(), 11u);
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << r.name << (big ? ", big-endian" : ", little-endian"));
            KXExifEditor ed;
            ASSERT_EQ(ed.Open(in.data(), (uint32_t)in.size()), 0u);
            const std::vector<uint8_t> text = Ascii("A value longer than four bytes");
            bool done = true;
            if (r.kind == Replaced || r.kind == Added) done = ed.Set(r.dir, r.tag, 2, (uint32_t)text.size(), text);
            if (r.kind == Removed) ed.Remove(r.dir, r.tag);
            if (r.kind == Dropped) done = ed.DropThumbnail();
            EXPECT_TRUE(done);
            uint8_t* made = nullptr;
            uint32_t size = 0;
            ASSERT_EQ(ed.Finish(&made, &size), 0u);
            if (r.kind == Nothing) {
                EXPECT_EQ(made, nullptr);
                continue;
            }
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(ed.FinishedSize(), size);
            const std::vector<uint8_t> out(made, made + size);
            FreeVec(made);

            // libexif reads every other entry as it was, and the edit.
            Entries expect = before;
            if (r.kind == Dropped) {
                expect.erase({KXEXIF_IFD1, 259});
                expect.erase({-1, 0});
            } else if (r.kind == Removed) {
                expect.erase({(int)r.dir, r.tag});
            } else {
                std::vector<uint8_t> v = {2, (uint8_t)text.size()};
                v.insert(v.end(), text.begin(), text.end());
                expect[{(int)r.dir, r.tag}] = v;
            }
            const Entries after = ReadEntries(out);
            EXPECT_EQ(after, expect);

            // Every byte but the directories, the header's offset and the
            // edited value keeps its value and offset; the old value is
            // zeroed; the block grows at its end only.
            std::vector<bool> free(in.size(), false);
            for (int i = 4; i < 8; ++i) free[6 + i] = true;
            for (int d = 0; d < 5; ++d)
                for (size_t i = 0, n = DirectoryExtent(l, d, big); i < n; ++i) free[6 + l.dirs[d] + i] = true;
            size_t old = 0, oldEnd = 0;
            if (r.tag == 270) old = l.description, oldEnd = old + 16;
            if (r.tag == 315) old = l.artist, oldEnd = old + 11;
            for (size_t i = old; i < oldEnd; ++i) free[6 + i] = true;
            const size_t kept = r.kind == Dropped ? 6 + l.thumb : in.size();
            ASSERT_GE(out.size(), kept);
            for (size_t i = 0; i < kept; ++i) {
                if (!free[i]) {
                    ASSERT_EQ(out[i], in[i]) << "byte " << i;
                }
            }
            for (size_t i = old; i < oldEnd; ++i) EXPECT_EQ(out[6 + i], 0) << "old value byte " << i;
            if (r.kind == Dropped || r.kind == Removed) {
                EXPECT_EQ(out.size(), kept);
            }
            // A directory that moved lies behind the old data.
            if (r.kind == Dropped) continue;
            const size_t at = DirectoryAt(out, r.dir, big);
            EXPECT_EQ(at, r.moves ? std::max(at, in.size() - 6) : l.dirs[r.dir]);
        }
    }
}

// A block turned into the other byte order: libexif renders every value
// as before, our reader the Unicode comment, the maker note and the
// thumbnail keep their bytes, and turning back gives the block again.
TEST(MetaExifEditor, TurnedBlockSaysTheSameInTheOtherOrder) {
    for (bool big : {true, false}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        const Layout l = FullBlock(big);
        // A Unicode comment ("Zoë" and a character outside the basic plane).
        KXExifEditor ed;
        ASSERT_EQ(ed.Open(l.block.data(), (uint32_t)l.block.size()), 0u);
        const std::vector<uint8_t> units = big ? std::vector<uint8_t>{0, 'Z', 0, 'o', 0, 0xEB, 0xD8, 0x34, 0xDD, 0x1E}
                                               : std::vector<uint8_t>{'Z', 0, 'o', 0, 0xEB, 0, 0x34, 0xD8, 0x1E, 0xDD};
        std::vector<uint8_t> comment = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};
        comment.insert(comment.end(), units.begin(), units.end());
        ASSERT_TRUE(ed.Set(KXEXIF_EXIF, 37510, 7, (uint32_t)comment.size(), comment));
        uint8_t* made = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(ed.Finish(&made, &size), 0u);
        const std::vector<uint8_t> in(made, made + size);
        FreeVec(made);

        uint8_t* turned = nullptr;
        ASSERT_EQ(KX_ExifWithByteOrder(in.data(), (uint32_t)in.size(), big, &turned, &size), 0u);
        const std::vector<uint8_t> out(turned, turned + size);
        FreeVec(turned);
        ASSERT_EQ(out.size(), in.size());
        EXPECT_EQ(out[6], big ? 'I' : 'M');
        EXPECT_TRUE(std::equal(in.begin() + 6 + (ptrdiff_t)l.note, in.begin() + 6 + (ptrdiff_t)l.noteEnd, out.begin() + 6 + (ptrdiff_t)l.note));
        EXPECT_TRUE(std::equal(in.begin() + 6 + (ptrdiff_t)l.thumb, in.begin() + 6 + (ptrdiff_t)l.thumbEnd, out.begin() + 6 + (ptrdiff_t)l.thumb));

        auto texts = [](const std::vector<uint8_t>& block) {
            std::map<std::pair<int, int>, std::string> t;
            uint32_t err = 0;
            ExifHandle* h = EXIF_OpenBuf(block.data(), (uint32_t)block.size(), &err);
            EXPECT_NE(h, nullptr);
            for (int i = 0; h && i < EXIF_IFD_COUNT; ++i) {
                ExifContent* c = h->Data->ifd[i];
                for (unsigned k = 0; c && k < c->count; ++k) {
                    char value[256] = {};
                    exif_entry_get_value(c->entries[k], value, sizeof(value) - 1);
                    t[{i, (int)c->entries[k]->tag}] = value;
                }
            }
            if (h && h->Data->data) t[{-1, 0}] = std::string(h->Data->data, h->Data->data + h->Data->size);
            EXIF_Close(h);
            return t;
        };
        const auto before = texts(in), after = texts(out);
        EXPECT_EQ(before.size(), 12u);
        EXPECT_EQ(after, before);
        KXMetaTexts fromIn, fromOut;
        KX_MetaTextsFromBlocks(in.data(), (uint32_t)in.size(), nullptr, 0, &fromIn);
        KX_MetaTextsFromBlocks(out.data(), (uint32_t)out.size(), nullptr, 0, &fromOut);
        EXPECT_EQ(fromIn.Text[KXMETATEXT_ANNO], "Zo\xC3\xAB\xF0\x9D\x84\x9E");
        EXPECT_EQ(fromOut.Text[KXMETATEXT_ANNO], fromIn.Text[KXMETATEXT_ANNO]);

        ASSERT_EQ(KX_ExifWithByteOrder(out.data(), (uint32_t)out.size(), !big, &turned, &size), 0u);
        const std::vector<uint8_t> back(turned, turned + size);
        FreeVec(turned);
        EXPECT_EQ(back, in);
    }
}

// Blocks the editor refuses, and a directory whose link has no room.
TEST(MetaExifEditor, BlocksThatDoNotParseAreRefused) {
    KXExifEditor ed;
    const Layout l = FullBlock(true);
    std::vector<uint8_t> b = l.block;
    EXPECT_EQ(ed.Open(nullptr, 0), 4u);
    EXPECT_EQ(ed.Open(b.data(), 13), 4u);
    std::vector<uint8_t> junk = b;
    junk[6] = 'X';
    EXPECT_EQ(ed.Open(junk.data(), (uint32_t)junk.size()), 4u);
    junk = b;
    junk[13] = 0xF0;  // the first directory past the end
    EXPECT_EQ(ed.Open(junk.data(), (uint32_t)junk.size()), 4u);
    // A first directory that ends the block without room for its link:
    // it grows where it is, its entry kept.
    const std::vector<uint8_t> cut = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                      0x12, 1, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0};
    ASSERT_EQ(ed.Open(cut.data(), (uint32_t)cut.size()), 0u);
    EXPECT_TRUE(ed.Set(KXEXIF_IFD0, 305, 2, 3, {'K', 'X', 0}));
    EXPECT_FALSE(ed.Set(KXEXIF_GPS, 1, 2, 2, {'N', 0}));
    uint8_t* made = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(ed.Finish(&made, &size), 0u);
    const std::vector<uint8_t> out(made, made + size);
    FreeVec(made);
    const Entries after = ReadEntries(out);
    EXPECT_EQ(after.size(), 2u);
    EXPECT_EQ(after.count({KXEXIF_IFD0, 274}), 1u);
    EXPECT_EQ(after.count({KXEXIF_IFD0, 305}), 1u);
}

// Damaged blocks (every truncation, and bytes flipped at random with a
// fixed seed) go through every edit and the turn without reading or
// writing outside their bytes (the sanitizers watch); what comes out opens
// again and has the size the editor foretold.
TEST(MetaExifEditor, DamagedBlocksAreEditedSafely) {
    auto edit = [](const std::vector<uint8_t>& b) {
        const auto size = (uint32_t)b.size();
        KXExifEditor ed;
        if (ed.Open(b.data(), size) == 0) {
            ed.Set(KXEXIF_IFD0, 270, 2, 12, Ascii("new caption"));
            ed.Set(KXEXIF_EXIF, 37510, 7, 8, {'A', 'S', 'C', 'I', 'I', 0, 0, 0});
            ed.Set(KXEXIF_INTEROP, 2, 7, 4, {'0', '1', '0', '0'});
            ed.Remove(KXEXIF_IFD0, 315);
            ed.DropThumbnail();
            uint8_t* made = nullptr;
            uint32_t madeSize = 0;
            const uint64_t foretold = ed.FinishedSize();
            if (ed.Finish(&made, &madeSize) == 0 && made) {
                EXPECT_EQ(madeSize, foretold);
                KXExifEditor again;
                EXPECT_EQ(again.Open(made, madeSize), 0u);
                FreeVec(made);
            }
        }
        for (bool intel : {true, false}) {
            uint8_t* made = nullptr;
            uint32_t madeSize = 0;
            if (KX_ExifWithByteOrder(b.data(), size, intel, &made, &madeSize) == 0) { EXPECT_EQ(madeSize, size); }
            FreeVec(made);
        }
        uint8_t* made = nullptr;
        uint32_t madeSize = 0;
        KX_ExifWithOrientation(b.data(), size, 6, &made, &madeSize);
        FreeVec(made);
    };
    uint32_t seed = 0x4B583505u;
    for (bool big : {true, false}) {
        const std::vector<uint8_t> whole = FullBlock(big).block;
        for (size_t n = 0; n < whole.size(); ++n) edit(std::vector<uint8_t>(whole.begin(), whole.begin() + (ptrdiff_t)n));
        for (int i = 0; i < 300; ++i) {
            std::vector<uint8_t> b = whole;
            for (int k = 0; k < 3; ++k) {
                seed = seed * 1664525u + 1013904223u;
                b[6 + (seed >> 8) % (b.size() - 6)] ^= (uint8_t)(1u << (seed >> 29));
            }
            edit(b);
        }
    }
}

}  // namespace
