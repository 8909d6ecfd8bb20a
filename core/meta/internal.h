// meta/internal: the small helpers the metadata files share among
// themselves, not for callers: the sizes and tags several of them name,
// the log lines (ours and the libraries'), the end of an opener, and the
// UTF-8 and UTF-16 checks and conversions (text_encoding.cpp).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/log.h"

namespace kxmeta {

inline constexpr char kIptcTag[] = "iptcdata";  // the memory tag of libiptcdata's objects and handles
inline constexpr uint32_t kPs3HeaderSize = 26;  // "Photoshop 3.0\0" 8BIM 04 04 00 00 length
inline constexpr uint32_t kExifHeaderSize = 14;  // "Exif\0\0" and the 8-byte TIFF header
inline constexpr uint32_t kXpFirstTag = 40091, kXpLastTag = 40095;  // XPTitle .. XPSubject
inline constexpr uint32_t kUserCommentTag = 37510;

// A line of the library log at level 5, when the log is open.
inline void log5(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void log5(const char* format, ...) {
    if (!__kxlib_log_global) return;
    va_list args;
    va_start(args, format);
    __kxlib_log_global->VLog(5, format, args);
    va_end(args);
}

// A line of libexif's or libiptcdata's log, under the library's log.
inline void bridgeLog(const char* domain, const char* format, va_list args, void* data) {
    if (!__kxlib_log_global) return;
    char text[1024];
    vsnprintf(text, sizeof(text), format ? format : "", args);
    __kxlib_log_global->Log(5, "%-16s: %s (ctx: $%08lx)\n", domain ? domain : "", text, (unsigned long)(uintptr_t)data);
}

inline unsigned long long addressOf(const void* p) { return (unsigned long long)(uintptr_t)p; }

// The end of an opener (EXIF_Open*, IPTC_Open*): on an error the handle
// is closed and null goes back; *error (when given) takes the code, and the
// log says how it went.
template <class Handle>
Handle* finishOpen(Handle* h, uint32_t err, uint32_t* error, const char* who, void (*close)(Handle*)) {
    if (err) {
        log5("%-16s: Error: %ld\n", who, (long)err);
        close(h);
        h = nullptr;
    }
    if (error) *error = err;
    log5("%-16s: %016llx => %ld\n", who, addressOf(h), (long)err);
    return h;
}

// Whether a record's text field (null: none) holds the text.
inline bool sameText(const char* field, const std::string& text) { return text == (field ? field : ""); }

inline bool isAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// ---- text encodings (text_encoding.cpp) ----------------------------------------

// Length of the UTF-8 sequence starting at p (within end), 0 when invalid.
size_t utf8Sequence(const unsigned char* p, const unsigned char* end);
bool isUtf8(const char* text, size_t length);
// UTF-16 (in the given byte order, up to a zero) as UTF-8; an unpaired
// surrogate becomes U+FFFD.
std::string utf16ToUtf8(const uint8_t* p, size_t bytes, bool big);
// UTF-8 (valid, as KXSUP_MetaTextToUtf8 makes it) as UTF-16 code units
// in the given byte order, without a zero.
std::vector<uint8_t> utf8ToUtf16(const std::string& text, bool big);
// The caller's buffer holds a rendered text: make it UTF-8 in place.
void bufferToUtf8(char* buffer, uint32_t length);

}  // namespace kxmeta
