// meta_bytes: metadata as bytes for the tests of the core and of the format
// modules alike: IPTC records behind their Photoshop header, and UTF-16LE
// as the Windows tags hold it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/testfiles.h"

// The Photoshop header (26 bytes, one IPTC resource) and the records 2:dd of
// the given texts, each 1C 02 dd, a 16-bit length and the text.
inline std::vector<uint8_t> KXT_IptcBlock(const std::vector<std::pair<uint8_t, std::string>>& datasets) {
    std::vector<uint8_t> b(26, 0);
    memcpy(b.data(), "Photoshop 3.0\0008BIM\004\004", 20);
    for (const auto& [ds, text] : datasets) {
        const uint8_t head[] = {0x1C, 2, ds, (uint8_t)(text.size() >> 8), (uint8_t)text.size()};
        KXT_PutBytes(b, head);
        KXT_PutBytes(b, text);
    }
    b[24] = (uint8_t)((b.size() - 26) >> 8);
    b[25] = (uint8_t)(b.size() - 26);
    return b;
}

// UTF-16LE with its closing zero.
inline std::vector<uint8_t> KXT_Utf16Le(const std::u16string& text) {
    std::vector<uint8_t> v;
    for (char16_t u : text) {
        v.push_back((uint8_t)u);
        v.push_back((uint8_t)(u >> 8));
    }
    v.insert(v.end(), {0, 0});
    return v;
}
