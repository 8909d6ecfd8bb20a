// meta: the door to the metadata code. The readers, the writers, the front
// end and the fuzz targets include this header alone; what each part gives
// them stands beside it. internal.h and text_tags.h are the metadata
// files' own.
#pragma once

// EXIF blocks and files opened into handles (EXIF_Open, EXIF_OpenBuf,
// EXIF_Close), a tag's value as UTF-8 text or raw bytes (EXIF_FindTag,
// EXIF_FindTagIFD), the GPS summary (KX_ExifGpsSummary).
#include "core/meta/exif_access.h"
// IPTC records opened into handles (IPTC_Open, IPTC_OpenBuf, IPTC_Close)
// and a dataset's value as UTF-8 text (IPTC_FindTag).
#include "core/meta/iptc_access.h"
// The record's texts from its blocks and what a writer asks of them:
// KX_MetaTextsFromBlocks / FromHandles, KX_MetaFillTexts,
// KX_MetaReplaceBlock, KX_MetaTextsEdited, KX_MetaTextsCarriedBy,
// KX_MetaTextStandsIn, KX_MetaTextField.
#include "core/meta/texts.h"
// A block's text as UTF-8 (KXSUP_MetaTextToUtf8, KXSUP_MetaTextUtf8).
#include "core/meta/text_encoding.h"
// The changed texts put into the blocks a writer stores
// (KX_MetaTextsIntoBlocks, KXMetaTextBlocks, KXMETAINTO_*, KXMetaBlockLimits).
#include "core/meta/into_blocks.h"
// The EXIF block a writer stores for the record's orientation
// (KX_ExifWithOrientation), through the in-place editor KXExifEditor.
#include "core/meta/exif_edit.h"
// IPTC records among Photoshop resources (KX_Ps3FindIptc, KX_MetaIptcRecords).
#include "core/meta/photoshop.h"
// A JPEG file's orientation in its marker segments (KX_JpegOrientation,
// KX_JpegSetOrientation).
#include "core/meta/jpeg_segments.h"
// A camera's maker note: its kind, the bytes it uses, its move (KXMakerNote).
#include "core/meta/makernote.h"
// The numbers of TIFF-structured data in either byte order (kxtiff::),
// and the one rule that finds a directory there (kxtiff::directoryAt).
#include "core/meta/tiff_numbers.h"
#include "core/meta/tiff_directory.h"
