// kxsettings: reading the program's settings pad (see kxsettings.h).
#include "kxsettings.h"

#include <cstring>
#include <string>

#include "core/asciicase.h"
#include "core/files.h"
#include "core/programpad.h"

namespace {
const char kPadName[] = "Kaxon5";
const char kPadExt[] = ".controlpad";

enum class Kind { Switch, Number, Word, Text };

// One row per key, in the order they are read. A switch names the word
// that differs from its default; a number its range.
struct Row {
    const char* Key;
    Kind K;
    bool KXProgramSettings::* Flag;
    int32_t KXProgramSettings::* Num;
    const char* Word;  // switch: the word that changes the default
    int32_t Min, Max;
    bool To;  // switch: the value that word sets
};

// A switch: YES turns it on, NO turns it off (or sets `to` when given).
constexpr Row sw(const char* k, bool KXProgramSettings::* f, const char* w) {
    return {k, Kind::Switch, f, nullptr, w, 0, 0, w[0] == 'Y'};
}
constexpr Row swTo(const char* k, bool KXProgramSettings::* f, const char* w, bool to) {
    return {k, Kind::Switch, f, nullptr, w, 0, 0, to};
}
constexpr Row num(const char* k, int32_t KXProgramSettings::* n, int32_t lo, int32_t hi) {
    return {k, Kind::Number, nullptr, n, nullptr, lo, hi, false};
}

// VIEW_FIXEDSIZE, VIEW_FULLSCREEN, VIEW_MODE, SAVE_FORMAT and the texts
// have rules of their own and are read in between (see apply()).
const Row kHead[] = {
    sw("THREADED_PROGRESS", &KXProgramSettings::ThreadedProgress, "NO"),
    sw("LOGFILE", &KXProgramSettings::LogStart, "YES"),
    num("LOGLEVEL", &KXProgramSettings::LogLevel, 1, 9),
    // "NO" to unlimited undo enforces the limit.
    swTo("UNDO_UNLIMITED", &KXProgramSettings::UndoLimit, "NO", true),
    num("UNDO_LIMIT", &KXProgramSettings::UndoMax, 1, 999),
    sw("UNDO_COMPRESS", &KXProgramSettings::UndoCompress, "YES"),
    num("UNDO_COMPRESS_FACTOR", &KXProgramSettings::UndoCompressLevel, 0, 9),
    sw("UNDO", &KXProgramSettings::Undo, "NO"),
    sw("AUTOCONV", &KXProgramSettings::AutoConv, "NO"),
    sw("AUTOCONV8", &KXProgramSettings::AutoConv8, "YES"),
    sw("AUTOROTATE", &KXProgramSettings::AutoRotate, "NO"),
    sw("AUTOVIEW", &KXProgramSettings::AutoView, "YES"),
    sw("AUTOCM", &KXProgramSettings::AutoCM, "NO"),
    sw("HIDDENVIEW", &KXProgramSettings::HiddenView, "YES"),
    // Off unless the pad says YES: it asks the network at every start.
    sw("ONLINE_UPDATE", &KXProgramSettings::OnlineUpdate, "YES"),
};
const Row kView[] = {
    sw("VIEW_ALPHA", &KXProgramSettings::ViewAlpha, "NO"),
};
const Row kTail[] = {
    num("VIEW_WIDTH", &KXProgramSettings::ViewWidth, 0, 65535),
    num("VIEW_HEIGHT", &KXProgramSettings::ViewHeight, 0, 65535),
};
const Row kRest[] = {
    sw("VIEW_BORDERLESS", &KXProgramSettings::ViewBorderless, "YES"),
    sw("VIEW_BACK_FWD", &KXProgramSettings::ViewBackFwd, "NO"),
    sw("DIASHOW_MEDIAVIEW", &KXProgramSettings::DiaMediaView, "NO"),
    sw("DIASHOW_TIMER", &KXProgramSettings::DiaTimer, "YES"),
    num("DIASHOW_TIMER_SEC", &KXProgramSettings::DiaTimerSec, 1, 65535),
    sw("DIASHOW_LOOP", &KXProgramSettings::DiaLoop, "YES"),
    sw("META_LOAD", &KXProgramSettings::MetaLoad, "NO"),
    sw("META_SAVE", &KXProgramSettings::MetaSave, "YES"),
};

// The value of a key, or null when it is missing or has no value.
const char* find(KX_ControlPad* pad, const char* key) {
    char* value = nullptr;
    if (!pad || !KXSUP_FindControlPad(pad, key, &value)) return nullptr;
    return value && *value ? value : nullptr;
}

int32_t clampTo(int64_t v, int32_t lo, int32_t hi) { return static_cast<int32_t>(v < lo ? lo : v > hi ? hi : v); }

void applyRow(KX_ControlPad* pad, const Row& r, KXProgramSettings* s) {
    const char* v = find(pad, r.Key);
    if (r.K == Kind::Switch) {
        if (v && KXSUP_AsciiCaseCompare(v, r.Word) == 0) s->*r.Flag = r.To;
        return;
    }
    // As every module reads its number keys: no whole number keeps the value.
    int64_t n = s->*r.Num;
    if (v) KXSUP_KeyNumber(v, &n);
    // The clamp holds whether or not the key is present.
    s->*r.Num = clampTo(n, r.Min, r.Max);
}

void applyMaxBuffer(KX_ControlPad* pad, KXProgramSettings* s) {
    KXSUP_ReadMaxBufferMB(find(pad, "MAX_BUFFER_MB"), &s->MaxBufferMB, &s->MaxBufferNote);
    s->MaxBufferMB = clampTo(s->MaxBufferMB, 1, 4096);
}

template <size_t N>
void applyRows(KX_ControlPad* pad, const Row (&rows)[N], KXProgramSettings* s) {
    for (const Row& r : rows) applyRow(pad, r, s);
}

std::string padFile(const char* dir, const char* name, const char* ext) {
    return std::string(dir ? dir : "") + name + ext;
}
}  // namespace

void KXApplyProgramSettings(KX_ControlPad* pad, KXObject** writers, KXProgramSettings* s) {
    applyRows(pad, kHead, s);
    if (const char* v = find(pad, "VIEW_MODE")) {
        static const char* const modes[] = {"Normal", "StretchImage", "AutoSize", "CenterImage", "Zoom"};
        for (int i = 0; i < 5; i++)
            if (KXSUP_AsciiCaseCompare(v, modes[i]) == 0) s->ViewMode = i;
    }
    applyRows(pad, kView, s);
    // A fixed size wins over full screen: each is read only while the
    // other is off.
    if (!s->ViewFullScreen) {
        const char* v = find(pad, "VIEW_FIXEDSIZE");
        if (v && KXSUP_AsciiCaseCompare(v, "YES") == 0) s->ViewFixedSize = true;
    }
    applyRows(pad, kTail, s);
    if (!s->ViewFixedSize) {
        const char* v = find(pad, "VIEW_FULLSCREEN");
        if (v && KXSUP_AsciiCaseCompare(v, "YES") == 0) s->ViewFullScreen = true;
    }
    applyRows(pad, kRest, s);
    applyMaxBuffer(pad, s);
    if (const char* v = find(pad, "SAVE_FORMAT")) {
        for (int i = 0; writers && i < 256 && writers[i]; i++)
            if (strcmp(writers[i]->FormatName, v) == 0) {
                s->SaveFormat = i;
                break;
            }
    }
    if (const char* v = find(pad, "JPEGTRAN_PATH")) s->JpegtranPath = v;
    if (const char* v = find(pad, "STD_CMFILE")) s->StdCmFile = v;
    if (const char* v = find(pad, "LANGUAGE")) s->Language = v;
}

bool KXReadProgramSettings(const char* envdir, const char* envarcdir, KXObject** writers, KXProgramSettings* s,
                           std::string* padPath) {
    // As kxop reads it, remembering which file served.
    KX_ControlPad* pad = KXSUP_LoadProgramPad(envdir, envarcdir, padPath, &s->PadNotes);
    const bool found = pad != nullptr;
    KXApplyProgramSettings(pad, writers, s);
    KXSUP_FreeControlPad(pad);
    return found;
}

KX_ControlPad* KX_GetCPContent(const char* envdir, const char* envarcdir, const char* name, const char* ext) {
    KX_ControlPad* pad = nullptr;
    const std::string user = padFile(envdir, name, ext), shipped = padFile(envarcdir, name, ext);
    // A pad merges the user's keys over the shipped ones; a schema is read whole.
    if (strcmp(ext, kPadExt) == 0)
        KXSUP_LoadPadFile(user.c_str(), shipped.c_str(), &pad);
    else
        KXSUP_LoadFirstPadFile(user.c_str(), shipped.c_str(), &pad);
    return pad;
}

bool KX_PutCPContent(const char* envdir, KX_ControlPad* pad, const char* name, const char* ext) {
    return KXSUP_SaveControlPad(padFile(envdir, name, ext).c_str(), pad) != 0;
}

bool KX_PutCP_KV(const char* envdir, const char* name, const char* ext, const char* key, const char* value) {
    if (!key || !value) return false;
    KXSafeFile sf;
    FILE* f = KXSUP_SafeOpen(&sf, padFile(envdir, name, ext).c_str());
    if (!f) return false;
    const bool ok = fprintf(f, "%s=%s", key, value) >= 0;
    return KXSUP_SafeCommit(&sf, ok) == KXERR_NONE && ok;
}

KXLanguageStore KXStoreLanguage(const char* envdir, const char* envarcdir, const char* language) {
    KX_ControlPad* inForce = KX_GetCPContent(envdir, envarcdir, kPadName, kPadExt);
    if (!inForce) {
        if (!language || !KX_PutCP_KV(envdir, kPadName, kPadExt, "LANGUAGE", language)) return KXLanguageStore::CreateFailed;
        return KXLanguageStore::Stored;
    }
    const bool present = KXSUP_FindControlPadLine(inForce, "LANGUAGE") != nullptr;
    KXSUP_FreeControlPad(inForce);
    // Without a LANGUAGE key the choice is dropped; the user's pad stays as it is.
    if (!present) return KXLanguageStore::NotInPad;
    // The user's own lines get the choice; the shipped keys stay where they are.
    KX_ControlPad* user = nullptr;
    KXSUP_LoadControlPad(padFile(envdir, kPadName, kPadExt).c_str(), &user);
    const char* value = language ? language : "";
    bool ok = user ? KXSUP_AddControlPad(user, "LANGUAGE", value, 0) != 0
                   : (user = AddControlPadLine(nullptr, "LANGUAGE", value)) != nullptr;
    if (ok) ok = KX_PutCPContent(envdir, user, kPadName, kPadExt);
    KXSUP_FreeControlPad(user);
    return ok ? KXLanguageStore::Stored : KXLanguageStore::SaveFailed;
}
