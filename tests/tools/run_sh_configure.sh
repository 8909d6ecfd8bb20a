#!/usr/bin/env bash
# run.sh configures the release build when the build folder lacks what
# Ninja needs and cannot remake by itself (its build.ninja, CMake's cache,
# the rules build.ninja includes) or was made with other options, and
# otherwise goes straight to the build. run.sh runs here in a copy of the
# tree's scripts, with cmake, the package query and the program stood in
# for: cmake writes what a configure makes and logs each call.
# Argument: the source tree.
set -u
src="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/tools" "$work/bin"
cp "$src/run.sh" "$work/tree/"
cp "$src/tools/deps.sh" "$work/tree/tools/"

cat > "$work/bin/cmake" <<'EOF'
#!/usr/bin/env bash
echo "$*" >> "$KX_CALLS"
if [ "$1" = "-S" ]; then
  mkdir -p build/release/CMakeFiles build/release/bin
  : > build/release/build.ninja
  : > build/release/CMakeCache.txt
  : > build/release/CMakeFiles/rules.ninja
  exit 0
fi
# The build: the program as a script that only says it started.
[ -f build/release/CMakeCache.txt ] && [ -f build/release/CMakeFiles/rules.ninja ] || { echo "not configured" >&2; exit 1; }
printf '#!/bin/sh\necho started\n' > build/release/bin/kaxon5
chmod +x build/release/bin/kaxon5
EOF
# Every package counts as installed: nothing is fetched here.
cat > "$work/bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
for p in "$@"; do case "$p" in -*) ;; *) printf 'install ok installed\t%s\n' "$p" ;; esac; done
EOF
chmod +x "$work/bin/cmake" "$work/bin/dpkg-query"
export PATH="$work/bin:$PATH" KX_CALLS="$work/calls"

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
