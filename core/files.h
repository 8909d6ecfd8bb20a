// files: the am* helpers around the C runtime's buffered files, path
// splitting and the "_COMMENT.txt" side file. Paths use "/" only.
#pragma once

#include <cstdio>

#include "kxtypes.h"

FILE* amOpen(const char* path, const char* mode);
int amClose(FILE* file);
// One block: length when whole, 0 when short, -1 on a stream error.
long amRead(FILE* file, void* buffer, size_t length);
long amWrite(FILE* file, const void* data, size_t length);
long amFRead(FILE* file, void* buffer, size_t size, size_t count);
long amFWrite(FILE* file, const void* data, size_t size, size_t count);
int amFGetC(FILE* file);
int amFPutC(FILE* file, int c);
char* amFGets(FILE* file, char* buffer, int size);
int amFPuts(FILE* file, const char* text);
// Returns the position before the move, or -1.
long amSeek(FILE* file, long offset, int origin);
int amSetVBuf(FILE* file, char* buffer, int mode, size_t size);
int amSetComment(const char* imagePath, const char* text);
int amGetComment(const char* imagePath, char* buffer, size_t size);
int amDeleteFile(const char* path);
int amRename(const char* oldPath, const char* newPath);
int amFileExists(const char* path);
const char* amFilePart(const char* path);
const char* amPathPart(const char* path);

// Side-file name of an image path: cut at a "." after the last "/", then
// "_COMMENT.txt". Returns false when it does not fit.
bool KXSUP_CommentFileName(const char* imagePath, char* out, size_t size);

// Own temporary files: made exclusive (mode 0600) in the private temporary
// folder of lib (the process-wide one without) with no name from the start,
// or unlinked at once, so that none outlives the process, not even one that
// is killed. Name reaches the open file for our own code that opens files by
// name (a reader handed the file): "/proc/self/fd/<n>". Only a file asked
// with a name where /proc cannot give one keeps a name in the folder (Named)
// until KXSUP_CloseTempFile deletes it. Files an outside program reads or
// writes by name are not made here.
struct KXTempFile {
    int Fd = -1;
    bool Named = false;
    char Name[4096] = {};
};
// False (errno set) when no file can be made; t is then closed.
bool KXSUP_OpenTempFile(KXTempFile* t, KXClass* lib, bool needName);
// A stream for reading and writing on a duplicate of the descriptor, at its
// current place; the caller closes it (the file stays open in t).
FILE* KXSUP_TempFileStream(KXTempFile* t);
void KXSUP_CloseTempFile(KXTempFile* t);

// Safe save. KXSUP_SafeOpen walks the target as the system would open it
// (links, relative links and chains, at most 40 links for the whole path;
// a dangling link names the file to make), one component at a time from
// descriptors, without letting the system follow a link; every later step
// starts from what the walk found (the folder and the name in it, or the
// file already open), never from the path again. It opens where the file
// is written:
// - a regular file, or a name with nothing there yet: a temporary file
//   beside the resolved target, made no wider than the owner's part of the
//   mode it ends with, which KXSUP_SafeCommit renames over it only when ok,
//   else deletes. A file that replaces another is flushed to the disk
//   before the rename and takes the old file's owner and group where the
//   process may give them, then its permissions and POSIX ACL, as cp -p
//   keeps them: the set-ID bits only where owner and group were both kept,
//   and where the ACL cannot be kept the group gets no more than its own
//   entry. The owner is given before any wider mode: before the rename
//   where no one else may change names in the folder, else once the file
//   is in place, so that the temporary file is the process's own while it
//   has a name others could reach. A new file, a file in the private
//   temporary folder (a scratch file) and the folder are not flushed. A
//   failed save leaves the old file as it was, and a link stays a link;
//   after a crash a replaced target holds the old file or the whole new
//   one. Where the folder allows it the temporary file has no name until
//   the commit, so a killed save leaves nothing beside the target. The
//   folder is held open and the temporary name is short where the
//   target's is long, so every name the system can open can be saved.
// - a descriptor of this process (/dev/stdout, /dev/fd/<n>,
//   /proc/self/fd/<n>, /proc/<own pid>/fd/<n>, or a link to one of them),
//   whatever file is behind it: a stream written at the descriptor's offset
//   (appended where it was opened so); nothing after what is written is
//   cut, since the one who opened the descriptor chose whether its file
//   was emptied. One open only for reading is refused (EBADF). A character
//   device, a FIFO, or what another process's descriptor link names other
//   than a file of that name (a pipe, a deleted file) is opened for writing
//   as it stands: from the walked folder without following a link, without
//   waiting (a FIFO no one reads fails at once, ENXIO), and only while it is
//   the very file the walk saw. None is ever replaced: the file is composed
//   in an own temporary file (in memory where the private temporary folder
//   cannot be used, and there no larger than the library's size limit: a
//   write past it fails; writers seek back) and written into the target by
//   a successful commit; a failed commit writes nothing.
// - a folder, a block device or a socket by name: refused (null, errno
//   EISDIR or EINVAL).
// - a path that passes through a symbolic link, at any of its components
//   (a folder of the path, a link a link's text leads through, the name
//   itself), that lies in a sticky folder others may write into (/tmp) and
//   belongs neither to the one saving nor to that folder's owner: refused
//   (errno EACCES), as the kernel refuses to follow such a link where
//   fs.protected_symlinks is set.
// A refusal writes a log line saying why, also kept for
// KXSUP_SafeRefusal; callers answer KXERR_NODESTFILE.
struct KXSafeFile {
    FILE* File;
    int Kind;  // KXSAFE_*
    int TargetFd;  // the stream target
    int DirFd;  // the folder of a replaced target
    int WorkFd;  // the file File writes into, closed with it
    int OldFd;  // the file replaced, as the walk found it (O_PATH)
    bool Anonymous;  // the temporary file has no name yet
    bool InMemory;  // a stream target's file is composed in memory
    bool Replaces;  // over an existing file, whose status follows
    uint32_t OldMode, OldUid, OldGid;
    uint64_t ReservedDev, ReservedIno;  // the file reserved for an outside program
    char TempPath[4096];
    char Target[4096];  // resolved
};
enum { KXSAFE_NONE = 0, KXSAFE_REPLACE = 1, KXSAFE_STREAM = 2, KXSAFE_RESERVED = 3 };
FILE* KXSUP_SafeOpen(KXSafeFile* sf, const char* target);
// For a file an outside program writes by name: makes an empty exclusive
// file beside the resolved target and gives its path in TempPath (under
// /proc/<pid>/fd/ where the folder's path and the name pass the path
// limit); the commit puts it in place as it does a written file. The file
// stays the process's own (mode 0600 over an existing file) while the
// program writes it, so that no other user may remove it and put a link or
// a FIFO of hers in its place; the commit opens the name without following
// a link and without waiting, and puts it in place only when it is still
// the very file reserved (else KXERR_IO, the target untouched, the reason
// in KXSUP_SafeRefusal). Only a regular file of its own name or a new name
// can be reserved (false, errno EINVAL, for anything else: no program's
// result is read back from a pipe).
bool KXSUP_SafeReserve(KXSafeFile* sf, const char* target);
// Returns KXERR_NONE, or KXERR_IO when writing, flushing, closing or
// renaming failed, or the reserved file was replaced.
uint32_t KXSUP_SafeCommit(KXSafeFile* sf, bool ok);
// Why the last KXSUP_SafeOpen, KXSUP_SafeReserve or KXSUP_SafeCommit of
// this thread refused its target ("a folder", "a descriptor open only for
// reading"), for a message beside the error code; "" where it refused
// nothing.
const char* KXSUP_SafeRefusal();
// The cause of the last failed KXSUP_SafeOpen, KXSUP_SafeReserve or
// KXSUP_SafeCommit of this thread, or of a failed write into its stream,
// for a message beside the error code, as cp gives one: the refusal's
// reason where there is one, else the system's text for the error of the
// first step that failed ("No such file or directory", "No space left on
// device"); "" where nothing of the save itself failed.
const char* KXSUP_SafeFailure();
// Tests' seam: the call that puts a replacing file on the disk at the
// commit, in place of fsync (null: fsync again). Not for use while saves
// run on other threads.
void KXSUP_SetSafeSync(int (*sync)(int fd));
// Tests' seam: called once the walk has checked the target, before
// anything is opened in its place (null: nothing). Not for use while saves
// run on other threads.
void KXSUP_SetSafeWalked(void (*walked)());
