// meta/texts: the record's texts from its blocks (see texts.h).
#include "core/meta/texts.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/memory.h"
#include "core/meta/exif_access.h"
#include "core/meta/internal.h"
#include "core/meta/iptc_access.h"
#include "core/meta/text_encoding.h"
#include "core/meta/text_tags.h"
#include "core/object.h"

using namespace kxmeta;

namespace {

constexpr uint32_t kGivenTexts = 4;  // Anno, Auth, Copy, Name: what the record remembers of its reader
static_assert(KXMETATEXT_ANNO == 0 && KXMETATEXT_AUTH == 1 && KXMETATEXT_COPY == 2 && KXMETATEXT_NAME == 3,
              "the record's memory of its reader holds the first four texts");

// The copyright notice as the tag holds it. libexif renders the tag for
// display ("<photographer> (Photographer) - <editor> (Editor)", "[None]" for
// a missing part, in the user's language), which is no value to keep or
// write back. The tag holds the photographer's notice, a zero, then the
// editor's: the photographer's is taken, the editor's when the first is
// blank (as the standard marks a notice of the editor alone).
std::string exifCopyright(ExifHandle* h, char* text, uint32_t size) {
    memcpy(text, KXEXIF_RAW_MARKER, sizeof(KXEXIF_RAW_MARKER));
    if (EXIF_FindTag(h, 33432, text, size) != 0) return std::string();
    uint32_t length = 0;
    memcpy(&length, text, 4);
    const char* value = text + KXEXIF_RAW_HEADER;
    auto blank = [](const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; };
    const size_t first = strnlen(value, length);
    std::string notice(value, first);
    if (blank(notice) && first + 1 < length) notice.assign(value + first + 1, strnlen(value + first + 1, length - first - 1));
    if (blank(notice)) return std::string();
    return KXSUP_MetaTextUtf8(notice.data(), notice.size());
}

// A UserComment in Unicode, which libexif does not render: true with the
// UTF-16 it holds (in the block's byte order; empty when it holds none).
// false for any other kind, which libexif renders.
bool exifUnicodeComment(ExifHandle* h, char* text, uint32_t size, std::string* out) {
    memcpy(text, KXEXIF_RAW_MARKER, sizeof(KXEXIF_RAW_MARKER));
    if (EXIF_FindTag(h, kUserCommentTag, text, size) != 0) return false;
    uint32_t length = 0;
    memcpy(&length, text, 4);
    const auto* value = reinterpret_cast<const uint8_t*>(text + KXEXIF_RAW_HEADER);
    if (length < 8 || memcmp(value, "UNICODE\0", 8) != 0) return false;
    bool big = exif_data_get_byte_order(h->Data) == EXIF_BYTE_ORDER_MOTOROLA;
    const uint8_t* units = value + 8;
    size_t bytes = length - 8;
    // A byte-order mark says otherwise.
    if (bytes >= 2 && ((units[0] == 0xFE && units[1] == 0xFF) || (units[0] == 0xFF && units[1] == 0xFE))) {
        big = units[0] == 0xFE;
        units += 2;
        bytes -= 2;
    }
    *out = utf16ToUtf8(units, bytes, big);
    return true;
}

}  // namespace

void KX_MetaTextsFromHandles(ExifHandle* exif, IptcHandle* iptc, KXMetaTexts* out) {
    if (!out) return;
    *out = KXMetaTexts();
    constexpr uint32_t kSize = 65535;
    auto* text = static_cast<char*>(AllocVec(kSize, MEMF_CLEAR));
    if (!text) return;
    if (iptc)
        for (const TextTags& row : kTextTags)
            for (const TagUse& use : row.Iptc)
                if (use.Tag && out->Text[row.Field].empty() && IPTC_FindTag(iptc, 2, use.Tag, 0, text, kSize) == 0 &&
                    text[0])
                    out->Text[row.Field] = text;
    if (exif) {
        for (const TextTags& row : kTextTags)
            for (const TagUse& use : row.Exif) {
                if (!use.Tag || !out->Text[row.Field].empty()) continue;
                if (use.Tag == 33432)
                    out->Text[row.Field] = exifCopyright(exif, text, kSize);
                else if (use.Tag == kUserCommentTag && exifUnicodeComment(exif, text, kSize, &out->Text[row.Field]))
                    continue;
                else if (EXIF_FindTag(exif, use.Tag, text, kSize) == 0 && text[0]) {
                    out->Text[row.Field] = text;
                    // A tag a written text is read from but never written to
                    // stands in for it (the camera model for the author).
                    if (use.Write == kReadOnly && writtenRow(row)) out->StandIns |= 1u << row.Field;
                }
            }
        if (EXIF_FindTag(exif, 274, text, kSize) == 0) out->Orientation = (uint32_t)strtoul(text, nullptr, 10);
        out->Text[KXMETATEXT_MORE2] = KX_ExifGpsSummary(exif, text, kSize);
    }
    FreeVec(text);
}

void KX_MetaTextsFromBlocks(const uint8_t* exif, uint32_t exifSize, const uint8_t* iptc, uint32_t iptcSize,
                            KXMetaTexts* out) {
    if (!out) return;
    uint32_t error = 0;
    ExifHandle* e = exif ? EXIF_OpenBuf(exif, exifSize, &error) : nullptr;
    IptcHandle* i = iptc ? IPTC_OpenBuf(iptc, iptcSize, &error) : nullptr;
    KX_MetaTextsFromHandles(e, i, out);
    EXIF_Close(e);
    IPTC_Close(i);
}

void KX_MetaFillTexts(char** const fields[KXMETATEXT_COUNT], const KXMetaTexts& texts, uint32_t* standIns) {
    for (uint32_t i = 0; i < KXMETATEXT_COUNT; ++i) {
        char** field = fields[i];
        const std::string& text = texts.Text[i];
        if (!field || (*field && (*field)[0]) || text.empty()) continue;
        char* copy = AllocTextCopy(text.data(), text.size());
        if (!copy) continue;
        FreeVec(*field);
        *field = copy;
        if (standIns && (texts.StandIns & 1u << i)) *standIns |= 1u << i;
    }
}

char** KX_MetaTextField(KXOSpecialInfo* info, uint32_t index) {
    if (!info) return nullptr;
    switch (index) {
    case KXMETATEXT_ANNO: return &info->Anno;
    case KXMETATEXT_AUTH: return &info->Auth;
    case KXMETATEXT_COPY: return &info->Copy;
    case KXMETATEXT_NAME: return &info->Name;
    case KXMETATEXT_MORE1: return &info->More1;
    case KXMETATEXT_MORE2: return &info->More2;
    case KXMETATEXT_MORE3: return &info->More3;
    case KXMETATEXT_MORE4: return &info->More4;
    default: return nullptr;
    }
}

uint32_t KX_MetaReplaceBlock(KXOSpecialInfo* info, uint32_t which, const uint8_t* bytes, uint32_t size) {
    if (!info || (which != KXMETABLOCK_EXIF && which != KXMETABLOCK_IPTC)) return 13;
    uint8_t* block = nullptr;
    if (bytes && size) {
        block = static_cast<uint8_t*>(AllocVec(size, MEMF_ANY));
        if (!block) return 3;
        memcpy(block, bytes, size);
    } else {
        size = 0;
    }
    const bool exif = which == KXMETABLOCK_EXIF;
    KXMetaTexts before, after;
    KX_MetaTextsFromBlocks(info->Exif, info->ExifSize, info->Iptc, info->IptcSize, &before);
    KX_MetaTextsFromBlocks(exif ? block : info->Exif, exif ? size : info->ExifSize, exif ? info->Iptc : block,
                           exif ? info->IptcSize : size, &after);
    // Every new text is made before anything changes. A text that follows
    // the blocks while it is as its reader gave it stays unedited: the
    // memory of the reader follows with it.
    char* fresh[KXMETATEXT_COUNT] = {};
    char* freshGiven[kGivenTexts] = {};
    bool follow[KXMETATEXT_COUNT] = {};
    bool remember[kGivenTexts] = {};
    bool ok = true;
    auto copyOf = [&](const std::string& text, char** out) {
        if (text.empty()) return;
        *out = AllocTextCopy(text.data(), text.size());
        ok = ok && *out;
    };
    for (uint32_t i = 0; i < KXMETATEXT_COUNT && ok; ++i) {
        const char* text = *KX_MetaTextField(info, i);
        follow[i] = sameText(text, before.Text[i]) && before.Text[i] != after.Text[i];
        if (!follow[i]) continue;
        copyOf(after.Text[i], &fresh[i]);
        if (i >= kGivenTexts || !info->Given || !sameText(info->GivenTexts[i], text ? text : "")) continue;
        remember[i] = true;
        copyOf(after.Text[i], &freshGiven[i]);
    }
    if (!ok) {
        for (char* t : fresh) FreeVec(t);
        for (char* t : freshGiven) FreeVec(t);
        FreeVec(block);
        return 3;
    }
    uint8_t** slot = exif ? &info->Exif : &info->Iptc;
    uint32_t* sizeSlot = exif ? &info->ExifSize : &info->IptcSize;
    FreeVec(*slot);
    *slot = block;
    *sizeSlot = size;
    for (uint32_t i = 0; i < KXMETATEXT_COUNT; ++i) {
        if (!follow[i]) continue;
        char** field = KX_MetaTextField(info, i);
        FreeVec(*field);
        *field = fresh[i];
        if (i >= kGivenTexts || !remember[i]) continue;
        FreeVec(info->GivenTexts[i]);
        info->GivenTexts[i] = freshGiven[i];
        info->StandIns = (info->StandIns & ~(1u << i)) | (after.StandIns & 1u << i);
    }
    if (info->Orientation == before.Orientation) info->Orientation = after.Orientation;
    return 0;
}

void KX_MetaTextsCarried(const KXOSpecialInfo* info, bool exif, bool iptc, bool carried[KXMETATEXT_COUNT]) {
    if (!info) {
        for (uint32_t i = 0; i < KXMETATEXT_COUNT; ++i) carried[i] = false;
        return;
    }
    KX_MetaTextsCarriedBy(info, exif ? info->Exif : nullptr, info->ExifSize, iptc ? info->Iptc : nullptr,
                          info->IptcSize, carried);
}

void KX_MetaTextsCarriedBy(const KXOSpecialInfo* info, const uint8_t* exif, uint32_t exifSize, const uint8_t* iptc,
                           uint32_t iptcSize, bool carried[KXMETATEXT_COUNT]) {
    for (uint32_t i = 0; i < KXMETATEXT_COUNT; ++i) carried[i] = false;
    if (!info || (!exif && !iptc)) return;
    KXMetaTexts t;
    KX_MetaTextsFromBlocks(exif, exifSize, iptc, iptcSize, &t);
    auto* record = const_cast<KXOSpecialInfo*>(info);
    for (uint32_t i = 0; i < KXMETATEXT_COUNT; ++i) {
        const char* text = *KX_MetaTextField(record, i);
        carried[i] = text && text[0] && t.Text[i] == text;
    }
}

namespace kxmeta {

// Which texts the user edited, given what the record's blocks give (for a
// record without the memory of its reader).
void textsEdited(const KXOSpecialInfo* info, const KXMetaTexts& fromBlocks, bool edited[KXMETATEXT_COUNT]) {
    auto* record = const_cast<KXOSpecialInfo*>(info);
    for (uint32_t i = 0; i < KXMETATEXT_COUNT; ++i) {
        edited[i] = false;
        if (i >= kGivenTexts || !info) continue;
        const char* text = *KX_MetaTextField(record, i);
        edited[i] = info->Given ? !sameText(text, info->GivenTexts[i] ? info->GivenTexts[i] : "")
                                : !sameText(text, fromBlocks.Text[i]);
    }
}

}  // namespace kxmeta

void KX_MetaTextsEdited(const KXOSpecialInfo* info, bool edited[KXMETATEXT_COUNT]) {
    KXMetaTexts fromBlocks;
    if (info && !info->Given) KX_MetaTextsFromBlocks(info->Exif, info->ExifSize, info->Iptc, info->IptcSize, &fromBlocks);
    textsEdited(info, fromBlocks, edited);
}

bool KX_MetaTextStandsIn(const KXOSpecialInfo* info, uint32_t index) {
    if (!info || !info->Given || index >= kGivenTexts || !(info->StandIns & 1u << index)) return false;
    const char* text = *KX_MetaTextField(const_cast<KXOSpecialInfo*>(info), index);
    return text && text[0] && sameText(text, info->GivenTexts[index] ? info->GivenTexts[index] : "");
}
