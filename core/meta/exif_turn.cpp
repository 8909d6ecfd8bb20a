// meta/exif_turn: an EXIF block turned into the other byte order where
// its bytes lie (KXExifEditor::Turned, KX_ExifWithByteOrder; see
// exif_edit.h).
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#include "core/memory.h"
#include "core/meta/exif_edit.h"
#include "core/meta/internal.h"
#include "core/meta/tiff_numbers.h"
#include "core/object.h"

using namespace kxmeta;
using kxtiff::typeWidth;

namespace {

constexpr uint32_t kPrefix = 6;  // "Exif" 00 00

}  // namespace

uint32_t KXExifEditor::Turned(uint8_t** out, uint32_t* outSize) const {
    *out = nullptr;
    *outSize = 0;
    auto* block = static_cast<uint8_t*>(AllocVec((size_t)kPrefix + TiffSize, MEMF_ANY));
    if (!block) return 3;
    memcpy(block, KX_ExifPrefix, kPrefix);
    uint8_t* t = block + kPrefix;
    memcpy(t, Tiff, TiffSize);
    // Items of n bytes turned in place.
    auto turn = [](uint8_t* p, uint64_t bytes, uint32_t n) {
        for (uint64_t i = 0; n > 1 && i + n <= bytes; i += n) std::reverse(p + i, p + i + n);
    };
    t[0] = t[1] = Big ? 'I' : 'M';
    turn(t + 2, 2, 2);
    turn(t + 4, 4, 4);
    std::unordered_set<uint64_t> turned;  // values shared by entries are turned once
    try {
        for (const Directory& d : Dirs) {
            if (!d.Present) continue;
            uint8_t* p = t + d.At;
            turn(p, 2, 2);
            for (uint32_t i = 0; i < d.Count; ++i) {
                uint8_t* e = p + 2 + 12 * i;
                const uint16_t tag = get16(e), type = get16(e + 2);
                const uint64_t bytes = (uint64_t)typeWidth(type) * get32(e + 4);
                Range r;
                if (outOfLine(e, &r) && turned.insert(r.At).second) {
                    uint8_t* v = t + r.At;
                    turn(v, bytes, kxtiff::swapUnit(type));
                    // A Unicode comment's characters follow the block's order
                    // unless a byte-order mark says otherwise.
                    if (tag == kUserCommentTag && type == 7 && bytes >= 10 && memcmp(v, "UNICODE", 8) == 0 &&
                        !((v[8] == 0xFE && v[9] == 0xFF) || (v[8] == 0xFF && v[9] == 0xFE)))
                        turn(v + 8, bytes - 8, 2);
                } else if (bytes <= 4) {
                    turn(e + 8, bytes, kxtiff::swapUnit(type));
                }
                turn(e, 2, 2);
                turn(e + 2, 2, 2);
                turn(e + 4, 4, 4);
                if (bytes > 4) turn(e + 8, 4, 4);
            }
            if (d.HasLink) turn(p + 2 + 12 * d.Count, 4, 4);
        }
    } catch (const std::bad_alloc&) {
        FreeVec(block);
        return 3;
    }
    *out = block;
    *outSize = kPrefix + TiffSize;
    return 0;
}

uint32_t KX_ExifWithByteOrder(const uint8_t* exif, uint32_t size, bool intel, uint8_t** out, uint32_t* outSize) {
    if (out) *out = nullptr;
    if (outSize) *outSize = 0;
    if (!out || !outSize || !exif || size < kExifHeaderSize) return 4;
    const char mark = intel ? 'I' : 'M';
    if (exif[6] == mark && exif[7] == mark) {
        auto* copy = static_cast<uint8_t*>(AllocVec(size, MEMF_ANY));
        if (!copy) return 3;
        memcpy(copy, exif, size);
        *out = copy;
        *outSize = size;
        return 0;
    }
    // Turned where it lies: libexif reads no more than a JPEG marker holds,
    // and a block for a TIFF may be longer.
    KXExifEditor ed;
    if (ed.Open(exif, size)) return 4;
    return ed.Turned(out, outSize);
}
