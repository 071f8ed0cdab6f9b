#!/usr/bin/env bash
# Builds the release executable (build/win32, i686), the same source for x86_64 with the test
# helpers (build/win64), and the native unit tests and fuzz targets (build/native).
#   bash scripts/build.sh [win32] [win64] [native]   (no name: all three)
# Each tree is configured once by shared/source_build.py, the recipe release.sh and the check of a
# download build a release by. Exit codes: 0 built; 2 an unknown tree named, or a failed build.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
wanted=("$@")
(($#)) || wanted=(win32 win64 native)
for name in "${wanted[@]}"; do
  [[ $name == win32 || $name == win64 || $name == native ]] || { echo "unknown build: $name" >&2; exit 2; }
done
wants() { [[ " ${wanted[*]} " == *" ${1#build/} "* ]]; }
for folder in build/win32 build/win64 build/native; do
  wants "$folder" || continue
  [[ -f "$folder/CMakeCache.txt" ]] || python3 -m shared.source_build configure "$folder" >/dev/null
done
for folder in build/win32 build/win64 build/native; do
  if wants "$folder"; then cmake --build "$folder" -j "$jobs"; fi
done
echo "built: ${wanted[*]/#/build/}"
