#!/usr/bin/env bash
# Builds the release executable (build/win32, i686), the same source for x86_64 with the test
# helpers (build/win64), and the native unit tests and fuzz targets (build/native).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
configure() {  # folder, extra cmake arguments...
  local folder=$1
  shift
  [[ -f "$folder/CMakeCache.txt" ]] || cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
}

configure build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake
configure build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-w64-mingw32.cmake
CC=clang CXX=clang++ configure build/native

cmake --build build/win32 -j "$jobs"
cmake --build build/win64 -j "$jobs"
cmake --build build/native -j "$jobs"
echo "built: build/win32/HalvernLauncher.exe build/win64/HalvernLauncher.exe"
