// meta/jpeg_segments: the orientation of a JPEG file held in memory, read
// from and set in its marker segments before the image data (the EXIF
// blocks through exif_edit, the XMP packet's one-digit value in place),
// every other byte of the file kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The orientation a JPEG file's EXIF says, from its bytes (the markers
// before the image data are enough): the last APP1 "Exif" block's, as the
// JPEG reader takes it. 0 when it says none or the bytes are no JPEG.
uint32_t KX_JpegOrientation(const uint8_t* file, size_t size);

// Sets orientation (1 to 8) in a JPEG file held in memory: in every APP1
// "Exif" block as KX_ExifWithOrientation makes it (in place where the entry
// is there; a block whose entry is missing grows, and its marker with it; a
// block that does not parse stays as it is), and in the XMP packet where
// its tiff:Orientation is one digit (any other value would need the packet
// to grow and stays). 0 also when nothing needed a change; 4 for bytes that
// are no JPEG, 7 when a grown block no longer fits its marker, 3 when
// memory runs out, 13 for no file or an orientation out of range; on an
// error the file is as it was.
uint32_t KX_JpegSetOrientation(std::vector<uint8_t>* file, uint32_t orientation);
