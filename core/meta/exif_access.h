// meta/exif_access: opens an EXIF block (libexif) from a file or from the
// metadata record's block into a handle, looks a tag up and renders its
// value as UTF-8 text into the caller's buffer (or gives its raw bytes),
// sums up the GPS position, and bridges libexif's log output into the
// library log. It only parses: it never changes a block and never fills a
// metadata record itself. The caller owns a handle until it closes it.
//
// Result codes of the find functions: 0 value delivered, 3 null handle or
// buffer, 7 buffer length 0 or value too large for the buffer, 4 no parsed
// data, 5 tag not present, 6 present without a usable value. Open errors:
// 1 nothing read from the file, 2 no memory for the handle, 4 nothing
// parsed from the buffer.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include <libexif/exif-data.h>
#include <libexif/exif-log.h>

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

// path: any file libexif finds EXIF data in. Null with *error 1 when none.
ExifHandle* EXIF_Open(const char* path, uint32_t* error);
// buffer: an EXIF block as in KXOSpecialInfo.Exif ("Exif" 00 00 and the
// TIFF-structured data). Null with *error 4 when nothing parses.
ExifHandle* EXIF_OpenBuf(const uint8_t* buffer, uint32_t size, uint32_t* error);
void EXIF_Close(ExifHandle* handle);
// EXIF_FindTagIFD over every directory.
uint32_t EXIF_FindTag(ExifHandle* handle, uint32_t tag, char* buffer, uint32_t length);
// The first hit in directories first..last. GPS latitude and longitude
// (2, 4) read "48.00° 8.00' 54.37''", the altitude (6) "639.59 m" (its
// side is GPSAltitudeRef's); orientation (274) a decimal number; the
// Windows tags (40091 to 40095, bytes) the UTF-16LE they hold; any other
// tag libexif's rendering.
uint32_t EXIF_FindTagIFD(ExifHandle* handle, uint32_t first, uint32_t last, uint32_t tag, char* buffer,
                         uint32_t length);

// The GPS summary of an EXIF handle ("GPS Lat <lat> <ref> Long <lon> <ref>
// Alt <alt>  - <date>", the record's More2; the altitude "639.59 m", or
// "12.00 m below sea level" where GPSAltitudeRef is 1), looked up in the
// caller's work buffer (64 bytes or more), whatever that holds.
std::string KX_ExifGpsSummary(ExifHandle* exif, char* work, uint32_t size);

// The log bridge (installed by the open functions).
void EXIF_LogFunc(ExifLog* log, ExifLogCode code, const char* domain, const char* format, va_list args, void* data);
