// meta/tiff_numbers: the numbers of TIFF-structured data (an EXIF block, a
// TIFF file's directories) in their byte order, and the sizes of the
// field types, for the EXIF editor and the TIFF reader and writer alike.
#pragma once

#include <cstdint>

namespace kxtiff {

inline uint16_t get16(const uint8_t* p, bool big) {
    return big ? (uint16_t)(p[0] << 8 | p[1]) : (uint16_t)(p[1] << 8 | p[0]);
}
inline uint32_t get32(const uint8_t* p, bool big) {
    return big ? (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]
               : (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}
inline void put16(uint8_t* p, uint32_t v, bool big) {
    p[big ? 0 : 1] = (uint8_t)(v >> 8);
    p[big ? 1 : 0] = (uint8_t)v;
}
inline void put32(uint8_t* p, uint32_t v, bool big) {
    for (int i = 0; i < 4; ++i) p[big ? i : 3 - i] = (uint8_t)(v >> (24 - 8 * i));
}

// Bytes of one value of a field type; 0 for a type TIFF does not define.
inline uint32_t typeWidth(uint32_t type) {
    static constexpr uint8_t widths[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < sizeof(widths) ? widths[type] : 0;
}

// The unit a value of the type is byte-swapped in (1: not at all): a
// rational is two numbers of 4 bytes.
inline uint32_t swapUnit(uint32_t type) {
    switch (type) {
        case 3: case 8: return 2;                                     // SHORT, SSHORT
        case 4: case 5: case 9: case 10: case 11: case 13: return 4;  // LONG, RATIONAL, SLONG, SRATIONAL, FLOAT, IFD
        case 12: return 8;                                            // DOUBLE
        default: return 1;
    }
}

}  // namespace kxtiff
