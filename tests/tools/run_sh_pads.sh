#!/usr/bin/env bash
# run.sh puts the shipped pads beside the program anew at every start:
# what Save Global wrote there does not last, neither an edited shipped
# pad nor a pad of a module the sources ship none for. run.sh runs in a
# copy of the tree's scripts and a pad, with cmake and the package query
# stood in for (run_sh_standins.sh).
# Argument: the source tree.
set -u
. "$(dirname "$0")/run_sh_standins.sh"
mkdir -p "$work/tree/ENV/Kaxon5-Library"
printf 'ONLINE_UPDATE=NO\n' > "$work/tree/ENV/Kaxon5-Library/Kaxon5.controlpad"

failures=0
check() {  # NAME CONDITION, in the tree
  if (cd "$work/tree" && eval "$2"); then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}
pads="build/release/bin/ENV/Kaxon5-Library"
run() { (cd "$work/tree" && ./run.sh > /dev/null 2>&1); }

run
check "shipped pad beside the program" "cmp -s ENV/Kaxon5-Library/Kaxon5.controlpad $pads/Kaxon5.controlpad"
# What Save Global writes beside the program.
(cd "$work/tree" && printf 'ONLINE_UPDATE=YES\n' > "$pads/Kaxon5.controlpad" && printf 'QUANTIZATION=40\n' > "$pads/JFIF.controlpad")
run
check "an edited shipped pad is shipped again" "cmp -s ENV/Kaxon5-Library/Kaxon5.controlpad $pads/Kaxon5.controlpad"
check "a pad the sources do not ship is gone" "[ ! -e $pads/JFIF.controlpad ]"
exit $((failures > 0))
