#!/usr/bin/env bash
# release_link.sh <source tree>: configures a release build of kxop in a
# scratch folder and checks that every command that makes kxop is the
# compiler, the archiver or CMake's own file commands: no program runs
# between the compile and the link. A program run there (a tracer of
# kxop's start, say) makes kxop's bytes depend on the builder's machine and
# environment, runs on a cross build's foreign binary, and is paid again
# at each library edit.
set -euo pipefail
src="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake -S "$src" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_TESTS=OFF -DKX_FRONTEND=OFF \
  > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
# A cache entry's value; sed in the C locale, where A-Z is the 26 letters
# (under Turkish rules the range left out the I of FILEPATH and INTERNAL).
cache() { LC_ALL=C sed -n "s/^$1:[A-Z]*=//p" "$work/CMakeCache.txt"; }
allowed=("$(cache CMAKE_CXX_COMPILER)" "$(cache CMAKE_AR)" "$(cache CMAKE_RANLIB)" "$(cache CMAKE_COMMAND)")
# The compiler launcher the build finds (CMakeLists.txt).
launcher="$(cache CCACHE_PROGRAM)"
ninja -C "$work" -t commands kxop > "$work/commands"
python3 - "$work/commands" "$launcher" "$src" "${allowed[@]}" << 'PY'
import shlex, sys
commands, launcher, src, allowed = sys.argv[1], sys.argv[2], sys.argv[3], set(sys.argv[4:])
cmake = sys.argv[-1]
bad = []
for line in open(commands):
    for part in line.split("&&"):
        words = shlex.split(part)
        if not words or words == [":"] or words[0] == "cd":
            continue
        if launcher and words[0] == launcher:
            words = words[1:]
        # CMake itself only for its file commands (-E), never a script (-P).
        if words[0] not in allowed or (words[0] == cmake and words[1:2] != ["-E"]):
            bad.append(part.strip()[:300])
for b in bad:
    print("runs more than the compiler, archiver and linker: " + b)
sys.exit(1 if bad else 0)
PY
