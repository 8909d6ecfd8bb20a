#!/usr/bin/env python3
"""Compiles the library and the fuzz harnesses with clang, syntax only.

fuzz/run.sh builds with clang while ./test.sh builds with GCC, so a header
or construct that only GCC takes would break fuzzing unseen. This runs the
test build's own compile commands (compile_commands.json) through clang++
with -fsyntax-only: no code is generated, so it costs a fraction of a build.
The standard headers, half of each file's parse, are parsed once into a
precompiled header shared by the files compiled with the same flags.

usage: clang_syntax.py <build dir> [clang++]
"""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys
import tempfile

# The system headers the library's files use most.
COMMON_HEADERS = ["algorithm", "array", "atomic", "bit", "cassert", "cerrno", "cinttypes", "climits", "cmath",
                  "cstdarg", "cstddef", "cstdint", "cstdio", "cstdlib", "cstring", "functional", "initializer_list",
                  "limits", "map", "memory", "mutex", "new", "optional", "set", "string", "string_view", "strings.h",
                  "sys/stat.h", "thread", "type_traits", "unistd.h", "unordered_map", "utility", "vector", "zlib.h"]


def clang_flags(entry):
    """The entry's flags for clang: no compiler, file, -o or -c."""
    args = shlex.split(entry["command"])
    # The launcher (ccache) and the compiler come first; -o and -c are for
    # a real compile; sanitizer, debug and optimisation flags change no
    # syntax and only cost time.
    while args and "ccache" in os.path.basename(args[0]):
        args.pop(0)
    out = []
    skip = False
    for a in args[1:]:
        if skip:
            skip = False
        elif a == "-o":
            skip = True
        elif a == "-c" or a == entry["file"] or a.startswith(("-fsanitize", "-fno-sanitize", "-g", "-O")):
            continue
        else:
            out.append(a)
    return out + ["-Werror=unknown-warning-option"]


def main():
    build = sys.argv[1]
    clang = sys.argv[2] if len(sys.argv) > 2 else "clang++"
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    harnesses = ("/kxreplay_readers.dir/fuzz_reader.cpp", "/kxreplay_metawriters.dir/fuzz_metawriters.cpp")
    wanted = [e for e in entries
              if "/kxlib.dir/" in e["command"] or any(h in e["command"] for h in harnesses)]
    if not wanted:
        print("no library sources in compile_commands.json", file=sys.stderr)
        return 1

    groups = {}
    for e in wanted:
        groups.setdefault(tuple(clang_flags(e)), []).append(e)

    failed = 0
    # Two at the most, as CTest reserves two processors for this test: more
    # at once cost more processor time for each file than they save waiting.
    jobs = min(len(os.sched_getaffinity(0)), 2)
    with tempfile.TemporaryDirectory(prefix="kx-clang-") as scratch:
        def check(job):
            e, flags, pch = job
            extra = ["-include-pch", pch] if pch else []
            r = subprocess.run([clang, *flags, *extra, "-fsyntax-only", e["file"]], cwd=e["directory"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            return e["file"], r.returncode, r.stdout

        work = []
        for n, (flags, entries) in enumerate(groups.items()):
            pch = None
            if len(entries) > 1:
                header = os.path.join(scratch, f"common{n}.h")
                with open(header, "w") as f:
                    f.writelines(f"#include <{h}>\n" for h in COMMON_HEADERS)
                pch = header + ".pch"
                r = subprocess.run([clang, *flags, "-x", "c++-header", header, "-o", pch],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                if r.returncode != 0:
                    print(f"clang++ cannot precompile the standard headers:\n{r.stdout}")
                    return 1
            work += [(e, list(flags), pch) for e in entries]
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            for name, code, text in pool.map(check, work):
                if code != 0:
                    failed += 1
                    print(f"clang++ rejects {name}:\n{text}")
    print(f"{len(wanted) - failed} of {len(wanted)} sources pass clang's syntax check")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
