// meta/exif_access: EXIF look-ups on libexif (see exif_access.h).
#include "core/meta/exif_access.h"

#include <libexif/exif-entry.h>
#include <libexif/exif-loader.h>
#include <libexif/exif-utils.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/cnumbers.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/meta/internal.h"
#include "core/meta/text_encoding.h"

using namespace kxmeta;

const char KXEXIF_RAW_MARKER[12] = {6, 6, 'k', 'I', 'N', 'A', 'R', 'Y', 6, 6, 6, 0};

void EXIF_LogFunc(ExifLog*, ExifLogCode, const char* domain, const char* format, va_list args, void* data) {
    bridgeLog(domain, format, args, data);
}

namespace {

const char* const kExifTag = "exifdata";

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
    return finishOpen(h, err, error, who, EXIF_Close);
}

// The end of an opener that handed libexif the bytes: data without a single
// entry counts as none (code none), else the log bridge goes on.
ExifHandle* finishRead(ExifHandle* h, uint32_t none, uint32_t* error, const char* who) {
    if (h->Data && !hasEntries(h->Data)) {
        exif_data_unref(h->Data);
        h->Data = nullptr;
    }
    if (!h->Data) return finishExif(h, none, error, who);
    log5("%-16s: Done. (P: %016llx)\n", who, addressOf(h->Data));
    attachExifLog(h, who);
    return finishExif(h, 0, error, who);
}

// The entry of the tag in the first of directories first..last that has it.
ExifEntry* findEntry(ExifData* d, uint32_t first, uint32_t last, uint32_t tag) {
    ExifEntry* entry = nullptr;
    for (uint32_t i = first; i <= last && i < EXIF_IFD_COUNT && !entry; ++i)
        if (ExifContent* c = d->ifd[i]) entry = exif_content_get_entry(c, (ExifTag)tag);
    return entry;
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
    return finishRead(h, 1, error, who);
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
    return finishRead(h, 4, error, who);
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
    ExifEntry* entry = findEntry(handle->Data, first, last, tag);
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
    if (tag == 6) {
        // GPSAltitude is one rational, metres; its side of sea level is
        // GPSAltitudeRef's (the summary's).
        if (entry->format != EXIF_FORMAT_RATIONAL || !entry->data || entry->size < 8 || !parent) return 6;
        const ExifRational r = exif_get_rational(entry->data, exif_data_get_byte_order(parent));
        if (!r.denominator) return 6;
        const int n = KXSUP_CFormat(buffer, length, "%.2lf m", (double)r.numerator / r.denominator);
        if (n < 0 || (uint32_t)n + 1 > length) {
            buffer[0] = 0;
            return 6;
        }
    } else if (tag == 2 || tag == 4) {
        if (entry->format != EXIF_FORMAT_RATIONAL || !entry->data || !parent) return 6;
        const ExifByteOrder order = exif_data_get_byte_order(parent);
        ExifRational r[3] = {{0, 0}, {0, 0}, {0, 0}};
        for (unsigned i = 0; i < 3; ++i)
            if (entry->size >= 8 * (i + 1)) r[i] = exif_get_rational(entry->data + 8 * i, order);
        // In the C form in every locale: the desktop reads the position back.
        char text[128];
        const double volatile zero = 0.0;  // an unread rational is 0/0, whatever the runtime prints for it
        auto q = [&](const ExifRational& v) { return v.denominator ? (double)v.numerator / v.denominator
                                                                   : (double)v.numerator / zero; };
        const int n = KXSUP_CFormat(text, sizeof(text), "%2.2lf\xC2\xB0 %2.2lf' %2.2lf''", q(r[0]), q(r[1]), q(r[2]));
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
    std::string lat, latRef, lon, lonRef, alt, date;
    const bool haveLat = ask(2, &lat), haveLon = ask(4, &lon), haveAlt = ask(6, &alt), haveDate = ask(29, &date);
    ask(1, &latRef);
    ask(3, &lonRef);
    // GPSAltitudeRef 1 puts the altitude below sea level; 0 or none, above.
    // Its byte, not libexif's words for it, which say neither.
    const ExifEntry* altRef = h->Data ? findEntry(h->Data, KXEXIF_EXIF, KXEXIF_INTEROP, 5) : nullptr;
    const bool below = altRef && altRef->format == EXIF_FORMAT_BYTE && altRef->data && altRef->size >= 1 &&
                       altRef->data[0] == 1;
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
    if (haveAlt) gps += "Alt " + alt + (below ? " below sea level " : " ");
    if (haveDate) gps += " - " + date;
    return gps.size() > 4 ? gps : std::string();
}
