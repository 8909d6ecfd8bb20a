// meta/texts: the record's texts that come from its EXIF and IPTC blocks,
// from the one table of the texts and the tags that hold them
// (text_tags.h): the readers take the texts from here, an edit of a block
// brings them along (KX_MetaReplaceBlock), and a writer asks here which
// texts the user edited and which texts the blocks it writes carry, so that
// it writes each value once (the changed texts go into the blocks through
// into_blocks.h). The record remembers what its reader gave
// (KXOSpecialInfo.Given): the edits and the stand-ins are told from that.
#pragma once

#include <cstdint>
#include <string>

struct ExifHandle;
struct IptcHandle;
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
//   More2 the GPS summary: "GPS Lat <lat> <ref> Long <lon> <ref> Alt <alt>  - <date>"
//         (the altitude "639.59 m", or "12.00 m below sea level")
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
