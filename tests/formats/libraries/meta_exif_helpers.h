// EXIF blocks built byte by byte for the EXIF editing tests, and read
// back: directories as cameras write them, and a Canon camera's block with
// its maker note; the EXIF block of a JPEG file taken out and put back,
// and every entry libexif reads in a block.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/meta/exif_access.h"
#include "jfif_helpers.h"
#include "support/testfiles.h"

namespace exiftest {

inline std::string Fixture(const std::string& name) { return std::string(KX_SOURCE_DIR) + "/tests/fixtures/exif/" + name; }

// A TIFF-structured block built front to back in one byte order, or read.
struct TiffBytes {
    bool big;
    std::vector<uint8_t> b;

    // A TIFF header in the byte order, the first directory at the offset
    // given (zero bytes up to it).
    static TiffBytes Header(bool big, uint32_t first = 8) {
        TiffBytes t{big, big ? std::vector<uint8_t>{'M', 'M', 0, 42} : std::vector<uint8_t>{'I', 'I', 42, 0}};
        t.u32(first);
        t.b.resize(first, 0);
        return t;
    }
    // The TIFF data of an EXIF block (behind "Exif" and two zeros), in its
    // byte order.
    static TiffBytes OfExif(const std::vector<uint8_t>& block) {
        if (block.size() < 8) return {false, {}};
        return {block[6] == 'M', std::vector<uint8_t>(block.begin() + 6, block.end())};
    }
    // The bytes behind "Exif" and two zeros: an EXIF block.
    std::vector<uint8_t> exifBlock() const {
        static constexpr uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
        return KXT_Joined({kExif, b});
    }
    // Where the next directory goes: the end, at an even place.
    uint32_t next() const { return (uint32_t)(b.size() + (b.size() & 1)); }

    void u16(uint32_t v) { big ? KXT_PutBe16(b, v) : KXT_PutLe16(b, v); }
    void u32(uint32_t v) { big ? KXT_PutBe32(b, v) : KXT_PutLe32(b, v); }
    void set32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(big ? v >> (24 - 8 * i) : v >> (8 * i));
    }
    // A directory entry: tag, type, count and the value field.
    void entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        u32(value);
    }
    std::vector<uint8_t> shorts(std::initializer_list<uint32_t> values) const {
        TiffBytes t{big, {}};
        for (uint32_t v : values) t.u16(v);
        return t.b;
    }
    std::vector<uint8_t> longs(std::initializer_list<uint32_t> values) const {
        TiffBytes t{big, {}};
        for (uint32_t v : values) t.u32(v);
        return t.b;
    }
    std::vector<uint8_t> rational(uint32_t n, uint32_t d) const { return longs({n, d}); }

    // A number at a place; 0 past the end.
    uint32_t get16(size_t at) const {
        if (at + 2 > b.size()) return 0;
        return big ? (uint32_t)(b[at] << 8 | b[at + 1]) : (uint32_t)(b[at + 1] << 8 | b[at]);
    }
    uint32_t get32(size_t at) const {
        if (at + 4 > b.size()) return 0;
        return big ? get16(at) << 16 | get16(at + 2) : get16(at + 2) << 16 | get16(at);
    }
    // Where the entry with the tag lies in the directory at dir; 0 without one.
    size_t find(size_t dir, uint16_t tag) const {
        for (size_t i = 0, n = get16(dir); i < n; ++i)
            if (get16(dir + 2 + 12 * i) == tag) return dir + 2 + 12 * i;
        return 0;
    }
    // The value field of that entry as a LONG (an offset); 0 without one.
    uint32_t pointer(size_t dir, uint16_t tag) const {
        const size_t e = find(dir, tag);
        return e ? get32(e + 8) : 0;
    }
};
struct Item {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> value;  // in the entry when at most 4 bytes
};
inline std::vector<uint8_t> Ascii(const std::string& s, size_t size = 0) {
    std::vector<uint8_t> v(s.begin(), s.end());
    v.resize(std::max(size, s.size() + 1), 0);
    return v;
}

// A directory at the end of the data, its long values right behind it (as
// cameras write them); the position of each entry's value field. Offsets
// are positions in t plus base, for bytes that go to that offset of the
// block (a maker note's).
inline std::vector<size_t> PutDirectory(TiffBytes& t, const std::vector<Item>& items, uint32_t base = 0) {
    if (t.b.size() & 1) t.b.push_back(0);
    std::vector<size_t> fields;
    t.u16((uint32_t)items.size());
    for (const Item& i : items) {
        t.u16(i.tag);
        t.u16(i.type);
        t.u32(i.count);
        fields.push_back(t.b.size());
        t.u32(0);
    }
    t.u32(0);
    for (size_t k = 0; k < items.size(); ++k) {
        const std::vector<uint8_t>& v = items[k].value;
        if (v.size() <= 4) {
            std::copy(v.begin(), v.end(), t.b.begin() + (ptrdiff_t)fields[k]);
            continue;
        }
        if (t.b.size() & 1) t.b.push_back(0);
        t.set32(fields[k], (uint32_t)t.b.size() + base);
        t.b.insert(t.b.end(), v.begin(), v.end());
    }
    return fields;
}

// A Canon camera's EXIF block: the maker note a little-endian directory
// whose offsets count from the TIFF header, its values right behind it, at
// the block's end; the block around it in either byte order (a big-endian
// one as programs that turn the block leave it). Its camera settings start
// with their own size, which exiftool checks.
inline std::vector<uint8_t> CanonStyleBlock(bool big) {
    TiffBytes t = TiffBytes::Header(big);
    const std::vector<size_t> ifd0 = PutDirectory(
        t, {{271, 2, 6, Ascii("Canon")},
            {272, 2, 18, Ascii("Canon Kaxon5 One")},
            {274, 3, 1, t.shorts({1})},
            {282, 5, 1, t.rational(180, 1)},
            {283, 5, 1, t.rational(180, 1)},
            {296, 3, 1, t.shorts({2})},
            {531, 3, 1, t.shorts({1})},
            {34665, 4, 1, {0, 0, 0, 0}}});
    t.set32(ifd0[7], t.next());
    const std::vector<size_t> exif = PutDirectory(
        t, {{33434, 5, 1, t.rational(1, 250)},
            {36864, 7, 4, {'0', '2', '2', '0'}},
            {36867, 2, 20, Ascii("2024:05:06 07:08:09")},
            {37500, 7, 4, {0, 0, 0, 0}},
            {37510, 7, 16, std::vector<uint8_t>(16, 0)}});
    if (t.b.size() & 1) t.b.push_back(0);
    const size_t note = t.b.size();
    t.big = false;
    PutDirectory(t, {{0x0001, 3, 8, t.shorts({16, 2, 0, 5, 1, 0, 4, 1})},
                     {0x0006, 2, 16, Ascii("IMG:KAXON5 JPEG")},
                     {0x0007, 2, 22, Ascii("Firmware Version 1.00")},
                     {0x0009, 2, 32, Ascii("Kaxon5 Owner", 32)},
                     {0x000C, 4, 1, {0x87, 0xD6, 0x12, 0}}});
    t.big = big;
    // The maker note entry names the directory and its values.
    t.set32(exif[3] - 4, (uint32_t)(t.b.size() - note));
    t.set32(exif[3], (uint32_t)note);
    return t.exifBlock();
}

// The JPEG file's first "Exif" APP1 segment: where its payload (the
// block) starts and its length; false without one before the scan.
inline bool FindExif(const std::vector<uint8_t>& file, size_t* at, size_t* length) {
    for (const jfiftest::Segment& s : jfiftest::Segments(file))
        if (s.marker == 0xE1 && s.end - s.at >= 10 && memcmp(file.data() + s.at + 4, "Exif\0\0", 6) == 0) {
            *at = s.at + 4;
            *length = s.end - *at;
            return true;
        }
    return false;
}

// The EXIF block of a JPEG file, empty without one.
inline std::vector<uint8_t> ExifOf(const std::vector<uint8_t>& file) {
    size_t at = 0, length = 0;
    if (!FindExif(file, &at, &length)) return {};
    return std::vector<uint8_t>(file.begin() + (ptrdiff_t)at, file.begin() + (ptrdiff_t)(at + length));
}

// The JPEG file with the block in place of its EXIF block (which it must
// have), every other byte as it was.
inline std::vector<uint8_t> WithExif(const std::vector<uint8_t>& file, const std::vector<uint8_t>& block) {
    size_t at = 0, length = 0;
    EXPECT_TRUE(FindExif(file, &at, &length));
    EXPECT_LE(block.size() + 2, 0xFFFFu);
    std::vector<uint8_t> out(file.begin(), file.begin() + (ptrdiff_t)at);
    out[at - 2] = (uint8_t)((block.size() + 2) >> 8);
    out[at - 1] = (uint8_t)(block.size() + 2);
    out.insert(out.end(), block.begin(), block.end());
    out.insert(out.end(), file.begin() + (ptrdiff_t)(at + length), file.end());
    return out;
}

// Every entry libexif reads, by directory and tag: format, count, bytes;
// the thumbnail as directory -1 (the pointers are no entries to libexif).
using Entries = std::map<std::pair<int, int>, std::vector<uint8_t>>;
inline Entries ReadEntries(const std::vector<uint8_t>& block) {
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

}  // namespace exiftest
