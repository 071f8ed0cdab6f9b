#!/usr/bin/env bash
# Builds the release executable if needed (build/win32) and packs it for players:
#   dist/HalvernLauncher-<version>.zip  HalvernLauncher.exe and the players' guide LIESMICH-README.txt
#   dist/HalvernLauncher.exe            the executable as unpacked from the zip
#   dist/SHA256SUMS                     the checksums of both, for `sha256sum -c SHA256SUMS`
#   bash scripts/release.sh [output folder, default dist]
# The version comes from project(... VERSION ...) in CMakeLists.txt. The same commit gives the
# same files byte for byte.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m -- "${1:-$root/dist}")
cd "$root"

scripts/setup.sh
scripts/build.sh win32 >/dev/null
if [[ -n $(git status --porcelain 2>/dev/null) ]]; then
  echo "note: the tree has uncommitted changes, so this package matches no commit" >&2
fi
# Entry time of the zip: SOURCE_DATE_EPOCH when set, else the time of the commit.
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
python3 scripts/package.py --exe build/win32/HalvernLauncher.exe --guide docs/LIESMICH-README.txt \
  --version "$(<build/win32/version.txt)" --epoch "$epoch" --out "$out"
