// libstate: the library-wide state that belongs to the process, not to a
// library object: instance count and id, the process-wide directories, the
// global log and its reference count; and what the two module base classes
// share. Only the core touches it directly.
#pragma once

#include <string>

#include "controlpad.h"
#include "kxtypes.h"

struct KXLibState {
    uint32_t InstanceCount = 0;
    uint32_t InstanceId = 0;
    // The directory texts are kept for the life of the process (see
    // KX_SetProcessDir), so a pointer read here never dangles.
    const char* TempDir = nullptr;
    const char* ProgDir = nullptr;  // most recent program directory
    const char* UserDir = nullptr;
    const char* SettingsDir = nullptr;
    const char* ArchiveSettingsDir = nullptr;
    int32_t LogRefCount = 0;
    uint32_t LogLevel = 0;
};

KXLibState& KX_LibState();

// Reads $TMPDIR again (every library object's Init does) and returns the
// process-wide temporary directory.
const char* KX_RefreshProcessTempDir();

// Why a fresh private folder serves instead of the usual one, once: empty
// when there is none or the log has already said it.
std::string KX_TakeTempDirNote();

// Replaces one of the process-wide directory texts with a copy of value (of
// fallback when value is null). Copies are never freed: a module on the
// other thread, or a library object, may still hold the text it read
// before another library object replaced it.
void KX_SetProcessDir(const char** slot, const char* value, const char* fallback);

// ---- what the two module base classes share ----
namespace kxbase {
// Settings and archive pad paths from the library object's directories, or
// the process-wide ones without a library object, in one AllocVec block
// that *settings owns; the pad path in use is the settings path, or the
// bare pad name.
void MakePadPaths(KXClass* lib, const char* padName, char** settings, char** archive, const char** inUse);
void FreePadPaths(char** settings, char** archive, const char** inUse);
void InitPadList(List* list, KXPadNode* node);
// Reads the settings pad merged over the archive pad, its number keys held
// in range, into the own node (named by the pad path in use) and returns
// the own list; null when neither loads. What the pad holds that its
// schema does not take as written goes into log, once a run.
List* LoadOwnPad(KXLog* log, const char* padName, const char* padPath, const char* settingsPath,
                 const char* archivePath, List* list, KXPadNode* node);
void FreeOwnPad(List** inUse, List* list, KXPadNode* node);
// What Configure reads from its tags: the settings list to use and, where
// specialInfo is given, the metadata record; logged under padName.
void ReadConfigTags(KXLog* log, const char* padName, const TagItem* tags, List** padList, KXOSpecialInfo** specialInfo);
// The pad a module reads its keys from: the settings list's pad named by
// the pad path in use, else the settings pad file, else the archive pad
// file (KXSUP_LoadModulePad: its number keys held in range). A pad read
// from a file is also stored in *loaded for the caller to free; null when
// there is none.
KX_ControlPad* KeyPad(List* padList, const char* padPath, const char* settingsPath, const char* archivePath,
                      KX_ControlPad** loaded);
// KeyPad, then the key by the rule of key names.
int GetKey(List* padList, const char* padPath, const char* settingsPath, const char* archivePath,
           const char* key, char* value, size_t size);

// The settings of a module, KXObject's and KXOperator's alike (members of
// the same names). Configure takes the settings list from the tags; without
// one the module's own pad is due, read at its first key look-up rather
// than when it is built (a caller that hands it a list, and a reader only
// asked whether a file is its own, never read it).
template <class Module>
void FreeConfig(Module& m) {
    FreeOwnPad(&m.PadList, &m.OwnPadList, &m.OwnPadNode);
    m.OwnPadDue = false;
}
template <class Module>
void Configure(Module& m, const TagItem* tags, KXOSpecialInfo** specialInfo) {
    FreeConfig(m);
    ReadConfigTags(m.Log, m.PadName, tags, &m.PadList, specialInfo);
    m.OwnPadDue = !m.PadList;
}
template <class Module>
void ReadOwnPad(Module& m) {
    if (!m.OwnPadDue) return;
    m.OwnPadDue = false;
    m.PadList = LoadOwnPad(m.Log, m.PadName, m.PadPath, m.PadPathSettings, m.PadPathArchive, &m.OwnPadList, &m.OwnPadNode);
}
template <class Module>
KX_ControlPad* KeyPad(Module& m, KX_ControlPad** loaded) {
    ReadOwnPad(m);
    return KeyPad(m.PadList, m.PadPath, m.PadPathSettings, m.PadPathArchive, loaded);
}
template <class Module>
int GetKey(Module& m, const char* key, char* value, size_t size) {
    ReadOwnPad(m);
    return GetKey(m.PadList, m.PadPath, m.PadPathSettings, m.PadPathArchive, key, value, size);
}
}  // namespace kxbase
