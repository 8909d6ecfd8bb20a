#!/bin/bash
# The Qt tests and the tests that wait for another process (kxop, jpegtran,
# exiftool, gs, dcraw, the fake converter, the external runner, the
# desktop), each run RUNS times beside busy loops on the same cores: twice
# as many loops as cores. A test that waits for a time instead of its event
# fails here.
# Usage: loaded-runs.sh BUILD_TEST_DIR [RUNS]
#   env: CORES (default every core this shell may use), LOADS (default 2
#        per core), JOBS (ctest -j, default the core count), REGEX (ctest
#        -R; default below), OUT (default $TMPDIR/kx-loaded-runs),
#        TIMEOUT (per test, default 600)
set -u
build=${1:?usage: loaded-runs.sh BUILD_TEST_DIR [RUNS]}
runs=${2:-20}
. "$(dirname "$0")/common.sh"
cores=$kx_cores
ncores=$kx_ncores
loads=${LOADS:-$((2 * ncores))}
jobs=${JOBS:-$ncores}
timeout=${TIMEOUT:-600}
out=$(kx_out kx-loaded-runs)
build=$(cd "$build" && pwd) || exit 2
src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
mkdir -p "$out"

# The suites of the sources that start another program and wait for it.
files=(tests/tools/kxop_test.cpp tests/frontend/loadps_test.cpp tests/frontend/bridge_test.cpp
       tests/frontend/app_test.cpp tests/frontend/settings_test.cpp
       tests/formats/libraries/converter_safety_test.cpp tests/formats/libraries/dcraw_test.cpp
       tests/formats/libraries/eps_test.cpp tests/formats/libraries/gs_test.cpp
       tests/formats/libraries/exiftool_test.cpp tests/formats/libraries/cdr_test.cpp
       tests/formats/libraries/pcd_test.cpp tests/formats/libraries/exr_test.cpp
       tests/formats/libraries/jfif_read_test.cpp tests/formats/libraries/tiff_copy_test.cpp)
if [ -z "${REGEX:-}" ]; then
    suites=$(cd "$src" && sed -nE 's/^(TEST|TEST_F|TEST_P)\(([A-Za-z0-9_]+),.*/\2/p' "${files[@]}" | sort -u | paste -sd'|')
    REGEX="^kxqt_|:(${suites})(\\.|/|\$)|^[^:]*:[^:]*/(${suites})(\\.|/|\$)"
fi
(cd "$build" && ctest -N -R "$REGEX" | tail -1)

pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done' EXIT
for ((i = 0; i < loads; i++)); do
    taskset -c "$cores" sh -c 'while :; do :; done' &
    pids+=($!)
done
echo "$loads busy loops on cores $cores; $runs runs of: $REGEX"

status=0
for ((n = 1; n <= runs; n++)); do
    log="$out/run-$n.log"
    start=$(date +%s)
    (cd "$build" && taskset -c "$cores" ctest -j "$jobs" --timeout "$timeout" -R "$REGEX" --output-on-failure) >"$log" 2>&1
    rc=$?
    echo "run $n: ctest exit $rc, $(( $(date +%s) - start )) s; $(grep -E 'tests passed|tests failed' "$log" | tail -1)"
    grep -E '^\s+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess|Not Run|Exception)' "$log" || true
    [ $rc -ne 0 ] && status=1
done
exit $status
