// The writers that keep metadata, for the tests that cross them with
// records and blocks: JPEG, PNG and the TIFF subtypes.
#pragma once

#include <cstring>
#include <string>

#include "jfif_helpers.h"
#include "tiff_helpers.h"

namespace metatest {

struct Writer {
    const char* name;
    const char* ext;
    uint32_t subtype;  // TIFF only
};

inline bool IsJpeg(const Writer& w) { return strcmp(w.ext, "jpg") == 0; }
inline bool IsPng(const Writer& w) { return strcmp(w.ext, "png") == 0; }
inline bool IsTiff(const Writer& w) { return strcmp(w.ext, "tif") == 0; }

// Saves b with the record through the writer, metadata saving on.
inline uint32_t SaveAs(const Writer& w, KX_GfxBuffer* b, const std::string& path, KXOSpecialInfo* info) {
    if (IsJpeg(w)) {
        jfiftest::Jfif j;
        return j.Save(b, path, info);
    }
    if (IsPng(w)) {
        pngtest::Png p;
        return p.Save(b, path, info);
    }
    tifftest::Tiff t;
    return t.Save(b, path, info, w.subtype);
}

}  // namespace metatest
