// kxsettings: the program's own settings, the control pad
// "Kaxon5.controlpad". One table of keys with their defaults and clamps
// is read in order from the user's pad in the settings directory merged
// over the shipped one in the archive settings directory key by key: a key
// the user's pad lacks keeps the shipped pad's value.
//
// Keys are found as in every pad (their own spelling, else any ASCII
// case; blanks around a key and its value are none of them); a key without
// a value is ignored. A switch is compared without regard to case with the
// one word that differs from its default ("NO" turns an on-by-default
// switch off, "YES" turns an off-by-default switch on, anything else keeps
// the default): the update check runs only on ONLINE_UPDATE=YES. Numbers are read as every module
// reads its number keys (KXSUP_KeyNumber): the whole value or none, a
// decimal fraction by its whole part; text that is no number leaves the
// field as it is. A number beyond its range counts as its bound, and the
// clamps of LOGLEVEL, UNDO_LIMIT, UNDO_COMPRESS_FACTOR and MAX_BUFFER_MB
// apply whether or not the key is there. MAX_BUFFER_MB, the library's size
// limit, is read more strictly (KXSUP_ReadMaxBufferMB): a whole number of
// MiB, one above 4096 counting as 4096; text, 0 or a negative number leave
// the field as it is; either case leaves a note for the program to show
// (MaxBufferNote).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/kxlib.h"

enum : int32_t {
    KXVIEW_NORMAL = 0,
    KXVIEW_STRETCH = 1,
    KXVIEW_AUTOSIZE = 2,
    KXVIEW_CENTER = 3,
    KXVIEW_ZOOM = 4,
};

// The program settings with their defaults. The desktop program mirrors
// the check boxes of its window into these fields (the core reads them
// when it loads, saves and dispatches).
struct KXProgramSettings {
    bool ThreadedProgress = true;   // THREADED_PROGRESS
    bool LogStart = false;          // LOGFILE
    int32_t LogLevel = 1;           // LOGLEVEL, 1..9
    bool UndoLimit = false;         // UNDO_UNLIMITED "NO": the limit is enforced
    int32_t UndoMax = 1;            // UNDO_LIMIT, 1..999
    bool UndoCompress = false;      // UNDO_COMPRESS
    int32_t UndoCompressLevel = 6;  // UNDO_COMPRESS_FACTOR, 0..9
    bool Undo = true;               // UNDO: "UnDo active"
    bool AutoConv = true;           // AUTOCONV: "Auto 24/48"
    bool AutoConv8 = false;         // AUTOCONV8: "Auto 8"
    bool AutoRotate = true;         // AUTOROTATE
    bool AutoView = false;          // AUTOVIEW (on when a file is named on the command line)
    bool AutoCM = true;             // AUTOCM: "CMS active"
    bool HiddenView = false;        // HIDDENVIEW
    bool OnlineUpdate = false;      // ONLINE_UPDATE: the update check at start-up, only on YES
    int32_t ViewMode = KXVIEW_ZOOM; // VIEW_MODE
    bool ViewAlpha = true;          // VIEW_ALPHA
    bool ViewFixedSize = false;     // VIEW_FIXEDSIZE (wins over full screen)
    int32_t ViewWidth = 640;        // VIEW_WIDTH, 0..65535
    int32_t ViewHeight = 480;       // VIEW_HEIGHT, 0..65535
    bool ViewFullScreen = false;    // VIEW_FULLSCREEN
    bool ViewBorderless = false;    // VIEW_BORDERLESS
    bool ViewBackFwd = true;        // VIEW_BACK_FWD
    bool DiaMediaView = true;       // DIASHOW_MEDIAVIEW
    bool DiaTimer = false;          // DIASHOW_TIMER
    int32_t DiaTimerSec = 5;        // DIASHOW_TIMER_SEC, 1..65535
    bool DiaLoop = false;           // DIASHOW_LOOP
    bool MetaLoad = true;           // META_LOAD
    bool MetaSave = false;          // META_SAVE
    int32_t SaveFormat = 6;         // SAVE_FORMAT as a writer-table index (PNG)
    std::string JpegtranPath;       // JPEGTRAN_PATH (empty: none)
    std::string StdCmFile;          // STD_CMFILE (the caller presets the default)
    std::string Language = "english";  // LANGUAGE
    int32_t MaxBufferMB = 2048;     // MAX_BUFFER_MB, 1..4096: the library's size limit per buffer (KAXON5_MAX_BUFFER wins)
    // Why MAX_BUFFER_MB was not used as written, naming the key and its
    // value ("MAX_BUFFER_MB=9000 is above 4096 (4 GiB)"); empty when it was
    // or is not there.
    std::string MaxBufferNote;
    // What the pad holds that its schema (Kaxon5.cpinfo) does not take as
    // written, each after its file, as kxop names a module's pad: a key it
    // lacks, a word that is none of a switch's, a number that is none or
    // beyond its range ("<pad>: ONLINE_UPDATE of Kaxon5 takes YES or NO:
    // \"off\" is ignored"). MAX_BUFFER_MB has its note above.
    std::vector<std::string> PadNotes;
};

// Reads "Kaxon5.controlpad" (envdir's merged over envarcdir's; both end
// with "/") into settings. Fields not named in the pad keep their values;
// SAVE_FORMAT is looked up among the writers' format names (a name no
// writer has leaves SaveFormat unchanged). Returns false when neither
// directory holds a pad (nothing but the clamps is applied then). The
// pad's file goes into *padPath when that is given (empty without one).
// PadNotes is filled anew.
bool KXReadProgramSettings(const char* envdir, const char* envarcdir, KXObject** writers, KXProgramSettings* settings,
                           std::string* padPath = nullptr);
// The same from a pad already in memory (the table reader itself).
void KXApplyProgramSettings(KX_ControlPad* pad, KXObject** writers, KXProgramSettings* settings);

// The pad helpers of the settings dialog: read dir + name + ext (a pad
// envdir's merged over envarcdir's, a schema envdir's else envarcdir's);
// write a whole pad to envdir; create a pad holding one "key=value" (no
// line end). Both writers go through the safe save. The loaded pad is
// freed with KXSUP_FreeControlPad.
KX_ControlPad* KX_GetCPContent(const char* envdir, const char* envarcdir, const char* name, const char* ext);
bool KX_PutCPContent(const char* envdir, KX_ControlPad* pad, const char* name, const char* ext);
bool KX_PutCP_KV(const char* envdir, const char* name, const char* ext, const char* key, const char* value);

// Stores a newly chosen language into "Kaxon5.controlpad" in envdir, as the
// settings dialog's OK does.
enum class KXLanguageStore {
    Stored,        // written into the user's pad in envdir (made for it when there is none)
    NotInPad,      // neither pad has a LANGUAGE key: the choice is dropped, the user's pad stays as it is
    SaveFailed,    // "Could not save language preferences."
    CreateFailed,  // "Could not create preferences file."
};
KXLanguageStore KXStoreLanguage(const char* envdir, const char* envarcdir, const char* language);
