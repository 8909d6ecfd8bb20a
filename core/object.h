// object: KXObject, the base class of every format, dump and import module,
// the metadata record KXOSpecialInfo and its Photoshop IPTC header.
//
// Every module class that overrides Reset must also declare a destructor
// that runs its own Reset and then FreeConfig (a base destructor cannot
// reach the override):   ~kxoXYZ() override { kxoXYZ::Reset(); FreeConfig(); }
#pragma once

#include <cstdio>
#include <cstring>

#include "controlpad.h"
#include "kxtypes.h"

struct KXOSpecialInfo {
    uint32_t Version;
    uint32_t Unlinked;
    uint32_t SubFormat;
    char* Anno;
    char* Auth;
    char* Copy;
    char* Name;
    char* More1;
    char* More2;
    char* More3;
    char* More4;
    uint8_t* Exif;
    uint8_t* Iptc;
    uint8_t* Xmp0;
    uint8_t* Xmp1;
    uint32_t ExifSize;
    uint32_t IptcSize;
    uint32_t Xmp0Size;
    uint32_t Xmp1Size;
    char* IccName;
    uint8_t* IccData;
    uint32_t IccSize;
    uint32_t IccType;  // 0 embedded or none, 1 sRGB declared, 3 generated
    uint32_t SRGBIntent;
    char* Compression;
    uint32_t Orientation;
    // What the reader gave, so that a writer tells the user's edits from it
    // (KX_MetaTextsEdited). With Given 1, GivenTexts holds Anno, Auth, Copy
    // and Name as loaded (null: none) and StandIns the bits (1 << index, by
    // KXMETATEXT_ index) of those that stand in for a text the file lacks
    // (the camera model or the program's name as the author), which no
    // writer writes as that text. Given 0, a record made by hand: a text
    // counts as edited where it differs from what the blocks give.
    uint32_t Given;
    uint32_t StandIns;
    char* GivenTexts[4];
};

// KXObject::SaveWarning, bits: a text was cut to what its block holds;
// the EXIF thumbnail was left out to make room for the texts.
inline constexpr uint32_t KXSAVEWARN_TEXTS = 1;
inline constexpr uint32_t KXSAVEWARN_THUMBNAIL = 2;

// The 6 bytes in front of the TIFF header of an EXIF block.
inline constexpr uint8_t KX_ExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};

// The 26 bytes in front of the IPTC records.
struct Ps3IptcHeader {
    char Photoshop[14];     // "Photoshop 3.0\0"
    char Bim[4];            // "8BIM"
    uint8_t ResourceId[2];  // 0x04 0x04
    uint8_t Name[2];        // 0 0
    uint8_t Length[4];      // big-endian
};
static_assert(sizeof(Ps3IptcHeader) == 26, "IPTC header is 26 bytes");

// Writes the header for length bytes of IPTC records to out (26 bytes).
inline void KX_WritePs3IptcHeader(void* out, uint32_t length) {
    Ps3IptcHeader h = {};
    memcpy(h.Photoshop, "Photoshop 3.0", 14);
    memcpy(h.Bim, "8BIM", 4);
    h.ResourceId[0] = h.ResourceId[1] = 0x04;
    for (int i = 0; i < 4; ++i) h.Length[i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    memcpy(out, &h, sizeof(h));
}

class KXObject {
public:
    explicit KXObject(KXClass* lib);  // null: _KXClass
    KXObject();                       // modules initialise everything themselves
    virtual ~KXObject();

    virtual void Reset();
    virtual void SetLocalConfig(List* settings);
    virtual void Configure(const TagItem* tags);
    virtual void FreeConfig();
    virtual KXOSpecialInfo* GetSpecialInfo();
    virtual void SetSpecialInfo(KXOSpecialInfo* info);
    virtual void SetLoadMeta(uint32_t flag);
    virtual void SetSaveMeta(uint32_t flag);
    virtual void SetLog(KXLog* log);
    virtual uint32_t Save();
    virtual uint32_t SetIOMode(int32_t mode);
    virtual uint32_t SetSubFormat(uint32_t index);
    virtual uint32_t SetSaveName(const char* path);
    virtual uint32_t SetReadName(const char* path);
    virtual uint32_t CheckFile(FILE* file, const char* name, int32_t mode);
    virtual uint32_t Load();
    virtual uint32_t GetGfxBuffer(KX_GfxBuffer** buffer);
    virtual uint32_t SetGfxBuffer(KX_GfxBuffer* buffer);
    virtual uint32_t DetachGfxBuffer(KX_GfxBuffer** buffer);
    virtual uint32_t GetExtension(char* buffer);
    virtual uint32_t SetProgress(KXProgressHook hook, uintptr_t user);

    // Copies the registration of the catalogue entry with this class name
    // (pad name, version 1, format name, subtypes, capability word).
    void ApplyRegistration(const char* className);

    // Finds a key in the module's settings: the pad of the settings list in
    // use named by PadPath, else the settings pad file read for this one
    // look-up (the archive's when the user has none; a pad file's number
    // keys held in their schema's range). The key by the rule of key names
    // (its own spelling, else any ASCII case). Returns 1 and copies the
    // value (at most size-1 characters, empty for a key without "=") when
    // found.
    int GetKey(const char* key, char* value, size_t size);
    // The whole number a number key holds (KXSUP_KeyNumber); false, with
    // *value as it was, for a key that is missing or holds no whole number.
    bool GetKeyNumber(const char* key, int64_t* value);
    // The same, fallback for a key that is missing or holds no whole number.
    long KeyNumber(const char* key, long fallback);
    // The pad GetKey reads from, for readers with their own rules
    // (presence switches). A pad read from a file is also put in
    // *loaded; the caller frees it with KXSUP_FreeControlPad.
    KX_ControlPad* KeyPad(KX_ControlPad** loaded);
    // Drops the memory of what the reader gave (a new load makes its own).
    void ForgetGiven();

    // ---- registration and configuration ----
    const char* PadName = "Missing.controlpad";
    List* PadList = nullptr;
    char* PadPathSettings = nullptr;  // owned
    char* PadPathArchive = nullptr;   // in PadPathSettings's block
    List OwnPadList = {};
    KXPadNode OwnPadNode = {};
    // The own pad is due at the first key look-up (kxbase::Configure).
    bool OwnPadDue = false;
    void ReadOwnPad();
    uint32_t LoadMetaFlag = 0;
    uint32_t SaveMetaFlag = 0;
    const char* PadPath = nullptr;  // settings pad path, or the bare pad name
    uint32_t Version = 1;
    char FormatName[32] = {};
    uint32_t SubFormatCount = 0;
    // 16 characters and the terminating zero per slot.
    char SubFormatNames[16][17] = {};
    uint32_t SubFormatIds[16] = {};
    uint32_t Capabilities = 0;
    KXLog* Log = nullptr;
    KXClass* Lib = nullptr;
    KXOSpecialInfo* SpecialInfo = nullptr;  // record in use
    KXOSpecialInfo OwnSpecialInfo = {};

    // ---- metadata fields filled by Load (owned; AllocVec blocks) ----
    uint32_t SubFormatId = 0;
    char* Anno = nullptr;
    char* Auth = nullptr;
    char* Copy = nullptr;
    char* Name = nullptr;
    char* More1 = nullptr;
    char* More2 = nullptr;
    char* More3 = nullptr;
    char* More4 = nullptr;
    uint8_t* Exif = nullptr;
    uint32_t ExifSize = 0;
    uint8_t* Iptc = nullptr;
    uint32_t IptcSize = 0;
    uint8_t* Xmp0 = nullptr;
    uint32_t Xmp0Size = 0;
    uint8_t* Xmp1 = nullptr;
    uint32_t Xmp1Size = 0;
    char* Compression = nullptr;
    uint32_t Orientation = 0;
    char* IccName = nullptr;
    uint8_t* IccData = nullptr;
    uint32_t IccSize = 0;
    uint32_t IccType = 0;
    uint32_t SRGBIntent = 0;
    uint8_t* AlphaMap8 = nullptr;
    uint32_t AlphaMap8Owned = 0;
    uint16_t* AlphaMap16 = nullptr;
    uint32_t AlphaMap16Owned = 0;
    // The record's memory of what the reader gave (see KXOSpecialInfo):
    // readers set StandIns; GetSpecialInfo keeps the texts as they are
    // then, unless the reader took the whole memory from its file
    // (GivenKept: an undo step), which goes on as it is.
    uint32_t Given = 0;
    uint32_t StandIns = 0;
    char* GivenTexts[4] = {};  // owned
    bool GivenKept = false;

    // ---- working fields every format class has ----
    FILE* ReadFile = nullptr;
    FILE* WriteFile = nullptr;
    const char* ReadName = "";
    const char* SaveName = "";
    uint32_t SelectedSubFormat = 0;
    int32_t IOMode = KXIO_FILE;
    KX_GfxBuffer* LoadedBuffer = nullptr;
    KX_GfxBuffer* SaveBuffer = nullptr;
    // A defect the last Load got past, keeping the picture (the error code
    // it would have given, such as KXERR_EOF for data that ended early);
    // 0 for none.
    uint32_t LoadWarning = 0;
    // What the last Save had to shorten or leave out to keep the file whole
    // (the file is written), KXSAVEWARN_ bits: KXSAVEWARN_TEXTS, a text too
    // long for the block that holds it; KXSAVEWARN_THUMBNAIL, the EXIF
    // thumbnail, to make room for the texts; 0 for nothing.
    uint32_t SaveWarning = 0;
    KXProgress Progress = {};
    KXProgressHook ProgressHook = nullptr;
    uintptr_t ProgressUser = 0;

protected:
    // Pad paths, metadata clearing, log (base initialisation).
    void BaseInit();
    // Releases what the base owns without initialising again.
    void BaseRelease();
    // The shared part of a format class's Reset: base Reset, close the
    // files, free the loaded buffer, forget the buffer to save, clear the
    // working fields. A class's Reset calls it, then frees its own blocks.
    void FrameReset();
    void InitWorkingFields();
    // A writer's 8-bit alpha map of image for this save, in AlphaMap8
    // (AlphaMap8Owned when it was made for the save); the map an earlier
    // save left belongs to another picture and is freed first. With want
    // false the map is only cleared (pictures this format keeps no alpha
    // of). KXERR_NOMEMORY, else 0: a picture without alpha leaves it null.
    uint32_t TakeAlphaMap8(const KX_GfxBuffer* image, bool want = true);
    // Reports Percent to the hook, when one is set.
    void ReportProgress(uint32_t percent);
};
