// kxoTIFF's writer: one directory, the picture in strips of about 8 KB of
// rows. The file is big-endian, but for a camera's EXIF block with a maker
// note: the whole file then takes the block's byte order, since readers
// (exiv2, libexif) read a note without a byte-order mark of its own
// (Canon, Panasonic, Nikon's first kind, older Olympus and Minolta) in the
// order of the file around it, and the note keeps its bytes.
//
// The directory sits at offset 8 and the data area follows it in a fixed
// order: colour map, the strip offset and length tables (with more than
// one strip), the strips, XMP, IPTC, ICC profile, EXIF directories, then
// the four texts. The strips' lengths are only known once they have been
// compressed, so the directory and the tables are written last, over room
// kept for them: the strips go straight into the file, uncompressed or
// deflated (through libdeflate, or zlib for its other strategies), and a
// save needs little more memory than the picture. Deflated strips are
// compressed on several threads, each strip on its own, so the file does
// not depend on the number of processors.
//
// The record's orientation and texts are main-directory tags; the EXIF
// block's first directory (camera, resolution, the texts the record does
// not hold, and those it holds as the block gave them, which keep their
// bytes) joins them there, where TIFF readers look, and its EXIF and
// GPS directories follow in the data area, a camera's maker note with its
// values where its offsets say (KXMakerNote). A text the user changed goes
// into the EXIF, IPTC and XMP blocks too ("V6.0" and "EP"), so that none
// says the old one; the main directory says every text, whatever the IPTC
// records say beside it. Every value an entry points at starts at an even
// offset.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <thread>
#include <vector>

#include "core/catalogue.h"
#include "core/files.h"
#include "core/gfxbuffer.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/meta/meta.h"
#include "formats/libraries/kxlog_helpers.h"
#include "formats/libraries/kxoTIFF.h"
#include "operators/geometry/kxpBands.h"

namespace {

const char* const kTag = "tiff";
const KXModuleLog kLog{kTag};

enum : uint16_t { T_BYTE = 1, T_ASCII = 2, T_SHORT = 3, T_LONG = 4, T_UNDEFINED = 7 };

using kxtiff::get16;
using kxtiff::get32;
using kxtiff::swapUnit;
using kxtiff::typeWidth;

void reverse(uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n / 2; ++i) {
        const uint8_t t = p[i];
        p[i] = p[n - 1 - i];
        p[n - 1 - i] = t;
    }
}

struct Entry {
    uint16_t Tag;
    uint16_t Type;
    uint32_t Count;
    uint32_t Value;
    uint8_t Inline[4];  // a value of up to four bytes, held in the entry
    bool IsInline;
};

// The EXIF block ("Exif", two zeros, a TIFF header in either byte order,
// then the directories). Its first directory describes the picture like
// the file's own directory does (camera, texts, resolution, the pointers to
// the EXIF and GPS directories), so its entries join the main directory,
// where TIFF readers look for them; a tag the main directory holds itself
// keeps the writer's value, and the tags that describe the camera's
// picture data (size, compression, strips, YCbCr layout, the thumbnail's
// offsets) are left out, as they would describe another picture. The EXIF,
// GPS and interoperability directories follow their pointers wherever they
// sit and are rebuilt behind the main directory: entries in tag order,
// every number in the file's byte order, each value's data at an even
// offset, next links 0. The thumbnail's directory (the first directory's
// next link) stays behind: in a TIFF file it would be a second page
// without the fields a page needs. A maker note in the EXIF directory
// makes the file take the block's byte order (so that the note is read in
// the order it was written); it keeps its bytes, those its entries name
// past its count too, and the offsets that count from the TIFF header
// move with it (KXMakerNote).
//
// Every directory, entry and value is checked against the block, so that
// nothing outside it is ever read: an entry whose data lies outside is
// left out, a pointer to a directory that does not fit too, and a block
// whose first directory does not fit is not written at all. A directory
// fits as the EXIF editor reads it (kxtiff::directoryAt: its entries in
// the block, room for its link or not).
class ExifTree {
public:
    ExifTree() = default;
    ExifTree(const uint8_t* block, uint32_t size) : B(block), N(size) {}

    // Reads the directories and lays out the bytes; own are the tags the
    // main directory holds itself. False when the first directory does
    // not fit: write no EXIF then.
    bool collect(const std::vector<uint16_t>& own) {
        if (N < 14 + 2) return false;
        if (B[6] == 'M' && B[7] == 'M') Big = true;
        else if (B[6] != 'I' || B[7] != 'I') return false;
        Budget = 2ull * N + 1024;
        // The first directory lies where the header says (an edited block
        // keeps a grown one behind its data).
        const int first = readDir(get32(B + 10, Big), 0, 0);
        if (first < 0) return false;
        FileBig = holdsMakerNote(first) ? Big : true;
        for (const Field& f : Dirs[first]) {
            if (std::find(own.begin(), own.end(), f.Tag) != own.end() || describesData(f.Tag)) continue;
            Entry e = {f.Tag, f.Type, f.Count, 0, {0, 0, 0, 0}, false};
            if (f.Sub >= 0) {
                e.Type = T_LONG;
                e.Value = emitDir(f.Sub);
            } else if (f.Bytes <= 4) {
                e.IsInline = true;
                copyTurned(e.Inline, f.At, 4, f.Type);
            } else {
                e.Value = emitData(f);
            }
            Main.push_back(e);
        }
        // Everything is copied out: the block may go.
        B = nullptr;
        N = 0;
        return true;
    }

    // The main directory's entries from the first directory; the offsets of
    // those that are not held in the entry count from the bytes' start.
    const std::vector<Entry>& mainEntries() const { return Main; }
    // The rebuilt data and directories, in the file's byte order.
    const std::vector<uint8_t>& bytes() const { return Out; }
    // The file's byte order: the block's when its EXIF directory holds a
    // maker note, else big-endian.
    bool bigEndian() const { return FileBig; }

    // Moves every offset in the bytes to their place in the file, D (even).
    void place(uint32_t D) {
        for (uint32_t at : Fixups) put32(at, get32(Out.data() + at, FileBig) + D);
        for (const Note& n : Notes) Layouts[n.Layout].Move(Out.data() + n.At, D + n.At);
    }

private:
    struct Field {
        uint16_t Tag, Type;
        uint32_t Count;
        uint32_t At;      // block position of the value: the entry's field, or its data
        uint64_t Bytes;   // of the value
        int Sub;          // the directory a pointer leads to, or -1
        bool Encoded;     // a text with its character code in front
        int Note;         // a maker note's layout (Layouts) whose offsets move, or -1
        uint64_t Extent;  // bytes copied: the value's, a maker note's extent
    };
    struct Note {
        uint32_t At;  // in Out
        size_t Layout;
    };

    // Byte position in the block of TIFF offset x, when n bytes fit there.
    bool inside(uint64_t x, uint64_t n, uint32_t* at) const {
        const uint64_t pos = x + 6;
        if (x < 8 || pos + n > N) return false;
        *at = (uint32_t)pos;
        return true;
    }

    static bool isPointer(uint32_t tag) { return tag == 34665 || tag == 34853 || tag == 40965; }
    // Offsets into the block and their lengths: another picture's data.
    static bool isDataOffset(uint32_t tag) {
        return tag == 273 || tag == 279 || tag == 324 || tag == 325 || tag == 513 || tag == 514;
    }
    // The tags that tell how a picture's data are stored, which the main
    // directory says for its own picture.
    static bool describesData(uint32_t tag) {
        static const uint16_t tags[] = {254, 255, 256, 257, 258, 259, 262, 263, 264, 265, 266, 273, 277, 278, 279,
                                        280, 281, 284, 288, 289, 290, 291, 292, 293, 317, 320, 322, 323, 324, 325,
                                        330, 338, 339, 340, 341, 347, 512, 513, 514, 515, 517, 518, 519, 520, 521,
                                        529, 530, 531, 532};
        return std::find(std::begin(tags), std::end(tags), tag) != std::end(tags);
    }

    // The texts that begin with their character code (UserComment, the
    // GPS processing method and area), in the directory a pointer tag
    // leads to.
    static bool isEncodedText(uint32_t pointer, uint32_t tag) {
        return (pointer == 34665 && tag == 37510) || (pointer == 34853 && (tag == 27 || tag == 28));
    }

    // Whether the EXIF directory the first one leads to holds a maker note.
    bool holdsMakerNote(int first) const {
        for (const Field& p : Dirs[first])
            if (p.Tag == 34665 && p.Sub >= 0)
                for (const Field& f : Dirs[p.Sub])
                    if (f.Tag == KXMakerNote::kTag) return true;
        return false;
    }

    // Reads the directory at TIFF offset x that the pointer tag leads to
    // (0 for the first); its index, or -1 when it does not fit, was read
    // before, or keeps no entry (a first directory is kept even without
    // entries).
    int readDir(uint32_t x, int depth, uint32_t pointer) {
        const bool first = pointer == 0;
        // The directory as the EXIF editor takes it: its link needs no room,
        // since the tree rebuilds every link.
        kxtiff::Directory d;
        if (depth > 8 || Dirs.size() > 16 || !kxtiff::directoryAt(B + 6, N - 6, x, Big, &d)) return -1;
        if (std::find(Seen.begin(), Seen.end(), x) != Seen.end()) return -1;
        Seen.push_back(x);
        const int index = (int)Dirs.size();
        Dirs.emplace_back();
        std::vector<Field> fields;
        // Each tag once, the first the tree keeps, as readers take it: a
        // directory with a tag twice is one TIFF readers refuse or doubt.
        std::vector<bool> taken(65536);
        for (uint32_t i = 0; i < d.Count; ++i) {
            const uint32_t e = (uint32_t)(6 + d.entry(i));
            Field f = {get16(B + e, Big), get16(B + e + 2, Big), get32(B + e + 4, Big), e + 8, 0, -1, false, -1, 0};
            const uint32_t width = typeWidth(f.Type);
            if (width == 0 || f.Count == 0 || isDataOffset(f.Tag) || taken[f.Tag]) continue;
            f.Bytes = (uint64_t)width * f.Count;
            if (isPointer(f.Tag)) {
                if (f.Count != 1 || (f.Type != T_LONG && f.Type != 13)) continue;
                f.Sub = readDir(get32(B + e + 8, Big), depth + 1, f.Tag);
                if (f.Sub < 0) continue;
            } else if (f.Type == 13) {
                continue;  // a directory of a kind not followed
            } else if (f.Bytes > 4 && !inside(get32(B + e + 8, Big), f.Bytes, &f.At)) {
                continue;
            }
            f.Encoded = isEncodedText(pointer, f.Tag);
            f.Extent = f.Bytes;
            KXMakerNote note;
            if (f.Tag == KXMakerNote::kTag && f.Bytes > 4) {
                note = KXMakerNote(B + 6, N - 6, f.At - 6, (uint32_t)f.Bytes, Big);
                f.Extent = std::max<uint64_t>(f.Bytes, note.Extent());
            }
            if (f.Bytes > 4 && f.Sub < 0) {
                if (f.Extent + 1 > Budget) continue;
                Budget -= f.Extent + 1;
            }
            if (note.Counts() == KXMakerNote::Base::TiffHeader) {
                f.Note = (int)Layouts.size();
                Layouts.push_back(std::move(note));
            }
            taken[f.Tag] = true;
            fields.push_back(f);
        }
        std::stable_sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.Tag < b.Tag; });
        if (fields.empty() && !first) return -1;
        Dirs[index] = std::move(fields);
        return index;
    }

    void put16(uint32_t at, uint32_t v) { kxtiff::put16(Out.data() + at, v, FileBig); }
    void put32(uint32_t at, uint32_t v) { kxtiff::put32(Out.data() + at, v, FileBig); }

    // n bytes of a value from the block, each number turned into the
    // file's byte order.
    void copyTurned(uint8_t* to, uint32_t at, uint32_t n, uint32_t type) const {
        memcpy(to, B + at, n);
        const uint32_t unit = swapUnit(type);
        if (Big == FileBig || unit < 2) return;
        for (uint32_t i = 0; i + unit <= n; i += unit) reverse(to + i, unit);
    }

    // A text with its character code: UTF-16 ("UNICODE") in the block's
    // byte order turns into the file's, like a number would
    // (exiftool: "Wrong byte order for EXIF UserComment UNICODE text"
    // otherwise); other codes are bytes. A byte-order mark turns with the
    // text, so it still tells its order.
    void copyText(uint8_t* to, uint32_t at, uint32_t n) const {
        memcpy(to, B + at, n);
        if (Big == FileBig || n < 8 || memcmp(to, "UNICODE", 7) != 0 || (to[7] != 0 && to[7] != ' ')) return;
        for (uint32_t i = 8; i + 2 <= n; i += 2) reverse(to + i, 2);
    }

    // A value's data at the end of the bytes, at an even offset; its offset.
    // A maker note keeps its bytes (with those it uses past its count),
    // the offsets that count from the TIFF header moved with it in place().
    uint32_t emitData(const Field& f) {
        const uint32_t pos = (uint32_t)Out.size();
        Out.resize(pos + f.Extent + (f.Extent & 1), 0);
        if (f.Encoded) {
            copyText(Out.data() + pos, f.At, (uint32_t)f.Bytes);
            return pos;
        }
        if (f.Tag != KXMakerNote::kTag) {
            copyTurned(Out.data() + pos, f.At, (uint32_t)f.Bytes, f.Type);
            return pos;
        }
        memcpy(Out.data() + pos, B + f.At, f.Extent);
        if (f.Note >= 0) Notes.push_back({pos, (size_t)f.Note});
        return pos;
    }

    // Directory d at the end of the bytes, then the data and directories
    // its entries point at; its offset.
    uint32_t emitDir(int d) {
        const std::vector<Field>& fields = Dirs[d];
        const uint32_t pos = (uint32_t)Out.size();
        Out.resize(pos + 2 + 12 * fields.size() + 4, 0);
        put16(pos, (uint32_t)fields.size());
        for (size_t i = 0; i < fields.size(); ++i) {
            const Field& f = fields[i];
            const uint32_t e = pos + 2 + 12 * (uint32_t)i;
            put16(e, f.Tag);
            put16(e + 2, f.Sub >= 0 ? (uint16_t)T_LONG : f.Type);
            put32(e + 4, f.Count);
            if (f.Sub < 0 && f.Bytes <= 4) {
                copyTurned(Out.data() + e + 8, f.At, 4, f.Type);
                continue;
            }
            const uint32_t value = f.Sub >= 0 ? emitDir(f.Sub) : emitData(f);
            put32(e + 8, value);
            Fixups.push_back(e + 8);
        }
        return pos;
    }

    const uint8_t* B = nullptr;
    uint32_t N = 0;
    bool Big = false;     // the block's byte order
    bool FileBig = true;  // the file's
    uint64_t Budget = 0;  // data bytes the copies may still take
    std::vector<uint32_t> Seen;
    std::vector<std::vector<Field>> Dirs;
    std::vector<Entry> Main;
    std::vector<uint8_t> Out;
    std::vector<uint32_t> Fixups;      // offsets in Out that count from its start
    std::vector<Note> Notes;           // maker notes whose offsets count from the TIFF header
    std::vector<KXMakerNote> Layouts;  // their layouts
};

// One item of the data area.
struct Item {
    const uint8_t* Data = nullptr;
    uint32_t Length = 0;   // bytes of data
    uint32_t Padding = 0;  // zero bytes after it
    uint32_t Gap = 0;      // zero bytes before it, so that it starts at an even offset
    uint32_t Offset = 0;
    bool present() const { return Data != nullptr; }
    // Values of up to four bytes live in the entry itself, as TIFF asks;
    // only longer ones take room in the data area.
    bool inEntry() const { return Length + Padding <= 4; }
    uint32_t room() const { return present() && !inEntry() ? Length + Padding : 0; }
};


struct Plan {
    bool palette = false;
    bool alpha = false;
    bool deflate = false;
    bool newSubfile = false;
    bool exifAllowed = false;  // the subtype writes EXIF
    bool big = true;           // the file's byte order (ExifTree::bigEndian)
    uint32_t bits = 8;     // per sample
    uint32_t orientation = 0;  // 1..8, or none
    uint32_t width = 0, height = 0;
    uint32_t rowsPerStrip = 1, strips = 1;
    // With one strip its offset and length sit in the entries; with more,
    // the entries point at the two tables.
    uint32_t stripLength = 0, stripOffset = 0, offsetTable = 0, lengthTable = 0;
    uint32_t colourMapOffset = 0, exifOffset = 0;
    Item xmp, iptc, icc, exif;
    std::vector<Entry> exifEntries;  // from the EXIF's first directory; offsets count from exif's
    Item texts[4];  // Copyright, Artist, ImageDescription, DocumentName
};

void itemEntry(std::vector<Entry>& list, uint16_t tag, uint16_t type, uint32_t count, const Item& item) {
    Entry e = {tag, type, count, item.Offset, {0, 0, 0, 0}, false};
    if (item.inEntry()) {
        e.IsInline = true;
        memcpy(e.Inline, item.Data, item.Length);
    }
    list.push_back(e);
}

// The directory's entries. TIFF asks for them in ascending tag order
// (libtiff warns about any other, strict readers refuse it), so they are
// sorted before they are written; the data area keeps its own order. A
// SHORT value sits in the first two bytes of the value field.
std::vector<Entry> buildEntries(const Plan& p) {
    std::vector<Entry> e;
    auto shortEntry = [&](uint16_t tag, uint32_t v) {
        e.push_back({tag, T_SHORT, 1, 0, {0, 0, 0, 0}, true});
        kxtiff::put16(e.back().Inline, v, p.big);
    };
    auto longEntry = [&](uint16_t tag, uint32_t v) { e.push_back({tag, T_LONG, 1, v, {}, false}); };
    // A side beyond 65535 does not fit a SHORT: LONG keeps it whole.
    auto sizeEntry = [&](uint16_t tag, uint32_t v) { v > 0xFFFF ? longEntry(tag, v) : shortEntry(tag, v); };
    const uint32_t compression = p.deflate ? 8 : 1;
    auto stripEntries = [&] {
        if (p.strips == 1) {
            longEntry(273, p.stripOffset);
            longEntry(279, p.stripLength);
        } else {
            e.push_back({273, T_LONG, p.strips, p.offsetTable, {}, false});
            e.push_back({279, T_LONG, p.strips, p.lengthTable, {}, false});
        }
        sizeEntry(278, p.rowsPerStrip);
    };
    if (p.newSubfile) shortEntry(254, 0);
    sizeEntry(256, p.width);
    sizeEntry(257, p.height);
    if (p.palette) {
        shortEntry(258, 8);
        shortEntry(259, compression);
        shortEntry(262, 3);
        e.push_back({320, T_SHORT, 768, p.colourMapOffset, {}, false});
        stripEntries();
        shortEntry(277, 1);
    } else {
        shortEntry(258, p.bits);  // one value for all samples
        shortEntry(259, compression);
        shortEntry(262, 2);
        stripEntries();
        shortEntry(277, p.alpha ? 4 : 3);
        shortEntry(284, 1);
        if (p.alpha) shortEntry(338, 2);
    }
    if (p.orientation) shortEntry(274, p.orientation);
    if (p.xmp.present()) itemEntry(e, 700, T_ASCII, p.xmp.Length, p.xmp);
    if (p.iptc.present()) itemEntry(e, 33723, T_LONG, (p.iptc.Length + p.iptc.Padding) / 4, p.iptc);
    if (p.icc.present()) itemEntry(e, 34675, T_UNDEFINED, p.icc.Length, p.icc);
    static const uint16_t textTags[4] = {33432, 315, 270, 269};
    for (int i = 0; i < 4; ++i)
        if (p.texts[i].present()) itemEntry(e, textTags[i], T_ASCII, p.texts[i].Length, p.texts[i]);
    // The EXIF's first directory fills in what the writer does not say.
    const size_t own = e.size();
    for (const Entry& x : p.exifEntries) {
        if (std::any_of(e.begin(), e.begin() + own, [&](const Entry& o) { return o.Tag == x.Tag; })) continue;
        e.push_back(x);
        if (!x.IsInline) e.back().Value += p.exifOffset;
    }
    std::stable_sort(e.begin(), e.end(), [](const Entry& a, const Entry& b) { return a.Tag < b.Tag; });
    return e;
}

// Numbers in the file's byte order.
void put16(KXByteWriter& w, uint16_t v, bool big) { big ? w.be16(v) : w.le16(v); }
void put32(KXByteWriter& w, uint32_t v, bool big) { big ? w.be32(v) : w.le32(v); }

void writeEntry(KXByteWriter& w, const Entry& e, bool big) {
    put16(w, e.Tag, big);
    put16(w, e.Type, big);
    put32(w, e.Count, big);
    if (e.IsInline)
        w.bytes(e.Inline, 4);
    else
        put32(w, e.Value, big);
}

// Rows per strip: about 8 KB of rows, at least one, the size TIFF writers
// commonly choose. A reader then holds no more than that at a time, the
// writer no more than a few runs of strips, and the strips compress
// independently of each other. Larger strips compress a little better
// (1-2 %) but more slowly: libdeflate's search costs more per byte on
// longer inputs.
constexpr uint32_t kStripBytes = 8 * 1024;
// Uncompressed bytes one thread takes at a time.
constexpr uint32_t kWorkBytes = 1024 * 1024;

// The uncompressed bytes of a run of rows: the buffer's own rows, or with
// the alpha map's samples interleaved (R, G, B, A; 16-bit samples in the
// file's byte order, as the buffer's colour samples already are).
struct RowSource {
    const uint8_t* Data = nullptr;
    uint32_t Width = 0;
    uint32_t RowBytes = 0;  // of the strip's rows
    bool Alpha = false;
    const uint8_t* Alpha8 = nullptr;
    const uint16_t* Alpha16 = nullptr;
    bool Alpha16Lent = false;  // a lent 16-bit map follows the buffer's order, else the host's
    bool Big = true;           // the file's byte order

    const uint8_t* rows(uint32_t y, uint32_t n, uint8_t* scratch) const {
        if (!Alpha) return Data + (size_t)y * RowBytes;
        uint8_t* d = scratch;
        for (uint32_t r = y; r < y + n; ++r) {
            if (Alpha8) {
                const uint8_t* src = Data + (size_t)r * Width * 3;
                const uint8_t* a = Alpha8 + (size_t)r * Width;
                for (uint32_t x = 0; x < Width; ++x, src += 3, d += 4) {
                    d[0] = src[0];
                    d[1] = src[1];
                    d[2] = src[2];
                    d[3] = a[x];
                }
            } else {
                const uint8_t* src = Data + (size_t)r * Width * 6;
                const uint16_t* a = Alpha16 + (size_t)r * Width;
                for (uint32_t x = 0; x < Width; ++x, src += 6, d += 8) {
                    memcpy(d, src, 6);
                    const uint16_t v = a[x];
                    if (Alpha16Lent)
                        memcpy(d + 6, &v, 2);
                    else
                        kxtiff::put16(d + 6, v, Big);
                }
            }
        }
        return scratch;
    }
};

// Compresses strips one at a time into zlib streams: through libdeflate
// for the default strategy (at two to three times zlib's speed), through
// zlib for the others, which libdeflate does not have. One per thread.
class StripCoder {
public:
    StripCoder() = default;
    StripCoder(const StripCoder&) = delete;
    StripCoder& operator=(const StripCoder&) = delete;
    ~StripCoder() {
        if (Fast) libdeflate_free_compressor(Fast);
        if (ZStarted) deflateEnd(&Z);
        FreeVec(Scratch);
    }

    // level 0..9; strategy a zlib strategy; strip the largest strip's bytes.
    uint32_t init(int level, int strategy, size_t strip, bool scratch) {
        if (scratch && !(Scratch = static_cast<uint8_t*>(AllocVec(strip, MEMF_ANY)))) return KXERR_NOMEMORY;
        if (strategy == Z_DEFAULT_STRATEGY) {
            if (!(Fast = libdeflate_alloc_compressor(level))) return KXERR_NOMEMORY;
            Bound = libdeflate_zlib_compress_bound(Fast, strip);
            return KXERR_NONE;
        }
        memset(&Z, 0, sizeof(Z));
        const int rc = deflateInit2(&Z, level, Z_DEFLATED, 15, 9, strategy);
        if (rc == Z_MEM_ERROR) return KXERR_NOMEMORY;
        if (rc != Z_OK) return KXERR_ENCODE;
        ZStarted = true;
        Bound = deflateBound(&Z, (uLong)strip);
        return KXERR_NONE;
    }

    // Room one compressed strip may need.
    size_t bound() const { return Bound; }
    uint8_t* scratch() const { return Scratch; }

    // One strip into out (bound() bytes); its compressed length in *length.
    uint32_t compress(const uint8_t* in, size_t n, uint8_t* out, uint32_t* length) {
        if (Fast) {
            const size_t m = libdeflate_zlib_compress(Fast, in, n, out, Bound);
            if (!m) return KXERR_ENCODE;
            *length = (uint32_t)m;
            return KXERR_NONE;
        }
        if (deflateReset(&Z) != Z_OK) return KXERR_ENCODE;
        Z.next_in = const_cast<Bytef*>(in);
        Z.avail_in = (uInt)n;
        Z.next_out = out;
        Z.avail_out = (uInt)Bound;
        if (deflate(&Z, Z_FINISH) != Z_STREAM_END) return KXERR_ENCODE;
        *length = (uint32_t)Z.total_out;
        return KXERR_NONE;
    }

private:
    libdeflate_compressor* Fast = nullptr;
    z_stream Z;
    bool ZStarted = false;
    size_t Bound = 0;
    uint8_t* Scratch = nullptr;
};

// The strips of a picture: their layout, and writing them one after the
// other from a file offset on, recording where each went and how long it
// is. Compressed strips are made in batches on threads, each thread
// compressing a run of strips into its own room; the runs are then written
// in strip order, so the file is the same on any number of processors.
class StripWriter {
public:
    StripWriter(const RowSource& src, uint32_t height, uint32_t rowsPerStrip)
        : Src(src), Height(height), RowsPerStrip(rowsPerStrip),
          Count((height + rowsPerStrip - 1) / rowsPerStrip), Offsets(Count), Lengths(Count) {}

    uint32_t count() const { return Count; }
    const std::vector<uint32_t>& offsets() const { return Offsets; }
    const std::vector<uint32_t>& lengths() const { return Lengths; }

    // Uncompressed: the rows as they are (interleaved through one strip's
    // room when there is alpha).
    uint32_t writePlain(FILE* file, uint64_t* at) {
        KXByteWriter w(file);
        uint8_t* scratch = nullptr;
        if (Src.Alpha && !(scratch = static_cast<uint8_t*>(AllocVec(stripBytes(0), MEMF_ANY)))) return KXERR_NOMEMORY;
        uint32_t err = KXERR_NONE;
        for (uint32_t s = 0; s < Count && !err; ++s) {
            w.bytes(Src.rows(s * RowsPerStrip, rowsOf(s), scratch), stripBytes(s));
            if (!w.ok()) err = KXERR_IO;
            else if (!place(s, stripBytes(s), at)) err = KXERR_FILEREQUIREMENTS;
        }
        FreeVec(scratch);
        return err;
    }

    // Deflate, on as many threads as the process may use processors (a
    // picture of less than a run stays on the calling thread).
    uint32_t writeDeflate(FILE* file, int level, int strategy, uint64_t* at) {
        const size_t strip = stripBytes(0);
        const uint32_t perRun = strip >= kWorkBytes ? 1 : (uint32_t)(kWorkBytes / strip);
        const uint32_t runs = (Count + perRun - 1) / perRun;
        unsigned threads = kxp_bands::Processors();
        if (threads > runs) threads = runs;
        if (threads < 1) threads = 1;
        std::vector<Run> work(threads);
        for (Run& r : work) {
            if (uint32_t err = r.Coder.init(level, strategy, strip, Src.Alpha)) return err;
            uint32_t room = 0;
            if (uint32_t err = KXSUP_CheckSize(&room, (uint64_t)r.Coder.bound() * perRun)) return err;
            if (!(r.Room = static_cast<uint8_t*>(AllocVec(room, MEMF_ANY)))) return KXERR_NOMEMORY;
        }
        KXByteWriter w(file);
        const uint32_t batch = perRun * threads;
        for (uint32_t first = 0; first < Count; first += batch) {
            for (unsigned k = 0; k < threads; ++k) {
                work[k].First = std::min(Count, first + k * perRun);
                work[k].End = std::min(Count, work[k].First + perRun);
            }
            std::vector<std::thread> pool;
            std::vector<unsigned> leftOver;
            for (unsigned k = 1; k < threads; ++k) {
                if (work[k].First == work[k].End) continue;
                try {
                    pool.emplace_back([this, &work, k] { compressRun(work[k]); });
                } catch (...) {
                    leftOver.push_back(k);
                }
            }
            compressRun(work[0]);
            for (unsigned k : leftOver) compressRun(work[k]);
            for (std::thread& t : pool) t.join();
            for (Run& r : work) {
                if (r.Err) return r.Err;
                const uint8_t* out = r.Room;
                for (uint32_t s = r.First; s < r.End; ++s) {
                    const uint32_t n = Lengths[s];
                    w.bytes(out, n);
                    out += n;
                    if (!place(s, n, at)) return KXERR_FILEREQUIREMENTS;
                }
                if (!w.ok()) return KXERR_IO;
            }
        }
        return KXERR_NONE;
    }

private:
    struct Run {
        StripCoder Coder;
        uint8_t* Room = nullptr;
        uint32_t First = 0, End = 0;
        uint32_t Err = KXERR_NONE;
        ~Run() { FreeVec(Room); }
    };

    uint32_t rowsOf(uint32_t s) const { return std::min(RowsPerStrip, Height - s * RowsPerStrip); }
    size_t stripBytes(uint32_t s) const { return (size_t)rowsOf(s) * Src.RowBytes; }

    // Records strip s of n bytes at *at; false when it ends beyond 4 GiB,
    // which 32-bit offsets cannot reach.
    bool place(uint32_t s, uint64_t n, uint64_t* at) {
        if (*at + n > 0xFFFFFFFFull) return false;
        Offsets[s] = (uint32_t)*at;
        Lengths[s] = (uint32_t)n;
        *at += n;
        return true;
    }

    // The strips of one run, one after the other into the run's room.
    void compressRun(Run& r) {
        uint8_t* out = r.Room;
        for (uint32_t s = r.First; s < r.End && !r.Err; ++s) {
            const uint8_t* in = Src.rows(s * RowsPerStrip, rowsOf(s), r.Coder.scratch());
            r.Err = r.Coder.compress(in, stripBytes(s), out, &Lengths[s]);
            out += Lengths[s];
        }
    }

    RowSource Src;
    uint32_t Height, RowsPerStrip, Count;
    std::vector<uint32_t> Offsets, Lengths;
};

Item textItem(const char* text) {
    Item it;
    if (!text) return it;
    it.Data = reinterpret_cast<const uint8_t*>(text);
    it.Length = (uint32_t)strlen(text) + 1;
    return it;
}

}  // namespace

// The state of one save: the plan of the file, built step by step, then
// written in its order (header, colour map, strip tables, strips, data
// area, and the directory last, when every offset is known).
struct KXTiffSave {
    kxoTIFF& M;
    KX_GfxBuffer* b;
    uint32_t depth;
    Plan p;
    bool alpha16Lent = false;  // a lent 16-bit map follows the buffer's order (the file's, once turned)
    ExifTree exif;
    KXMetaTextBlocks edited;  // the blocks with the texts the user changed
    const char* waiting[4] = {};  // texts the EXIF's first directory may hold (takeTextsTheExifLacks)
    uint32_t rowBytes = 0;
    uint32_t entries = 0;
    uint64_t dataStart = 0, tables = 0;

    KXTiffSave(kxoTIFF& m, KX_GfxBuffer* buffer) : M(m), b(buffer), depth(buffer->ColorDepth) {}

    // The depths the writer takes.
    uint32_t checkDepth() const {
        if (!(depth >= 1 && depth <= 8) && depth != 24 && depth != 48) return KXERR_FILEREQUIREMENTS;
        return KXERR_NONE;
    }

    // 48-bit samples (and a lent 16-bit alpha map with them) turned into
    // the file's byte order, once it is known.
    uint32_t turnSamples() {
        if (depth != 48) return KXERR_NONE;
        return KXSUP_ConvertGfxBufferEndianess(b, p.big ? KXENDIAN_BIG : KXENDIAN_LITTLE);
    }

    // The picture's alpha channel, fetched afresh: a map kept from an
    // earlier save belongs to another buffer.
    uint32_t fetchAlpha() {
        if (M.AlphaMap8Owned) FreeVec(M.AlphaMap8);
        if (M.AlphaMap16Owned) FreeVec(M.AlphaMap16);
        M.AlphaMap8 = nullptr;
        M.AlphaMap16 = nullptr;
        M.AlphaMap8Owned = M.AlphaMap16Owned = 0;
        if (p.palette) return KXERR_NONE;
        int allocated = 0;
        uint32_t err;
        if (depth == 24) {
            err = KXSUP_GetAlphaMap8(b, &M.AlphaMap8, &allocated, 1, 1);
            M.AlphaMap8Owned = allocated ? 1 : 0;
        } else {
            err = KXSUP_GetAlphaMap16(b, &M.AlphaMap16, &allocated, 1);
            M.AlphaMap16Owned = allocated ? 1 : 0;
            alpha16Lent = !allocated;
        }
        if (err == KXERR_NOMEMORY) return KXERR_NOMEMORY;
        p.alpha = M.AlphaMap8 != nullptr || M.AlphaMap16 != nullptr;
        return KXERR_NONE;
    }

    // The subtype's directory: a new-subfile entry, and whether EXIF goes
    // in ("V6.0" and "EP (ISO)" alike).
    void chooseSubtype(uint32_t subtype) {
        if (subtype <= 2) kLog.line(1, "%s", "Filetype");
        p.newSubfile = subtype == 1 || subtype == 2;
        p.exifAllowed = subtype == 1 || subtype == 2;
        p.deflate = M.keyIs("WRITE_DEFLATE", "ON");
    }

    // The texts the user changed, into the blocks the writer stores.
    uint32_t editBlocks(const KXOSpecialInfo* info) {
        return KX_MetaTextsIntoBlocks(info, info->Exif, info->ExifSize, 0, &edited) == KXERR_NOMEMORY ? KXERR_NOMEMORY
                                                                                                      : KXERR_NONE;
    }
    const uint8_t* iptcBlock(const KXOSpecialInfo* info, uint32_t* size) const {
        *size = edited.Iptc ? edited.IptcSize : info->IptcSize;
        return edited.Iptc ? edited.Iptc : info->Iptc;
    }

    // The IPTC records (without their Photoshop header), XMP and ICC.
    void takePackets(const KXOSpecialInfo* info) {
        kLog.line(2, "%s - '%s'", "Checking Metadata", "for EXIF, IPTC, ICCP");
        // The records wherever the block's Photoshop resources hold them.
        uint32_t iptcSize = 0;
        const uint8_t* iptc = iptcBlock(info, &iptcSize);
        const uint8_t* records = nullptr;
        uint32_t length = 0;
        if (KX_MetaIptcRecords(iptc, iptcSize, &records, &length) && length) {
            p.iptc.Data = records;
            p.iptc.Length = length;
            p.iptc.Padding = (4 - p.iptc.Length % 4) % 4;
        }
        // Each packet with its own size; one without a size is not there.
        // The size counts the packet's bytes only; a zero a packet may still
        // be kept with ends it here, so the file holds the packet alone,
        // wherever the record came from.
        const uint8_t* xmp0 = edited.Xmp0 ? edited.Xmp0 : info->Xmp0;
        const uint32_t xmp0Size = edited.Xmp0 ? edited.Xmp0Size : info->Xmp0Size;
        const uint8_t* xmp1 = edited.Xmp1 ? edited.Xmp1 : info->Xmp1;
        const uint32_t xmp1Size = edited.Xmp1 ? edited.Xmp1Size : info->Xmp1Size;
        if (xmp0 && xmp0Size) {
            p.xmp.Data = xmp0;
            p.xmp.Length = xmp0Size;
        } else if (xmp1 && xmp1Size) {
            p.xmp.Data = xmp1;
            p.xmp.Length = xmp1Size;
        }
        if (const void* zero = p.xmp.present() ? memchr(p.xmp.Data, 0, p.xmp.Length) : nullptr)
            p.xmp.Length = (uint32_t)(static_cast<const uint8_t*>(zero) - p.xmp.Data);
        if (!p.xmp.Length) p.xmp.Data = nullptr;
        if (info->IccData && info->IccSize) {
            p.icc.Data = info->IccData;
            p.icc.Length = info->IccSize;
        }
    }

    // The four texts and the orientation. Each text is a main-directory
    // tag, where libtiff, image editors and file managers read it, whatever
    // IPTC records or XMP say it too.
    void takeTexts(const KXOSpecialInfo* info, bool exifWritten) {
        // A text the record's blocks gave and the user left waits for the
        // EXIF block's first directory (takeTextsTheExifLacks).
        bool given[KXMETATEXT_COUNT] = {};
        if (exifWritten) {
            KX_MetaTextsCarriedBy(info, info->Exif, info->ExifSize, info->Iptc, info->IptcSize, given);
            bool changed[KXMETATEXT_COUNT];
            KX_MetaTextsEdited(info, changed);
            for (uint32_t i = 0; i < KXMETATEXT_COUNT; ++i) given[i] = given[i] && !changed[i];
        }
        const char* texts[4] = {info->Copy, info->Auth, info->Anno, info->Name};
        const uint32_t fields[4] = {KXMETATEXT_COPY, KXMETATEXT_AUTH, KXMETATEXT_ANNO, KXMETATEXT_NAME};
        // A stand-in (the camera model, the program's name as the author)
        // is no text of the picture's: it is written as none, in any
        // subtype.
        for (int i = 0; i < 4; ++i) {
            if (KX_MetaTextStandsIn(info, fields[i])) continue;
            if (given[fields[i]])
                waiting[i] = texts[i];
            else
                p.texts[i] = textItem(texts[i]);
        }
        if (info->Orientation >= 1 && info->Orientation <= 8) p.orientation = info->Orientation;
    }

    // The texts that waited for the EXIF block's first directory, once its
    // entries have joined the main directory: a tag there that says a text
    // stays as the camera wrote it (the user did not change the text). A
    // text whose tag says none to TIFF readers, ours too, which look for
    // the texts in the main directory alone and read an ASCII entry up to
    // its first zero, gets the record's: a comment or an XP author without
    // a tag there, a copyright whose photographer's part is blank (the
    // record holds the editor's), the block left out.
    void takeTextsTheExifLacks() {
        static const uint16_t tags[4] = {33432, 315, 270, 269};
        for (int i = 0; i < 4; ++i) {
            if (!waiting[i]) continue;
            bool says = false;
            for (const Entry& e : p.exifEntries) {
                if (e.Tag != tags[i] || e.Type != T_ASCII) continue;
                const uint8_t* text = e.IsInline ? e.Inline : exif.bytes().data() + e.Value;
                for (uint32_t k = 0; k < e.Count && text[k] && !says; ++k) says = !isspace(text[k]);
            }
            if (!says) p.texts[i] = textItem(waiting[i]);
        }
    }

    // The EXIF directories, read in the block's byte order. The first
    // directory's entries join the main directory, behind the tags the
    // writer holds itself; the tree keeps its own bytes, so the block is
    // needed only while it is read.
    uint32_t takeExif(const KXOSpecialInfo* info) {
        const uint8_t* block = edited.Exif ? edited.Exif : info->Exif;
        const uint32_t size = edited.Exif ? edited.ExifSize : info->ExifSize;
        std::vector<uint16_t> own;
        for (const Entry& e : buildEntries(p)) own.push_back(e.Tag);
        exif = ExifTree(block, size);
        if (!exif.collect(own)) {
            kLog.line(2, "%s", "EXIF directories do not fit their block: not written");
            return KXERR_NONE;
        }
        p.exifEntries = exif.mainEntries();
        p.big = exif.bigEndian();
        if (!exif.bytes().empty()) {
            p.exif.Data = exif.bytes().data();
            p.exif.Length = (uint32_t)exif.bytes().size();
        }
        return KXERR_NONE;
    }

    // The strips: rows packed as the buffer holds them (with alpha
    // interleaved), about 8 KB of rows each.
    uint32_t measureRows(RowSource* source) {
        const uint32_t sampleBytes = p.bits / 8;
        const uint32_t samples = p.palette ? 1 : (p.alpha ? 4 : 3);
        if (uint32_t err = KXSUP_CheckSize(&rowBytes, p.width, samples, sampleBytes)) return err;
        p.rowsPerStrip = std::max<uint32_t>(1, std::min<uint32_t>(p.height, kStripBytes / rowBytes));
        source->Data = b->Data;
        source->Width = p.width;
        source->RowBytes = rowBytes;
        source->Alpha = p.alpha;
        source->Alpha8 = M.AlphaMap8;
        source->Alpha16 = M.AlphaMap16;
        source->Alpha16Lent = alpha16Lent;
        source->Big = p.big;
        return KXERR_NONE;
    }

    // Offsets: the directory first, then the data area in its order, the
    // strip tables before the strips. The offset the strips start at.
    uint64_t layOut() {
        entries = (uint32_t)buildEntries(p).size();
        dataStart = 14 + 12ull * entries;
        uint64_t at = dataStart;
        if (p.palette) {
            p.colourMapOffset = (uint32_t)at;
            at += 1536;
        }
        tables = p.strips > 1 ? 8ull * p.strips : 0;
        if (tables) {
            p.offsetTable = (uint32_t)at;
            p.lengthTable = (uint32_t)(at + 4ull * p.strips);
            at += tables;
        }
        return at;
    }

    // The header, room for the directory, the colour map and room for the
    // strip tables.
    uint32_t writeHead(FILE* file) {
        KXByteWriter w(file);
        w.bytes(p.big ? "MM" : "II", 2);
        put16(w, 42, p.big);
        put32(w, 8, p.big);
        w.zeros(dataStart - 8);
        if (p.palette) {
            // TIFF's full intensity is 65535: v x 257 (255 becomes 65535), which
            // readers that scale by 65535 and those that take the high byte
            // both read back as v. Entries past 2^depth are 0.
            const uint32_t colours = 1u << depth;
            for (int c = 0; c < 3; ++c)
                for (uint32_t i = 0; i < 256; ++i) put16(w, i < colours ? (uint16_t)(b->Palette[i * 3 + c] * 257) : 0, p.big);
        }
        if (tables) w.zeros(tables);
        return w.ok() ? KXERR_NONE : KXERR_IO;
    }

    // The strips, Deflate with the settings' level and strategy or plain.
    uint32_t writeStrips(StripWriter& strips, FILE* file, uint64_t* at) {
        long level = M.KeyNumber("Z_COMPRESSION", 6);
        if (level < 0 || level > 9) level = 6;
        long strategy = M.KeyNumber("Z_STRATEGY", 0);
        if (strategy < 0 || strategy > 4) strategy = 0;
        static const int strategies[5] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
        if (p.deflate) return strips.writeDeflate(file, (int)level, strategies[strategy], at);
        return strips.writePlain(file, at);
    }

    // Each item of the data area where the ones before it end.
    uint32_t placeItems(StripWriter& strips, uint64_t at) {
        p.stripOffset = strips.offsets()[0];
        p.stripLength = strips.lengths()[0];
        // Every item at an even offset, as TIFF asks of the values entries
        // point at.
        Item* order[] = {&p.xmp, &p.iptc, &p.icc, &p.exif, &p.texts[0], &p.texts[1], &p.texts[2], &p.texts[3]};
        for (Item* it : order) {
            it->Gap = it->room() ? (uint32_t)(at & 1) : 0;
            at += it->Gap;
            it->Offset = (uint32_t)at;
            at += it->room();
        }
        p.exifOffset = p.exif.Offset;
        return at > 0xFFFFFFFFull ? KXERR_FILEREQUIREMENTS : KXERR_NONE;
    }

    // The data area, then the directory and the strip tables, now that
    // every offset is known.
    uint32_t writeTail(StripWriter& strips, FILE* file) {
        uint32_t err = KXERR_NONE;
        if (p.xmp.present()) kLog.line(2, "%s - '%s'", "Saving Metadata", "XMP");
        if (p.iptc.present()) kLog.line(2, "%s - '%s'", "Saving Metadata", "IPTC");
        if (p.icc.present()) kLog.line(2, "%s - '%s'", "Saving Metadata", "ICCP");
        if (p.exif.present() && !p.palette) kLog.line(2, "%s - '%s'", "Saving Metadata", "EXIF");
        if (p.exif.present()) exif.place(p.exifOffset);
        KXByteWriter d(file);
        const Item* order[] = {&p.xmp, &p.iptc, &p.icc, &p.exif, &p.texts[0], &p.texts[1], &p.texts[2], &p.texts[3]};
        for (const Item* it : order) {
            if (!it->room()) continue;
            d.zeros(it->Gap);
            d.bytes(it->Data, it->Length);
            d.zeros(it->Padding);
        }
        const std::vector<Entry> list = buildEntries(p);
        if (fseeko(file, 8, SEEK_SET) != 0) err = KXERR_IO;
        KXByteWriter ifd(file);
        put16(ifd, (uint16_t)list.size(), p.big);
        for (const Entry& e : list) writeEntry(ifd, e, p.big);
        put32(ifd, 0, p.big);
        if (!err && tables && fseeko(file, p.offsetTable, SEEK_SET) != 0) err = KXERR_IO;
        if (!err && tables) {
            for (uint32_t v : strips.offsets()) put32(ifd, v, p.big);
            for (uint32_t v : strips.lengths()) put32(ifd, v, p.big);
        }
        if (!err && (!d.ok() || !ifd.ok() || list.size() != entries)) err = KXERR_IO;
        return err;
    }
};

uint32_t kxoTIFF::Save() {
    uint32_t err = KXF_SaveChecks(this);
    if (err != KXERR_NONE) return err;
    KXTiffSave s(*this, SaveBuffer);
    if ((err = s.checkDepth()) != KXERR_NONE) return err;
    Plan& p = s.p;
    p.palette = s.depth <= 8;
    p.width = s.b->Width;
    p.height = s.b->Height;
    p.bits = s.depth == 48 ? 16 : 8;
    if ((err = s.fetchAlpha()) != KXERR_NONE) return err;

    const uint32_t subtype = SelectedSubFormat;
    s.chooseSubtype(subtype);
    const KXOSpecialInfo* info = SpecialInfo;
    const bool blocks = info && subtype != 0 && info->Version != 0;
    if (blocks && p.exifAllowed && (err = s.editBlocks(info)) != KXERR_NONE) return err;
    if (blocks) s.takePackets(info);
    const bool exif = blocks && !keyIs("WRITE_EXIF", "OFF") && p.exifAllowed && info->Exif && info->ExifSize > 14;
    if (info) s.takeTexts(info, exif);
    if (exif && (err = s.takeExif(info)) != KXERR_NONE) return err;
    s.takeTextsTheExifLacks();
    if ((err = s.turnSamples()) != KXERR_NONE) return err;

    RowSource source;
    if ((err = s.measureRows(&source)) != KXERR_NONE) return err;
    StripWriter strips(source, p.height, p.rowsPerStrip);
    p.strips = strips.count();
    uint64_t at = s.layOut();
    // Every offset is 32 bits: uncompressed strips that cannot end below
    // 4 GiB are refused before anything is written.
    if (!p.deflate && at + (uint64_t)s.rowBytes * p.height > 0xFFFFFFFFull) return KXERR_FILEREQUIREMENTS;

    KXSafeFile sf;
    if ((err = KXF_OpenSave(this, &sf)) != KXERR_NONE) return err;
    err = s.writeHead(WriteFile);
    if (!err) err = s.writeStrips(strips, WriteFile, &at);
    if (!err) err = s.placeItems(strips, at);
    if (!err) err = s.writeTail(strips, WriteFile);
    return KXF_EndSave(this, &sf, err);
}
