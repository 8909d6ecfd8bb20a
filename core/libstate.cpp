// libstate: process-wide directories and ids. The temporary directory is a
// private kaxon5-<uid>/ under $TMPDIR, else under /tmp (mode 0700, refused
// unless it is a real directory owned by this user, since fixed names in a
// shared folder would let another user plant links). When that name is
// taken, a fresh kaxon5-<uid>-XXXXXX serves the process and is removed at
// its exit (no later run finds it again); the log says once why. When no
// private folder can be made there is no temporary directory: the error is
// kept (KX_TempDirError) and every file made in it fails.
#include "libstate.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kxclass.h"

KXLibState& KX_LibState() {
    static KXLibState state;
    return state;
}

namespace {
// Each distinct directory text once; only a handful ever occur. Never
// destroyed, as readers may run during static destruction.
const char* keepText(const char* text) {
    static std::mutex lock;
    static auto* texts = new std::set<std::string, std::less<>>;
    std::lock_guard<std::mutex> guard(lock);
    // A text kept before is found without making a string of it.
    const auto found = texts->find(std::string_view(text));
    return found != texts->end() ? found->c_str() : texts->insert(text).first->c_str();
}
}  // namespace

void KX_SetProcessDir(const char** slot, const char* value, const char* fallback) {
    const char* src = value ? value : fallback;
    if (!src) return;
    // The same text again (every library object sets the directories at
    // its start): the kept copy stays.
    if (*slot && strcmp(*slot, src) == 0) return;
    try {
        *slot = keepText(src);
    } catch (const std::bad_alloc&) {
        // The old text stays in use.
    }
}

namespace {
std::mutex gTempLock;
std::string gTempError;  // guarded by gTempLock
std::string gTempNote;   // why a fresh folder serves, until the log takes it; guarded
// The fresh folders made, each with the process that made it (a forked
// child inherits the list); never destroyed, as the exit handler reads it
// after static destruction may have begun. Guarded.
std::vector<std::pair<pid_t, std::string>>* gFreshFolders = nullptr;

// No file can be made below a name that is not a directory.
const char* const kNoTempDir = "/dev/null/kaxon5-no-private-temp-folder/";

// Empty when dir is a private directory of this user, else why not.
std::string privateDirProblem(const std::string& dir) {
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) return strerror(errno);
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return "it is not a folder";
    if (st.st_uid != getuid()) return "it belongs to another user";
    if ((st.st_mode & 077) != 0) return "others may use it (mode not 0700)";
    return std::string();
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
}

// At exit: the fresh folders and what is left in them (the log, a file a
// module still held). A forked child leaves its parent's folders alone, and
// a folder that is no longer our own private one is not entered.
void removeFreshFolders() {
    std::lock_guard<std::mutex> guard(gTempLock);
    if (!gFreshFolders) return;
    const pid_t self = getpid();
    for (const auto& [maker, dir] : *gFreshFolders)
        if (maker == self && privateDirProblem(dir).empty())
            nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

// Caller holds gTempLock.
void rememberFresh(const std::string& fresh, const std::string& usual, const std::string& problem) {
    if (!gFreshFolders) {
        gFreshFolders = new std::vector<std::pair<pid_t, std::string>>;
        atexit(removeFreshFolders);
    }
    gFreshFolders->emplace_back(getpid(), fresh);
    gTempNote = "the private folder " + usual + " cannot be used (" + problem + "), so this run keeps its temporary files in " +
                fresh + ", removed at exit";
}

std::string computeTempDir() {
    const char* env = getenv("TMPDIR");
    std::string base = env && *env ? env : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // Every library object asks again: the private directory picked under
    // a base is kept while it stays private, so the process does not
    // scatter fresh directories (and its log and temporary files).
    static std::string pickedBase, picked;
    std::lock_guard<std::mutex> guard(gTempLock);
    if (!picked.empty() && pickedBase == base && privateDirProblem(picked).empty()) {
        gTempError.clear();
        return picked + "/";
    }
    const std::string dir = base + "/kaxon5-" + std::to_string(getuid());
    // Made only when it is not there yet: every start of a program finds it.
    std::string problem = privateDirProblem(dir);
    if (!problem.empty()) {
        mkdir(dir.c_str(), 0700);
        problem = privateDirProblem(dir);
    }
    std::string made = dir;
    if (!problem.empty()) {
        // The fixed name is taken by someone else: make a fresh private one.
        std::string buf = dir + "-XXXXXX";
        if (mkdtemp(buf.data()) && privateDirProblem(buf).empty()) {
            try {
                rememberFresh(buf, dir, problem);
            } catch (const std::bad_alloc&) {
                // Used all the same; only its removal at exit is lost.
            }
            made = buf;
            problem.clear();
        }
    }
    if (!problem.empty()) {
        // Never a shared folder instead: files there could be read or
        // replaced by others.
        gTempError = "No private temporary folder: " + dir + ": " + problem;
        // Every library object asks again (the desktop makes several at
        // its start): the same problem is named once.
        static std::string named;
        if (named != gTempError) fprintf(stderr, "Kaxon5: %s\n", gTempError.c_str());
        named = gTempError;
        picked.clear();
        return kNoTempDir;
    }
    gTempError.clear();
    pickedBase = base;
    picked = made;
    return made + "/";
}

std::string computeExeDir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return "./";
    buf[n] = 0;
    char* slash = strrchr(buf, '/');
    if (!slash) return "./";
    slash[1] = 0;
    return buf;
}
}  // namespace

const char* KX_RefreshProcessTempDir() {
    KX_SetProcessDir(&KX_LibState().TempDir, computeTempDir().c_str(), "./");
    return KX_LibState().TempDir;
}

std::string KX_TakeTempDirNote() {
    std::lock_guard<std::mutex> guard(gTempLock);
    std::string note;
    note.swap(gTempNote);
    return note;
}

const char* KX_TempDirError() {
    std::string text;
    {
        std::lock_guard<std::mutex> guard(gTempLock);
        text = gTempError;
    }
    try {
        return keepText(text.c_str());
    } catch (const std::bad_alloc&) {
        return text.empty() ? "" : "No private temporary folder.";
    }
}

const char* KX_GetProcessTempDir() {
    KXLibState& s = KX_LibState();
    return s.TempDir ? s.TempDir : KX_RefreshProcessTempDir();
}

const char* KX_GetExecutableDir() {
    static const std::string dir = computeExeDir();
    return dir.c_str();
}

uint32_t KX_GetProcessInstanceId() { return KX_LibState().InstanceId; }

const char* KX_GetProcessProgDir() {
    KXLibState& s = KX_LibState();
    return s.ProgDir ? s.ProgDir : KX_GetExecutableDir();
}

const char* KX_GetProcessSettingsDir() { return KX_LibState().SettingsDir ? KX_LibState().SettingsDir : ""; }

const char* KX_GetProcessArchiveSettingsDir() {
    return KX_LibState().ArchiveSettingsDir ? KX_LibState().ArchiveSettingsDir : "";
}
