#!/usr/bin/env bash
# Installs what is missing, makes a release build and starts Kaxon5,
# with the picture named on the command line when there is one.
set -euo pipefail
caller="$PWD"
root="$(cd "$(dirname "$0")" && pwd)"
cd "$root"
. tools/deps.sh
kx_install_packages "${KX_BUILD_PKGS[@]}" "${KX_FRONTEND_PKGS[@]}" "${KX_RUNTIME_PKGS[@]}"

mkdir -p build
if [ ! -x build/release/bin/kaxon5 ]; then
  echo "Building Kaxon5 for the first time: about 13 minutes on one processor core (see README.md)."
fi
# Configured once: the build itself runs CMake again when a CMakeLists.txt
# or the set of sources changes, so a later run goes straight to Ninja.
# Other options than those recorded configure anew, and so does a build
# folder that has lost part of what CMake made (its cache, or the rules
# build.ninja includes), which Ninja cannot mend by itself.
options=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_SANITIZE=OFF -DKX_TESTS=OFF -DKX_FRONTEND=ON)
if [ ! -f build/release/build.ninja ] || [ ! -f build/release/CMakeCache.txt ] ||
   [ ! -f build/release/CMakeFiles/rules.ninja ] ||
   [ "$(cat build/release/kx-options 2>/dev/null)" != "${options[*]}" ]; then
  cmake -S . -B build/release "${options[@]}" > build/configure-release.log 2>&1 || { cat build/configure-release.log; exit 1; }
  echo "${options[*]}" > build/release/kx-options
fi
# The pads beside the program are the shipped ones at every start: the
# build copies them anew from the sources (kx_resources) once what an
# earlier run left there is gone, Save Global's pads among them, a pad of
# a module the sources ship none for too. A user's own pads are kept in
# the user's folder.
rm -rf build/release/bin/ENV
# The desktop program and kxop, the command-line converter beside it.
cmake --build build/release --target kx_resources kaxon5 kxop -j "$(nproc)"

picture=()
if [ $# -ge 1 ]; then
  # A relative path is meant from where run.sh was called.
  case "$1" in
    /*) picture=("$1") ;;
    *) picture=("$caller/$1") ;;
  esac
fi
exec build/release/bin/kaxon5 "${picture[@]}"
