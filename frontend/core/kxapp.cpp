// kxapp: start-up and shut-down of the application's working core, the
// instance number, the status line and the result of a command, the
// check-box rules (see kxapp.h).
#include "kxapp.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/colour.h"
#include "core/extrun.h"
#include "core/programpad.h"

namespace {
const char kTag[] = "kaxon5";

std::string withoutSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string withSlash(std::string s) {
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

// mkdir -p; true when the directory exists afterwards.
bool makeDirs(const std::string& dir) {
    std::string path;
    size_t pos = 0;
    while (pos != std::string::npos) {
        size_t next = dir.find('/', pos + 1);
        path = dir.substr(0, next);
        if (!path.empty() && path != "/") {
            if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
        pos = next;
    }
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A directory that cannot hold the lock files would leave every instance
// without a number (and their undo and clipboard files sharing names), so
// an unusable one gives way to the next.
std::string lockDirectory(const char* given) {
    for (const char* dir : {given, static_cast<const char*>(getenv("XDG_RUNTIME_DIR"))})
        if (dir && *dir && access(dir, W_OK | X_OK) == 0) return withSlash(dir);
    return withSlash(KX_GetProcessTempDir());
}
}  // namespace

KXApp::KXApp(KXUserInterface* ui) : ApplyProfile(KXSUP_ApplyCMSProfileSRGB), Tasks(ui), UI(ui) {}

KXApp::~KXApp() {
    if (Started) Shutdown();
    ReleaseInstance();
}

std::string KXApp::T(const char* key) { return UI ? UI->Text(key) : std::string(key); }

void KXApp::Status(const std::string& text) {
    if (__kxlib_log_global) __kxlib_log_global->Log(1, "%-16s: status changed: '%s'\n", kTag, text.c_str());
    if (UI) UI->SetStatus(text);
}

void KXApp::ShowResult(Outcome outcome, const std::string& text) {
    // A refusal by the size limit belongs to the command that ends here
    // (LimitText has named it): the next command starts without it.
    KXSUP_TakeLimitRefusal();
    if (!text.empty()) Status(text);
    if (!UI) return;
    UI->SetStatusLight(outcome == Outcome::Done     ? KXStatusLight::Green
                       : outcome == Outcome::Flawed ? KXStatusLight::Flawed
                                                    : KXStatusLight::Failed);
}

std::string KXApp::ClipFileName(int32_t index) const { return ClipRoot + "-" + std::to_string(index) + ".tmp"; }

// The instance number is the first n whose lock file "Kaxon5-<n>" this
// process can lock. The kernel drops the lock with the process, so a
// crashed instance leaves no number taken. A number is taken when another
// instance holds its lock, or when something we cannot open has its name
// (another user's file in a shared folder, a folder); any other failure
// (no folder, a read-only one, no room, no locks there) would fail alike
// for every number, so the search ends at the first and the start goes on
// without a number.
uint32_t KXApp::Startup(const KXStartOptions& options) {
    if (Started) return KXERR_NONE;
    std::string dir = lockDirectory(options.LockDir);
    InstanceNumber = 65535;
    AtomName.clear();
    for (uint32_t n = 0; n <= 65535; n++) {
        const std::string name = "Kaxon5-" + std::to_string(n), path = dir + name;
        const int fd = options.OpenLock ? options.OpenLock(path.c_str())
                                        : open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            struct stat st;
            if (lstat(path.c_str(), &st) == 0) continue;
            break;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            LockFd = fd;
            InstanceNumber = n;
            AtomName = name;
            break;
        }
        const bool held = errno == EWOULDBLOCK;
        close(fd);
        if (!held) break;
    }

    ProgDir = withoutSlash(options.ProgramDir ? options.ProgramDir : KX_GetExecutableDir());
    UserHome = withoutSlash(options.UserHome ? options.UserHome : KX_UserHomeDir());

    Library = new (std::nothrow) KXClass();
    if (!Library) {
        ClipRoot = "clip" + AtomName;
        EnvDir = EnvArcDir = ProgDir + "/ENV/Kaxon5-Library/";
        return KXERR_NOMEMORY;
    }
    _KXClass = Library;
    Library->SetInstanceId(InstanceNumber);
    Library->SetPaths(ProgDir.c_str(), UserHome.c_str());
    ClipRoot = std::string(Library->TempDir ? Library->TempDir : "") + "clip" + AtomName;
    ClipCounter = 0;
    EnvDir = Library->SettingsDir ? Library->SettingsDir : "";
    EnvArcDir = Library->ArchiveSettingsDir ? Library->ArchiveSettingsDir : "";
    if (!EnvDir.empty()) makeDirs(withoutSlash(EnvDir));

    Settings = KXProgramSettings();
    Settings.StdCmFile = ProgDir + "/Resources/ICCP/sRGB_IEC61966-2-1_black_scaled.icc";
    if (options.FileOnCommandLine) Settings.AutoView = true;

    KX_SetTables(Library);
    KX_InstallRunner();
    // A converter (Ghostscript on a load, jpegtran, dcraw) ends with the
    // program: on SIGTERM (the session's end, kill), Ctrl+C in the terminal
    // it was started from, and at the exit.
    KX_EndExternalOnSignals();
    static const bool endAtExit = std::atexit(KX_EndExternalPrograms) == 0;
    (void)endAtExit;
    Started = true;
    ShutDown = false;

    std::string pad;
    KXReadProgramSettings(EnvDir.c_str(), EnvArcDir.c_str(), kxoWrite, &Settings, &pad);
    Tasks.Threaded = Settings.ThreadedProgress;
    // A size limit set wrongly is named on stderr and in the log, before
    // any picture is refused by a limit the user did not mean.
    LimitNotes = KXSUP_ApplyMaxBufferMB(Settings.MaxBufferMB, pad, Settings.MaxBufferNote);
    // So is what the pad holds that is not used as written.
    LimitNotes.insert(LimitNotes.end(), Settings.PadNotes.begin(), Settings.PadNotes.end());
    for (const std::string& note : LimitNotes) fprintf(stderr, "%s: %s\n", kTag, note.c_str());

    if (Settings.LogStart) {
        Library->StartLog();
        Library->SetLogLevel(static_cast<uint32_t>(Settings.LogLevel));
        LogStart();
    }
    return KXERR_NONE;
}

void KXApp::LogStart() {
    KXLog* log = __kxlib_log_global;
    if (!log || !Library) return;
    const char* env = Library->SettingsDir ? Library->SettingsDir : "";
    const char* temp = Library->TempDir ? Library->TempDir : "";
    log->Log(1, "%-16s: rootpath %s\n", kTag, ProgDir.c_str());
    log->Log(1, "%-16s: envpath  %s\n", kTag, env);
    log->Log(1, "%-16s: tempdir  %s\n", kTag, temp);
    log->Log(1, "%-16s: Atom: '%s' AtomID: '%ld' AtomInstanceNo: '%ld'\n***\n", "Instance", AtomName.c_str(),
             static_cast<long>(LockFd >= 0 ? LockFd : 0), static_cast<long>(InstanceNumber));
    log->Log(1, "%-16s:\n\tRoot: '%s'\n\tEnv : '%s'\n\tTemp: '%s'\n***\n", "Paths",
             Library->ProgDir ? Library->ProgDir : "", env, temp);
    for (const std::string& note : LimitNotes) log->Log(1, "%-16s: %s\n", kTag, note.c_str());
}

void KXApp::ReleaseInstance() {
    if (LockFd >= 0) {
        flock(LockFd, LOCK_UN);
        close(LockFd);
        LockFd = -1;
    }
}

// The fixed order: bridge, area, undo files, log and library object,
// instance number, clipboard files.
void KXApp::Shutdown() {
    if (ShutDown) return;
    ShutDown = true;
    if (!Started) {
        ReleaseInstance();
        return;
    }
    KX_ResetHandle(1, 1, 1);
    KXSUP_FreeGfxBuffer(AreaBuffer);
    AreaBuffer = nullptr;
    ClearUndo();
    if (Library) {
        if (__kxlib_log_global && Settings.LogStart) Library->StopLog();
        KX_SetTables(nullptr);
        objw = nullptr;
        delete Library;
        Library = nullptr;
    }
    ReleaseInstance();
    for (int32_t i = 0; i <= ClipCounter; i++) amDeleteFile(ClipFileName(i).c_str());
    Started = false;
}

void KXApp::ImageReplaced(bool isVirtual) {
    IsVirtual = isVirtual;
    Undone = Modified = SavedChanges = false;
    DecoderFormat.clear();
    SavedPath.clear();
    FileEpoch++;
    ClearUndo();
}

void KXApp::SetUndoActive(bool on) {
    Settings.Undo = on;
    if (!on) ClearUndo();
}

void KXApp::SetAutoConv(bool on) {
    if (!on && AreaBuffer) {
        // The area road converts results to the main image's depth.
        Settings.AutoConv = true;
        ShowResult(Outcome::Failed, T("TXT_AREA_AUTOCONV_ACTIVE_NEED"));
        return;
    }
    Settings.AutoConv = on;
}

void KXApp::SetArea(KX_GfxBuffer* buffer, int32_t left, int32_t top, int32_t width, int32_t height) {
    if (AreaBuffer != buffer) KXSUP_FreeGfxBuffer(AreaBuffer);
    AreaBuffer = buffer;
    AreaLeft = left;
    AreaTop = top;
    AreaWidth = width;
    AreaHeight = height;
}

void KXApp::DropArea() {
    // Only a selection that still held its buffer is reported as dropped;
    // otherwise the status line keeps the message that caused the drop.
    if (AreaBuffer) {
        KXSUP_FreeGfxBuffer(AreaBuffer);
        AreaBuffer = nullptr;
        Status(T("TXT_AREA_DESELECT"));
    }
    if (UI) UI->AreaDropped();
}
