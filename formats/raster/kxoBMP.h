// kxoBMP: Windows and OS/2 bitmaps, plain or in a RIFF "RDIB" wrapper.
// Reads 1-, 4-, 8-bit palette files (uncompressed, RLE8, RLE4; colour
// tables of the colours-used count or of 2^bits entries, cut short by the
// bitmap offset, unless that offset forgot the table), 16-bit 5-5-5 and
// bit-field 5-5-5/5-6-5, 24-bit and 32-bit files (the alpha byte
// of a 32-bit bit-field file that declares the alpha mask 0xFF000000 becomes
// an 8-bit alpha map), and the ICC profile of a 124-byte header. A bitmap
// offset into the headers (with the masks or the colour table), or into a
// true-colour file's display table when the file is exactly headers, table
// and pixel data long, is mended: the pixels are read after them, the log
// says so and the picture has LoadWarning KXERR_DAMAGED.
// Writes 1-, 4-, 8-bit palette and 24-bit images with a 40-byte header,
// 24-bit images with an 8-bit alpha map as 32-bit with a 108-byte header,
// and any of them with a 124-byte header (sub-format "v5", with the ICC
// profile of the metadata record).
// Refuses bit counts 2, 3, 5, 6, 7 (14), compression above 3, other masks,
// sizes that do not fit the header's fields, and 48-bit images (16).
// Rows cut short by the file's end (run-length data without their
// end-of-bitmap code, rows of a file without an image size) are kept as
// far as they go, with LoadWarning 29.
// Relies on the raster frame (byte reader and writer, safe save).
#pragma once

#include "formats/raster/kxframe.h"

// Walks run-length data (RLE8 for bitCount 8, RLE4 for 4) of a picture of
// width x height as the reader decodes them: true when they describe all
// of it (every row, or an end-of-bitmap code, before they end), false when
// they end first. Writes nothing (a preview checked before it is loaded).
bool KXBMP_RleFillsPicture(const uint8_t* data, size_t size, uint32_t width, uint32_t height, uint32_t bitCount);

class kxoBMP : public KXObject {
public:
    explicit kxoBMP(KXClass* lib = nullptr);
    ~kxoBMP() override {
        kxoBMP::Reset();
        FreeConfig();
    }

    void Reset() override;
    uint32_t CheckFile(FILE* file, const char* name, int32_t mode) override;
    uint32_t Load() override;
    uint32_t Save() override;
    KXF_FRAME_OPERATIONS(".BMP")

private:
    uint32_t LoadBody();
    uint32_t WriteBody(const uint8_t* alpha, const uint8_t* icc, uint32_t iccSize);
};
