// exifiptc: opens EXIF blocks (libexif) and IPTC records (libiptcdata) from a
// file or from the metadata record's blocks into a handle, looks a tag up
// and renders its value as UTF-8 text into the caller's buffer (or its raw
// bytes), and bridges both libraries' log output into the library log.
// The wrappers only parse: they never change a block and never fill a
// metadata record themselves. The caller owns a handle until it closes it.
//
// Beside them, the one table of the record's texts and the tags of the
// blocks that hold them: the readers take the texts from here, an edit of a
// block brings them along (KX_MetaReplaceBlock), a writer puts the texts
// the user changed into the blocks it writes (KX_MetaTextsIntoBlocks), and
// asks here which texts those blocks carry, so that it writes each value
// once.
//
// Result codes of the find functions: 0 value delivered, 3 null handle or
// buffer, 7 buffer length 0 or value too large for the buffer, 4 no parsed
// data, 5 tag or occurrence not present, 6 present without a usable value.
// Open errors: 1 nothing read from the file, 2 no memory for the handle,
// 4 nothing parsed from the buffer; libiptcdata is opened on first use
// (sharedlibs.h), and where it cannot be the IPTC openers give 1 and 4.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <libexif/exif-data.h>
#include <libexif/exif-log.h>
#include <libiptcdata/iptc-data.h>
#include <libiptcdata/iptc-log.h>

struct IptcHandle {
    uint32_t Valid;   // 1 once the block was parsed
    IptcData* Data;
    IptcLog* Log;     // only while the library log was open at opening time
    int32_t Offset;   // of the IPTC records in the Photoshop resource buffer
    uint32_t Length;  // of those records
};

struct ExifHandle {
    ExifData* Data;
    ExifLog* Log;
};

// EXIF directories by libexif index.
enum : uint32_t { KXEXIF_IFD0 = 0, KXEXIF_IFD1 = 1, KXEXIF_EXIF = 2, KXEXIF_GPS = 3, KXEXIF_INTEROP = 4 };

// A caller that wants a tag's bytes rather than its text puts this string at
// the start of its buffer (length above 13). The result is then a 32-bit
// data size (host order), two 32-bit zero words, the bytes and a zero.
extern const char KXEXIF_RAW_MARKER[12];  // 06 06 "kINARY" 06 06 06 00
constexpr uint32_t KXEXIF_RAW_HEADER = 12;

// path: a JPEG file. Null with *error 1 when libiptcdata reads no IPTC data.
IptcHandle* IPTC_Open(const char* path, uint32_t* error);
// buffer: a Photoshop resource block as in KXOSpecialInfo.Iptc (the 26-byte
// Ps3IptcHeader and the records). Null with *error 4 when no IPTC resource
// is found or it does not parse.
IptcHandle* IPTC_OpenBuf(const uint8_t* buffer, uint32_t size, uint32_t* error);
void IPTC_Close(IptcHandle* handle);
// The text of the index-th (0 = first) occurrence of record:dataset.
uint32_t IPTC_FindTag(IptcHandle* handle, uint32_t record, uint32_t dataset, uint32_t index, char* buffer,
                      uint32_t length);

// path: any file libexif finds EXIF data in. Null with *error 1 when none.
ExifHandle* EXIF_Open(const char* path, uint32_t* error);
// buffer: an EXIF block as in KXOSpecialInfo.Exif ("Exif" 00 00 and the
// TIFF-structured data). Null with *error 4 when nothing parses.
ExifHandle* EXIF_OpenBuf(const uint8_t* buffer, uint32_t size, uint32_t* error);
void EXIF_Close(ExifHandle* handle);
// EXIF_FindTagIFD over every directory.
uint32_t EXIF_FindTag(ExifHandle* handle, uint32_t tag, char* buffer, uint32_t length);
// The first hit in directories first..last. GPS latitude, longitude and
// altitude (2, 4, 6) read "48.00° 8.00' 54.37''"; orientation (274) a
// decimal number; the Windows tags (40091 to 40095, bytes) the UTF-16LE
// they hold; any other tag libexif's rendering.
uint32_t EXIF_FindTagIFD(ExifHandle* handle, uint32_t first, uint32_t last, uint32_t tag, char* buffer,
                         uint32_t length);

// The log bridges (installed by the open functions).
void IPTC_LogFunc(IptcLog* log, IptcLogCode code, const char* domain, const char* format, va_list args, void* data);
void EXIF_LogFunc(ExifLog* log, ExifLogCode code, const char* domain, const char* format, va_list args, void* data);

// ---- the record's texts that come from its blocks ------------------------------

struct KXOSpecialInfo;

// The record's texts by index.
enum : uint32_t {
    KXMETATEXT_ANNO,
    KXMETATEXT_AUTH,
    KXMETATEXT_COPY,
    KXMETATEXT_NAME,
    KXMETATEXT_MORE1,
    KXMETATEXT_MORE2,
    KXMETATEXT_MORE3,
    KXMETATEXT_MORE4,
    KXMETATEXT_COUNT
};

// What the blocks give the record. Each text is the first one found, the
// IPTC records (record 2) first, then EXIF (a UserComment in Unicode is
// read as the UTF-16 it holds):
//   Anno  IPTC 120;            EXIF 37510, 40092, 270
//   Auth  IPTC 122, 80;        EXIF 40093, 315, 272
//   Copy  IPTC 116;            EXIF 33432
//   Name  IPTC 5;              EXIF 40091, 269
//   More1 IPTC 85; More3 IPTC 101; More4 IPTC 115
//   More2 the GPS summary: "GPS Lat <lat> <ref> Long <lon> <ref> Alt <alt> <ref>  - <date>"
// and the orientation is EXIF 274. Empty text, orientation 0: none. The
// camera model (EXIF 272) only stands in for an author the blocks lack:
// StandIns has its bit (1 << KXMETATEXT_AUTH) then.
struct KXMetaTexts {
    std::string Text[KXMETATEXT_COUNT];
    uint32_t Orientation = 0;
    uint32_t StandIns = 0;
};
// Either handle may be null.
void KX_MetaTextsFromHandles(ExifHandle* exif, IptcHandle* iptc, KXMetaTexts* out);
// The GPS summary (More2 above) of an EXIF handle, looked up in the
// caller's work buffer (64 bytes or more), whatever that holds.
std::string KX_ExifGpsSummary(ExifHandle* exif, char* work, uint32_t size);
// The blocks as the record holds them; either may be null.
void KX_MetaTextsFromBlocks(const uint8_t* exif, uint32_t exifSize, const uint8_t* iptc, uint32_t iptcSize,
                            KXMetaTexts* out);

// A reader's step: each of the fields (by KXMETATEXT_ index) still empty
// takes the text the blocks give, as a new text of its own (AllocVec); the
// bits of the stand-ins among those go into *standIns (when given).
void KX_MetaFillTexts(char** const fields[KXMETATEXT_COUNT], const KXMetaTexts& texts, uint32_t* standIns = nullptr);

// The record's text field by index (KXMETATEXT_...).
char** KX_MetaTextField(KXOSpecialInfo* info, uint32_t index);

enum : uint32_t { KXMETABLOCK_EXIF = 0, KXMETABLOCK_IPTC = 1 };
// Replaces the record's EXIF or IPTC block with a copy of size bytes (null
// or 0: removes it) and brings along what came from the blocks: each text
// that holds what the old blocks gave (an absent text counts as empty)
// takes what the new ones give, an empty one removing the field, and so
// does the orientation; a text or orientation set otherwise stays. Where
// such a text was as its reader gave it, the record's memory follows too
// (it stays unedited, a stand-in only if the new blocks make it one). 3
// when memory runs out (the record as it was), 13 for a null record or an
// unknown block.
uint32_t KX_MetaReplaceBlock(KXOSpecialInfo* info, uint32_t which, const uint8_t* bytes, uint32_t size);

// Which of the record's texts the given blocks carry: those whose text is
// not empty and is what the blocks give. A writer that writes these blocks
// and a reader that takes the texts from them need not write such a text
// again.
void KX_MetaTextsCarried(const KXOSpecialInfo* info, bool exif, bool iptc, bool carried[KXMETATEXT_COUNT]);

// As KX_MetaTextsCarried, for the blocks given (either may be null).
void KX_MetaTextsCarriedBy(const KXOSpecialInfo* info, const uint8_t* exif, uint32_t exifSize, const uint8_t* iptc,
                           uint32_t iptcSize, bool carried[KXMETATEXT_COUNT]);

// Which of the record's texts Anno, Auth, Copy and Name (by KXMETATEXT_
// index; the others are false) the user edited: with the record's memory
// of its reader (KXOSpecialInfo.Given), those that differ from what the
// reader gave, whatever the reader took them from; without, those that
// differ from what the record's EXIF and IPTC blocks give.
void KX_MetaTextsEdited(const KXOSpecialInfo* info, bool edited[KXMETATEXT_COUNT]);
// Whether the record's text (by index) stands in for one the file lacks,
// as its reader gave it (the camera model or the program's name as the
// author): no writer writes it as that text.
bool KX_MetaTextStandsIn(const KXOSpecialInfo* info, uint32_t index);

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
    bool Shortened = false;  // a text was cut to fit a block (KXMETAINTO_JPEGMARKERS)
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
    // packet 65502): an EXIF block leaves its thumbnail out first; then the
    // changed texts are cut, each to one longest length that lets the block
    // fit, where a character begins (Shortened says so, a log line where).
    KXMETAINTO_JPEGMARKERS = 2,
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
// (core/exifedit.h), so that the maker note and every other entry keep
// their bytes and offsets. An IPTC block or XMP packet is changed only
// where the record has one. No changed text: every block stays as it
// is (so whoever fills a record with blocks fills its texts from them too,
// as the readers do), but for what KXMETAINTO_MAKEEXIF adds. A block that
// does not parse, or IPTC records that libiptcdata does not give back
// whole, go out as they are. 3 when memory runs out (nothing made), 13 for
// a null record or result.
uint32_t KX_MetaTextsIntoBlocks(const KXOSpecialInfo* info, const uint8_t* exif, uint32_t exifSize, uint32_t flags,
                                KXMetaTextBlocks* out);

// The IPTC records among Photoshop image resources (each "8BIM", a 16-bit
// id, a name padded to an even size, a 32-bit length and the data, padded
// to an even size): the data of the first resource 0x0404. false when the
// walk meets anything else before it or the resources end.
bool KX_Ps3FindIptc(const uint8_t* resources, uint32_t size, const uint8_t** records, uint32_t* length);
// The IPTC records of an IPTC block as the record holds it ("Photoshop 3.0",
// a zero, then the resources: the Ps3IptcHeader and the records, or other
// resources before and after them), found by KX_Ps3FindIptc; false, with
// none, when the block holds no resource 0x0404.
bool KX_MetaIptcRecords(const uint8_t* block, uint32_t size, const uint8_t** records, uint32_t* length);

// An EXIF block ("Exif" 00 00 and the TIFF data) turned into the other
// byte order (intel: "II", else "MM") where its bytes lie (core/exifedit.h:
// the directories and the values they name; a maker note's bytes stay as
// they are): a new block of our own (AllocVec) in *out with its size, or
// null. A block already in that order is copied as it is. 4 when the block
// does not parse, 3 when memory runs out.
uint32_t KX_ExifWithByteOrder(const uint8_t* exif, uint32_t size, bool intel, uint8_t** out, uint32_t* outSize);

// The EXIF block a writer stores for a record with the given orientation
// (the record's Orientation; exif its block, or null): the orientation of
// the first directory is the record's. *out is null when the record's
// block is to be written as it is: an orientation 0 (unknown) or above 8,
// a block that already says so (or says nothing and the record says 1),
// no block and orientation 1, a block that does not parse (4). Otherwise
// *out is a new block of our own (AllocVec): the record's with the entry
// set in place (a malformed one replaced), or added in a copy of the first
// directory behind the block (core/exifedit.h: every other byte stays where
// it was, so maker notes and thumbnails keep their offsets); without a
// block, a minimal one ("Exif" 00 00, a big-endian TIFF header and a first
// directory holding the orientation and the tags EXIF requires of a JPEG's:
// 72 dpi and centred chroma samples).
// 3 when memory runs out.
uint32_t KX_ExifWithOrientation(const uint8_t* exif, uint32_t size, uint32_t orientation, uint8_t** out,
                                uint32_t* outSize);

// ---- the orientation of a JPEG file ---------------------------------------------

// The orientation a JPEG file's EXIF says, from its bytes (the markers
// before the image data are enough): the last APP1 "Exif" block's, as the
// JPEG reader takes it. 0 when it says none or the bytes are no JPEG.
uint32_t KX_JpegOrientation(const uint8_t* file, size_t size);

// Sets orientation (1 to 8) in a JPEG file held in memory: in every APP1
// "Exif" block as KX_ExifWithOrientation makes it (in place where the entry
// is there; a block whose entry is missing grows, and its marker with it; a block that does not parse stays as it is), and in the
// XMP packet where its tiff:Orientation is one digit (any other value would
// need the packet to grow and stays). 0 also when nothing needed a change;
// 4 for bytes that are no JPEG, 7 when a grown block no longer fits its
// marker, 3 when memory runs out, 13 for no file or an orientation out of
// range; on an error the file is as it was.
uint32_t KX_JpegSetOrientation(std::vector<uint8_t>* file, uint32_t orientation);

// Text from a metadata block as UTF-8: valid UTF-8 is kept, anything else is
// read as Latin-1. Writes at most size-1 bytes and a zero, never cutting a
// character; returns the length written.
size_t KXSUP_MetaTextToUtf8(const char* text, size_t length, char* out, size_t size);
