// Metadata blocks built byte by byte for the tests of core/meta/: a
// TIFF-structured EXIF block, an EXIF handle on a block, and the fixture
// that reads numbers in the C locale.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/meta/exif_access.h"
#include "support/testfiles.h"

namespace metatest {

// A TIFF-structured EXIF block "Exif\0\0" + header + IFD0 (+ GPS IFD).
struct ExifEntrySpec {
    // Each field is written as given; data holds the value's bytes already in the builder's byte
    // order, so u16 and rationals must come from the same builder.
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> data;
};

// The GPS directory, when present, is reached from a pointer entry (tag 34853) that build appends
// behind the given IFD0 entries, which keep their order.
class ExifBuilder {
public:
    explicit ExifBuilder(bool bigEndian) : Big(bigEndian) {}
    std::vector<ExifEntrySpec> ifd0, gps;

    // Offsets are counted from the TIFF header, not from the six-byte prefix. IFD0 always starts
    // at offset 8 and its next-directory link stays 0. The GPS directory follows IFD0's value
    // area, and the pointer's placeholder is patched to that position once it is known.
    std::vector<uint8_t> build() const {
        std::vector<uint8_t> t;  // TIFF part, offsets count from its start
        t.insert(t.end(), Big ? std::initializer_list<uint8_t>{'M', 'M', 0, 42} : std::initializer_list<uint8_t>{'I', 'I', 42, 0});
        put32(t, 8);
        std::vector<ExifEntrySpec> first = ifd0;
        if (!gps.empty()) first.push_back({34853, 4, 1, {0, 0, 0, 0}});
        const size_t gpsPointer = writeIfd(t, first, 34853);
        if (!gps.empty()) {
            const uint32_t at = (uint32_t)t.size();
            set32(t, gpsPointer, at);
            writeIfd(t, gps, 0);
        }
        static constexpr uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
        return KXT_Joined({kExif, t});
    }

    // Every other multi-byte value passes through here or set32, which keeps each directory in the
    // chosen byte order.
    std::vector<uint8_t> u16(uint16_t v) const {
        return Big ? std::vector<uint8_t>{(uint8_t)(v >> 8), (uint8_t)v} : std::vector<uint8_t>{(uint8_t)v, (uint8_t)(v >> 8)};
    }
    // Each pair is numerator then denominator, 8 bytes per rational; {247, 2} reads back as
    // 123.50.
    std::vector<uint8_t> rationals(std::initializer_list<std::pair<uint32_t, uint32_t>> values) const {
        std::vector<uint8_t> d;
        for (auto [n, q] : values) {
            put32(d, n);
            put32(d, q);
        }
        return d;
    }

private:
    bool Big;
    void put32(std::vector<uint8_t>& v, uint32_t x) const {
        size_t at = v.size();
        v.resize(at + 4);
        set32(v, at, x);
    }
    void set32(std::vector<uint8_t>& v, size_t at, uint32_t x) const {
        for (int i = 0; i < 4; ++i) v[at + i] = (uint8_t)(Big ? x >> (24 - 8 * i) : x >> (8 * i));
    }
    // Returns the position of the value field of the entry with pointerTag.
    size_t writeIfd(std::vector<uint8_t>& t, const std::vector<ExifEntrySpec>& entries, uint16_t pointerTag) const {
        const size_t start = t.size();
        // The value area starts after the count (2), the 12-byte entries and the 4-byte next link:
        // for IFD0 at 8 with 3 entries, 8 + 2 + 36 + 4 = 50.
        const size_t dataStart = start + 2 + 12 * entries.size() + 4;
        std::vector<uint8_t> data;
        std::vector<uint8_t> dir;
        auto u16v = u16((uint16_t)entries.size());
        dir.insert(dir.end(), u16v.begin(), u16v.end());
        size_t pointerAt = 0;
        for (const auto& e : entries) {
            auto a = u16(e.tag), b = u16(e.type);
            dir.insert(dir.end(), a.begin(), a.end());
            dir.insert(dir.end(), b.begin(), b.end());
            put32(dir, e.count);
            // A zero pointerTag, as passed for the GPS directory, matches no entry.
            if (e.tag == pointerTag && pointerTag) pointerAt = start + dir.size();
            // Values of up to 4 bytes sit in the entry itself, zero-padded; longer ones get an
            // offset into the value area.
            if (e.data.size() <= 4) {
                std::vector<uint8_t> v = e.data;
                v.resize(4, 0);
                dir.insert(dir.end(), v.begin(), v.end());
            } else {
                put32(dir, (uint32_t)(dataStart + data.size()));
                data.insert(data.end(), e.data.begin(), e.data.end());
                // Padding to an even length keeps the next value's offset on a word boundary.
                if (data.size() & 1) data.push_back(0);
            }
        }
        put32(dir, 0);
        t.insert(t.end(), dir.begin(), dir.end());
        t.insert(t.end(), data.begin(), data.end());
        return pointerAt;
    }
};

inline std::vector<uint8_t> ascii(const char* s) { return std::vector<uint8_t>(s, s + strlen(s) + 1); }

struct Exif {
    ExifHandle* h = nullptr;
    explicit Exif(const std::vector<uint8_t>& block) {
        // Starting at 99 makes the check fail if the call never sets err.
        uint32_t err = 99;
        h = EXIF_OpenBuf(block.data(), (uint32_t)block.size(), &err);
        EXPECT_EQ(err, 0u);
    }
    ~Exif() { EXIF_Close(h); }
    uint32_t find(uint32_t tag, std::string* text, uint32_t length = 256) {
        // A zero length still gets one byte so data() points at a buffer, while EXIF_FindTag still
        // sees length 0.
        std::vector<char> buf(length ? length : 1, 0);
        const uint32_t r = EXIF_FindTag(h, tag, buf.data(), length);
        *text = std::string(buf.data(), strnlen(buf.data(), buf.size()));
        return r;
    }
};

// Numbers rendered as libexif renders them in the C locale.
class CLocaleTest : public ::testing::Test {
protected:
    // The C locale fixes the decimal point as '.', as in "123.50 m".
    void SetUp() override { setlocale(LC_ALL, "C"); }
};

}  // namespace metatest
