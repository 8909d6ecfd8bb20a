// meta/makernote: what the library knows of cameras' maker notes, for
// whoever moves or edits the TIFF data around one (the TIFF writer, the
// EXIF editor). A maker note is the camera's own bytes: mostly a
// directory in TIFF form behind a header of its kind, whose offsets count
// from the TIFF header of the data around it, from the note itself or
// from a TIFF header of its own, in the data's byte order or in one the
// note names. The kind is told by its header and, where one header has
// two layouts (Leica's), the camera's make (exiftool's MakerNotes
// documentation lists them and their bases), a bare directory (Canon,
// Minolta, Casio, Nikon's first kind) by where its values lie. Cameras
// also name values and directories a few bytes past the note's own count
// (Canon, Konica Minolta and Nikon models do): those bytes are the note's
// too, so that a copy carries them and an edit leaves them alone.
#pragma once

#include <cstdint>
#include <vector>

#include "core/meta/range.h"

class KXMakerNote {
public:
    // Where the note's offsets count from.
    enum class Base : uint8_t {
        Opaque,      // no directory found: the note is its bytes alone
        TiffHeader,  // the TIFF header of the data around it
        Itself,      // a place inside the note: its start, or a TIFF header of its own
    };
    using Range = kxmeta::Range;  // TIFF offsets
    // The EXIF directory's entry that holds the note.
    static constexpr uint16_t kTag = 37500;

    KXMakerNote() = default;
    // The note of count bytes at TIFF offset at in the TIFF data (size
    // bytes from its TIFF header, in the byte order big), of the camera
    // its first directory's Make names. Only bytes of the data are read,
    // and only here.
    KXMakerNote(const uint8_t* tiff, uint32_t size, uint32_t at, uint32_t count, bool big);

    Base Counts() const { return Kind; }
    // The byte order of the note's directory (the data's for an opaque note).
    bool BigEndian() const { return Big; }
    // The bytes from the note's start that belong to it: its count, or up
    // to the end of the last value or directory its entries name behind
    // it, within the data.
    uint32_t Extent() const { return Length; }
    // Each range of the data the note uses: its own bytes and every
    // directory (an empty one too) and value its entries name, wherever in
    // the data they lie.
    const std::vector<Range>& Uses() const { return Used; }
    // What its entries name past the data's end, as they name it (not in
    // Uses): each value cut at the end or lying behind it, and each
    // directory whose link has no room there.
    const std::vector<Range>& Past() const { return Beyond; }
    // Whether a copy of the Extent bytes elsewhere (Move) keeps every value
    // where its entry says: a note that counts from itself, or one that
    // counts from the TIFF header with nothing before its start.
    bool Movable() const { return Kind == Base::Itself || (Kind == Base::TiffHeader && !Before); }
    // A copy of the Extent bytes, now at TIFF offset newAt: every offset
    // that counts from the TIFF header moves by as much as the note, and a
    // Canon note's record of its own place says the new one. A Canon
    // camera's note that an earlier program moved without its offsets
    // moves from the place its record names (where its offsets, read from
    // there, give a note: else from where it lies), so that offsets and
    // record agree again.
    void Move(uint8_t* copy, uint32_t newAt) const;

private:
    struct Reader;

    Base Kind = Base::Opaque;
    bool Big = true;
    bool Before = false;            // a value lies before the note's start
    uint32_t At = 0;                // the note's TIFF offset
    uint32_t Place = 0;             // the TIFF offset its offsets were written for (At, or a Canon record's)
    uint32_t Length = 0;            // Extent
    std::vector<Range> Used;        // Uses
    std::vector<Range> Beyond;      // Past
    std::vector<uint32_t> Offsets;  // TIFF offsets of the fields that count from the TIFF header
    uint32_t Footer = 0;            // TIFF offset of Canon's record of the note's place, or 0
};
