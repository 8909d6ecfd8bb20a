// meta/iptc_access: IPTC look-ups on libiptcdata (see iptc_access.h).
// libiptcdata is called through the table of sharedlibs, which opens it on
// first use: without it the openers fail with their usual codes.
#include "core/meta/iptc_access.h"

#include <libiptcdata/iptc-jpeg.h>
#include <libiptcdata/iptc-mem.h>

#include <cstring>

#include "core/log.h"
#include "core/memory.h"
#include "core/meta/internal.h"
#include "core/meta/photoshop.h"
#include "core/sharedlibs.h"

using namespace kxmeta;

void IPTC_LogFunc(IptcLog*, IptcLogCode, const char* domain, const char* format, va_list args, void* data) {
    bridgeLog(domain, format, args, data);
}

namespace {

// Attaches the log bridge when the library log is open.
void attachIptcLog(const KXIptcData* I, IptcHandle* h, const char* who) {
    if (!__kxlib_log_global) return;
    // libiptcdata's log never releases the memory manager it was made with:
    // every log shares one, made once and kept for the life of the process.
    static IptcMem* const sharedMem = I->iptc_mem_new_default();
    h->Log = sharedMem ? I->iptc_log_new_mem(sharedMem) : nullptr;
    if (!h->Log) {
        log5("%-16s: Logging disabled\n", who);
        return;
    }
    I->iptc_log_set_func(h->Log, IPTC_LogFunc, nullptr);
    I->iptc_data_log(h->Data, h->Log);
    log5("%-16s: Logging enabled\n", who);
}

IptcHandle* finishIptc(IptcHandle* h, uint32_t err, uint32_t* error, const char* who) {
    return finishOpen(h, err, error, who, IPTC_Close);
}

}  // namespace

IptcHandle* IPTC_Open(const char* path, uint32_t* error) {
    const char* who = "IPTC_Open";
    if (error) *error = 0;
    auto* h = static_cast<IptcHandle*>(AllocVecNamed(sizeof(IptcHandle), MEMF_CLEAR, 0, kIptcTag));
    if (!h) return finishIptc(nullptr, 2, error, who);
    log5("%-16s: Reading data from file\n", who);
    const KXIptcData* I = path ? KX_IptcData(kIptcTag) : nullptr;
    h->Data = I ? I->iptc_data_new_from_jpeg(path) : nullptr;
    if (!h->Data) return finishIptc(h, 1, error, who);
    log5("%-16s: Done. (P: %016llx)\n", who, addressOf(h->Data));
    attachIptcLog(I, h, who);
    h->Valid = 1;
    return finishIptc(h, 0, error, who);
}

IptcHandle* IPTC_OpenBuf(const uint8_t* buffer, uint32_t size, uint32_t* error) {
    const char* who = "IPTC_OpenBuf";
    if (error) *error = 0;
    log5("%-16s: %016llx (S: %08ld)\n", who, addressOf(buffer), (long)size);
    auto* h = static_cast<IptcHandle*>(AllocVecNamed(sizeof(IptcHandle), MEMF_CLEAR, 0, kIptcTag));
    if (!h) return finishIptc(nullptr, 2, error, who);
    log5("IPTC_OpenBuf    : Reading data from buffer\n");
    // A block shorter than its Photoshop header holds no resource at all.
    if (!buffer || size < kPs3HeaderSize) return finishIptc(h, 4, error, who);
    const KXIptcData* I = KX_IptcData(kIptcTag);
    if (!I) return finishIptc(h, 4, error, who);
    // The one walk of the resources that the writers take the records by too.
    const uint8_t* records = nullptr;
    uint32_t length = 0;
    h->Offset = KX_MetaIptcRecords(buffer, size, &records, &length) ? (int32_t)(records - buffer) : -1;
    h->Length = length;
    if (h->Offset > 0 && h->Length >= 1) h->Data = I->iptc_data_new_from_data(records, h->Length);
    if (!h->Data) return finishIptc(h, 4, error, who);
    log5("%-16s: Done. (P: %016llx)\n", who, addressOf(h->Data));
    attachIptcLog(I, h, who);
    h->Valid = 1;
    return finishIptc(h, 0, error, who);
}

void IPTC_Close(IptcHandle* handle) {
    if (!handle) return;
    // A handle holds libiptcdata objects only once the library was loaded.
    if (const KXIptcData* I = handle->Data || handle->Log ? KX_IptcData(kIptcTag) : nullptr) {
        // libiptcdata's data does not release the log it was given when it
        // is freed itself: take the log back first, which drops the data's
        // reference.
        if (handle->Data && handle->Log) I->iptc_data_log(handle->Data, nullptr);
        if (handle->Data) I->iptc_data_unref(handle->Data);
        if (handle->Log) I->iptc_log_unref(handle->Log);
    }
    memset(handle, 0, sizeof(*handle));
    FreeVecNamed(handle, kIptcTag);
}

uint32_t IPTC_FindTag(IptcHandle* handle, uint32_t record, uint32_t dataset, uint32_t index, char* buffer,
                      uint32_t length) {
    if (!handle || !buffer) return 3;
    if (!length) return 7;
    buffer[0] = 0;
    if (!handle->Data) return 4;
    const KXIptcData* I = KX_IptcData(kIptcTag);
    if (!I) return 4;
    IptcDataSet* hit = nullptr;
    uint32_t found = 0;
    uint32_t result = 0;
    for (uint32_t i = 0; i <= index; ++i) {
        IptcDataSet* next = I->iptc_data_get_next_dataset(handle->Data, hit, (IptcRecord)record, (IptcTag)dataset);
        if (hit) I->iptc_dataset_unref(hit);
        hit = next;
        if (!hit) break;
        ++found;
        buffer[0] = 0;
        if (!I->iptc_dataset_get_as_str(hit, buffer, length)) {
            result = 7;
            break;
        }
    }
    if (hit) I->iptc_dataset_unref(hit);
    if (result) return result;
    if (found < index + 1) {
        buffer[0] = 0;
        return 5;
    }
    buffer[length - 1] = 0;
    bufferToUtf8(buffer, length);
    return buffer[0] ? 0 : 6;
}
