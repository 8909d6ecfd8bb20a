#!/bin/bash
# The whole suite with TMPDIR of given lengths (default 1 66 180 250).
# Usage: tmpdir-runs.sh BUILD_TEST_DIR [LENGTH...]
#   env: CORES (taskset list, default every core this shell may use),
#        JOBS (ctest -j, default 3), TIMEOUT (per test, default 600)
# Length 1 is "/" (the only one-character absolute path); every other
# length is a folder made fresh under /tmp, nested until its path holds
# exactly that many characters. Each run's log: $OUT/tmpdir-<length>.log
# (OUT default $TMPDIR/kx-tmpdir-runs). Exit status: 0 when every run
# passed.
set -u
build=${1:?usage: tmpdir-runs.sh BUILD_TEST_DIR [LENGTH...]}
shift
lengths=("$@")
[ ${#lengths[@]} -eq 0 ] && lengths=(1 66 180 250)
. "$(dirname "$0")/common.sh"
cores=$kx_cores
jobs=${JOBS:-3}
timeout=${TIMEOUT:-600}
out=$(kx_out kx-tmpdir-runs)
mkdir -p "$out"
build=$(cd "$build" && pwd) || exit 2

# A fresh folder whose path has exactly $1 characters.
folder_of_length() {
    local want=$1
    if [ "$want" -eq 1 ]; then
        echo /
        return
    fi
    local dir
    dir=$(mktemp -d /tmp/kxlen.XXXXXX) || return 1
    [ ${#dir} -gt "$want" ] && { echo "length $want is shorter than $dir" >&2; return 1; }
    while [ ${#dir} -lt "$want" ]; do
        local left=$((want - ${#dir}))
        local seg=$((left - 1))
        [ $seg -gt 100 ] && seg=100
        if [ $seg -lt 1 ]; then  # one character left: widen the last folder's name
            mv "$dir" "${dir}x" && dir="${dir}x"
            continue
        fi
        dir="$dir/$(printf '%*s' $seg '' | tr ' ' d)"
    done
    mkdir -p "$dir" || return 1
    echo "$dir"
}

status=0
for n in "${lengths[@]}"; do
    dir=$(folder_of_length "$n") || { status=1; continue; }
    if [ ${#dir} -ne "$n" ]; then
        echo "TMPDIR $dir is ${#dir} characters, not $n" >&2
        status=1
        continue
    fi
    log="$out/tmpdir-$n.log"
    echo "== TMPDIR of $n characters: $dir" | tee "$log"
    start=$(date +%s)
    (cd "$build" && TMPDIR="$dir" taskset -c "$cores" ctest -j "$jobs" --timeout "$timeout" --output-on-failure) >>"$log" 2>&1
    rc=$?
    echo "== TMPDIR $n: ctest exit $rc, $(( $(date +%s) - start )) s; $(grep -E 'tests passed|tests failed' "$log" | tail -1)" | tee -a "$log"
    grep -E '^\s+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess|Not Run|Exception)' "$log" || true
    [ $rc -ne 0 ] && status=1
    # The fresh folder and what the tests left in it.
    if [ "$dir" != / ]; then
        rm -rf "/tmp/$(echo "$dir" | cut -d/ -f3)"
    fi
done
exit $status
