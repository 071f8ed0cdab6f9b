#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; skips what is already there.
# 64-bit Wine only: these machines cannot run 32-bit code, so wine32 is never installed into the
# system; setup-wine32.sh runs Debian's 32-bit Wine under an emulator beside it.
set -euo pipefail

packages=(
  cmake make g++ clang libclang-rt-dev libgtest-dev python3
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine wine64 openssl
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

# Signing and checking a release need osslsigncode 2.9 or later: the detached signature is the
# bare PKCS#7 that it writes, which older versions can neither write nor attach. Debian 12 itself
# has 2.5; its backports have 2.9.
osslsigncode_version() { dpkg-query -W -f='${Version}' osslsigncode 2>/dev/null || echo 0; }
if ! dpkg --compare-versions "$(osslsigncode_version)" ge 2.9; then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  if [[ $codename == bookworm ]] && ! grep -rqs "bookworm-backports" /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "adding Debian's bookworm-backports to apt's sources, for osslsigncode 2.9"
    printf '%s\n' "Types: deb" "URIs: http://deb.debian.org/debian" "Suites: bookworm-backports" \
      "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
      "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/bookworm-backports.sources >/dev/null
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  from=()
  [[ $codename != bookworm ]] || from=(-t bookworm-backports)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${from[@]}" osslsigncode
  dpkg --compare-versions "$(osslsigncode_version)" ge 2.9 || {
    echo "setup.sh: osslsigncode $(osslsigncode_version) is installed, 2.9 or later is needed" >&2
    exit 1
  }
fi

# The 32-bit release executable runs under 64-bit Wine through QEMU's user-mode emulator.
bash "$(dirname "$0")/setup-wine32.sh"
