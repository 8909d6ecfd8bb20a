// kxbridge: the bridge functions and their shared state (see kxbridge.h).
#include "kxbridge.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/extrun.h"

KXOperator** kxpAction = nullptr;
KXObject** kxoRead = nullptr;
KXObject** kxoWrite = nullptr;
KXObject** kxoDevRead = nullptr;
KXObject** kxoDevWrite = nullptr;

// The reader of the current image: a table entry or a device, reset at the next read reset; when
// it equals ownReader it is deleted instead.
KXObject* objr = nullptr;
// A reader object of the bridge's own (KX_AdoptReader), deleted at the next
// read reset instead of being reset.
static KXObject* ownReader = nullptr;
// objw is the writer chosen by KX_SetSaveFormat; oper is an operator whose result KX_GetGfxBuffer
// has not fetched yet; kx_handle is the reader's image and kx_handle2 a replacement that takes
// precedence over it; kxi_copy is the editable metadata copy, owned here; no_meta hides all
// metadata until the next load.
KXObject* objw = nullptr;
KXOperator* oper = nullptr;
KX_GfxBuffer* kx_handle = nullptr;
KX_GfxBuffer* kx_handle2 = nullptr;
KXOSpecialInfo* kxi_copy = nullptr;
bool no_meta = false;
uint32_t save_subformat = 0;

// Written by MyProgress from the library's progress callback and read by a poller: a value of
// 0..100, and 1 while work runs or 2 once it reports 100.
std::atomic<int32_t> kx_value_progress{0};
std::atomic<int32_t> kx_update_progress{0};

// Images held for a running command (one entry per hold).
static std::vector<KX_GfxBuffer*> heldImages;

// Linear search; an image held twice appears twice, so one release leaves it held.
static bool isHeld(const KX_GfxBuffer* image) {
    return std::find(heldImages.begin(), heldImages.end(), image) != heldImages.end();
}

// A replacement image the bridge lets go: freed unless a command holds it.
static void letGo(KX_GfxBuffer* image) {
    if (!isHeld(image)) KXSUP_FreeGfxBuffer(image);
}

// A null library clears all five tables, so later lookups find nothing instead of using stale
// pointers.
void KX_SetTables(KXClass* lib) {
    kxpAction = lib ? lib->GetOperators() : nullptr;
    kxoRead = lib ? lib->GetObjects(0) : nullptr;
    kxoWrite = lib ? lib->GetObjects(1) : nullptr;
    kxoDevRead = lib ? lib->GetObjects(2) : nullptr;
    kxoDevWrite = lib ? lib->GetObjects(3) : nullptr;
}

// A null table gives 0; a full table without a terminator stops at 256.
int KX_TableLength(KXObject** table) {
    int n = 0;
    while (table && n < 256 && table[n]) n++;
    return n;
}

int KX_TableLength(KXOperator** table) {
    int n = 0;
    while (table && n < 256 && table[n]) n++;
    return n;
}

// ---- image functions -------------------------------------------------------------

KXObject* KX_CheckFileType(const char* name) {
    // The first reader whose CheckFile answers 1 wins, so table order decides between readers that
    // both claim a file; the file is closed before returning, and an unopenable file gives null
    // like an unknown one.
    if (!name || !kxoRead) return nullptr;
    FILE* f = amOpen(name, "rb");
    if (!f) return nullptr;
    KXObject* found = nullptr;
    // Each reader positions the file itself.
    for (int i = 0; i < 256 && kxoRead[i] && !found; i++)
        if (kxoRead[i]->CheckFile(f, name, 1) == 1) found = kxoRead[i];
    amClose(f);
    return found;
}

// A throw-away object made from the "kxoGS" registration does the test. The pad path is a strdup
// copy the caller must free; it stays null when the registration or object is missing, and the
// answer is then 0.
int KX_CheckPS(const char* name, char** padPath) {
    if (padPath) *padPath = nullptr;
    const KXFormatReg* reg = KX_FindFormatReg("kxoGS");
    if (!reg) return 0;
    KXObject* ps = KX_NewObject(_KXClass, *reg);
    if (!ps) return 0;
    if (padPath && ps->PadPath) *padPath = strdup(ps->PadPath);
    int answer = 0;
    if (name) {
        if (FILE* f = amOpen(name, "rb")) {
            answer = ps->CheckFile(f, name, 1) == 1 ? 1 : 0;
            amClose(f);
        }
    }
    delete ps;
    return answer;
}

namespace {
// Shared tail of the loads: kx_handle is set only when every step succeeded; on an error objr
// stays set and the image stays null.
uint32_t loadWith(uint32_t loadMeta, const char* name) {
    no_meta = false;
    objr->SetLoadMeta(loadMeta);
    objr->SetProgress(MyProgress, 0);
    if (name) {
        if (uint32_t e = objr->SetReadName(name)) return e;
    }
    if (uint32_t e = objr->Load()) return e;
    KX_GfxBuffer* image = nullptr;
    if (uint32_t e = objr->GetGfxBuffer(&image)) return e;
    kx_handle = image;
    return KXERR_NONE;
}
}  // namespace

// The reset comes first, so the previous image, replacement and metadata copy are gone even when
// no reader accepts the file.
uint32_t KX_Load(const char* name, uint32_t loadMeta) {
    KX_ResetHandle(1, 1, 1);
    objr = KX_CheckFileType(name);
    if (!objr) return KXERR_UNKNOWNFORMAT;
    return loadWith(loadMeta, name);
}

// Reads into a fresh object made from the registration whose Reader index is the accepted reader's
// table position, so the shared table reader and the current image are untouched. On any failure
// that object is deleted and *reader stays null; on success the caller owns it.
uint32_t KX_ReadWithOwnReader(const char* name, uint32_t loadMeta, KXObject** reader) {
    if (!reader) return KXERR_INTERNALACCESS;
    *reader = nullptr;
    KXObject* found = KX_CheckFileType(name);
    if (!found) return KXERR_UNKNOWNFORMAT;
    int index = 0;
    while (kxoRead[index] != found) index++;
    uint32_t count = 0;
    const KXFormatReg* regs = KX_FormatRegs(&count);
    KXObject* own = nullptr;
    for (uint32_t i = 0; regs && i < count && !own; i++)
        if (regs[i].Reader == index) own = KX_NewObject(found->Lib, regs[i]);
    if (!own) return KXERR_NOMEMORY;
    own->SetLoadMeta(loadMeta);
    own->SetProgress(MyProgress, 0);
    KX_GfxBuffer* image = nullptr;
    uint32_t e = own->SetReadName(name);
    if (!e) e = own->Load();
    if (!e) e = own->GetGfxBuffer(&image);
    if (!e && !image) e = KXERR_NOVIEWABLEDATA;
    if (e) {
        delete own;
        return e;
    }
    *reader = own;
    return KXERR_NONE;
}

// The reset deletes any earlier own reader; from here the bridge owns reader and deletes it at the
// next read reset instead of calling Reset.
void KX_AdoptReader(KXObject* reader) {
    KX_ResetHandle(1, 1, 1);
    if (!reader) return;
    KX_GfxBuffer* image = nullptr;
    reader->GetGfxBuffer(&image);
    objr = ownReader = reader;
    kx_handle = image;
    no_meta = false;
}

// Device settings are passed as the pad list before the IO mode is set; loadWith then loads with
// no file name.
uint32_t KX_LoadDevice(KXObject* device, KXConfig* settings, uint32_t loadMeta) {
    KX_ResetHandle(1, 1, 1);
    objr = device;
    if (!objr) return KXERR_UNKNOWNFORMAT;
    if (settings) objr->SetLocalConfig(settings->GetPadList());
    no_meta = false;
    objr->SetLoadMeta(loadMeta);
    objr->SetProgress(MyProgress, 0);
    if (uint32_t e = objr->SetIOMode(KXIO_DEVICE)) return e;
    return loadWith(loadMeta, nullptr);
}

// Numbers past the table's end give null, which KX_Save turns into KXERR_NOVIEWABLEDATA.
KXObject* KX_GetSaveFormat(uint32_t number) {
    if (number >= static_cast<uint32_t>(KX_TableLength(kxoWrite))) return nullptr;
    return kxoWrite[number];
}

// The subtype is stored even when no writer exists; KX_Save sets it again after resetting the
// writer.
void KX_SetSaveFormat(uint32_t number, uint32_t subFormat) {
    objw = KX_GetSaveFormat(number);
    if (objw) objw->SetSubFormat(subFormat);
    save_subformat = subFormat;
}

// Saves whatever KX_GetGfxBuffer returns, so a pending operator result is fetched first. The
// record is handed over only when saveMeta is set; *warning is filled only after a successful
// save.
uint32_t KX_Save(const char* name, uint32_t saveMeta, KXOSpecialInfo* record, KXConfig* writerSettings,
                 uint32_t* warning) {
    if (warning) *warning = 0;
    KX_ResetHandle(0, 1, 0);
    // Any current image can be saved: one that came from outside (the
    // platform decoder, the clipboard) has no reader of its own.
    KX_GfxBuffer* image = KX_GetGfxBuffer();
    if (!image || !objw) return KXERR_NOVIEWABLEDATA;
    if (writerSettings) objw->SetLocalConfig(writerSettings->GetPadList());
    objw->SetSaveMeta(saveMeta);
    if (saveMeta) objw->SetSpecialInfo(record);
    objw->SetProgress(MyProgress, 0);
    uint32_t result = objw->SetSaveName(name);
    if (!result) {
        objw->SetSubFormat(save_subformat);
        result = objw->SetGfxBuffer(image);
        if (!result) result = objw->Save();
        if (!result && warning) *warning = objw->SaveWarning;
    }
    // The list belongs to the caller: take it back before the writer's reset.
    if (writerSettings) objw->FreeConfig();
    KX_ResetHandle(0, 1, 0);
    return result;
}

// Writes the 8-bit alpha map as a one-plane grey picture with an identity palette: entry i is
// (i,i,i), so alpha 128 shows as grey 128. A picture without such a map gives 0xFFFFFFFF.
uint32_t KX_SaveAlpha(const char* name) {
    KX_ResetHandle(0, 1, 0);
    KX_GfxBuffer* image = KX_GetGfxBuffer();
    if (!image || !objw) return KXERR_NOVIEWABLEDATA;
    objw->SetProgress(MyProgress, 0);
    uint32_t result = objw->SetSaveName(name);
    if (!result) {
        if (KXSUP_AlphaHolds(image) != KXALPHA_CHANNEL8 || !image->AlphaData) {
            result = 0xFFFFFFFFu;
        } else {
            auto* grey = static_cast<KX_GfxBuffer*>(AllocVec(sizeof(KX_GfxBuffer), MEMF_CLEAR));
            if (!grey) {
                result = KXERR_NOMEMORY;
            } else {
                grey->Version = 1;
                grey->Type = ONEPLANE;
                grey->PixelBits = 8;
                grey->ViewMode = 0;
                grey->Width = image->Width;
                grey->Height = image->Height;
                grey->ColorDepth = 8;
                for (int i = 0; i < 256; i++) grey->Palette[i * 3] = grey->Palette[i * 3 + 1] = grey->Palette[i * 3 + 2] = static_cast<uint8_t>(i);
                grey->Data = KXSUP_AlphaBytes(image);  // lent, not copied
                // One byte per pixel: a 640x480 map is 307200 bytes.
                grey->BufferSize = image->Width * image->Height;
                objw->SetSubFormat(save_subformat);
                result = objw->SetGfxBuffer(grey);
                if (!result) result = objw->Save();
                // The writer forgets the record at its reset below; free only the record.
                KX_ResetHandle(0, 1, 0);
                // Only the struct is freed; its Data belongs to the source image.
                FreeVec(grey);
                return result;
            }
        }
    }
    KX_ResetHandle(0, 1, 0);
    return result;
}

// A pending operator result is detached once and becomes the replacement, letting go of the
// previous one unless held. If detaching fails, oper stays set and the next call tries again.
KX_GfxBuffer* KX_GetGfxBuffer() {
    if (oper) {
        KX_GfxBuffer* result = nullptr;
        if (oper->DetachResult(&result) == KXERR_NONE && result) {
            letGo(kx_handle2);
            kx_handle2 = result;
            oper = nullptr;
        }
    }
    return kx_handle2 ? kx_handle2 : kx_handle;
}

// Passing the current replacement keeps it alive; clearing oper stops a later fetch from replacing
// this image with an older operator's result.
void KX_SetGfxBuffer(KX_GfxBuffer* image) {
    if (kx_handle2 != image) letGo(kx_handle2);
    kx_handle2 = image;
    oper = nullptr;
}

void KX_HoldGfxBuffer(KX_GfxBuffer* image) {
    if (image) heldImages.push_back(image);
}

// Releasing an image that is not held does nothing; otherwise one hold goes, and the image is
// freed only when no other hold remains and it is not the current replacement.
void KX_ReleaseGfxBuffer(KX_GfxBuffer* image) {
    auto it = std::find(heldImages.begin(), heldImages.end(), image);
    if (it == heldImages.end()) return;
    heldImages.erase(it);
    if (image != kx_handle2) letGo(image);
}

// Each flag selects one part: read drops the reader, both images and the metadata copy; write only
// resets the writer; op resets the operator and forgets it.
void KX_ResetHandle(uint32_t read, uint32_t write, uint32_t op) {
    if (read) {
        if (objr && objr == ownReader) delete objr;
        else if (objr) objr->Reset();
        objr = ownReader = nullptr;
        letGo(kx_handle2);
        kx_handle = kx_handle2 = nullptr;
        KX_FreeMetaData(kxi_copy);
        kxi_copy = nullptr;
    }
    if (write && objw) objw->Reset();
    if (op && oper) {
        oper->Reset();
        oper = nullptr;
    }
}

// ---- metadata ---------------------------------------------------------------------

KXOSpecialInfo* KX_GetMetaData() { return KX_GetMetaDataCheck(1); }

// Nothing while no reader is current or metadata is stripped; the copy wins over the reader's
// record. With check set, a record whose every field is zero counts as none.
KXOSpecialInfo* KX_GetMetaDataCheck(uint32_t check) {
    if (!objr || no_meta) return nullptr;
    KXOSpecialInfo* r = kxi_copy ? kxi_copy : objr->GetSpecialInfo();
    if (!r || !check) return r;
    bool any = r->Anno || r->Auth || r->Copy || r->Name || r->More1 || r->More2 || r->More3 || r->More4 || r->Exif ||
               r->Iptc || r->Xmp0 || r->Xmp1 || r->ExifSize || r->IptcSize || r->Xmp0Size || r->Xmp1Size || r->IccName ||
               r->IccData || r->IccSize || r->IccType || r->SRGBIntent || r->Compression || r->Orientation;
    return any ? r : nullptr;
}

uint32_t KX_IsUnlinkedMetaData() { return kxi_copy ? 1 : 0; }

// Takes ownership of record; the old copy is freed unless it is the same pointer.
void KX_SetMetaDataCopy(KXOSpecialInfo* record) {
    if (record != kxi_copy) KX_FreeMetaData(kxi_copy);
    kxi_copy = record;
}

// KXERR_EOF when no non-empty record exists; an existing copy is kept rather than cloned again.
uint32_t KX_UnLinkMetaData() {
    KXOSpecialInfo* r = KX_GetMetaData();
    if (!r) return KXERR_EOF;
    if (kxi_copy) return KXERR_NONE;
    return KX_CloneMetaData(r, &kxi_copy);
}

// An existing copy is kept. The new empty record is only returned by KX_GetMetaData while a reader
// is current, not stripped, and some field has been set.
uint32_t KX_CreateMetaData() {
    if (kxi_copy) return KXERR_NONE;
    auto* r = static_cast<KXOSpecialInfo*>(AllocVec(sizeof(KXOSpecialInfo), MEMF_CLEAR));
    if (!r) return KXERR_NOMEMORY;
    r->Version = 1;
    r->Unlinked = 1;
    kxi_copy = r;
    return KXERR_NONE;
}

namespace {
// A null source counts as success and leaves the zeroed target null.
bool copyText(const char* from, char** to) {
    if (!from) return true;
    *to = AllocTextCopy(from);
    return *to != nullptr;
}

// A null block or zero size succeeds without copying.
bool copyBlock(const uint8_t* from, uint32_t size, uint8_t** to) {
    if (!from || !size) return true;
    *to = static_cast<uint8_t*>(AllocVec(size, MEMF_ANY));
    if (!*to) return false;
    memcpy(*to, from, size);
    return true;
}
}  // namespace

// Deep copy marked Unlinked; a partly made copy is freed on any allocation failure and *copy stays
// null.
uint32_t KX_CloneMetaData(const KXOSpecialInfo* r, KXOSpecialInfo** copy) {
    if (!copy) return KXERR_INTERNALACCESS;
    *copy = nullptr;
    if (!r) return KXERR_INTERNALACCESS;
    auto* c = static_cast<KXOSpecialInfo*>(AllocVec(sizeof(KXOSpecialInfo), MEMF_CLEAR));
    if (!c) return KXERR_NOMEMORY;
    c->Version = r->Version;
    c->SubFormat = r->SubFormat;
    c->Unlinked = 1;
    bool ok = copyText(r->Anno, &c->Anno) && copyText(r->Auth, &c->Auth) && copyText(r->Copy, &c->Copy) &&
              copyText(r->Name, &c->Name) && copyText(r->More1, &c->More1) && copyText(r->More2, &c->More2) &&
              copyText(r->More3, &c->More3) && copyText(r->More4, &c->More4) && copyText(r->IccName, &c->IccName) &&
              copyText(r->Compression, &c->Compression) && copyBlock(r->Exif, r->ExifSize, &c->Exif) &&
              copyBlock(r->Iptc, r->IptcSize, &c->Iptc) && copyBlock(r->Xmp0, r->Xmp0Size, &c->Xmp0) &&
              copyBlock(r->Xmp1, r->Xmp1Size, &c->Xmp1) && copyBlock(r->IccData, r->IccSize, &c->IccData);
    // The memory of what the reader gave goes along: the copy's texts are
    // edited against it.
    for (int i = 0; i < 4 && ok && r->Given; ++i) ok = copyText(r->GivenTexts[i], &c->GivenTexts[i]);
    if (!ok) {
        KX_FreeMetaData(c);
        return KXERR_NOMEMORY;
    }
    // A size without its block is not carried over: the copy never claims
    // bytes it does not hold.
    c->ExifSize = c->Exif ? r->ExifSize : 0;
    c->IptcSize = c->Iptc ? r->IptcSize : 0;
    c->Xmp0Size = c->Xmp0 ? r->Xmp0Size : 0;
    c->Xmp1Size = c->Xmp1 ? r->Xmp1Size : 0;
    c->IccSize = c->IccData ? r->IccSize : 0;
    c->IccType = r->IccType;
    c->SRGBIntent = r->SRGBIntent;
    c->Orientation = r->Orientation;
    c->Given = r->Given ? 1 : 0;
    c->StandIns = r->Given ? r->StandIns : 0;
    *copy = c;
    return KXERR_NONE;
}

// Frees every text and block, then zeroes the record before freeing it; null is ignored.
void KX_FreeMetaData(KXOSpecialInfo* r) {
    if (!r) return;
    for (char* t : {r->Anno, r->Auth, r->Copy, r->Name, r->More1, r->More2, r->More3, r->More4, r->IccName, r->Compression})
        FreeVec(t);
    for (uint8_t* b : {r->Exif, r->Iptc, r->Xmp0, r->Xmp1, r->IccData}) FreeVec(b);
    for (char* t : r->GivenTexts) FreeVec(t);
    *r = {};
    FreeVec(r);
}

// Only sets the flag; the record stays and reappears after the next load, adopt or device read
// clears the flag.
void KX_StripMetaData() { no_meta = true; }

// ---- services -----------------------------------------------------------------------

void MyProgress(KXProgress* progress, uintptr_t) {
    // 150 is published as 99; exactly 100 gives value 100 and update flag 2.
    if (!progress) return;
    uint32_t p = progress->Percent;
    // The poller may read at any moment: publish only values of 0..100.
    kx_value_progress.store(p > 100 ? 99 : static_cast<int32_t>(p));
    kx_update_progress.store(p == 100 ? 2 : 1);
}

namespace {
// Per thread, so each thread reads the exit code of its own last run; -1 before any.
thread_local int lastExit = -1;

// The exit code is not examined here: callers check the files the program
// made, and those that trust its code ask KX_LastExitCode.
uint32_t runProgram(const char* program, const char* workDir, const char* const* args, const char* outputFile) {
    return KX_SpawnExternalStatus(program, workDir, args, outputFile, &lastExit);
}
}  // namespace

int KX_LastExitCode() { return lastExit; }

uint32_t _system(const char* program, const char* workDir, const char* const* args) {
    return runProgram(program, workDir, args, nullptr);
}

// Output capture needs a file: a null or empty name gives KXERR_EXTERNALTOOL without running
// anything.
uint32_t _system_stdout(const char* program, const char* workDir, const char* const* args, const char* outputFile) {
    if (!outputFile || !*outputFile) return KXERR_EXTERNALTOOL;
    return runProgram(program, workDir, args, outputFile);
}

// Routes the library's program runs through runProgram, so KX_LastExitCode also reports them.
void KX_InstallRunner() { KX_SetExternalRunner(runProgram); }
