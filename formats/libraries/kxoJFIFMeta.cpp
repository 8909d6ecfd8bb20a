// kxoJFIFMeta: the metadata markers of kxoJFIF. EXIF in APP1 ("Exif" 00 00
// and the TIFF-structured block), XMP in APP1 (Adobe's namespace name and a
// zero before the packet), IPTC in APP13 as a Photoshop 3.0 resource 0x0404,
// ICC profiles in APP2 chunks of at most 65519 bytes ("ICC_PROFILE" 00,
// sequence number, count), both ways; and the metadata record's texts,
// orientation and GPS summary taken from the EXIF and IPTC blocks. The
// EXIF block written carries the record's orientation (a minimal block
// when the record has none), and the blocks the texts the user changed:
// where a block would outgrow its marker the EXIF thumbnail goes first,
// then the texts are cut (SaveWarning says which).
// Metadata never fails a load: a malformed marker is passed over. A block
// too large for one marker is left out of a save with a log line.
#include <cstdio>
#include <jpeglib.h>

#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/memory.h"
#include "core/meta/meta.h"
#include "formats/libraries/kxlog_helpers.h"
#include "formats/libraries/kxoJFIF.h"

namespace {

const char* const kTag = "jfif";
const KXModuleLog kLog{kTag};
// The XMP specification's identifier for JPEG, with its zero: 29 bytes.
const char kXmpId[] = "http://ns.adobe.com/xap/1.0/";
constexpr uint32_t kXmpIdSize = sizeof(kXmpId);
static_assert(kXmpIdSize == 29, "XMP identifier and zero are 29 bytes");
const char kIccSignature[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
constexpr uint32_t kIccHeader = 14;        // signature, sequence number, count
constexpr uint32_t kIccChunk = 65519;      // profile bytes per marker
constexpr uint32_t kMarkerPayload = 65533;  // the largest marker payload
constexpr uint32_t kXmpMax = kMarkerPayload - 2 - kXmpIdSize;  // 65502
constexpr uint32_t kExifHeader = 14;       // "Exif" 00 00 and the TIFF header
constexpr uint32_t kPs3Header = sizeof(Ps3IptcHeader);

uint8_t* copyBlock(const uint8_t* data, uint32_t size, uint32_t extra = 0) {
    auto* block = static_cast<uint8_t*>(AllocVecNamed(size, MEMF_CLEAR, extra, kTag));
    if (block && size) memcpy(block, data, size);
    return block;
}

// A Ps3IptcHeader with the length and the records after it.
uint8_t* iptcBlock(const uint8_t* records, uint32_t length) {
    auto* block = static_cast<uint8_t*>(AllocVecNamed(length + kPs3Header, MEMF_CLEAR, 0, kTag));
    if (!block) return nullptr;
    KX_WritePs3IptcHeader(block, length);
    if (length) memcpy(block + kPs3Header, records, length);
    return block;
}

}  // namespace

// ---- writing -------------------------------------------------------------------

void kxoJFIF::writeIccMarkers(jpeg_compress_struct* c, const uint8_t* profile, uint32_t size) {
    const uint32_t chunks = (uint32_t)(((uint64_t)size + kIccChunk - 1) / kIccChunk);
    if (chunks == 0 || chunks > 255) {
        kLog.text(2, "ICC profile too large for JPEG markers, left out");
        return;
    }
    uint32_t offset = 0;
    for (uint32_t seq = 1; seq <= chunks; ++seq) {
        const uint32_t length = size - offset < kIccChunk ? size - offset : kIccChunk;
        jpeg_write_m_header(c, JPEG_APP0 + 2, length + kIccHeader);
        for (uint32_t i = 0; i < sizeof(kIccSignature); ++i) jpeg_write_m_byte(c, kIccSignature[i]);
        jpeg_write_m_byte(c, (int)seq);
        jpeg_write_m_byte(c, (int)chunks);
        for (uint32_t i = 0; i < length; ++i) jpeg_write_m_byte(c, profile[offset + i]);
        offset += length;
    }
}

void kxoJFIF::exifToWrite(const KXOSpecialInfo* info, const uint8_t** exif, uint32_t* size, uint8_t** own) {
    *exif = nullptr;
    *size = 0;
    *own = nullptr;
    if (!info || !keyIsOn("WRITE_EXIF", true)) return;
    *exif = info->Exif;
    *size = info->ExifSize;
    // Other programs turn the picture by the EXIF orientation alone: the
    // block says what the record says, or the picture shows turned there.
    uint8_t* made = nullptr;
    uint32_t madeSize = 0;
    const uint32_t err = KX_ExifWithOrientation(info->Exif, info->ExifSize, info->Orientation, &made, &madeSize);
    if (err == KXERR_NOMEMORY) kLog.text(2, "no memory for the EXIF orientation, block written as it was");
    if (!made) return;
    // The directory added may just not fit where the block did.
    if (madeSize > kMarkerPayload && info->Exif && info->ExifSize <= kMarkerPayload) {
        kLog.text(2, "EXIF block with the orientation too large for a JPEG marker, written as it was");
        FreeVec(made);
        return;
    }
    *exif = *own = made;
    *size = madeSize;
}

void kxoJFIF::writeJpegMetadata(jpeg_compress_struct* c, const KXOSpecialInfo* info, const uint8_t* exif,
                                uint32_t exifSize) {
    if (!info) return;
    // The texts the user changed go into the blocks (an EXIF block of its
    // own without one), so that the file says them wherever it is read;
    // each block fits its marker, the EXIF thumbnail going first, then as
    // much of a long text as fits.
    KXMetaTextBlocks texts;
    const bool writeExif = keyIsOn("WRITE_EXIF", true);
    const uint32_t flags = (writeExif ? (uint32_t)KXMETAINTO_MAKEEXIF : 0u) | KXMETAINTO_JPEGMARKERS;
    if (KX_MetaTextsIntoBlocks(info, writeExif ? exif : nullptr, exifSize, flags, &texts) == KXERR_NOMEMORY)
        kLog.text(2, "no memory for the changed texts, blocks written as they were");
    if (texts.Shortened) {
        kLog.text(2, "a changed text too long for its JPEG marker was shortened");
        SaveWarning |= KXSAVEWARN_TEXTS;
    }
    if (texts.Exif) {
        if (texts.ExifSize > kMarkerPayload && exif && exifSize <= kMarkerPayload) {
            kLog.text(2, "EXIF block with the changed texts too large for a JPEG marker, written as it was");
        } else {
            exif = texts.Exif;
            exifSize = texts.ExifSize;
            if (texts.ThumbnailDropped) SaveWarning |= KXSAVEWARN_THUMBNAIL;
        }
    }
    const uint8_t* iptc = texts.Iptc ? texts.Iptc : info->Iptc;
    const uint32_t iptcSize = texts.Iptc ? texts.IptcSize : info->IptcSize;
    // A block shorter than its header carries nothing; one longer than a
    // marker holds cannot be written in one.
    if (exif) {
        if (exifSize < kExifHeader) kLog.text(2, "EXIF block shorter than its header, left out");
        else if (exifSize > kMarkerPayload) kLog.text(2, "EXIF block too large for a JPEG marker, left out");
        else jpeg_write_marker(c, JPEG_APP0 + 1, exif, exifSize);
    }
    if (iptc) {
        if (iptcSize < kPs3Header) kLog.text(2, "IPTC block shorter than its header, left out");
        else if (iptcSize > kMarkerPayload) kLog.text(2, "IPTC block too large for a JPEG marker, left out");
        else jpeg_write_marker(c, JPEG_APP0 + 13, iptc, iptcSize);
    }
    const uint8_t* xmp0 = texts.Xmp0 ? texts.Xmp0 : info->Xmp0;
    const uint32_t xmp0Size = texts.Xmp0 ? texts.Xmp0Size : info->Xmp0Size;
    const uint8_t* xmp1 = texts.Xmp1 ? texts.Xmp1 : info->Xmp1;
    const uint32_t xmp1Size = texts.Xmp1 ? texts.Xmp1Size : info->Xmp1Size;
    const uint8_t* xmp = nullptr;
    uint32_t xmpSize = 0;
    if (xmp0 && xmp0Size && xmp0Size <= kXmpMax) {
        xmp = xmp0;
        xmpSize = xmp0Size;
    } else if (xmp1 && xmp1Size && xmp1Size <= kXmpMax) {
        xmp = xmp1;
        xmpSize = xmp1Size;
    }
    // A packet kept with its terminating zero is written without it.
    if (xmp)
        if (const void* zero = memchr(xmp, 0, xmpSize)) xmpSize = (uint32_t)(static_cast<const uint8_t*>(zero) - xmp);
    if (xmp && xmpSize) {
        auto* payload = static_cast<uint8_t*>(AllocVecNamed(xmpSize + kXmpIdSize, MEMF_ANY, 0, kTag));
        if (payload) {
            memcpy(payload, kXmpId, kXmpIdSize);
            memcpy(payload + kXmpIdSize, xmp, xmpSize);
            jpeg_write_marker(c, JPEG_APP0 + 1, payload, xmpSize + kXmpIdSize);
            FreeVecNamed(payload, kTag);
        }
    }
    if (info->IccData && info->IccSize) writeIccMarkers(c, info->IccData, info->IccSize);
}

// ---- reading -------------------------------------------------------------------

void kxoJFIF::saveIccMarkers(jpeg_decompress_struct* d) { jpeg_save_markers(d, JPEG_APP0 + 2, 0xFFFF); }

void kxoJFIF::saveMarkers(jpeg_decompress_struct* d, const MetaSwitches& on) {
    if (on.exif || on.xmp) jpeg_save_markers(d, JPEG_APP0 + 1, 0xFFFF);
    if (on.iptc) jpeg_save_markers(d, JPEG_APP0 + 13, 0xFFFF);
    jpeg_save_markers(d, JPEG_APP0 + 8, 0xFFFF);
    saveIccMarkers(d);
}

void kxoJFIF::readMarkers(jpeg_decompress_struct* d, const MetaSwitches& on) {
    for (jpeg_saved_marker_ptr m = d->marker_list; m; m = m->next) {
        const uint8_t* p = m->data;
        const uint32_t n = m->data_length;
        if (m->marker == JPEG_APP0 + 8) {
            SubFormatId = kSpiff;
            continue;
        }
        if (m->marker == JPEG_APP0 + 1 && on.exif && n >= 5 && memcmp(p, "Exif", 5) == 0) {
            kLog.text(5, "Metadata: Exif found.");
            if (n < kExifHeader) continue;
            if (uint8_t* block = copyBlock(p, n)) {
                FreeVec(Exif);
                Exif = block;
                ExifSize = n;
            }
            continue;
        }
        if (m->marker == JPEG_APP0 + 1 && on.xmp && n > kXmpIdSize && memcmp(p, kXmpId, kXmpIdSize) == 0) {
            kLog.text(5, "Metadata: XMP found.");
            // Kept with a zero after it, for readers that take it as text.
            if (uint8_t* block = copyBlock(p + kXmpIdSize, n - kXmpIdSize, 1)) {
                FreeVec(Xmp0);
                Xmp0 = block;
                Xmp0Size = n - kXmpIdSize;
            }
            continue;
        }
        if (m->marker == JPEG_APP0 + 13 && on.iptc && n > kPs3Header) {
            kLog.text(5, "Metadata: IPTC found.");
            const uint8_t* records = nullptr;
            uint32_t length = 0;
            const bool found = memcmp(p, "Photoshop 3.0", 14) == 0 && KX_Ps3FindIptc(p + 14, n - 14, &records, &length);
            uint8_t* block = found ? iptcBlock(records, length) : nullptr;
            FreeVec(Iptc);
            Iptc = block;
            IptcSize = block ? length + kPs3Header : 0;
            continue;
        }
    }
}

bool kxoJFIF::readIccMarkers(jpeg_decompress_struct* d, uint8_t** profile, uint32_t* size) {
    *profile = nullptr;
    *size = 0;
    uint32_t lengths[256] = {};
    const uint8_t* starts[256] = {};
    bool seen[256] = {};
    uint32_t count = 0;
    for (jpeg_saved_marker_ptr m = d->marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 2 || m->data_length < kIccHeader ||
            memcmp(m->data, kIccSignature, sizeof(kIccSignature)) != 0)
            continue;
        const uint32_t seq = m->data[12], total = m->data[13];
        if (count == 0) count = total;
        else if (total != count) return false;
        if (seq < 1 || seq > count || seen[seq]) return false;
        seen[seq] = true;
        lengths[seq] = m->data_length - kIccHeader;
        starts[seq] = m->data + kIccHeader;
    }
    if (count == 0) return false;
    uint64_t total = 0;
    for (uint32_t seq = 1; seq <= count; ++seq) {
        if (!seen[seq]) return false;
        total += lengths[seq];
    }
    if (total == 0) return false;
    auto* out = static_cast<uint8_t*>(malloc(total));
    if (!out) return false;
    uint64_t offset = 0;
    for (uint32_t seq = 1; seq <= count; ++seq) {
        memcpy(out + offset, starts[seq], lengths[seq]);
        offset += lengths[seq];
    }
    *profile = out;
    *size = (uint32_t)total;
    return true;
}

// ---- the record's texts ----------------------------------------------------------

namespace {

// The IPTC records and the XMP packet some writers keep in EXIF, into the
// object's blocks still empty.
void takeExifBlocks(KXObject& o) {
    uint32_t error = 0;
    ExifHandle* h = EXIF_OpenBuf(o.Exif, o.ExifSize, &error);
    if (!h) return;
    constexpr uint32_t kSize = 65535;
    auto* text = static_cast<char*>(AllocVec(kSize, MEMF_CLEAR));
    if (!text) {
        EXIF_Close(h);
        return;
    }
    auto raw = [&](uint32_t tag, uint32_t* length) -> const uint8_t* {
        memcpy(text, KXEXIF_RAW_MARKER, sizeof(KXEXIF_RAW_MARKER));
        if (EXIF_FindTag(h, tag, text, kSize) != 0) return nullptr;
        memcpy(length, text, 4);
        return reinterpret_cast<const uint8_t*>(text) + KXEXIF_RAW_HEADER;
    };
    uint32_t length = 0;
    if (!o.Iptc) {
        if (const uint8_t* records = raw(33723, &length)) {
            if (uint8_t* block = iptcBlock(records, length)) {
                o.Iptc = block;
                o.IptcSize = length + kPs3Header;
            }
        }
    }
    // XMLPacket is a byte array: libexif renders it as numbers, so its bytes
    // are taken as they are, up to a zero.
    if (!o.Xmp0) {
        if (const uint8_t* packet = raw(700, &length)) {
            if (const void* zero = memchr(packet, 0, length))
                length = (uint32_t)(static_cast<const uint8_t*>(zero) - packet);
            if (length) {
                if (uint8_t* block = copyBlock(packet, length, 1)) {
                    o.Xmp0 = block;
                    o.Xmp0Size = length;
                }
            }
        }
    }
    FreeVec(text);
    EXIF_Close(h);
}

}  // namespace

// The texts the IPTC records give, while no EXIF is looked at yet.
void kxoJFIF::importJfifIptc() {
    if (!Iptc) return;
    KXMetaTexts t;
    KX_MetaTextsFromBlocks(nullptr, 0, Iptc, IptcSize, &t);
    char** const fields[KXMETATEXT_COUNT] = {&Anno, &Auth, &Copy, &Name, &More1, &More2, &More3, &More4};
    KX_MetaFillTexts(fields, t);
}

// The IPTC records and the XMP packet some writers keep in EXIF, then the
// texts, the orientation and the GPS summary from both blocks, as an edit
// of a block takes them again (KX_MetaReplaceBlock).
void kxoJFIF::importJfifExif() {
    if (Exif) takeExifBlocks(*this);
    if (!Exif && !Iptc) return;
    KXMetaTexts t;
    KX_MetaTextsFromBlocks(Exif, ExifSize, Iptc, IptcSize, &t);
    char** const fields[KXMETATEXT_COUNT] = {&Anno, &Auth, &Copy, &Name, &More1, &More2, &More3, &More4};
    KX_MetaFillTexts(fields, t, &StandIns);
    if (t.Orientation) Orientation = t.Orientation;
}
