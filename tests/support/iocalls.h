// iocalls: the read and write system calls this process has made so far,
// as the kernel counts them in /proc/self/io, for the tests that hold a
// module to moving its bytes in large blocks (a call per row or per 4 KB
// costs more than the bytes on a large picture). The counts cover every
// thread of the process; -1 where the kernel does not report them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

struct KXT_IoCalls {
    int64_t Reads = -1, Writes = -1;
};

inline KXT_IoCalls KXT_CountIoCalls() {
    KXT_IoCalls n;
    FILE* f = fopen("/proc/self/io", "r");
    if (!f) return n;
    char line[128];
    while (fgets(line, sizeof line, f)) {
        long long v = 0;
        if (sscanf(line, "syscr: %lld", &v) == 1) n.Reads = v;
        if (sscanf(line, "syscw: %lld", &v) == 1) n.Writes = v;
    }
    fclose(f);
    return n;
}
