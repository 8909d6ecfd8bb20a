// meta/exif_edit: changes entries of an EXIF block's directories where they
// lie (KXExifEditor), and the edits made through it: the block turned into
// the other byte order, the record's orientation set, and the changed texts
// set (the EXIF step of into_blocks). The block ("Exif" 00 00 and the
// TIFF-structured data) is read as it is: the first directory, the one
// behind it (the thumbnail's), and the EXIF, GPS and interoperability
// directories its pointers name. Every byte an edit does not touch keeps
// its value and its offset, so that a maker note whose offsets count from
// the TIFF header (or from itself) still finds its values, and so does the
// thumbnail. A directory that keeps or loses entries is rewritten where it
// lies; one that gains entries, and every new value too long for its entry,
// go behind the block's end (a directory that already ends the block grows
// there), each on a word boundary, and the pointer to a moved directory
// follows it. A replaced or removed value's old bytes are zeroed where
// nothing else the directories name lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class KXExifEditor {
public:
    // Directories, by libexif index (KXEXIF_IFD0 ... KXEXIF_INTEROP).
    static constexpr uint32_t kDirectories = 5;

    KXExifEditor() = default;
    // A copy would read the block of OpenEmpty through the original.
    KXExifEditor(const KXExifEditor&) = delete;
    KXExifEditor& operator=(const KXExifEditor&) = delete;
    KXExifEditor& operator=(KXExifEditor&&) = default;

    // Reads the block, which must stay while the editor works on it. 4 when
    // it does not parse: no prefix or TIFF header, or a first directory
    // that does not fit the block.
    uint32_t Open(const uint8_t* block, uint32_t size);
    // A block of its own: a big-endian TIFF header and an empty first
    // directory, which the first entry set fills.
    void OpenEmpty();

    bool BigEndian() const { return Big; }
    bool Has(uint32_t dir) const { return dir < kDirectories && Dirs[dir].Present; }
    // The first directory (by index) holding the tag, or -1.
    int Holding(uint16_t tag) const;
    // The entries of the tag in the directory (edits included): type, count
    // and the value's bytes (empty where they lie outside the block).
    struct Value {
        uint16_t Type = 0;
        uint32_t Count = 0;
        std::vector<uint8_t> Bytes;
    };
    std::vector<Value> Entries(uint32_t dir, uint16_t tag) const;

    // The tag in a directory that is there takes the value (count items of
    // type, in the block's byte order): its first entry is replaced, any
    // other goes; without one, a new entry goes before the first that sorts
    // after it. false for a directory that is not there.
    bool Set(uint32_t dir, uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> bytes);
    // Removes every entry of the tag from the directory.
    void Remove(uint32_t dir, uint16_t tag);
    // The thumbnail (the JPEG the directory behind the first one names)
    // left out, where it ends the block behind everything else the
    // directories name: the link to its directory goes, and the block ends
    // where the thumbnail began. false (nothing changed) otherwise.
    bool DropThumbnail();
    bool Changed() const { return Dirty; }

    // The size of the block Finish gives (the block's own when nothing
    // changed); above 0xFFFFFFFF when it would outgrow 32-bit offsets.
    uint64_t FinishedSize() const;
    // The block with the edits: a new block of our own (AllocVec) in *out,
    // null when nothing changed. 3 when memory runs out, 5 when the block
    // would outgrow 32-bit offsets.
    uint32_t Finish(uint8_t** out, uint32_t* outSize) const;

    // The block as opened (edits left out) in the other byte order: a new
    // block of our own (AllocVec) of the same size, every directory, entry
    // and value the directories name turned by its type, a Unicode user
    // comment's characters too; bytes of unknown meaning (a maker note, a
    // thumbnail, values of types not known) stay as they are. 3 when memory
    // runs out.
    uint32_t Turned(uint8_t** out, uint32_t* outSize) const;

private:
    struct Entry {
        uint8_t Raw[12] = {};        // as the block holds it (tag, type, count, field)
        bool Fresh = false;          // a value of ours, in Value
        std::vector<uint8_t> Value;  // in the field, or behind the block
    };
    struct Directory {
        bool Present = false;
        uint32_t At = 0;       // offset from the TIFF header
        uint32_t Count = 0;    // entries in the block
        bool HasLink = false;  // room for the link behind the entries
        uint32_t Link = 0;
        std::vector<Entry> Entries;
        bool Touched = false;
    };
    struct Range {
        uint64_t At, End;
    };
    // Where everything goes: the directories (edits and moved pointers
    // applied) and the offsets of the new long values, entry by entry.
    struct Plan {
        Directory Dirs[kDirectories];
        bool Moved[kDirectories] = {};
        uint64_t Base = 0;  // the old data kept: [0, Base)
        uint64_t End = 0;   // the TIFF data's size afterwards
        std::vector<uint64_t> ValueAt;
    };

    const uint8_t* Tiff = nullptr;  // the block's TIFF data
    uint32_t TiffSize = 0;
    bool Big = true;
    bool Dirty = false;
    bool LinkDropped = false;
    uint64_t Cut = 0;  // where the kept data end, 0: the block's end
    std::vector<uint8_t> Own;  // the data of OpenEmpty
    Directory Dirs[kDirectories];
    std::vector<Range> Stale;  // old values to zero

    uint16_t get16(const uint8_t* p) const;
    uint32_t get32(const uint8_t* p) const;
    void put16(uint8_t* p, uint32_t v) const;
    void put32(uint8_t* p, uint32_t v) const;
    void readDirectory(uint32_t dir, uint32_t at);
    // The offset a pointer entry (LONG or IFD, one item) holds, 0 for none.
    uint32_t pointer(const Directory& d, uint16_t tag) const;
    // The bytes a raw entry's value takes outside the entry.
    bool outOfLine(const uint8_t* raw, Range* r) const;
    bool thumbnail(Range* r) const;
    void forget(const Entry& e);
    void plan(Plan* p) const;
};

// An EXIF block ("Exif" 00 00 and the TIFF data) turned into the other
// byte order (intel: "II", else "MM") where its bytes lie (KXExifEditor::Turned:
// the directories and the values they name; a maker note's bytes stay as
// they are): a new block of our own (AllocVec) in *out with its size, or
// null. A block already in that order is copied as it is. 4 when the block
// does not parse, 3 when memory runs out.
uint32_t KX_ExifWithByteOrder(const uint8_t* exif, uint32_t size, bool intel, uint8_t** out, uint32_t* outSize);

// The EXIF block a writer stores for a record with the given orientation
// (the record's Orientation; exif its block, or null): the orientation of
// the first directory is the record's. *out is null when the record's
// block is to be written as it is: an orientation 0 (unknown) or above 8,
// a block that already says so (or says nothing and the record says 1),
// no block and orientation 1, a block that does not parse (4). Otherwise
// *out is a new block of our own (AllocVec): the record's with the entry
// set in place (a malformed one replaced), or added in a copy of the first
// directory behind the block (KXExifEditor: every other byte stays where
// it was, so maker notes and thumbnails keep their offsets); without a
// block, a minimal one ("Exif" 00 00, a big-endian TIFF header and a first
// directory holding the orientation and the tags EXIF requires of a JPEG's:
// 72 dpi and centred chroma samples).
// 3 when memory runs out.
uint32_t KX_ExifWithOrientation(const uint8_t* exif, uint32_t size, uint32_t orientation, uint8_t** out,
                                uint32_t* outSize);

