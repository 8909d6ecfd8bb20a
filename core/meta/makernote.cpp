// meta/makernote: the kinds of maker notes, their layout and their move
// (see makernote.h).
#include "core/meta/makernote.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/meta/tiff_directory.h"
#include "core/meta/tiff_numbers.h"

using kxtiff::typeWidth;

namespace {

using Base = KXMakerNote::Base;

enum class Order : uint8_t {
    Data,    // the byte order of the data around the note
    Little,  // always little-endian
    Big,
    Named,   // "II" or "MM" at OrderAt (else the data's)
};
constexpr uint8_t kFromFujifilm = 0xFF;  // the directory's place is a little-endian number at 8

// The kinds told by their header, some only in a camera of one make
// (exiftool's MakerNotes table: each kind's start, base and byte order).
// A kind whose Directory is 0 counts from itself in a layout not walked
// here: its bytes move as they are.
struct Layout {
    const char* Head;
    uint8_t Length;
    Base Counts;
    uint8_t Directory;  // where the directory starts in the note
    Order Bytes;
    uint8_t OrderAt;
    const char* Make = nullptr;  // the camera's make the kind needs: the whole make, or its start
    bool MakeStart = false;
};
const Layout kKinds[] = {
    {"Apple iOS\0", 10, Base::Itself, 14, Order::Named, 12},
    {"Nikon\0\1", 7, Base::TiffHeader, 8, Order::Data, 0},
    {"FUJIFILM", 8, Base::Itself, kFromFujifilm, Order::Little, 0},
    {"GENERALE", 8, Base::Itself, kFromFujifilm, Order::Little, 0},
    {"OLYMPUS\0", 8, Base::Itself, 12, Order::Named, 8},
    {"OM SYSTEM\0", 10, Base::Itself, 16, Order::Named, 12},
    {"OLYMP\0", 6, Base::TiffHeader, 8, Order::Data, 0},
    {"EPSON\0", 6, Base::TiffHeader, 8, Order::Data, 0},
    {"AGFA \0", 6, Base::TiffHeader, 8, Order::Data, 0},
    {"CAMER\0", 6, Base::TiffHeader, 8, Order::Data, 0},
    {"MINOL\0", 6, Base::TiffHeader, 8, Order::Data, 0},
    {"Panasonic\0\0\0", 12, Base::TiffHeader, 12, Order::Data, 0},
    {"SONY DSC \0\0\0", 12, Base::TiffHeader, 12, Order::Data, 0},
    {"SONY CAM \0\0\0", 12, Base::TiffHeader, 12, Order::Data, 0},
    {"SIGMA\0\0\0", 8, Base::TiffHeader, 10, Order::Data, 0},
    {"FOVEON\0\0", 8, Base::TiffHeader, 10, Order::Data, 0},
    {"SANYO\0\1\0", 8, Base::TiffHeader, 8, Order::Data, 0},
    {"QVC\0\0\0", 6, Base::TiffHeader, 6, Order::Data, 0},
    {"AOC\0", 4, Base::TiffHeader, 6, Order::Named, 4},
    {"PENTAX \0", 8, Base::Itself, 10, Order::Named, 8},
    {"RICOH\0II", 8, Base::Itself, 8, Order::Little, 0},
    {"RICOH\0MM", 8, Base::Itself, 8, Order::Big, 0},
    {"KYOCERA", 7, Base::Itself, 0, Order::Data, 0},
    {"MOT\0", 4, Base::Itself, 0, Order::Data, 0},
    {"SEMC MS\0", 8, Base::Itself, 0, Order::Data, 0},
    {"ISLMAKERNOTE000\0", 16, Base::Itself, 0, Order::Data, 0},
    // The same head in two layouts: the Digilux family's (Make "LEICA"),
    // Panasonic's, which counts from the TIFF header, and the M8's, which
    // counts from the note (or from its directory, 8 bytes in). With
    // another make the note is sought as one of no known kind.
    {"LEICA\0\0\0", 8, Base::TiffHeader, 8, Order::Data, 0, "LEICA"},
    {"LEICA\0\0\0", 8, Base::Itself, 0, Order::Data, 0, "Leica Camera AG", true},
    {"LEICA0", 6, Base::Itself, 0, Order::Data, 0},
    // Leica's X models: "LEICA", 0, a model byte, 0.
    {"LEICA\0\x01\0", 8, Base::Itself, 0, Order::Data, 0},
    {"LEICA\0\x04\0", 8, Base::Itself, 0, Order::Data, 0},
    {"LEICA\0\x05\0", 8, Base::Itself, 0, Order::Data, 0},
    {"LEICA\0\x06\0", 8, Base::Itself, 0, Order::Data, 0},
    {"LEICA\0\x07\0", 8, Base::Itself, 0, Order::Data, 0},
    {"LEICA\0\x10\0", 8, Base::Itself, 0, Order::Data, 0},
    {"LEICA\0\x1a\0", 8, Base::Itself, 0, Order::Data, 0},
    {"GE\x0c\0\0\0\x16\0\0\0", 10, Base::Itself, 0, Order::Data, 0},
};

// Entries that lead to a directory of the note's even where their type
// is LONG, not IFD: Nikon's preview and scan directories, Olympus'
// equipment, camera settings and other sub-directories.
bool leadsToDirectory(uint16_t tag, uint32_t type) {
    if (type == 13) return true;
    if (type != 4) return false;
    static const uint16_t tags[] = {0x0011, 0x0E10, 0x2010, 0x2020, 0x2030, 0x2031, 0x2040, 0x2050, 0x3000, 0x4000, 0x5000};
    return std::find(std::begin(tags), std::end(tags), tag) != std::end(tags);
}

constexpr uint32_t kMostEntries = 1000;  // more is no directory
constexpr uint32_t kMostDirectories = 16;
constexpr int kDeepest = 4;
constexpr uint32_t kFurthestFirstValue = 512;  // bytes behind a bare directory

// The camera's make as exiftool takes it: the first directory's Make up
// to its first zero, without trailing spaces; "" without one.
std::string cameraMake(const uint8_t* tiff, uint32_t size, bool big) {
    kxtiff::Directory first;
    if (size < kxtiff::kHeaderSize || !kxtiff::directoryAt(tiff, size, kxtiff::get32(tiff + 4, big), big, &first)) return "";
    for (uint32_t i = 0; i < first.Count; ++i) {
        const uint64_t e = first.entry(i);
        if (kxtiff::get16(tiff + e, big) != 271 || kxtiff::get16(tiff + e + 2, big) != 2) continue;
        const uint32_t n = kxtiff::get32(tiff + e + 4, big);
        const uint64_t value = n <= 4 ? e + 8 : kxtiff::get32(tiff + e + 8, big);
        const uint64_t kept = std::min<uint32_t>(n, 64);
        if (value + kept > size) return "";
        std::string make((const char*)tiff + value, (size_t)kept);
        make.resize(std::min(make.size(), make.find('\0')));
        while (!make.empty() && (make.back() == ' ' || make.back() == '\t' || make.back() == '\n' || make.back() == '\r'))
            make.pop_back();
        return make;
    }
    return "";
}

}  // namespace

// One walk of the note's directories from a start, in one byte order and
// from one base: what they use and which fields hold offsets.
struct KXMakerNote::Reader {
    const uint8_t* Tiff;
    uint32_t Size;
    bool Big;
    int64_t BaseAt;  // TIFF offset the values count from (before the data's start for a Canon note moved down)
    std::vector<Range> Used;
    std::vector<Range> Past;       // what its entries name past the data's end, as named
    std::vector<uint32_t> Fields;  // TIFF offsets of the fields holding offsets (values and directories)
    uint64_t Lowest = UINT64_MAX;  // the lowest value's TIFF offset
    bool Outside = false;          // a value lies outside the data
    uint32_t Directories = 0;
    uint64_t LastAt = 0, LastEnd = 0;  // the first directory's value named furthest on, in the data or not: its place and end
    kxtiff::Directory First;           // the first directory walked

    Reader(const uint8_t* tiff, uint32_t size, bool big, int64_t baseAt) : Tiff(tiff), Size(size), Big(big), BaseAt(baseAt) {}

    uint32_t get16(uint64_t p) const { return kxtiff::get16(Tiff + p, Big); }
    uint32_t get32(uint64_t p) const { return kxtiff::get32(Tiff + p, Big); }

    // The directory of this order at p, when the bytes there hold one that
    // looks like a note's; one an entry leads to may be empty (Nikon's scan
    // directory is).
    bool isDirectory(uint64_t p, bool mayBeEmpty, kxtiff::Directory* d) const {
        return kxtiff::directoryAt(Tiff, Size, p, Big, d) && (d->Count > 0 || mayBeEmpty) && d->Count <= kMostEntries;
    }

    // The directory at TIFF offset p and those it leads to; false when it
    // is none (nothing kept then).
    bool walk(uint64_t p, int depth) {
        kxtiff::Directory d;
        if (!isDirectory(p, depth > 0, &d) || ++Directories > kMostDirectories) return false;
        if (depth == 0) First = d;
        Used.push_back({(uint32_t)p, (uint32_t)std::min<uint64_t>(d.end(), Size)});
        if (d.end() > Size) Past.push_back({p, d.end()});
        for (uint32_t i = 0; i < d.Count; ++i) {
            const uint64_t e = d.entry(i);
            const uint16_t tag = (uint16_t)get16(e);
            const uint32_t type = get16(e + 2), n = get32(e + 4);
            const uint64_t bytes = (uint64_t)typeWidth(type) * n;
            // A value named before the data's start lies outside it: take it as at 0.
            const int64_t named = BaseAt + get32(e + 8);
            const uint64_t value = named < 0 ? 0 : (uint64_t)named;
            if (n == 1 && leadsToDirectory(tag, type) && depth < kDeepest && named >= 0 && value != p) {
                const size_t kept = Used.size(), fields = Fields.size();
                if (walk(value, depth + 1)) {
                    Fields.push_back((uint32_t)(e + 8));
                    Lowest = std::min(Lowest, value);
                } else {
                    Used.resize(kept);
                    Fields.resize(fields);
                }
                continue;
            }
            if (bytes <= 4) continue;
            Fields.push_back((uint32_t)(e + 8));
            Lowest = std::min(Lowest, value);
            // The value named furthest on, wherever it lies (past the data
            // too), as exiftool finds it to check Canon's record.
            if (depth == 0 && named >= 0 && (value > LastAt || (value == LastAt && value + bytes > LastEnd))) {
                LastAt = value;
                LastEnd = value + bytes;
            }
            if (named < 0 || value + bytes > Size) {
                Outside = true;
                if (named >= 0) Past.push_back({value, value + bytes});
                continue;
            }
            Used.push_back({(uint32_t)value, (uint32_t)(value + bytes)});
        }
        return true;
    }
};

KXMakerNote::KXMakerNote(const uint8_t* tiff, uint32_t size, uint32_t at, uint32_t count, bool big)
    : Big(big), At(at), Place(at) {
    if (!tiff || at >= size) return;
    count = (uint32_t)std::min<uint64_t>(count, size - at);
    Length = count;
    Used.push_back({at, at + count});
    const uint8_t* note = tiff + at;

    auto order = [&](const Layout& k) {
        switch (k.Bytes) {
            case Order::Little: return false;
            case Order::Big: return true;
            case Order::Named:
                if (count >= k.OrderAt + 2u && note[k.OrderAt] == note[k.OrderAt + 1] &&
                    (note[k.OrderAt] == 'I' || note[k.OrderAt] == 'M'))
                    return note[k.OrderAt] == 'M';
                return big;
            case Order::Data: break;
        }
        return big;
    };
    // Takes a walk's result as the note's layout.
    auto take = [&](Reader& r, Base counts) {
        Kind = counts;
        Big = r.Big;
        Before = r.Lowest < at;
        for (const Range& u : r.Used) {
            Used.push_back(u);
            if (u.At >= at && u.End > at + Length) Length = u.End - at;
        }
        Beyond = r.Past;
        if (counts == Base::TiffHeader) Offsets = r.Fields;
        std::sort(Offsets.begin(), Offsets.end());
        Offsets.erase(std::unique(Offsets.begin(), Offsets.end()), Offsets.end());
    };
    auto reader = [&](bool b, int64_t baseAt) { return Reader(tiff, size, b, baseAt); };
    // Canon's record of the place the note's offsets were written for: a
    // TIFF header of the note's order b and that place, in its last eight
    // bytes.
    auto hasFooter = [&](bool b) {
        static const uint8_t headers[2][4] = {{'I', 'I', 42, 0}, {'M', 'M', 0, 42}};
        return count >= 2 + 12 + 8 && memcmp(note + count - 8, headers[b], 4) == 0;
    };
    auto footer = [&] {
        if (hasFooter(Big)) Footer = at + count - 4;
    };
    const std::string make = cameraMake(tiff, size, big);

    for (const Layout& k : kKinds) {
        if (count < k.Length || memcmp(note, k.Head, k.Length) != 0) continue;
        if (k.Make && (k.MakeStart ? make.rfind(k.Make, 0) != 0 : make != k.Make)) continue;
        if (k.Counts == Base::Itself && k.Directory == 0) {
            Kind = Base::Itself;
            return;
        }
        uint64_t dir = k.Directory;
        if (k.Directory == kFromFujifilm) dir = count >= 12 ? kxtiff::get32(note + 8, false) : UINT64_MAX;
        const bool first = order(k);
        // A note of the data's order in a block some program turned is in the other one.
        for (bool b : {first, !first}) {
            if (b != first && k.Bytes != Order::Data) break;
            Reader r = reader(b, k.Counts == Base::TiffHeader ? 0 : at);
            if (dir < count && r.walk(at + dir, 0)) {
                take(r, k.Counts);
                break;
            }
        }
        // A known header whose directory is not there: a note that counts
        // from itself still moves whole; one that counts from the TIFF
        // header cannot be told where its values are.
        if (Kind == Base::Opaque && k.Counts == Base::Itself) Kind = Base::Itself;
        if (Kind == Base::TiffHeader) footer();
        return;
    }

    // A TIFF header of its own near the start (Nikon's third kind, and any
    // other note that carries one): its offsets count from that header.
    for (uint32_t h = 0; h + 8 <= count && h <= 16; ++h) {
        const bool little = memcmp(note + h, "II*\0", 4) == 0, bigHeader = memcmp(note + h, "MM\0*", 4) == 0;
        if (!little && !bigHeader) continue;
        Reader r = reader(bigHeader, (int64_t)at + h);
        const uint64_t dir = (uint64_t)at + h + kxtiff::get32(note + h + 4, bigHeader);
        if (r.walk(dir, 0)) take(r, Base::Itself);
        Kind = Base::Itself;
        return;
    }

    // A bare directory near the start (Canon, Minolta, Casio, Nikon's first
    // kind, and kinds not in the table): its offsets count from the TIFF
    // header when, read so, every value lies in the data and the first
    // lies in the note, right behind the directory or a little further
    // (Konica Minolta's Z3 leaves 76 bytes; offsets that count from the
    // note would put it before the note's start).
    //
    // A Canon camera's note whose record of its place is not where it
    // lies was moved by a program that left its offsets: they count from
    // where the record says the note was, as exiftool reads them, where
    // that reading holds (unless, read from the TIFF header, the value
    // named furthest on ends right at the record: then the program moved
    // the offsets and not the record). A record whose place gives no such
    // reading is not believed: the offsets count from the TIFF header.
    const bool canon = make.rfind("Canon", 0) == 0;
    auto holds = [&](const Reader& r) {
        if (r.Fields.empty() || r.Outside || r.Lowest < at) return false;
        const uint64_t entriesEnd = r.First.entriesEnd();
        return r.Lowest + 4 >= entriesEnd && r.Lowest <= entriesEnd + kFurthestFirstValue && r.Lowest < (uint64_t)at + count;
    };
    for (uint32_t start = 0; start <= 32 && start + 2 <= count; start += 2) {
        for (bool b : {big, !big}) {
            Reader r = reader(b, 0);
            if (!r.walk((uint64_t)at + start, 0)) continue;
            if (canon && hasFooter(b)) {
                const uint32_t recorded = kxtiff::get32(note + count - 4, b);
                const uint64_t record = (uint64_t)at + count - 8;
                if (recorded != at && r.LastEnd != record && r.LastEnd + 1 != record) {
                    Reader moved = reader(b, (int64_t)at - recorded);
                    if (moved.walk((uint64_t)at + start, 0) && holds(moved)) {
                        take(moved, Base::TiffHeader);
                        Place = recorded;
                        footer();
                        return;
                    }
                }
            }
            if (!holds(r)) continue;
            take(r, Base::TiffHeader);
            footer();
            return;
        }
    }
}

void KXMakerNote::Move(uint8_t* copy, uint32_t newAt) const {
    // Only fields inside the copy can move: one of a directory before the
    // note's start stays as it is.
    auto inCopy = [&](uint32_t field) { return field >= At && (uint64_t)field + 4 <= (uint64_t)At + Length; };
    for (uint32_t f : Offsets)
        if (inCopy(f)) kxtiff::put32(copy + (f - At), kxtiff::get32(copy + (f - At), Big) - Place + newAt, Big);
    if (Footer && inCopy(Footer)) kxtiff::put32(copy + (Footer - At), newAt, Big);
}
