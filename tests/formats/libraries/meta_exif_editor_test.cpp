// The in-place EXIF editor on a block with every directory it knows (the
// first, EXIF, interoperability, GPS and the thumbnail's), a Canon-style
// maker note whose offsets count from the TIFF header, and a thumbnail (a
// JPEG, or uncompressed in strips), in both byte orders: each edit changes only its own entry, directory and
// pointer; every other byte keeps its value and offset, an old value is
// zeroed, a directory that gains an entry moves behind the block with its
// pointer following it (a new value may take its old place), a left-out
// thumbnail takes its directory with it, and libexif reads every other
// entry as before.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include "core/memory.h"
#include "core/meta/exif_access.h"
#include "core/meta/exif_edit.h"
#include "core/meta/texts.h"
#include "meta_exif_helpers.h"

namespace {

using namespace exiftest;
using kxmeta::Result;

// Where the parts of the block lie (offsets from the TIFF header).
struct Layout {
    std::vector<uint8_t> block;
    size_t dirs[5] = {};        // by libexif index
    size_t description = 0, artist = 0;  // the texts' values
    size_t note = 0, noteEnd = 0, thumb = 0, thumbEnd = 0;
};

// The TIFF data of a block, read in the given byte order.
TiffBytes TiffOf(const std::vector<uint8_t>& block, bool big) { return {big, std::vector<uint8_t>(block.begin() + 6, block.end())}; }

size_t DirectoryExtent(const Layout& l, int dir, bool big) { return 2 + 12 * (size_t)TiffOf(l.block, big).get16(l.dirs[dir]) + 4; }

// The directory the thumbnail's links to, beside the libexif indices.
constexpr uint32_t kThird = 5;

// Where a directory lies in a block, following the pointers to it.
size_t DirectoryAt(const std::vector<uint8_t>& block, uint32_t dir, bool big) {
    const TiffBytes t = TiffOf(block, big);
    const size_t ifd0 = t.get32(4);
    switch (dir) {
    case KXEXIF_IFD0: return ifd0;
    case KXEXIF_IFD1: return t.get32(ifd0 + 2 + 12 * t.get16(ifd0));
    case kThird: {
        const size_t ifd1 = DirectoryAt(block, KXEXIF_IFD1, big);
        return ifd1 ? t.get32(ifd1 + 2 + 12 * t.get16(ifd1)) : 0;
    }
    case KXEXIF_EXIF: return t.pointer(ifd0, 34665);
    case KXEXIF_GPS: return t.pointer(ifd0, 34853);
    default: return t.pointer(t.pointer(ifd0, 34665), 40965);
    }
}

// What Finish makes of the edits, its size the one foretold; none when it
// makes no block (a failure when it fails).
std::optional<std::vector<uint8_t>> Finished(const KXExifEditor& ed) {
    uint8_t* made = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(ed.Finish(&made, &size), Result::Done);
    if (!made) return std::nullopt;
    EXPECT_EQ(ed.FinishedSize(), size);
    std::vector<uint8_t> out(made, made + size);
    FreeVec(made);
    return out;
}

Layout FullBlock(bool big) {
    Layout l;
    TiffBytes t = TiffBytes::Header(big);
    l.dirs[KXEXIF_IFD0] = t.b.size();
    const auto ifd0 = PutDirectory(t, {{271, 2, 6, Ascii("Canon")},
                                       {270, 2, 16, Ascii("Old description")},
                                       {274, 3, 1, t.shorts({1})},
                                       {315, 2, 11, Ascii("Old artist")},
                                       {34665, 4, 1, {0, 0, 0, 0}},
                                       {34853, 4, 1, {0, 0, 0, 0}}});
    l.description = t.get32(ifd0[1]);
    l.artist = t.get32(ifd0[3]);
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
    l.block = t.exifBlock();
    return l;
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
            ASSERT_EQ(ed.Open(in.data(), (uint32_t)in.size()), Result::Done);
            const std::vector<uint8_t> text = Ascii("A value longer than four bytes");
            bool done = true;
            if (r.kind == Replaced || r.kind == Added) done = ed.Set(r.dir, r.tag, 2, (uint32_t)text.size(), text);
            if (r.kind == Removed) ed.Remove(r.dir, r.tag);
            if (r.kind == Dropped) done = ed.DropThumbnail();
            EXPECT_TRUE(done);
            const std::optional<std::vector<uint8_t>> made = Finished(ed);
            if (r.kind == Nothing) {
                EXPECT_FALSE(made);
                continue;
            }
            ASSERT_TRUE(made);
            const std::vector<uint8_t>& out = *made;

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
            // The thumbnail, its directory and what followed them go.
            const size_t kept = r.kind == Dropped ? 6 + l.noteEnd : in.size();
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

// A block whose values share bytes with what the block keeps: an
// 8-byte description at offset 0 (the TIFF header, as careless writers
// leave it), a software name whose last 10 bytes are the host computer's
// value, and a user comment whose bytes 8 to 16 the maker note (a bare
// directory counting from the TIFF header) names past its own count; a
// unique id behind it, so that no new value fits where they were.
struct SharedBytes {
    std::vector<uint8_t> block;
    size_t software = 0, comment = 0;  // where the values lie
};
SharedBytes SharedBytesBlock(bool big) {
    SharedBytes s;
    TiffBytes t = TiffBytes::Header(big);
    const std::string software = "Kaxon5 Studio 2024, on host: Kaxon5Box";
    const std::vector<size_t> ifd0 = PutDirectory(t, {{270, 2, 8, {0, 0, 0, 0}},
                                                      {271, 2, 6, Ascii("Canon")},
                                                      {305, 2, 40, Ascii(software)},
                                                      {316, 2, 10, {0, 0, 0, 0}},
                                                      {34665, 4, 1, {0, 0, 0, 0}}});
    s.software = t.get32(ifd0[2]);
    t.set32(ifd0[0], 0);
    t.set32(ifd0[3], (uint32_t)s.software + 30);
    if (t.b.size() & 1) t.b.push_back(0);
    const auto exifAt = (uint32_t)t.b.size();
    t.set32(ifd0[4], exifAt);
    const uint32_t note = exifAt + 2 + 3 * 12 + 4;
    s.comment = note + 38;
    TiffBytes n{big, {}};
    n.u16(2);
    n.entry(1, 2, 8, note + 30);
    n.entry(2, 2, 8, (uint32_t)s.comment + 8);
    n.u32(0);
    for (char c : std::string("Kaxon5 ")) n.b.push_back((uint8_t)c);
    n.b.push_back(0);
    std::vector<uint8_t> comment = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
    for (char c : std::string("Old notenote end")) comment.push_back((uint8_t)c);
    PutDirectory(t, {{37500, 7, 38, n.b}, {37510, 7, 24, comment}, {42016, 2, 33, Ascii("0123456789abcdef0123456789abcdef")}});
    s.block = t.exifBlock();
    return s;
}

// An edit frees only the bytes of the old value that nothing else uses:
// those of the TIFF header, of another value and of a maker note's value
// past its count keep theirs, the rest are zeroed, and every other entry
// reads as before.
TEST(MetaExifEditor, FreedBytesThatOthersUseStay) {
    struct Row {
        const char* name;
        uint32_t dir;
        uint16_t tag;
        size_t old, length;   // the old value, from the layout's place
        size_t kept, keptEnd; // its bytes something else uses, from the same place
    };
    for (bool big : {true, false}) {
        const SharedBytes s = SharedBytesBlock(big);
        const Row rows[] = {
            {"value in the TIFF header", KXEXIF_IFD0, 270, 0, 8, 0, 8},
            {"value sharing bytes with another", KXEXIF_IFD0, 305, s.software, 40, 30, 40},
            {"value the maker note names past its count", KXEXIF_EXIF, 37510, s.comment, 24, 8, 16},
        };
        const Entries before = ReadEntries(s.block);
        ASSERT_EQ(before.size(), 7u);
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << r.name << (big ? ", big-endian" : ", little-endian"));
            KXExifEditor ed;
            ASSERT_EQ(ed.Open(s.block.data(), (uint32_t)s.block.size()), Result::Done);
            const std::vector<uint8_t> text = Ascii("A new value, longer than the old one was");
            ASSERT_TRUE(ed.Set(r.dir, r.tag, r.tag == 37510 ? 7 : 2, (uint32_t)text.size(), text));
            const std::optional<std::vector<uint8_t>> made = Finished(ed);
            ASSERT_TRUE(made);
            const std::vector<uint8_t>& out = *made;
            ASSERT_GE(out.size(), s.block.size());
            for (size_t i = 0; i < r.length; ++i) {
                const size_t at = 6 + r.old + i;
                if (i >= r.kept && i < r.keptEnd) EXPECT_EQ(out[at], s.block[at]) << "used byte " << i;
                else EXPECT_EQ(out[at], 0) << "freed byte " << i;
            }
            Entries expect = before;
            std::vector<uint8_t> v = {(uint8_t)(r.tag == 37510 ? 7 : 2), (uint8_t)text.size()};
            v.insert(v.end(), text.begin(), text.end());
            expect[{(int)r.dir, r.tag}] = v;
            EXPECT_EQ(ReadEntries(out), expect);
        }
    }
}

// A block whose thumbnail (2,000 bytes) lies amid the data: the first
// directory (a description, the make and the EXIF pointer) and the
// thumbnail's directory before it; the EXIF directory, its values, a maker
// note and the description's value before it, or behind it as an earlier
// edit leaves them; zero bytes at the end. The maker note counts from the
// TIFF header: a bare directory whose values lie in it (Canon's kind, which
// moves; with farRecord, ending with Canon's record of its place, which
// names one 1,000,000 bytes on, where its offsets give no note), or a
// Nikon note one of whose values lies before its start, in bytes only it
// names (which cannot move).
struct Middle {
    std::vector<uint8_t> block;
    size_t thumb = 0, thumbEnd = 0, note = 0, named = 0;  // named: what the fixed note names before it
};
Middle ThumbnailAmidTheData(bool big, bool behind, size_t padding, bool fixedNote, bool farRecord = false) {
    Middle m;
    TiffBytes t = TiffBytes::Header(big);
    const std::vector<size_t> ifd0 = PutDirectory(t, {{270, 2, 16, {0, 0, 0, 0}}, {271, 2, 6, Ascii("Canon")}, {34665, 4, 1, {0, 0, 0, 0}}});
    auto exifPart = [&] {
        if (t.b.size() & 1) t.b.push_back(0);
        t.set32(ifd0[2], (uint32_t)t.b.size());
        std::vector<uint8_t> comment = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
        for (char c : std::string("An old user comment.")) comment.push_back((uint8_t)c);
        const std::vector<size_t> exif = PutDirectory(t, {{36867, 2, 20, Ascii("2024:05:06 07:08:09")}, {37500, 7, 0, {0, 0, 0, 0}}, {37510, 7, 28, comment}});
        if (fixedNote) {
            m.named = t.b.size();
            for (char c : std::string("Before!")) t.b.push_back((uint8_t)c);
            t.b.push_back(0);
        }
        m.note = t.b.size();
        TiffBytes n{big, {}};
        if (fixedNote) {
            n.b = {'N', 'i', 'k', 'o', 'n', 0, 1, 0};
            n.u16(1);
            n.entry(1, 2, 8, (uint32_t)m.named);
            n.u32(0);
        } else {
            n.u16(2);
            n.entry(6, 2, 16, (uint32_t)m.note + 30);
            n.entry(1, 3, 8, (uint32_t)m.note + 46);
            n.u32(0);
            for (char c : std::string("IMG:KAXON5 JPEG")) n.b.push_back((uint8_t)c);
            n.b.push_back(0);
            for (uint32_t v : {16u, 2u, 0u, 5u, 1u, 0u, 4u, 1u}) n.u16(v);
            if (farRecord) {
                n.b.insert(n.b.end(), {0, 0});
                n.b.insert(n.b.end(), big ? std::initializer_list<uint8_t>{'M', 'M', 0, 42} : std::initializer_list<uint8_t>{'I', 'I', 42, 0});
                n.u32((uint32_t)m.note + 1000000);
            }
        }
        t.b.insert(t.b.end(), n.b.begin(), n.b.end());
        t.set32(exif[1] - 4, (uint32_t)n.b.size());
        t.set32(exif[1], (uint32_t)m.note);
        if (t.b.size() & 1) t.b.push_back(0);
        t.set32(ifd0[0], (uint32_t)t.b.size());
        const std::vector<uint8_t> description = Ascii("Old description");
        t.b.insert(t.b.end(), description.begin(), description.end());
    };
    if (!behind) exifPart();
    if (t.b.size() & 1) t.b.push_back(0);
    t.set32(8 + 2 + 3 * 12, (uint32_t)t.b.size());
    const std::vector<size_t> ifd1 = PutDirectory(t, {{259, 3, 1, t.shorts({6})}, {513, 4, 1, {0, 0, 0, 0}}, {514, 4, 1, {0, 0, 0, 0}}});
    m.thumb = t.b.size();
    t.b.insert(t.b.end(), {0xFF, 0xD8});
    t.b.resize(t.b.size() + 1996, 0x33);
    t.b.insert(t.b.end(), {0xFF, 0xD9});
    m.thumbEnd = t.b.size();
    t.set32(ifd1[1], (uint32_t)m.thumb);
    t.set32(ifd1[2], (uint32_t)(m.thumbEnd - m.thumb));
    if (behind) exifPart();
    t.b.resize(t.b.size() + padding, 0);
    m.block = t.exifBlock();
    return m;
}

// The maker note's values (its directory at skip bytes into it, offsets
// from the TIFF header), by tag, read through the pointers of the block.
std::map<int, std::vector<uint8_t>> NoteValues(const std::vector<uint8_t>& block, bool big, size_t skip, size_t* noteAt) {
    const TiffBytes t = TiffOf(block, big);
    std::map<int, std::vector<uint8_t>> out;
    *noteAt = t.pointer(t.pointer(t.get32(4), 34665), 37500);
    const size_t dir = *noteAt + skip;
    for (size_t i = 0, n = t.get16(dir); i < n; ++i) {
        const size_t e = dir + 2 + 12 * i, bytes = (t.get16(e + 2) == 3 ? 2 : 1) * (size_t)t.get32(e + 4), at = t.get32(e + 8);
        if (at + bytes <= t.b.size()) out[(int)t.get16(e)] = std::vector<uint8_t>(t.b.begin() + (ptrdiff_t)at, t.b.begin() + (ptrdiff_t)(at + bytes));
    }
    return out;
}

// The thumbnail is left out whatever follows it: zero bytes behind it are
// cut, and the directories and values an earlier edit left behind it
// (pointers and entries following) and a maker note that can move (its
// offsets re-based, a Canon note's record of its place saying the new
// one) move down into the room; a maker note that cannot move stays where
// it is with every byte it names. libexif reads every other entry as
// before.
TEST(MetaExifEditor, ThumbnailLeftOutWhateverFollowsIt) {
    struct Row {
        const char* name;
        bool behind;
        size_t padding;
        bool fixedNote;
        bool farRecord = false;
    };
    const Row rows[] = {{"zero bytes behind the thumbnail", false, 2836, false},
                        {"an earlier edit's directory, values and maker note behind it", true, 0, false},
                        {"behind it a maker note that cannot move", true, 0, true},
                        {"behind it a Canon note whose record names a place where it is none", true, 0, false, true}};
    for (bool big : {true, false}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << r.name << (big ? ", big-endian" : ", little-endian"));
            const Middle m = ThumbnailAmidTheData(big, r.behind, r.padding, r.fixedNote, r.farRecord);
            KXExifEditor ed;
            ASSERT_EQ(ed.Open(m.block.data(), (uint32_t)m.block.size()), Result::Done);
            ASSERT_TRUE(ed.HasThumbnail());
            ASSERT_TRUE(ed.DropThumbnail());
            const std::optional<std::vector<uint8_t>> made = Finished(ed);
            ASSERT_TRUE(made);
            const std::vector<uint8_t>& out = *made;
            // The block ends where it did behind a note that stays.
            EXPECT_LE(out.size() + (r.fixedNote ? 0 : m.thumbEnd - m.thumb + r.padding), m.block.size());

            Entries expect = ReadEntries(m.block), after = ReadEntries(out);
            ASSERT_EQ(expect.size(), 7u);
            std::erase_if(expect, [](const auto& e) { return e.first.first == -1 || e.first.first == KXEXIF_IFD1; });
            if (!r.fixedNote) {
                expect.erase({KXEXIF_EXIF, 37500});
                after.erase({KXEXIF_EXIF, 37500});
            }
            EXPECT_EQ(after, expect);
            size_t noteBefore = 0, noteAfter = 0;
            const size_t skip = r.fixedNote ? 8 : 0;
            const auto valuesBefore = NoteValues(m.block, big, skip, &noteBefore);
            EXPECT_EQ(valuesBefore.size(), r.fixedNote ? 1u : 2u);
            EXPECT_EQ(NoteValues(out, big, skip, &noteAfter), valuesBefore);
            if (r.fixedNote) {
                EXPECT_EQ(noteAfter, noteBefore);
                EXPECT_TRUE(std::equal(m.block.begin() + 6 + (ptrdiff_t)m.named, m.block.begin() + 6 + (ptrdiff_t)m.note + 26,
                                       out.begin() + 6 + (ptrdiff_t)m.named));
            } else if (r.behind) {
                EXPECT_LT(noteAfter, noteBefore);
            }
            if (r.farRecord) {
                const TiffBytes t = TiffOf(out, big);
                const size_t entry = t.find(t.pointer(t.get32(4), 34665), 37500);
                EXPECT_EQ(t.get32(noteAfter + t.get32(entry + 4) - 4), noteAfter);
            }
            KXExifEditor again;
            ASSERT_EQ(again.Open(out.data(), (uint32_t)out.size()), Result::Done);
            EXPECT_FALSE(again.HasThumbnail());
        }
    }
}

// A block with an uncompressed thumbnail in strips, as Sony, Kodak and
// Ricoh cameras write it: the first directory (a description, the make,
// the EXIF pointer), the EXIF directory, the thumbnail's directory (16 x 12
// RGB; one strip named by LONGs in its entries, or several by SHORT arrays
// behind it), then the strips, whose last two rows are black (zero bytes)
// and end the block. Or behind the strips a description an earlier edit
// moved there; or a strip whose last row the block lacks (its count runs
// past the end).
enum class StripEnd { Block, Value, PastBlock };
struct Strips {
    std::vector<uint8_t> block;
    std::vector<std::pair<size_t, size_t>> strips;  // offset and length, as the directory says
};
Strips StripThumbnail(bool big, uint32_t count, StripEnd end) {
    constexpr uint32_t kRow = 16 * 3, kRows = 12;
    Strips s;
    TiffBytes t = TiffBytes::Header(big);
    const std::vector<size_t> ifd0 = PutDirectory(t, {{270, 2, 16, Ascii("Old description")}, {271, 2, 5, Ascii("SONY")}, {34665, 4, 1, {0, 0, 0, 0}}});
    t.set32(ifd0[2], t.next());
    PutDirectory(t, {{36867, 2, 20, Ascii("1998:12:01 14:22:36")}});
    t.set32(8 + 2 + 3 * 12, t.next());
    const uint32_t perStrip = kRows / count * kRow;
    auto numbers = [&](uint32_t v) {
        if (count == 1) return t.longs({v});
        std::vector<uint8_t> a;
        for (uint32_t i = 0; i < count; ++i) {
            const std::vector<uint8_t> one = t.shorts({v});
            a.insert(a.end(), one.begin(), one.end());
        }
        return a;
    };
    const uint16_t type = count == 1 ? 4 : 3;
    const std::vector<size_t> ifd1 = PutDirectory(
        t, {{256, 3, 1, t.shorts({16})}, {257, 3, 1, t.shorts({kRows})}, {258, 3, 3, t.shorts({8, 8, 8})},
            {259, 3, 1, t.shorts({1})}, {262, 3, 1, t.shorts({2})}, {273, type, count, numbers(0)},
            {277, 3, 1, t.shorts({3})}, {278, 3, 1, t.shorts({kRows / count})}, {279, type, count, numbers(perStrip)}});
    // The strips' offsets, in the entry or in the array it names.
    const size_t offsets = count == 1 ? ifd1[5] : t.get32(ifd1[5]);
    for (uint32_t i = 0; i < count; ++i) {
        if (t.b.size() & 1) t.b.push_back(0);
        const size_t at = t.b.size();
        if (count == 1) {
            t.set32(offsets, (uint32_t)at);
        } else {
            const std::vector<uint8_t> v = t.shorts({(uint32_t)at});
            std::copy(v.begin(), v.end(), t.b.begin() + (ptrdiff_t)(offsets + 2 * i));
        }
        for (uint32_t k = 0; k < perStrip; ++k) t.b.push_back((uint8_t)(1 + (at + k) % 251));
        s.strips.push_back({at, perStrip});
    }
    std::fill(t.b.end() - 2 * kRow, t.b.end(), 0);
    if (end == StripEnd::PastBlock) t.b.resize(t.b.size() - kRow);
    if (end == StripEnd::Value) {
        t.set32(ifd0[0], (uint32_t)t.b.size());
        const std::vector<uint8_t> description = Ascii("Old description");
        t.b.insert(t.b.end(), description.begin(), description.end());
    }
    s.block = t.exifBlock();
    return s;
}

// A strip thumbnail's bytes are used: an edit (a short caption in the old
// one's place, a long one in free space) neither cuts its black rows off
// the block's end nor writes over them, in both byte orders, and a strip
// the block cuts short keeps the bytes it has. The thumbnail is left out
// whole (its directory unlinked, what lay behind it moved down), but for
// the one cut short, which is not there to leave out; libexif reads every
// other entry as before.
TEST(MetaExifEditor, StripThumbnailBytesAreUsed) {
    struct Row {
        const char* name;
        uint32_t strips;
        StripEnd end;
    };
    const Row rows[] = {{"one strip ending the block", 1, StripEnd::Block},
                        {"three strips, the last ending the block", 3, StripEnd::Block},
                        {"three strips, an edited value behind them", 3, StripEnd::Value},
                        {"a strip the block cuts short", 1, StripEnd::PastBlock}};
    enum Edit { Short, Long, LeftOut };
    for (bool big : {true, false}) {
        for (const Row& r : rows) {
            const Strips s = StripThumbnail(big, r.strips, r.end);
            const std::vector<uint8_t>& in = s.block;
            const Entries before = ReadEntries(in);
            for (Edit edit : {Short, Long, LeftOut}) {
                SCOPED_TRACE(testing::Message() << r.name << ", edit " << edit << (big ? ", big-endian" : ", little-endian"));
                KXExifEditor ed;
                ASSERT_EQ(ed.Open(in.data(), (uint32_t)in.size()), Result::Done);
                const bool whole = r.end != StripEnd::PastBlock;
                EXPECT_EQ(ed.HasThumbnail(), whole);
                const std::vector<uint8_t> text = Ascii(edit == Short ? "Night" : std::string(680, 'n'));
                Entries expect = before;
                if (edit == LeftOut) {
                    ASSERT_EQ(ed.DropThumbnail(), whole);
                    if (!whole) continue;
                    std::erase_if(expect, [](const auto& e) { return e.first.first == KXEXIF_IFD1; });
                } else {
                    ASSERT_TRUE(ed.Set(KXEXIF_IFD0, 270, 2, (uint32_t)text.size(), text));
                    std::vector<uint8_t> v = {2, (uint8_t)text.size()};
                    v.insert(v.end(), text.begin(), text.end());
                    expect[{KXEXIF_IFD0, 270}] = v;
                }
                const std::optional<std::vector<uint8_t>> made = Finished(ed);
                ASSERT_TRUE(made);
                const std::vector<uint8_t>& out = *made;
                EXPECT_EQ(ReadEntries(out), expect);
                if (edit == LeftOut) {
                    EXPECT_EQ(DirectoryAt(out, KXEXIF_IFD1, big), 0u);
                    EXPECT_LE(out.size() + s.strips.size() * s.strips[0].second, in.size());
                    KXExifEditor again;
                    ASSERT_EQ(again.Open(out.data(), (uint32_t)out.size()), Result::Done);
                    EXPECT_FALSE(again.HasThumbnail());
                    continue;
                }
                ASSERT_GE(out.size(), std::min(6 + s.strips.back().first + s.strips.back().second, in.size()));
                for (const auto& [at, length] : s.strips)
                    for (size_t i = 6 + at; i < std::min(6 + at + length, in.size()); ++i) ASSERT_EQ(out[i], in[i]) << "strip byte " << i;
            }
        }
    }
}

// Blocks the editor refuses, and a directory whose link has no room.
TEST(MetaExifEditor, BlocksThatDoNotParseAreRefused) {
    KXExifEditor ed;
    const Layout l = FullBlock(true);
    std::vector<uint8_t> b = l.block;
    EXPECT_EQ(ed.Open(nullptr, 0), Result::Unreadable);
    EXPECT_EQ(ed.Open(b.data(), 13), Result::Unreadable);
    std::vector<uint8_t> junk = b;
    junk[6] = 'X';
    EXPECT_EQ(ed.Open(junk.data(), (uint32_t)junk.size()), Result::Unreadable);
    junk = b;
    junk[13] = 0xF0;  // the first directory past the end
    EXPECT_EQ(ed.Open(junk.data(), (uint32_t)junk.size()), Result::Unreadable);
    // A first directory that ends the block without room for its link:
    // it grows where it is, its entry kept.
    const std::vector<uint8_t> cut = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                      0x12, 1, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0};
    ASSERT_EQ(ed.Open(cut.data(), (uint32_t)cut.size()), Result::Done);
    EXPECT_TRUE(ed.Set(KXEXIF_IFD0, 305, 2, 3, {'K', 'X', 0}));
    EXPECT_FALSE(ed.Set(KXEXIF_GPS, 1, 2, 2, {'N', 0}));
    const std::optional<std::vector<uint8_t>> made = Finished(ed);
    ASSERT_TRUE(made);
    const Entries after = ReadEntries(*made);
    EXPECT_EQ(after.size(), 2u);
    EXPECT_EQ(after.count({KXEXIF_IFD0, 274}), 1u);
    EXPECT_EQ(after.count({KXEXIF_IFD0, 305}), 1u);
}

// What a value names behind the block's end where an edit grows the
// block (a caption of 100 bytes, placed behind the data): a model text
// at the end that names 20 bytes, or as many as a JPEG marker holds,
// past it keeps them (zeros), the new bytes going behind; one that names
// a byte more, or a value wholly behind the end where the new bytes
// reach, goes (it names bytes the block never had, a count that lies);
// one wholly behind the end past their reach stays as it is, and so does
// every value where the edit does not grow the block (the orientation
// set in its entry). In both byte orders.
TEST(MetaExifEditor, GrowthKeepsWhatValuesNameBehindTheEnd) {
    enum Then { Kept, Goes, Stays };
    struct Row {
        const char* name;
        int64_t at;      // the value's place from the block's end (the TIFF data's size); <0: the last bytes
        uint32_t count;  // the bytes it names
        bool grows;      // the caption set, else the orientation
        Then then;
    };
    constexpr uint32_t kMarker = 65533;
    const Row rows[] = {
        {"cut, 20 bytes past the end", -10, 30, true, Kept},
        {"cut, as many as a marker holds past the end", -10, 10 + kMarker, true, Kept},
        {"cut, a byte more", -10, 10 + kMarker + 1, true, Goes},
        {"cut, a count far past 32-bit offsets", -10, 0xFFFFFFF0u, true, Goes},
        {"wholly behind the end, where the new bytes reach", 4, 20, true, Goes},
        {"wholly behind the end, past their reach", 60000, 20, true, Stays},
        {"cut, the block not growing", -10, 30, false, Stays},
    };
    for (bool big : {true, false}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << r.name << (big ? ", big-endian" : ", little-endian"));
            TiffBytes t = TiffBytes::Header(big);
            const std::vector<size_t> ifd0 =
                PutDirectory(t, {{271, 2, 6, Ascii("Canon")}, {272, 2, 10, Ascii("Kaxon5 One")}, {274, 3, 1, t.shorts({1})}});
            const auto size = (uint32_t)t.b.size();
            const auto at = (uint32_t)((int64_t)size + r.at);
            t.set32(ifd0[1] - 4, r.count);
            t.set32(ifd0[1], at);
            const std::vector<uint8_t> in = t.exifBlock();

            KXExifEditor ed;
            ASSERT_EQ(ed.Open(in.data(), (uint32_t)in.size()), Result::Done);
            const std::vector<uint8_t> caption(100, 'c');
            if (r.grows) ed.Set(KXEXIF_IFD0, 270, 2, (uint32_t)caption.size(), caption);
            else ed.Set(KXEXIF_IFD0, 274, 3, 1, t.shorts({6}));
            const std::optional<std::vector<uint8_t>> made = Finished(ed);
            ASSERT_TRUE(made);
            const TiffBytes out = TiffOf(*made, big);
            const size_t model = out.find(out.get32(4), 272);
            if (r.then == Goes) {
                EXPECT_EQ(model, 0u);
                EXPECT_LT(out.b.size(), size + 200u);
            } else {
                ASSERT_NE(model, 0u);
                EXPECT_EQ(out.get32(model + 4), r.count);
                EXPECT_EQ(out.get32(model + 8), at);
            }
            if (!r.grows) {
                ASSERT_EQ(out.b.size(), size);
                continue;
            }
            // The caption lies behind every byte the model keeps.
            const size_t description = out.find(out.get32(4), 270);
            ASSERT_NE(description, 0u);
            const uint32_t placed = out.get32(description + 8);
            ASSERT_LE(placed + caption.size(), out.b.size());
            if (r.then == Kept) {
                EXPECT_GE(placed, (uint64_t)at + r.count);
                size_t written = 0;
                for (size_t p = size; p < std::min<uint64_t>((uint64_t)at + r.count, out.b.size()); ++p) written += out.b[p] != 0;
                EXPECT_EQ(written, 0u) << "bytes written behind the end into the model";
            }
            EXPECT_EQ(std::vector<uint8_t>(out.b.begin() + placed, out.b.begin() + placed + caption.size()), caption);
        }
    }
}

// Where an edit grows the block (a caption of 100 bytes, placed behind
// the data), a directory's link that names no directory at a place the
// new bytes reach goes, whichever directory holds it: right at the old
// end or 2 bytes past it (the first directory's, the thumbnail's, the
// EXIF, interoperability and GPS directories', and that of a third
// directory ending the data, which the thumbnail's links to). A link past
// their reach stays, and so does one naming a directory there, and every
// link where the edit does not grow the block (the orientation set in its
// entry). The third directory keeps its place and bytes, its link of zeros
// too, and where it has no room for its link, the new bytes go behind 4
// zeros there. libexif reads every entry as before but the one set. In
// both byte orders.
TEST(MetaExifEditor, GrowthDropsLinksThatNameNoDirectory) {
    enum Target { AtEnd, PastEnd, PastReach, ADirectory, Nowhere, NoRoom };
    struct Row {
        const char* name;
        uint32_t dir;  // the directory holding the link
        // From the block's end (2 bytes past it, 60,000), the interoperability
        // directory, 0, or (the third directory) no room for it.
        Target link;
        bool grows;    // the caption set, else the orientation
        bool drops;
    };
    const Row rows[] = {
        {"first directory's link at the end", KXEXIF_IFD0, AtEnd, true, true},
        {"first directory's link 2 bytes past the end", KXEXIF_IFD0, PastEnd, true, true},
        {"thumbnail directory's link at the end", KXEXIF_IFD1, AtEnd, true, true},
        {"thumbnail directory's link 2 bytes past the end", KXEXIF_IFD1, PastEnd, true, true},
        {"EXIF directory's link 2 bytes past the end", KXEXIF_EXIF, PastEnd, true, true},
        {"interoperability directory's link 2 bytes past the end", KXEXIF_INTEROP, PastEnd, true, true},
        {"GPS directory's link at the end", KXEXIF_GPS, AtEnd, true, true},
        {"third directory's link at the end", kThird, AtEnd, true, true},
        {"third directory's link 2 bytes past the end", kThird, PastEnd, true, true},
        {"third directory ending the data, linking to none", kThird, Nowhere, true, false},
        {"third directory ending the data without room for its link", kThird, NoRoom, true, false},
        {"thumbnail directory's link past the new bytes' reach", KXEXIF_IFD1, PastReach, true, false},
        {"thumbnail directory's link naming a directory there", KXEXIF_IFD1, ADirectory, true, false},
        {"thumbnail directory's link 2 bytes past the end, the block not growing", KXEXIF_IFD1, PastEnd, false, false},
        {"third directory's link 2 bytes past the end, the block not growing", kThird, PastEnd, false, false},
    };
    for (bool big : {true, false}) {
        const Layout l = FullBlock(big);
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << r.name << (big ? ", big-endian" : ", little-endian"));
            TiffBytes t = TiffOf(l.block, big);
            const size_t holder = r.dir == kThird ? t.next() : l.dirs[r.dir];
            if (r.dir == kThird) {
                // The picture's width, 16, the SHORT in the first bytes of its field.
                t.b.resize(holder, 0);
                t.set32(l.dirs[KXEXIF_IFD1] + DirectoryExtent(l, KXEXIF_IFD1, big) - 4, (uint32_t)holder);
                t.u16(1);
                t.entry(256, 3, 1, big ? 16u << 16 : 16u);
                if (r.link != NoRoom) t.u32(0);
            }
            const size_t size = t.b.size(), extent = 2 + 12 * (size_t)t.get16(holder) + 4;
            const uint32_t targets[] = {(uint32_t)size, (uint32_t)size + 2, (uint32_t)size + 60000,
                                        (uint32_t)l.dirs[KXEXIF_INTEROP], 0, 0};
            const uint32_t link = targets[r.link];
            if (r.link != NoRoom) t.set32(holder + extent - 4, link);
            const std::vector<uint8_t> in = t.exifBlock();
            Entries expect = ReadEntries(in);

            KXExifEditor ed;
            ASSERT_EQ(ed.Open(in.data(), (uint32_t)in.size()), Result::Done);
            const std::vector<uint8_t> caption = Ascii(std::string(99, 'c'));
            if (r.grows) ASSERT_TRUE(ed.Set(KXEXIF_IFD0, 270, 2, (uint32_t)caption.size(), caption));
            else ASSERT_TRUE(ed.Set(KXEXIF_IFD0, 274, 3, 1, t.shorts({6})));
            const std::optional<std::vector<uint8_t>> made = Finished(ed);
            ASSERT_TRUE(made);
            const TiffBytes out = TiffOf(*made, big);
            ASSERT_EQ(out.b.size() > size, r.grows);
            const size_t at = DirectoryAt(*made, r.dir, big);
            ASSERT_NE(at, 0u);
            EXPECT_EQ(out.get32(at + 2 + 12 * out.get16(at)), r.drops ? 0 : link);
            if (r.dir == kThird) {
                ASSERT_EQ(at, holder);
                ASSERT_GE(out.b.size(), at + extent);
                EXPECT_TRUE(std::equal(t.b.begin() + (ptrdiff_t)at, t.b.begin() + (ptrdiff_t)(at + extent - 4),
                                       out.b.begin() + (ptrdiff_t)at));
            }

            const uint8_t head[] = {2, (uint8_t)caption.size()};
            if (r.grows) expect[{KXEXIF_IFD0, 270}] = KXT_Joined({head, caption});
            else expect[{KXEXIF_IFD0, 274}] = {3, 1, (uint8_t)(big ? 0 : 6), (uint8_t)(big ? 6 : 0)};
            EXPECT_EQ(ReadEntries(*made), expect);
        }
    }
}

// Damaged blocks (a full one's and a strip thumbnail's: every truncation,
// and bytes flipped at random with a fixed seed) go through every edit without reading or writing outside
// their bytes (the sanitizers watch); what comes out opens again and has
// the size the editor foretold.
TEST(MetaExifEditor, DamagedBlocksAreEditedSafely) {
    auto edit = [](const std::vector<uint8_t>& b) {
        const auto size = (uint32_t)b.size();
        KXExifEditor ed;
        if (ed.Open(b.data(), size) == Result::Done) {
            ed.Set(KXEXIF_IFD0, 270, 2, 12, Ascii("new caption"));
            ed.Set(KXEXIF_EXIF, 37510, 7, 8, {'A', 'S', 'C', 'I', 'I', 0, 0, 0});
            ed.Set(KXEXIF_INTEROP, 2, 7, 4, {'0', '1', '0', '0'});
            ed.Remove(KXEXIF_IFD0, 315);
            ed.DropThumbnail();
            uint8_t* made = nullptr;
            uint32_t madeSize = 0;
            const uint64_t foretold = ed.FinishedSize();
            if (ed.Finish(&made, &madeSize) == Result::Done && made) {
                EXPECT_EQ(madeSize, foretold);
                KXExifEditor again;
                EXPECT_EQ(again.Open(made, madeSize), Result::Done);
                FreeVec(made);
            }
        }
        uint8_t* made = nullptr;
        uint32_t madeSize = 0;
        KX_ExifWithOrientation(b.data(), size, 6, &made, &madeSize);
        FreeVec(made);
    };
    uint32_t seed = 0x4B583505u;
    for (bool big : {true, false}) {
        for (const std::vector<uint8_t>& whole : {FullBlock(big).block, StripThumbnail(big, 3, StripEnd::Value).block}) {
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
}

}  // namespace
