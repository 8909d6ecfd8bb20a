// kxoTIFF: TIFF.
// Writes one directory (big-endian, or in the byte order of an EXIF block
// that holds a maker note) with the image in strips of about 8 KB,
// uncompressed or Deflate: palette images of 1 to 8 bits as 8-bit palette
// files (256-entry colour map), 24- and 48-bit RGB with an optional
// unassociated alpha channel, and the metadata record's XMP, IPTC, ICC,
// EXIF (either byte order), orientation and four text tags (subtypes
// "V5.0" without the blocks, "V6.0", "EP (ISO)").
// Reads the selected page (PAGENUMBER) of little- and big-endian files:
// a pre-parser of its own reads the directory first; libtiff then decodes
// (kxoTIFFLibtiff.cpp), with copy-and-convert fall-backs into simpler
// temporary files when it fails (kxoTIFFCopy.cpp); uncompressed and
// PackBits files have an own strip reader (kxoTIFFStrips.cpp), which is
// the first choice for simple layouts and the last resort for the others.
// IS_EXIF files yield their JPEG thumbnail through the JFIF module.
// Refuses BigTIFF (15), directories and blocks that point past the end of
// the file (29), sizes beyond the library's limits (15 or 3; a picture, a
// tile, or the room to decode them, over the size limit says 3 however
// large, past 4 GiB too, also of a page libtiff does not open, without the
// fall-backs' copies), and, before allocating the picture, files whose
// strips cannot hold it (29 when not one row is there, 14 for compressed
// data that cannot give the picture);
// a cut file of the own reader's layouts loads the rows it holds and says
// it is incomplete (LoadWarning 29). RGB with an alpha sample keeps it at
// its depth (1-bit alpha as an 8-bit map) on every road (strips, tiles,
// separate planes), associated alpha with its colours divided out again;
// grey with an alpha sample (two samples), grey and palette with extra
// samples of any depth and count (1-bit ones that name none are read as
// bit planes), the layouts of samples
// narrower than a byte that no road reads (RGB and RGBA of 2 bits, RGBA
// of 4, CMYK below 8), and separate planes that no road reads joined
// either (an InkSet other than CMYK, 16-bit Lab, Lab with alpha,
// floating-point RGBA), are refused (15) at once, without a copy; data
// that does not decode says 14, also when a copy of it cannot be made.
// Relies on libtiff, zlib, the colour-management builders, the format
// frame (safe save, the PackBits decoder) and the checked-size helper.
#pragma once

#include <cstdint>
#include <string>

#include "formats/raster/kxframe.h"

// What the pre-parser takes from the selected directory.
struct KXTiffLayout {
    bool BigEndian = false;
    uint32_t Width = 0, Height = 0;
    uint32_t BitsPerSample = 1;
    uint32_t Compression = 1;
    uint32_t Photometric = 1;
    bool HasPhotometric = false;  // the directory names it (else libtiff guesses)
    uint32_t SamplesPerPixel = 1;
    uint32_t RowsPerStrip = 0;
    bool HasRowsPerStrip = false;
    uint32_t Planar = 1;
    int32_t ExtraSamples = -1;  // -1 none, -2 several or unusual
    uint32_t SampleFormat = 1;
    uint32_t Tag366 = 0;
    uint32_t FillOrder = 1;  // 2: the bits of each byte stored in reverse
    uint32_t TileWidth = 0, TileLength = 0, TileByteCounts = 0;
    bool Tiled = false;
    uint32_t StripCount = 0;
    uint32_t ColorMapOffset = 0;
    bool HasColorMap = false;
    uint32_t ThumbOffset = 0, ThumbLength = 0;
    uint32_t IptcOffset = 0, IptcCount = 0, IptcType = 0;
    bool HasIptc = false;
    uint32_t IccOffset = 0, IccLength = 0;
    bool HasIcc = false;
    float WhitePoint[2] = {};
    float Primaries[6] = {};
    bool HasWhitePoint = false, HasPrimaries = false;
    uint32_t Found = 0;
};

// Numbers of either byte order through the byte reader.
struct KXTiffReader {
    KXByteReader& r;
    bool big;
    uint16_t u16() { return big ? r.be16() : r.le16(); }
    uint32_t u32() { return big ? r.be32() : r.le32(); }
};

class kxoTIFF : public KXObject {
public:
    explicit kxoTIFF(KXClass* lib = nullptr);
    ~kxoTIFF() override;

    void Reset() override;
    uint32_t CheckFile(FILE* file, const char* name, int32_t mode) override;
    uint32_t Load() override;
    uint32_t Save() override;
    KXF_FRAME_OPERATIONS(".TIFF")

private:
    // ---- settings ----
    bool keyIs(const char* key, const char* word);

    // ---- writer (kxoTIFFWriter.cpp) ----
    friend struct KXTiffSave;

    // ---- reader (kxoTIFF.cpp, kxoTIFFParse.cpp) ----
    uint32_t loadBody(bool& readMeta);
    uint32_t parseTiffDirectory(bool readMeta, bool isExif);
    uint32_t findExifThumbnail(KXByteReader& r, struct KXTiffReader& in, uint32_t dir, uint32_t count);
    static bool isTextTag(uint32_t tag);
    uint32_t readText(KXByteReader& r, const struct KXTiffEntry& e, bool big);
    uint32_t chooseAndDecode(bool readMeta);
    uint32_t runOwnReader();
    uint32_t runOwnReaderLast(uint32_t err);
    uint32_t runFallbacks(uint32_t err);
    void readMetaWithoutLibtiff();
    void takeIptcTexts();
    uint32_t loadTiffExifThumbnail();
    void deleteTempFiles();

    KXTiffLayout L;
    uint64_t FileSize = 0;
    uint32_t* StripOffsets = nullptr;  // AllocVec, StripCount entries
    uint32_t* StripLengths = nullptr;  // AllocVec, StripCount entries (0 when absent)
    uint16_t* Transfer = nullptr;      // AllocVec, TransferCurves x TransferLength
    uint32_t TransferCurves = 0, TransferLength = 0;
    uint8_t* Thumbnail = nullptr;
    bool WasCmykOrYcc = false;
    bool DataShort = false;  // libtiff found less data in the file than the page needs
    // The page's picture, or a buffer to decode it that a rewritten copy
    // needs as well, is more than the size limit (or the memory) allows:
    // no rewritten copy of the file makes it smaller.
    bool PictureTooBig = false;
    bool MemoryShort = false;  // a libtiff decoding ran out of room
    // libtiff's road takes no page of this layout (a sample count other
    // than 1, 3 or 4, or one its RGBA reader has no way for): a rewritten
    // copy keeps the layout, so none is made.
    bool LayoutRefused = false;
    // The fall-backs' copies: files without a name in the private folder,
    // labelled by a made-up name for the log and the copy routine (as long
    // as the temporary folder's path makes it).
    KXTempFile TempFiles[3];
    std::string TempNames[3];
    char MakeText[64] = {};
    char ModelText[64] = {};
    // Auth holds the Software text (no Artist): an IPTC by-line stands
    // before it, as a writer would otherwise take the program's name for
    // a changed author.
    bool AuthIsSoftware = false;
    char OrientationText[16] = {};
    uint32_t TempCounter = 0;

    // ---- libtiff decoding (kxoTIFFLibtiff.cpp) ----
    friend struct KXTiffDecoder;
    // fd: the open file to read, which path only names; -1 to open path.
    uint32_t loadTiffLibtiff(const char* path, KX_GfxBuffer** out, int fd = -1);

    // ---- own strip reader (kxoTIFFStrips.cpp) ----
    friend struct KXTiffStrips;
    uint32_t LoadTIFFInternal(KX_GfxBuffer** out);
};

// The copy-and-convert routine (kxoTIFFCopy.cpp): rewrites TIFF files as
// libtiff's "tiffcp" command line does, from an argument vector of that
// form ("tiffcp" [options] input... output). 0 success, -2 the output
// cannot be created, -3 an input cannot be opened, 1 a page cannot be
// copied or written (or the options are not understood).
// A name listed in files is not opened by name but through a duplicate of
// its open file (an own temporary file that has no name).
struct KXTiffCopyFile {
    const char* Name;
    int Fd;
};
int KXTIFF_CopyConvert(int argc, const char* const* argv, const KXTiffCopyFile* files = nullptr, size_t fileCount = 0);

// Whether the data a libtiff handle's file holds for its current page can
// give the picture the page declares (kxoTIFFLibtiff.cpp); checked before
// the page's pixels are allocated.
struct tiff;
bool KXTIFF_DataCanFit(struct tiff* tif);
