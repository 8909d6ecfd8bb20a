// The writers that keep metadata, for the tests that cross them with
// records and blocks: JPEG, PNG and the TIFF subtypes; and the warnings
// exiftool gives every TIFF file of ours.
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

// As SaveAs, with the writer's SaveWarning into *warning.
inline uint32_t SaveAs(const Writer& w, KX_GfxBuffer* b, const std::string& path, KXOSpecialInfo* info, uint32_t* warning) {
    jfiftest::Jfif j;
    pngtest::Png p;
    tifftest::Tiff t;
    const uint32_t code = IsJpeg(w) ? j.Save(b, path, info) : IsPng(w) ? p.Save(b, path, info) : t.Save(b, path, info, w.subtype);
    *warning = IsJpeg(w) ? j.obj.SaveWarning : IsPng(w) ? p.obj.SaveWarning : t.obj.SaveWarning;
    return code;
}

// exiftool's -validate warnings that every TIFF file of our writer gets,
// with or without a camera's EXIF, and those a camera's EXIF tags get in
// any TIFF file.
inline bool TiffWritersOwnWarning(const std::string& warning) {
    for (const char* w : {"for IFD0 0x00fe SubfileType", "for IFD0 0x02bc ApplicationNotes",
                          "BitsPerSample should have 3 values", "is not allowed in TIFF", "Missing required TIFF"})
        if (warning.find(w) != std::string::npos) return true;
    return false;
}

}  // namespace metatest
