// meta/exif_edit: the in-place EXIF directory editor and the edits made
// through it (see exif_edit.h).
#include "core/meta/exif_edit.h"

#include <libexif/exif-format.h>
#include <libexif/exif-tag.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <utility>

#include "core/kxtypes.h"
#include "core/memory.h"
#include "core/meta/exif_access.h"
#include "core/meta/internal.h"
#include "core/meta/text_tags.h"
#include "core/meta/tiff_directory.h"
#include "core/meta/tiff_numbers.h"
#include "core/object.h"

using namespace kxmeta;
using kxtiff::typeWidth;

namespace {

constexpr uint32_t kPrefix = 6;  // "Exif" 00 00
constexpr uint16_t kExifPointer = 0x8769, kGpsPointer = 0x8825, kInteropPointer = 0xA005;
constexpr uint16_t kThumbnailAt = 0x0201, kThumbnailLength = 0x0202;
constexpr uint16_t kStripOffsets = 0x0111, kStripByteCounts = 0x0117;
constexpr uint32_t kIfd0 = 0, kIfd1 = 1, kExif = 2, kGps = 3, kInterop = 4;

constexpr uint64_t kEndless = 1ull << 62;  // the end of the free space behind the data
constexpr size_t kMostMoved = 4096;        // directories and values a left-out thumbnail moves
constexpr size_t kMostNotes = 4;           // maker notes read in a block
constexpr size_t kMostChained = 4;         // directories read behind the thumbnail's
// The most a value cut at the block's end may grow the data by: what a
// JPEG marker holds. A count that names more lies.
constexpr uint64_t kMostKept = 65533;
constexpr int kRounds = 4;  // plans made for where the data reach, before every reach is taken

uint64_t even(uint64_t v) { return (v + 1) & ~1ull; }
using kxtiff::directoryEnd;

// The ranges sorted, those that touch or overlap joined, empty ones gone.
void merge(std::vector<Range>* spans) {
    std::sort(spans->begin(), spans->end(), [](const Range& a, const Range& b) { return a.At < b.At; });
    std::vector<Range> out;
    for (const Range& s : *spans) {
        if (s.At >= s.End) continue;
        if (!out.empty() && s.At <= out.back().End) out.back().End = std::max(out.back().End, s.End);
        else out.push_back(s);
    }
    spans->swap(out);
}

// The bytes of a that b does not hold (both merged).
std::vector<Range> subtract(const std::vector<Range>& a, const std::vector<Range>& b) {
    std::vector<Range> out;
    size_t j = 0;
    for (const Range& s : a) {
        while (j < b.size() && b[j].End <= s.At) ++j;
        uint64_t at = s.At;
        for (size_t k = j; at < s.End && k < b.size() && b[k].At < s.End; ++k) {
            if (b[k].At > at) out.push_back({at, b[k].At});
            at = std::max(at, b[k].End);
        }
        if (at < s.End) out.push_back({at, s.End});
    }
    return out;
}

// The free space of the data: disjoint ranges by offset, the last without
// end. A place is claimed where asked (claimAt, before any claimFirst), or
// at the lowest even offset that holds the size (claimFirst: a tree of the
// ranges' room finds it in a step per level, so that many claims among
// many ranges stay cheap).
class FreeSpace {
public:
    explicit FreeSpace(std::vector<Range> spans) : S(std::move(spans)) {}

    bool claimAt(uint64_t at, uint64_t size) {
        auto it = std::upper_bound(S.begin(), S.end(), at, [](uint64_t v, const Range& s) { return v < s.At; });
        if (it == S.begin()) return false;
        --it;
        if (at + size > it->End) return false;
        const Range before = {it->At, at}, after = {at + size, it->End};
        it = S.erase(it);
        if (after.At < after.End) it = S.insert(it, after);
        if (before.At < before.End) S.insert(it, before);
        Built = false;
        return true;
    }

    uint64_t claimFirst(uint64_t size) {
        if (!Built) build();
        if (Tree[1] < size) return kEndless;
        size_t node = 1;
        while (node < Leaves) node = Tree[2 * node] >= size ? 2 * node : 2 * node + 1;
        const size_t i = node - Leaves;
        const uint64_t at = even(S[i].At);
        S[i].At = at + size;
        for (Tree[node] = room(i), node /= 2; node >= 1; node /= 2)
            Tree[node] = std::max(Tree[2 * node], Tree[2 * node + 1]);
        return at;
    }

private:
    std::vector<Range> S;
    std::vector<uint64_t> Tree;  // the most room below each node; leaves from Leaves on
    size_t Leaves = 1;
    bool Built = false;

    uint64_t room(size_t i) const { return i < S.size() && even(S[i].At) < S[i].End ? S[i].End - even(S[i].At) : 0; }
    void build() {
        Leaves = 1;
        while (Leaves < S.size()) Leaves *= 2;
        Tree.assign(2 * Leaves, 0);
        for (size_t i = 0; i < Leaves; ++i) Tree[Leaves + i] = room(i);
        for (size_t n = Leaves - 1; n >= 1; --n) Tree[n] = std::max(Tree[2 * n], Tree[2 * n + 1]);
        Built = true;
    }
};

}  // namespace

uint16_t KXExifEditor::get16(const uint8_t* p) const { return kxtiff::get16(p, Big); }
uint32_t KXExifEditor::get32(const uint8_t* p) const { return kxtiff::get32(p, Big); }
void KXExifEditor::put16(uint8_t* p, uint32_t v) const { kxtiff::put16(p, v, Big); }
void KXExifEditor::put32(uint8_t* p, uint32_t v) const { kxtiff::put32(p, v, Big); }

bool KXExifEditor::directoryAt(uint32_t at, Directory* d) const {
    kxtiff::Directory found;
    if (!kxtiff::directoryAt(Tiff, TiffSize, at, Big, &found)) return false;
    *d = Directory();
    d->Present = true;
    d->At = at;
    d->Count = found.Count;
    d->HasLink = found.HasLink;
    d->Link = found.Link;
    d->Entries.resize(found.Count);
    for (uint32_t i = 0; i < found.Count; ++i) memcpy(d->Entries[i].Raw, Tiff + found.entry(i), 12);
    return true;
}

void KXExifEditor::readDirectory(uint32_t dir, uint32_t at) {
    Directory& d = Dirs[dir];
    d = Directory();
    // Two pointers to one directory: the first one read owns it.
    for (const Directory& o : Dirs)
        if (&o != &d && o.Present && o.At == at) return;
    Directory found;
    if (directoryAt(at, &found)) d = std::move(found);
}

uint32_t KXExifEditor::pointer(const Directory& d, uint16_t tag) const {
    for (const Entry& e : d.Entries) {
        const uint16_t type = get16(e.Raw + 2);
        if (get16(e.Raw) == tag && !e.Fresh && (type == 4 || type == 13) && get32(e.Raw + 4) == 1) return get32(e.Raw + 8);
    }
    return 0;
}

Result KXExifEditor::Open(const uint8_t* block, uint32_t size) {
    *this = KXExifEditor();
    if (!block || size < kPrefix + 8 || memcmp(block, KX_ExifPrefix, kPrefix) != 0) return Result::Unreadable;
    Tiff = block + kPrefix;
    TiffSize = size - kPrefix;
    if (Tiff[0] == 'M' && Tiff[1] == 'M') Big = true;
    else if (Tiff[0] == 'I' && Tiff[1] == 'I') Big = false;
    else return Result::Unreadable;
    if (get16(Tiff + 2) != 42) return Result::Unreadable;
    readDirectory(kIfd0, get32(Tiff + 4));
    if (!Dirs[kIfd0].Present) return Result::Unreadable;
    readDirectory(kExif, pointer(Dirs[kIfd0], kExifPointer));
    readDirectory(kGps, pointer(Dirs[kIfd0], kGpsPointer));
    if (Dirs[kExif].Present) readDirectory(kInterop, pointer(Dirs[kExif], kInteropPointer));
    readDirectory(kIfd1, Dirs[kIfd0].Link);
    return Result::Done;
}

void KXExifEditor::OpenEmpty() {
    *this = KXExifEditor();
    // Header, a directory of no entries, no link: the directory ends the
    // block, so the entries set grow it where it is.
    Own = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
    Tiff = Own.data();
    TiffSize = (uint32_t)Own.size();
    Big = true;
    readDirectory(kIfd0, 8);
    Dirty = true;
}

int KXExifEditor::Holding(uint16_t tag) const {
    for (uint32_t i = 0; i < kDirectories; ++i)
        for (const Entry& e : Dirs[i].Entries)
            if (Dirs[i].Present && get16(e.Raw) == tag) return (int)i;
    return -1;
}

bool KXExifEditor::outOfLine(const uint8_t* raw, Range* r) const {
    // Its bytes, none of them cut at the block's end.
    return valueBytes(raw, r) && r->End - r->At == (uint64_t)typeWidth(get16(raw + 2)) * get32(raw + 4);
}

std::vector<KXExifEditor::Value> KXExifEditor::Entries(uint32_t dir, uint16_t tag) const {
    std::vector<Value> out;
    if (!Has(dir)) return out;
    for (const Entry& e : Dirs[dir].Entries) {
        if (get16(e.Raw) != tag) continue;
        Value v;
        v.Type = get16(e.Raw + 2);
        v.Count = get32(e.Raw + 4);
        Range r;
        const uint64_t bytes = (uint64_t)typeWidth(v.Type) * v.Count;
        if (e.Fresh) v.Bytes = e.Value;
        else if (bytes <= 4) v.Bytes.assign(e.Raw + 8, e.Raw + 8 + bytes);
        else if (outOfLine(e.Raw, &r)) v.Bytes.assign(Tiff + r.At, Tiff + r.End);
        out.push_back(std::move(v));
    }
    return out;
}

void KXExifEditor::forget(const Entry& e) {
    Range r;
    if (!e.Fresh && valueBytes(e.Raw, &r)) Stale.push_back(r);
}

bool KXExifEditor::valueBytes(const uint8_t* raw, Range* r) const {
    const uint64_t bytes = (uint64_t)typeWidth(get16(raw + 2)) * get32(raw + 4);
    if (bytes <= 4) return false;
    r->At = get32(raw + 8);
    r->End = std::min<uint64_t>(r->At + bytes, TiffSize);
    return r->At < TiffSize;
}

bool KXExifEditor::Set(uint32_t dir, uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> bytes) {
    if (!Has(dir)) return false;
    Directory& d = Dirs[dir];
    Entry fresh;
    put16(fresh.Raw, tag);
    put16(fresh.Raw + 2, type);
    put32(fresh.Raw + 4, count);
    fresh.Fresh = true;
    fresh.Value = std::move(bytes);
    bool placed = false;
    for (size_t i = 0; i < d.Entries.size();) {
        if (get16(d.Entries[i].Raw) != tag) {
            ++i;
            continue;
        }
        forget(d.Entries[i]);
        if (!placed) {
            // The value replaced leaves its place to the new one.
            const Entry& old = d.Entries[i];
            Range r;
            if (old.Fresh) {
                fresh.HasOld = old.HasOld;
                fresh.OldAt = old.OldAt;
            } else if (valueBytes(old.Raw, &r)) {
                fresh.HasOld = true;
                fresh.OldAt = (uint32_t)r.At;
            }
            d.Entries[i] = std::move(fresh);
            placed = true;
            ++i;
        } else {
            d.Entries.erase(d.Entries.begin() + (ptrdiff_t)i);
        }
    }
    if (!placed) {
        auto at = std::find_if(d.Entries.begin(), d.Entries.end(), [&](const Entry& e) { return get16(e.Raw) > tag; });
        d.Entries.insert(at, std::move(fresh));
    }
    d.Touched = Dirty = true;
    return true;
}

void KXExifEditor::Remove(uint32_t dir, uint16_t tag) {
    if (!Has(dir)) return;
    Directory& d = Dirs[dir];
    for (size_t i = 0; i < d.Entries.size();) {
        if (get16(d.Entries[i].Raw) != tag) {
            ++i;
            continue;
        }
        forget(d.Entries[i]);
        d.Entries.erase(d.Entries.begin() + (ptrdiff_t)i);
        d.Touched = Dirty = true;
    }
}

bool KXExifEditor::numbers(const Entry& e, std::vector<uint32_t>* out) const {
    const uint16_t type = get16(e.Raw + 2);
    if (type != 3 && type != 4) return false;
    const uint32_t count = get32(e.Raw + 4), width = typeWidth(type);
    const uint64_t bytes = (uint64_t)width * count;
    const uint8_t* p = e.Raw + 8;
    Range r;
    if (e.Fresh) {
        if (e.Value.size() < bytes) return false;
        p = e.Value.data();
    } else if (bytes > 4) {
        if (!outOfLine(e.Raw, &r)) return false;
        p = Tiff + r.At;
    }
    out->resize(count);
    for (uint32_t i = 0; i < count; ++i) (*out)[i] = width == 2 ? get16(p + 2 * i) : get32(p + 4 * i);
    return true;
}

bool KXExifEditor::thumbnail(const Directory& d, std::vector<Range>* parts, Named* named) const {
    parts->clear();
    if (named) *named = Named();
    if (!d.Present) return false;
    // The first entry of each tag: a JPEG's offset and length, the strips'.
    static constexpr uint16_t kTags[4] = {kThumbnailAt, kThumbnailLength, kStripOffsets, kStripByteCounts};
    std::vector<uint32_t> v[4];
    bool seen[4] = {};
    for (const Entry& e : d.Entries) {
        const int k = (int)(std::find(kTags, kTags + 4, get16(e.Raw)) - kTags);
        if (k == 4 || seen[k]) continue;
        seen[k] = true;
        numbers(e, &v[k]);
    }
    bool whole = true;
    auto add = [&](const std::vector<uint32_t>& at, const std::vector<uint32_t>& length, std::vector<Range>* as) {
        whole = whole && at.size() == length.size();
        for (size_t i = 0; i < std::min(at.size(), length.size()); ++i) {
            if (!length[i]) continue;
            const uint64_t end = (uint64_t)at[i] + length[i];
            if (as) as->push_back({at[i], end});
            whole = whole && at[i] >= 8 && end <= TiffSize;
            if (at[i] < TiffSize) parts->push_back({at[i], std::min<uint64_t>(end, TiffSize)});
        }
    };
    // A JPEG's offset and length are one number each.
    if (v[0].size() == 1 && v[1].size() == 1) add(v[0], v[1], named ? &named->Jpeg : nullptr);
    add(v[2], v[3], named ? &named->Strips : nullptr);
    merge(parts);
    return whole && !parts->empty();
}

bool KXExifEditor::HasThumbnail() const {
    std::vector<Range> thumb;
    return !LinkDropped && Dirs[kIfd0].HasLink && thumbnail(Dirs[kIfd1], &thumb);
}

bool KXExifEditor::DropThumbnail() {
    std::vector<Range> thumb;
    if (LinkDropped || !Dirs[kIfd0].HasLink || !thumbnail(Dirs[kIfd1], &thumb)) return false;
    // What lies behind the thumbnail's start moves (plan): a bounded number
    // of directories and values, so that a hostile block costs no more.
    const uint64_t start = thumb.front().At;
    size_t moving = 0;
    for (uint32_t i = 0; i < kDirectories; ++i) {
        const Directory& d = Dirs[i];
        if (i == kIfd1 || !d.Present) continue;
        moving += d.At >= start;
        for (const Entry& e : d.Entries) {
            Range r;
            moving += !e.Fresh && valueBytes(e.Raw, &r) && r.At >= start;
        }
    }
    if (moving > kMostMoved) return false;
    const bool dirty = Dirty, touched = Dirs[kIfd0].Touched;
    try {
        const uint64_t before = FinishedSize();
        Thumb = std::move(thumb);
        DroppedIfd1 = std::move(Dirs[kIfd1]);
        Dirs[kIfd1] = Directory();
        Dirs[kIfd0].Touched = true;
        LinkDropped = Dirty = true;
        // Left out only where that makes room: what moves down may, in a
        // hostile block, fit no better than it lay.
        if (FinishedSize() < before) return true;
    } catch (const std::bad_alloc&) {
    }
    if (LinkDropped) Dirs[kIfd1] = std::move(DroppedIfd1);
    DroppedIfd1 = Directory();
    Thumb.clear();
    LinkDropped = false;
    Dirty = dirty;
    Dirs[kIfd0].Touched = touched;
    return false;
}

// The plan in the making: what of the old data stays where it lies (Used)
// and what this edit frees (Freed), then what is placed anew (Items):
// directories that grow or move, new long values, and old values and
// maker notes that move down behind a left-out thumbnail. Used ranges may
// reach past the old data (a directory whose link had no room, a value
// cut at its end where the data grow), freed ones are cut at its end.
// The data reach up to Reach (the old end when they do not grow): what
// names bytes behind the old end that they reach keeps them (used: zeros,
// as nothing was there) or goes, so that no old value, thumbnail,
// directory or maker note reads the new bytes as its own.
struct KXExifEditor::Planner {
    enum Kind : uint8_t { kDir, kNew, kOld, kNote };
    // Built with the fields named; at and placed are place()'s.
    struct Item {
        Kind kind;
        uint32_t dir;
        uint64_t size;
        bool own = false;     // may stay at ownAt, the place it had
        uint64_t ownAt = 0;
        uint64_t from = 0;    // where it lay; kOld, kNote: the old bytes to copy
        int note = -1;        // kNote: index into Plan::Notes
        uint64_t at = 0;
        bool placed = false;
    };

    const KXExifEditor& E;
    Plan& P;
    Directory* D;      // the plan's directories
    uint64_t Behind;   // with the thumbnail left out, everything from its start on moves down
    uint64_t Reach;    // how far the data reach
    std::vector<Range> Used = {{0, 8}}, Freed;
    std::vector<Item> Items;
    std::vector<size_t> ItemOf[kDirectories];  // by entry, SIZE_MAX: none
    // Old bytes move once for every entry that names them.
    std::map<std::pair<uint64_t, uint64_t>, size_t> Moved, MovedNotes;
    size_t NotesRead = 0;
    std::vector<Range> Open;  // the free space, the last range without end
    uint64_t Tail = 0;        // where the data that stays ends

    Planner(const KXExifEditor& e, Plan* p, uint64_t reach)
        : E(e), P(*p), D(p->Dirs), Behind(e.LinkDropped ? e.Thumb.front().At : kEndless), Reach(reach) {
        for (uint32_t i = 0; i < kDirectories; ++i) D[i] = E.Dirs[i];
    }

    void use(uint64_t at, uint64_t end) { Used.push_back({at, end}); }
    void release(uint64_t at, uint64_t end) {
        if (at < E.TiffSize) Freed.push_back({at, std::min<uint64_t>(end, E.TiffSize)});
    }

    // ---- bytes past the old end ----

    bool grown() const { return Reach > E.TiffSize; }
    // Whether the data may grow up to end for what a value names: no more
    // than a JPEG marker holds over the old end, nor past 32-bit offsets.
    bool keepable(uint64_t end) const {
        return end <= (uint64_t)E.TiffSize + kMostKept && kPrefix + end <= 0xFFFFFFFFull;
    }
    // The bytes an old entry's value names outside the entry, as named.
    bool named(const Entry& e, Range* r) const {
        const uint64_t bytes = (uint64_t)typeWidth(E.get16(e.Raw + 2)) * E.get32(e.Raw + 4);
        if (e.Fresh || bytes <= 4) return false;
        r->At = E.get32(e.Raw + 8);
        r->End = r->At + bytes;
        return true;
    }
    // Whether what names the bytes r goes: where the data grow, a value
    // cut at the old end that names more than they may keep, or one behind
    // that end that they reach (it names bytes the data never had).
    bool goes(const Range& r) const {
        if (!grown() || r.End <= E.TiffSize) return false;
        return r.At < E.TiffSize ? !keepable(r.End) : r.At < Reach;
    }
    bool anyGoes(const std::vector<Range>& parts) const {
        return std::any_of(parts.begin(), parts.end(), [&](const Range& r) { return goes(r); });
    }
    // Where the data grow, the bytes r that the data reach stay used up
    // to their named end (the new bytes come behind them).
    void keep(const Range& r) {
        if (grown() && r.At < Reach && r.End > E.TiffSize && keepable(r.End)) use(r.At, r.End);
    }
    void keepNamed(const Entry& e) {
        Range r;
        if (named(e, &r)) keep(r);
    }

    // A directory stays where it lies, or (gaining entries, or behind a
    // left-out thumbnail) is placed anew, its old place freed.
    void directories() {
        for (uint32_t i = 0; i < kDirectories; ++i) {
            if (!D[i].Present) continue;
            const Directory& old = E.Dirs[i];
            const uint64_t oldEnd = directoryEnd(old.At, old.Count);
            const bool moves = old.At >= Behind;
            if (D[i].Entries.size() > old.Count || moves) {
                release(old.At, oldEnd);
                const uint64_t size = directoryEnd(0, D[i].Entries.size());
                Items.push_back({.kind = kDir, .dir = i, .size = size, .own = !moves, .ownAt = old.At, .from = old.At});
            } else {
                use(old.At, oldEnd);
            }
        }
    }

    // Each entry's value outside the entry: a new one is placed, an old
    // one stays where it lies or (behind a left-out thumbnail) moves.
    void values() {
        for (uint32_t i = 0; i < kDirectories; ++i) {
            if (!D[i].Present) continue;
            ItemOf[i].assign(D[i].Entries.size(), SIZE_MAX);
            for (size_t k = 0; k < D[i].Entries.size(); ++k) {
                const Entry& e = D[i].Entries[k];
                if (e.Fresh) {
                    if (e.Value.size() <= 4) continue;
                    ItemOf[i][k] = Items.size();
                    Items.push_back({.kind = kNew,
                                     .dir = i,
                                     .size = e.Value.size(),
                                     .own = e.HasOld && e.OldAt < Behind,
                                     .ownAt = e.OldAt});
                    continue;
                }
                Range r, all;
                if (!E.valueBytes(e.Raw, &r)) continue;
                const bool whole = E.outOfLine(e.Raw, &all);
                // A note cut at the old end is read where the data grow,
                // for what it names past that end.
                if (i == kExif && E.get16(e.Raw) == KXMakerNote::kTag && (whole || grown()) && NotesRead < kMostNotes) {
                    ++NotesRead;
                    makerNote(i, k, r, whole);
                } else if (whole && r.At >= Behind) {
                    ItemOf[i][k] = moveOnce(&Moved, r, {.kind = kOld, .dir = i, .size = r.End - r.At, .from = r.At});
                } else {
                    use(r.At, r.End);
                    if (!whole) keepNamed(e);
                }
            }
        }
    }

    // A maker note: every byte it uses stays, and what it names past the
    // old end where the data grow, but where the note moves as a whole
    // (its offsets re-based by Move; one cut at the old end stays).
    void makerNote(uint32_t dir, size_t k, const Range& r, bool whole) {
        KXMakerNote note(E.Tiff, E.TiffSize, (uint32_t)r.At, (uint32_t)(r.End - r.At), E.Big);
        if (whole && r.At >= Behind && note.Movable() && note.Extent()) {
            const Range bytes = {r.At, r.At + note.Extent()};
            const size_t before = Items.size();
            const Item item = {
                .kind = kNote, .dir = dir, .size = note.Extent(), .from = r.At, .note = (int)P.Notes.size()};
            ItemOf[dir][k] = moveOnce(&MovedNotes, bytes, item);
            if (Items.size() > before) P.Notes.push_back(std::move(note));
            return;
        }
        for (const Range& u : note.Uses()) use(u.At, u.End);
        use(r.At, r.End);
        for (const Range& u : note.Past()) keep(u);
        if (!whole) keepNamed(D[dir].Entries[k]);
    }

    // The item that moves old bytes, one for all entries that name them:
    // the first such entry frees them and adds it.
    size_t moveOnce(std::map<std::pair<uint64_t, uint64_t>, size_t>* moved, const Range& bytes, const Item& item) {
        auto found = moved->find({bytes.At, bytes.End});
        if (found == moved->end()) {
            release(bytes.At, bytes.End);
            found = moved->emplace(std::make_pair(bytes.At, bytes.End), Items.size()).first;
            Items.push_back(item);
        }
        return found->second;
    }

    // The picture a directory's entries name (a JPEG, or strips): whatever
    // of it lies in the block, whole or not; where the data grow, what it
    // names past the old end (unless it goes).
    void keepPicture(const Directory& d) {
        std::vector<Range> parts;
        Named named;
        E.thumbnail(d, &parts, &named);
        for (const Range& t : parts) use(t.At, t.End);
        for (const std::vector<Range>* picture : {&named.Jpeg, &named.Strips})
            if (!anyGoes(*picture))
                for (const Range& t : *picture) keep(t);
    }

    // The thumbnail stays, or is left out with its directory and their
    // values; the old values of replaced and removed entries are free.
    void thumbnailAndOldValues() {
        keepPicture(E.Dirs[kIfd1]);
        if (E.LinkDropped) {
            const Directory& ifd1 = E.DroppedIfd1;
            for (const Range& t : E.Thumb) release(t.At, t.End);
            release(ifd1.At, directoryEnd(ifd1.At, ifd1.Count));
            for (const Entry& e : ifd1.Entries) {
                Range r;
                if (!e.Fresh && E.valueBytes(e.Raw, &r)) release(r.At, r.End);
            }
        }
        for (const Range& s : E.Stale) release(s.At, s.End);
    }

    // The directories behind the thumbnail's, each linking to the next (a
    // preview's, say), which no edit changes: each stays as it lies, its
    // link (zeros where it has no room and the data grow), its values and
    // the picture its entries name, so that no new byte lands on them;
    // where the data grow, a link of theirs that names no directory where
    // they reach goes (Plan::Unlinked), as the editor's own directories'.
    void behindThumbnail() {
        if (E.LinkDropped || !D[kIfd1].Present) return;
        std::vector<uint64_t> seen;
        for (const Directory& d : E.Dirs)
            if (d.Present) seen.push_back(d.At);
        uint32_t at = D[kIfd1].Link;
        for (size_t n = 0; n < kMostChained; ++n) {
            Directory d;
            if (std::find(seen.begin(), seen.end(), at) != seen.end() || !E.directoryAt(at, &d)) return;
            seen.push_back(at);
            const uint64_t end = directoryEnd(d.At, d.Count);
            use(d.At, std::min<uint64_t>(end, E.TiffSize));
            keep({d.At, end});
            for (const Entry& e : d.Entries) {
                Range r, all;
                if (!E.valueBytes(e.Raw, &r)) continue;
                use(r.At, r.End);
                if (!E.outOfLine(e.Raw, &all)) keepNamed(e);
            }
            keepPicture(d);
            if (intoGrowth(kIfd1, 0, d.Link)) {
                P.Unlinked.push_back(end - 4);
                return;
            }
            at = d.Link;
        }
    }

    // Free: the freed bytes nothing kept uses, and behind the last byte
    // used whatever is zero or freed, up to the last byte that is neither
    // (data not understood stays).
    void freeSpace() {
        uint64_t lastUsed = 0;
        for (const Range& u : Used) lastUsed = std::max(lastUsed, u.End);
        for (Range& u : Used) u.End = std::min<uint64_t>(u.End, E.TiffSize);
        merge(&Used);
        merge(&Freed);
        Tail = lastUsed;
        size_t f = Freed.size();
        for (uint64_t b = E.TiffSize; b > lastUsed; --b) {
            while (f > 0 && Freed[f - 1].At >= b) --f;
            if (E.Tiff[b - 1] && !(f > 0 && Freed[f - 1].End >= b)) {
                Tail = b;
                break;
            }
        }
        for (const Range& s : subtract(Freed, Used))
            if (s.At < Tail) Open.push_back({s.At, std::min(s.End, Tail)});
        if (!Open.empty() && Open.back().End == Tail) Open.back().End = kEndless;
        else Open.push_back({Tail, kEndless});
        for (const Range& s : Open)
            if (s.At < E.TiffSize) P.Free.push_back({s.At, std::min<uint64_t>(s.End, E.TiffSize)});
    }

    // Each item at its own place where it fits there, then the rest into
    // the lowest free space that holds it: what moves down behind a
    // left-out thumbnail, in the order it lay (so that none lands above
    // its old place where nothing kept is in the way), then directories
    // that grow, then new values.
    void place() {
        FreeSpace space(std::move(Open));
        for (Item& it : Items)
            if (it.own && space.claimAt(it.ownAt, it.size)) {
                it.at = it.ownAt;
                it.placed = true;
            }
        std::vector<Item*> rest;
        for (Item& it : Items)
            if (!it.placed) rest.push_back(&it);
        auto rank = [](const Item* it) { return it->kind == kNew ? 2 : it->kind == kDir && it->own ? 1 : 0; };
        std::stable_sort(rest.begin(), rest.end(), [&](const Item* a, const Item* b) {
            return rank(a) != rank(b) ? rank(a) < rank(b) : rank(a) == 0 && a->from < b->from;
        });
        for (Item* it : rest) it->at = space.claimFirst(it->size);
        uint64_t end = Tail;
        for (const Item& it : Items) end = std::max(end, it.at + it.size);
        // An edit that frees and places nothing (an entry patched where it
        // lies) leaves the block as long as it was.
        if (Items.empty() && Freed.empty()) end = std::max<uint64_t>(end, E.TiffSize);
        P.End = end;
    }

    // The plan's directories take their new places, the old bytes that
    // move their copies, and the entries the offsets of their values.
    void takePlaces() {
        for (const Item& it : Items) {
            if (it.kind != kDir) continue;
            D[it.dir].At = (uint32_t)std::min<uint64_t>(it.at, 0xFFFFFFFFu);
            D[it.dir].Touched = P.Placed[it.dir] = true;
        }
        for (const Item& it : Items)
            if (it.kind == kOld || it.kind == kNote) P.Copies.push_back({it.from, it.at, it.size, it.note});
        for (uint32_t i = 0; i < kDirectories; ++i) {
            if (!D[i].Present) continue;
            P.ValueAt[i].assign(D[i].Entries.size(), 0);
            for (size_t k = 0; k < D[i].Entries.size(); ++k) {
                if (ItemOf[i][k] == SIZE_MAX) continue;
                const uint64_t at = Items[ItemOf[i][k]].at;
                Entry& e = D[i].Entries[k];
                P.ValueAt[i][k] = at;
                if (!e.Fresh) {
                    E.put32(e.Raw + 8, (uint32_t)std::min<uint64_t>(at, 0xFFFFFFFFu));
                    D[i].Touched = true;
                }
            }
        }
    }

    // Whether an entry of the old data, in the directory parent, is a
    // pointer (or, tag 0, a directory's link to at) that names no
    // directory, at a place the grown data reach behind the old end:
    // bytes placed there would complete a directory cut at that end, or
    // make one where it names a place past it.
    bool intoGrowth(uint32_t parent, uint16_t tag, uint32_t at) const {
        if (tag) {
            const bool named = parent == kIfd0 ? tag == kExifPointer || tag == kGpsPointer
                                               : parent == kExif && tag == kInteropPointer;
            if (!named) return false;
        }
        kxtiff::Directory none;
        return at >= kxtiff::kHeaderSize && !kxtiff::directoryAt(E.Tiff, E.TiffSize, at, E.Big, &none) &&
               std::max<uint64_t>(at, E.TiffSize) < Reach;
    }
    bool isPointer(const Entry& e) const {
        const uint16_t type = E.get16(e.Raw + 2);
        return !e.Fresh && (type == 4 || type == 13) && E.get32(e.Raw + 4) == 1;
    }
    // Before any step: where the data grow, the plan's directories lose
    // each such pointer and link (whichever directory holds it: readers
    // follow the thumbnail's link as they do the first one's), each old
    // value that goes, and the entries of a thumbnail (the JPEG's, or the
    // strips') a part of which goes.
    void dropPastReach() {
        if (!grown()) return;
        std::vector<Range> parts;
        Named thumb;
        E.thumbnail(E.Dirs[kIfd1], &parts, &thumb);
        const bool jpegGoes = anyGoes(thumb.Jpeg), stripsGo = anyGoes(thumb.Strips);
        for (uint32_t i = 0; i < kDirectories; ++i) {
            if (!D[i].Present) continue;
            auto drops = [&](const Entry& e) {
                const uint16_t tag = E.get16(e.Raw);
                Range r;
                if ((isPointer(e) && intoGrowth(i, tag, E.get32(e.Raw + 8))) || (named(e, &r) && goes(r))) return true;
                return i == kIfd1 && !e.Fresh &&
                       ((jpegGoes && (tag == kThumbnailAt || tag == kThumbnailLength)) ||
                        (stripsGo && (tag == kStripOffsets || tag == kStripByteCounts)));
            };
            std::vector<Entry>& entries = D[i].Entries;
            const size_t before = entries.size();
            entries.erase(std::remove_if(entries.begin(), entries.end(), drops), entries.end());
            if (entries.size() < before) D[i].Touched = true;
        }
        for (uint32_t i = 0; i < kDirectories; ++i) {
            // The first directory's link goes anyway with a left-out thumbnail.
            if (!D[i].Present || (i == kIfd0 && E.LinkDropped) || !intoGrowth(i, 0, D[i].Link)) continue;
            D[i].Link = 0;
            D[i].Touched = true;
        }
    }

    // Each moved directory's pointer follows it (the parent is then
    // rewritten where it lies, or where it moved); the first directory's
    // link goes with a left-out thumbnail.
    void followPointers() {
        auto follow = [&](uint32_t parent, uint16_t tag, uint32_t child) {
            const uint32_t was = E.Dirs[child].At;
            if (!D[parent].Present || !D[child].Present || D[child].At == was) return;
            for (Entry& e : D[parent].Entries)
                if (E.get16(e.Raw) == tag && !e.Fresh && E.get32(e.Raw + 8) == was) E.put32(e.Raw + 8, D[child].At);
            D[parent].Touched = true;
        };
        follow(kIfd0, kExifPointer, kExif);
        follow(kIfd0, kGpsPointer, kGps);
        follow(kExif, kInteropPointer, kInterop);
        if (E.LinkDropped) {
            D[kIfd0].Link = 0;
            D[kIfd0].Touched = true;
        } else if (D[kIfd1].Present && D[kIfd1].At != E.Dirs[kIfd1].At) {
            D[kIfd0].Link = D[kIfd1].At;
            D[kIfd0].Touched = true;
        }
    }
};

void KXExifEditor::plan(Plan* p) const {
    // Data that grow past their old end reach bytes the old data never
    // had: the plan is made again for as far as they reach, until they
    // reach no further (after a few rounds, as if without end).
    uint64_t reach = TiffSize;
    for (int round = 0;; ++round) {
        *p = Plan();
        Planner s(*this, p, reach);
        s.dropPastReach();
        // What of the old data stays where it lies, what is freed, what is
        // placed anew;
        s.directories();
        s.values();
        s.thumbnailAndOldValues();
        s.behindThumbnail();
        // the free space, and a place in it for each item;
        s.freeSpace();
        s.place();
        // the directories and entries that say so.
        s.takePlaces();
        s.followPointers();
        if (p->End <= reach) return;
        reach = round < kRounds ? p->End : kEndless;
    }
}

uint64_t KXExifEditor::FinishedSize() const {
    if (!Dirty) return kPrefix + (uint64_t)TiffSize;
    Plan p;
    plan(&p);
    return kPrefix + p.End;
}

Result KXExifEditor::Finish(uint8_t** out, uint32_t* outSize) const {
    *out = nullptr;
    *outSize = 0;
    if (!Dirty) return Result::Done;
    Plan p;
    try {
        plan(&p);
    } catch (const std::bad_alloc&) {
        return Result::NoMemory;
    }
    if (kPrefix + p.End > 0xFFFFFFFFull) return Result::TooLarge;
    auto* block = static_cast<uint8_t*>(AllocVec((size_t)(kPrefix + p.End), MEMF_CLEAR));
    if (!block) return Result::NoMemory;
    memcpy(block, KX_ExifPrefix, kPrefix);
    uint8_t* t = block + kPrefix;
    memcpy(t, Tiff, (size_t)std::min<uint64_t>(p.End, TiffSize));
    for (const Range& f : p.Free)
        if (f.At < p.End) memset(t + f.At, 0, (size_t)(std::min(f.End, p.End) - f.At));
    for (const Copy& c : p.Copies) {
        memcpy(t + c.To, Tiff + c.From, (size_t)c.Size);
        if (c.Note >= 0) p.Notes[(size_t)c.Note].Move(t + c.To, (uint32_t)c.To);
    }
    if (Dirs[kIfd0].At != p.Dirs[kIfd0].At) put32(t + 4, p.Dirs[kIfd0].At);
    for (uint32_t i = 0; i < kDirectories; ++i) {
        const Directory& d = p.Dirs[i];
        if (!d.Present || !d.Touched) continue;
        // A directory rewritten where it lies loses what it held beyond
        // its new end (its old place is used: the data reach past it).
        if (!p.Placed[i]) memset(t + d.At, 0, (size_t)(std::min(directoryEnd(d.At, Dirs[i].Count), p.End) - d.At));
        uint8_t* w = t + d.At;
        put16(w, (uint32_t)d.Entries.size());
        w += 2;
        for (size_t k = 0; k < d.Entries.size(); ++k) {
            const Entry& e = d.Entries[k];
            memcpy(w, e.Raw, 12);
            if (e.Fresh) {
                memset(w + 8, 0, 4);
                if (e.Value.size() <= 4) {
                    if (!e.Value.empty()) memcpy(w + 8, e.Value.data(), e.Value.size());
                } else {
                    const uint64_t at = p.ValueAt[i][k];
                    put32(w + 8, (uint32_t)at);
                    memcpy(t + at, e.Value.data(), e.Value.size());
                }
            }
            w += 12;
        }
        put32(w, d.Link);
    }
    for (uint64_t at : p.Unlinked)
        if (at + 4 <= p.End) put32(t + at, 0);
    *out = block;
    *outSize = (uint32_t)(kPrefix + p.End);
    return Result::Done;
}

// ---- the edits made through the editor -----------------------------------------

namespace {

constexpr uint16_t kOrientationTag = 274;
constexpr uint16_t kTiffShort = 3;
// KX_ExifWithOrientation's code for a block that does not parse, as the
// EXIF and IPTC openers say it (EXIF_OpenBuf).
constexpr uint32_t kNotParsed = 4;

// The tag's value for a text, in the tag's own encoding: the Windows tags
// in UTF-16LE with a closing zero, a UserComment with its character code
// (ASCII, else Unicode in the block's byte order), the others ASCII
// entries holding UTF-8.
std::vector<uint8_t> exifValue(ExifTag tag, const std::string& text, bool big, ExifFormat* format) {
    std::vector<uint8_t> v;
    if ((uint32_t)tag >= kXpFirstTag && (uint32_t)tag <= kXpLastTag) {
        *format = EXIF_FORMAT_BYTE;
        v = utf8ToUtf16(text, false);
        v.push_back(0);
        v.push_back(0);
    } else if (tag == kUserCommentTag) {
        *format = EXIF_FORMAT_UNDEFINED;
        const bool ascii = isAscii(text);
        const char* code = ascii ? "ASCII\0\0\0" : "UNICODE\0";
        v.assign(code, code + 8);
        if (ascii) {
            v.insert(v.end(), text.begin(), text.end());
        } else {
            const std::vector<uint8_t> units = utf8ToUtf16(text, big);
            v.insert(v.end(), units.begin(), units.end());
        }
    } else {
        *format = EXIF_FORMAT_ASCII;
        v.assign(text.begin(), text.end());
        v.push_back(0);
    }
    return v;
}

// A block of our own: a first directory with the tags EXIF requires of a
// JPEG's, the resolution (72 dpi: the picture has no density of its own)
// and the chroma samples' position (centred), for the entries to come.
void openOwnBlock(KXExifEditor* ed) {
    ed->OpenEmpty();
    const std::vector<uint8_t> dpi = {0, 0, 0, 72, 0, 0, 0, 1};  // 72/1, big-endian as the block
    ed->Set(KXEXIF_IFD0, 282, 5, 1, dpi);
    ed->Set(KXEXIF_IFD0, 283, 5, 1, dpi);
    ed->Set(KXEXIF_IFD0, 296, kTiffShort, 1, {0, 2});  // inches
    ed->Set(KXEXIF_IFD0, 531, kTiffShort, 1, {0, 1});  // centred
}

// The changed texts set in the block: each tag the row writes is taken out
// of every directory and set in the first that held it (the first
// directory for a new one).
void exifTakeTexts(KXExifEditor* ed, const Changes& c) {
    for (const TextTags& row : kTextTags) {
        if (!writtenRow(row) || !c.Changed[row.Field]) continue;
        const std::string& text = c.Text[row.Field];
        for (const TagUse& use : row.Exif) {
            if (!use.Tag || use.Write == kReadOnly) continue;
            const auto tag = (uint16_t)use.Tag;
            const int held = ed->Holding(tag);
            if (use.Write == kWhereHeld && held < 0) continue;
            const uint32_t where = held < 0 ? KXEXIF_IFD0 : (uint32_t)held;
            for (uint32_t i = 0; i < KXExifEditor::kDirectories; ++i)
                if (i != where || text.empty()) ed->Remove(i, tag);
            if (text.empty()) continue;
            ExifFormat format = EXIF_FORMAT_ASCII;
            std::vector<uint8_t> value = exifValue((ExifTag)tag, text, ed->BigEndian(), &format);
            const auto count = (uint32_t)value.size();
            // An entry that says it already stays as it is.
            const std::vector<KXExifEditor::Value> there = ed->Entries(where, tag);
            if (there.size() == 1 && there[0].Type == format && there[0].Count == count && there[0].Bytes == value)
                continue;
            ed->Set(where, tag, (uint16_t)format, count, std::move(value));
        }
    }
}

}  // namespace

namespace kxmeta {

Result exifWithTexts(const uint8_t* exif, uint32_t size, const Changes& c, uint64_t limit, uint8_t** out,
                     uint32_t* outSize) {
    KXExifEditor ed;
    try {
        if (exif) {
            if (ed.Open(exif, size) != Result::Done) return Result::Unreadable;
        } else {
            bool anyText = false;
            for (uint32_t i = 0; i < KXMETATEXT_COUNT; ++i) anyText |= c.Changed[i] && !c.Text[i].empty();
            if (!anyText) return Result::Nothing;
            openOwnBlock(&ed);
        }
        exifTakeTexts(&ed, c);
        // Room for the texts; a block they leave as it was stays whole.
        if (limit && ed.Changed() && ed.FinishedSize() > limit) ed.DropThumbnail();
    } catch (const std::bad_alloc&) {
        return Result::NoMemory;
    }
    const Result made = ed.Finish(out, outSize);
    // Texts that were not there and stay cleared change nothing.
    return made != Result::Done ? made : *out ? Result::Done : Result::Nothing;
}

}  // namespace kxmeta

uint32_t KX_ExifWithOrientation(const uint8_t* exif, uint32_t size, uint32_t orientation, uint8_t** out,
                                uint32_t* outSize) {
    if (out) *out = nullptr;
    if (outSize) *outSize = 0;
    if (!out || !outSize) return KXERR_INTERNALACCESS;
    if (orientation < 1 || orientation > 8) return KXERR_NONE;
    KXExifEditor ed;
    try {
        if (!exif || !size) {
            if (orientation == 1) return KXERR_NONE;
            openOwnBlock(&ed);
        } else {
            if (ed.Open(exif, size) != Result::Done) return kNotParsed;
            // An absent entry means top-left already.
            const std::vector<KXExifEditor::Value> entries = ed.Entries(KXEXIF_IFD0, kOrientationTag);
            bool agrees = !entries.empty() || orientation == 1;
            for (const KXExifEditor::Value& v : entries)
                agrees = agrees && v.Type == kTiffShort && v.Count == 1 && v.Bytes.size() == 2 &&
                         kxtiff::get16(v.Bytes.data(), ed.BigEndian()) == orientation;
            if (agrees) return KXERR_NONE;
        }
        std::vector<uint8_t> value(2);
        kxtiff::put16(value.data(), orientation, ed.BigEndian());
        ed.Set(KXEXIF_IFD0, kOrientationTag, kTiffShort, 1, std::move(value));
    } catch (const std::bad_alloc&) {
        return KXERR_NOMEMORY;
    }
    switch (ed.Finish(out, outSize)) {
        case Result::Done: return KXERR_NONE;
        case Result::NoMemory: return KXERR_NOMEMORY;
        // A block too large for its offsets is one no reader takes.
        default: return kNotParsed;
    }
}
