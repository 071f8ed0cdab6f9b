#!/usr/bin/env bash
# Builds the release executable (build/win32, i686), the same source for x86_64 with the test
# helpers (build/win64), and the native unit tests and fuzz targets (build/native).
#   bash scripts/build.sh [win32] [win64] [native]   (no name: all three)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/configure.sh

jobs=$(nproc 2>/dev/null || echo 2)
wanted=("$@")
(($#)) || wanted=(win32 win64 native)
for name in "${wanted[@]}"; do
  [[ $name == win32 || $name == win64 || $name == native ]] || { echo "unknown build: $name" >&2; exit 2; }
done
wants() { [[ " ${wanted[*]} " == *" ${1#build/} "* ]]; }
for folder in build/win32 build/win64 build/native; do
  wants "$folder" || continue
  [[ -f "$folder/CMakeCache.txt" ]] || configure_tree "$folder" >/dev/null
done
for folder in build/win32 build/win64 build/native; do
  if wants "$folder"; then cmake --build "$folder" -j "$jobs"; fi
done
echo "built: ${wanted[*]/#/build/}"
