// files: thin helpers over the C runtime's buffered files, the side file,
// own temporary files and the safe save (temporary file renamed over the
// resolved target, or a device or FIFO written as it stands).
#include "files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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
    sf->Anonymous = false;
    sf->TempPath[0] = 0;
    sf->Target[0] = 0;
}

void logRefusal(const char* target, const char* why) {
    if (__kxlib_log_global) __kxlib_log_global->Log(1, "%-16s: %s: %s, not written\n", "kxlib", target, why);
}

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
bool resolveTarget(const char* target, std::string* path, struct stat* st, bool* exists) {
    std::string p = target;
    std::string link;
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
        p = link[0] == '/' || slash == std::string::npos ? link : p.substr(0, slash + 1) + link;
    }
    errno = ELOOP;
    return false;
}

// Resolves target into sf->Target; false for a name that cannot be resolved
// and for a file that must not be replaced nor written (logged).
bool prepareTarget(KXSafeFile* sf, const char* target, struct stat* st, bool* exists) {
    std::string path;
    if (!resolveTarget(target, &path, st, exists)) return false;
    if (path.size() + 1 > sizeof(sf->Target)) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(sf->Target, path.c_str(), path.size() + 1);
    if (!*exists || S_ISREG(st->st_mode) || S_ISCHR(st->st_mode) || S_ISFIFO(st->st_mode)) return true;
    if (S_ISDIR(st->st_mode)) {
        logRefusal(target, "a folder");
        errno = EISDIR;
    } else {
        logRefusal(target, S_ISBLK(st->st_mode) ? "a block device" : "not a file");
        errno = EINVAL;
    }
    sf->Target[0] = 0;
    return false;
}

// Tries sibling names "<target>.kx5tmp-<pid>-<n>" in sf->TempPath until
// make (0 or an errno) takes one; a name someone else placed there (EEXIST)
// is passed over, never reused. False, with TempPath empty, otherwise.
template <class Make>
bool claimSiblingName(KXSafeFile* sf, Make make) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int len = snprintf(sf->TempPath, sizeof(sf->TempPath), "%s.kx5tmp-%ld-%u", sf->Target, (long)getpid(), counter++);
        if (len < 0 || (size_t)len >= sizeof(sf->TempPath)) break;
        const int err = make(sf->TempPath);
        if (err == 0) return true;
        if (err != EEXIST) break;
    }
    sf->TempPath[0] = 0;
    return false;
}

// A new file beside the resolved target: without a name where the folder
// allows it (it gets one only at the commit), else an exclusive sibling
// name, never one that someone else placed there.
int openSibling(KXSafeFile* sf, bool anonymous) {
    if (anonymous) {
        const char* slash = strrchr(sf->Target, '/');
        std::string dir = slash ? std::string(sf->Target, (size_t)(slash - sf->Target) + 1) : std::string(".");
        const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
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
    claimSiblingName(sf, [&fd](const char* name) {
        fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return fd >= 0 ? 0 : errno;
    });
    return fd;
}

// A name for the nameless temporary file beside the target.
bool linkSibling(KXSafeFile* sf) {
    char proc[64];
    snprintf(proc, sizeof(proc), "/proc/self/fd/%d", fileno(sf->File));
    return claimSiblingName(sf, [&proc](const char* name) {
        return linkat(AT_FDCWD, proc, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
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
    return ok;
}

}  // namespace

namespace {

// A device or FIFO is written as it stands, never replaced: the file is
// composed in an own temporary file and copied into it at the commit.
// Apart from KXSUP_SafeOpen, so that the temporary file's record (a path
// buffer) is on the stack only for such a target.
__attribute__((noinline)) FILE* openStream(KXSafeFile* sf) {
    const int out = open(sf->Target, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (out < 0) return nullptr;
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

}  // namespace

FILE* KXSUP_SafeOpen(KXSafeFile* sf, const char* target) {
    if (!sf) return nullptr;
    resetSafe(sf);
    struct stat st;
    bool exists = false;
    if (!target || !prepareTarget(sf, target, &st, &exists)) return nullptr;
    if (exists && !S_ISREG(st.st_mode)) return openStream(sf);

    const int fd = openSibling(sf, true);
    if (fd < 0) return nullptr;
    // The replacement keeps the permissions of the file it replaces.
    if (exists) fchmod(fd, st.st_mode & 07777);
    sf->File = fdopen(fd, "wb");
    if (!sf->File) {
        closeKeepingErrno(fd);
        if (!sf->Anonymous) unlink(sf->TempPath);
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
    bool exists = false;
    if (!target || !prepareTarget(sf, target, &st, &exists)) return false;
    if (exists && !S_ISREG(st.st_mode)) {
        logRefusal(target, "not a regular file");
        errno = EINVAL;
        resetSafe(sf);
        return false;
    }
    const int fd = openSibling(sf, false);
    if (fd < 0) return false;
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
        if (ok && rename(sf->TempPath, sf->Target) != 0) ok = false;
        if (!ok && sf->TempPath[0]) unlink(sf->TempPath);
    }
    resetSafe(sf);
    return ok ? KXERR_NONE : KXERR_IO;
}
