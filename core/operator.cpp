// operator: KXOperator, the base of every image operator: pad paths and
// settings lookup, the log, the tag buffer of the variadic call and the
// shared part of an operator class's Reset. Operations a class does not
// offer answer KXERR_NOTSUPPORTED.
#include "operator.h"

#include <cstring>

#include "catalogue.h"
#include "gfxbuffer.h"
#include "kxclass.h"
#include "libstate.h"
#include "log.h"
#include "memory.h"

// PadName holds a placeholder until ApplyRegistration, and BaseInit builds the pad paths from the
// name current then.
KXOperator::KXOperator(KXClass* lib) {
    Lib = lib ? lib : _KXClass;
    PadName = "Missing.controlpad";
    BaseInit();
}

KXOperator::KXOperator() {}

// Buffers are freed in reverse order of Result, Scratch1, Scratch2; the pointers are then nulled.
KXOperator::~KXOperator() {
    BaseRelease();
    // A class's own Reset has normally freed these already.
    KXSUP_FreeGfxBuffer(Scratch2);
    KXSUP_FreeGfxBuffer(Scratch1);
    KXSUP_FreeGfxBuffer(Result);
    Scratch2 = Scratch1 = Result = nullptr;
}

void KXOperator::BaseInit() {
    kxbase::MakePadPaths(Lib, PadName, &PadPathSettings, &PadPathArchive, &PadPath);
    AlphaMap8 = nullptr;
    AlphaMap8Owned = 0;
    WorkBuffer2 = nullptr;
    WorkBuffer2Owned = 0;
    kxbase::InitPadList(&OwnPadList, &OwnPadNode);
    PadList = nullptr;
    OwnPadDue = false;
    Log = Lib ? Lib->GetLog() : __kxlib_log_global;
}

// Owned buffers are freed, borrowed ones only forgotten. The qualified FreeConfig reaches only the
// base version.
void KXOperator::BaseRelease() {
    kxbase::FreePadPaths(&PadPathSettings, &PadPathArchive, &PadPath);
    if (AlphaMap8Owned) FreeVec(AlphaMap8);
    if (WorkBuffer2Owned) FreeVec(WorkBuffer2);
    AlphaMap8 = nullptr;
    WorkBuffer2 = nullptr;
    AlphaMap8Owned = WorkBuffer2Owned = 0;
    KXOperator::FreeConfig();
}

void KXOperator::Reset() {
    BaseRelease();
    BaseInit();
}

// Only nulls the buffer pointers; FrameReset frees them first.
void KXOperator::InitWorkingFields() {
    Result = Scratch1 = Scratch2 = nullptr;
    ProgressHook = nullptr;
    ProgressUser = 0;
}

// The qualified Reset runs only the base part; the buffers are freed before InitWorkingFields
// nulls them.
void KXOperator::FrameReset() {
    KXOperator::Reset();
    KXSUP_FreeGfxBuffer(Scratch2);
    KXSUP_FreeGfxBuffer(Scratch1);
    KXSUP_FreeGfxBuffer(Result);
    InitWorkingFields();
}

// Takes up to 63 tag and data pairs until TAG_DONE and always writes a TAG_DONE entry after them,
// so Tags needs 64 slots. With 70 pairs, the first 63 are kept and the rest are never read.
void KXOperator::CollectTags(va_list args) {
    size_t n = 0;
    while (n < 63) {
        uint32_t tag = va_arg(args, uint32_t);
        if (tag == TAG_DONE) break;
        Tags[n].Tag = tag;
        Tags[n].Data = va_arg(args, uintptr_t);
        n++;
    }
    Tags[n].Tag = TAG_DONE;
    Tags[n].Data = 0;
}

void KXOperator::ReportProgress(uint32_t percent) {
    Progress.Percent = percent;
    if (ProgressHook) ProgressHook(&Progress, ProgressUser);
}

void KXOperator::SetLocalConfig(List* settings) {
    if (!settings) return;
    TagItem tags[2] = {{KXTAG_LocalConfig, reinterpret_cast<uintptr_t>(settings)}, {TAG_DONE, 0}};
    Configure(tags);
}

// Passes no SpecialInfo pointer, so a SpecialInfo tag is ignored for operators.
void KXOperator::Configure(const TagItem* tags) { kxbase::Configure(*this, tags, nullptr); }

void KXOperator::FreeConfig() { kxbase::FreeConfig(*this); }

void KXOperator::ReadOwnPad() { kxbase::ReadOwnPad(*this); }

int KXOperator::GetKey(const char* key, char* value, size_t size) { return kxbase::GetKey(*this, key, value, size); }

KX_ControlPad* KXOperator::KeyPad(KX_ControlPad** loaded) { return kxbase::KeyPad(*this, loaded); }

void KXOperator::ApplyRegistration(const char* className) {
    const KXOperatorReg* reg = KX_FindOperatorReg(className);
    if (!reg) return;
    PadName = reg->PadName;
    Version = 1;
    memset(Description, 0, sizeof(Description));
    strncpy(Description, reg->Description, sizeof(Description) - 1);
    Capabilities = reg->Capabilities;
}

void KXOperator::SetLog(KXLog* log) { Log = log ? log : __kxlib_log_global; }

// Base answers for operations a class does not override.
uint32_t KXOperator::OperateTagList(KX_GfxBuffer*, KX_GfxBuffer**, const TagItem*) { return KXERR_NOTSUPPORTED; }
uint32_t KXOperator::OperateTags(KX_GfxBuffer*, KX_GfxBuffer**, ...) { return KXERR_NOTSUPPORTED; }
uint32_t KXOperator::DetachResult(KX_GfxBuffer**) { return KXERR_NOTSUPPORTED; }
uint32_t KXOperator::SetProgress(KXProgressHook, uintptr_t) { return KXERR_NOTSUPPORTED; }
