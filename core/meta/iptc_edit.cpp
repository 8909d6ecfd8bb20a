// meta/iptc_edit: the changed texts set in an IPTC block's records,
// through libiptcdata (the IPTC step of into_blocks, text_tags.h). A
// dataset keeps its record number whatever byte the file gives it, and the
// records libiptcdata does not give back whole stay as they are.
#include <libiptcdata/iptc-data.h>
#include <libiptcdata/iptc-dataset.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "core/memory.h"
#include "core/meta/internal.h"
#include "core/meta/photoshop.h"
#include "core/meta/text_tags.h"
#include "core/object.h"
#include "core/sharedlibs.h"

using namespace kxmeta;

namespace {

// The record number of a dataset. libiptcdata keeps it in an enum whose
// values end at 9, while a file may give any byte: read as the number it
// is, never loaded as the enum.
uint32_t recordOf(const IptcDataSet* ds) {
    std::underlying_type_t<IptcRecord> record;
    memcpy(&record, &ds->record, sizeof(record));
    return (uint32_t)record;
}

// Record:dataset set to value (empty: removed): the first occurrence takes
// it, any other goes; a new one goes before the first dataset that sorts
// after it, so that the others keep their order. Without always, only
// where the records hold it. false when memory runs out.
bool iptcSet(const KXIptcData* I, IptcData* d, uint32_t record, uint32_t tag, const std::string& value, bool always) {
    IptcDataSet* first = nullptr;
    for (unsigned i = 0; i < d->count;) {
        IptcDataSet* ds = d->datasets[i];
        if (recordOf(ds) != record || (uint32_t)ds->tag != tag) {
            ++i;
            continue;
        }
        if (!first && !value.empty()) {
            first = ds;
            ++i;
            continue;
        }
        I->iptc_data_remove_dataset(d, ds);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
    if (first) return I->iptc_dataset_set_data(first, bytes, (unsigned)value.size(), IPTC_DONT_VALIDATE) >= 0;
    if (value.empty() || !always) return true;
    IptcDataSet* ds = I->iptc_dataset_new();
    if (!ds) return false;
    I->iptc_dataset_set_tag(ds, (IptcRecord)record, (IptcTag)tag);
    bool ok = I->iptc_dataset_set_data(ds, bytes, (unsigned)value.size(), IPTC_DONT_VALIDATE) >= 0;
    IptcDataSet* after = nullptr;
    for (unsigned i = 0; i < d->count && !after; ++i) {
        const IptcDataSet* o = d->datasets[i];
        if (recordOf(o) > record || (recordOf(o) == record && (uint32_t)o->tag > tag))
            after = d->datasets[i];
    }
    if (ok) ok = (after ? I->iptc_data_add_dataset_before(d, after, ds) : I->iptc_data_add_dataset(d, ds)) >= 0;
    I->iptc_dataset_unref(ds);
    return ok;
}

}  // namespace

namespace kxmeta {

Result iptcWithTexts(const uint8_t* block, uint32_t size, const Changes& c, uint8_t** out, uint32_t* outSize) {
    const KXIptcData* I = KX_IptcData(kIptcTag);
    const uint8_t* records = nullptr;
    uint32_t length = 0;
    if (!I || !KX_MetaIptcRecords(block, size, &records, &length) || !length) return Result::Unreadable;
    IptcData* d = I->iptc_data_new_from_data(records, length);
    if (!d) return Result::Unreadable;
    // Records libiptcdata does not give back as they are (bytes it passes
    // over, or no records at all) are not ours to rewrite. Zeros behind the
    // last record are padding (exiftool fills a TIFF's records up to whole
    // LONGs): the records go out without it.
    unsigned char* bytes = nullptr;
    unsigned int n = 0;
    bool whole = I->iptc_data_save(d, &bytes, &n) >= 0 && bytes && n && n <= length && memcmp(bytes, records, n) == 0;
    for (uint32_t i = n; whole && i < length; ++i) whole = records[i] == 0;
    if (bytes) I->iptc_data_free_buf(d, bytes);
    bytes = nullptr;
    n = 0;
    if (!whole) {
        I->iptc_data_unref(d);
        return Result::Unreadable;
    }
    bool ok = true, utf8 = false;
    for (const TextTags& row : kTextTags) {
        if (!writtenRow(row) || !c.Changed[row.Field]) continue;
        const std::string& text = c.Text[row.Field];
        utf8 |= !isAscii(text);
        for (const TagUse& use : row.Iptc)
            if (ok && use.Tag && use.Write != kReadOnly) ok = iptcSet(I, d, 2, use.Tag, text, use.Write == kAlways);
    }
    // The coded character set: ESC % G, UTF-8.
    if (ok && utf8) ok = iptcSet(I, d, 1, 90, "\x1B%G", true);
    Result result = ok ? Result::Done : Result::NoMemory;
    // Every dataset cleared (records written without the record version,
    // as exiv2 writes them, hold no other): the resource holds none.
    if (result == Result::Done && d->count && (I->iptc_data_save(d, &bytes, &n) < 0 || !bytes))
        result = Result::Unwritable;
    if (!d->count) n = 0;
    if (result == Result::Done) {
        auto* made = static_cast<uint8_t*>(AllocVec(n + kPs3HeaderSize, MEMF_CLEAR));
        if (!made) {
            result = Result::NoMemory;
        } else {
            KX_WritePs3IptcHeader(made, n);
            if (n) memcpy(made + kPs3HeaderSize, bytes, n);
            *out = made;
            *outSize = n + kPs3HeaderSize;
        }
    }
    if (bytes) I->iptc_data_free_buf(d, bytes);
    I->iptc_data_unref(d);
    return result;
}

}  // namespace kxmeta
