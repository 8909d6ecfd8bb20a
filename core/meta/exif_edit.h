// meta/exif_edit: changes entries of an EXIF block's directories where they
// lie (KXExifEditor), and the edits made through it: the record's
// orientation set, and the changed texts set (the EXIF step of
// into_blocks). The block ("Exif" 00 00 and the
// TIFF-structured data) is read as it is: the first directory, the one
// behind it (the thumbnail's), and the EXIF, GPS and interoperability
// directories its pointers name, each where kxtiff::directoryAt finds one;
// the directories behind the thumbnail's, each linking to the next, are
// kept as they lie, with their values and pictures (StripOffsets, a JPEG).
// A pointer, or a directory's link (a kept one's too), that names none
// where the block grows goes, so that the new bytes never read as a
// directory (one cut at the old end, or one past it). Likewise no old value
// reads them: where the block grows, a value cut at the old end (a maker
// note's and a value it names, a thumbnail's strip or JPEG too) keeps the
// bytes it names behind that end, as zeros, and the new bytes go behind
// them; one that names more than a JPEG marker holds over the old end (a
// count that lies), or a value wholly behind that end where the new bytes
// reach, goes (a thumbnail's offsets and lengths with it). Every byte an
// edit does not touch keeps its value and its offset, so that a maker note
// whose offsets count from the TIFF header (or from itself) still finds
// its values, and so does the thumbnail. A directory that keeps or loses
// entries is rewritten where it lies. A new value too long for its entry
// goes to the place of the value it replaces when it fits there, else
// into the first free space that
// holds it, else behind the data; a directory that gains entries likewise
// (one that ends the data grows there), and the pointer to a moved
// directory follows it. Free are the bytes of replaced and removed values
// and of moved directories, and the zero bytes behind everything the
// block still uses, minus every byte anything kept uses: the TIFF header,
// the directories, the values, each maker note's (KXMakerNote::Uses,
// values past its count included), the thumbnail (a JPEG, or uncompressed
// in strips: StripOffsets and StripByteCounts). Free bytes nothing
// takes are zeroed, and the block ends where the last byte used or placed
// ends, so that space an earlier edit appended and nothing names any more
// is taken again or cut (an edit that frees and places nothing, an entry
// patched where it lies, keeps the block's length).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/meta/makernote.h"
#include "core/meta/range.h"
#include "core/meta/result.h"

class KXExifEditor {
public:
    // Directories, by libexif index (KXEXIF_IFD0 ... KXEXIF_INTEROP).
    static constexpr uint32_t kDirectories = 5;

    KXExifEditor() = default;
    // A copy would read the block of OpenEmpty through the original.
    KXExifEditor(const KXExifEditor&) = delete;
    KXExifEditor& operator=(const KXExifEditor&) = delete;
    KXExifEditor& operator=(KXExifEditor&&) = default;

    // Reads the block, which must stay while the editor works on it.
    // Unreadable when it does not parse: no prefix or TIFF header, or a
    // first directory that does not fit the block.
    kxmeta::Result Open(const uint8_t* block, uint32_t size);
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
    // The thumbnail (the JPEG or the strips the directory behind the first
    // one names) left out, to make room: the link to its directory goes,
    // the thumbnail, its directory and their values are free, and every
    // directory and value behind the thumbnail's start moves down into
    // free space, its pointer following (a maker note only where a copy
    // keeps its values, KXMakerNote::Movable; else it stays). false
    // (nothing changed) without a thumbnail, with more behind it than an
    // editor moves, or where the block would come out no smaller.
    bool DropThumbnail();
    // Whether the block has a thumbnail DropThumbnail can leave out.
    bool HasThumbnail() const;
    bool Changed() const { return Dirty; }

    // The size of the block Finish gives (the block's own when nothing
    // changed); above 0xFFFFFFFF when it would outgrow 32-bit offsets.
    uint64_t FinishedSize() const;
    // The block with the edits: a new block of our own (AllocVec) in *out,
    // null when nothing changed (Done either way). NoMemory when memory
    // runs out, TooLarge when the block would outgrow 32-bit offsets.
    kxmeta::Result Finish(uint8_t** out, uint32_t* outSize) const;

private:
    using Range = kxmeta::Range;  // offsets in the TIFF data
    struct Entry {
        uint8_t Raw[12] = {};        // as the block holds it (tag, type, count, field)
        bool Fresh = false;          // a value of ours, in Value
        std::vector<uint8_t> Value;  // in the field, or placed by plan
        bool HasOld = false;         // the value replaced lay outside the entry, at OldAt
        uint32_t OldAt = 0;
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
    // Old bytes copied to a new place (behind a left-out thumbnail), a
    // maker note's (index into Plan::Notes) re-based there.
    struct Copy {
        uint64_t From, To, Size;
        int Note;
    };
    // Where everything goes: the directories (edits, moved values and
    // pointers applied; At their new place), the free bytes of the old data
    // to zero, the old bytes that move, and the offsets of the new long
    // values, directory by directory and entry by entry.
    struct Plan {
        Directory Dirs[kDirectories];
        bool Placed[kDirectories] = {};  // written whole at At; its old place is free
        std::vector<Range> Free;
        std::vector<Copy> Copies;
        std::vector<KXMakerNote> Notes;
        std::vector<uint64_t> ValueAt[kDirectories];
        std::vector<uint64_t> Unlinked;  // links of directories behind the thumbnail's that go
        uint64_t End = 0;                // the TIFF data's size afterwards
    };

    const uint8_t* Tiff = nullptr;  // the block's TIFF data
    uint32_t TiffSize = 0;
    bool Big = true;
    bool Dirty = false;
    bool LinkDropped = false;
    std::vector<Range> Thumb;  // the thumbnail left out
    Directory DroppedIfd1;     // its directory, as it was
    std::vector<uint8_t> Own;  // the data of OpenEmpty
    Directory Dirs[kDirectories];
    std::vector<Range> Stale;  // old values of replaced and removed entries

    uint16_t get16(const uint8_t* p) const;
    uint32_t get32(const uint8_t* p) const;
    void put16(uint8_t* p, uint32_t v) const;
    void put32(uint8_t* p, uint32_t v) const;
    // The directory at offset at as the editor keeps one (its entries'
    // bytes and its link); false when kxtiff::directoryAt finds none.
    bool directoryAt(uint32_t at, Directory* d) const;
    void readDirectory(uint32_t dir, uint32_t at);
    // The offset a pointer entry (LONG or IFD, one item) holds, 0 for none.
    uint32_t pointer(const Directory& d, uint16_t tag) const;
    // The bytes a raw entry's value takes outside the entry, all of them
    // inside the block; false otherwise.
    bool outOfLine(const uint8_t* raw, Range* r) const;
    // The numbers of a SHORT or LONG entry; false for another type or a
    // value outside the block.
    bool numbers(const Entry& e, std::vector<uint32_t>* out) const;
    // The bytes of the thumbnail the directory names (the JPEG, each
    // strip of an uncompressed one), merged, cut at the block's end; true
    // when it is whole: bytes there, all behind the TIFF header and inside
    // the block, a length for every offset.
    // Where named is given, the parts as the entries name them, not cut:
    // the JPEG's, the strips'.
    struct Named {
        std::vector<Range> Jpeg, Strips;
    };
    bool thumbnail(const Directory& d, std::vector<Range>* parts, Named* named = nullptr) const;
    // The bytes of the block a raw entry's value takes outside the entry,
    // cut at the block's end; false for none.
    bool valueBytes(const uint8_t* raw, Range* r) const;
    void forget(const Entry& e);
    // The plan in the making, step by step (exif_edit.cpp).
    struct Planner;
    void plan(Plan* p) const;
};

// The EXIF block a writer stores for a record with the given orientation
// (the record's Orientation; exif its block, or null): the orientation of
// the first directory is the record's. *out is null when the record's
// block is to be written as it is: an orientation 0 (unknown) or above 8,
// a block that already says so (or says nothing and the record says 1),
// no block and orientation 1, a block that does not parse (4). Otherwise
// *out is a new block of our own (AllocVec): the record's with the entry
// set in place (a malformed one replaced), or added in a copy of the first
// directory where it fits (KXExifEditor: every other byte stays where it
// was, so maker notes and thumbnails keep their offsets); without a
// block, a minimal one ("Exif" 00 00, a big-endian TIFF header and a first
// directory holding the orientation and the tags EXIF requires of a JPEG's:
// 72 dpi and centred chroma samples).
// 3 when memory runs out.
uint32_t KX_ExifWithOrientation(const uint8_t* exif, uint32_t size, uint32_t orientation, uint8_t** out,
                                uint32_t* outSize);

