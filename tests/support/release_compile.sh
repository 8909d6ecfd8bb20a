#!/usr/bin/env bash
# release_compile.sh <compile_commands.json> <jobs> <release flags> <launcher>
#                    <test flags> <test targets> <tests checked>:
# compiles every source a release build compiles as it compiles them, with
# no sanitizers and warnings as errors, <jobs> at a time. GCC warns of
# copies that overlap or pass a buffer's end only where it inlines at -O3,
# so a test build at -O0 and -O1 never sees what a release build of the
# same sources prints. The sources of the <test targets> (comma-separated)
# take the release flags and then the <test flags> (-O0), as in a release
# build; where <tests checked> is 1 this build compiled them so already,
# with every warning an error, and they are not compiled again.
# The compiler stops at the assembly, which it writes to a scratch file
# that the launcher (ccache, may be empty) may keep: a compile that warns
# fails and is never kept, so a later run compiles again only what changed
# or warned.
set -euo pipefail
[ $# -eq 7 ] || { echo "usage: release_compile.sh <compile_commands.json> <jobs> <release flags> <launcher> <test flags> <test targets> <tests checked>" >&2; exit 2; }
python3 - "$@" << 'PY'
import concurrent.futures, json, os, re, shlex, subprocess, sys, tempfile

commands, jobs, release = sys.argv[1], int(sys.argv[2]), shlex.split(sys.argv[3])
launcher = [sys.argv[4]] if sys.argv[4] else []
test_flags = shlex.split(sys.argv[5])
test_targets = [t for t in sys.argv[6].split(",") if t]
tests_checked = sys.argv[7] == "1"
work = tempfile.mkdtemp()

def target_of(words):
    out = words[words.index("-o") + 1] if "-o" in words else ""
    m = re.search(r"CMakeFiles/([^/]+)\.dir/", out)
    return m.group(1) if m else ""

# One command per source and flags: a source that several targets compile
# alike (the replay programs' main) is compiled once.
runs, left = {}, 0
for entry in json.load(open(commands)):
    words = shlex.split(entry["command"])
    is_test = target_of(words) in test_targets
    if is_test and tests_checked:
        left += 1
        continue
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
    kept += release + (test_flags if is_test else []) + ["-Wall", "-Wextra", "-Werror", "-S", entry["file"]]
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
if left:
    print("%d test sources compiled by this build as by a release build (%s), warnings as errors" % (left, " ".join(test_flags)))
if failed:
    sys.exit("compiled with warnings or errors: " + " ".join(failed))
PY
