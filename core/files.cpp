// files: thin helpers over the C runtime's buffered files, the side file,
// own temporary files and the safe save (temporary file renamed over the
// resolved target, or a device, FIFO, pipe or socket written as it stands).
#include "files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kxclass.h"
#include "libstate.h"
#include "log.h"
#include "memory.h"

FILE* amOpen(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    return fopen(path, mode);
}

int amClose(FILE* file) { return file ? fclose(file) : -1; }

long amRead(FILE* file, void* buffer, size_t length) {
    if (!file || !buffer || length == 0) return 0;
    if (fread(buffer, length, 1, file) == 1) return (long)length;
    return ferror(file) ? -1 : 0;
}

long amWrite(FILE* file, const void* data, size_t length) {
    if (!file || !data || length == 0) return 0;
    if (fwrite(data, length, 1, file) == 1) return (long)length;
    return ferror(file) ? -1 : 0;
}

long amFRead(FILE* file, void* buffer, size_t size, size_t count) {
    if (!file || !buffer) return -1;
    size_t n = fread(buffer, size, count, file);
    if (n < count && ferror(file)) return -1;
    return (long)n;
}

long amFWrite(FILE* file, const void* data, size_t size, size_t count) {
    if (!file || !data) return -1;
    size_t n = fwrite(data, size, count, file);
    if (n < count && ferror(file)) return -1;
    return (long)n;
}

int amFGetC(FILE* file) { return file ? fgetc(file) : -1; }
int amFPutC(FILE* file, int c) { return file ? fputc(c & 0xFF, file) : -1; }
char* amFGets(FILE* file, char* buffer, int size) { return (file && buffer && size > 0) ? fgets(buffer, size, file) : nullptr; }
int amFPuts(FILE* file, const char* text) { return (file && text) ? fputs(text, file) : -1; }

long amSeek(FILE* file, long offset, int origin) {
    if (!file) return -1;
    long before = ftell(file);
    if (before < 0) return -1;
    if (offset == 0 && origin == SEEK_CUR) return before;
    if (fseek(file, offset, origin) != 0) return -1;
    return before;
}

int amSetVBuf(FILE* file, char* buffer, int mode, size_t size) {
    if (!file) return -1;
    long pos = ftell(file);
    fseek(file, 0, SEEK_SET);
    int r = setvbuf(file, buffer, mode, size);
    if (pos >= 0) fseek(file, pos, SEEK_SET);
    return r;
}

bool KXSUP_CommentFileName(const char* imagePath, char* out, size_t size) {
    if (!imagePath || !out || size == 0) return false;
    const char* slash = strrchr(imagePath, '/');
    const char* dot = strrchr(imagePath, '.');
    size_t keep = strlen(imagePath);
    // Only a "." in the file name itself starts the extension.
    if (dot && (!slash || dot > slash)) keep = (size_t)(dot - imagePath);
    static const char kSuffix[] = "_COMMENT.txt";
    if (keep + sizeof(kSuffix) > size) return false;
    memcpy(out, imagePath, keep);
    memcpy(out + keep, kSuffix, sizeof(kSuffix));
    return true;
}

int amSetComment(const char* imagePath, const char* text) {
    if (!imagePath || !text) return 0;
    char name[4096];
    if (!KXSUP_CommentFileName(imagePath, name, sizeof(name))) return 0;
    FILE* f = fopen(name, "wb");
    if (!f) return 0;
    size_t n = strlen(text);
    bool ok = (n == 0 || fwrite(text, n, 1, f) == 1);
    if (fclose(f) != 0) ok = false;
    return ok ? 1 : 0;
}

int amGetComment(const char* imagePath, char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    if (!imagePath) return 0;
    char name[4096];
    if (!KXSUP_CommentFileName(imagePath, name, sizeof(name))) return 0;
    FILE* f = fopen(name, "rb");
    if (!f) return 0;
    // A one-byte buffer holds no character: nothing was read.
    int ok = fgets(buffer, (int)(size > 0x7FFFFFFF ? 0x7FFFFFFF : size), f) != nullptr && buffer[0] != 0;
    if (!ok) buffer[0] = 0;
    fclose(f);
    return ok;
}

int amDeleteFile(const char* path) { return (path && unlink(path) == 0) ? 1 : 0; }
int amRename(const char* oldPath, const char* newPath) { return (oldPath && newPath && rename(oldPath, newPath) == 0) ? 1 : 0; }

int amFileExists(const char* path) {
    FILE* f = amOpen(path, "rb");
    if (!f) return 0;
    fclose(f);
    return 1;
}

const char* amFilePart(const char* path) {
    if (!path) return nullptr;
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

const char* amPathPart(const char* path) {
    if (!path) return nullptr;
    const char* slash = strrchr(path, '/');
    if (!slash) return path;
    // Leading separators belong to the folder part ("/x" ends after the "/").
    const char* p = path;
    while (*p == '/') ++p;
    if (slash < p) return p;
    return slash;
}

// ---- own temporary files ---------------------------------------------------------

namespace {

// "/proc/self/fd/<fd>" when it reaches the open file (same device and inode).
bool procName(int fd, char* out, size_t size) {
    const int n = snprintf(out, size, "/proc/self/fd/%d", fd);
    struct stat a, b;
    if (n < 0 || (size_t)n >= size) return false;
    if (fstat(fd, &a) == 0 && stat(out, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
    out[0] = 0;
    return false;
}

const char* tempDirOf(KXClass* lib) {
    return lib && lib->TempDir && *lib->TempDir ? lib->TempDir : KX_GetProcessTempDir();
}

void closeKeepingErrno(int fd) {
    const int saved = errno;
    close(fd);
    errno = saved;
}

}  // namespace

bool KXSUP_OpenTempFile(KXTempFile* t, KXClass* lib, bool needName) {
    if (!t) {
        errno = EINVAL;
        return false;
    }
    t->Fd = -1;
    t->Named = false;
    t->Name[0] = 0;
    const char* dir = tempDirOf(lib);
    // O_EXCL: a file made without a name can never be given one.
    int fd = open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (!needName || procName(fd, t->Name, sizeof(t->Name))) {
            t->Fd = fd;
            return true;
        }
        close(fd);
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return false;  // no folder to make it in
    }
    // A file system without nameless files: a name that goes at once.
    const int n = snprintf(t->Name, sizeof(t->Name), "%skxtemp-XXXXXX", dir);
    if (n < 0 || (size_t)n >= sizeof(t->Name)) {
        t->Name[0] = 0;
        errno = ENAMETOOLONG;
        return false;
    }
    fd = mkostemp(t->Name, O_CLOEXEC);  // exclusive, mode 0600
    if (fd < 0) {
        t->Name[0] = 0;
        return false;
    }
    char proc[sizeof(t->Name)];
    if (procName(fd, proc, sizeof(proc))) {
        unlink(t->Name);
        memcpy(t->Name, proc, strlen(proc) + 1);
    } else if (needName) {
        t->Named = true;  // no other way to reach it: deleted when closed
    } else {
        unlink(t->Name);
        t->Name[0] = 0;
    }
    t->Fd = fd;
    return true;
}

FILE* KXSUP_TempFileStream(KXTempFile* t) {
    if (!t || t->Fd < 0) return nullptr;
    const int fd = fcntl(t->Fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "r+b");
    if (!f) closeKeepingErrno(fd);
    return f;
}

void KXSUP_CloseTempFile(KXTempFile* t) {
    if (!t) return;
    if (t->Fd >= 0) close(t->Fd);
    if (t->Named) unlink(t->Name);
    t->Fd = -1;
    t->Named = false;
    t->Name[0] = 0;
}

// ---- safe save -------------------------------------------------------------------

namespace {

int (*gSafeSync)(int) = nullptr;  // the tests' seam: fsync when null
thread_local char tRefusal[64];

int syncToDisk(int fd) { return gSafeSync ? gSafeSync(fd) : fsync(fd); }

void resetSafe(KXSafeFile* sf) {
    sf->File = nullptr;
    sf->Kind = KXSAFE_NONE;
    sf->TargetFd = -1;
    sf->DirFd = -1;
    sf->Anonymous = false;
    sf->Replaces = false;
    sf->InMemory = false;
    sf->OldMode = sf->OldUid = sf->OldGid = 0;
    sf->ReservedDev = sf->ReservedIno = 0;
    sf->TempPath[0] = 0;
    sf->Target[0] = 0;
}

void logRefusal(const char* target, const char* why) {
    snprintf(tRefusal, sizeof(tRefusal), "%s", why);
    if (__kxlib_log_global) __kxlib_log_global->Log(1, "%-16s: %s: %s, not written\n", "kxlib", target, why);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The kernel's rule for links in a shared folder such as /tmp (which it
// keeps only for an open it resolves itself, and only where
// fs.protected_symlinks is set): a link there is followed only when it
// belongs to the one saving or to the folder's owner, so that no other
// user can lead the save onto a file of ours.
bool linkMayBeFollowed(const char* target, const struct stat& folder, const struct stat& link) {
    if (!(folder.st_mode & S_ISVTX) || !(folder.st_mode & S_IWOTH) || link.st_uid == geteuid() ||
        link.st_uid == folder.st_uid)
        return true;
    logRefusal(target, "a link of another user in a shared folder");
    errno = EACCES;
    return false;
}

// The text of the link name in dir ("" with dir the link's own O_PATH
// descriptor). False, errno set, where it cannot be read, is longer than a
// path, or is empty (which leads nowhere, as the kernel has it).
bool linkText(int dir, const char* name, std::string* text) {
    char buf[4096];
    const ssize_t n = readlinkat(dir, name, buf, sizeof(buf));
    if (n < 0) return false;
    if (n == 0 || (size_t)n >= sizeof(buf)) {
        errno = n == 0 ? ENOENT : ENAMETOOLONG;
        return false;
    }
    text->assign(buf, (size_t)n);
    return true;
}

// The folder that holds the last component of path, as an O_PATH
// descriptor, reached one component at a time without letting the system
// follow any link: each link on the way is held to the rule of shared
// folders and then followed by its text (a relative one from the folder it
// lies in), at most 40 of them. *name: the last component ("." for a path
// that ends in "/"). -1 (errno set) where it cannot be reached or a link is
// refused.
int openParent(const char* target, const std::string& path, std::string* name) {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (start < path.size())
        name->assign(path, start, std::string::npos);
    else
        name->assign(1, '.');
    int dir = open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || slash == std::string::npos) return dir;
    // The components still to walk, the next one last.
    std::vector<std::string> rest;
    auto push = [&rest](const std::string& text, size_t end) {
        for (size_t i = end; i > 0;) {
            const size_t from = text.rfind('/', i - 1);
            const size_t start = from == std::string::npos ? 0 : from + 1;
            if (i > start) rest.emplace_back(text, start, i - start);
            if (from == std::string::npos) break;
            i = from;
        }
    };
    push(path, slash);
    int links = 0;
    while (!rest.empty()) {
        const std::string part = std::move(rest.back());
        rest.pop_back();
        if (part == ".") continue;
        const int next = openat(dir, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (next < 0 || fstat(next, &st) != 0) {
            if (next >= 0) closeKeepingErrno(next);
            closeKeepingErrno(dir);
            return -1;
        }
        if (S_ISDIR(st.st_mode)) {
            close(dir);
            dir = next;
            continue;
        }
        struct stat folder;
        std::string text;
        bool read = false;
        if (!S_ISLNK(st.st_mode)) {
            errno = ENOTDIR;
        } else if (++links > 40) {
            errno = ELOOP;
        } else {
            read = fstat(dir, &folder) == 0 && linkMayBeFollowed(target, folder, st) && linkText(next, "", &text);
        }
        closeKeepingErrno(next);
        if (!read) {
            closeKeepingErrno(dir);
            return -1;
        }
        if (text[0] == '/') {
            close(dir);
            dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (dir < 0) return -1;
        }
        push(text, text.size());
    }
    return dir;
}

// What a save's target resolves to.
struct Resolved {
    std::string Path;  // the file written, or the link it is reached through
    struct stat St;
    bool Exists = false;  // false: a name with nothing there, which the save makes
    // Reached through a descriptor link of another process whose text names
    // no file that is the open one ("pipe:[N]", "socket:[N]", a deleted
    // file's old name): written through the link itself.
    bool Through = false;
    int Descriptor = -1;  // a descriptor of this process the target names
    int Folder = -1;      // the folder of Path as it was walked (O_PATH)
    std::string Name;     // Path's name in it
    ~Resolved() {
        if (Folder >= 0) closeKeepingErrno(Folder);
    }
};

enum class Hop { Next, Done, Failed };

// One link of the target, at p (its status in link), followed into *next;
// Done where it ends the resolving. Kept apart from resolveTarget, so that
// the buffers a link needs are on the stack only while a link is followed,
// not under every save of a plain file.
__attribute__((noinline)) Hop followLink(const char* target, const std::string& p, const struct stat& link,
                                         std::string* next, Resolved* r) {
    const size_t slash = p.rfind('/');
    struct stat folder;
    if (fstat(r->Folder, &folder) != 0) return Hop::Failed;
    if (!linkMayBeFollowed(target, folder, link)) return Hop::Failed;
    // A link in this process's descriptor folder (/proc/self/fd, also
    // reached by /dev/fd, /dev/stdout and /proc/<own pid>/fd) is the
    // descriptor itself: written at its place, whatever file it is.
    const char* digits = r->Name.c_str();
    if (*digits >= '0' && *digits <= '9') {
        char* end = nullptr;
        errno = 0;
        const long n = strtol(digits, &end, 10);
        struct stat own;
        if (!*end && errno == 0 && n <= INT_MAX &&
            ((stat("/proc/self/fd", &own) == 0 && sameFile(own, folder)) ||
             (stat("/proc/thread-self/fd", &own) == 0 && sameFile(own, folder)))) {
            if (fstat((int)n, &r->St) != 0) return Hop::Failed;
            r->Descriptor = (int)n;
            r->Exists = true;
            r->Path = p;
            return Hop::Done;
        }
    }
    std::string linked;
    if (!linkText(r->Folder, r->Name.c_str(), &linked)) return Hop::Failed;
    *next = linked[0] == '/' || slash == std::string::npos ? linked : p.substr(0, slash + 1) + linked;
    struct stat reached, named;
    if (fstatat(r->Folder, r->Name.c_str(), &reached, 0) == 0 &&
        (stat(next->c_str(), &named) != 0 || !sameFile(reached, named))) {
        r->St = reached;
        r->Exists = true;
        r->Through = true;
        r->Path = p;
        return Hop::Done;
    }
    return Hop::Next;
}

// The file a save of target writes: its links followed as opening it
// would follow them (a relative one from the folder of the link), at most
// 40 of them, every link on the way held to the rule of shared folders.
bool resolveTarget(const char* target, Resolved* r) {
    std::string p = target;
    std::string next;
    for (int hops = 0; hops <= 40; ++hops) {
        if (r->Folder >= 0) close(r->Folder);
        r->Folder = openParent(target, p, &r->Name);
        if (r->Folder < 0) return false;
        if (fstatat(r->Folder, r->Name.c_str(), &r->St, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return false;
            r->Exists = false;
            r->Path = p;
            return true;
        }
        if (!S_ISLNK(r->St.st_mode)) {
            r->Exists = true;
            r->Path = p;
            return true;
        }
        const struct stat link = r->St;
        switch (followLink(target, p, link, &next, r)) {
            case Hop::Done: return true;
            case Hop::Failed: return false;
            case Hop::Next: p.swap(next); break;
        }
    }
    errno = ELOOP;
    return false;
}

// Resolves target into sf->Target; false for a name that cannot be resolved
// and for a file that must not be replaced nor written (logged).
bool prepareTarget(KXSafeFile* sf, const char* target, Resolved* r) {
    tRefusal[0] = 0;
    if (!resolveTarget(target, r)) return false;
    if (r->Path.size() + 1 > sizeof(sf->Target)) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(sf->Target, r->Path.c_str(), r->Path.size() + 1);
    const mode_t type = r->St.st_mode & S_IFMT;
    if (r->Descriptor >= 0 || !r->Exists || type == S_IFREG || type == S_IFCHR || type == S_IFIFO ||
        (r->Through && type == S_IFSOCK))
        return true;
    if (type == S_IFDIR) {
        logRefusal(target, "a folder");
        errno = EISDIR;
    } else {
        // A socket by name is bound, not opened.
        logRefusal(target, type == S_IFBLK ? "a block device" : type == S_IFSOCK ? "a socket" : "not a file");
        errno = EINVAL;
    }
    sf->Target[0] = 0;
    return false;
}

// The folder of the resolved target, in sf->DirFd, taken over from the
// walk that checked the path: every later step works from it with the
// names in the folder, so that no step forms a path longer than the
// target's own and no link is followed again.
bool takeFolder(KXSafeFile* sf, Resolved* r) {
    if (!*amFilePart(sf->Target)) {
        errno = ENOENT;  // "dir/" with no folder there
        return false;
    }
    sf->DirFd = r->Folder;
    r->Folder = -1;
    return true;
}

// The status of the file replaced, for the commit.
void rememberOld(KXSafeFile* sf, const Resolved& r) {
    sf->Replaces = r.Exists;
    sf->OldMode = r.St.st_mode & 07777;
    sf->OldUid = r.St.st_uid;
    sf->OldGid = r.St.st_gid;
}

// The mode a temporary file is made with: over an old file no wider than
// the old file's and the process's own (until the commit gives it the rest),
// else the mode a new file gets.
mode_t creationMode(const KXSafeFile* sf) { return sf->Replaces ? (sf->OldMode & 0600) : 0666; }

// The new file takes the permissions of the one it replaces before its
// name does, without the set-ID bits, which the owner given afterwards
// would clear.
void keepMode(int fd, const KXSafeFile* sf) { fchmod(fd, sf->OldMode & ~(mode_t)(S_ISUID | S_ISGID)); }

// Once in place: the owner of the file it replaced where the process may
// give a file away (root), else the group where the process belongs to it;
// then the set-ID bits, where they were, as cp -p and sed -i keep them.
void keepOwner(int fd, const KXSafeFile* sf) {
    struct stat made;
    if (fstat(fd, &made) != 0) return;
    if ((made.st_uid != sf->OldUid || made.st_gid != sf->OldGid) && fchown(fd, sf->OldUid, sf->OldGid) != 0 &&
        made.st_gid != sf->OldGid && fchown(fd, (uid_t)-1, sf->OldGid) != 0) {
        // Neither is the process's to give: the new file stays its own.
    }
    if (sf->OldMode & (S_ISUID | S_ISGID)) fchmod(fd, sf->OldMode);
}

// TempPath for the name claimed in the folder: the target's folder and the
// name, or, past the path limit, the name under the folder's descriptor in
// /proc/<pid>, which another program can open as well.
void setTempPath(KXSafeFile* sf, const char* name) {
    const char* slash = strrchr(sf->Target, '/');
    const size_t folder = slash ? (size_t)(slash - sf->Target) + 1 : 0;
    const size_t length = strlen(name);
    if (folder + length < sizeof(sf->TempPath)) {
        memcpy(sf->TempPath, sf->Target, folder);
        memcpy(sf->TempPath + folder, name, length + 1);
    } else {
        snprintf(sf->TempPath, sizeof(sf->TempPath), "/proc/%ld/fd/%d/%s", (long)getpid(), sf->DirFd, name);
    }
}

// Tries names "<target's name>.kx5tmp-<pid>-<n>" in the target's folder
// until make (0 or an errno) takes one; where the folder's names cannot be
// that long, ".kx5tmp-<pid>-<n>". A name someone else placed there (EEXIST)
// is passed over, never reused. False, with TempPath empty, otherwise.
template <class Make>
bool claimSiblingName(KXSafeFile* sf, Make make) {
    static std::atomic<unsigned> counter{0};
    const char* target = amFilePart(sf->Target);
    bool full = true;
    char name[NAME_MAX + 1];
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int len = snprintf(name, sizeof(name), "%s.kx5tmp-%ld-%u", full ? target : "", (long)getpid(), counter++);
        if (len < 0) break;
        int err = ENAMETOOLONG;
        if ((size_t)len < sizeof(name)) {
            err = make(name);
            if (err == 0) {
                setTempPath(sf, name);
                return true;
            }
        }
        if (err == ENAMETOOLONG && full) {
            full = false;
            continue;
        }
        if (err != EEXIST) break;
    }
    sf->TempPath[0] = 0;
    return false;
}

// A new file in the target's folder: without a name where the folder
// allows it (it gets one only at the commit), else an exclusive name,
// never one that someone else placed there, nor a link.
int openSibling(KXSafeFile* sf, bool anonymous, mode_t mode) {
    if (anonymous) {
        const int fd = openat(sf->DirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0) {
            char name[64];
            // The commit links it through /proc; without that, a named one.
            if (procName(fd, name, sizeof(name))) {
                sf->Anonymous = true;
                return fd;
            }
            close(fd);
        }
    }
    int fd = -1;
    claimSiblingName(sf, [sf, &fd, mode](const char* name) {
        fd = openat(sf->DirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        return fd >= 0 ? 0 : errno;
    });
    return fd;
}

// A name for the nameless temporary file beside the target.
bool linkSibling(KXSafeFile* sf, int fd) {
    char proc[64];
    snprintf(proc, sizeof(proc), "/proc/self/fd/%d", fd);
    return claimSiblingName(sf, [sf, &proc](const char* name) {
        return linkat(AT_FDCWD, proc, sf->DirFd, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    });
}

// The file before its name replaces the old one, on the disk: after a
// crash the target then holds the old file or the whole new one, never an
// empty one. A file system that cannot flush (EINVAL) is taken as it is.
bool flushed(int fd) { return syncToDisk(fd) == 0 || errno == EINVAL; }

// A file in the process's private temporary folder is worthless after a
// crash (an undo step, a scanned picture's scratch file): not flushed. The
// folder is told by its device and inode, whatever name reached it.
bool inPrivateFolder(int dirFd) {
    const char* temp = KX_LibState().TempDir;
    struct stat folder, own;
    return temp && *temp && fstat(dirFd, &folder) == 0 && stat(temp, &own) == 0 && sameFile(folder, own);
}

// The reserved file an outside program wrote, opened for the commit: by its
// name without following a link and without waiting (a FIFO), and only
// while it is still the very file reserved and the process's own. A program
// that writes a file of its own and renames it over the name it was given
// (scanimage's ".part") is taken only where no one but the process may
// write into the folder, so that the file can only be its own program's.
// -1, the reason kept, where someone put something else in its place.
int openReserved(KXSafeFile* sf) {
    const int fd = openat(sf->DirFd, amFilePart(sf->TempPath), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st, folder;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        (((uint64_t)st.st_dev == sf->ReservedDev && (uint64_t)st.st_ino == sf->ReservedIno) ||
         (st.st_nlink == 1 && fstat(sf->DirFd, &folder) == 0 && folder.st_uid == geteuid() &&
          !(folder.st_mode & (S_IWGRP | S_IWOTH)))))
        return fd;
    if (fd >= 0) close(fd);
    logRefusal(sf->Target, "the reserved file was replaced");
    return -1;
}

// The composed file into the stream target, at its place. A reader that
// went away gives EPIPE here rather than ending the process with SIGPIPE.
// Nothing after it is cut: whoever opened the descriptor chose whether its
// file was emptied (">" empties, "<>" and ">>" do not).
bool copyIntoTarget(FILE* from, int to) {
    if (fseeko(from, 0, SEEK_SET) != 0) return false;
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    const bool blocked = pthread_sigmask(SIG_BLOCK, &pipe, &old) == 0;
    bool ok = true;
    char block[65536];
    size_t n;
    while (ok && (n = fread(block, 1, sizeof(block), from)) > 0) {
        for (size_t done = 0; done < n;) {
            const ssize_t w = write(to, block + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += (size_t)w;
        }
    }
    if (ferror(from)) ok = false;
    if (blocked) {
        // Take a SIGPIPE this thread raised, so none is left pending.
        sigset_t pending;
        const struct timespec now = {0, 0};
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) sigtimedwait(&pipe, nullptr, &now);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    return ok;
}

// The file a stream target's content is composed in: an own temporary file,
// or, where the private temporary folder cannot be used, one in memory,
// which the commit takes only up to the library's size limit.
FILE* composingFile(const char* target, bool* inMemory) {
    KXTempFile work;
    int fd = -1;
    if (KXSUP_OpenTempFile(&work, nullptr, false)) {
        fd = work.Fd;
    } else {
        const int folderErrno = errno;
        fd = memfd_create("kxsave", MFD_CLOEXEC);
        *inMemory = fd >= 0;
        if (fd < 0) {
            logRefusal(target, "no temporary folder to compose it in");
            errno = folderErrno;
            return nullptr;
        }
    }
    FILE* f = fdopen(fd, "w+b");
    if (!f) closeKeepingErrno(fd);
    return f;
}

// A file composed in memory larger than the size limit is not written.
bool withinSizeLimit(const KXSafeFile* sf) {
    struct stat st;
    return !sf->InMemory || (fstat(fileno(sf->File), &st) == 0 && (uint64_t)st.st_size <= KXSUP_GetSizeLimit());
}

// A device, FIFO, socket or a file reached through a descriptor is written
// at its place, never replaced: the file is composed in an own temporary
// file and copied into out (sf->Target opened for writing where -1) at the
// commit. Apart from KXSUP_SafeOpen, so that the temporary file's record (a
// path buffer) is on the stack only for such a target.
__attribute__((noinline)) FILE* openStream(KXSafeFile* sf, const struct stat& st, int out) {
    if (out < 0) out = open(sf->Target, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (out < 0) {
        if (errno == ENXIO && S_ISSOCK(st.st_mode)) logRefusal(sf->Target, "a socket of another process");
        return nullptr;
    }
    sf->File = composingFile(sf->Target, &sf->InMemory);
    if (!sf->File) {
        closeKeepingErrno(out);
        return nullptr;
    }
    sf->TargetFd = out;
    sf->Kind = KXSAFE_STREAM;
    return sf->File;
}

// A descriptor of this process named as the target: a stream written at
// its offset (appended where it was opened so), whatever file it is. One
// open only for reading (/dev/stdin on a pipe) is refused: writing into it
// would reach the pipe's own reader or hang.
FILE* openDescriptor(KXSafeFile* sf, const char* target, const Resolved& r) {
    const int flags = fcntl(r.Descriptor, F_GETFL);
    if (flags < 0) return nullptr;
    if ((flags & O_ACCMODE) == O_RDONLY) {
        logRefusal(target, "a descriptor open only for reading");
        errno = EBADF;
        sf->Target[0] = 0;
        return nullptr;
    }
    const int out = fcntl(r.Descriptor, F_DUPFD_CLOEXEC, 0);
    return out < 0 ? nullptr : openStream(sf, r.St, out);
}

void closeFolder(KXSafeFile* sf) {
    if (sf->DirFd >= 0) closeKeepingErrno(sf->DirFd);
    sf->DirFd = -1;
}

// Puts the temporary file (open at fd) in place of the target: its mode,
// the flush where it replaces a file that a crash must not cost, its name,
// then the old owner. False where a step failed; the old file then stays.
bool putInPlace(KXSafeFile* sf, int fd, FILE* written) {
    bool ok = true;
    if (sf->Replaces) {
        keepMode(fd, sf);
        ok = inPrivateFolder(sf->DirFd) || flushed(fd);
    }
    // A nameless file gets its name before it is closed; a failed one
    // simply goes with the close.
    if (ok && sf->Anonymous && !linkSibling(sf, fd)) ok = false;
    if (written && fclose(written) != 0) ok = false;
    if (ok && renameat(sf->DirFd, amFilePart(sf->TempPath), sf->DirFd, amFilePart(sf->Target)) != 0) ok = false;
    if (ok && sf->Replaces) keepOwner(fd, sf);
    return ok;
}

}  // namespace

void KXSUP_SetSafeSync(int (*sync)(int fd)) { gSafeSync = sync; }

const char* KXSUP_SafeRefusal() { return tRefusal; }

FILE* KXSUP_SafeOpen(KXSafeFile* sf, const char* target) {
    if (!sf) return nullptr;
    resetSafe(sf);
    Resolved r;
    if (!target || !prepareTarget(sf, target, &r)) return nullptr;
    if (r.Descriptor >= 0) return openDescriptor(sf, target, r);
    if (r.Exists && (r.Through || !S_ISREG(r.St.st_mode))) return openStream(sf, r.St, -1);

    if (!takeFolder(sf, &r)) return nullptr;
    rememberOld(sf, r);
    const int fd = openSibling(sf, true, creationMode(sf));
    if (fd < 0) {
        closeFolder(sf);
        resetSafe(sf);
        return nullptr;
    }
    sf->File = fdopen(fd, "wb");
    if (!sf->File) {
        closeKeepingErrno(fd);
        if (!sf->Anonymous) unlinkat(sf->DirFd, amFilePart(sf->TempPath), 0);
        closeFolder(sf);
        resetSafe(sf);
        return nullptr;
    }
    sf->Kind = KXSAFE_REPLACE;
    return sf->File;
}

bool KXSUP_SafeReserve(KXSafeFile* sf, const char* target) {
    if (!sf) return false;
    resetSafe(sf);
    Resolved r;
    if (!target || !prepareTarget(sf, target, &r)) return false;
    // What an outside program writes by name must be a file it can name.
    if (r.Descriptor >= 0 || (r.Exists && (r.Through || !S_ISREG(r.St.st_mode)))) {
        logRefusal(target, r.Descriptor >= 0 ? "a descriptor, no file of its own name" : "not a regular file");
        errno = EINVAL;
        resetSafe(sf);
        return false;
    }
    if (!takeFolder(sf, &r)) return false;
    rememberOld(sf, r);
    // The program writes it: the process's own, readable and writable by
    // it alone over an old file, until the commit.
    const int fd = openSibling(sf, false, sf->Replaces ? 0600 : 0666);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) {
            closeKeepingErrno(fd);
            unlinkat(sf->DirFd, amFilePart(sf->TempPath), 0);
        }
        closeFolder(sf);
        resetSafe(sf);
        return false;
    }
    sf->ReservedDev = (uint64_t)st.st_dev;
    sf->ReservedIno = (uint64_t)st.st_ino;
    close(fd);
    sf->Kind = KXSAFE_RESERVED;
    return true;
}

uint32_t KXSUP_SafeCommit(KXSafeFile* sf, bool ok) {
    if (!sf) return KXERR_IO;
    const int kind = sf->Kind;
    if (kind == KXSAFE_NONE || (kind != KXSAFE_RESERVED && !sf->File)) {
        resetSafe(sf);
        return KXERR_IO;
    }
    if (sf->File && (fflush(sf->File) != 0 || ferror(sf->File))) ok = false;
    if (kind == KXSAFE_STREAM) {
        if (ok) ok = withinSizeLimit(sf) && copyIntoTarget(sf->File, sf->TargetFd);
        if (close(sf->TargetFd) != 0) ok = false;
        fclose(sf->File);
    } else {
        // Kept open past the close of the stream: the owner is given
        // through it once the file is in place.
        bool ours = true;
        int fd = -1;
        if (ok || kind == KXSAFE_RESERVED) {
            fd = sf->File ? fcntl(fileno(sf->File), F_DUPFD_CLOEXEC, 0) : openReserved(sf);
            // Something else in the reserved file's place is not ours to delete.
            if (fd < 0 && !sf->File) ours = false;
            if (fd < 0) ok = false;
        }
        if (ok) {
            ok = putInPlace(sf, fd, sf->File);
        } else if (sf->File) {
            fclose(sf->File);
        }
        if (fd >= 0) close(fd);
        if (!ok && ours && sf->TempPath[0]) unlinkat(sf->DirFd, amFilePart(sf->TempPath), 0);
        closeFolder(sf);
    }
    resetSafe(sf);
    return ok ? KXERR_NONE : KXERR_IO;
}
