// meta/tiff_directory: the one rule by which the metadata code finds a
// directory in TIFF-structured data, for every walk of an EXIF block: the
// EXIF editor's, the maker notes' (the camera's make, the note's own
// directories) and the TIFF writer's copy of the EXIF tree, so that a
// directory one of them takes the others take too. A directory is there
// when it lies behind the TIFF header and its count and every entry lie in
// the data. The 4-byte link to the next directory may lack room: cameras
// and programs end the data with a directory's last entry (exiftool reads
// such a directory), and then no directory follows it. A directory cut
// inside its entries is none (exiftool reads none of it either).
#pragma once

#include <cstdint>

#include "core/meta/tiff_numbers.h"

namespace kxtiff {

constexpr uint32_t kHeaderSize = 8;  // byte order, 42, the first directory's offset

// Where a directory of count entries at offset at ends, its link included.
constexpr uint64_t directoryEnd(uint64_t at, uint64_t count) { return at + 2 + 12 * count + 4; }

struct Directory {
    uint64_t At = 0;       // its offset from the TIFF header
    uint32_t Count = 0;    // entries
    bool HasLink = false;  // room for the link behind the entries
    uint32_t Link = 0;     // the next directory's offset; 0 without room

    // The offset of entry i (of Count).
    uint64_t entry(uint32_t i) const { return At + 2 + 12ull * i; }
    uint64_t entriesEnd() const { return entry(Count); }
    // Where the directory ends with its link, room or not.
    uint64_t end() const { return directoryEnd(At, Count); }
};

// The directory at offset at of the data (size bytes from the TIFF header,
// in the byte order big) into *d; false when there is none there.
inline bool directoryAt(const uint8_t* tiff, uint64_t size, uint64_t at, bool big, Directory* d) {
    if (at < kHeaderSize || at + 2 > size) return false;
    Directory found;
    found.At = at;
    found.Count = get16(tiff + at, big);
    if (found.entriesEnd() > size) return false;
    found.HasLink = found.end() <= size;
    found.Link = found.HasLink ? get32(tiff + found.entriesEnd(), big) : 0;
    *d = found;
    return true;
}

}  // namespace kxtiff
