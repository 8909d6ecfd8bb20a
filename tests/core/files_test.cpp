// Files: the side-file rule and its read/write, path splitting, the block
// reads' short/error results, seeking, and the safe save.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/kxlib.h"
#include "core/libstate.h"
#include "support/testfiles.h"

extern char** environ;

namespace {

std::string scratchDir() {
    static const std::string dir = KXT_NewTempDir("/tmp/kxfiletest-XXXXXX") + "/";
    return dir;
}

}  // namespace

TEST(Files, CommentFileName) {
    struct Case {
        const char* image;
        const char* side;
    };
    const Case cases[] = {
        {"/pics/cat.tiff", "/pics/cat_COMMENT.txt"},
        {"/my.dir/cat", "/my.dir/cat_COMMENT.txt"},  // a "." in a folder is no extension
        {"/pics/cat.tar.gz", "/pics/cat.tar_COMMENT.txt"},
        {"cat.png", "cat_COMMENT.txt"},
        {"cat", "cat_COMMENT.txt"},
    };
    char out[64];
    for (const Case& c : cases) {
        ASSERT_TRUE(KXSUP_CommentFileName(c.image, out, sizeof(out))) << c.image;
        EXPECT_STREQ(out, c.side);
    }
    EXPECT_FALSE(KXSUP_CommentFileName("/pics/cat.tiff", out, 21));  // one short
    EXPECT_TRUE(KXSUP_CommentFileName("/pics/cat.tiff", out, 22));
    EXPECT_FALSE(KXSUP_CommentFileName(nullptr, out, sizeof(out)));
}

TEST(Files, CommentIsWrittenAsBytesAndReadAsFirstLine) {
    std::string image = scratchDir() + "cat.tiff";
    ASSERT_EQ(amSetComment(image.c_str(), "abc\nxyz"), 1);
    EXPECT_EQ(KXT_ReadFile(scratchDir() + "cat_COMMENT.txt"), "abc\nxyz");
    char buf[80] = "stale";
    EXPECT_EQ(amGetComment(image.c_str(), buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "abc\n");
    char small[3];
    EXPECT_EQ(amGetComment(image.c_str(), small, sizeof(small)), 1);
    EXPECT_STREQ(small, "ab");
    char one[1] = {'x'};
    EXPECT_EQ(amGetComment(image.c_str(), one, 1), 0);  // no room for a character
    EXPECT_EQ(one[0], 0);

    strcpy(buf, "stale");
    EXPECT_EQ(amGetComment((scratchDir() + "none.png").c_str(), buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "");
    strcpy(buf, "stale");
    EXPECT_EQ(amGetComment(nullptr, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(amGetComment(image.c_str(), buf, 0), 0);
    EXPECT_EQ(amSetComment(nullptr, "x"), 0);
    EXPECT_EQ(amSetComment(image.c_str(), nullptr), 0);
    EXPECT_EQ(amSetComment((scratchDir() + "no/dir/a.png").c_str(), "x"), 0);
}

TEST(Files, PathParts) {
    struct Case {
        const char* path;
        const char* file;   // amFilePart
        size_t folderEnd;   // offset returned by amPathPart
    };
    const Case cases[] = {
        {"/a/b.png", "b.png", 2}, {"b.png", "b.png", 0}, {"/a/", "", 2}, {"/x", "x", 1}, {"//x", "x", 2}, {"C:b.png", "C:b.png", 0}, {"", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(amFilePart(c.path), c.file);
        EXPECT_EQ(amPathPart(c.path) - c.path, (ptrdiff_t)c.folderEnd);
    }
    EXPECT_EQ(amFilePart(nullptr), nullptr);
    EXPECT_EQ(amPathPart(nullptr), nullptr);
}

TEST(Files, BlockReadsSeekAndBuffer) {
    std::string path = scratchDir() + "ten.bin";
    KXT_WriteFile(path, "0123456789");
    FILE* f = amOpen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[16] = {};
    EXPECT_EQ(amRead(f, buf, 4), 4);
    EXPECT_EQ(amSeek(f, 0, 1), 4);  // reports without moving
    EXPECT_EQ(amSeek(f, 0, 1), 4);
    EXPECT_EQ(amSeek(f, 2, 0), 4);  // the position before the move
    EXPECT_EQ(amFGetC(f), '2');
    static char vbuf[64];
    EXPECT_EQ(amSetVBuf(f, vbuf, _IOFBF, sizeof(vbuf)), 0);
    EXPECT_EQ(amFGetC(f), '3');  // position kept
    EXPECT_EQ(amFRead(f, buf, 1, 16), 6);
    EXPECT_EQ(amSeek(f, -3, 2), 10);
    EXPECT_EQ(amRead(f, buf, 4), 0);  // short block
    EXPECT_EQ(amClose(f), 0);

    FILE* w = amOpen(path.c_str(), "wb");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(amRead(w, buf, 4), -1);  // stream error: not open for reading
    EXPECT_EQ(amFRead(w, buf, 1, 4), -1);
    EXPECT_EQ(amWrite(w, "ab", 2), 2);
    EXPECT_EQ(amFWrite(w, "cd", 1, 2), 2);
    EXPECT_GE(amFPuts(w, "e\n"), 0);
    EXPECT_EQ(amFPutC(w, 0x141), 0x41);  // a byte: the low eight bits
    amClose(w);
    EXPECT_EQ(KXT_ReadFile(path).substr(0, 4), "abcd");

    EXPECT_EQ(amOpen(nullptr, "rb"), nullptr);
    EXPECT_EQ(amOpen(path.c_str(), nullptr), nullptr);
    EXPECT_EQ(amFileExists(path.c_str()), 1);
    std::string moved = scratchDir() + "moved.bin";
    EXPECT_EQ(amRename(path.c_str(), moved.c_str()), 1);
    EXPECT_EQ(amFileExists(path.c_str()), 0);
    EXPECT_EQ(amDeleteFile(moved.c_str()), 1);
    EXPECT_EQ(amDeleteFile(moved.c_str()), 0);
    EXPECT_EQ(amFileExists(nullptr), 0);
}

TEST(Files, SafeSaveKeepsTheOldFileUntilCommitted) {
    std::string dir = scratchDir() + "safe/";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::string target = dir + "out.bmp";
    KXT_WriteFile(target, "old");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);

    KXSafeFile sf;
    FILE* f = KXSUP_SafeOpen(&sf, target.c_str());
    ASSERT_NE(f, nullptr);
    fputs("half", f);
    EXPECT_EQ(KXT_ReadFile(target), "old");
    EXPECT_EQ(KXSUP_SafeCommit(&sf, false), KXERR_IO);  // a failed save
    EXPECT_EQ(KXT_ReadFile(target), "old");
    EXPECT_EQ(KXT_CountEntries(dir), 1) << "temporary file left behind";

    f = KXSUP_SafeOpen(&sf, target.c_str());
    ASSERT_NE(f, nullptr);
    fputs("new", f);
    EXPECT_EQ(KXSUP_SafeCommit(&sf, true), KXERR_NONE);
    EXPECT_EQ(KXT_ReadFile(target), "new");
    EXPECT_EQ(KXT_CountEntries(dir), 1);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replacement keeps the permissions

    EXPECT_EQ(KXSUP_SafeOpen(&sf, (dir + "no/such").c_str()), nullptr);
    EXPECT_EQ(KXSUP_SafeCommit(&sf, true), KXERR_IO);
    EXPECT_EQ(KXSUP_SafeOpen(nullptr, target.c_str()), nullptr);
}

// A save killed midway (SIGKILL: no clean-up runs at all) leaves the old
// file as it was and nothing beside it.
TEST(Files, KilledSaveLeavesNothingBesideTheTarget) {
    const std::string dir = KXT_NewTempDir("/tmp/kx-killedsave-XXXXXX");
    const std::string target = dir + "/picture.png";
    ASSERT_TRUE(KXT_WriteFile(target, "old"));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        KXSafeFile sf;
        FILE* f = KXSUP_SafeOpen(&sf, target.c_str());
        if (!f || fputs("half of a new picture", f) < 0 || fflush(f) != 0) _exit(2);
        if (write(ready[1], "r", 1) != 1) _exit(3);
        for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    const bool writing = read(ready[0], &c, 1) == 1;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    ASSERT_TRUE(writing);
    EXPECT_EQ(KXT_ReadFile(target), "old");
    EXPECT_EQ(KXT_CountEntries(dir), 1) << "the killed save left its temporary file";
}

namespace {

// What a target named through a descriptor points at: the end a save writes
// into (Write), and where the test reads what arrived (Read, or the file
// behind Path).
struct Endpoint {
    int Write = -1;
    int Read = -1;
    std::string Path;  // the name it has of its own; empty for none
    std::string Old;   // a file's content before the save
};

void closeEndpoint(Endpoint* e) {
    if (e->Write >= 0) close(e->Write);
    if (e->Read >= 0) close(e->Read);
    *e = Endpoint();
}

// Up to want bytes that arrived at fd: a pseudo-terminal passes them on a
// moment later, so this waits (a second at most) until all are there.
std::string readArrived(int fd, size_t want) {
    std::string got;
    char buf[256];
    while (got.size() < want) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) break;
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0) break;
        got.append(buf, (size_t)n);
    }
    return got;
}

}  // namespace

// A target named through a descriptor link (/dev/stdout, /dev/fd/<n>,
// /proc/<pid>/fd/<n>, a link to one of them) or by a name of its own is
// written where it stands: a pipe, socket, FIFO or terminal gets the file
// that was composed (seeks included) and nothing from a failed save; a
// regular file behind a descriptor, deleted or not, is written at the
// descriptor's offset (appended where it was opened so) and keeps every
// byte after what was written, as "cat" into "1<>" keeps them (the shell's
// ">" is what empties a file); a regular file of its own name is replaced as ever, with
// its permissions. Nothing is left beside. A file an outside program
// writes is reserved only beside a regular file of its own name.
TEST(Files, SafeSaveWritesIntoWhatADescriptorNames) {
    const std::string dir = KXT_NewTempDir("/tmp/kx-streamsave-XXXXXX") + "/";
    enum Object { Pipe, Socket, Fifo, Terminal, Null, Deleted, File, Appended, Placed };
    enum Naming { OwnName, DevFd, ProcSelf, ProcPid, LinkToDevFd, DevStdout, DevStderr };
    const char* objectNames[] = {"pipe", "socket", "FIFO", "terminal", "/dev/null", "deleted file", "file",
                                 "file opened to append", "file at an offset"};
    const char* namingNames[] = {"own name", "/dev/fd/N", "/proc/self/fd/N", "/proc/<pid>/fd/N", "link to /dev/fd/N", "/dev/stdout", "/dev/stderr"};
    const std::string payload = "a composed file\n\x00\x01\xff end";
    // The old file with the payload written over it at the descriptor's place.
    auto writtenOver = [&payload](std::string old, size_t at) { return old.replace(at, payload.size(), payload); };
    int row = 0;
    for (int object = Pipe; object <= Placed; ++object) {
        for (int naming = OwnName; naming <= DevStderr; ++naming, ++row) {
            SCOPED_TRACE(std::string(objectNames[object]) + " named by " + namingNames[naming]);
            const std::string folder = dir + std::to_string(row) + "/";
            ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
            Endpoint e;
            int fds[2];
            switch (object) {
                case Pipe:
                    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
                    e.Read = fds[0], e.Write = fds[1];
                    break;
                case Socket:
                    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
                    e.Read = fds[0], e.Write = fds[1];
                    break;
                case Fifo:
                    e.Path = folder + "fifo";
                    ASSERT_EQ(mkfifo(e.Path.c_str(), 0600), 0);
                    e.Read = open(e.Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                    e.Write = open(e.Path.c_str(), O_WRONLY | O_CLOEXEC);
                    break;
                case Terminal: {
                    e.Read = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
                    ASSERT_GE(e.Read, 0) << "no pseudo-terminal to write into";
                    ASSERT_EQ(grantpt(e.Read), 0);
                    ASSERT_EQ(unlockpt(e.Read), 0);
                    e.Path = ptsname(e.Read);
                    e.Write = open(e.Path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
                    struct termios raw;
                    ASSERT_EQ(tcgetattr(e.Write, &raw), 0);
                    cfmakeraw(&raw);  // bytes pass unchanged
                    ASSERT_EQ(tcsetattr(e.Write, TCSANOW, &raw), 0);
                    break;
                }
                case Null:
                    e.Path = "/dev/null";
                    e.Write = open(e.Path.c_str(), O_WRONLY | O_CLOEXEC);
                    break;
                case Deleted:
                case File:
                    e.Path = folder + "picture.png";
                    e.Old = "the old picture, longer than the new one by far";
                    ASSERT_TRUE(KXT_WriteFile(e.Path, e.Old));
                    ASSERT_EQ(chmod(e.Path.c_str(), 0640), 0);
                    e.Write = open(e.Path.c_str(), O_RDWR | O_CLOEXEC);
                    if (object == Deleted) {
                        ASSERT_EQ(unlink(e.Path.c_str()), 0);
                        e.Path.clear();
                    }
                    break;
                case Appended:  // ">>", or what a grouped redirection wrote before
                case Placed:    // "1<>": the rest of the old file stays
                    e.Path = folder + "picture.png";
                    e.Old = object == Appended ? "head\n" : "head\nthe old picture, longer than the new one by far";
                    ASSERT_TRUE(KXT_WriteFile(e.Path, e.Old));
                    ASSERT_EQ(chmod(e.Path.c_str(), 0640), 0);
                    e.Write = open(e.Path.c_str(), (object == Appended ? O_WRONLY | O_APPEND : O_RDWR) | O_CLOEXEC);
                    if (object == Placed) { ASSERT_EQ(lseek(e.Write, 5, SEEK_SET), 5); }
                    break;
            }
            ASSERT_GE(e.Write, 0);
            // By its own name such a file is a file like any other.
            if (naming == OwnName && (e.Path.empty() || object == Appended || object == Placed)) {
                closeEndpoint(&e);
                continue;
            }
            std::string name;
            int standard = -1, saved = -1;
            switch (naming) {
                case OwnName: name = e.Path; break;
                case DevFd: name = "/dev/fd/" + std::to_string(e.Write); break;
                case ProcSelf: name = "/proc/self/fd/" + std::to_string(e.Write); break;
                case ProcPid: name = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(e.Write); break;
                case LinkToDevFd:
                    name = folder + "link";
                    ASSERT_EQ(symlink(("/dev/fd/" + std::to_string(e.Write)).c_str(), name.c_str()), 0);
                    break;
                case DevStdout:
                case DevStderr:
                    standard = naming == DevStdout ? 1 : 2;
                    name = naming == DevStdout ? "/dev/stdout" : "/dev/stderr";
                    break;
            }
            const int entries = KXT_CountEntries(folder);
            // The standard descriptor is the endpoint only while the save runs.
            if (standard >= 0) {
                fflush(nullptr);
                saved = dup(standard);
                ASSERT_GE(saved, 0);
                ASSERT_EQ(dup2(e.Write, standard), standard);
            }
            // Reserved first: a replaced file is no longer the one open at
            // the descriptor.
            KXSafeFile reserved;
            errno = 0;
            const bool reserve = KXSUP_SafeReserve(&reserved, name.c_str());
            const int reserveErrno = errno;
            const std::string reservedPath = reserve ? reserved.TempPath : "";
            if (reserve) KXSUP_SafeCommit(&reserved, false);
            bool opened[2] = {false, false};
            uint32_t committed[2] = {KXERR_IO, KXERR_IO};
            std::string between;
            for (int attempt = 0; attempt < 2; ++attempt) {
                KXSafeFile sf;
                FILE* f = KXSUP_SafeOpen(&sf, name.c_str());
                opened[attempt] = f != nullptr;
                if (!f) break;
                // A writer that fills in a field at the start after the rest.
                fputs(std::string(payload.size(), '?').c_str(), f);
                fseek(f, 0, SEEK_SET);
                fwrite(payload.data(), 1, payload.size(), f);
                committed[attempt] = KXSUP_SafeCommit(&sf, attempt == 1);
                if (attempt == 0 && object == Deleted) {
                    char buf[128] = {};
                    between.assign(buf, (size_t)std::max<ssize_t>(0, pread(e.Write, buf, sizeof(buf), 0)));
                }
                if (attempt == 0 && object >= File) between = KXT_ReadFile(e.Path);
            }
            if (standard >= 0) {
                dup2(saved, standard);
                close(saved);
            }

            EXPECT_TRUE(opened[0] && opened[1]);
            EXPECT_EQ(committed[0], KXERR_IO);  // the failed save
            EXPECT_EQ(committed[1], KXERR_NONE);
            switch (object) {
                case Pipe:
                case Socket:
                case Fifo:
                case Terminal:
                    EXPECT_EQ(readArrived(e.Read, payload.size()), payload);
                    break;
                case Null:
                    break;
                case Deleted: {
                    EXPECT_EQ(between, e.Old);
                    char buf[128] = {};
                    const ssize_t n = pread(e.Write, buf, sizeof(buf), 0);
                    EXPECT_EQ(std::string(buf, (size_t)std::max<ssize_t>(n, 0)), writtenOver(e.Old, 0));
                    break;
                }
                case File:
                case Appended:
                case Placed: {
                    EXPECT_EQ(between, e.Old);
                    const std::string expected = object == Appended ? e.Old + payload
                                                 : naming == OwnName   ? payload
                                                                       : writtenOver(e.Old, object == Placed ? 5 : 0);
                    EXPECT_EQ(KXT_ReadFile(e.Path), expected);
                    struct stat st, held;
                    ASSERT_EQ(stat(e.Path.c_str(), &st), 0);
                    ASSERT_EQ(fstat(e.Write, &held), 0);
                    EXPECT_EQ(st.st_mode & 0777, 0640u);
                    // Replaced by its name, written into through a descriptor.
                    EXPECT_EQ(st.st_ino == held.st_ino, naming != OwnName);
                    break;
                }
            }
            // Only a regular file of its own name is reserved, beside it.
            if (object == File && naming == OwnName) {
                EXPECT_TRUE(reserve);
                EXPECT_EQ(reservedPath.rfind(e.Path + ".kx5tmp-", 0), 0u) << reservedPath;
            } else {
                EXPECT_FALSE(reserve) << reservedPath;
                EXPECT_EQ(reserveErrno, EINVAL);
            }
            EXPECT_EQ(KXT_CountEntries(folder), entries) << "left beside the target";
            closeEndpoint(&e);
        }
    }
}

namespace {

// Folders under base, made, whose path with a name of nameLength
// characters comes to total bytes: components of up to 250 characters.
std::string deepFolder(const std::string& base, size_t total, size_t nameLength) {
    std::string folder = base;
    if (total < base.size() + nameLength) return "";
    size_t rest = total - base.size() - nameLength;
    for (char c = 'a'; rest > 0; ++c) {
        size_t n = std::min<size_t>(250, rest - 1);
        if (rest - (n + 1) == 1) --n;  // no component of no characters
        folder += std::string(n, c) + "/";
        rest -= n + 1;
        if (mkdir(folder.c_str(), 0700) != 0) return "";
    }
    return folder;
}

// A shell writes text into path: 0 when it did.
int writtenByAnotherProcess(const std::string& path, const char* text) {
    const char* argv[] = {"sh", "-c", "printf %s \"$1\" > \"$0\"", path.c_str(), text, nullptr};
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The longest name a folder holds (255 bytes) and a path at the system's
// limit (4095 bytes) save over a file and as a new one, through a link too:
// the old file stays until the commit and keeps its permissions, a failed
// save leaves nothing, and a reserved file's path reaches another process.
TEST(Files, SafeSaveTakesEveryNameTheSystemAllows) {
    const std::string dir = KXT_NewTempDir("/tmp/kx-longsave-XXXXXX") + "/";
    struct Case {
        size_t nameLength;
        size_t pathLength;  // 0: in a folder of its own under dir
        bool exists;
        bool throughLink;   // saved by a short link's name
    };
    const Case cases[] = {
        {255, 0, false, false}, {255, 0, true, false}, {250, 0, true, true},
        {255, 4095, false, false}, {255, 4095, true, false}, {1, 4095, false, false}, {1, 4095, true, false}, {200, 4095, true, true},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("name of " + std::to_string(c.nameLength) + ", path of " + std::to_string(c.pathLength) + (c.exists ? ", over a file" : ", new") +
                     (c.throughLink ? ", through a link" : ""));
        const std::string base = dir + std::to_string(row++) + "/";
        ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
        const std::string folder = c.pathLength ? deepFolder(base, c.pathLength, c.nameLength) : base;
        ASSERT_FALSE(folder.empty());
        const std::string target = folder + std::string(c.nameLength, 'n');
        if (c.pathLength) { ASSERT_EQ(target.size(), c.pathLength); }
        if (c.exists) {
            ASSERT_TRUE(KXT_WriteFile(target, "old"));
            ASSERT_EQ(chmod(target.c_str(), 0640), 0);
        }
        std::string name = target;
        if (c.throughLink) {
            name = base + "link";
            ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
        }
        const int entries = KXT_CountEntries(folder);
        for (bool ok : {false, true}) {
            KXSafeFile sf;
            FILE* f = KXSUP_SafeOpen(&sf, name.c_str());
            ASSERT_NE(f, nullptr) << strerror(errno);
            fputs("new", f);
            if (c.exists) { EXPECT_EQ(KXT_ReadFile(target), "old"); }
            EXPECT_EQ(KXSUP_SafeCommit(&sf, ok), ok ? KXERR_NONE : KXERR_IO);
            EXPECT_EQ(KXT_CountEntries(folder), entries + (ok && !c.exists ? 1 : 0)) << "left beside the target";
        }
        EXPECT_EQ(KXT_ReadFile(target), "new");
        struct stat st;
        ASSERT_EQ(lstat(name.c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), c.throughLink);
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        if (c.exists) { EXPECT_EQ(st.st_mode & 0777, 0640u); }

        // Reserved for a program that writes it by name: another process.
        for (bool ok : {false, true}) {
            KXSafeFile sf;
            ASSERT_TRUE(KXSUP_SafeReserve(&sf, name.c_str())) << strerror(errno);
            EXPECT_LT(strlen(sf.TempPath), 4096u);
            const std::string temp = sf.TempPath;
            EXPECT_EQ(writtenByAnotherProcess(temp, "outside"), 0) << temp;
            EXPECT_EQ(KXSUP_SafeCommit(&sf, ok), ok ? KXERR_NONE : KXERR_IO);
            EXPECT_EQ(KXT_ReadFile(target), ok ? "outside" : "new");
            EXPECT_EQ(KXT_CountEntries(folder), entries + (c.exists ? 0 : 1)) << "left beside the target";
        }
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        if (c.exists) { EXPECT_EQ(st.st_mode & 0777, 0640u); }
    }
}

// A descriptor open only for reading (/dev/stdin on a pipe, a file opened
// for reading) is refused at once by every name that reaches it, with the
// reason: nothing goes into the pipe its own reader reads, and the file
// behind it is neither written nor replaced.
TEST(Files, SafeSaveRefusesADescriptorOpenOnlyForReading) {
    const std::string dir = KXT_NewTempDir("/tmp/kx-readonlysave-XXXXXX") + "/";
    const std::string file = dir + "picture.png";
    ASSERT_TRUE(KXT_WriteFile(file, "the old picture"));
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    const int reading = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reading, 0);
    const struct {
        const char* what;
        int fd;
    } objects[] = {{"a pipe's reading end", ends[0]}, {"a file opened for reading", reading}};
    for (const auto& o : objects) {
        const std::string n = std::to_string(o.fd);
        for (const std::string& name : {std::string("/dev/stdin"), "/dev/fd/" + n, "/proc/self/fd/" + n,
                                        "/proc/" + std::to_string(getpid()) + "/fd/" + n}) {
            SCOPED_TRACE(std::string(o.what) + " named by " + name);
            int saved = -1;
            if (name == "/dev/stdin") {
                saved = dup(0);
                ASSERT_GE(saved, 0);
                ASSERT_EQ(dup2(o.fd, 0), 0);
            }
            KXSafeFile sf;
            errno = 0;
            FILE* f = KXSUP_SafeOpen(&sf, name.c_str());
            const int openErrno = errno;
            const std::string why = KXSUP_SafeRefusal();
            KXSafeFile reserved;
            const bool reserve = KXSUP_SafeReserve(&reserved, name.c_str());
            if (saved >= 0) {
                dup2(saved, 0);
                close(saved);
            }
            if (f) {
                fputs("new", f);
                KXSUP_SafeCommit(&sf, true);
            }
            if (reserve) KXSUP_SafeCommit(&reserved, false);
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(openErrno, EBADF);
            EXPECT_NE(why.find("only for reading"), std::string::npos) << why;
            EXPECT_FALSE(reserve);
        }
    }
    char c = 0;
    EXPECT_EQ(read(ends[0], &c, 1), -1) << "written into the pipe";
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(KXT_ReadFile(file), "the old picture");
    EXPECT_EQ(KXT_CountEntries(dir), 1) << "left beside the file";
    close(reading);
    close(ends[0]);
    close(ends[1]);
    KXSafeFile next;
    ASSERT_NE(KXSUP_SafeOpen(&next, (dir + "next.png").c_str()), nullptr);
    EXPECT_STREQ(KXSUP_SafeRefusal(), "") << "a refusal outlived the next save";
    EXPECT_EQ(KXSUP_SafeCommit(&next, false), KXERR_IO);
}

namespace {

// What each flush of a commit was given (a folder or a file) and what the
// target held at that moment; the file's flush fails with gFailFlush.
struct FlushSeen {
    bool Folder;
    std::string Target;
    bool operator==(const FlushSeen&) const = default;
};
std::vector<FlushSeen> gFlushes;
std::string gFlushTarget;
int gFailFlush = 0;

int recordFlush(int fd) {
    struct stat st;
    const bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    gFlushes.push_back({folder, KXT_ReadFile(gFlushTarget)});
    if (!folder && gFailFlush) {
        errno = gFailFlush;
        return -1;
    }
    return 0;
}

}  // namespace

// A commit puts a file that replaces another on the disk before its name
// replaces the old one, so that a crash leaves the old file or the whole new
// one, never an empty one; that flush alone: a new name, a scratch file in
// the private temporary folder (by whatever name the folder is reached) and
// the folder are not flushed, as nothing of theirs is lost by a crash. A
// flush that fails fails the save and keeps the old file; a file system that
// cannot flush (EINVAL) saves as ever. A failed save flushes nothing.
TEST(Files, SafeSaveFlushesOnlyAFileThatReplacesAnother) {
    const std::string dir = KXT_NewTempDir("/tmp/kx-flushsave-XXXXXX") + "/";
    const std::string privateFolder = KX_GetProcessTempDir();
    ASSERT_EQ(symlink(privateFolder.c_str(), (dir + "private").c_str()), 0);
    enum Where { Own, Private, LinkToPrivate };
    struct Case {
        const char* what;
        Where where;
        bool exists;    // over an old file
        bool reserve;   // written by an outside program
        bool ok;        // the save succeeded
        int failFlush;  // errno of the file's flush
        uint32_t result;
        std::vector<FlushSeen> flushes;
    };
    const Case cases[] = {
        {"over a file", Own, true, false, true, 0, KXERR_NONE, {{false, "old"}}},
        {"a new name", Own, false, false, true, 0, KXERR_NONE, {}},
        {"reserved over a file", Own, true, true, true, 0, KXERR_NONE, {{false, "old"}}},
        {"reserved, a new name", Own, false, true, true, 0, KXERR_NONE, {}},
        {"the file's flush fails", Own, true, false, true, EIO, KXERR_IO, {{false, "old"}}},
        {"a reserved file's flush fails", Own, true, true, true, EIO, KXERR_IO, {{false, "old"}}},
        {"no flush on that file system", Own, true, false, true, EINVAL, KXERR_NONE, {{false, "old"}}},
        {"a failed save", Own, true, false, false, 0, KXERR_IO, {}},
        {"a scratch file over an older one", Private, true, false, true, 0, KXERR_NONE, {}},
        {"a reserved scratch file over an older one", Private, true, true, true, 0, KXERR_NONE, {}},
        {"a scratch file reached through a link", LinkToPrivate, true, false, true, 0, KXERR_NONE, {}},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "flush-" + std::to_string(getpid()) + "-" + std::to_string(row) + ".png";
        const std::string folder = c.where == Own ? dir + std::to_string(row) + "/" : "";
        ++row;
        if (c.where == Own) { ASSERT_EQ(mkdir(folder.c_str(), 0700), 0); }
        gFlushTarget = c.where == Own ? folder + name : privateFolder + name;
        const std::string saved = c.where == LinkToPrivate ? dir + "private/" + name : gFlushTarget;
        if (c.exists) { ASSERT_TRUE(KXT_WriteFile(gFlushTarget, "old")); }
        const int before = KXT_CountEntries(c.where == Own ? folder : privateFolder);
        gFlushes.clear();
        gFailFlush = c.failFlush;
        KXSUP_SetSafeSync(recordFlush);
        KXSafeFile sf;
        if (c.reserve) {
            ASSERT_TRUE(KXSUP_SafeReserve(&sf, saved.c_str()));
            ASSERT_TRUE(KXT_WriteFile(sf.TempPath, "new"));
        } else {
            FILE* f = KXSUP_SafeOpen(&sf, saved.c_str());
            ASSERT_NE(f, nullptr);
            fputs("new", f);
        }
        const uint32_t result = KXSUP_SafeCommit(&sf, c.ok);
        KXSUP_SetSafeSync(nullptr);
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(gFlushes == c.flushes) << gFlushes.size() << " flushes";
        EXPECT_EQ(KXT_ReadFile(gFlushTarget), c.result == KXERR_NONE ? "new" : c.exists ? "old" : "");
        EXPECT_EQ(KXT_CountEntries(c.where == Own ? folder : privateFolder),
                  before + (!c.exists && c.result == KXERR_NONE ? 1 : 0))
            << "left beside the target";
        if (c.where != Own) unlink(gFlushTarget.c_str());
    }
}

namespace {

// Runs body in a child process as uid and gid (no other groups); its exit
// status, -1 when it could not run.
template <class Body>
int runAs(uid_t uid, gid_t gid, Body body) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) _exit(99);
        _exit(body());
    }
    int status = -1;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A save of "new" over path, or through a reserved file: 0 when it was put
// in place.
int saveNew(const std::string& path, bool reserve) {
    KXSafeFile sf;
    if (reserve) {
        if (!KXSUP_SafeReserve(&sf, path.c_str()) || !KXT_WriteFile(sf.TempPath, "new")) return 1;
    } else {
        FILE* f = KXSUP_SafeOpen(&sf, path.c_str());
        if (!f || fputs("new", f) < 0) return 1;
    }
    return KXSUP_SafeCommit(&sf, true) == KXERR_NONE ? 0 : 2;
}

}  // namespace

// A save over another user's file keeps its owner and group where the
// process may give them away (root), and its permissions with the set-ID
// bits; a process that may not saves as before, the new file its own, and
// without the set-ID bits, which belong to the owner it could not keep.
TEST(Files, SafeSaveKeepsTheOwnerOfTheFileItReplaces) {
    if (geteuid() != 0) GTEST_SKIP() << "gives files to other users: needs root";
    const std::string dir = KXT_NewTempDir("/tmp/kx-ownersave-XXXXXX") + "/";
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);  // the unprivileged saver's too
    const uid_t other = 4321, saver = 4400;
    const gid_t otherGroup = 4322, saverGroup = 4401;
    struct Case {
        const char* what;
        mode_t mode;
        bool reserve;
        bool privileged;  // saved by root
        uid_t uid;        // the owner afterwards
        gid_t gid;
        mode_t after;     // the mode afterwards
    };
    // Set-ID bits go where the owner cannot be kept, as cp -p drops them.
    const Case cases[] = {
        {"root over another user's file", 0640, false, true, other, otherGroup, 0640},
        {"root over a set-ID file", 06751, false, true, other, otherGroup, 06751},
        {"root through a reserved file", 0640, true, true, other, otherGroup, 0640},
        {"a user who may not give it away", 0666, false, false, saver, saverGroup, 0666},
        {"a user through a reserved file", 0666, true, false, saver, saverGroup, 0666},
        {"a user over a set-ID file he may not give away", 06755, false, false, saver, saverGroup, 0755},
        {"a user through a reserved file over a set-ID file", 04755, true, false, saver, saverGroup, 0755},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = dir + std::to_string(row++) + ".png";
        ASSERT_TRUE(KXT_WriteFile(target, "old"));
        ASSERT_EQ(chown(target.c_str(), other, otherGroup), 0);
        ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
        const int saved = c.privileged ? saveNew(target, c.reserve)
                                       : runAs(saver, saverGroup, [&] { return saveNew(target, c.reserve); });
        EXPECT_EQ(saved, 0);
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(KXT_ReadFile(target), "new");
        EXPECT_EQ(st.st_uid, c.uid);
        EXPECT_EQ(st.st_gid, c.gid);
        EXPECT_EQ(st.st_mode & 07777, c.after);
    }
    EXPECT_EQ(KXT_CountEntries(dir), row) << "left beside the targets";
}

namespace {

// Who owns a link, in what kind of folder, and whether a save follows it.
struct SharedFolderCase {
    const char* what;
    mode_t folderMode;
    uid_t folderUid;
    uid_t linkUid;
    bool followed;
};
constexpr uid_t kPlanter = 4321, kFolderOwner = 4500;
const SharedFolderCase kSharedFolderCases[] = {
    {"another user's link in a sticky shared folder", 01777, 0, kPlanter, false},
    {"another user's link there, the folder another's", 01777, kFolderOwner, kPlanter, false},
    {"the saver's own link there", 01777, kFolderOwner, 0, true},
    {"the folder owner's link there", 01777, kFolderOwner, kFolderOwner, true},
    {"another user's link in a shared folder, not sticky", 0777, 0, kPlanter, true},
    {"another user's link in a sticky folder of a group", 01770, 0, kPlanter, true},
};

// A row's folder holding the shared folder of the case, with its owner and mode.
std::string MakeSharedFolder(const std::string& base, const SharedFolderCase& c) {
    const std::string shared = base + "shared/";
    EXPECT_EQ(mkdir(base.c_str(), 0755), 0);
    EXPECT_EQ(mkdir(shared.c_str(), 0700), 0);
    EXPECT_EQ(chown(shared.c_str(), c.folderUid, 0), 0);
    EXPECT_EQ(chmod(shared.c_str(), c.folderMode), 0);
    return shared;
}

// Saves "new" to path, opened or reserved, and checks the outcome against
// the case: followed, or refused with the reason.
void ExpectSaveThrough(const SharedFolderCase& c, const std::string& path, bool reserve) {
    KXSafeFile sf;
    errno = 0;
    bool opened = false;
    if (reserve) {
        opened = KXSUP_SafeReserve(&sf, path.c_str()) && KXT_WriteFile(sf.TempPath, "new");
    } else if (FILE* f = KXSUP_SafeOpen(&sf, path.c_str())) {
        opened = fputs("new", f) >= 0;
    }
    const int openErrno = errno;
    const std::string why = KXSUP_SafeRefusal();
    const uint32_t committed = opened ? KXSUP_SafeCommit(&sf, true) : KXERR_IO;
    EXPECT_EQ(opened, c.followed);
    EXPECT_EQ(committed == KXERR_NONE, c.followed);
    if (!c.followed) {
        EXPECT_EQ(openErrno, EACCES);
        EXPECT_NE(why.find("another user"), std::string::npos) << why;
    }
}

}  // namespace

// In a sticky folder that every user may write into (/tmp), a link is
// followed only when it belongs to the one saving or to the folder's owner,
// as the kernel follows links there: one another user planted is refused
// with the reason, and the file it names stays as it was. Elsewhere a link
// leads the save as ever.
TEST(Files, SafeSaveFollowsALinkInASharedFolderOnlyFromItsOwners) {
    if (geteuid() != 0) GTEST_SKIP() << "plants links of other users: needs root";
    const std::string dir = KXT_NewTempDir("/tmp/kx-stickysave-XXXXXX") + "/";
    int row = 0;
    for (const SharedFolderCase& c : kSharedFolderCases) {
        for (bool reserve : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (reserve ? ", reserved" : ""));
            const std::string base = dir + std::to_string(row++) + "/";
            const std::string shared = MakeSharedFolder(base, c);
            if (::testing::Test::HasFailure()) return;
            const std::string precious = base + "precious";
            ASSERT_TRUE(KXT_WriteFile(precious, "root's file"));
            const std::string link = shared + "out.png";
            ASSERT_EQ(symlink(precious.c_str(), link.c_str()), 0);
            ASSERT_EQ(lchown(link.c_str(), c.linkUid, c.linkUid), 0);

            ExpectSaveThrough(c, link, reserve);
            EXPECT_EQ(KXT_ReadFile(precious), c.followed ? "new" : "root's file");
            struct stat st;
            ASSERT_EQ(lstat(link.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
            EXPECT_EQ(KXT_CountEntries(shared), 1) << "left in the shared folder";
            EXPECT_EQ(KXT_CountEntries(base), 2) << "left beside the file";
        }
    }
}

namespace {

// How a reserved file was put in place, told by a child process (a commit
// that hangs fails the test rather than stopping the suite): 0 refused with
// the reason, 1 put in place, 2 refused without it, 3 hung.
int commitReservedInChild(KXSafeFile* sf) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        alarm(60);  // a guard against a hang only; a commit takes no time
        const uint32_t r = KXSUP_SafeCommit(sf, true);
        _exit(r == KXERR_NONE ? 1 : strcmp(KXSUP_SafeRefusal(), "the reserved file was replaced") == 0 ? 0 : 2);
    }
    int status = -1;
    waitpid(child, &status, 0);
    KXSafeFile spent = *sf;  // the child committed: only the descriptors are left here
    if (spent.DirFd >= 0) close(spent.DirFd);
    if (spent.OldFd >= 0) close(spent.OldFd);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

}  // namespace

// Root saving over another user's file in a sticky folder that everyone
// may write into: the file reserved for an outside program is root's own,
// and no wider than the owner's, while the program runs, so that user
// cannot remove it; it becomes hers only once it is in place. Where
// something else stands in its place at the commit (a link of hers to a
// file of root's, a FIFO, a file of hers) the commit refuses at once with
// the reason, writes nothing through it and leaves the target as it was.
TEST(Files, SafeSaveKeepsAReservedFileItsOwnUntilItIsInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "saves over another user's file: needs root";
    const std::string dir = KXT_NewTempDir("/tmp/kx-reservesave-XXXXXX") + "/";
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    const uid_t her = 4321;
    const gid_t herGroup = 4322;
    enum Put { Nothing, LinkToRootsFile, Fifo, FileOfHers };
    const char* what[] = {"nothing put in its place", "her link to a file of root's", "her FIFO", "a file of hers"};
    const std::string precious = dir + "precious";
    ASSERT_TRUE(KXT_WriteFile(precious, "root's file"));
    ASSERT_EQ(chmod(precious.c_str(), 0600), 0);
    for (int put = Nothing; put <= FileOfHers; ++put) {
        SCOPED_TRACE(what[put]);
        const std::string target = dir + "picture" + std::to_string(put) + ".jpg";
        ASSERT_TRUE(KXT_WriteFile(target, "old"));
        ASSERT_EQ(chown(target.c_str(), her, herGroup), 0);
        ASSERT_EQ(chmod(target.c_str(), 0644), 0);

        KXSafeFile sf;
        ASSERT_TRUE(KXSUP_SafeReserve(&sf, target.c_str()));
        const std::string reserved = sf.TempPath;
        struct stat st;
        ASSERT_EQ(lstat(reserved.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << "given away while the program writes it";
        EXPECT_EQ(st.st_mode & 077, 0u) << "open to others while the program writes it";
        // She may not remove it.
        EXPECT_EQ(runAs(her, herGroup, [&] { return unlink(reserved.c_str()) == 0 ? 0 : errno == EPERM ? 1 : 2; }), 1);
        ASSERT_TRUE(KXT_WriteFile(reserved, "new"));  // the outside program

        // What she could do where the file were hers, done for her.
        if (put != Nothing) { ASSERT_EQ(unlink(reserved.c_str()), 0); }
        if (put == LinkToRootsFile) { ASSERT_EQ(symlink(precious.c_str(), reserved.c_str()), 0); }
        if (put == Fifo) { ASSERT_EQ(mkfifo(reserved.c_str(), 0666), 0); }
        if (put == FileOfHers) { ASSERT_TRUE(KXT_WriteFile(reserved, "hers")); }
        if (put != Nothing) { ASSERT_EQ(lchown(reserved.c_str(), her, herGroup), 0); }

        const int committed = commitReservedInChild(&sf);
        ASSERT_EQ(lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the target was replaced by what stood in the reserved file's place";
        EXPECT_EQ(st.st_uid, her);
        EXPECT_EQ(st.st_gid, herGroup);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(KXT_ReadFile(precious), "root's file");
        if (put == Nothing) {
            EXPECT_EQ(committed, 1);
            EXPECT_EQ(KXT_ReadFile(target), "new");
        } else {
            EXPECT_EQ(committed, 0) << "1 put in place, 2 no reason given, 3 hung";
            EXPECT_EQ(KXT_ReadFile(target), "old");
            unlink(reserved.c_str());
        }
    }
    EXPECT_EQ(KXT_CountEntries(dir), 5) << "left beside the targets";
    // A program that renames a file of its own over the reserved name is
    // taken where none but the process may write into the folder, not in the
    // shared one.
    const std::string own = KXT_NewTempDir("/tmp/kx-reserveown-XXXXXX") + "/";
    for (const std::string& folder : {own, dir}) {
        SCOPED_TRACE(folder == own ? "renamed over it in a folder of its own" : "renamed over it in the shared folder");
        const std::string target = folder + "renamed.jpg";
        ASSERT_TRUE(KXT_WriteFile(target, "old"));
        KXSafeFile sf;
        ASSERT_TRUE(KXSUP_SafeReserve(&sf, target.c_str()));
        const std::string part = std::string(sf.TempPath) + ".part";
        ASSERT_TRUE(KXT_WriteFile(part, "new"));
        ASSERT_EQ(rename(part.c_str(), sf.TempPath), 0);
        EXPECT_EQ(commitReservedInChild(&sf), folder == own ? 1 : 0);
        EXPECT_EQ(KXT_ReadFile(target), folder == own ? "new" : "old");
        unlink(sf.TempPath);
    }
    EXPECT_EQ(KXT_CountEntries(own), 1) << "left beside the target";
}

// The rule of sticky shared folders holds for every link the path passes
// through, not only the one it ends in: another user's link that is a
// folder of the path, or that the text of a link leads through, is
// refused with the reason, and the file it reaches stays as it was. The
// saver's own link, the folder owner's and any link elsewhere lead the
// save as ever.
TEST(Files, SafeSaveHoldsEveryLinkOnThePathToTheRuleOfSharedFolders) {
    if (geteuid() != 0) GTEST_SKIP() << "plants links of other users: needs root";
    const std::string dir = KXT_NewTempDir("/tmp/kx-pathsave-XXXXXX") + "/";
    // The folder link is the path's folder, a folder further up, or is
    // reached through the text of the saver's own link elsewhere.
    enum Shape { Folder, FolderAbove, ThroughALink };
    const char* shapes[] = {"as the folder", "as a folder further up", "through another link's text"};
    int row = 0;
    for (const SharedFolderCase& c : kSharedFolderCases) {
        for (int shape = Folder; shape <= ThroughALink; ++shape) {
            for (bool reserve : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + ", " + shapes[shape] + (reserve ? ", reserved" : ""));
                const std::string base = dir + std::to_string(row++) + "/";
                const std::string shared = MakeSharedFolder(base, c);
                if (::testing::Test::HasFailure()) return;
                // Root's own folder, which her link names.
                ASSERT_EQ(mkdir((base + "private").c_str(), 0700), 0);
                ASSERT_EQ(mkdir((base + "private/sub").c_str(), 0700), 0);
                const std::string secret = base + (shape == FolderAbove ? "private/sub/secret.png" : "private/secret.png");
                ASSERT_TRUE(KXT_WriteFile(secret, "root's file"));
                const std::string link = shared + "dirlink";
                ASSERT_EQ(symlink((base + "private").c_str(), link.c_str()), 0);
                ASSERT_EQ(lchown(link.c_str(), c.linkUid, c.linkUid), 0);
                std::string saved = link + (shape == FolderAbove ? "/sub/secret.png" : "/secret.png");
                if (shape == ThroughALink) {
                    const std::string mine = base + "mine.png";
                    ASSERT_EQ(symlink("shared/dirlink/secret.png", mine.c_str()), 0);
                    saved = mine;
                }

                ExpectSaveThrough(c, saved, reserve);
                EXPECT_EQ(KXT_ReadFile(secret), c.followed ? "new" : "root's file");
                EXPECT_EQ(KXT_CountEntries(shared), 1) << "left in the shared folder";
                EXPECT_EQ(KXT_CountEntries(base + (shape == FolderAbove ? "private/sub" : "private")),
                          shape == FolderAbove ? 1 : 2)
                    << "left beside the file";
            }
        }
    }
}

// The private temporary folder unusable (TMPDIR names nothing) and a size
// limit of 1 MiB while it lives; the environment and the limit as they were
// after.
class NoTempFolder {
public:
    NoTempFolder() {
        if (const char* kept = getenv("TMPDIR")) kept_ = kept, hadOne_ = true;
        setenv("TMPDIR", "/nonexistent", 1);
        KX_RefreshProcessTempDir();
        KXSUP_SetSizeLimit(1u << 20);
    }
    ~NoTempFolder() { Restore(); }
    // Early, where a check must see the usual folder again.
    void Restore() {
        if (restored_) return;
        restored_ = true;
        KXSUP_ResetSizeLimit();
        if (hadOne_)
            setenv("TMPDIR", kept_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        KX_RefreshProcessTempDir();
    }

private:
    std::string kept_;
    bool hadOne_ = false, restored_ = false;
};

// A descriptor named as the target is written without the private
// temporary folder: where that folder cannot be used the file is composed
// in memory, a regular file behind the descriptor and a pipe alike, up to
// the library's size limit; past it nothing is written and the save fails.
TEST(Files, SafeSaveWritesADescriptorWithoutTheTemporaryFolder) {
    const std::string dir = KXT_NewTempDir("/tmp/kx-notempsave-XXXXXX") + "/";
    struct Case {
        const char* what;
        bool pipe;
        size_t bytes;
        bool written;
    };
    const Case cases[] = {
        {"a regular file behind the descriptor", false, 5000, true},
        {"a pipe", true, 5000, true},
        {"more than the size limit", false, (1u << 20) + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fds[2] = {-1, -1};
        const std::string file = dir + "out";
        if (c.pipe) {
            ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        } else {
            ASSERT_TRUE(KXT_WriteFile(file, "head"));
            fds[1] = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(fds[1], 0);
        }
        const std::string payload(c.bytes, 'p');
        NoTempFolder noFolder;
        KXSafeFile sf;
        FILE* f = KXSUP_SafeOpen(&sf, ("/dev/fd/" + std::to_string(fds[1])).c_str());
        const uint32_t committed = f && fwrite(payload.data(), 1, payload.size(), f) == payload.size()
                                       ? KXSUP_SafeCommit(&sf, true)
                                       : KXERR_NODESTFILE;
        noFolder.Restore();
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(committed, c.written ? KXERR_NONE : KXERR_IO);
        close(fds[1]);
        const std::string got = c.pipe ? readArrived(fds[0], payload.size()) : KXT_ReadFile(file);
        EXPECT_TRUE(got == (c.pipe ? "" : "head") + (c.written ? payload : "")) << got.size() << " bytes";
        if (c.pipe) close(fds[0]);
    }
}

namespace {

// A file name in the folder held at dir: written anew, or read whole ("" when
// it cannot be), for folders whose paths are too long to name a file in.
bool writeAt(int dir, const char* name, const std::string& bytes) {
    const int fd = openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool whole = write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
    return close(fd) == 0 && whole;
}

std::string readAt(int dir, const char* name) {
    const int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
    std::string got;
    char buf[65536];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buf, sizeof(buf))) > 0) got.append(buf, (size_t)n);
    if (fd >= 0) close(fd);
    return got;
}

}  // namespace

// A link is followed by its text from the folder it lies in, however long
// the folder's path: a folder of 4075 bytes holding current.bmp ->
// photo-of-the-day-2026.bmp (whose joined path passes the path limit)
// replaces the photo whole, and the link stays a link. Another user's
// link that such a text leads through in a sticky shared folder is
// refused as anywhere else, and the file it names stays as it was.
TEST(Files, SafeSaveFollowsALinkWhateverTheLengthOfItsFolder) {
    const std::string dir = KXT_NewTempDir("/tmp/kx-longlinksave-XXXXXX") + "/";
    const std::string precious = dir + "precious";
    ASSERT_TRUE(KXT_WriteFile(precious, "root's file"));
    struct Case {
        const char* what;
        size_t folderLength;  // 0: a short one
        bool herLink;         // the text leads through her link in a sticky folder
    };
    const Case cases[] = {
        {"in a short folder", 0, false},
        {"in a folder of 4075 bytes", 4075, false},
        {"through another user's link in a sticky folder of 4075 bytes", 4075, true},
    };
    const std::string photo(100000, 'p');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.herLink && geteuid() != 0) continue;  // plants another user's link: root only
        const std::string folder = c.folderLength ? KXT_LongFolder(dir.substr(0, dir.size() - 1), c.folderLength)
                                                  : KXT_NewTempDir(dir + "short-XXXXXX");
        ASSERT_FALSE(folder.empty());
        const int held = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        const char* text = "photo-of-the-day-2026.bmp";
        int file = held;  // the folder that holds the photo (or her link)
        if (c.herLink) {
            ASSERT_EQ(mkdirat(held, "shared", 0755), 0);
            ASSERT_EQ(fchmodat(held, "shared", 01777, 0), 0);
            file = openat(held, "shared", O_PATH | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(file, 0);
            ASSERT_EQ(symlinkat(precious.c_str(), file, "photo-of-the-day-2026.bmp"), 0);
            ASSERT_EQ(fchownat(file, "photo-of-the-day-2026.bmp", 4321, 4321, AT_SYMLINK_NOFOLLOW), 0);
            text = "shared/photo-of-the-day-2026.bmp";
        } else {
            ASSERT_TRUE(writeAt(held, text, photo));
        }
        ASSERT_EQ(symlinkat(text, held, "current.bmp"), 0);
        const std::string link = folder + "/current.bmp";

        KXSafeFile sf;
        errno = 0;
        FILE* f = KXSUP_SafeOpen(&sf, link.c_str());
        const int openErrno = errno;
        if (f) fputs("new", f);
        const uint32_t committed = f ? KXSUP_SafeCommit(&sf, true) : KXERR_NODESTFILE;
        struct stat st;
        ASSERT_EQ(fstatat(held, "current.bmp", &st, AT_SYMLINK_NOFOLLOW), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
        if (c.herLink) {
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(openErrno, EACCES);
            EXPECT_EQ(KXT_ReadFile(precious), "root's file");
            close(file);
        } else {
            EXPECT_EQ(committed, KXERR_NONE);
            const std::string got = readAt(held, text);
            EXPECT_TRUE(got == "new") << got.size() << " bytes: written where the link stands, not replaced";
            EXPECT_EQ(KXT_CountEntries(folder), 2) << "left beside the photo";
        }
        close(held);
    }
}

namespace {

// What the walk hook puts in place of the FIFO the walk saw.
std::string gSwapped;    // the FIFO's path
std::string gSwapTo;     // a link's text; "" for a regular file of hers
bool gSwap = false;
void swapTheFifo() {
    if (!gSwap) return;
    unlink(gSwapped.c_str());
    const bool made = gSwapTo.empty() ? KXT_WriteFile(gSwapped, "hers") : symlink(gSwapTo.c_str(), gSwapped.c_str()) == 0;
    if (made && geteuid() == 0) lchown(gSwapped.c_str(), 4321, 4321);
}

}  // namespace

// A FIFO (another user's, in a sticky folder everyone may write into) is
// written only while it is the very FIFO the walk saw: swapped between the
// walk and the open for her link to a file of root's, or for a file of
// hers, the save is refused with the reason and root's file stays as it
// was; the FIFO kept gets the file. One that no one reads is refused at
// once with the reason, rather than waiting for a reader.
TEST(Files, SafeSaveWritesOnlyTheFifoItsWalkSaw) {
    const std::string dir = KXT_NewTempDir("/tmp/kx-fifosave-XXXXXX") + "/";
    const std::string precious = dir + "precious";
    ASSERT_TRUE(KXT_WriteFile(precious, "root's file, longer than what is saved"));
    const std::string shared = dir + "shared/";
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    enum Swap { Kept, LinkToRootsFile, FileOfHers, NoReader };
    const char* what[] = {"the FIFO kept", "swapped for her link to a file of root's", "swapped for a file of hers",
                          "a FIFO no one reads"};
    for (int swap = Kept; swap <= NoReader; ++swap) {
        SCOPED_TRACE(what[swap]);
        const std::string fifo = shared + "out" + std::to_string(swap) + ".ppm";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        if (geteuid() == 0) { ASSERT_EQ(lchown(fifo.c_str(), 4321, 4321), 0); }
        const int reader = swap == NoReader ? -1 : open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (swap != NoReader) { ASSERT_GE(reader, 0); }
        gSwapped = fifo;
        gSwapTo = swap == LinkToRootsFile ? precious : "";
        gSwap = swap == LinkToRootsFile || swap == FileOfHers;
        // In a child, so that an open that waits fails the test rather than
        // stopping the suite: 0 written, 1 refused with the reason, 2
        // refused without it, 3 hung.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(60);  // a guard against a hang only
            KXSUP_SetSafeWalked(swapTheFifo);
            KXSafeFile sf;
            FILE* f = KXSUP_SafeOpen(&sf, fifo.c_str());
            if (!f) _exit(*KXSUP_SafeRefusal() ? 1 : 2);
            fputs("new", f);
            _exit(KXSUP_SafeCommit(&sf, true) == KXERR_NONE ? 0 : 2);
        }
        int status = -1;
        waitpid(child, &status, 0);
        const int result = WIFEXITED(status) ? WEXITSTATUS(status) : 3;
        EXPECT_EQ(result, swap == Kept ? 0 : 1) << "0 written, 1 refused with the reason, 2 without it, 3 hung";
        EXPECT_EQ(KXT_ReadFile(precious), "root's file, longer than what is saved");
        if (reader >= 0) {
            // The child has ended: what it wrote is there.
            char got[16] = {};
            const ssize_t n = read(reader, got, sizeof(got));
            EXPECT_EQ(std::string(got, (size_t)std::max<ssize_t>(n, 0)), swap == Kept ? "new" : "");
            close(reader);
        }
        if (swap == FileOfHers) { EXPECT_EQ(KXT_ReadFile(fifo), "hers"); }
    }
    gSwap = false;
}

// Links are counted for the whole path, as the kernel counts them: 40 in
// all are followed and the 41st is refused (ELOOP), however they are split
// between the folders of the path and its name.
TEST(Files, SafeSaveFollowsAtMostFortyLinksForTheWholePath) {
    const std::string dir = KXT_NewTempDir("/tmp/kx-loopsave-XXXXXX") + "/";
    struct Case {
        int folderLinks;  // a chain of links to the folder
        int nameLinks;    // a chain of links to the file in it
    };
    const Case cases[] = {{20, 20}, {20, 21}, {0, 40}, {0, 41}, {40, 0}, {41, 0}, {1, 40}};
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.folderLinks) + " links to the folder, " + std::to_string(c.nameLinks) + " to the file");
        const std::string base = dir + std::to_string(row++) + "/";
        ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((base + "real").c_str(), 0700), 0);
        const std::string file = base + "real/picture.png";
        ASSERT_TRUE(KXT_WriteFile(file, "old"));
        std::string folder = "real";
        for (int i = 0; i < c.folderLinks; ++i) {
            const std::string link = "f" + std::to_string(i);
            ASSERT_EQ(symlink(folder.c_str(), (base + link).c_str()), 0);
            folder = link;
        }
        std::string name = "picture.png";
        for (int i = 0; i < c.nameLinks; ++i) {
            const std::string link = "n" + std::to_string(i);
            ASSERT_EQ(symlink(name.c_str(), (base + "real/" + link).c_str()), 0);
            name = link;
        }
        const std::string path = base + folder + "/" + name;
        const bool followed = c.folderLinks + c.nameLinks <= 40;
        const int kernel = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(kernel >= 0, followed) << "the kernel counts otherwise";
        if (kernel >= 0) close(kernel);

        KXSafeFile sf;
        errno = 0;
        FILE* f = KXSUP_SafeOpen(&sf, path.c_str());
        const int openErrno = errno;
        if (f) {
            fputs("new", f);
            EXPECT_EQ(KXSUP_SafeCommit(&sf, true), KXERR_NONE);
        }
        EXPECT_EQ(f != nullptr, followed);
        if (!followed) { EXPECT_EQ(openErrno, ELOOP); }
        EXPECT_EQ(KXT_ReadFile(file), followed ? "new" : "old");
    }
}

namespace {

// A POSIX access ACL as the system stores it in system.posix_acl_access:
// version 2, then entries (tag, permissions, id), little endian.
enum : uint16_t { kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20 };
struct AclEntry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
};
std::string aclBytes(std::initializer_list<AclEntry> entries) {
    std::vector<uint8_t> b;
    KXT_PutLe32(b, 2);
    for (const AclEntry& e : entries) {
        KXT_PutLe16(b, e.tag);
        KXT_PutLe16(b, e.perm);
        KXT_PutLe32(b, e.id);
    }
    return std::string(b.begin(), b.end());
}
constexpr uint32_t kNoId = 0xFFFFFFFFu;

std::string aclOf(const std::string& path, const char* name = "system.posix_acl_access") {
    char buf[1024];
    const ssize_t n = getxattr(path.c_str(), name, buf, sizeof(buf));
    return n > 0 ? std::string(buf, (size_t)n) : "";
}

// Whether uid with the one group gid may open path so: 1 yes, 0 no.
int mayOpen(uid_t uid, gid_t gid, const std::string& path, int flags) {
    return runAs(uid, gid, [&] {
        const int fd = open(path.c_str(), flags | O_CLOEXEC);
        if (fd >= 0) close(fd);
        return fd >= 0 ? 1 : 0;
    });
}

}  // namespace

// The POSIX ACL of the file replaced is kept, as cp -p keeps it: root:bob
// 0640 with user:alice:rw- stays so, written here or by an outside program,
// alice may still write it and bob's group may only read it. A file that
// had no ACL gets none from its folder's default ACL, so that no user the
// default names gains anything. Where the ACL cannot be read (no /proc) the
// group gets no more than its own entry, never the ACL's mask.
TEST(Files, SafeSaveKeepsTheAclOfTheFileItReplaces) {
    if (geteuid() != 0) GTEST_SKIP() << "gives files to other users: needs root";
    const std::string dir = KXT_NewTempDir("/tmp/kx-aclsave-XXXXXX") + "/";
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const uid_t alice = 4601, member = 4602, eve = 4603;
    const gid_t bob = 4610, other = 4611;
    const std::string acl = aclBytes({{kUserObj, 6, kNoId}, {kUser, 6, alice}, {kGroupObj, 4, kNoId}, {kMask, 6, kNoId}, {kOther, 0, kNoId}});
    enum Road { Saved, Reserved, NoProc, DefaultOnly };
    const char* what[] = {"saved over it", "through a reserved file", "with no /proc", "no ACL, the folder a default one"};
    for (int road = Saved; road <= DefaultOnly; ++road) {
        SCOPED_TRACE(what[road]);
        const std::string folder = dir + std::to_string(road) + "/";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        const std::string target = folder + "picture.png";
        ASSERT_TRUE(KXT_WriteFile(target, "old"));
        ASSERT_EQ(chown(target.c_str(), 0, bob), 0);
        ASSERT_EQ(chmod(target.c_str(), 0640), 0);
        if (road == DefaultOnly) {
            const std::string defaults = aclBytes({{kUserObj, 7, kNoId}, {kUser, 7, eve}, {kGroupObj, 5, kNoId}, {kMask, 7, kNoId}, {kOther, 5, kNoId}});
            ASSERT_EQ(setxattr(folder.c_str(), "system.posix_acl_default", defaults.data(), defaults.size(), 0), 0) << strerror(errno);
        } else {
            ASSERT_EQ(setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0) << strerror(errno);
        }
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        const mode_t before = st.st_mode & 07777;

        int saved = -1;
        if (road == NoProc) {
            saved = runAs(0, 0, [&] {
                if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    umount2("/proc", MNT_DETACH) != 0)
                    return 98;
                return saveNew(target, false);
            });
        } else {
            saved = saveNew(target, road == Reserved);
        }
        ASSERT_EQ(saved, 0);
        EXPECT_EQ(KXT_ReadFile(target), "new");
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, bob);
        EXPECT_EQ(mayOpen(member, bob, target, O_WRONLY), 0) << "bob's group may write it";
        if (road == Saved || road == Reserved) {
            EXPECT_EQ(aclOf(target), acl) << "the ACL was not kept";
            EXPECT_EQ(st.st_mode & 07777, before);
            EXPECT_EQ(mayOpen(alice, other, target, O_RDWR), 1) << "alice lost her access";
            EXPECT_EQ(mayOpen(member, bob, target, O_RDONLY), 1);
        } else if (road == DefaultOnly) {
            EXPECT_EQ(aclOf(target), "") << "an ACL the old file did not have";
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            EXPECT_EQ(mayOpen(eve, other, target, O_RDONLY), 0) << "a user the folder's default names gained access";
        }
        EXPECT_EQ(KXT_CountEntries(folder), 1) << "left beside the target";
    }
}

namespace {

struct StatusSeen {
    uid_t Uid;
    gid_t Gid;
    mode_t Mode;
    bool Named;  // the file had a name at the flush
};
std::vector<StatusSeen> gStatusAtFlush;

int recordStatus(int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0) gStatusAtFlush.push_back({st.st_uid, st.st_gid, st.st_mode & 07777, st.st_nlink > 0});
    return 0;
}

}  // namespace

// Root saving over another user's file gives her the owner and group
// before any mode wider than the owner's own: in a folder where no one else
// may change names, before the file is flushed and named; in a shared
// sticky folder only once the file is in place, so that until then it is
// root's own with no more than the owner's bits. Both end as the old file
// was, written here or by an outside program.
TEST(Files, SafeSaveGivesTheOwnerBeforeAWiderMode) {
    if (geteuid() != 0) GTEST_SKIP() << "gives files to other users: needs root";
    const std::string dir = KXT_NewTempDir("/tmp/kx-ordersave-XXXXXX") + "/";
    const uid_t her = 4321;
    const gid_t herGroup = 4322;
    struct Case {
        const char* what;
        mode_t folderMode;
        bool reserve;
        bool ownerFirst;  // given before the flush
    };
    const Case cases[] = {
        {"in root's own folder", 0755, false, true},
        {"in root's own folder, reserved", 0755, true, true},
        {"in a sticky shared folder", 01777, false, false},
        {"in a sticky shared folder, reserved", 01777, true, false},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir + std::to_string(row++) + "/";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        const std::string target = folder + "picture.png";
        ASSERT_TRUE(KXT_WriteFile(target, "old"));
        ASSERT_EQ(chown(target.c_str(), her, herGroup), 0);
        ASSERT_EQ(chmod(target.c_str(), 0640), 0);
        gStatusAtFlush.clear();
        KXSUP_SetSafeSync(recordStatus);
        const int saved = saveNew(target, c.reserve);
        KXSUP_SetSafeSync(nullptr);
        EXPECT_EQ(saved, 0);
        ASSERT_EQ(gStatusAtFlush.size(), 1u);
        const StatusSeen& seen = gStatusAtFlush[0];
        if (c.ownerFirst) {
            EXPECT_EQ(seen.Uid, her);
            EXPECT_EQ(seen.Gid, herGroup);
            EXPECT_EQ(seen.Mode, 0640u);
        } else {
            EXPECT_EQ(seen.Uid, 0u);
            EXPECT_EQ(seen.Mode & 077, 0u) << "the group's and others' bits under root's own group";
        }
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, her);
        EXPECT_EQ(st.st_gid, herGroup);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(KXT_ReadFile(target), "new");
    }
}

// Composed in memory where the private temporary folder cannot be used, a
// file stops at the size limit while it is written, not once it is whole:
// the write that would pass the limit fails, no more than the limit is
// ever held, the reason names the limit and the unusable folder, and the
// commit writes nothing.
TEST(Files, SafeSaveHoldsTheSizeLimitWhileComposingInMemory) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    NoTempFolder noFolder;
    KXSafeFile sf;
    FILE* f = KXSUP_SafeOpen(&sf, ("/dev/fd/" + std::to_string(fds[1])).c_str());
    const std::string chunk(65536, 'c');
    size_t accepted = 0;
    bool failed = false;
    while (f && !failed && accepted < (4u << 20)) {
        const size_t n = fwrite(chunk.data(), 1, chunk.size(), f);
        accepted += n;
        failed = n < chunk.size() || ferror(f);
    }
    // The largest file in memory that the save holds.
    off_t held = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64], text[256];
        snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, text, sizeof(text) - 1);
        struct stat st;
        if (n > 0 && std::string(text, (size_t)n).rfind("/memfd:", 0) == 0 && fstat(fd, &st) == 0) held = std::max(held, st.st_size);
    }
    const std::string why = KXSUP_SafeFailure();
    const uint32_t committed = f ? KXSUP_SafeCommit(&sf, true) : KXERR_NODESTFILE;
    noFolder.Restore();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(failed) << accepted << " bytes taken";
    EXPECT_LE(held, 1 << 20) << "more than the limit held in memory";
    EXPECT_NE(why.find("1 MiB"), std::string::npos) << why;
    EXPECT_NE(why.find("temporary folder"), std::string::npos) << why;
    EXPECT_EQ(committed, KXERR_IO);
    char c = 0;
    EXPECT_EQ(read(fds[0], &c, 1), -1) << "written after all";
    close(fds[0]);
    close(fds[1]);
}
