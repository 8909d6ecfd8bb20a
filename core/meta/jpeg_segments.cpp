// meta/jpeg_segments: a JPEG file's orientation through its marker
// segments (see jpeg_segments.h).
#include "core/meta/jpeg_segments.h"

#include <cstring>
#include <new>

#include "core/kxtypes.h"
#include "core/memory.h"
#include "core/meta/exif_edit.h"
#include "core/meta/internal.h"
#include "core/meta/texts.h"

using namespace kxmeta;

namespace {

constexpr char kXmpId[] = "http://ns.adobe.com/xap/1.0/";  // and its zero
constexpr char kXmpOrientation[] = "tiff:Orientation";

// A marker segment of a JPEG file: its marker and where its payload lies.
struct JpegSegment {
    uint8_t marker;
    size_t at, length;
};

// The segments before the image data (SOS). The walk ends at anything that
// is no marker and at a segment running past the end; false for bytes that
// do not start as a JPEG.
bool jpegSegments(const uint8_t* p, size_t n, std::vector<JpegSegment>* out) {
    out->clear();
    if (!p || n < 2 || p[0] != 0xFF || p[1] != 0xD8) return false;
    size_t pos = 2;
    while (pos + 2 <= n && p[pos] == 0xFF) {
        const uint8_t marker = p[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            pos += 2;
            continue;
        }
        if (pos + 4 > n) break;
        const size_t length = (size_t)p[pos + 2] << 8 | p[pos + 3];
        if (length < 2 || pos + 2 + length > n) break;
        out->push_back({marker, pos + 4, length - 2});
        pos += 2 + length;
    }
    return true;
}

// The reader's test for an EXIF block: "Exif" 00 and room for the TIFF header.
bool isExifSegment(const uint8_t* p, const JpegSegment& s) {
    return s.marker == 0xE1 && s.length >= kExifHeaderSize && memcmp(p + s.at, "Exif", 5) == 0;
}

bool isXmpSegment(const uint8_t* p, const JpegSegment& s) {
    return s.marker == 0xE1 && s.length > sizeof(kXmpId) && memcmp(p + s.at, kXmpId, sizeof(kXmpId)) == 0;
}

// tiff:Orientation="6", ='6' or >6< (an attribute or an element), set to
// the new digit where the value is one digit.
void patchXmpOrientation(uint8_t* p, size_t n, uint32_t orientation) {
    const size_t name = sizeof(kXmpOrientation) - 1;
    for (size_t i = 0; i + name + 3 <= n; ++i) {
        if (memcmp(p + i, kXmpOrientation, name) != 0) continue;
        uint8_t* v = p + i + name;
        const bool attribute = v[0] == '=' && (v[1] == '"' || v[1] == '\'') && i + name + 4 <= n && v[3] == v[1];
        const bool element = v[0] == '>' && v[2] == '<';
        uint8_t* digit = attribute ? v + 2 : element ? v + 1 : nullptr;
        if (digit && *digit >= '0' && *digit <= '9') *digit = (uint8_t)('0' + orientation);
    }
}

}  // namespace

uint32_t KX_JpegOrientation(const uint8_t* file, size_t size) {
    std::vector<JpegSegment> segments;
    if (!jpegSegments(file, size, &segments)) return 0;
    const JpegSegment* exif = nullptr;
    for (const JpegSegment& s : segments)
        if (isExifSegment(file, s)) exif = &s;
    if (!exif) return 0;
    KXMetaTexts texts;
    KX_MetaTextsFromBlocks(file + exif->at, (uint32_t)exif->length, nullptr, 0, &texts);
    return texts.Orientation;
}

uint32_t KX_JpegSetOrientation(std::vector<uint8_t>* file, uint32_t orientation) {
    if (!file || orientation < 1 || orientation > 8) return KXERR_INTERNALACCESS;
    std::vector<JpegSegment> segments;
    if (!jpegSegments(file->data(), file->size(), &segments)) return KXERR_IFFPARSE;
    std::vector<uint8_t> out;
    try {
        out = *file;
    } catch (const std::bad_alloc&) {
        return KXERR_NOMEMORY;
    }
    // From the last segment back, so that a block that grows moves none of
    // those still to come.
    for (auto s = segments.rbegin(); s != segments.rend(); ++s) {
        if (isXmpSegment(out.data(), *s)) {
            patchXmpOrientation(out.data() + s->at, s->length, orientation);
            continue;
        }
        if (!isExifSegment(out.data(), *s)) continue;
        uint8_t* made = nullptr;
        uint32_t madeSize = 0;
        const uint32_t err = KX_ExifWithOrientation(out.data() + s->at, (uint32_t)s->length, orientation, &made, &madeSize);
        if (err == KXERR_NOMEMORY) return KXERR_NOMEMORY;
        if (err || !made) continue;  // says so already, or nobody reads an orientation from it
        uint32_t code = KXERR_NONE;
        if (madeSize == s->length) {
            memcpy(out.data() + s->at, made, madeSize);
        } else if (madeSize + 2u > 0xFFFFu) {
            code = KXERR_NODESTFILE;
        } else {
            try {
                const auto at = out.begin() + (ptrdiff_t)s->at;
                out.insert(out.erase(at, at + (ptrdiff_t)s->length), made, made + madeSize);
                out[s->at - 2] = (uint8_t)((madeSize + 2) >> 8);
                out[s->at - 1] = (uint8_t)(madeSize + 2);
            } catch (const std::bad_alloc&) {
                code = KXERR_NOMEMORY;
            }
        }
        FreeVec(made);
        if (code) return code;
    }
    file->swap(out);
    return KXERR_NONE;
}
