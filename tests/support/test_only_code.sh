#!/usr/bin/env bash
# test_only_code.sh <compile_commands.json> <tests folder> <test targets>:
# fails when a source under <tests folder> is compiled by a target that is
# not among the <test targets> (comma-separated), the targets that take the
# test code's flags; such a source takes the build type's instead (-O3 in
# a release build).
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: test_only_code.sh <compile_commands.json> <tests folder> <test targets>" >&2; exit 2; }
python3 - "$@" << 'PY'
import json, os, re, shlex, sys

commands, tests, targets = sys.argv[1], os.path.realpath(sys.argv[2]) + os.sep, set(t for t in sys.argv[3].split(",") if t)
stray = set()
for entry in json.load(open(commands)):
    source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if not source.startswith(tests):
        continue
    words = shlex.split(entry["command"])
    out = words[words.index("-o") + 1] if "-o" in words else ""
    m = re.search(r"CMakeFiles/([^/]+)\.dir/", out)
    target = m.group(1) if m else "?"
    if target not in targets:
        stray.add("%s (%s)" % (os.path.relpath(source, tests), target))
if stray:
    print("test sources compiled without the test code's flags (kx_test_only_code):")
    for s in sorted(stray):
        print("  " + s)
    sys.exit(1)
PY
