// meta/into_blocks: the texts the user changed put into the EXIF, IPTC and
// XMP blocks a writer stores (each kind of block through its own editor:
// exif_edit, iptc_edit, xmp_edit), and the fit of those blocks into JPEG
// markers, or into what the readers of a writer's format take.
#pragma once

#include <cstdint>

struct KXOSpecialInfo;

// The blocks a writer stores in place of the record's, each null where the
// record's (or, for EXIF, the one handed in) goes out as it is; they are
// ours (AllocVec) and go with the object.
struct KXMetaTextBlocks {
    uint8_t* Exif = nullptr;  // "Exif" 00 00 and the TIFF data
    uint32_t ExifSize = 0;
    uint8_t* Iptc = nullptr;  // the Ps3IptcHeader and the records
    uint32_t IptcSize = 0;
    uint8_t* Xmp0 = nullptr;  // the packets, each with a zero after its size
    uint32_t Xmp0Size = 0;
    uint8_t* Xmp1 = nullptr;
    uint32_t Xmp1Size = 0;
    bool Shortened = false;         // a text was cut to fit a block (KXMETAINTO_JPEGMARKERS, KXMetaBlockLimits)
    bool ThumbnailDropped = false;  // Exif leaves out the thumbnail the block had, to make room (the same)
    KXMetaTextBlocks() = default;
    KXMetaTextBlocks(const KXMetaTextBlocks&) = delete;
    KXMetaTextBlocks& operator=(const KXMetaTextBlocks&) = delete;
    ~KXMetaTextBlocks();
};
enum : uint32_t {
    // The writer keeps no texts beside its blocks: the EXIF block (one of
    // its own without one, with the tags EXIF requires of a JPEG's: 72 dpi
    // and centred chroma samples) takes the changed texts, and also those
    // the record's blocks do not carry (a TIFF's own tags gave them, say),
    // but for stand-ins.
    KXMETAINTO_MAKEEXIF = 1,
    // Each block made fits a JPEG marker (EXIF and IPTC 65533 bytes, an XMP
    // packet 65502): an EXIF block leaves its thumbnail out first, whatever
    // follows it, and what lay behind the thumbnail moves down into the
    // room (ThumbnailDropped says so); then the changed texts are cut, each
    // to one longest length that lets the block fit, where a character
    // begins (Shortened says so, a log line where).
    KXMETAINTO_JPEGMARKERS = 2,
};
// The most bytes the EXIF and the IPTC block (the Ps3IptcHeader and the
// records) may take, for a writer whose format has no bound of its own
// but whose readers take no larger block; 0: none. Each block fits its
// bound as under KXMETAINTO_JPEGMARKERS (the smaller bound holds with
// both); where even the block without the changed texts passes it, the
// block takes them whole, as without a bound, rather than keep the old.
struct KXMetaBlockLimits {
    uint32_t Exif = 0;
    uint32_t Iptc = 0;
};
// The record's texts (Anno, Auth, Copy, Name) the user edited
// (KX_MetaTextsEdited) count as changed, and each changed text goes into
// the blocks where the readers and other programs look for it: EXIF 270,
// 315, 33432, 269 (and 37510, 40092, 40093, 40091 where the block holds
// them), IPTC 2:120, 2:80, 2:116, 2:5 (and 2:122 where held; 1:90 says
// UTF-8 when a text is not ASCII), XMP dc:description, creator, rights,
// title. An empty text removes its tags; the camera model is never
// written. exif is the EXIF block the writer stores (the record's, or one
// made from it), null for none; it is edited where its entries lie
// (KXExifEditor), so that the maker note and every other entry keep
// their bytes and offsets. An IPTC block or XMP packet is changed only
// where the record has one. No changed text: every block stays as it
// is (so whoever fills a record with blocks fills its texts from them too,
// as the readers do), but for what KXMETAINTO_MAKEEXIF adds. A block that
// does not parse, or IPTC records that libiptcdata does not give back
// whole, go out as they are. 3 when memory runs out (nothing made), 13 for
// a null record or result.
uint32_t KX_MetaTextsIntoBlocks(const KXOSpecialInfo* info, const uint8_t* exif, uint32_t exifSize, uint32_t flags,
                                KXMetaTextBlocks* out, const KXMetaBlockLimits& limits = {});
