// meta/photoshop: the walk of Photoshop image resources (see photoshop.h).
#include "core/meta/photoshop.h"

#include <cstring>

namespace {

constexpr uint32_t kPs3SignatureSize = 14;  // "Photoshop 3.0\0", then the resources

}  // namespace

bool KX_Ps3FindIptc(const uint8_t* p, uint32_t n, const uint8_t** records, uint32_t* length) {
    *records = nullptr;
    *length = 0;
    if (!p) return false;
    uint32_t pos = 0;
    for (;;) {
        // A resource header needs at least "8BIM", the 2-byte id and the name's length byte. pos
        // stays below n, because a step that would reach n returns first, so n - pos cannot wrap.
        if (n - pos < 7 || memcmp(p + pos, "8BIM", 4) != 0) return false;
        const uint32_t id = (uint32_t)p[pos + 4] << 8 | p[pos + 5];
        // Name: a length byte and its text, padded to an even size.
        const uint32_t nameSize = ((uint32_t)p[pos + 6] + 2) & ~1u;
        const uint32_t at = pos + 6;
        // The name must be followed by the 4-byte big-endian data length.
        if (n - at < nameSize + 4) return false;
        const uint32_t dataAt = at + nameSize + 4;
        const uint8_t* l = p + at + nameSize;
        const uint32_t dataLength = (uint32_t)l[0] << 24 | (uint32_t)l[1] << 16 | (uint32_t)l[2] << 8 | l[3];
        if (dataLength > n - dataAt) return false;
        if (id == 0x0404) {
            *records = p + dataAt;
            *length = dataLength;
            return true;
        }
        // Odd data is padded by one byte. The sum is taken in 64 bits so a huge length cannot
        // wrap, and a next resource at or past n means the walk has ended without finding 0x0404.
        const uint64_t next = (uint64_t)dataAt + dataLength + (dataLength & 1);
        if (next >= n) return false;
        pos = (uint32_t)next;
    }
}

bool KX_MetaIptcRecords(const uint8_t* block, uint32_t size, const uint8_t** records, uint32_t* length) {
    *records = nullptr;
    *length = 0;
    if (!block || size < kPs3SignatureSize || memcmp(block, "Photoshop 3.0", kPs3SignatureSize) != 0) return false;
    return KX_Ps3FindIptc(block + kPs3SignatureSize, size - kPs3SignatureSize, records, length);
}
