// object: KXObject, the base of every format, dump and import module: pad
// paths and settings lookup, the metadata fields and record, the log, and
// the shared part of a format class's Reset. Operations a module does not
// offer answer KXERR_NOTSUPPORTED.
#include "object.h"

#include <cstring>

#include "catalogue.h"
#include "files.h"
#include "gfxbuffer.h"
#include "kxclass.h"
#include "libstate.h"
#include "log.h"
#include "memory.h"

// ---- shared with KXOperator ----
namespace kxbase {

// Builds the settings path as settings directory plus pad name and the archive path as archive
// directory plus pad name, using the class's own directories where it has them and the process's
// otherwise. No separator is added between directory and name. With no pad name both paths stay
// null and the path in use is the empty string.
void MakePadPaths(KXClass* lib, const char* padName, char** settings, char** archive, const char** inUse) {
    *settings = *archive = nullptr;
    if (!padName) {
        *inUse = "";
        return;
    }
    const char* sdir = lib && lib->SettingsDir ? lib->SettingsDir : KX_GetProcessSettingsDir();
    const char* adir = lib && lib->ArchiveSettingsDir ? lib->ArchiveSettingsDir : KX_GetProcessArchiveSettingsDir();
    size_t np = strlen(padName);
    size_t ns = strlen(sdir), na = strlen(adir);
    // Both paths in one block, the archive path behind the settings path:
    // every module builds them, most of them only to find no pad.
    if (char* s = static_cast<char*>(AllocVec(ns + np + 1 + na + np + 1, MEMF_ANY))) {
        memcpy(s, sdir, ns);
        memcpy(s + ns, padName, np + 1);
        char* a = s + ns + np + 1;
        memcpy(a, adir, na);
        memcpy(a + na, padName, np + 1);
        *settings = s;
        *archive = a;
    }
    *inUse = *settings ? *settings : padName;
}

void FreePadPaths(char** settings, char** archive, const char** inUse) {
    // The archive path points inside the settings path's block, so it is never freed on its own.
    FreeVec(*settings);  // the archive path's block too
    *settings = *archive = nullptr;
    *inUse = nullptr;
}

// Leaves an empty list and a cleared node that holds no pad and is not linked into the list.
void InitPadList(List* list, KXPadNode* node) {
    NewList(list);
    node->node = {};
    node->Pad = nullptr;
}

// Reads the pad file at the settings path (else the pad path) over the archive path. On failure it
// returns null, with the list empty and the node unlinked. On success the node takes the pad,
// which may be null, and becomes the list's only entry.
List* LoadOwnPad(KXLog* log, const char* padName, const char* padPath, const char* settingsPath,
                 const char* archivePath, List* list, KXPadNode* node) {
    NewList(list);
    // Named by the module's own pad path, whole; the module keeps it as long
    // as the node is in use.
    node->node.Name = const_cast<char*>(padPath ? padPath : "");
    const char* first = settingsPath ? settingsPath : (padPath ? padPath : "");
    if (log) log->Log(5, "%-16s: Loading from '%s' over '%s'\n", padName, first, archivePath ? archivePath : "");
    KX_ControlPad* pad = nullptr;
    KX_ControlPad* shipped = nullptr;
    if (!KXSUP_LoadPadFile(first, archivePath, &pad, &shipped)) {
        if (log) log->Log(5, "%-16s: Failed.\n", padName);
        return nullptr;
    }
    if (log) log->Log(5, "%-16s: Loaded.\n", padName);
    KXKeySchema schema;
    // Schema checks run only when a pad was read and its schema loads. Notes are written only when
    // there is a log, but the number keys are held in range either way.
    if (pad && schema.Load(first, archivePath)) {
        // What the pad holds that the module does not take as written goes
        // into the log, once a run however many modules read the pad.
        if (log) {
            // The module name is the pad name up to its first dot: "Png.controlpad" gives "Png".
            const std::string module(padName, strcspn(padName, "."));
            for (const std::string& note : schema.PadNotes(module.c_str(), pad, shipped, first, archivePath))
                if (KXSUP_FirstNaming(note)) log->Log(1, "%-16s: %s\n", "Settings", note.c_str());
        }
        schema.HoldInRange(pad);
    }
    node->Pad = pad;
    AddTail(list, &node->node);
    return list;
}

// Frees the node's pad, clears the caller's pointer to the list in use, and re-initialises the
// list instead of unlinking the node.
void FreeOwnPad(List** inUse, List* list, KXPadNode* node) {
    if (node->Pad) KXSUP_FreeControlPad(node->Pad);
    node->Pad = nullptr;
    *inUse = nullptr;
    NewList(list);
}

// A LocalConfig tag makes the caller's list the one in use. A SpecialInfo tag is looked for only
// when an out pointer is given. A tag that is absent leaves its output as it was.
void ReadConfigTags(KXLog* log, const char* padName, const TagItem* tags, List** padList, KXOSpecialInfo** specialInfo) {
    if (log) log->Log(5, "%-16s: Configure...\n", padName);
    if (!tags) return;
    if (TagItem* t = FindTagItem(KXTAG_LocalConfig, tags)) {
        *padList = reinterpret_cast<List*>(t->Data);
        if (log) log->Log(9, "%-16s: LocalConfig SET\n", padName);
    }
    if (!specialInfo) return;
    if (TagItem* t = FindTagItem(KXTAG_SpecialInfo, tags)) {
        *specialInfo = reinterpret_cast<KXOSpecialInfo*>(t->Data);
        if (log) log->Log(9, "%-16s: SpecialInfo SET\n", padName);
    }
}

// A pad found in the list by the pad path's name belongs to that list and *loaded stays null.
// Otherwise a pad read from file is returned and also put in *loaded for the caller to free.
KX_ControlPad* KeyPad(List* padList, const char* padPath, const char* settingsPath, const char* archivePath,
                      KX_ControlPad** loaded) {
    *loaded = nullptr;
    KXPadNode* node = padList && padPath ? KXCP_FindName(padList, padPath) : nullptr;
    if (node) return node->Pad;
    // The order Configure reads in: the settings pad, else the archive pad.
    return KXSUP_LoadModulePad(settingsPath, archivePath, loaded) ? *loaded : nullptr;
}

// The value buffer is emptied first, so a key that is not found leaves an empty string. A found
// value is cut to size-1 characters: with size 4, "abcdef" becomes "abc". A key with no value text
// gives an empty string.
int GetKey(List* padList, const char* padPath, const char* settingsPath, const char* archivePath,
           const char* key, char* value, size_t size) {
    if (value && size) value[0] = 0;
    if (!key) return 0;
    KX_ControlPad* loaded = nullptr;
    KX_ControlPad* pad = KeyPad(padList, padPath, settingsPath, archivePath, &loaded);
    char* v = nullptr;
    int found = pad && KXSUP_FindControlPad(pad, key, &v) ? 1 : 0;
    if (found && value && size) {
        size_t n = v ? strlen(v) : 0;
        if (n > size - 1) n = size - 1;
        if (n) memcpy(value, v, n);
        value[n] = 0;
    }
    // A pad read only for this look-up is freed here, after the value has been copied out of it.
    if (loaded) KXSUP_FreeControlPad(loaded);
    return found;
}

}  // namespace kxbase

// PadName holds a placeholder until ApplyRegistration replaces it, and BaseInit builds the pad
// paths from the name current at that point.
KXObject::KXObject(KXClass* lib) {
    Lib = lib ? lib : _KXClass;
    PadName = "Missing.controlpad";
    BaseInit();
}

// Sets nothing beyond the member initialisers; such a module runs its own initialisation.
KXObject::KXObject() {}

// The qualified FreeConfig inside BaseRelease reaches only the base version, which is why
// overriding classes free their own configuration in their destructors.
KXObject::~KXObject() {
    BaseRelease();
    // A class's own Reset has normally emptied these already.
    if (ReadFile) amClose(ReadFile);
    if (WriteFile) amClose(WriteFile);
    KXSUP_FreeGfxBuffer(LoadedBuffer);
    ReadFile = WriteFile = nullptr;
    LoadedBuffer = nullptr;
}

void KXObject::BaseInit() {
    kxbase::MakePadPaths(Lib, PadName, &PadPathSettings, &PadPathArchive, &PadPath);
    SpecialInfo = nullptr;
    OwnSpecialInfo = {};
    LoadMetaFlag = SaveMetaFlag = 0;
    SubFormatId = 0;
    Anno = Auth = Copy = Name = More1 = More2 = More3 = More4 = nullptr;
    Exif = Iptc = Xmp0 = Xmp1 = nullptr;
    ExifSize = IptcSize = Xmp0Size = Xmp1Size = 0;
    Compression = nullptr;
    Orientation = 0;
    IccName = nullptr;
    IccData = nullptr;
    IccSize = IccType = SRGBIntent = 0;
    AlphaMap8 = nullptr;
    AlphaMap8Owned = 0;
    AlphaMap16 = nullptr;
    AlphaMap16Owned = 0;
    Given = StandIns = 0;
    for (char*& t : GivenTexts) t = nullptr;
    GivenKept = false;
    kxbase::InitPadList(&OwnPadList, &OwnPadNode);
    PadList = nullptr;
    OwnPadDue = false;
    Log = Lib ? Lib->GetLog() : __kxlib_log_global;
}

// The alpha maps are freed only when owned; otherwise they belong to someone else and are only
// forgotten.
void KXObject::BaseRelease() {
    kxbase::FreePadPaths(&PadPathSettings, &PadPathArchive, &PadPath);
    char** texts[] = {&Anno, &Auth, &Copy, &Name, &More1, &More2, &More3, &More4, &Compression, &IccName};
    for (char** t : texts) {
        FreeVec(*t);
        *t = nullptr;
    }
    uint8_t** blocks[] = {&Exif, &Iptc, &Xmp0, &Xmp1, &IccData};
    for (uint8_t** b : blocks) {
        FreeVec(*b);
        *b = nullptr;
    }
    ForgetGiven();
    if (AlphaMap8Owned) FreeVec(AlphaMap8);
    if (AlphaMap16Owned) FreeVec(AlphaMap16);
    AlphaMap8 = nullptr;
    AlphaMap16 = nullptr;
    AlphaMap8Owned = AlphaMap16Owned = 0;
    // The record borrowed the blocks just freed.
    SpecialInfo = nullptr;
    OwnSpecialInfo = {};
    KXObject::FreeConfig();
}

// With GivenKept false again, the next GetSpecialInfo takes fresh copies of the texts.
void KXObject::ForgetGiven() {
    for (char*& t : GivenTexts) {
        FreeVec(t);
        t = nullptr;
    }
    Given = StandIns = 0;
    GivenKept = false;
}

void KXObject::Reset() {
    BaseRelease();
    BaseInit();
}

// Only overwrites the file and buffer pointers, so anything still open or allocated must be closed
// or freed first, as FrameReset does.
void KXObject::InitWorkingFields() {
    ReadFile = WriteFile = nullptr;
    ReadName = SaveName = "";
    SubFormatId = 0;
    SelectedSubFormat = 0;
    IOMode = KXIO_FILE;
    LoadedBuffer = SaveBuffer = nullptr;
    LoadWarning = 0;
    SaveWarning = 0;
    ProgressHook = nullptr;
    ProgressUser = 0;
}

// Any result from KXSUP_GetAlphaMap8 other than KXERR_NOMEMORY, or a null map, leaves AlphaMap8
// null and still reports KXERR_NONE.
uint32_t KXObject::TakeAlphaMap8(const KX_GfxBuffer* image, bool want) {
    if (AlphaMap8 && AlphaMap8Owned) FreeVec(AlphaMap8);
    AlphaMap8 = nullptr;
    AlphaMap8Owned = 0;
    if (!want) return KXERR_NONE;
    uint8_t* map = nullptr;
    int owned = 0;
    const uint32_t err = KXSUP_GetAlphaMap8(image, &map, &owned, 1, 1);
    if (err == KXERR_NOMEMORY) return err;
    if (err == KXERR_NONE && map) {
        AlphaMap8 = map;
        AlphaMap8Owned = owned ? 1 : 0;
    }
    return KXERR_NONE;
}

// The qualified Reset runs only the base part, never an override. InitWorkingFields then nulls the
// closed files so the destructor does not close them again.
void KXObject::FrameReset() {
    KXObject::Reset();
    if (ReadFile) amClose(ReadFile);
    if (WriteFile) amClose(WriteFile);
    KXSUP_FreeGfxBuffer(LoadedBuffer);
    InitWorkingFields();
}

void KXObject::ReportProgress(uint32_t percent) {
    Progress.Percent = percent;
    if (ProgressHook) ProgressHook(&Progress, ProgressUser);
}

// Goes through the virtual Configure, so a class's own Configure sees the list.
void KXObject::SetLocalConfig(List* settings) {
    if (!settings) return;
    TagItem tags[2] = {{KXTAG_LocalConfig, reinterpret_cast<uintptr_t>(settings)}, {TAG_DONE, 0}};
    Configure(tags);
}

void KXObject::Configure(const TagItem* tags) { kxbase::Configure(*this, tags, &SpecialInfo); }

void KXObject::FreeConfig() { kxbase::FreeConfig(*this); }

void KXObject::ReadOwnPad() { kxbase::ReadOwnPad(*this); }

int KXObject::GetKey(const char* key, char* value, size_t size) { return kxbase::GetKey(*this, key, value, size); }

// The value is read into 64 bytes, so text past 63 characters is cut off before the number is
// parsed.
bool KXObject::GetKeyNumber(const char* key, int64_t* value) {
    char text[64];
    return GetKey(key, text, sizeof(text)) == 1 && KXSUP_KeyNumber(text, value);
}

long KXObject::KeyNumber(const char* key, long fallback) {
    int64_t v = 0;
    return GetKeyNumber(key, &v) ? long(v) : fallback;
}

KX_ControlPad* KXObject::KeyPad(KX_ControlPad** loaded) { return kxbase::KeyPad(*this, loaded); }

// Each strncpy into a zeroed array of size-1 keeps the terminating zero. At most 16 subformat
// names and ids are copied, while SubFormatCount is taken as registered.
void KXObject::ApplyRegistration(const char* className) {
    const KXFormatReg* reg = KX_FindFormatReg(className);
    if (!reg) return;
    PadName = reg->PadName;
    Version = 1;
    memset(FormatName, 0, sizeof(FormatName));
    strncpy(FormatName, reg->FormatName, sizeof(FormatName) - 1);
    SubFormatCount = reg->SubFormatCount;
    memset(SubFormatNames, 0, sizeof(SubFormatNames));
    memset(SubFormatIds, 0, sizeof(SubFormatIds));
    for (uint32_t i = 0; i < reg->SubFormatRegistered && i < 16; i++) {
        if (reg->SubFormatNames[i]) strncpy(SubFormatNames[i], reg->SubFormatNames[i], sizeof(SubFormatNames[i]) - 1);
        SubFormatIds[i] = reg->SubFormatIds[i];
    }
    Capabilities = reg->Capabilities;
}

// Returns null unless metadata loading is on. A record already in use, whether set by
// SetSpecialInfo or made by an earlier call, is returned as it is. Otherwise OwnSpecialInfo is
// filled with the object's own pointers, so it stays valid only until BaseRelease frees them.
KXOSpecialInfo* KXObject::GetSpecialInfo() {
    if (!LoadMetaFlag) return nullptr;
    if (SpecialInfo) return SpecialInfo;
    KXOSpecialInfo& r = OwnSpecialInfo;
    r = {};
    r.Version = 1;
    r.SubFormat = SubFormatId;
    r.Anno = Anno;
    r.Auth = Auth;
    r.Copy = Copy;
    r.Name = Name;
    r.More1 = More1;
    r.More2 = More2;
    r.More3 = More3;
    r.More4 = More4;
    r.Exif = Exif;
    r.ExifSize = ExifSize;
    r.Iptc = Iptc;
    r.IptcSize = IptcSize;
    r.Xmp0 = Xmp0;
    r.Xmp0Size = Xmp0Size;
    r.Xmp1 = Xmp1;
    r.Xmp1Size = Xmp1Size;
    r.IccName = IccName;
    r.IccData = IccData;
    r.IccSize = IccSize;
    r.IccType = IccType;
    r.SRGBIntent = SRGBIntent;
    r.Compression = Compression;
    r.Orientation = Orientation;
    // The texts as the reader gave them, in copies of their own: the
    // record's texts may be replaced, the memory stays.
    if (!GivenKept) {
        char* const texts[4] = {Anno, Auth, Copy, Name};
        for (char*& t : GivenTexts) {
            FreeVec(t);
            t = nullptr;
        }
        Given = 1;
        // No memory: the record goes without it.
        for (int i = 0; i < 4 && Given; ++i)
            if (texts[i] && !(GivenTexts[i] = AllocTextCopy(texts[i]))) Given = 0;
    }
    r.Given = Given;
    r.StandIns = Given ? StandIns : 0;
    for (int i = 0; i < 4; ++i) r.GivenTexts[i] = Given ? GivenTexts[i] : nullptr;
    SpecialInfo = &r;
    return SpecialInfo;
}

// Ignored unless metadata saving is on.
void KXObject::SetSpecialInfo(KXOSpecialInfo* info) {
    if (SaveMetaFlag) SpecialInfo = info;
}

void KXObject::SetLoadMeta(uint32_t flag) { LoadMetaFlag = flag; }
void KXObject::SetSaveMeta(uint32_t flag) { SaveMetaFlag = flag; }
void KXObject::SetLog(KXLog* log) { Log = log ? log : __kxlib_log_global; }

// Base answers for operations a module does not override.
uint32_t KXObject::Save() { return KXERR_NOTSUPPORTED; }
uint32_t KXObject::SetIOMode(int32_t) { return KXERR_NOTSUPPORTED; }
uint32_t KXObject::SetSubFormat(uint32_t) { return KXERR_NOTSUPPORTED; }
uint32_t KXObject::SetSaveName(const char*) { return KXERR_NOTSUPPORTED; }
uint32_t KXObject::SetReadName(const char*) { return KXERR_NOTSUPPORTED; }
uint32_t KXObject::CheckFile(FILE*, const char*, int32_t) { return KXERR_NOTSUPPORTED; }
uint32_t KXObject::Load() { return KXERR_NOTSUPPORTED; }
uint32_t KXObject::GetGfxBuffer(KX_GfxBuffer**) { return KXERR_NOTSUPPORTED; }
uint32_t KXObject::SetGfxBuffer(KX_GfxBuffer*) { return KXERR_NOTSUPPORTED; }
uint32_t KXObject::DetachGfxBuffer(KX_GfxBuffer**) { return KXERR_NOTSUPPORTED; }
uint32_t KXObject::GetExtension(char*) { return KXERR_NOTSUPPORTED; }
uint32_t KXObject::SetProgress(KXProgressHook, uintptr_t) { return KXERR_NOTSUPPORTED; }
