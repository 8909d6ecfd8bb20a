// meta/text_tags: the one table of the record's texts and the tags that
// hold them, which the reading (texts.cpp) and every block editor follow,
// and the steps into_blocks.cpp takes the changed texts into each kind of
// block by. Not for callers.
#pragma once

#include <cstdint>
#include <string>

#include "core/meta/result.h"
#include "core/meta/texts.h"

namespace kxmeta {

// How a tag of the table takes a text the user changed.
enum TagWrite : uint8_t {
    kReadOnly,   // read, never written (the camera model stands in for an author)
    kAlways,     // set, added where the block lacks it
    kWhereHeld,  // set only where the block holds it, since the readers prefer it
};
struct TagUse {
    uint32_t Tag;  // 0: none
    uint8_t Write;
};
// The tags in the order the readers ask them (IPTC record 2 first, then
// EXIF), and what a writer does with each when the text changed.
struct TextTags {
    uint32_t Field;
    TagUse Iptc[2];
    TagUse Exif[3];
    const char* Xmp;  // the Dublin Core property written; null: none
    bool XmpSeq;      // an ordered list (creator), else a language alternative
};
inline constexpr TextTags kTextTags[] = {
    {KXMETATEXT_ANNO, {{120, kAlways}, {}}, {{37510, kWhereHeld}, {40092, kWhereHeld}, {270, kAlways}}, "description", false},
    {KXMETATEXT_AUTH, {{122, kWhereHeld}, {80, kAlways}}, {{40093, kWhereHeld}, {315, kAlways}, {272, kReadOnly}}, "creator", true},
    {KXMETATEXT_COPY, {{116, kAlways}, {}}, {{33432, kAlways}, {}, {}}, "rights", false},
    {KXMETATEXT_NAME, {{5, kAlways}, {}}, {{40091, kWhereHeld}, {269, kAlways}, {}}, "title", false},
    {KXMETATEXT_MORE1, {{85, kReadOnly}, {}}, {}, nullptr, false},
    {KXMETATEXT_MORE3, {{101, kReadOnly}, {}}, {}, nullptr, false},
    {KXMETATEXT_MORE4, {{115, kReadOnly}, {}}, {}, nullptr, false},
};
// The texts a writer puts into the blocks: the rows that have a property.
inline bool writtenRow(const TextTags& row) { return row.Xmp != nullptr; }

// Which texts the user edited, given what the record's blocks give (for a
// record without the memory of its reader); texts.cpp.
void textsEdited(const KXOSpecialInfo* info, const KXMetaTexts& fromBlocks, bool edited[KXMETATEXT_COUNT]);

// The texts that changed, as UTF-8, by KXMETATEXT_ index.
struct Changes {
    bool Changed[KXMETATEXT_COUNT] = {};
    std::string Text[KXMETATEXT_COUNT];
    bool any() const {
        for (bool c : Changed)
            if (c) return true;
        return false;
    }
};

// The EXIF block with the changed texts (exif_edit.cpp): Done with a new
// block, Unreadable when it does not parse, NoMemory, TooLarge when it
// would outgrow its offsets, Nothing when there is nothing to write (a
// block of its own for cleared texts only). exif null: a block of its own.
// A block that would pass limit (0: none) leaves its thumbnail out where it
// can.
Result exifWithTexts(const uint8_t* exif, uint32_t size, const Changes& c, uint64_t limit, uint8_t** out,
                     uint32_t* outSize);
// The IPTC block (a Ps3IptcHeader and the records) with the changed texts
// (iptc_edit.cpp): Done with a new block, Unreadable when it does not parse
// (or libiptcdata does not give its records back whole), NoMemory,
// Unwritable when libiptcdata cannot write it.
Result iptcWithTexts(const uint8_t* block, uint32_t size, const Changes& c, uint8_t** out, uint32_t* outSize);
// The XMP packet with the changed texts (xmp_edit.cpp): Done with a new
// packet, Unreadable when it does not parse or has no description to hold
// them, NoMemory.
Result xmpWithTexts(const uint8_t* packet, uint32_t size, const Changes& c, uint8_t** out, uint32_t* outSize);

}  // namespace kxmeta
