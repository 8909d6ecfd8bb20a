// meta/range: the byte range the metadata code shares (the EXIF editor,
// the maker notes): bytes of TIFF-structured data, by their offset from
// its TIFF header.
#pragma once

#include <cstdint>

namespace kxmeta {

// Bytes [At, End). 64-bit, so that ends past the data's 32-bit offsets
// (the editor's free space behind the data) are ranges too.
struct Range {
    uint64_t At, End;
};

}  // namespace kxmeta
