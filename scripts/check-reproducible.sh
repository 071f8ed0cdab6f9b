#!/usr/bin/env bash
# Builds the executables a second time from a copy of this tree in another folder and fails when
# the two builds differ in a single byte: the same source must give the same file wherever it is
# built, so that anyone can check a published executable against the source.
#   bash scripts/check-reproducible.sh [win32] [win64]   (no name: win32, the release artifact)
# Exit codes: 0 reproducible; 1 the builds differ; 2 could not check (a set-up or build failed).
set -euo pipefail
cd "$(dirname "$0")/.."

builds=("$@")
(($#)) || builds=(win32)
scripts/setup.sh
scripts/build.sh "${builds[@]}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/hv-reproducible.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Another folder, with a path of another length, so that anything taken from the path shows.
second=$scratch/second-tree
mkdir "$second"
tar --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -xf - -C "$second"
echo "Building ${builds[*]} a second time in $second ..."
if ! (cd "$second" && scripts/build.sh "${builds[@]}") >"$scratch/build.log" 2>&1; then
  tail -n 25 "$scratch/build.log" >&2
  echo "The second build failed." >&2
  exit 2
fi

status=0
for build in "${builds[@]}"; do
  first=build/$build/HalvernLauncher.exe
  again=$second/build/$build/HalvernLauncher.exe
  if cmp -s "$first" "$again"; then
    echo "reproducible: $first, sha256 $(sha256sum <"$first" | cut -d' ' -f1)"
  else
    status=1
    {
      echo "=================================================================================="
      echo "NOT REPRODUCIBLE: $first differs from the same source built in another folder."
      echo "  $(sha256sum "$first")"
      echo "  $(sha256sum "$again")"
      echo "  first differing bytes (offset, octal values):"
      cmp -l "$first" "$again" | head -n 10 | sed 's/^/    /' || true
      echo "  Look for a time, a path or a host name that reaches the file (compiler, linker,"
      echo "  resource compiler, generated resources)."
      echo "=================================================================================="
    } >&2
  fi
done
exit "$status"
