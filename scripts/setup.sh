#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; skips what is already there.
# 64-bit Wine only: these machines cannot run 32-bit code, so wine32 is never installed into the
# system; setup-wine32.sh gives the tests a Wine of their own in the user's cache, with Debian's
# 32-bit Wine under an emulator.
set -euo pipefail

packages=(
  cmake make g++ clang libclang-rt-dev libgtest-dev python3
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine wine64
)
if [[ "${1:-}" == "--with-display" ]]; then
  packages+=(xvfb xauth imagemagick x11-utils)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The 32-bit release executable runs through QEMU's user-mode emulator, in that Wine.
bash "$(dirname "$0")/setup-wine32.sh"
