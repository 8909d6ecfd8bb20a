// processes: the tests' hold on processes they watch end, through process
// descriptors, so that a number taken by another process meanwhile is
// never waited for nor signalled.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

// A descriptor of the process (-1 where the kernel gives none); its end
// makes it readable.
inline int PidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// True once the process behind the descriptor has ended, waiting ms at most.
inline bool EndsWithin(int pidfd, int ms) {
    pollfd p = {pidfd, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    return r == 1;
}

// Kills what is still running of the processes (the leftovers of a failed
// row) and closes their descriptors; -1 entries are skipped.
inline void EndWhatIsLeft(std::initializer_list<int> pidfds) {
    for (int fd : pidfds) {
        if (fd < 0) continue;
        if (!EndsWithin(fd, 0)) syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
        close(fd);
    }
}
