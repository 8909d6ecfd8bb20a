#!/bin/bash
# Starts the desktop program COUNT times under Xvfb beside busy loops on the
# same cores, each start until its main window shows, then asks the window
# to close (WM_DELETE_WINDOW, as a window manager would) and waits for the
# process to end. Every start's output is kept; a start that ends by a
# signal, exits non-zero or shows no window within its limit is reported
# with the backtrace of its core file (by gdb, where it is installed).
# Usage: starts.sh KAXON5_BINARY [COUNT]
#   env: CORES (default every core this shell may use), LOADS (busy loops,
#        default 2 per core), OUT (default $TMPDIR/kx-starts), LIMIT
#        (seconds a start may take to show its window, default 60; only a
#        bound against a hang: the wait itself is for the window),
#        CORE_PATTERN=keep (leave the kernel's core pattern as it is)
set -u
bin=${1:?usage: starts.sh KAXON5_BINARY [COUNT]}
count=${2:-200}
. "$(dirname "$0")/common.sh"
cores=$kx_cores
loads=${LOADS:-$((2 * kx_ncores))}
out=$(kx_out kx-starts)
limit=${LIMIT:-60}
here=$(cd "$(dirname "$0")" && pwd)
# The helper is built beside the builds, not in the sources.
wmclose="$kx_stress_root/build/stress/wmclose"
bin=$(readlink -f "$bin")
[ -x "$bin" ] || { echo "no program $bin" >&2; exit 2; }
for tool in Xvfb xdotool gcc; do
    command -v $tool >/dev/null ||
        { echo "starts.sh needs $tool: install KX_STRESS_PKGS of tools/deps.sh (apt-get install xvfb xdotool gcc libx11-dev gdb)" >&2; exit 2; }
done
if [ ! -x "$wmclose" ] || [ "$here/starts-tools/wmclose.c" -nt "$wmclose" ]; then
    mkdir -p "$(dirname "$wmclose")" && gcc -O1 -o "$wmclose" "$here/starts-tools/wmclose.c" -lX11 || exit 2
fi
# gdb is needed only for a start that leaves a core.
command -v gdb >/dev/null || echo "no gdb: a start that leaves a core is reported without its backtrace (apt-get install gdb)" >&2
rm -rf "$out"
mkdir -p "$out/cores" "$out/home"

# Core files into $out/cores. A pattern that pipes elsewhere is replaced by
# a file pattern for the run and put back after.
old_pattern=$(cat /proc/sys/kernel/core_pattern)
if [ "${CORE_PATTERN:-}" = keep ]; then
    echo "core_pattern stays '$old_pattern': cores land where it says"
elif echo "$out/cores/core.%e.%p" > /proc/sys/kernel/core_pattern 2>/dev/null; then
    echo "core_pattern: $(cat /proc/sys/kernel/core_pattern) (was: $old_pattern)"
else
    echo "core_pattern stays '$old_pattern' (cannot be set here): cores land where it says" >&2
fi
ulimit -c unlimited

pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    [ "${CORE_PATTERN:-}" = keep ] || echo "$old_pattern" > /proc/sys/kernel/core_pattern 2>/dev/null
}
trap cleanup EXIT

# The load: busy loops pinned to the same cores.
for ((i = 0; i < loads; i++)); do
    taskset -c "$cores" sh -c 'while :; do :; done' &
    pids+=($!)
done

# One X server for every start; -displayfd says when it is ready.
exec {fd}< <(taskset -c "$cores" Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>"$out/xvfb.log")
xvfb=$!
pids+=($xvfb)
read -r -u $fd display || { echo "Xvfb did not start" >&2; exit 2; }
export DISPLAY=:$display
echo "Xvfb on $DISPLAY; $loads busy loops on cores $cores; $count starts of $bin"

export HOME="$out/home"
unset QT_QPA_PLATFORM
clean=0 bad=0
for ((n = 1; n <= count; n++)); do
    log="$out/start-$n.log"
    # timeout only ends a hang, with SIGABRT so that it leaves a core.
    taskset -c "$cores" timeout -s ABRT -k 10 $((2 * limit)) "$bin" >"$log" 2>&1 &
    tpid=$!
    # The wait is for the window itself (xdotool's --sync).
    wid=$(timeout "$limit" xdotool search --sync --onlyvisible --name '^Kaxon5$' 2>/dev/null | head -1)
    [ -n "$wid" ] && "$wmclose" "$wid"
    wait "$tpid"  # the process's end
    rc=$?
    core=$(ls -t "$out"/cores/core.* 2>/dev/null | head -1)
    if [ -z "$wid" ] || [ $rc -ne 0 ] || [ -n "$core" ]; then
        bad=$((bad + 1))
        echo "start $n: window ${wid:-none}, exit $rc$( [ $rc -gt 128 ] && echo " (signal $((rc - 128)))")" | tee -a "$out/summary"
        tail -20 "$log" | sed 's/^/    /' | tee -a "$out/summary"
        if [ -n "$core" ]; then
            mv "$core" "$out/core-$n"
            if command -v gdb >/dev/null; then
                gdb -batch -ex 'thread apply all bt' "$bin" "$out/core-$n" > "$out/backtrace-$n.txt" 2>&1
                echo "    backtrace: $out/backtrace-$n.txt" | tee -a "$out/summary"
            else
                echo "    core: $out/core-$n (no gdb for its backtrace)" | tee -a "$out/summary"
            fi
        fi
    else
        clean=$((clean + 1))
    fi
done
echo "starts: $count, clean: $clean, failed: $bad" | tee -a "$out/summary"
[ $bad -eq 0 ]
