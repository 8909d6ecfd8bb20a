// kxapp: the application's working core without a window: start-up (the
// instance number, the library object, the directories, the module tables,
// the program settings, the log), opening a file through the whole
// fall-back chain, saving, the operator dispatcher with undo, area
// selection and colour-profile handling, and the shut-down order. The
// desktop program's main window owns one KXApp and implements
// KXUserInterface for it; all calls come from the user-interface thread.
//
// Window-only steps stay with the window: hiding it while loading, the
// viewer after a load (AutoView), the file dialogs, the thumbnail itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kxbridge.h"
#include "kxopnumbers.h"
#include "kxsettings.h"
#include "kxtasks.h"
#include "kxui.h"

// Writer-table positions the core uses itself.
enum : uint32_t {
    KXWRITER_RGFX = 14,  // undo files: subtype 0 uncompressed, 1 ZIP-compressed
    KXWRITER_PNG = 6,
};

struct KXStartOptions {
    const char* ProgramDir = nullptr;  // null: the executable's directory
    const char* UserHome = nullptr;    // null: $XDG_CONFIG_HOME/Kaxon5, else ~/.config/Kaxon5
    const char* LockDir = nullptr;     // instance locks; null or unusable: $XDG_RUNTIME_DIR, else the temp directory
    bool FileOnCommandLine = false;    // switches AutoView on before the settings are read
    // Tests' seam: opens an instance's lock file for reading and writing,
    // made when missing, as open(2) does (null: open(2) itself).
    int (*OpenLock)(const char* path) = nullptr;
};

class KXApp {
public:
    explicit KXApp(KXUserInterface* ui);
    ~KXApp();  // runs Shutdown when it has not run
    KXApp(const KXApp&) = delete;
    KXApp& operator=(const KXApp&) = delete;

    // ---- start-up and shut-down ----
    // Takes the instance number, creates and publishes the library object,
    // derives the directories (creating the settings directory), fetches the
    // five tables, registers the external-program runner (its programs end
    // with ours: on SIGTERM, SIGINT, SIGQUIT, SIGHUP and at the exit), reads
    // the program settings and, with LOGFILE YES, starts the log. 0, or 3
    // when the library object cannot be made.
    uint32_t Startup(const KXStartOptions& options);
    // Resets the bridge, frees the area, deletes the undo files, stops the
    // log and destroys the library object, releases the instance number and
    // deletes the clipboard files 0..ClipCounter. Runs once.
    void Shutdown();
    // The five start lines of the log (when it runs), and LimitNotes.
    void LogStart();
    // What start-up made of a size limit not used as written
    // (KAXON5_MAX_BUFFER, MAX_BUFFER_MB) and of the program's pad's other
    // keys (KXProgramSettings::PadNotes), one line each: written on stderr
    // at start-up and into the log.
    std::vector<std::string> LimitNotes;

    // ---- instance and directories ----
    uint32_t InstanceNumber = 65535;  // 0..65535
    std::string AtomName;             // "Kaxon5-<n>"; empty when no number could be locked
    KXClass* Library = nullptr;
    std::string ProgDir;              // without a trailing "/"
    std::string UserHome;             // without a trailing "/"
    std::string EnvDir, EnvArcDir;    // settings and archive settings directories, ending in "/"
    std::string ClipRoot;             // temp dir + "clip" + AtomName
    int32_t ClipCounter = 0;
    std::string ClipFileName(int32_t index) const;  // ClipRoot + "-" + index + ".tmp"

    // ---- settings and check boxes (the window mirrors its boxes here) ----
    KXProgramSettings Settings;
    // "UnDo active": off deletes every undo file.
    void SetUndoActive(bool on);
    // "Auto 24/48": cannot be switched off while an area is selected.
    void SetAutoConv(bool on);

    // ---- image state ----
    bool Modified = false;   // changed since the load or the last save (a failed operator run changes nothing)
    bool Undone = false;     // restored from an undo file
    bool IsVirtual = false;  // no file behind the image
    // Changes went into a saved file: the image is no longer what its
    // reader read, though nothing of it would be lost.
    bool SavedChanges = false;
    std::string LastFile;    // file name of the current image, without folder
    // The whole path the current image was last saved to; empty until it
    // is saved (Save As proposes that folder before the one it came from).
    std::string SavedPath;
    // The platform decoder's name of the current image's format when the
    // image came from that decoder (its recorded reader is only a stand-in);
    // empty otherwise.
    std::string DecoderFormat;
    // Counts every change an operator run made to the current image, so a
    // command can tell whether its runs changed anything (a command that
    // fails takes its changes back, and the count with them).
    uint64_t ChangeCount = 0;
    // Grows with every load and every save: an undo step written under
    // another value no longer knows whether its picture matches a file.
    uint32_t FileEpoch = 0;
    // A new image became current (a load, the clipboard, an import), or
    // none is (the slide show's end): no changes, not undone, no decoder
    // format, not saved anywhere yet, and no undo steps: they hold the
    // picture that went, which an undo would bring back under the new
    // one's name. Undo's own reading of a step is no new image.
    void ImageReplaced(bool isVirtual);

    // ---- status line ----
    // Shows text and logs "status changed" at level 1.
    void Status(const std::string& text);
    // Text of a catalog key.
    std::string T(const char* key);

    // ---- a command's result ----
    // Where every command shows how it ended, by one rule: done turns the
    // status light green (the command has shown its own text); a failure
    // puts its text in the status line and leaves the light red; a result
    // kept with a flaw (a picture whose data ended early) puts its text
    // there under the warning light. Text and light stay until the next
    // command.
    enum class Outcome { Done, Flawed, Failed };
    void ShowResult(Outcome outcome, const std::string& text = std::string());
    // Done for code 0, else Failed with failure as the text.
    void ShowResult(uint32_t code, const std::string& failure) {
        ShowResult(code ? Outcome::Failed : Outcome::Done, code ? failure : std::string());
    }

    // ---- loading and saving ----
    // Opens a file as the current image: PostScript test (a "GS.controlpad",
    // the user's or else the shipped one, naming GS_PATH skips the library),
    // the reader table, the platform's decoder for results 1 and 15, and
    // Ghostscript for PostScript files nothing else read. Returns the final
    // code. A file that cannot be opened leaves the current image, its
    // state and its metadata as they were.
    uint32_t LoadFile(const char* path);
    // The platform decoder's road: the decoded picture becomes a version-3
    // 24-bit image (its 8-bit alpha map kept only when some pixel is not
    // fully opaque) with the first reader recorded as its reader.
    uint32_t LoadOther(const char* path);
    // Renders a PostScript file with Ghostscript into the first clipboard
    // file (PNG) and opens that. 1 when Ghostscript cannot be run; 32 when
    // it ran past the time limit, kept for FailureText as the GS pad's.
    uint32_t LoadPS(const char* path, const char* gsPath, int32_t dpi);
    // A library call that may start a converter (a load, an import) run as
    // Tasks.Run runs it; a converter it ended at its time limit is kept
    // for FailureText until the next such call.
    uint32_t RunConverting(const std::function<uint32_t()>& call);
    // The message of a failed load or import: the code's text, or for 32
    // after a converter was ended at its time limit, which one, after how
    // long, and where that limit is set (TXT_ERROR_TIME_LIMIT).
    std::string FailureText(uint32_t code);
    // What follows "Not enough memory." (code 3) when the library's size
    // limit refused a buffer: the limit and what sets it, MAX_BUFFER_MB and
    // where the window sets it, or KAXON5_MAX_BUFFER (KXSUP_LimitRefusalNote),
    // after a blank; empty otherwise.
    std::string LimitText(uint32_t code);
    // A failed load or import ("what: " and FailureText) as a result; a
    // converter ended at its time limit also in an error box, as its
    // message (what was stopped, where the limit is set) is longer than
    // the status line shows whole.
    void ShowFailure(uint32_t code, const std::string& what);
    // The converter the last load or import ended at its time limit: the
    // program, its settings pad name and the seconds (0: none).
    std::string StoppedProgram, StoppedSettings;
    uint32_t StoppedSeconds = 0;
    // The save command after the file dialog: selects writer and subtype,
    // attaches the standard profile when metadata saving and CMS are on and
    // the image has none, and saves as a library task. A save that worked
    // clears Modified; a failed one keeps it.
    uint32_t SaveFile(const char* path, uint32_t format, uint32_t subFormat);
    // What follows a writer's refusal of the current picture's kind in the
    // status line: kxop's hint from the library (KX_RefusalHint), the
    // picture and the conversion that makes one the writer takes, by its
    // menu entry (TXT_SAVE_TAKES_*). Empty for another refusal.
    std::string RefusalText(uint32_t format, uint32_t subFormat, uint32_t code);

    // ---- a command as one change ----
    // Every dispatcher run is enclosed in BeginCommand and EndCommand, and
    // so is a command that runs several or converts the picture before its
    // operator; an inner pair joins the outer one. EndCommand with an error
    // code (a failure, or a question the user declined) brings back what
    // there was at its BeginCommand: the picture, its metadata, Modified,
    // the change count and the undo steps. With 0 the changes stay; when
    // the outermost pair ends so, the undo limit is applied to the steps
    // written in it. Returns code.
    void BeginCommand();
    uint32_t EndCommand(uint32_t code);

    // ---- operator dispatch ----
    // Runs operator number on source (null: the current image), the result
    // going to *dest (null: a local one), with a settings list made on that
    // operator's pad path (null: the operator reads its own pad). Converts
    // through an embedded profile (CMS on), retries after automatic depth
    // conversions, follows the area road when an area is selected, and
    // writes an undo step just before it changes the picture (so a run
    // that fails, or whose question is declined, writes none). No current
    // image: 0 and nothing happens. A run that fails leaves the image, its
    // metadata, Modified and the undo steps as they were, an automatic
    // conversion made for it included.
    uint32_t DoOperation(KX_GfxBuffer* source, KX_GfxBuffer** dest, uint32_t number, KXConfig* settings);
    uint32_t DoOperation(KX_GfxBuffer* source, uint32_t number) { return DoOperation(source, nullptr, number, nullptr); }
    uint32_t DoOperation(KX_GfxBuffer* source, uint32_t number, KXConfig* settings) { return DoOperation(source, nullptr, number, settings); }
    uint32_t DoOperation(KX_GfxBuffer* source, KX_GfxBuffer** dest, uint32_t number) { return DoOperation(source, dest, number, nullptr); }
    // A settings list on the pad path of operator number (null on failure).
    KXConfig* MakeOperatorSettings(uint32_t number);
    // Before a command runs operator number without a settings list on
    // image (the area while one is selected): Strip, Optimize and Invert
    // Alpha find nothing to do on a picture without any alpha (Invert only
    // while its settings leave such a picture without alpha). Then the
    // command says so under the red light and runs nothing: no undo step,
    // no changed mark. True when it was refused so.
    bool RefuseWithoutAlpha(uint32_t number, KX_GfxBuffer* image);

    // ---- undo ----
    uint32_t UndoCount = 0;  // files written and not restored; the next file's number
    bool UndoSkip = false;   // while set no step is written (multi-operator commands)
    std::string UndoFileName(uint32_t step) const;  // temp + "undo" + AtomName + "_" + step + ".tmp"
    // A step written for a change that has not been made yet.
    struct UndoMark {
        bool Written = false;
        uint32_t Step = 0;
        uint32_t Epoch = 0;  // the stack's numbering it was written under
    };
    // Writes the current image with its whole metadata record as the next
    // undo file, as a library task (on the worker while the window waits),
    // and notes the picture's changed mark with it. The limit is applied
    // when the step is kept (KeepUndoStep; inside a command, when the
    // command ends with its changes), so a run that changes nothing
    // (DropUndoStep) costs no earlier step.
    UndoMark AddUndoStep(KX_GfxBuffer* source);
    void KeepUndoStep(const UndoMark& mark);
    // Deletes the step again when it is still the top of the stack.
    void DropUndoStep(const UndoMark& mark);
    void ClearUndo();
    // The undo command: restores the last step, picture and record, read
    // as a library task. A file that cannot be read back leaves the current
    // image and every step as they were. The picture is marked changed as
    // it was when the step was written, unless it was saved since (then it
    // is marked changed). A new picture takes the steps with it
    // (ImageReplaced): there is nothing to undo then.
    uint32_t Undo();

    // ---- colour profiles ----
    bool CheckCMS();  // the current metadata carries profile data
    // Converts buffer through the metadata's profile to sRGB (only when forced
    // or CMS is on) and, when that succeeded, removes the profile.
    uint32_t ApplyAndRemoveCMS(KX_GfxBuffer* buffer, bool forced);
    uint32_t RemoveCMS();
    // The conversion used above (buffer, profile, size -> code); the library's
    // conversion to sRGB by default. Tests replace it.
    uint32_t (*ApplyProfile)(KX_GfxBuffer* buffer, const uint8_t* profile, uint32_t size);
    // Attaches an ICC file to the current metadata (the save command's
    // standard profile); 0, or an error code.
    uint32_t LoadICCProfile(const char* path);

    // Dithers the current image to a palette of depth bits (mode 0: best pen).
    uint32_t Dither24Bit(int32_t depth, int32_t mode);

    // ---- area selection ----
    // The area's own buffer (ownership passes to the app) and its rectangle
    // in image pixels.
    void SetArea(KX_GfxBuffer* buffer, int32_t left, int32_t top, int32_t width, int32_t height);
    // Frees the area buffer (showing TXT_AREA_DESELECT when there was one)
    // and tells the window (AreaDropped).
    void DropArea();
    KX_GfxBuffer* AreaBuffer = nullptr;
    int32_t AreaLeft = 0, AreaTop = 0, AreaWidth = 0, AreaHeight = 0;

    KXTaskRunner Tasks;

private:
    uint32_t RunOperator(KXOperator* op, KX_GfxBuffer* source, KX_GfxBuffer** dest, KXConfig* settings);
    // The image through its embedded profile, as a copy (null when CMS is
    // off, there is no profile or the conversion failed).
    KX_GfxBuffer* ProfiledCopy(KX_GfxBuffer* source);
    uint32_t AreaRoad(KXOperator* op, KX_GfxBuffer** dest, KXConfig* settings, const std::function<void()>& beforeChange);
    // Past the limit the stack starts again: the steps below the first
    // one written past it go, and the rest move to the bottom. first: the
    // first step written since the limit was last applied.
    void ApplyUndoLimit(uint32_t first);
    // Before the dispatcher changes the metadata: every open command that
    // has not kept it yet keeps a copy to bring back. 3 when no copy can be made.
    uint32_t KeepMetaForCommands();
    void ReleaseInstance();
    uint32_t LoadFileChain(const char* path);
    // Makes the metadata the image's own copy; a failure other than "no
    // record" is shown (TXT_ERROR_ICCP_RESOLVE) and returned.
    uint32_t UnlinkMeta();

    KXUserInterface* UI;
    int LockFd = -1;
    uint32_t UndoEpoch = 0;  // grows whenever the steps are renumbered or cleared
    // Each undo step's picture was marked changed (Modified) under FileEpoch.
    struct StepMark {
        bool Modified;
        uint32_t FileEpoch;
    };
    std::vector<StepMark> StepMarks;  // by step number
    // What an open command brings back when it fails.
    struct Savepoint {
        KX_GfxBuffer* Image;  // the bridge's replacement image (held), or null: the reader's image
        bool Modified;
        uint64_t ChangeCount;
        uint32_t UndoCount, UndoEpoch;
        bool MetaKept = false;
        KXOSpecialInfo* Meta = nullptr;  // the editable metadata copy then (null: none)
    };
    std::vector<Savepoint> Savepoints;  // innermost last
    bool Started = false, ShutDown = false;
};
