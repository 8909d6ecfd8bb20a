// files: thin helpers over the C runtime's buffered files, the side file,
// own temporary files and the safe save (temporary file renamed over the
// resolved target, or a device, FIFO, pipe or socket written as it stands).
#include "files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kxclass.h"
#include "log.h"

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

void resetSafe(KXSafeFile* sf) {
    sf->File = nullptr;
    sf->Kind = KXSAFE_NONE;
    sf->TargetFd = -1;
    sf->DirFd = -1;
    sf->Anonymous = false;
    sf->TempPath[0] = 0;
    sf->Target[0] = 0;
}

void logRefusal(const char* target, const char* why) {
    if (__kxlib_log_global) __kxlib_log_global->Log(1, "%-16s: %s: %s, not written\n", "kxlib", target, why);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The target of the link at path, in *target. Kept apart from
// resolveTarget, so that the buffer a link needs is on the stack only while
// a link is followed, not under every save of a plain file.
__attribute__((noinline)) bool readLink(const std::string& path, std::string* target) {
    char link[4096];
    const ssize_t n = readlink(path.c_str(), link, sizeof(link));
    if (n < 0) return false;
    if ((size_t)n >= sizeof(link)) {
        errno = ENAMETOOLONG;
        return false;
    }
    target->assign(link, (size_t)n);
    return true;
}

// The file a save of target writes: its links followed as opening it
// would follow them (a relative one from the folder of the link), at most
// 40 of them. *exists is false for a name with nothing there, which the
// save makes (also where a dangling link points). *st: the file's status.
// *through: the last link is one of the system's descriptor links
// (/proc/<pid>/fd/<n>, also behind /dev/stdout and /dev/fd/<n>) whose text
// names no file that is the open one: "pipe:[N]", "socket:[N]", a deleted
// file's old name. That file is then reached through the link itself.
bool resolveTarget(const char* target, std::string* path, struct stat* st, bool* exists, bool* through) {
    std::string p = target;
    std::string link;
    *through = false;
    for (int hops = 0; hops <= 40; ++hops) {
        if (lstat(p.c_str(), st) != 0) {
            if (errno != ENOENT) return false;
            *exists = false;
            *path = p;
            return true;
        }
        if (!S_ISLNK(st->st_mode)) {
            *exists = true;
            *path = p;
            return true;
        }
        if (!readLink(p, &link)) return false;
        const size_t slash = p.rfind('/');
        std::string next = link[0] == '/' || slash == std::string::npos ? link : p.substr(0, slash + 1) + link;
        struct stat reached, named;
        if (stat(p.c_str(), &reached) == 0 && (stat(next.c_str(), &named) != 0 || !sameFile(reached, named))) {
            *st = reached;
            *exists = true;
            *through = true;
            *path = p;
            return true;
        }
        p = std::move(next);
    }
    errno = ELOOP;
    return false;
}

// Resolves target into sf->Target; false for a name that cannot be resolved
// and for a file that must not be replaced nor written (logged).
bool prepareTarget(KXSafeFile* sf, const char* target, struct stat* st, bool* exists, bool* through) {
    std::string path;
    if (!resolveTarget(target, &path, st, exists, through)) return false;
    if (path.size() + 1 > sizeof(sf->Target)) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(sf->Target, path.c_str(), path.size() + 1);
    const mode_t type = st->st_mode & S_IFMT;
    if (!*exists || type == S_IFREG || type == S_IFCHR || type == S_IFIFO || (*through && type == S_IFSOCK)) return true;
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

// The folder of the resolved target, in sf->DirFd: every later step works
// from it with the names in the folder, so that no step forms a path longer
// than the target's own.
bool openFolder(KXSafeFile* sf) {
    char* slash = strrchr(sf->Target, '/');
    if (!*amFilePart(sf->Target)) {
        errno = ENOENT;  // "dir/" with no folder there
        return false;
    }
    if (!slash) {
        sf->DirFd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    } else if (slash == sf->Target) {
        sf->DirFd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    } else {
        *slash = 0;
        sf->DirFd = open(sf->Target, O_PATH | O_DIRECTORY | O_CLOEXEC);
        *slash = '/';
    }
    return sf->DirFd >= 0;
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
// never one that someone else placed there.
int openSibling(KXSafeFile* sf, bool anonymous) {
    if (anonymous) {
        const int fd = openat(sf->DirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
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
    claimSiblingName(sf, [sf, &fd](const char* name) {
        fd = openat(sf->DirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return fd >= 0 ? 0 : errno;
    });
    return fd;
}

// A name for the nameless temporary file beside the target.
bool linkSibling(KXSafeFile* sf) {
    char proc[64];
    snprintf(proc, sizeof(proc), "/proc/self/fd/%d", fileno(sf->File));
    return claimSiblingName(sf, [sf, &proc](const char* name) {
        return linkat(AT_FDCWD, proc, sf->DirFd, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    });
}

// The composed file into the stream target. A reader that went away gives
// EPIPE here rather than ending the process with SIGPIPE.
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
    // A file written into as it stands (a deleted one behind a descriptor
    // link) ends where the new one ends.
    struct stat st;
    if (ok && fstat(to, &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t end = lseek(to, 0, SEEK_CUR);
        ok = end >= 0 && ftruncate(to, end) == 0;
    }
    return ok;
}

// The descriptor of this process that a descriptor link names
// ("/proc/<pid>/fd/<n>": its <n>), duplicated, when it is the very file
// reached and open for writing: a socket cannot be opened through the link
// at all, and a pipe whose reader went away would block its opening.
int ownDescriptor(const char* link, const struct stat& st) {
    const char* slash = strrchr(link, '/');
    const char* digits = slash ? slash + 1 : link;
    if (*digits < '0' || *digits > '9') return -1;
    char* end = nullptr;
    const long n = strtol(digits, &end, 10);
    if (*end || n > INT_MAX) return -1;
    struct stat own;
    const int flags = fcntl((int)n, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || fstat((int)n, &own) != 0 || !sameFile(own, st)) return -1;
    return fcntl((int)n, F_DUPFD_CLOEXEC, 0);
}

}  // namespace

namespace {

// A device, FIFO, socket or a file reached only through a descriptor link
// is written as it stands, never replaced: the file is composed in an own
// temporary file and copied into it at the commit. Apart from
// KXSUP_SafeOpen, so that the temporary file's record (a path buffer) is on
// the stack only for such a target.
__attribute__((noinline)) FILE* openStream(KXSafeFile* sf, const struct stat& st, bool through) {
    int out = through && !S_ISREG(st.st_mode) ? ownDescriptor(sf->Target, st) : -1;
    if (out < 0) out = open(sf->Target, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (out < 0) {
        if (errno == ENXIO && S_ISSOCK(st.st_mode)) logRefusal(sf->Target, "a socket of another process");
        return nullptr;
    }
    KXTempFile work;
    if (!KXSUP_OpenTempFile(&work, nullptr, false)) {
        closeKeepingErrno(out);
        return nullptr;
    }
    sf->File = fdopen(work.Fd, "w+b");
    if (!sf->File) {
        closeKeepingErrno(out);
        KXSUP_CloseTempFile(&work);
        return nullptr;
    }
    sf->TargetFd = out;
    sf->Kind = KXSAFE_STREAM;
    return sf->File;
}

void closeFolder(KXSafeFile* sf) {
    if (sf->DirFd >= 0) closeKeepingErrno(sf->DirFd);
    sf->DirFd = -1;
}

}  // namespace

FILE* KXSUP_SafeOpen(KXSafeFile* sf, const char* target) {
    if (!sf) return nullptr;
    resetSafe(sf);
    struct stat st;
    bool exists = false, through = false;
    if (!target || !prepareTarget(sf, target, &st, &exists, &through)) return nullptr;
    if (exists && (through || !S_ISREG(st.st_mode))) return openStream(sf, st, through);

    if (!openFolder(sf)) return nullptr;
    const int fd = openSibling(sf, true);
    if (fd < 0) {
        closeFolder(sf);
        return nullptr;
    }
    // The replacement keeps the permissions of the file it replaces.
    if (exists) fchmod(fd, st.st_mode & 07777);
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
    struct stat st;
    bool exists = false, through = false;
    if (!target || !prepareTarget(sf, target, &st, &exists, &through)) return false;
    // What an outside program writes by name must be a file it can name.
    if (exists && (through || !S_ISREG(st.st_mode))) {
        logRefusal(target, "not a regular file");
        errno = EINVAL;
        resetSafe(sf);
        return false;
    }
    if (!openFolder(sf)) return false;
    const int fd = openSibling(sf, false);
    if (fd < 0) {
        closeFolder(sf);
        return false;
    }
    if (exists) fchmod(fd, st.st_mode & 07777);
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
        if (ok) ok = copyIntoTarget(sf->File, sf->TargetFd);
        if (close(sf->TargetFd) != 0) ok = false;
        fclose(sf->File);
    } else {
        // A nameless file gets its name before it is closed; a failed one
        // simply goes with the close.
        if (ok && sf->Anonymous && !linkSibling(sf)) ok = false;
        if (sf->File && fclose(sf->File) != 0) ok = false;
        if (ok && renameat(sf->DirFd, amFilePart(sf->TempPath), sf->DirFd, amFilePart(sf->Target)) != 0) ok = false;
        if (!ok && sf->TempPath[0]) unlinkat(sf->DirFd, amFilePart(sf->TempPath), 0);
        closeFolder(sf);
    }
    resetSafe(sf);
    return ok ? KXERR_NONE : KXERR_IO;
}
