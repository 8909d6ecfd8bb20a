#!/usr/bin/env bash
# run.sh configures the release build when the build folder lacks what
# Ninja needs and cannot remake by itself (its build.ninja, CMake's cache,
# the rules build.ninja includes) or was made with other options, and
# otherwise goes straight to the build. run.sh runs in a copy of the
# tree's scripts with cmake, the package query and the program stood in
# for (run_sh_standins.sh).
# Argument: the source tree.
set -u
. "$(dirname "$0")/run_sh_standins.sh"

failures=0
# step NAME PREPARE EXPECTED: runs PREPARE in the tree, then run.sh, and
# checks whether it configured (yes/no), that the build ran and the
# program started.
step() {
  local name="$1" prepare="$2" expected="$3" configured=no out
  (cd "$work/tree" && eval "$prepare")
  : > "$KX_CALLS"
  out="$(cd "$work/tree" && ./run.sh 2>&1)"
  grep -q '^-S ' "$KX_CALLS" && configured=yes
  if [ "$configured" != "$expected" ] || ! grep -q -- '--build' "$KX_CALLS" || [ "$(printf '%s\n' "$out" | tail -n 1)" != started ]; then
    echo "FAIL $name: configured=$configured (expected $expected)"
    echo "  calls: $(tr '\n' '|' < "$KX_CALLS")"
    echo "  output: $out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

step "first run" ":" yes
step "second run" ":" no
step "cache removed" "rm build/release/CMakeCache.txt" yes
step "after that" ":" no
step "CMakeFiles removed" "rm -r build/release/CMakeFiles" yes
step "build.ninja removed" "rm build/release/build.ninja" yes
step "other options recorded" "echo other > build/release/kx-options" yes
step "unchanged again" ":" no
exit $((failures > 0))
