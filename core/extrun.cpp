// extrun: the registered external-program runner and the library's own
// (see extrun.h).
#include "extrun.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {
std::atomic<KXExternalRunner> gRunner{KX_SpawnExternal};
thread_local uint32_t tLimit = KX_EXTERNAL_TIME_LIMIT;
thread_local bool tTimedOut = false;

// How long a program may take to go after SIGTERM before it is killed.
constexpr int kTermGraceMs = 1000;
// How long the exit waits for the runs to end their programs: the grace
// and a margin for a loaded machine.
constexpr int kExitWaitMs = 3 * kTermGraceMs;

// The signals that end the process and, before it, its programs.
constexpr int kEndSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// The end of every program: asked by one of those signals (its number) or
// by the exit (-1). Once asked it stays, and no program starts any more.
std::atomic<int> gEnd{0};
// Runs from before their program starts until it is reaped.
std::atomic<int> gRuns{0};
// Event descriptors, never read, so that they stay readable once posted:
// the end (every run waits on it beside its program), and the last run
// gone after the exit asked the end.
std::atomic<int> gEndFd{-1};
std::atomic<int> gDoneFd{-1};

void makeEventFds() {
    static const bool made = [] {
        gDoneFd.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        gEndFd.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        return true;
    }();
    (void)made;
}

void post(int fd) {
    const uint64_t one = 1;
    if (fd >= 0 && write(fd, &one, sizeof one) < 0) {
        // Full or gone: it is readable, or nobody waits on it.
    }
}

// Ends the process as the signal's default action does, so that its parent
// sees the signal (a shell: 128 + its number). Async-signal-safe.
[[noreturn]] void dieBy(int sig) {
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

// With no run under way the process ends at once; else the runs end their
// programs' groups, and the last of them ends the process (endRun).
void onEndSignal(int sig) {
    const int saved = errno;
    int none = 0;
    gEnd.compare_exchange_strong(none, sig);
    if (gRuns.load() == 0) dieBy(sig);
    post(gEndFd.load());
    errno = saved;
}

// False when the end was asked: the run starts nothing.
bool beginRun();
void endRun() {
    if (gRuns.fetch_sub(1) != 1) return;
    const int end = gEnd.load();
    if (end > 0) dieBy(end);
    if (end < 0) post(gDoneFd.load());
}
bool beginRun() {
    gRuns.fetch_add(1);
    if (!gEnd.load()) return true;
    endRun();
    return false;
}

int64_t nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

enum class Ended { Exited, Limit, Asked };

// Waits up to ms milliseconds (negative: without end) for pid to exit,
// leaving it unreaped, so that its process group cannot be taken by
// another process meanwhile. With heedEnd, the end of the programs being
// asked ends the wait too.
Ended waitExit(pid_t pid, int pidfd, int64_t ms, bool heedEnd) {
    const int64_t end = ms < 0 ? 0 : nowMs() + ms;
    int sleepMs = 1;
    for (;;) {
        siginfo_t info = {};
        int r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (r == 0 && info.si_pid == pid) return Ended::Exited;
        if (r < 0 && errno != EINTR) return Ended::Exited;  // nothing to wait for
        if (heedEnd && gEnd.load()) return Ended::Asked;
        int left = 1000;
        if (ms >= 0) {
            const int64_t rest = end - nowMs();
            if (rest <= 0) return Ended::Limit;
            if (rest < left) left = static_cast<int>(rest);
        }
        pollfd p[2];
        nfds_t n = 0;
        if (pidfd >= 0) p[n++] = {pidfd, POLLIN, 0};
        const int endFd = heedEnd ? gEndFd.load() : -1;
        if (endFd >= 0) p[n++] = {endFd, POLLIN, 0};
        if (pidfd < 0) {
            // No process descriptor (an old kernel): look again soon.
            if (sleepMs < left) left = sleepMs;
            if (sleepMs < 50) sleepMs *= 2;
        }
        poll(p, n, left);
    }
}

// SIGTERM to the whole group (and SIGCONT, so that a stopped one can act on
// it), SIGKILL once the leader has gone or the grace has passed. The leader
// is not reaped yet, so the group id still names its group.
void endGroup(pid_t pid, int pidfd) {
    kill(-pid, SIGTERM);
    kill(-pid, SIGCONT);
    waitExit(pid, pidfd, kTermGraceMs, false);
    kill(-pid, SIGKILL);
}

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// A descriptor above the standard three, so that placing it on 0, 1 or 2
// in the child never overwrites another that is still to be placed.
int highFd(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

// What the child needs, made before it starts: it only makes system calls.
struct Launch {
    pid_t Parent;
    int In, Out, Err;  // for 0, 1, 2
    int Report;  // the errno of a failed start goes here
    const char* WorkDir;
    std::vector<std::string> Candidates;  // as execvp would try them
    char** Argv;
};

[[noreturn]] void failChild(const Launch& l, int err) {
    if (write(l.Report, &err, sizeof err) < 0) {
        // The parent then learns only that the program did not run.
    }
    _exit(127);
}

// Runs in the child of vfork: it shares the parent's memory until the exec,
// so it only makes system calls on what Launch holds.
[[noreturn]] void runChild(const Launch& l) {
    // No handler of the process may run here (the signals stay blocked until
    // they are put back; those of faults are the sanitizers', whose own
    // report is all they do); the program gets SIGTERM and SIGPIPE with
    // their default action, the others as inherited.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int s = 1; s < SIGRTMIN; s++) {
        if (s == SIGKILL || s == SIGSTOP || s == SIGSEGV || s == SIGBUS || s == SIGFPE || s == SIGILL || s == SIGTRAP ||
            s == SIGSYS)
            continue;
        struct sigaction cur;
        if (s == SIGTERM || s == SIGPIPE ||
            (sigaction(s, nullptr, &cur) == 0 && cur.sa_handler != SIG_DFL && cur.sa_handler != SIG_IGN))
            sigaction(s, &dfl, nullptr);
    }
    // Killed when the thread that started it goes, however it goes; a parent
    // gone before the call (its death signal then never comes) runs nothing.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failChild(l, errno);
    if (getppid() != l.Parent) failChild(l, ESRCH);
    // A group of its own, so that the end reaches the program's helpers
    // too (Ghostscript and the camera converter start none, a script may).
    if (setpgid(0, 0) != 0) failChild(l, errno);
    if (dup2(l.In, 0) < 0 || dup2(l.Out, 1) < 0 || dup2(l.Err, 2) < 0) failChild(l, errno);
    if (l.WorkDir && *l.WorkDir && chdir(l.WorkDir) != 0) failChild(l, errno);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int err = ENOENT;
    bool denied = false;
    for (const std::string& c : l.Candidates) {
        execve(c.c_str(), l.Argv, environ);
        err = errno;
        if (err == EACCES) denied = true;
        else if (err != ENOENT && err != ENOTDIR && err != ESTALE && err != ENODEV && err != ETIMEDOUT) break;
    }
    failChild(l, denied ? EACCES : err);
}

// vfork, not fork: a process holding a large picture is not copied for
// each program (copying its page tables cost tens of milliseconds a run);
// the parent waits until the child has run the program or failed to.
[[gnu::noinline]] pid_t startChild(const Launch& l) {
    const pid_t pid = vfork();
    if (pid == 0) runChild(l);
    return pid;
}

// The places execvp would try, in order.
std::vector<std::string> candidates(const char* program) {
    if (strchr(program, '/')) return {program};
    const char* path = getenv("PATH");
    if (!path) path = "/bin:/usr/bin";  // the C library's default
    std::vector<std::string> out;
    for (const char* p = path;; ++p) {
        const char* colon = strchrnul(p, ':');
        const std::string dir(p, colon);
        out.push_back((dir.empty() ? std::string(".") : dir) + "/" + program);
        if (!*colon) break;
        p = colon;
    }
    return out;
}

void closeFd(int fd) {
    if (fd >= 0) close(fd);
}

uint32_t runProgram(const char* program, const char* workDir, const char* const* args, const char* outputFile,
                    int* exitCode) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (int i = 0; args && args[i]; i++) argv.push_back(const_cast<char*>(args[i]));
    argv.push_back(nullptr);

    Launch l;
    l.Parent = getpid();
    l.WorkDir = workDir;
    l.Candidates = candidates(program);
    l.Argv = argv.data();
    // Output nobody wants goes to /dev/null, so that a talkative program
    // never blocks on a full pipe. The output file is opened here, not in
    // the child: a FIFO without a reader fails at once instead of holding
    // the run before its time limit counts.
    const int null = highFd(open("/dev/null", O_RDWR | O_CLOEXEC));
    int out = -1;
    if (outputFile && *outputFile) {
        out = highFd(open(outputFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644));
        const int flags = out >= 0 ? fcntl(out, F_GETFL) : -1;
        if (flags < 0 || fcntl(out, F_SETFL, flags & ~O_NONBLOCK) < 0) {
            closeFd(out);
            out = -1;
        }
    } else if (null >= 0) {
        out = highFd(fcntl(null, F_DUPFD_CLOEXEC, 3));
    }
    int report[2] = {-1, -1};
    if (null < 0 || out < 0 || pipe2(report, O_CLOEXEC) != 0) {
        closeFd(null);
        closeFd(out);
        return KXERR_EXTERNALTOOL;
    }
    l.In = l.Err = null;
    l.Out = out;
    l.Report = report[1];

    // Nothing is delivered to the child before it has put its handlers back.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = startChild(l);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(report[1]);
    closeFd(null);
    closeFd(out);
    if (pid < 0) {
        close(report[0]);
        return KXERR_EXTERNALTOOL;
    }
    // The report closes unread when the program runs (close-on-exec); the
    // group exists by then.
    int err = 0;
    ssize_t got;
    do {
        got = read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(report[0]);

    Ended how = Ended::Exited;
    if (got == 0) {
        const uint32_t limit = tLimit;
        const int pidfd = openPidfd(pid);
        how = waitExit(pid, pidfd, limit ? int64_t(limit) * 1000 : -1, true);
        if (how != Ended::Exited) {
            tTimedOut = how == Ended::Limit;
            endGroup(pid, pidfd);
        }
        closeFd(pidfd);
    }
    int status = 0;
    pid_t w;
    do {
        w = waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    if (got != 0 || how != Ended::Exited || w != pid) return KXERR_EXTERNALTOOL;
    if (exitCode && WIFEXITED(status)) *exitCode = WEXITSTATUS(status);
    return KXERR_NONE;
}
}  // namespace

uint32_t KX_SetExternalTimeLimit(uint32_t seconds) {
    const uint32_t old = tLimit;
    tLimit = seconds;
    return old;
}

uint32_t KX_GetExternalTimeLimit() { return tLimit; }

bool KX_ExternalTimedOut() { return tTimedOut; }

uint32_t KX_SpawnExternalStatus(const char* program, const char* workDir, const char* const* args,
                                const char* outputFile, int* exitCode) {
    tTimedOut = false;
    if (exitCode) *exitCode = -1;
    if (!program || !*program) return KXERR_EXTERNALTOOL;
    makeEventFds();
    if (!beginRun()) return KXERR_EXTERNALTOOL;
    const uint32_t r = runProgram(program, workDir, args, outputFile, exitCode);
    endRun();
    return r;
}

uint32_t KX_SpawnExternal(const char* program, const char* workDir, const char* const* args, const char* outputFile) {
    return KX_SpawnExternalStatus(program, workDir, args, outputFile, nullptr);
}

void KX_EndExternalOnSignals() {
    makeEventFds();
    struct sigaction sa = {};
    sa.sa_handler = onEndSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : kEndSignals) sigaddset(&sa.sa_mask, s);
    sa.sa_flags = SA_RESTART;
    for (int s : kEndSignals) {
        struct sigaction old;
        // A hang-up ignored by whoever started us (nohup) stays ignored.
        if (s == SIGHUP && sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(s, &sa, nullptr);
    }
}

void KX_EndExternalPrograms() {
    makeEventFds();
    int none = 0;
    gEnd.compare_exchange_strong(none, -1);
    post(gEndFd.load());
    pollfd done = {gDoneFd.load(), POLLIN, 0};
    const int64_t end = nowMs() + kExitWaitMs;
    while (gRuns.load() > 0) {
        const int64_t rest = end - nowMs();
        if (rest <= 0) break;
        poll(&done, done.fd >= 0 ? 1 : 0, static_cast<int>(rest));
    }
}

KXExternalRunner KX_SetExternalRunner(KXExternalRunner runner) { return gRunner.exchange(runner); }

uint32_t KX_RunExternal(const char* program, const char* workDir, const char* const* args, const char* outputFile) {
    tTimedOut = false;
    KXExternalRunner runner = gRunner.load();
    if (!runner || !program || !*program) return KXERR_EXTERNALTOOL;
    return runner(program, workDir, args, outputFile);
}
