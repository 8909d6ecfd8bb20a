// meta/photoshop: the IPTC records among Photoshop image resources, found
// by the one walk every reader and writer takes them by (JPEG's APP13, a
// PNG raw profile, the record's IPTC block).
#pragma once

#include <cstdint>

// The IPTC records among Photoshop image resources (each "8BIM", a 16-bit
// id, a name padded to an even size, a 32-bit length and the data, padded
// to an even size): the data of the first resource 0x0404. false when the
// walk meets anything else before it or the resources end.
bool KX_Ps3FindIptc(const uint8_t* resources, uint32_t size, const uint8_t** records, uint32_t* length);
// The IPTC records of an IPTC block as the record holds it ("Photoshop 3.0",
// a zero, then the resources: the Ps3IptcHeader and the records, or other
// resources before and after them), found by KX_Ps3FindIptc; false, with
// none, when the block holds no resource 0x0404.
bool KX_MetaIptcRecords(const uint8_t* block, uint32_t size, const uint8_t** records, uint32_t* length);
