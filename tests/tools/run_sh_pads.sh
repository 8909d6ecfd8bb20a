#!/usr/bin/env bash
# run.sh puts the shipped pads beside the program anew at every start:
# what Save Global wrote there does not last, neither an edited shipped
# pad nor a pad of a module the sources ship none for. run.sh runs here in
# a copy of the tree's scripts and pads, with cmake and the package query
# stood in for: the build copies ENV beside the program as the build's
# kx_resources step does (over what is there, removing nothing).
# Argument: the source tree.
set -u
src="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/tools" "$work/tree/ENV/Kaxon5-Library" "$work/bin"
cp "$src/run.sh" "$work/tree/"
cp "$src/tools/deps.sh" "$work/tree/tools/"
printf 'ONLINE_UPDATE=NO\n' > "$work/tree/ENV/Kaxon5-Library/Kaxon5.controlpad"

cat > "$work/bin/cmake" <<'STANDIN'
#!/usr/bin/env bash
if [ "$1" = "-S" ]; then
  mkdir -p build/release/CMakeFiles build/release/bin
  : > build/release/build.ninja
  : > build/release/CMakeCache.txt
  : > build/release/CMakeFiles/rules.ninja
  exit 0
fi
mkdir -p build/release/bin
cp -R ENV build/release/bin/
printf '#!/bin/sh\necho started\n' > build/release/bin/kaxon5
chmod +x build/release/bin/kaxon5
STANDIN
cat > "$work/bin/dpkg-query" <<'STANDIN'
#!/usr/bin/env bash
for p in "$@"; do case "$p" in -*) ;; *) printf 'install ok installed\t%s\n' "$p" ;; esac; done
STANDIN
chmod +x "$work/bin/cmake" "$work/bin/dpkg-query"
export PATH="$work/bin:$PATH"

failures=0
check() {  # NAME CONDITION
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
