#!/usr/bin/env bash
# release_compile.sh <compile_commands.json> <jobs> <release flags> [launcher]:
# compiles every source of the build as the build compiles it, but with a
# release build's optimisation (the release flags, e.g. "-O3 -DNDEBUG"), no
# sanitizers and warnings as errors, <jobs> at a time. GCC warns of copies
# that overlap or pass a buffer's end only where it inlines at -O3, so a
# test build at -O0 and -O1 never sees what a release build of the same
# sources prints. A release build compiles the same sources (a release
# build and the test build list the same compile commands but for their
# flags), so every one is compiled here.
# The compiler stops at the assembly, which it writes to a scratch file
# that the launcher (ccache) may keep: a compile that warns fails and is
# never kept, so a later run compiles again only what changed or warned.
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: release_compile.sh <compile_commands.json> <jobs> <release flags> [launcher]" >&2; exit 2; }
python3 - "$@" << 'PY'
import concurrent.futures, json, os, shlex, subprocess, sys, tempfile

commands, jobs, release = sys.argv[1], int(sys.argv[2]), shlex.split(sys.argv[3])
launcher = [sys.argv[4]] if len(sys.argv) > 4 and sys.argv[4] else []
work = tempfile.mkdtemp()

# One command per source and flags: a source that several targets compile
# alike (the replay programs' main) is compiled once.
runs = {}
for entry in json.load(open(commands)):
    words = shlex.split(entry["command"])
    kept, skip = [], False
    for w in words:
        if skip:
            skip = False
            continue
        if w in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if w.startswith(("-fsanitize", "-fno-sanitize", "-O", "-g")) or w in ("-MD", "-MMD", "-fno-omit-frame-pointer"):
            continue
        kept.append(w)
    kept += release + ["-Wall", "-Wextra", "-Werror", "-S", entry["file"]]
    runs.setdefault(tuple(kept), entry)

def compile_one(item):
    n, (words, entry) = item
    out = os.path.join(work, "%d.s" % n)
    run = subprocess.run(launcher + list(words) + ["-o", out], cwd=entry["directory"], capture_output=True, text=True)
    if os.path.exists(out):
        os.remove(out)
    return entry["file"], run.returncode, run.stdout + run.stderr

failed = []
with concurrent.futures.ThreadPoolExecutor(max_workers=max(jobs, 1)) as pool:
    for source, status, text in pool.map(compile_one, enumerate(runs.items())):
        if status != 0:
            print(text)
            failed.append(source)
os.rmdir(work)
print("%d sources compiled with the release flags %s" % (len(runs), " ".join(release)))
if failed:
    sys.exit("compiled with warnings or errors: " + " ".join(failed))
PY
