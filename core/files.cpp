// files: thin helpers over the C runtime's buffered files, the side file,
// own temporary files and the safe save (temporary file renamed over the
// resolved target, or a device, FIFO, pipe or socket written as it stands).
#include "files.h"

#include <fcntl.h>
#include <signal.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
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
void (*gSafeWalked)() = nullptr;  // the tests' seam: between the walk and the open
// The cause of the last failed save of this thread: a refusal's reason, and
// the system's error of the first step that failed.
thread_local char tRefusal[160];
thread_local int tErrno;

int syncToDisk(int fd) { return gSafeSync ? gSafeSync(fd) : fsync(fd); }

void resetSafe(KXSafeFile* sf) {
    sf->File = nullptr;
    sf->Kind = KXSAFE_NONE;
    sf->TargetFd = -1;
    sf->DirFd = -1;
    sf->WorkFd = -1;
    sf->OldFd = -1;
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

// The first error of a save is its cause; what a clean-up meets after it is not.
void noteFailure(int err) {
    if (!tErrno) tErrno = err ? err : EIO;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// ---- the stream a save writes through

// The save's own descriptor, written and read at a place of its own, so
// that a failed write keeps its error as the save's cause, and a file
// composed in memory stops before it passes the size limit rather than
// being measured only once it is whole.
struct Sink {
    int Fd;
    uint64_t Limit;      // UINT64_MAX but in memory
    const char* Target;  // for the log line
    off64_t Pos = 0;
    off64_t End = 0;
    bool Full = false;  // the limit was reached: said once
};

ssize_t sinkWrite(void* cookie, const char* data, size_t size) {
    Sink* s = static_cast<Sink*>(cookie);
    if ((uint64_t)s->Pos + size > s->Limit) {
        errno = EFBIG;
        if (s->Full) return 0;
        s->Full = true;
        char why[sizeof(tRefusal)];
        snprintf(why, sizeof(why), "more than the size limit of %s to hold in memory: the temporary folder cannot be used",
                 KXSUP_SizeText(s->Limit).c_str());
        logRefusal(s->Target, why);
        noteFailure(EFBIG);
        errno = EFBIG;
        return 0;
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(s->Fd, data + done, size - done, s->Pos + (off64_t)done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            noteFailure(n < 0 ? errno : ENOSPC);
            break;
        }
        done += (size_t)n;
    }
    s->Pos += (off64_t)done;
    if (s->Pos > s->End) s->End = s->Pos;
    return (ssize_t)done;
}

ssize_t sinkRead(void* cookie, char* buffer, size_t size) {
    Sink* s = static_cast<Sink*>(cookie);
    ssize_t n;
    do {
        n = pread(s->Fd, buffer, size, s->Pos);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        noteFailure(errno);
        return -1;
    }
    s->Pos += n;
    return n;
}

int sinkSeek(void* cookie, off64_t* offset, int whence) {
    Sink* s = static_cast<Sink*>(cookie);
    const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->Pos : whence == SEEK_END ? s->End : -1;
    off64_t to = 0;
    if (base < 0 || __builtin_add_overflow(base, *offset, &to) || to < 0) {
        errno = EINVAL;
        return -1;
    }
    s->Pos = *offset = to;
    return 0;
}

int sinkClose(void* cookie) {
    Sink* s = static_cast<Sink*>(cookie);
    const int r = close(s->Fd);
    if (r != 0) noteFailure(errno);
    delete s;
    return r;
}

// A stream on fd, which it closes; null (fd still the caller's) where none
// can be made.
FILE* sinkStream(int fd, const char* mode, uint64_t limit, const char* target) {
    Sink* s = new (std::nothrow) Sink{fd, limit, target};
    if (!s) {
        errno = ENOMEM;
        return nullptr;
    }
    FILE* f = fopencookie(s, mode, cookie_io_functions_t{sinkRead, sinkWrite, sinkSeek, sinkClose});
    if (!f) delete s;
    return f;
}

// ---- the walk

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

// The text of the link held at fd (O_PATH). False, errno set, where it
// cannot be read, is longer than a path, or is empty (which leads nowhere,
// as the kernel has it).
bool linkText(int fd, std::string* text) {
    char buf[4096];
    const ssize_t n = readlinkat(fd, "", buf, sizeof(buf));
    if (n < 0) return false;
    if (n == 0 || (size_t)n >= sizeof(buf)) {
        errno = n == 0 ? ENOENT : ENAMETOOLONG;
        return false;
    }
    text->assign(buf, (size_t)n);
    return true;
}

// The components of text onto rest, the first on top; a text that ends in
// "/" ends in "." (it must be a folder).
void pushComponents(std::vector<std::string>* rest, const std::string& text) {
    if (!text.empty() && text.back() == '/') rest->emplace_back(".");
    for (size_t end = text.size(); end > 0;) {
        const size_t slash = text.rfind('/', end - 1);
        const size_t start = slash == std::string::npos ? 0 : slash + 1;
        if (end > start) rest->emplace_back(text, start, end - start);
        if (slash == std::string::npos) break;
        end = slash;
    }
}

// The descriptor a link in this process's descriptor folder (/proc/self/fd,
// also reached by /dev/fd, /dev/stdout and /proc/<own pid>/fd) stands for;
// -1 for any other link.
int ownDescriptor(const struct stat& folder, const std::string& name) {
    if (name.empty() || name[0] < '0' || name[0] > '9') return -1;
    char* end = nullptr;
    errno = 0;
    const long n = strtol(name.c_str(), &end, 10);
    if (*end || errno != 0 || n > INT_MAX) return -1;
    struct stat own;
    if ((stat("/proc/self/fd", &own) == 0 && sameFile(own, folder)) ||
        (stat("/proc/thread-self/fd", &own) == 0 && sameFile(own, folder)))
        return (int)n;
    return -1;
}

bool inProc(int dir) {
    struct statfs fs;
    return fstatfs(dir, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// What a save's target resolves to.
struct Resolved {
    struct stat St = {};  // of what stands at Name (never a link), or behind the descriptor
    bool Exists = false;  // false: a name with nothing there, which the save makes
    // Reached through a descriptor link of another process whose text names
    // no file that is the open one ("pipe:[N]", "socket:[N]", a deleted
    // file's old name): Object is the open file, written as it stands.
    bool Through = false;
    int Descriptor = -1;  // a descriptor of this process the target names
    int Folder = -1;      // the folder that holds Name, as walked (O_PATH)
    int Object = -1;      // what stands at Name, not followed (O_PATH)
    std::string Name;
    std::string Path;  // the walked path as text: the link's own for Through
    ~Resolved() {
        if (Folder >= 0) closeKeepingErrno(Folder);
        if (Object >= 0) closeKeepingErrno(Object);
    }
};

// The file a save of target writes, walked one component at a time from
// descriptors without letting the system follow any link: each link on the
// way (a folder of the path, the name, a component a link's text leads
// through) is held to the rule of shared folders and followed by its text,
// a relative one from the folder it lies in, at most 40 links for the whole
// path as the kernel counts them. The result is the folder and the name in
// it with what stands there, or a descriptor; nothing later goes by a path
// again. False (errno set) where it cannot be reached or a link is refused.
bool walk(const char* target, Resolved* r) {
    if (!*target) {
        errno = ENOENT;
        return false;
    }
    const bool absolute = target[0] == '/';
    int dir = open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    std::string done = absolute ? "/" : "";  // the folder reached, as text
    std::vector<std::string> rest;           // the components still to walk, the next on top
    pushComponents(&rest, target);
    if (rest.empty()) rest.emplace_back(".");
    // The open file another process's descriptor link leads to, while its
    // text is walked to tell whether it names that file.
    int behind = -1;
    struct stat behindSt = {};
    std::string behindName, behindPath;
    int links = 0;
    bool ok = false;
    // The walk ends at name in the folder reached: what stands there (held
    // at object, -1 for nothing) becomes the result.
    auto land = [&](std::string& name, int object, const struct stat* st) {
        r->Exists = object >= 0;
        if (st) r->St = *st;
        r->Object = object;
        r->Folder = dir;
        r->Name = std::move(name);
        r->Path = done + r->Name;
        dir = -1;
        ok = true;
    };
    while (!rest.empty()) {
        std::string part = std::move(rest.back());
        rest.pop_back();
        const bool last = rest.empty();
        if (!last && part == ".") continue;
        const int next = openat(dir, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (next < 0 || fstat(next, &st) != 0) {
            if (next >= 0) closeKeepingErrno(next);
            if (last && errno == ENOENT) land(part, -1, nullptr);
            break;
        }
        if (S_ISLNK(st.st_mode)) {
            struct stat folder;
            std::string text;
            bool follow = false;
            if (++links > 40) {
                errno = ELOOP;
            } else if (fstat(dir, &folder) == 0 && linkMayBeFollowed(target, folder, st)) {
                const int own = last ? ownDescriptor(folder, part) : -1;
                if (own >= 0) {
                    close(next);
                    if (fstat(own, &r->St) != 0) break;
                    r->Descriptor = own;
                    r->Exists = true;
                    r->Path = done + part;
                    ok = true;
                    break;
                }
                if (last && inProc(dir)) {
                    // The system's own view of the link: the open file itself.
                    const int b = openat(dir, part.c_str(), O_PATH | O_CLOEXEC);
                    if (b >= 0 && fstat(b, &behindSt) == 0) {
                        if (behind >= 0) close(behind);
                        behind = b;
                        behindName = part;
                        behindPath = done + part;
                    } else if (b >= 0) {
                        close(b);
                    }
                }
                follow = linkText(next, &text);
            }
            closeKeepingErrno(next);
            if (!follow) break;
            if (text[0] == '/') {
                close(dir);
                dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (dir < 0) break;
                done.assign(1, '/');
            }
            pushComponents(&rest, text);
            continue;
        }
        if (last) {
            land(part, next, &st);
            break;
        }
        if (!S_ISDIR(st.st_mode)) {
            close(next);
            errno = ENOTDIR;
            break;
        }
        close(dir);
        dir = next;
        done += part;
        done += '/';
    }
    if (dir >= 0) closeKeepingErrno(dir);
    if (behind >= 0) {
        // A text that names nothing, or another file, is no way to the open
        // file: that is written through the link itself.
        if (r->Descriptor < 0 && (ok ? !r->Exists || !sameFile(r->St, behindSt) : errno == ENOENT || errno == ENOTDIR)) {
            if (r->Folder >= 0) close(r->Folder);
            if (r->Object >= 0) close(r->Object);
            r->Folder = -1;
            r->Object = behind;
            r->St = behindSt;
            r->Exists = r->Through = true;
            r->Name = behindName;
            r->Path = behindPath;
            return true;
        }
        closeKeepingErrno(behind);
    }
    return ok;
}

// Walks target into r and sf->Target; false for a name that cannot be
// resolved and for a file that must not be replaced nor written (logged).
bool prepareTarget(KXSafeFile* sf, const char* target, Resolved* r) {
    if (!walk(target, r)) return false;
    if (gSafeWalked) gSafeWalked();
    // The path as walked; past the path limit, the name under the folder's
    // descriptor, which is how the process reaches it.
    if (r->Path.size() < sizeof(sf->Target)) {
        memcpy(sf->Target, r->Path.c_str(), r->Path.size() + 1);
    } else if (r->Folder < 0 || snprintf(sf->Target, sizeof(sf->Target), "/proc/%ld/fd/%d/%s", (long)getpid(), r->Folder,
                                         r->Name.c_str()) >= (int)sizeof(sf->Target)) {
        sf->Target[0] = 0;
        errno = ENAMETOOLONG;
        return false;
    }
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

// The folder of the resolved target in sf->DirFd, and the file it replaces
// in sf->OldFd with its status, taken over from the walk that checked the
// path: every later step works from them, with the name in the folder.
void takeFolder(KXSafeFile* sf, Resolved* r) {
    sf->DirFd = r->Folder;
    r->Folder = -1;
    sf->Replaces = r->Exists;
    if (!r->Exists) return;
    sf->OldFd = r->Object;
    r->Object = -1;
    sf->OldMode = r->St.st_mode & 07777;
    sf->OldUid = r->St.st_uid;
    sf->OldGid = r->St.st_gid;
}

void closeHeld(KXSafeFile* sf) {
    if (sf->DirFd >= 0) closeKeepingErrno(sf->DirFd);
    if (sf->OldFd >= 0) closeKeepingErrno(sf->OldFd);
    sf->DirFd = sf->OldFd = -1;
}

// ---- the file beside the target

// The mode a temporary file is made with: over an old file no wider than
// the old file's and the process's own (until the commit gives it the rest),
// else the mode a new file gets.
mode_t creationMode(const KXSafeFile* sf) { return sf->Replaces ? (sf->OldMode & 0600) : 0666; }

// No one but the process may add, remove or rename names in the folder.
bool onlyOursToWrite(const struct stat& folder) {
    return folder.st_uid == geteuid() && !(folder.st_mode & (S_IWGRP | S_IWOTH));
}

constexpr char kAclName[] = "system.posix_acl_access";

// The access ACL of the old file (held at fd, O_PATH, which only /proc can
// read it through) into *acl: 1, or 0 where it has none, or -1 where that
// cannot be told (no /proc).
int readAcl(int fd, std::string* acl) {
    if (fd < 0) return -1;
    char proc[64];
    snprintf(proc, sizeof(proc), "/proc/self/fd/%d", fd);
    char small[256];
    ssize_t n = getxattr(proc, kAclName, small, sizeof(small));
    if (n > 0) {
        acl->assign(small, (size_t)n);
        return 1;
    }
    for (int attempt = 0; n < 0 && errno == ERANGE && attempt < 3; ++attempt) {
        const ssize_t size = getxattr(proc, kAclName, nullptr, 0);
        if (size <= 0) break;
        acl->resize((size_t)size);
        n = getxattr(proc, kAclName, acl->data(), acl->size());
        if (n > 0) {
            acl->resize((size_t)n);
            return 1;
        }
    }
    return n == 0 || errno == ENODATA || errno == EOPNOTSUPP ? 0 : -1;
}

// The permissions of the group's own entry of an ACL as the system stores
// it (a version, then entries of a tag, the permissions and an id, little
// endian); none where it has no such entry.
mode_t groupEntry(const std::string& acl) {
    constexpr unsigned kGroupObj = 0x04;
    for (size_t at = 4; at + 8 <= acl.size(); at += 8) {
        const auto byte = [&acl, at](size_t i) { return (unsigned)(unsigned char)acl[at + i]; };
        if ((byte(0) | byte(1) << 8) == kGroupObj) return (mode_t)(byte(2) & 7);
    }
    return 0;
}

// The old file's ACL on the new one, as cp -p and sed -i keep it (one the
// new file took from the folder's default goes where the old file had
// none). The mode to give: where the ACL cannot be kept, the group's bits
// (then the ACL's mask) no wider than the old file's own group entry.
mode_t keepAcl(int fd, const KXSafeFile* sf, mode_t mode) {
    std::string acl;
    const int has = readAcl(sf->OldFd, &acl);
    if (has == 0) {
        if (fgetxattr(fd, kAclName, nullptr, 0) > 0) fremovexattr(fd, kAclName);
        return mode;
    }
    if (has > 0 && fsetxattr(fd, kAclName, acl.data(), acl.size(), 0) == 0) return mode;
    return (mode & ~(mode_t)S_IRWXG) | (mode & (groupEntry(acl) << 3));
}

// The old file's owner, group and permissions on the new one, as cp -p
// gives them: the owner and group where the process may give them (root;
// a group it belongs to), then the mode and the ACL, the set-ID bits only
// where owner and group were both kept.
void givePermissions(int fd, const KXSafeFile* sf) {
    struct stat made;
    if (fstat(fd, &made) != 0) return;
    bool kept = made.st_uid == sf->OldUid && made.st_gid == sf->OldGid;
    if (!kept) {
        kept = fchown(fd, sf->OldUid, sf->OldGid) == 0;
        // Not the process's to give: the group alone, where it is; else
        // the new file keeps the process's own.
        if (!kept && made.st_gid != sf->OldGid) kept = fchown(fd, (uid_t)-1, sf->OldGid) == 0 && made.st_uid == sf->OldUid;
    }
    const mode_t mode = sf->OldMode & (kept ? 07777 : ~(mode_t)(S_ISUID | S_ISGID) & 07777);
    fchmod(fd, keepAcl(fd, sf, mode));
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
bool inPrivateFolder(const struct stat& folder) {
    const char* temp = KX_LibState().TempDir;
    struct stat own;
    return temp && *temp && stat(temp, &own) == 0 && sameFile(folder, own);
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
         (st.st_nlink == 1 && fstat(sf->DirFd, &folder) == 0 && onlyOursToWrite(folder))))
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
                noteFailure(w < 0 ? errno : ENOSPC);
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
// which takes no more than the library's size limit.
FILE* composingFile(KXSafeFile* sf) {
    KXTempFile work;
    int fd = -1;
    uint64_t limit = UINT64_MAX;
    if (KXSUP_OpenTempFile(&work, nullptr, false)) {
        fd = work.Fd;
    } else {
        const int folderErrno = errno;
        fd = memfd_create("kxsave", MFD_CLOEXEC);
        if (fd < 0) {
            logRefusal(sf->Target, "no temporary folder to compose it in");
            errno = folderErrno;
            return nullptr;
        }
        sf->InMemory = true;
        limit = KXSUP_GetSizeLimit();
    }
    FILE* f = sinkStream(fd, "w+b", limit, sf->Target);
    if (!f) closeKeepingErrno(fd);
    sf->WorkFd = f ? fd : -1;
    return f;
}

// A FIFO, a device or the open file behind another process's descriptor
// link, opened for writing as the walk found it: from the walked folder
// without following a link (through the walk's own descriptor for the open
// file), without waiting, so that a FIFO no one reads fails at once, and
// only while it is still the very file the walk saw.
int openStanding(const KXSafeFile* sf, const Resolved& r) {
    int fd;
    if (r.Through) {
        char proc[64];
        snprintf(proc, sizeof(proc), "/proc/self/fd/%d", r.Object);
        fd = open(proc, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } else {
        fd = openat(r.Folder, r.Name.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) {
        if (errno == ENXIO && S_ISSOCK(r.St.st_mode)) logRefusal(sf->Target, "a socket of another process");
        if (errno == ENXIO && S_ISFIFO(r.St.st_mode)) logRefusal(sf->Target, "a FIFO or pipe that no one reads");
        if (errno == ELOOP && !r.Through) logRefusal(sf->Target, "replaced by a link since its path was checked");
        return -1;
    }
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !sameFile(st, r.St) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        logRefusal(sf->Target, "replaced since its path was checked");
        errno = EAGAIN;
        return -1;
    }
    return fd;
}

// A device, FIFO, socket or a file reached through a descriptor is written
// at its place, never replaced: the file is composed in an own temporary
// file and copied into out (opened as the walk found it where -1) at the
// commit. Apart from KXSUP_SafeOpen, so that the temporary file's record (a
// path buffer) is on the stack only for such a target.
__attribute__((noinline)) FILE* openStream(KXSafeFile* sf, const Resolved& r, int out) {
    if (out < 0) out = openStanding(sf, r);
    if (out < 0) return nullptr;
    sf->File = composingFile(sf);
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
    return out < 0 ? nullptr : openStream(sf, r, out);
}

// Puts the temporary file (open at fd) in place of the target: the old
// file's owner and permissions, the flush where it replaces a file that a
// crash must not cost, its name. Until the owner and group are given the
// file has no more than the owner's bits (it was made so): where no one
// else may touch names in the folder they are given first, else once the
// file is in place, so that it is the process's own while it has a name
// others could reach. False where a step failed; the old file then stays.
bool putInPlace(KXSafeFile* sf, int fd, FILE* written) {
    bool ok = true;
    struct stat folder;
    const bool known = sf->Replaces && fstat(sf->DirFd, &folder) == 0;
    const bool ownerFirst = known && onlyOursToWrite(folder);
    if (sf->Replaces) {
        if (ownerFirst) givePermissions(fd, sf);
        ok = (known && inPrivateFolder(folder)) || flushed(fd);
        if (!ok) noteFailure(errno);
    }
    // A nameless file gets its name before it is closed; a failed one
    // simply goes with the close.
    if (ok && sf->Anonymous && !linkSibling(sf, fd)) {
        noteFailure(errno);
        ok = false;
    }
    if (written && fclose(written) != 0) ok = false;
    if (ok && renameat(sf->DirFd, amFilePart(sf->TempPath), sf->DirFd, amFilePart(sf->Target)) != 0) {
        noteFailure(errno);
        ok = false;
    }
    if (ok && sf->Replaces && !ownerFirst) givePermissions(fd, sf);
    return ok;
}

FILE* safeOpen(KXSafeFile* sf, const char* target) {
    Resolved r;
    if (!target || !prepareTarget(sf, target, &r)) return nullptr;
    if (r.Descriptor >= 0) return openDescriptor(sf, target, r);
    if (r.Exists && (r.Through || !S_ISREG(r.St.st_mode))) return openStream(sf, r, -1);

    takeFolder(sf, &r);
    const int fd = openSibling(sf, true, creationMode(sf));
    FILE* f = fd >= 0 ? sinkStream(fd, "wb", UINT64_MAX, sf->Target) : nullptr;
    if (!f) {
        if (fd >= 0) {
            closeKeepingErrno(fd);
            if (!sf->Anonymous) unlinkat(sf->DirFd, amFilePart(sf->TempPath), 0);
        }
        closeHeld(sf);
        resetSafe(sf);
        return nullptr;
    }
    sf->File = f;
    sf->WorkFd = fd;
    sf->Kind = KXSAFE_REPLACE;
    return f;
}

bool safeReserve(KXSafeFile* sf, const char* target) {
    Resolved r;
    if (!target || !prepareTarget(sf, target, &r)) return false;
    // What an outside program writes by name must be a file it can name.
    if (r.Descriptor >= 0 || (r.Exists && (r.Through || !S_ISREG(r.St.st_mode)))) {
        logRefusal(target, r.Descriptor >= 0 ? "a descriptor, no file of its own name" : "not a regular file");
        errno = EINVAL;
        resetSafe(sf);
        return false;
    }
    takeFolder(sf, &r);
    // The program writes it: the process's own, readable and writable by
    // it alone over an old file, until the commit.
    const int fd = openSibling(sf, false, sf->Replaces ? 0600 : 0666);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) {
            closeKeepingErrno(fd);
            unlinkat(sf->DirFd, amFilePart(sf->TempPath), 0);
        }
        closeHeld(sf);
        resetSafe(sf);
        return false;
    }
    sf->ReservedDev = (uint64_t)st.st_dev;
    sf->ReservedIno = (uint64_t)st.st_ino;
    close(fd);
    sf->Kind = KXSAFE_RESERVED;
    return true;
}

}  // namespace

void KXSUP_SetSafeSync(int (*sync)(int fd)) { gSafeSync = sync; }

void KXSUP_SetSafeWalked(void (*walked)()) { gSafeWalked = walked; }

const char* KXSUP_SafeRefusal() { return tRefusal; }

const char* KXSUP_SafeFailure() {
    if (tRefusal[0]) return tRefusal;
    const char* text = tErrno ? strerrordesc_np(tErrno) : nullptr;
    return text ? text : "";
}

FILE* KXSUP_SafeOpen(KXSafeFile* sf, const char* target) {
    tRefusal[0] = 0;
    tErrno = 0;
    if (!sf) return nullptr;
    resetSafe(sf);
    FILE* f = safeOpen(sf, target);
    if (!f) noteFailure(target ? errno : EINVAL);
    return f;
}

bool KXSUP_SafeReserve(KXSafeFile* sf, const char* target) {
    tRefusal[0] = 0;
    tErrno = 0;
    if (!sf) return false;
    resetSafe(sf);
    const bool reserved = safeReserve(sf, target);
    if (!reserved) noteFailure(target ? errno : EINVAL);
    return reserved;
}

uint32_t KXSUP_SafeCommit(KXSafeFile* sf, bool ok) {
    if (!sf) return KXERR_IO;
    const int kind = sf->Kind;
    if (kind == KXSAFE_NONE || (kind != KXSAFE_RESERVED && !sf->File)) {
        resetSafe(sf);
        return KXERR_IO;
    }
    // A write that failed has noted its cause already.
    if (sf->File && (fflush(sf->File) != 0 || ferror(sf->File))) ok = false;
    if (kind == KXSAFE_STREAM) {
        if (ok) ok = copyIntoTarget(sf->File, sf->TargetFd);
        if (close(sf->TargetFd) != 0 && ok) {
            noteFailure(errno);
            ok = false;
        }
        fclose(sf->File);
    } else {
        // Kept open past the close of the stream: the owner is given
        // through it once the file is in place.
        bool ours = true;
        int fd = -1;
        if (ok || kind == KXSAFE_RESERVED) {
            fd = sf->File ? fcntl(sf->WorkFd, F_DUPFD_CLOEXEC, 0) : openReserved(sf);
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
        closeHeld(sf);
    }
    resetSafe(sf);
    return ok ? KXERR_NONE : KXERR_IO;
}
