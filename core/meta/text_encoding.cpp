// meta/text_encoding: UTF-8 from the blocks' texts, and the UTF-8 and
// UTF-16 conversions the metadata files share (see internal.h).
#include "core/meta/text_encoding.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/meta/internal.h"

namespace kxmeta {

// The byte length of the single well-formed UTF-8 sequence at p, or 0. Lead bytes C0, C1 and F5
// and above are rejected, since they could only start overlong or out-of-range characters.
size_t utf8Sequence(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    size_t n;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by end is not valid.
    if ((size_t)(end - p) < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (p[i] & 0x3F);
    }
    // This rejects overlong and surrogate forms that the lead-byte ranges still let through. E0 80
    // 80 decodes to 0, below 0x800, and F4 90 80 80 decodes to 0x110000, past 0x10FFFF.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return n;
}

bool isUtf8(const char* text, size_t length) {
    auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + length;
    while (p < end) {
        const size_t n = utf8Sequence(p, end);
        if (!n) return false;
        p += n;
    }
    return true;
}

// Decoding stops at the first zero unit, and an odd trailing byte is ignored. A high surrogate
// followed by a low one joins into one code point: D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 =
// 0x1F600, which is written as 4 bytes. Any unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(const uint8_t* p, size_t bytes, bool big) {
    std::string out;
    auto unit = [&](size_t i) { return big ? (uint32_t)(p[i] << 8 | p[i + 1]) : (uint32_t)(p[i + 1] << 8 | p[i]); };
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        uint32_t c = unit(i);
        if (!c) break;
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | c >> 6);
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | c >> 12);
            out += (char)(0x80 | (c >> 6 & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | c >> 18);
            out += (char)(0x80 | (c >> 12 & 0x3F));
            out += (char)(0x80 | (c >> 6 & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Bytes that start no valid sequence are dropped one at a time. The output has no byte-order mark
// and no terminating zero.
std::vector<uint8_t> utf8ToUtf16(const std::string& text, bool big) {
    std::vector<uint8_t> out;
    auto put = [&](uint32_t u) {
        out.push_back((uint8_t)(big ? u >> 8 : u));
        out.push_back((uint8_t)(big ? u : u >> 8));
    };
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        const size_t n = utf8Sequence(p, end);
        if (!n) {
            ++p;
            continue;
        }
        uint32_t c = n == 1 ? p[0] : n == 2 ? p[0] & 0x1F : n == 3 ? p[0] & 0x0F : p[0] & 0x07;
        for (size_t i = 1; i < n; ++i) c = c << 6 | (p[i] & 0x3F);
        p += n;
        if (c >= 0x10000) {
            // For 0x1F600, c - 0x10000 = 0xF600, which gives the units D83D and DE00.
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
    }
    return out;
}

// Converts a zero-terminated buffer of length bytes in place. The copy is needed because Latin-1
// can grow while it is rewritten, so reading and writing the same bytes would overrun the input
// still to be read. The result is cut to length-1 bytes.
void bufferToUtf8(char* buffer, uint32_t length) {
    const size_t used = strnlen(buffer, length);
    if (isUtf8(buffer, used)) return;
    std::string copy(buffer, used);
    KXSUP_MetaTextToUtf8(copy.data(), copy.size(), buffer, length);
}

}  // namespace kxmeta

std::string KXSUP_MetaTextUtf8(const char* text, size_t length) {
    // Latin-1 at most doubles in UTF-8: room for all of it and the zero.
    std::string utf8(length * 2 + 1, '\0');
    // Resizing to the written length drops the zero and the unused room.
    utf8.resize(KXSUP_MetaTextToUtf8(text, length, utf8.data(), utf8.size()));
    return utf8;
}

size_t KXSUP_MetaTextToUtf8(const char* text, size_t length, char* out, size_t size) {
    // Null or zero-size output writes nothing and returns 0. Null text writes an empty string.
    if (!out || !size) return 0;
    size_t o = 0;
    if (text && kxmeta::isUtf8(text, length)) {
        o = length < size - 1 ? length : size - 1;
        // Never end inside a character.
        while (o > 0 && o < length && (static_cast<unsigned char>(text[o]) & 0xC0) == 0x80) --o;
        // memmove allows out and text to overlap.
        memmove(out, text, o);
    } else if (text) {
        // Each byte is taken as Latin-1: 0xE9 becomes C3 A9. The loop stops before any character
        // whose bytes would not fit with the zero, so no character is ever split.
        for (size_t i = 0; i < length; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c < 0x80) {
                if (o + 1 > size - 1) break;
                out[o++] = (char)c;
            } else {
                if (o + 2 > size - 1) break;
                out[o++] = (char)(0xC0 | c >> 6);
                out[o++] = (char)(0x80 | (c & 0x3F));
            }
        }
    }
    out[o] = 0;
    return o;
}
