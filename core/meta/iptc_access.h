// meta/iptc_access: opens IPTC records (libiptcdata) from a JPEG file or
// from the metadata record's IPTC block into a handle, looks a dataset up
// and renders its value as UTF-8 text into the caller's buffer, and
// bridges libiptcdata's log output into the library log. It only parses:
// it never changes a block and never fills a metadata record itself. The
// caller owns a handle until it closes it.
//
// Result codes of IPTC_FindTag: 0 value delivered, 3 null handle or
// buffer, 7 buffer length 0 or value too large for the buffer, 4 no parsed
// data, 5 dataset or occurrence not present, 6 present without a usable
// value. Open errors: 1 nothing read from the file, 2 no memory for the
// handle, 4 nothing parsed from the buffer; libiptcdata is opened on first
// use (sharedlibs.h), and where it cannot be the openers give 1 and 4.
#pragma once

#include <cstdarg>
#include <cstdint>

#include <libiptcdata/iptc-data.h>
#include <libiptcdata/iptc-log.h>

struct IptcHandle {
    uint32_t Valid;   // 1 once the block was parsed
    IptcData* Data;
    IptcLog* Log;     // only while the library log was open at opening time
    int32_t Offset;   // of the IPTC records in the Photoshop resource buffer
    uint32_t Length;  // of those records
};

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

// The log bridge (installed by the open functions).
void IPTC_LogFunc(IptcLog* log, IptcLogCode code, const char* domain, const char* format, va_list args, void* data);
