# Sourced by the tests of run.sh (argument: the source tree, in $1): a
# copy of the tree's scripts in $work/tree, where run.sh runs with cmake
# and the package query stood in for. cmake writes what a configure makes
# and logs each call in $KX_CALLS; its build copies ENV beside the program
# as the build's kx_resources step does (over what is there, removing
# nothing) and makes the program a script that only says it started.
# Every package counts as installed: nothing is fetched here.
src="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/tools" "$work/bin"
cp "$src/run.sh" "$work/tree/"
cp "$src/tools/deps.sh" "$work/tree/tools/"

cat > "$work/bin/cmake" <<'STANDIN'
#!/usr/bin/env bash
echo "$*" >> "$KX_CALLS"
if [ "$1" = "-S" ]; then
  mkdir -p build/release/CMakeFiles build/release/bin
  : > build/release/build.ninja
  : > build/release/CMakeCache.txt
  : > build/release/CMakeFiles/rules.ninja
  exit 0
fi
[ -f build/release/CMakeCache.txt ] && [ -f build/release/CMakeFiles/rules.ninja ] || { echo "not configured" >&2; exit 1; }
if [ -d ENV ]; then cp -R ENV build/release/bin/; fi
printf '#!/bin/sh\necho started\n' > build/release/bin/kaxon5
chmod +x build/release/bin/kaxon5
STANDIN
cat > "$work/bin/dpkg-query" <<'STANDIN'
#!/usr/bin/env bash
for p in "$@"; do case "$p" in -*) ;; *) printf 'install ok installed\t%s\n' "$p" ;; esac; done
STANDIN
chmod +x "$work/bin/cmake" "$work/bin/dpkg-query"
export PATH="$work/bin:$PATH" KX_CALLS="$work/calls"
