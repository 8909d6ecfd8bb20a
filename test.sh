#!/usr/bin/env bash
# Installs what is missing, builds once under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test; CTest's summary comes last.
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh
kx_install_packages "${KX_BUILD_PKGS[@]}" "${KX_TEST_PKGS[@]}" "${KX_FRONTEND_PKGS[@]}"

# At most four jobs: beyond that the compilers and sanitized tests share
# the machine's caches and memory so poorly that each costs a quarter more
# processor time for a third less waiting.
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
mkdir -p build
# The library at -O1 with line tables only (-g1: the sanitizers' traces keep
# their functions, files and lines); the tests and the Qt program around it
# at -O0, which halves their compile time; lld links the sanitized binaries
# in half the time of ld.bfd. A compiler warning in any of our sources
# fails the build (KX_WERROR), and clang's syntax check, which takes the
# same compile commands.
linker=()
if command -v ld.lld > /dev/null; then
  linker=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld)
fi
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
  -DKX_TEST_CODE_FLAGS=-O0 -DKX_SANITIZE=ON -DKX_TESTS=ON -DKX_WERROR=ON "${linker[@]}" > build/configure.log 2>&1 || { cat build/configure.log; exit 1; }
cmake --build build/test -j "$jobs"
cd build/test
ctest -j "$jobs" --output-on-failure --timeout 600
