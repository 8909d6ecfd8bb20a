// exifiptc: EXIF and IPTC access on libexif and libiptcdata (see exifiptc.h).
// libiptcdata is called through the table of sharedlibs, which opens it on
// first use: without it the IPTC openers fail with their usual codes.
#include "core/exifiptc.h"

#include <libexif/exif-loader.h>
#include <libexif/exif-utils.h>
#include <libiptcdata/iptc-jpeg.h>
#include <libiptcdata/iptc-mem.h>

#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/exifedit.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/object.h"
#include "core/sharedlibs.h"

#include <libexif/exif-entry.h>
#include <libxml/xmlsave.h>

const char KXEXIF_RAW_MARKER[12] = {6, 6, 'k', 'I', 'N', 'A', 'R', 'Y', 6, 6, 6, 0};

namespace {

const char* const kIptcTag = "iptcdata";
const char* const kExifTag = "exifdata";
constexpr uint32_t kPs3HeaderSize = 26;  // "Photoshop 3.0\0" 8BIM 04 04 00 00 length
constexpr uint32_t kPs3SignatureSize = 14;  // "Photoshop 3.0\0", then the resources
constexpr uint32_t kGivenTexts = 4;  // Anno, Auth, Copy, Name: what the record remembers of its reader
static_assert(KXMETATEXT_ANNO == 0 && KXMETATEXT_AUTH == 1 && KXMETATEXT_COPY == 2 && KXMETATEXT_NAME == 3,
              "the record's memory of its reader holds the first four texts");
constexpr uint32_t kExifHeaderSize = 14;  // "Exif\0\0" and the 8-byte TIFF header
constexpr uint32_t kXpFirstTag = 40091, kXpLastTag = 40095;  // XPTitle .. XPSubject

void log5(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log5(const char* format, ...) {
    if (!__kxlib_log_global) return;
    va_list args;
    va_start(args, format);
    __kxlib_log_global->VLog(5, format, args);
    va_end(args);
}

unsigned long long addressOf(const void* p) { return (unsigned long long)(uintptr_t)p; }

// Length of the UTF-8 sequence starting at p (within end), 0 when invalid.
size_t utf8Sequence(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    size_t n;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if ((size_t)(end - p) < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (p[i] & 0x3F);
    }
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return n;
}

bool isUtf8(const char* text, size_t length) {
    auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + length;
    while (p < end) {
        const size_t n = utf8Sequence(p, end);
        if (!n) return false;
        p += n;
    }
    return true;
}

// UTF-16 (in the given byte order, up to a zero) as UTF-8; an unpaired
// surrogate becomes U+FFFD.
std::string utf16ToUtf8(const uint8_t* p, size_t bytes, bool big) {
    std::string out;
    auto unit = [&](size_t i) { return big ? (uint32_t)(p[i] << 8 | p[i + 1]) : (uint32_t)(p[i + 1] << 8 | p[i]); };
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        uint32_t c = unit(i);
        if (!c) break;
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | c >> 6);
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | c >> 12);
            out += (char)(0x80 | (c >> 6 & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | c >> 18);
            out += (char)(0x80 | (c >> 12 & 0x3F));
            out += (char)(0x80 | (c >> 6 & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The caller's buffer holds a rendered text: make it UTF-8 in place.
void bufferToUtf8(char* buffer, uint32_t length) {
    const size_t used = strnlen(buffer, length);
    if (isUtf8(buffer, used)) return;
    std::string copy(buffer, used);
    KXSUP_MetaTextToUtf8(copy.data(), copy.size(), buffer, length);
}

}  // namespace

size_t KXSUP_MetaTextToUtf8(const char* text, size_t length, char* out, size_t size) {
    if (!out || !size) return 0;
    size_t o = 0;
    if (text && isUtf8(text, length)) {
        o = length < size - 1 ? length : size - 1;
        // Never end inside a character.
        while (o > 0 && o < length && (static_cast<unsigned char>(text[o]) & 0xC0) == 0x80) --o;
        memmove(out, text, o);
    } else if (text) {
        for (size_t i = 0; i < length; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c < 0x80) {
                if (o + 1 > size - 1) break;
                out[o++] = (char)c;
            } else {
                if (o + 2 > size - 1) break;
                out[o++] = (char)(0xC0 | c >> 6);
                out[o++] = (char)(0x80 | (c & 0x3F));
            }
        }
    }
    out[o] = 0;
    return o;
}

// ---- log bridges ---------------------------------------------------------------

void IPTC_LogFunc(IptcLog*, IptcLogCode, const char* domain, const char* format, va_list args, void* data) {
    if (!__kxlib_log_global) return;
    char text[1024];
    vsnprintf(text, sizeof(text), format ? format : "", args);
    __kxlib_log_global->Log(5, "%-16s: %s (ctx: $%08lx)\n", domain ? domain : "", text, (unsigned long)(uintptr_t)data);
}

void EXIF_LogFunc(ExifLog*, ExifLogCode, const char* domain, const char* format, va_list args, void* data) {
    if (!__kxlib_log_global) return;
    char text[1024];
    vsnprintf(text, sizeof(text), format ? format : "", args);
    __kxlib_log_global->Log(5, "%-16s: %s (ctx: $%08lx)\n", domain ? domain : "", text, (unsigned long)(uintptr_t)data);
}

// ---- IPTC ----------------------------------------------------------------------

namespace {

// Attaches the log bridge when the library log is open.
void attachIptcLog(const KXIptcData* I, IptcHandle* h, const char* who) {
    if (!__kxlib_log_global) return;
    // libiptcdata's log never releases the memory manager it was made with:
    // every log shares one, made once and kept for the life of the process.
    static IptcMem* const sharedMem = I->iptc_mem_new_default();
    h->Log = sharedMem ? I->iptc_log_new_mem(sharedMem) : nullptr;
    if (!h->Log) {
        log5("%-16s: Logging disabled\n", who);
        return;
    }
    I->iptc_log_set_func(h->Log, IPTC_LogFunc, nullptr);
    I->iptc_data_log(h->Data, h->Log);
    log5("%-16s: Logging enabled\n", who);
}

IptcHandle* finishIptc(IptcHandle* h, uint32_t err, uint32_t* error, const char* who) {
    if (err) {
        log5("%-16s: Error: %ld\n", who, (long)err);
        IPTC_Close(h);
        h = nullptr;
    }
    if (error) *error = err;
    log5("%-16s: %016llx => %ld\n", who, addressOf(h), (long)err);
    return h;
}

}  // namespace

IptcHandle* IPTC_Open(const char* path, uint32_t* error) {
    const char* who = "IPTC_Open";
    if (error) *error = 0;
    auto* h = static_cast<IptcHandle*>(AllocVecNamed(sizeof(IptcHandle), MEMF_CLEAR, 0, kIptcTag));
    if (!h) return finishIptc(nullptr, 2, error, who);
    log5("%-16s: Reading data from file\n", who);
    const KXIptcData* I = path ? KX_IptcData(kIptcTag) : nullptr;
    h->Data = I ? I->iptc_data_new_from_jpeg(path) : nullptr;
    if (!h->Data) return finishIptc(h, 1, error, who);
    log5("%-16s: Done. (P: %016llx)\n", who, addressOf(h->Data));
    attachIptcLog(I, h, who);
    h->Valid = 1;
    return finishIptc(h, 0, error, who);
}

IptcHandle* IPTC_OpenBuf(const uint8_t* buffer, uint32_t size, uint32_t* error) {
    const char* who = "IPTC_OpenBuf";
    if (error) *error = 0;
    log5("%-16s: %016llx (S: %08ld)\n", who, addressOf(buffer), (long)size);
    auto* h = static_cast<IptcHandle*>(AllocVecNamed(sizeof(IptcHandle), MEMF_CLEAR, 0, kIptcTag));
    if (!h) return finishIptc(nullptr, 2, error, who);
    log5("IPTC_OpenBuf    : Reading data from buffer\n");
    // A block shorter than its Photoshop header holds no resource at all.
    if (!buffer || size < kPs3HeaderSize) return finishIptc(h, 4, error, who);
    const KXIptcData* I = KX_IptcData(kIptcTag);
    if (!I) return finishIptc(h, 4, error, who);
    // The one walk of the resources that the writers take the records by too.
    const uint8_t* records = nullptr;
    uint32_t length = 0;
    h->Offset = KX_MetaIptcRecords(buffer, size, &records, &length) ? (int32_t)(records - buffer) : -1;
    h->Length = length;
    if (h->Offset > 0 && h->Length >= 1) h->Data = I->iptc_data_new_from_data(records, h->Length);
    if (!h->Data) return finishIptc(h, 4, error, who);
    log5("%-16s: Done. (P: %016llx)\n", who, addressOf(h->Data));
    attachIptcLog(I, h, who);
    h->Valid = 1;
    return finishIptc(h, 0, error, who);
}

void IPTC_Close(IptcHandle* handle) {
    if (!handle) return;
    // A handle holds libiptcdata objects only once the library was loaded.
    if (const KXIptcData* I = handle->Data || handle->Log ? KX_IptcData(kIptcTag) : nullptr) {
        // libiptcdata's data does not release the log it was given when it
        // is freed itself: take the log back first, which drops the data's
        // reference.
        if (handle->Data && handle->Log) I->iptc_data_log(handle->Data, nullptr);
        if (handle->Data) I->iptc_data_unref(handle->Data);
        if (handle->Log) I->iptc_log_unref(handle->Log);
    }
    memset(handle, 0, sizeof(*handle));
    FreeVecNamed(handle, kIptcTag);
}

uint32_t IPTC_FindTag(IptcHandle* handle, uint32_t record, uint32_t dataset, uint32_t index, char* buffer,
                      uint32_t length) {
    if (!handle || !buffer) return 3;
    if (!length) return 7;
    buffer[0] = 0;
    if (!handle->Data) return 4;
    const KXIptcData* I = KX_IptcData(kIptcTag);
    if (!I) return 4;
    IptcDataSet* hit = nullptr;
    uint32_t found = 0;
    uint32_t result = 0;
    for (uint32_t i = 0; i <= index; ++i) {
        IptcDataSet* next = I->iptc_data_get_next_dataset(handle->Data, hit, (IptcRecord)record, (IptcTag)dataset);
        if (hit) I->iptc_dataset_unref(hit);
        hit = next;
        if (!hit) break;
        ++found;
        buffer[0] = 0;
        if (!I->iptc_dataset_get_as_str(hit, buffer, length)) {
            result = 7;
            break;
        }
    }
    if (hit) I->iptc_dataset_unref(hit);
    if (result) return result;
    if (found < index + 1) {
        buffer[0] = 0;
        return 5;
    }
    buffer[length - 1] = 0;
    bufferToUtf8(buffer, length);
    return buffer[0] ? 0 : 6;
}

// ---- EXIF ----------------------------------------------------------------------

namespace {

// A new ExifData that keeps every tag as the file has it: libexif's defaults
// would drop tags it does not know in a directory (IPTC-NAA, XMLPacket) and
// add entries the standard calls mandatory.
ExifData* newExifData(const unsigned char* data, unsigned int size) {
    ExifData* d = exif_data_new();
    if (!d) return nullptr;
    exif_data_unset_option(d, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(d, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(d, data, size);
    return d;
}

bool hasEntries(const ExifData* d) {
    for (int i = 0; i < EXIF_IFD_COUNT; ++i)
        if (d->ifd[i] && d->ifd[i]->count) return true;
    return false;
}

void attachExifLog(ExifHandle* h, const char* who) {
    if (!__kxlib_log_global) return;
    h->Log = exif_log_new();
    if (!h->Log) {
        log5("%-16s: Logging disabled\n", who);
        return;
    }
    exif_log_set_func(h->Log, EXIF_LogFunc, nullptr);
    exif_data_log(h->Data, h->Log);
    log5("%-16s: Logging enabled\n", who);
}

ExifHandle* finishExif(ExifHandle* h, uint32_t err, uint32_t* error, const char* who) {
    if (err) {
        log5("%-16s: Error: %ld\n", who, (long)err);
        EXIF_Close(h);
        h = nullptr;
    }
    if (error) *error = err;
    log5("%-16s: %016llx => %ld\n", who, addressOf(h), (long)err);
    return h;
}

}  // namespace

ExifHandle* EXIF_Open(const char* path, uint32_t* error) {
    const char* who = "EXIF_Open";
    if (error) *error = 0;
    log5("%-16s: %32s\n", who, path ? path : "");
    auto* h = static_cast<ExifHandle*>(AllocVecNamed(sizeof(ExifHandle), MEMF_CLEAR, 0, kExifTag));
    if (!h) return finishExif(nullptr, 2, error, who);
    log5("%-16s: Reading data from file\n", who);
    // The loader finds the block in a JPEG, TIFF or bare EXIF file.
    if (ExifLoader* loader = path ? exif_loader_new() : nullptr) {
        exif_loader_write_file(loader, path);
        const unsigned char* data = nullptr;
        unsigned int size = 0;
        exif_loader_get_buf(loader, &data, &size);
        if (data && size) h->Data = newExifData(data, size);
        exif_loader_unref(loader);
    }
    if (h->Data && !hasEntries(h->Data)) {
        exif_data_unref(h->Data);
        h->Data = nullptr;
    }
    if (!h->Data) return finishExif(h, 1, error, who);
    log5("%-16s: Done. (P: %016llx)\n", who, addressOf(h->Data));
    attachExifLog(h, who);
    return finishExif(h, 0, error, who);
}

ExifHandle* EXIF_OpenBuf(const uint8_t* buffer, uint32_t size, uint32_t* error) {
    const char* who = "EXIF_OpenBuf";
    if (error) *error = 0;
    log5("%-16s: %016llx (S: %08ld)\n", who, addressOf(buffer), (long)size);
    auto* h = static_cast<ExifHandle*>(AllocVecNamed(sizeof(ExifHandle), MEMF_CLEAR, 0, kExifTag));
    if (!h) return finishExif(nullptr, 2, error, who);
    log5("EXIF_OpenBuf    : Reading data from buffer\n");
    // Shorter than "Exif" 00 00 and a TIFF header: nothing to parse.
    if (buffer && size >= kExifHeaderSize) h->Data = newExifData(buffer, size);
    if (h->Data && !hasEntries(h->Data)) {
        exif_data_unref(h->Data);
        h->Data = nullptr;
    }
    if (!h->Data) return finishExif(h, 4, error, who);
    log5("%-16s: Done. (P: %016llx)\n", who, addressOf(h->Data));
    attachExifLog(h, who);
    return finishExif(h, 0, error, who);
}

void EXIF_Close(ExifHandle* handle) {
    if (!handle) return;
    if (handle->Data) exif_data_unref(handle->Data);
    if (handle->Log) exif_log_unref(handle->Log);
    memset(handle, 0, sizeof(*handle));
    FreeVecNamed(handle, kExifTag);
}

uint32_t EXIF_FindTag(ExifHandle* handle, uint32_t tag, char* buffer, uint32_t length) {
    return EXIF_FindTagIFD(handle, KXEXIF_IFD0, KXEXIF_INTEROP, tag, buffer, length);
}

uint32_t EXIF_FindTagIFD(ExifHandle* handle, uint32_t first, uint32_t last, uint32_t tag, char* buffer,
                         uint32_t length) {
    if (!handle || !buffer) return 3;
    if (!length) return 7;
    const bool raw = length > 13 && strcmp(buffer, KXEXIF_RAW_MARKER) == 0;
    buffer[0] = 0;
    if (!handle->Data) return 4;
    ExifEntry* entry = nullptr;
    for (uint32_t i = first; i <= last && i < EXIF_IFD_COUNT && !entry; ++i)
        if (ExifContent* c = handle->Data->ifd[i]) entry = exif_content_get_entry(c, (ExifTag)tag);
    if (!entry) return 5;
    if (entry->size > length - 1) return 7;

    if (raw) {
        uint32_t words[3] = {0, 0, 0};
        // The header, the bytes and the closing zero must all fit.
        if (!entry->data || entry->size > length - 13) {
            memcpy(buffer, words, 8);
            return 6;
        }
        words[0] = entry->size;
        memcpy(buffer, words, sizeof(words));
        memcpy(buffer + KXEXIF_RAW_HEADER, entry->data, entry->size);
        buffer[KXEXIF_RAW_HEADER + entry->size] = 0;
        return 0;
    }

    ExifData* parent = entry->parent ? entry->parent->parent : nullptr;
    if (tag == 2 || tag == 4 || tag == 6) {
        if (entry->format != EXIF_FORMAT_RATIONAL || !entry->data || !parent) return 6;
        const ExifByteOrder order = exif_data_get_byte_order(parent);
        ExifRational r[3] = {{0, 0}, {0, 0}, {0, 0}};
        for (unsigned i = 0; i < 3; ++i)
            if (entry->size >= 8 * (i + 1)) r[i] = exif_get_rational(entry->data + 8 * i, order);
        char text[128];
        const double volatile zero = 0.0;  // an unread rational is 0/0, whatever the runtime prints for it
        auto q = [&](const ExifRational& v) { return v.denominator ? (double)v.numerator / v.denominator
                                                                   : (double)v.numerator / zero; };
        const int n = snprintf(text, sizeof(text), "%2.2lf\xC2\xB0 %2.2lf' %2.2lf''", q(r[0]), q(r[1]), q(r[2]));
        if (n < 0 || (uint32_t)n + 1 > length) return 6;
        memcpy(buffer, text, (size_t)n + 1);
    } else if (tag == 274) {
        if ((entry->format != EXIF_FORMAT_SHORT && entry->format != EXIF_FORMAT_LONG) || !entry->data ||
            entry->size < 2 || !parent)
            return 6;
        snprintf(buffer, length, "%d", (int)exif_get_short(entry->data, exif_data_get_byte_order(parent)));
    } else if (tag >= kXpFirstTag && tag <= kXpLastTag && entry->format == EXIF_FORMAT_BYTE) {
        // The Windows tags hold UTF-16LE, which libexif decodes a unit at a
        // time: a character beyond the first plane would come out as two
        // broken halves.
        const std::string text = entry->data ? utf16ToUtf8(entry->data, entry->size, false) : std::string();
        KXSUP_MetaTextToUtf8(text.data(), text.size(), buffer, length);
    } else {
        exif_entry_get_value(entry, buffer, length - 1);
        buffer[length - 1] = 0;
        bufferToUtf8(buffer, length);
    }
    return buffer[0] ? 0 : 6;
}

// ---- the record's texts that come from its blocks ------------------------------

namespace {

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
// The one table of the record's texts and the tags that hold them: the
// tags in the order the readers ask them (IPTC record 2 first, then EXIF),
// and what a writer does with each when the text changed.
struct TextTags {
    uint32_t Field;
    TagUse Iptc[2];
    TagUse Exif[3];
    const char* Xmp;  // the Dublin Core property written; null: none
    bool XmpSeq;      // an ordered list (creator), else a language alternative
};
const TextTags kTextTags[] = {
    {KXMETATEXT_ANNO, {{120, kAlways}, {}}, {{37510, kWhereHeld}, {40092, kWhereHeld}, {270, kAlways}}, "description", false},
    {KXMETATEXT_AUTH, {{122, kWhereHeld}, {80, kAlways}}, {{40093, kWhereHeld}, {315, kAlways}, {272, kReadOnly}}, "creator", true},
    {KXMETATEXT_COPY, {{116, kAlways}, {}}, {{33432, kAlways}, {}, {}}, "rights", false},
    {KXMETATEXT_NAME, {{5, kAlways}, {}}, {{40091, kWhereHeld}, {269, kAlways}, {}}, "title", false},
    {KXMETATEXT_MORE1, {{85, kReadOnly}, {}}, {}, nullptr, false},
    {KXMETATEXT_MORE3, {{101, kReadOnly}, {}}, {}, nullptr, false},
    {KXMETATEXT_MORE4, {{115, kReadOnly}, {}}, {}, nullptr, false},
};
// The texts a writer puts into the blocks: the rows that have a property.
bool writtenRow(const TextTags& row) { return row.Xmp != nullptr; }

constexpr uint32_t kUserCommentTag = 37510;

// UTF-8 (valid, as KXSUP_MetaTextToUtf8 makes it) as UTF-16 code units
// in the given byte order, without a zero.
std::vector<uint8_t> utf8ToUtf16(const std::string& text, bool big) {
    std::vector<uint8_t> out;
    auto put = [&](uint32_t u) {
        out.push_back((uint8_t)(big ? u >> 8 : u));
        out.push_back((uint8_t)(big ? u : u >> 8));
    };
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        const size_t n = utf8Sequence(p, end);
        if (!n) {
            ++p;
            continue;
        }
        uint32_t c = n == 1 ? p[0] : n == 2 ? p[0] & 0x1F : n == 3 ? p[0] & 0x0F : p[0] & 0x07;
        for (size_t i = 1; i < n; ++i) c = c << 6 | (p[i] & 0x3F);
        p += n;
        if (c >= 0x10000) {
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
    }
    return out;
}

bool isAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

// Each look-up is made in work with its first byte cleared: a buffer that
// happened to hold the raw-mode marker would give the tag's bytes.
std::string KX_ExifGpsSummary(ExifHandle* h, char* work, uint32_t size) {
    if (!h || !work || size < 64) return std::string();
    auto ask = [&](uint32_t tag, std::string* out) {
        work[0] = 0;
        if (EXIF_FindTagIFD(h, KXEXIF_EXIF, KXEXIF_INTEROP, tag, work, 63) != 0) return false;
        *out = work;
        return true;
    };
    std::string lat, latRef, lon, lonRef, alt, altRef, date;
    const bool haveLat = ask(2, &lat), haveLon = ask(4, &lon), haveAlt = ask(6, &alt), haveDate = ask(29, &date);
    ask(1, &latRef);
    ask(3, &lonRef);
    ask(5, &altRef);
    std::string gps = "GPS ";
    auto part = [&](const char* label, const std::string& value, const std::string& ref) {
        gps += label;
        gps += value;
        gps += ' ';
        gps += ref;
        gps += ' ';
    };
    if (haveLat) part("Lat ", lat, latRef);
    if (haveLon) part("Long ", lon, lonRef);
    if (haveAlt) part("Alt ", alt, altRef);
    if (haveDate) gps += " - " + date;
    return gps.size() > 4 ? gps : std::string();
}

namespace {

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
    std::string utf8(notice.size() * 2 + 1, '\0');
    utf8.resize(KXSUP_MetaTextToUtf8(notice.data(), notice.size(), utf8.data(), utf8.size()));
    return utf8;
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

bool sameText(const char* field, const std::string& text) { return text == (field ? field : ""); }

// Numbers of a TIFF-structured block in its byte order.
uint16_t tiff16(const uint8_t* p, bool big) { return big ? (uint16_t)(p[0] << 8 | p[1]) : (uint16_t)(p[1] << 8 | p[0]); }
void putTiff16(uint8_t* p, uint32_t v, bool big) {
    p[big ? 0 : 1] = (uint8_t)(v >> 8);
    p[big ? 1 : 0] = (uint8_t)v;
}

constexpr uint16_t kOrientationTag = 274;
constexpr uint16_t kTiffShort = 3;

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
        auto* copy = static_cast<char*>(AllocVec(text.size() + 1, MEMF_ANY));
        if (!copy) continue;
        memcpy(copy, text.c_str(), text.size() + 1);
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
        *out = static_cast<char*>(AllocVec(text.size() + 1, MEMF_ANY));
        if (*out) memcpy(*out, text.c_str(), text.size() + 1);
        else ok = false;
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

namespace {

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

}  // namespace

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

// ---- the changed texts into the blocks -------------------------------------------

KXMetaTextBlocks::~KXMetaTextBlocks() {
    FreeVec(Exif);
    FreeVec(Iptc);
    FreeVec(Xmp0);
    FreeVec(Xmp1);
}

namespace {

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

// ---- EXIF, edited where its entries lie

// The tag's value for a text, in the tag's own encoding: the Windows tags
// in UTF-16LE with a closing zero, a UserComment with its character code
// (ASCII, else Unicode in the block's byte order), the others ASCII
// entries holding UTF-8.
std::vector<uint8_t> exifValue(ExifTag tag, const std::string& text, bool big, ExifFormat* format) {
    std::vector<uint8_t> v;
    if (tag >= 40091 && tag <= 40095) {
        *format = EXIF_FORMAT_BYTE;
        v = utf8ToUtf16(text, false);
        v.push_back(0);
        v.push_back(0);
    } else if (tag == kUserCommentTag) {
        *format = EXIF_FORMAT_UNDEFINED;
        const bool ascii = isAscii(text);
        const char* code = ascii ? "ASCII\0\0\0" : "UNICODE\0";
        v.assign(code, code + 8);
        if (ascii) {
            v.insert(v.end(), text.begin(), text.end());
        } else {
            const std::vector<uint8_t> units = utf8ToUtf16(text, big);
            v.insert(v.end(), units.begin(), units.end());
        }
    } else {
        *format = EXIF_FORMAT_ASCII;
        v.assign(text.begin(), text.end());
        v.push_back(0);
    }
    return v;
}

// A block of our own: a first directory with the tags EXIF requires of a
// JPEG's, the resolution (72 dpi: the picture has no density of its own)
// and the chroma samples' position (centred), for the entries to come.
void openOwnBlock(KXExifEditor* ed) {
    ed->OpenEmpty();
    const std::vector<uint8_t> dpi = {0, 0, 0, 72, 0, 0, 0, 1};  // 72/1, big-endian as the block
    ed->Set(KXEXIF_IFD0, 282, 5, 1, dpi);
    ed->Set(KXEXIF_IFD0, 283, 5, 1, dpi);
    ed->Set(KXEXIF_IFD0, 296, kTiffShort, 1, {0, 2});  // inches
    ed->Set(KXEXIF_IFD0, 531, kTiffShort, 1, {0, 1});  // centred
}

// The changed texts set in the block: each tag the row writes is taken out
// of every directory and set in the first that held it (the first
// directory for a new one).
void exifTakeTexts(KXExifEditor* ed, const Changes& c) {
    for (const TextTags& row : kTextTags) {
        if (!writtenRow(row) || !c.Changed[row.Field]) continue;
        const std::string& text = c.Text[row.Field];
        for (const TagUse& use : row.Exif) {
            if (!use.Tag || use.Write == kReadOnly) continue;
            const auto tag = (uint16_t)use.Tag;
            const int held = ed->Holding(tag);
            if (use.Write == kWhereHeld && held < 0) continue;
            const uint32_t where = held < 0 ? KXEXIF_IFD0 : (uint32_t)held;
            for (uint32_t i = 0; i < KXExifEditor::kDirectories; ++i)
                if (i != where || text.empty()) ed->Remove(i, tag);
            if (text.empty()) continue;
            ExifFormat format = EXIF_FORMAT_ASCII;
            std::vector<uint8_t> value = exifValue((ExifTag)tag, text, ed->BigEndian(), &format);
            const auto count = (uint32_t)value.size();
            ed->Set(where, tag, (uint16_t)format, count, std::move(value));
        }
    }
}

// The EXIF block with the changed texts: 0 with a new block, 4 when it does
// not parse, 3 when memory runs out, 5 when it would outgrow its offsets,
// 1 when there is nothing to write (a block of its own for cleared texts
// only). A block that would pass limit (0: none) leaves its thumbnail out
// where it can (*dropped).
uint32_t exifWithTexts(const uint8_t* exif, uint32_t size, const Changes& c, uint64_t limit, uint8_t** out,
                       uint32_t* outSize, bool* dropped) {
    KXExifEditor ed;
    try {
        if (exif) {
            if (ed.Open(exif, size)) return 4;
        } else {
            bool anyText = false;
            for (uint32_t i = 0; i < KXMETATEXT_COUNT; ++i) anyText |= c.Changed[i] && !c.Text[i].empty();
            if (!anyText) return 1;
            openOwnBlock(&ed);
        }
        exifTakeTexts(&ed, c);
        if (limit && ed.FinishedSize() > limit && ed.DropThumbnail()) *dropped = true;
    } catch (const std::bad_alloc&) {
        return 3;
    }
    const uint32_t err = ed.Finish(out, outSize);
    // Texts that were not there and stay cleared change nothing.
    return err ? err : *out ? 0u : 1u;
}

// ---- IPTC, through libiptcdata

// The record number of a dataset. libiptcdata keeps it in an enum whose
// values end at 9, while a file may give any byte: read as the number it
// is, never loaded as the enum.
uint32_t recordOf(const IptcDataSet* ds) {
    std::underlying_type_t<IptcRecord> record;
    memcpy(&record, &ds->record, sizeof(record));
    return (uint32_t)record;
}

// Record:dataset set to value (empty: removed): the first occurrence takes
// it, any other goes; a new one goes before the first dataset that sorts
// after it, so that the others keep their order. Without always, only
// where the records hold it. false when memory runs out.
bool iptcSet(const KXIptcData* I, IptcData* d, uint32_t record, uint32_t tag, const std::string& value, bool always) {
    IptcDataSet* first = nullptr;
    for (unsigned i = 0; i < d->count;) {
        IptcDataSet* ds = d->datasets[i];
        if (recordOf(ds) != record || (uint32_t)ds->tag != tag) {
            ++i;
            continue;
        }
        if (!first && !value.empty()) {
            first = ds;
            ++i;
            continue;
        }
        I->iptc_data_remove_dataset(d, ds);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
    if (first) return I->iptc_dataset_set_data(first, bytes, (unsigned)value.size(), IPTC_DONT_VALIDATE) >= 0;
    if (value.empty() || !always) return true;
    IptcDataSet* ds = I->iptc_dataset_new();
    if (!ds) return false;
    I->iptc_dataset_set_tag(ds, (IptcRecord)record, (IptcTag)tag);
    bool ok = I->iptc_dataset_set_data(ds, bytes, (unsigned)value.size(), IPTC_DONT_VALIDATE) >= 0;
    IptcDataSet* after = nullptr;
    for (unsigned i = 0; i < d->count && !after; ++i) {
        const IptcDataSet* o = d->datasets[i];
        if (recordOf(o) > record || (recordOf(o) == record && (uint32_t)o->tag > tag))
            after = d->datasets[i];
    }
    if (ok) ok = (after ? I->iptc_data_add_dataset_before(d, after, ds) : I->iptc_data_add_dataset(d, ds)) >= 0;
    I->iptc_dataset_unref(ds);
    return ok;
}

// The IPTC block (a Ps3IptcHeader and the records) with the changed texts:
// 0 with a new block, 4 when it does not parse, 3 when memory runs out, 5
// when libiptcdata cannot write it.
uint32_t iptcWithTexts(const uint8_t* block, uint32_t size, const Changes& c, uint8_t** out, uint32_t* outSize) {
    const KXIptcData* I = KX_IptcData(kIptcTag);
    const uint8_t* records = nullptr;
    uint32_t length = 0;
    if (!I || !KX_MetaIptcRecords(block, size, &records, &length) || !length) return 4;
    IptcData* d = I->iptc_data_new_from_data(records, length);
    if (!d) return 4;
    // Records libiptcdata does not give back as they are (bytes it passes
    // over, or no records at all) are not ours to rewrite. Zeros behind the
    // last record are padding (exiftool fills a TIFF's records up to whole
    // LONGs): the records go out without it.
    unsigned char* bytes = nullptr;
    unsigned int n = 0;
    bool whole = I->iptc_data_save(d, &bytes, &n) >= 0 && bytes && n && n <= length && memcmp(bytes, records, n) == 0;
    for (uint32_t i = n; whole && i < length; ++i) whole = records[i] == 0;
    if (bytes) I->iptc_data_free_buf(d, bytes);
    bytes = nullptr;
    n = 0;
    if (!whole) {
        I->iptc_data_unref(d);
        return 4;
    }
    bool ok = true, utf8 = false;
    for (const TextTags& row : kTextTags) {
        if (!writtenRow(row) || !c.Changed[row.Field]) continue;
        const std::string& text = c.Text[row.Field];
        utf8 |= !isAscii(text);
        for (const TagUse& use : row.Iptc)
            if (ok && use.Tag && use.Write != kReadOnly) ok = iptcSet(I, d, 2, use.Tag, text, use.Write == kAlways);
    }
    // The coded character set: ESC % G, UTF-8.
    if (ok && utf8) ok = iptcSet(I, d, 1, 90, "\x1B%G", true);
    uint32_t err = ok ? 0u : 3u;
    // Every dataset cleared (records written without the record version,
    // as exiv2 writes them, hold no other): the resource holds none.
    if (!err && d->count && (I->iptc_data_save(d, &bytes, &n) < 0 || !bytes)) err = 5;
    if (!d->count) n = 0;
    if (!err) {
        auto* made = static_cast<uint8_t*>(AllocVec(n + kPs3HeaderSize, MEMF_CLEAR));
        if (!made) {
            err = 3;
        } else {
            KX_WritePs3IptcHeader(made, n);
            if (n) memcpy(made + kPs3HeaderSize, bytes, n);
            *out = made;
            *outSize = n + kPs3HeaderSize;
        }
    }
    if (bytes) I->iptc_data_free_buf(d, bytes);
    I->iptc_data_unref(d);
    return err;
}

// ---- XMP, through libxml2

const xmlChar* const kRdfNs = BAD_CAST "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
const xmlChar* const kDcNs = BAD_CAST "http://purl.org/dc/elements/1.1/";

// libxml2 is reached only through its table: plain comparisons here.
bool sameName(const xmlChar* a, const xmlChar* b) {
    return a && b && strcmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b)) == 0;
}
bool inNs(const xmlNode* n, const xmlChar* href) { return n->ns && sameName(n->ns->href, href); }

void rdfDescriptions(xmlNode* n, std::vector<xmlNode*>* out) {
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (inNs(n, kRdfNs) && sameName(n->name, BAD_CAST "Description")) out->push_back(n);
        rdfDescriptions(n->children, out);
    }
}

// The packet with the changed texts: 0 with a new packet, 4 when it does
// not parse or has no description to hold them, 3 when memory runs out.
uint32_t xmpWithTexts(const uint8_t* packet, uint32_t size, const Changes& c, uint8_t** out, uint32_t* outSize) {
    const KXLibXml2* X = KX_LibXml2("xmp");
    if (!X || !packet || !size || size > INT32_MAX) return 4;
    if (const void* zero = memchr(packet, 0, size)) size = (uint32_t)(static_cast<const uint8_t*>(zero) - packet);
    // No network, no entities or DTDs from outside, no messages.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDoc* doc = X->xmlReadMemory(reinterpret_cast<const char*>(packet), (int)size, nullptr, "UTF-8", options);
    if (!doc) return 4;
    std::vector<xmlNode*> descriptions;
    rdfDescriptions(X->xmlDocGetRootElement(doc), &descriptions);
    uint32_t err = descriptions.empty() ? 4u : 0u;
    for (const TextTags& row : kTextTags) {
        if (err || !writtenRow(row) || !c.Changed[row.Field]) continue;
        const xmlChar* property = BAD_CAST row.Xmp;
        // Every value the packet gives the property goes, as an element or
        // as an attribute.
        for (xmlNode* description : descriptions) {
            for (xmlNode* n = description->children; n;) {
                xmlNode* next = n->next;
                if (n->type == XML_ELEMENT_NODE && inNs(n, kDcNs) && sameName(n->name, property)) {
                    X->xmlUnlinkNode(n);
                    X->xmlFreeNode(n);
                }
                n = next;
            }
            if (xmlAttr* a = X->xmlHasNsProp(description, property, kDcNs)) X->xmlRemoveProp(a);
        }
        const std::string& text = c.Text[row.Field];
        if (text.empty()) continue;
        xmlNode* description = descriptions.front();
        xmlNs* dc = X->xmlSearchNsByHref(doc, description, kDcNs);
        if (!dc) dc = X->xmlNewNs(description, kDcNs, BAD_CAST "dc");
        xmlNs* rdf = X->xmlSearchNsByHref(doc, description, kRdfNs);
        xmlNs* xml = X->xmlSearchNs(doc, description, BAD_CAST "xml");
        xmlNode* prop = dc && rdf ? X->xmlNewChild(description, dc, property, nullptr) : nullptr;
        xmlNode* list = prop ? X->xmlNewChild(prop, rdf, BAD_CAST(row.XmpSeq ? "Seq" : "Alt"), nullptr) : nullptr;
        xmlNode* item = list ? X->xmlNewTextChild(list, rdf, BAD_CAST "li", BAD_CAST text.c_str()) : nullptr;
        if (!item || (!row.XmpSeq && (!xml || !X->xmlSetNsProp(item, xml, BAD_CAST "lang", BAD_CAST "x-default"))))
            err = 3;
    }
    if (!err) {
        xmlBuffer* buffer = X->xmlBufferCreate();
        xmlSaveCtxt* save = buffer ? X->xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_DECL) : nullptr;
        if (save) {
            X->xmlSaveDoc(save, doc);
            X->xmlSaveClose(save);
        }
        const int length = buffer ? X->xmlBufferLength(buffer) : 0;
        auto* made = save && length > 0 ? static_cast<uint8_t*>(AllocVec((uint32_t)length + 1, MEMF_CLEAR)) : nullptr;
        if (made) {
            memcpy(made, X->xmlBufferContent(buffer), (size_t)length);
            // The serialiser ends with a line break the packet did not have.
            uint32_t n = (uint32_t)length;
            if (n && made[n - 1] == '\n' && packet[size - 1] != '\n') made[--n] = 0;
            *out = made;
            *outSize = n;
        } else {
            err = 3;
        }
        if (buffer) X->xmlBufferFree(buffer);
    }
    X->xmlFreeDoc(doc);
    return err;
}

// ---- blocks that must fit a limit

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
// taken (or stays SIZE_MAX). 7 when it does not fit even without the
// changed texts; make's own code otherwise.
template <class Make>
uint32_t fitBlock(const Changes& c, uint64_t limit, size_t* cut, uint8_t** out, uint32_t* outSize, const Make& make) {
    *out = nullptr;
    *outSize = 0;
    auto build = [&](size_t cap, uint8_t** block, uint32_t* length) {
        try {
            return make(capped(c, cap), block, length);
        } catch (const std::bad_alloc&) {
            return 3u;
        }
    };
    uint8_t* made = nullptr;
    uint32_t size = 0;
    uint32_t err = build(SIZE_MAX, &made, &size);
    if (err || !made || size <= limit) {
        *out = made;
        *outSize = size;
        return err;
    }
    FreeVec(made);
    // hi does not fit; lo, the longest cap known to fit, has its block in best.
    size_t hi = 0;
    for (uint32_t i = 0; i < KXMETATEXT_COUNT; ++i)
        if (c.Changed[i] && c.Text[i].size() > hi) hi = c.Text[i].size();
    // Without the changed texts a new block has nothing to say (1).
    uint8_t* best = nullptr;
    uint32_t bestSize = 0;
    err = build(0, &best, &bestSize);
    if ((err && err != 1) || (best && bestSize > limit)) {
        FreeVec(best);
        return err ? err : 7u;
    }
    size_t lo = 0;
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        made = nullptr;
        size = 0;
        err = build(mid, &made, &size);
        if (err || !made) {
            FreeVec(made);
            FreeVec(best);
            return err ? err : 7u;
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
    if (!best) return 1;
    *cut = lo;
    *out = best;
    *outSize = bestSize;
    return 0;
}

void logCut(const char* block, size_t cut, uint64_t limit) {
    if (!__kxlib_log_global) return;
    __kxlib_log_global->Log(2, "%-16s: %s: changed texts shortened to %lu bytes, so that the block fits %lu bytes\n",
                            "MetaTexts", block, (unsigned long)cut, (unsigned long)limit);
}

}  // namespace

uint32_t KX_MetaTextsIntoBlocks(const KXOSpecialInfo* info, const uint8_t* exif, uint32_t exifSize, uint32_t flags,
                                KXMetaTextBlocks* out) {
    if (!info || !out) return 13;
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
        std::string utf8;
        if (text && text[0]) {
            const size_t length = strlen(text);
            utf8.assign(length * 2 + 1, '\0');
            utf8.resize(KXSUP_MetaTextToUtf8(text, length, utf8.data(), utf8.size()));
        }
        inExif.Changed[row.Field] = true;
        inExif.Text[row.Field] = utf8;
        if (!edited[row.Field]) continue;
        c.Changed[row.Field] = true;
        c.Text[row.Field] = utf8;
    }
    if (!inExif.any()) return 0;
    KXMetaTextBlocks made;
    uint32_t err = 0;
    // Without a limit a block always fits.
    const bool markers = (flags & KXMETAINTO_JPEGMARKERS) != 0;
    const uint64_t blockLimit = markers ? kMarkerPayload : UINT64_MAX, xmpLimit = markers ? kXmpPacketMax : UINT64_MAX;
    if (exif || (flags & KXMETAINTO_MAKEEXIF)) {
        bool dropped = false;
        size_t cut = SIZE_MAX;
        err = fitBlock(inExif, blockLimit, &cut, &made.Exif, &made.ExifSize,
                       [&](const Changes& f, uint8_t** o, uint32_t* n) {
                           return exifWithTexts(exif, exifSize, f, markers ? kMarkerPayload : 0, o, n, &dropped);
                       });
        if (err == 3) return 3;
        if (err) log5("%-16s: EXIF block kept as it was (%ld)\n", "MetaTexts", (long)err);
        if (!err && dropped && __kxlib_log_global)
            __kxlib_log_global->Log(2, "%-16s: EXIF thumbnail left out to make room for the texts\n", "MetaTexts");
        if (!err && cut != SIZE_MAX) logCut("EXIF", cut, blockLimit);
        made.Shortened |= !err && cut != SIZE_MAX;
    }
    if (info->Iptc && c.any()) {
        size_t cut = SIZE_MAX;
        err = fitBlock(c, blockLimit, &cut, &made.Iptc, &made.IptcSize, [&](const Changes& f, uint8_t** o, uint32_t* n) {
            return iptcWithTexts(info->Iptc, info->IptcSize, f, o, n);
        });
        if (err == 3) return 3;
        if (err) log5("%-16s: IPTC records kept as they were (%ld)\n", "MetaTexts", (long)err);
        if (!err && cut != SIZE_MAX) logCut("IPTC", cut, blockLimit);
        made.Shortened |= !err && cut != SIZE_MAX;
    }
    const uint8_t* packets[2] = {info->Xmp0, info->Xmp1};
    const uint32_t packetSizes[2] = {info->Xmp0Size, info->Xmp1Size};
    uint8_t** madePackets[2] = {&made.Xmp0, &made.Xmp1};
    uint32_t* madeSizes[2] = {&made.Xmp0Size, &made.Xmp1Size};
    for (int i = 0; i < 2; ++i) {
        if (!packets[i] || !c.any()) continue;
        size_t cut = SIZE_MAX;
        err = fitBlock(c, xmpLimit, &cut, madePackets[i], madeSizes[i], [&](const Changes& f, uint8_t** o, uint32_t* n) {
            return xmpWithTexts(packets[i], packetSizes[i], f, o, n);
        });
        if (err == 3) return 3;
        if (!err && cut != SIZE_MAX) logCut("XMP", cut, xmpLimit);
        made.Shortened |= !err && cut != SIZE_MAX;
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
    return 0;
}

bool KX_Ps3FindIptc(const uint8_t* p, uint32_t n, const uint8_t** records, uint32_t* length) {
    *records = nullptr;
    *length = 0;
    if (!p) return false;
    uint32_t pos = 0;
    for (;;) {
        if (n - pos < 7 || memcmp(p + pos, "8BIM", 4) != 0) return false;
        const uint32_t id = (uint32_t)p[pos + 4] << 8 | p[pos + 5];
        // Name: a length byte and its text, padded to an even size.
        const uint32_t nameSize = ((uint32_t)p[pos + 6] + 2) & ~1u;
        const uint32_t at = pos + 6;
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

uint32_t KX_ExifWithOrientation(const uint8_t* exif, uint32_t size, uint32_t orientation, uint8_t** out,
                                uint32_t* outSize) {
    if (out) *out = nullptr;
    if (outSize) *outSize = 0;
    if (!out || !outSize) return 13;
    if (orientation < 1 || orientation > 8) return 0;
    KXExifEditor ed;
    try {
        if (!exif || !size) {
            if (orientation == 1) return 0;
            openOwnBlock(&ed);
        } else {
            if (ed.Open(exif, size)) return 4;
            // An absent entry means top-left already.
            const std::vector<KXExifEditor::Value> entries = ed.Entries(KXEXIF_IFD0, kOrientationTag);
            bool agrees = !entries.empty() || orientation == 1;
            for (const KXExifEditor::Value& v : entries)
                agrees = agrees && v.Type == kTiffShort && v.Count == 1 && v.Bytes.size() == 2 &&
                         tiff16(v.Bytes.data(), ed.BigEndian()) == orientation;
            if (agrees) return 0;
        }
        std::vector<uint8_t> value(2);
        putTiff16(value.data(), orientation, ed.BigEndian());
        ed.Set(KXEXIF_IFD0, kOrientationTag, kTiffShort, 1, std::move(value));
    } catch (const std::bad_alloc&) {
        return 3;
    }
    const uint32_t err = ed.Finish(out, outSize);
    return err == 5 ? 4 : err;
}

// ---- the orientation of a JPEG file ---------------------------------------------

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
    if (!file || orientation < 1 || orientation > 8) return 13;
    std::vector<JpegSegment> segments;
    if (!jpegSegments(file->data(), file->size(), &segments)) return 4;
    std::vector<uint8_t> out;
    try {
        out = *file;
    } catch (const std::bad_alloc&) {
        return 3;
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
        if (err == 3) return 3;
        if (err || !made) continue;  // says so already, or nobody reads an orientation from it
        uint32_t code = 0;
        if (madeSize == s->length) {
            memcpy(out.data() + s->at, made, madeSize);
        } else if (madeSize + 2u > 0xFFFFu) {
            code = 7;
        } else {
            try {
                const auto at = out.begin() + (ptrdiff_t)s->at;
                out.insert(out.erase(at, at + (ptrdiff_t)s->length), made, made + madeSize);
                out[s->at - 2] = (uint8_t)((madeSize + 2) >> 8);
                out[s->at - 1] = (uint8_t)(madeSize + 2);
            } catch (const std::bad_alloc&) {
                code = 3;
            }
        }
        FreeVec(made);
        if (code) return code;
    }
    file->swap(out);
    return 0;
}
