// meta/into_blocks: the changed texts into the blocks (see into_blocks.h).
#include "core/meta/into_blocks.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "core/kxtypes.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/meta/exif_edit.h"
#include "core/meta/internal.h"
#include "core/meta/text_encoding.h"
#include "core/meta/text_tags.h"
#include "core/meta/texts.h"
#include "core/object.h"

using namespace kxmeta;

KXMetaTextBlocks::~KXMetaTextBlocks() {
    FreeVec(Exif);
    FreeVec(Iptc);
    FreeVec(Xmp0);
    FreeVec(Xmp1);
}

namespace {

constexpr uint64_t kMarkerPayload = 65533;  // the largest JPEG marker payload
constexpr uint64_t kXmpPacketMax = 65502;   // with the XMP identifier before it

// The changes with every changed text at most cap bytes, cut where a
// character begins (the texts are UTF-8).
Changes capped(const Changes& c, size_t cap) {
    Changes out = c;
    for (std::string& t : out.Text) {
        if (t.size() <= cap) continue;
        size_t keep = cap;
        while (keep > 0 && (static_cast<unsigned char>(t[keep]) & 0xC0) == 0x80) --keep;
        t.resize(keep);
    }
    return out;
}

// The block make builds from the changes, at most limit bytes: with the
// texts as they are when it fits, else with every changed text cut to the
// one longest length that lets it fit (one length for all, so that no text
// goes to make room for another), found by halving. *cut tells the length
// taken (or stays SIZE_MAX). DoesNotFit when it does not fit even without
// the changed texts; make's own result otherwise.
template <class Make>
Result fitBlock(const Changes& c, uint64_t limit, size_t* cut, uint8_t** out, uint32_t* outSize, const Make& make) {
    *out = nullptr;
    *outSize = 0;
    auto build = [&](size_t cap, uint8_t** block, uint32_t* length) {
        try {
            return make(capped(c, cap), block, length);
        } catch (const std::bad_alloc&) {
            return Result::NoMemory;
        }
    };
    uint8_t* made = nullptr;
    uint32_t size = 0;
    Result result = build(SIZE_MAX, &made, &size);
    if (result != Result::Done || !made || size <= limit) {
        *out = made;
        *outSize = size;
        return result;
    }
    FreeVec(made);
    // hi does not fit; lo, the longest cap known to fit, has its block in best.
    size_t hi = 0;
    for (uint32_t i = 0; i < KXMETATEXT_COUNT; ++i)
        if (c.Changed[i] && c.Text[i].size() > hi) hi = c.Text[i].size();
    // Without the changed texts a new block has nothing to say (Nothing).
    uint8_t* best = nullptr;
    uint32_t bestSize = 0;
    result = build(0, &best, &bestSize);
    if ((result != Result::Done && result != Result::Nothing) || (best && bestSize > limit)) {
        FreeVec(best);
        return result != Result::Done ? result : Result::DoesNotFit;
    }
    size_t lo = 0;
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        made = nullptr;
        size = 0;
        result = build(mid, &made, &size);
        if (result != Result::Done || !made) {
            FreeVec(made);
            FreeVec(best);
            return result != Result::Done ? result : Result::DoesNotFit;
        }
        if (size <= limit) {
            FreeVec(best);
            best = made;
            bestSize = size;
            lo = mid;
        } else {
            FreeVec(made);
            hi = mid;
        }
    }
    if (!best) return Result::Nothing;
    *cut = lo;
    *out = best;
    *outSize = bestSize;
    return Result::Done;
}

// Whether an EXIF block (null: none) has a thumbnail.
bool hasThumbnail(const uint8_t* exif, uint32_t size) {
    KXExifEditor ed;
    try {
        return exif && ed.Open(exif, size) == Result::Done && ed.HasThumbnail();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The smaller of a marker's bound and a reader's (0: none).
uint64_t boundOf(uint64_t marker, uint32_t reader) { return reader && reader < marker ? reader : marker; }

void logCut(const char* block, size_t cut, uint64_t limit) {
    if (!__kxlib_log_global) return;
    __kxlib_log_global->Log(2, "%-16s: %s: changed texts shortened to %lu bytes, so that the block fits %lu bytes\n",
                            "MetaTexts", block, (unsigned long)cut, (unsigned long)limit);
}

}  // namespace

uint32_t KX_MetaTextsIntoBlocks(const KXOSpecialInfo* info, const uint8_t* exif, uint32_t exifSize, uint32_t flags,
                                KXMetaTextBlocks* out, const KXMetaBlockLimits& limits) {
    if (!info || !out) return KXERR_INTERNALACCESS;
    KXMetaTexts given;
    KX_MetaTextsFromBlocks(info->Exif, info->ExifSize, info->Iptc, info->IptcSize, &given);
    bool edited[KXMETATEXT_COUNT];
    textsEdited(info, given, edited);
    // The edited texts go into every block; into the EXIF block also, for a
    // writer without texts of its own, those the blocks do not carry (but
    // for stand-ins), so that they leave with the picture.
    Changes c, inExif;
    auto* record = const_cast<KXOSpecialInfo*>(info);
    for (const TextTags& row : kTextTags) {
        if (!writtenRow(row)) continue;
        const char* text = *KX_MetaTextField(record, row.Field);
        const bool carry = (flags & KXMETAINTO_MAKEEXIF) && !edited[row.Field] && text && text[0] &&
                           !sameText(text, given.Text[row.Field]) && !KX_MetaTextStandsIn(info, row.Field);
        if (!edited[row.Field] && !carry) continue;
        const std::string utf8 = text && text[0] ? KXSUP_MetaTextUtf8(text, strlen(text)) : std::string();
        inExif.Changed[row.Field] = true;
        inExif.Text[row.Field] = utf8;
        if (!edited[row.Field]) continue;
        c.Changed[row.Field] = true;
        c.Text[row.Field] = utf8;
    }
    if (!inExif.any()) return KXERR_NONE;
    KXMetaTextBlocks made;
    // Without a limit a block always fits.
    const bool markers = (flags & KXMETAINTO_JPEGMARKERS) != 0;
    const uint64_t blockLimit = markers ? kMarkerPayload : UINT64_MAX, xmpLimit = markers ? kXmpPacketMax : UINT64_MAX;
    // A block within the readers' bound where it can be; one too large
    // for it even without the changed texts still says the new texts
    // rather than the old (a marker's bound is the writer's to keep). The
    // bound taken goes into *bound.
    auto fitFor = [&](const char* name, const Changes& f, uint32_t readers, uint64_t* bound, size_t* cut, uint8_t** o,
                      uint32_t* n, const auto& make) {
        auto attempt = [&](uint64_t limit) {
            *bound = limit;
            return fitBlock(f, limit, cut, o, n, [&](const Changes& g, uint8_t** block, uint32_t* size) {
                return make(g, limit, block, size);
            });
        };
        Result fitted = attempt(boundOf(blockLimit, readers));
        if (fitted == Result::DoesNotFit && *bound != blockLimit) {
            log5("%-16s: %s block larger than %lu bytes without the texts: texts written whole\n", "MetaTexts", name,
                 (unsigned long)*bound);
            fitted = attempt(blockLimit);
        }
        return fitted;
    };
    // Whether a block's fit made it; a text it cut is logged and said.
    auto settle = [&](const char* name, Result fitted, size_t cut, uint64_t bound) {
        const bool done = fitted == Result::Done;
        if (done && cut != SIZE_MAX) {
            logCut(name, cut, bound);
            made.Shortened = true;
        }
        return done;
    };
    if (exif || (flags & KXMETAINTO_MAKEEXIF)) {
        uint64_t exifBound = blockLimit;
        size_t cut = SIZE_MAX;
        const Result result = fitFor("EXIF", inExif, limits.Exif, &exifBound, &cut, &made.Exif, &made.ExifSize,
                                     [&](const Changes& f, uint64_t bound, uint8_t** o, uint32_t* n) {
                                         return exifWithTexts(exif, exifSize, f, bound == UINT64_MAX ? 0 : bound, o, n);
                                     });
        if (result == Result::NoMemory) return KXERR_NOMEMORY;
        const bool done = settle("EXIF", result, cut, exifBound);
        if (!done) log5("%-16s: EXIF block kept as it was (%s)\n", "MetaTexts", describe(result));
        // The block kept, of those tried, tells: only the editor's room for
        // the texts takes a thumbnail out.
        made.ThumbnailDropped = done && made.Exif && hasThumbnail(exif, exifSize) && !hasThumbnail(made.Exif, made.ExifSize);
        if (made.ThumbnailDropped && __kxlib_log_global)
            __kxlib_log_global->Log(2, "%-16s: EXIF thumbnail left out to make room for the texts\n", "MetaTexts");
    }
    if (info->Iptc && c.any()) {
        uint64_t iptcBound = blockLimit;
        size_t cut = SIZE_MAX;
        const Result result = fitFor("IPTC", c, limits.Iptc, &iptcBound, &cut, &made.Iptc, &made.IptcSize,
                                     [&](const Changes& f, uint64_t, uint8_t** o, uint32_t* n) {
                                         return iptcWithTexts(info->Iptc, info->IptcSize, f, o, n);
                                     });
        if (result == Result::NoMemory) return KXERR_NOMEMORY;
        if (!settle("IPTC", result, cut, iptcBound))
            log5("%-16s: IPTC records kept as they were (%s)\n", "MetaTexts", describe(result));
    }
    const uint8_t* packets[2] = {info->Xmp0, info->Xmp1};
    const uint32_t packetSizes[2] = {info->Xmp0Size, info->Xmp1Size};
    uint8_t** madePackets[2] = {&made.Xmp0, &made.Xmp1};
    uint32_t* madeSizes[2] = {&made.Xmp0Size, &made.Xmp1Size};
    for (int i = 0; i < 2; ++i) {
        if (!packets[i] || !c.any()) continue;
        size_t cut = SIZE_MAX;
        const Result result =
            fitBlock(c, xmpLimit, &cut, madePackets[i], madeSizes[i], [&](const Changes& f, uint8_t** o, uint32_t* n) {
                return xmpWithTexts(packets[i], packetSizes[i], f, o, n);
            });
        if (result == Result::NoMemory) return KXERR_NOMEMORY;
        settle("XMP", result, cut, xmpLimit);
    }
    std::swap(out->Exif, made.Exif);
    std::swap(out->ExifSize, made.ExifSize);
    std::swap(out->Iptc, made.Iptc);
    std::swap(out->IptcSize, made.IptcSize);
    std::swap(out->Xmp0, made.Xmp0);
    std::swap(out->Xmp0Size, made.Xmp0Size);
    std::swap(out->Xmp1, made.Xmp1);
    std::swap(out->Xmp1Size, made.Xmp1Size);
    out->Shortened = made.Shortened;
    out->ThumbnailDropped = made.ThumbnailDropped;
    return KXERR_NONE;
}
