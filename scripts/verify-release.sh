#!/usr/bin/env bash
# Checks a published release folder against the source checked out here:
#   bash scripts/verify-release.sh DIR
# It builds the release executable from this checkout in a temporary folder, attaches DIR's
# detached signature HalvernLauncher.exe.sig to it (an unsigned release has none: the build is
# compared as it is) and compares the result with DIR's HalvernLauncher.exe byte for byte. Then the
# zip must hold that executable and the guide this source gives, and SHA256SUMS must list every
# published file with its checksum. Exit 0 only when all of that holds; otherwise each file that
# differs is named. Checking out the release's commit first is up to the caller.
set -euo pipefail

if (($# != 1)) || [[ $1 == -* ]]; then
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
fi
release=$(realpath -m -- "$1")
[[ -d $release ]] || { echo "verify-release.sh: no folder $release" >&2; exit 2; }
cd "$(dirname "$0")/.."

scripts/setup.sh >/dev/null
# The published detached signature is the bare PKCS#7 that osslsigncode 2.9 writes; older ones
# write and read it inside the header the executable carries, and refuse the bare form.
version=$(osslsigncode --version 2>/dev/null | sed -n '1s/^osslsigncode \([0-9.]*\).*/\1/p')
if ! dpkg --compare-versions "${version:-0}" ge 2.9; then
  echo "verify-release.sh: osslsigncode 2.9 or later is needed (found: ${version:-none});" \
    "scripts/setup.sh installs it" >&2
  exit 2
fi
if [[ -n $(git status --porcelain --untracked-files=no 2>/dev/null) ]]; then
  echo "note: the tree has uncommitted changes: what is built here is not the checked-out commit" >&2
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/hv-verify.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
source_tree=$scratch/source
mkdir "$source_tree"
tar --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -xf - -C "$source_tree"
echo "Building the release executable from this checkout in $source_tree ..."
# Configured as scripts/build.sh configures build/win32; only the executable is built.
if ! (cd "$source_tree" &&
  cmake -S . -B build/win32 -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake &&
  cmake --build build/win32 --target HalvernLauncher -j "$(nproc 2>/dev/null || echo 2)") \
  >"$scratch/build.log" 2>&1; then
  tail -n 25 "$scratch/build.log" >&2
  echo "verify-release.sh: the build failed" >&2
  exit 2
fi
built=$source_tree/build/win32/HalvernLauncher.exe

failures=0
differs() {
  echo "DIFFERS: $*" >&2
  failures=$((failures + 1))
}

published=$release/HalvernLauncher.exe
expected=$built
if [[ -f $release/HalvernLauncher.exe.sig ]]; then
  expected=$scratch/attached.exe
  if ! scripts/attach-signature.sh "$release/HalvernLauncher.exe.sig" "$built" "$expected" "$scratch/attach.log"; then
    differs "HalvernLauncher.exe.sig cannot be attached to the build: $(grep -v '^$' "$scratch/attach.log" | tail -n 2 | tr '\n' ' ')"
  fi
  what="the build of this checkout with HalvernLauncher.exe.sig attached"
else
  what="the build of this checkout (the release is unsigned: no HalvernLauncher.exe.sig)"
fi
if [[ ! -f $published ]]; then
  differs "HalvernLauncher.exe is missing from $release"
elif [[ -f $expected ]] && ! cmp -s "$expected" "$published"; then
  differs "HalvernLauncher.exe is not $what; first differing bytes (offset, octal values):"
  cmp -l "$expected" "$published" 2>/dev/null | head -n 5 | sed 's/^/    /' >&2 || true
fi

if [[ -f $expected ]]; then
  python3 scripts/check_package.py --release "$release" --exe "$expected" \
    --guide docs/LIESMICH-README.txt --version "$(<"$source_tree/build/win32/version.txt")" ||
    failures=$((failures + 1))
fi

if ((failures)); then
  echo "NOT VERIFIED: $release does not match this checkout." >&2
  exit 1
fi
echo "verified: $release is $what, packed and summed as published"
echo "  sha256 $(sha256sum <"$published" | cut -d' ' -f1)  HalvernLauncher.exe"
