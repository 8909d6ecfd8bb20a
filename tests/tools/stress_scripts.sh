#!/usr/bin/env bash
# The stress scripts hold on any machine. Run from a copy of the tree, with
# neither CORES nor OUT given and this test's run pinned to one core it
# may use: loaded-runs.sh runs a stand-in suite of one test, which must
# find itself on that core, and starts.sh starts the desktop program once
# under Xvfb and closes it. Each keeps its logs under $TMPDIR; the only new
# file in the tree is starts.sh's helper, under build/.
# Arguments: the source tree, the desktop program.
set -u
src="$1"
program="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
for tool in taskset Xvfb xdotool gcc; do
    command -v "$tool" >/dev/null || fail "$tool is missing (tools/deps.sh: KX_STRESS_PKGS)"
done
mkdir -p "$work/tree/tools" "$work/tmp" "$work/build"
cp -r "$src/tools/stress" "$work/tree/tools/"
export TMPDIR="$work/tmp"
core=$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')
touch "$work/marker"

# A build folder of one test, which writes the cores it may run on.
printf 'CMAKE_HOME_DIRECTORY:INTERNAL=%s\n' "$work/tree" > "$work/build/CMakeCache.txt"
printf 'add_test(Quick.Cores "sh" "-c" "taskset -pc \\$\\$ > %s")\n' "$work/cores.txt" > "$work/build/CTestTestfile.cmake"
REGEX='^Quick' LOADS=0 taskset -c "$core" "$work/tree/tools/stress/loaded-runs.sh" "$work/build" 1 > "$work/loaded.txt" 2>&1 ||
    fail "loaded-runs.sh: $(cat "$work/loaded.txt")"
[ -s "$TMPDIR/kx-loaded-runs/run-1.log" ] || fail "loaded-runs.sh kept no log under TMPDIR: $(cat "$work/loaded.txt")"
grep -q "affinity list: $core\$" "$work/cores.txt" || fail "the suite ran on other cores than this run's: $(cat "$work/cores.txt")"

CORE_PATTERN=keep LOADS=0 taskset -c "$core" "$work/tree/tools/stress/starts.sh" "$program" 1 > "$work/starts.txt" 2>&1 ||
    fail "starts.sh: $(cat "$work/starts.txt")"
grep -q "starts: 1, clean: 1, failed: 0" "$TMPDIR/kx-starts/summary" || fail "starts.sh kept no summary under TMPDIR"
[ -x "$work/tree/build/stress/wmclose" ] || fail "starts.sh built its helper elsewhere than build/stress"
extra=$(cd "$work/tree" && find . -type f -newer "$work/marker" ! -path './build/*')
[ -z "$extra" ] || fail "files left in the tree: $extra"
echo "stress scripts: pinned to core $core, logs under TMPDIR, helper in build/stress"
