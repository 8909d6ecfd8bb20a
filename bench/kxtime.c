/* kxtime: runs a command and writes its processor and wall-clock time in
 * microseconds and its peak resident memory in KiB to a file:
 *     kxtime OUTFILE command [arguments...]
 * writes "user_us system_us peak_kib wall_us" and exits with the command's
 * status. The same figures as GNU time's %U %S %M (wait4 of the command, its
 * waited-for children included), but to the microsecond instead of the
 * hundredth of a second, which cannot tell rows of 50 ms apart.
 * With KXTIME_WARM_MB=n in the environment it first touches n MB of fresh
 * memory and gives it back, outside the measured time: on a virtual machine
 * whose host backs a guest page only when it is first touched, and takes
 * pages the guest has left free back after a few seconds (free page
 * reporting), a command would otherwise pay the host's faults for every
 * page it allocates, many times the kernel's own cost and varying from run
 * to run; the pages given back here are the ones the command is handed. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long us(struct timeval t) { return (long long)t.tv_sec * 1000000 + t.tv_usec; }

/* Touches mb MB of fresh memory, a byte a page, and unmaps it again. */
static void warm(long mb) {
    if (mb <= 0) return;
    const size_t n = (size_t)mb << 20;
    char* p = mmap(NULL, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
#ifdef MADV_HUGEPAGE
    madvise(p, n, MADV_HUGEPAGE);
#endif
    for (size_t i = 0; i < n; i += 4096) p[i] = 1;
    munmap(p, n);
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: kxtime OUTFILE command [arguments...]\n");
        return 125;
    }
    const char* warmMb = getenv("KXTIME_WARM_MB");
    if (warmMb) warm(atol(warmMb));
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = fork();
    if (pid < 0) {
        perror("kxtime: fork");
        return 125;
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        fprintf(stderr, "kxtime: %s: %s\n", argv[2], strerror(errno));
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    while (wait4(pid, &status, 0, &ru) < 0)
        if (errno != EINTR) {
            perror("kxtime: wait4");
            return 125;
        }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    const long long wall = (long long)(t1.tv_sec - t0.tv_sec) * 1000000 + (t1.tv_nsec - t0.tv_nsec) / 1000;
    FILE* out = fopen(argv[1], "w");
    if (!out || fprintf(out, "%lld %lld %ld %lld\n", us(ru.ru_utime), us(ru.ru_stime), ru.ru_maxrss, wall) < 0 ||
        fclose(out) != 0) {
        perror("kxtime: cannot write the times");
        return 125;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
