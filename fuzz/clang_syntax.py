#!/usr/bin/env python3
"""Compiles the library and the fuzz harness with clang, syntax only.

fuzz/run.sh builds with clang while ./test.sh builds with GCC, so a header
or construct that only GCC takes would break fuzzing unseen. This runs the
test build's own compile commands (compile_commands.json) through clang++
with -fsyntax-only: no code is generated, so it costs a fraction of a build.

usage: clang_syntax.py <build dir> [clang++]
"""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys


def clang_command(command, clang):
    args = shlex.split(command)
    # The launcher (ccache) and the compiler come first; -o and -c are for
    # a real compile; sanitizer, debug and optimisation flags change no
    # syntax and only cost time.
    while args and not args[0].startswith("-") and "ccache" in os.path.basename(args[0]):
        args.pop(0)
    out = [clang]
    skip = False
    for a in args[1:]:
        if skip:
            skip = False
        elif a == "-o":
            skip = True
        elif a == "-c" or a.startswith(("-fsanitize", "-fno-sanitize", "-g", "-O")):
            continue
        else:
            out.append(a)
    return out + ["-fsyntax-only", "-Werror=unknown-warning-option"]


def main():
    build = sys.argv[1]
    clang = sys.argv[2] if len(sys.argv) > 2 else "clang++"
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    wanted = [e for e in entries
              if "/kxlib.dir/" in e["command"] or "/kxreplay_readers.dir/fuzz_reader.cpp" in e["command"]]
    if not wanted:
        print("no library sources in compile_commands.json", file=sys.stderr)
        return 1

    def check(e):
        r = subprocess.run(clang_command(e["command"], clang), cwd=e["directory"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return e["file"], r.returncode, r.stdout

    failed = 0
    jobs = len(os.sched_getaffinity(0))
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for name, code, text in pool.map(check, wanted):
            if code != 0:
                failed += 1
                print(f"clang++ rejects {name}:\n{text}")
    print(f"{len(wanted) - failed} of {len(wanted)} sources pass clang's syntax check")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
