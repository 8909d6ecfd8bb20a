// meta/exif_edit: the in-place EXIF directory editor and the edits made
// through it (see exif_edit.h).
#include "core/meta/exif_edit.h"

#include <libexif/exif-format.h>
#include <libexif/exif-tag.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "core/memory.h"
#include "core/meta/exif_access.h"
#include "core/meta/internal.h"
#include "core/meta/text_tags.h"
#include "core/meta/tiff_numbers.h"
#include "core/object.h"

using namespace kxmeta;
using kxtiff::typeWidth;

namespace {

constexpr uint32_t kPrefix = 6;  // "Exif" 00 00
constexpr uint16_t kExifPointer = 0x8769, kGpsPointer = 0x8825, kInteropPointer = 0xA005;
constexpr uint16_t kThumbnailAt = 0x0201, kThumbnailLength = 0x0202;
constexpr uint32_t kIfd0 = 0, kIfd1 = 1, kExif = 2, kGps = 3, kInterop = 4;

uint64_t even(uint64_t v) { return (v + 1) & ~1ull; }
uint64_t directoryEnd(uint64_t at, size_t count) { return at + 2 + 12ull * count + 4; }

bool overlaps(uint64_t a, uint64_t b, uint64_t c, uint64_t d) { return a < d && c < b; }

}  // namespace

uint16_t KXExifEditor::get16(const uint8_t* p) const { return kxtiff::get16(p, Big); }
uint32_t KXExifEditor::get32(const uint8_t* p) const { return kxtiff::get32(p, Big); }
void KXExifEditor::put16(uint8_t* p, uint32_t v) const { kxtiff::put16(p, v, Big); }
void KXExifEditor::put32(uint8_t* p, uint32_t v) const { kxtiff::put32(p, v, Big); }

void KXExifEditor::readDirectory(uint32_t dir, uint32_t at) {
    Directory& d = Dirs[dir];
    d = Directory();
    if (at < 8 || (uint64_t)at + 2 > TiffSize) return;
    // Two pointers to one directory: the first one read owns it.
    for (const Directory& o : Dirs)
        if (&o != &d && o.Present && o.At == at) return;
    const uint32_t count = get16(Tiff + at);
    if ((uint64_t)at + 2 + 12ull * count > TiffSize) return;
    d.Present = true;
    d.At = at;
    d.Count = count;
    d.HasLink = directoryEnd(at, count) <= TiffSize;
    d.Link = d.HasLink ? get32(Tiff + at + 2 + 12 * count) : 0;
    d.Entries.resize(count);
    for (uint32_t i = 0; i < count; ++i) memcpy(d.Entries[i].Raw, Tiff + at + 2 + 12 * i, 12);
}

uint32_t KXExifEditor::pointer(const Directory& d, uint16_t tag) const {
    for (const Entry& e : d.Entries) {
        const uint16_t type = get16(e.Raw + 2);
        if (get16(e.Raw) == tag && !e.Fresh && (type == 4 || type == 13) && get32(e.Raw + 4) == 1) return get32(e.Raw + 8);
    }
    return 0;
}

uint32_t KXExifEditor::Open(const uint8_t* block, uint32_t size) {
    *this = KXExifEditor();
    if (!block || size < kPrefix + 8 || memcmp(block, KX_ExifPrefix, kPrefix) != 0) return 4;
    Tiff = block + kPrefix;
    TiffSize = size - kPrefix;
    if (Tiff[0] == 'M' && Tiff[1] == 'M') Big = true;
    else if (Tiff[0] == 'I' && Tiff[1] == 'I') Big = false;
    else return 4;
    if (get16(Tiff + 2) != 42) return 4;
    readDirectory(kIfd0, get32(Tiff + 4));
    if (!Dirs[kIfd0].Present) return 4;
    readDirectory(kExif, pointer(Dirs[kIfd0], kExifPointer));
    readDirectory(kGps, pointer(Dirs[kIfd0], kGpsPointer));
    if (Dirs[kExif].Present) readDirectory(kInterop, pointer(Dirs[kExif], kInteropPointer));
    readDirectory(kIfd1, Dirs[kIfd0].Link);
    return 0;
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
    const uint64_t bytes = (uint64_t)typeWidth(get16(raw + 2)) * get32(raw + 4);
    if (bytes <= 4) return false;
    r->At = get32(raw + 8);
    r->End = r->At + bytes;
    return r->End <= TiffSize;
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
    if (!e.Fresh && outOfLine(e.Raw, &r)) Stale.push_back(r);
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

bool KXExifEditor::thumbnail(Range* r) const {
    const Directory& d = Dirs[kIfd1];
    if (!d.Present) return false;
    uint32_t at = 0, length = 0;
    for (const Entry& e : d.Entries) {
        const uint16_t tag = get16(e.Raw), type = get16(e.Raw + 2);
        if ((tag != kThumbnailAt && tag != kThumbnailLength) || get32(e.Raw + 4) != 1) continue;
        const uint32_t v = type == 4 ? get32(e.Raw + 8) : type == 3 ? get16(e.Raw + 8) : 0;
        (tag == kThumbnailAt ? at : length) = v;
    }
    r->At = at;
    r->End = (uint64_t)at + length;
    return at && length && r->End <= TiffSize;
}

bool KXExifEditor::DropThumbnail() {
    Range thumb;
    if (LinkDropped || !Dirs[kIfd0].HasLink || !thumbnail(&thumb)) return false;
    // Nothing the kept directories name may lie behind the thumbnail's
    // start, and nothing at all behind its end but padding.
    if (thumb.End + 3 < TiffSize) return false;
    for (uint32_t i = 0; i < kDirectories; ++i) {
        const Directory& d = Dirs[i];
        if (i == kIfd1 || !d.Present) continue;
        if (directoryEnd(d.At, d.Count) > thumb.At) return false;
        for (const Entry& e : d.Entries) {
            Range r;
            if (!e.Fresh && outOfLine(e.Raw, &r) && r.End > thumb.At) return false;
        }
    }
    Dirs[kIfd1] = Directory();
    Dirs[kIfd0].Touched = true;
    LinkDropped = Dirty = true;
    Cut = thumb.At;
    return true;
}

void KXExifEditor::plan(Plan* p) const {
    for (uint32_t i = 0; i < kDirectories; ++i) p->Dirs[i] = Dirs[i];
    Directory* d = p->Dirs;
    if (LinkDropped) d[kIfd0].Link = 0;
    // The kept data end where the block did (or the thumbnail began), and
    // never inside a directory whose link had no room.
    p->Base = Cut ? Cut : TiffSize;
    uint64_t end = p->Base;
    for (const Directory& dir : p->Dirs)
        if (dir.Present) end = std::max(end, directoryEnd(dir.At, dir.Count));
    // A directory that gains entries grows where it is when it ends the
    // data, else it moves behind them.
    bool grows[kDirectories] = {};
    for (uint32_t i = 0; i < kDirectories; ++i) {
        grows[i] = d[i].Present && d[i].Entries.size() > d[i].Count;
        if (grows[i] && directoryEnd(d[i].At, d[i].Count) >= end) end = directoryEnd(d[i].At, d[i].Entries.size());
        else p->Moved[i] = grows[i];
    }
    end = even(end);
    for (uint32_t i = 0; i < kDirectories; ++i) {
        if (!p->Moved[i]) continue;
        d[i].At = (uint32_t)std::min<uint64_t>(end, 0xFFFFFFFFu);
        end = even(directoryEnd(end, d[i].Entries.size()));
    }
    for (const Directory& dir : p->Dirs)
        for (const Entry& e : dir.Entries)
            if (e.Fresh && e.Value.size() > 4) {
                p->ValueAt.push_back(end);
                end = even(end + e.Value.size());
            }
    p->End = end;
    // Each moved directory's pointer follows it (the parent is then
    // rewritten where it lies, or where it moved).
    auto follow = [&](uint32_t parent, uint16_t tag, uint32_t child) {
        if (!p->Moved[child]) return;
        for (Entry& e : d[parent].Entries)
            if (get16(e.Raw) == tag && !e.Fresh && get32(e.Raw + 8) == Dirs[child].At) put32(e.Raw + 8, d[child].At);
        d[parent].Touched = true;
    };
    follow(kIfd0, kExifPointer, kExif);
    follow(kIfd0, kGpsPointer, kGps);
    follow(kExif, kInteropPointer, kInterop);
    if (p->Moved[kIfd1]) {
        d[kIfd0].Link = d[kIfd1].At;
        d[kIfd0].Touched = true;
    }
}

uint64_t KXExifEditor::FinishedSize() const {
    if (!Dirty) return kPrefix + (uint64_t)TiffSize;
    Plan p;
    plan(&p);
    return kPrefix + p.End;
}

uint32_t KXExifEditor::Finish(uint8_t** out, uint32_t* outSize) const {
    *out = nullptr;
    *outSize = 0;
    if (!Dirty) return 0;
    Plan p;
    try {
        plan(&p);
    } catch (const std::bad_alloc&) {
        return 3;
    }
    if (kPrefix + p.End > 0xFFFFFFFFull) return 5;
    auto* block = static_cast<uint8_t*>(AllocVec((size_t)(kPrefix + p.End), MEMF_CLEAR));
    if (!block) return 3;
    memcpy(block, KX_ExifPrefix, kPrefix);
    uint8_t* t = block + kPrefix;
    memcpy(t, Tiff, (size_t)std::min<uint64_t>(p.Base, TiffSize));

    // Old values go where nothing kept lies in their bytes: not a
    // directory, not a kept value (the maker note's among them), not the
    // thumbnail.
    std::vector<Range> kept;
    for (uint32_t i = 0; i < kDirectories; ++i) {
        const Directory& d = p.Dirs[i];
        if (!d.Present) continue;
        kept.push_back({Dirs[i].At, directoryEnd(Dirs[i].At, Dirs[i].Count)});
        for (const Entry& e : d.Entries) {
            Range r;
            if (!e.Fresh && outOfLine(e.Raw, &r)) kept.push_back(r);
        }
    }
    Range thumb;
    if (!LinkDropped && thumbnail(&thumb)) kept.push_back(thumb);
    for (const Range& s : Stale) {
        const uint64_t end = std::min(s.End, p.Base);
        bool free = s.At < end;
        for (const Range& k : kept) free = free && !overlaps(s.At, end, k.At, k.End);
        if (free) memset(t + s.At, 0, (size_t)(end - s.At));
    }

    if (Dirs[kIfd0].At != p.Dirs[kIfd0].At) put32(t + 4, p.Dirs[kIfd0].At);
    size_t value = 0;
    for (uint32_t i = 0; i < kDirectories; ++i) {
        const Directory& d = p.Dirs[i];
        if (!d.Present || !d.Touched) {
            for (const Entry& e : d.Entries) value += e.Fresh && e.Value.size() > 4;
            continue;
        }
        // A directory rewritten where it lies loses what it held beyond
        // its new end.
        if (!p.Moved[i]) {
            const uint64_t old = std::min<uint64_t>(Dirs[i].HasLink ? directoryEnd(d.At, Dirs[i].Count) : d.At + 2 + 12ull * Dirs[i].Count, p.End);
            memset(t + d.At, 0, (size_t)(old - d.At));
        }
        uint8_t* w = t + d.At;
        put16(w, (uint32_t)d.Entries.size());
        w += 2;
        for (const Entry& e : d.Entries) {
            memcpy(w, e.Raw, 12);
            if (e.Fresh) {
                memset(w + 8, 0, 4);
                if (e.Value.size() <= 4) {
                    if (!e.Value.empty()) memcpy(w + 8, e.Value.data(), e.Value.size());
                } else {
                    const uint64_t at = p.ValueAt[value++];
                    put32(w + 8, (uint32_t)at);
                    memcpy(t + at, e.Value.data(), e.Value.size());
                }
            }
            w += 12;
        }
        put32(w, d.Link);
    }
    *out = block;
    *outSize = (uint32_t)(kPrefix + p.End);
    return 0;
}

// ---- the edits made through the editor -----------------------------------------

namespace {

constexpr uint16_t kOrientationTag = 274;
constexpr uint16_t kTiffShort = 3;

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
            ed->Set(where, tag, (uint16_t)format, count, std::move(value));
        }
    }
}

}  // namespace

namespace kxmeta {

uint32_t exifWithTexts(const uint8_t* exif, uint32_t size, const Changes& c, uint64_t limit, uint8_t** out,
                       uint32_t* outSize, bool* dropped) {
    KXExifEditor ed;
    try {
        if (exif) {
            if (ed.Open(exif, size)) return 4;
        } else {
            bool anyText = false;
            for (uint32_t i = 0; i < KXMETATEXT_COUNT; ++i) anyText |= c.Changed[i] && !c.Text[i].empty();
            if (!anyText) return 1;
            openOwnBlock(&ed);
        }
        exifTakeTexts(&ed, c);
        if (limit && ed.FinishedSize() > limit && ed.DropThumbnail()) *dropped = true;
    } catch (const std::bad_alloc&) {
        return 3;
    }
    const uint32_t err = ed.Finish(out, outSize);
    // Texts that were not there and stay cleared change nothing.
    return err ? err : *out ? 0u : 1u;
}

}  // namespace kxmeta

uint32_t KX_ExifWithOrientation(const uint8_t* exif, uint32_t size, uint32_t orientation, uint8_t** out,
                                uint32_t* outSize) {
    if (out) *out = nullptr;
    if (outSize) *outSize = 0;
    if (!out || !outSize) return 13;
    if (orientation < 1 || orientation > 8) return 0;
    KXExifEditor ed;
    try {
        if (!exif || !size) {
            if (orientation == 1) return 0;
            openOwnBlock(&ed);
        } else {
            if (ed.Open(exif, size)) return 4;
            // An absent entry means top-left already.
            const std::vector<KXExifEditor::Value> entries = ed.Entries(KXEXIF_IFD0, kOrientationTag);
            bool agrees = !entries.empty() || orientation == 1;
            for (const KXExifEditor::Value& v : entries)
                agrees = agrees && v.Type == kTiffShort && v.Count == 1 && v.Bytes.size() == 2 &&
                         kxtiff::get16(v.Bytes.data(), ed.BigEndian()) == orientation;
            if (agrees) return 0;
        }
        std::vector<uint8_t> value(2);
        kxtiff::put16(value.data(), orientation, ed.BigEndian());
        ed.Set(KXEXIF_IFD0, kOrientationTag, kTiffShort, 1, std::move(value));
    } catch (const std::bad_alloc&) {
        return 3;
    }
    const uint32_t err = ed.Finish(out, outSize);
    return err == 5 ? 4 : err;
}
