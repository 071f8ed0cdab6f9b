#!/usr/bin/env bash
# Builds the release executable (build/win32, i686), the same source for x86_64 with the test
# helpers (build/win64), and the native unit tests and fuzz targets (build/native).
#   bash scripts/build.sh [win32] [win64] [native]   (no name: all three)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
wanted=("$@")
(($#)) || wanted=(win32 win64 native)
for name in "${wanted[@]}"; do
  [[ $name == win32 || $name == win64 || $name == native ]] || { echo "unknown build: $name" >&2; exit 2; }
done
wants() { [[ " ${wanted[*]} " == *" ${1#build/} "* ]]; }
configure() {  # folder, extra cmake arguments...
  local folder=$1
  shift
  wants "$folder" || return 0
  [[ -f "$folder/CMakeCache.txt" ]] || cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
}

configure build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake
configure build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-w64-mingw32.cmake
CC=clang CXX=clang++ configure build/native

for folder in build/win32 build/win64 build/native; do
  if wants "$folder"; then cmake --build "$folder" -j "$jobs"; fi
done
echo "built: ${wanted[*]/#/build/}"
