# Sourced by the stress scripts: defaults that hold on any machine.
#   CORES  taskset's list of the cores the runs and the busy loops are
#          pinned to; default every core this shell may run on (its
#          affinity, the cores nproc counts)
#   OUT    where a script keeps its logs; default a folder of its name
#          under $TMPDIR (or /tmp)
# Their packages (Xvfb, xdotool, Xlib's headers, gdb) are KX_STRESS_PKGS
# in tools/deps.sh.
kx_stress_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
kx_cores=${CORES:-$(taskset -pc $$ | sed 's/.*: *//')}
# How many cores a list names ("0-3,6" names 5).
kx_core_count() {
    local n=0 part parts
    IFS=, read -ra parts <<< "$1"
    for part in "${parts[@]}"; do
        if [[ $part == *-* ]]; then n=$((n + ${part#*-} - ${part%-*} + 1)); else n=$((n + 1)); fi
    done
    echo "$n"
}
kx_ncores=$(kx_core_count "$kx_cores")
# The output folder of a script: $OUT, else $1 under the temporary folder.
kx_out() { echo "${OUT:-${TMPDIR:-/tmp}/$1}"; }
