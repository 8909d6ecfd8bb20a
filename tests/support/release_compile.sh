#!/usr/bin/env bash
# release_compile.sh <compile_commands.json> <source> ...: compiles each
# source as the build compiles it, but with a release build's optimisation
# (-O3 -DNDEBUG), no sanitizers and warnings as errors. GCC warns of copies
# past a buffer's end only where it inlines at -O3, so a test build at -O0
# never sees what a release build of the same test sources prints.
set -euo pipefail
commands=$1
shift
python3 - "$commands" "$@" << 'PY'
import json, shlex, subprocess, sys

entries = {e["file"]: e for e in json.load(open(sys.argv[1]))}
failed = []
for source in sys.argv[2:]:
    entry = entries.get(source)
    if entry is None:
        print("no compile command for " + source)
        failed.append(source)
        continue
    words = shlex.split(entry["command"])
    kept, skip = [], False
    for w in words:
        if skip:
            skip = False
            continue
        if w in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if w.startswith(("-fsanitize", "-fno-sanitize", "-O", "-g")) or w in ("-MD", "-MMD"):
            continue
        kept.append(w)
    kept += ["-O3", "-DNDEBUG", "-Wall", "-Wextra", "-Werror", "-c", source, "-o", "/dev/null"]
    run = subprocess.run(kept, cwd=entry["directory"], capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stderr)
        failed.append(source)
if failed:
    sys.exit("compiled with warnings or errors at -O3: " + " ".join(failed))
PY
