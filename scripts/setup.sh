#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; skips what is already there.
#   bash scripts/setup.sh [--with-display | --release]
# --release installs only what building, packing, signing and verifying a release need (both
# mingw-w64 toolchains, cmake, python3 with Debian's asn1crypto and cryptography, which check the
# signature, git, openssl, osslsigncode and OpenSSL's PKCS#11 engine for a key on a token): no
# Wine, no emulator, no 32-bit route, no test tools.
# 64-bit Wine only: wine32 is never installed into the system (it would take over /usr/bin/wine,
# and some of these machines cannot run 32-bit code at all); setup-wine32.sh gives the tests a
# Wine of their own in the user's cache, with Debian's 32-bit Wine run natively where the kernel
# allows it, else under an emulator.
# Exit codes: 0 set up; 2 could not (bad arguments, a package that cannot be installed).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/install-packages.sh"
. "$here/lib/backports.sh"

mode=${1:-}
case $mode in
  '' | --with-display | --release) ;;
  *) echo "usage: bash scripts/setup.sh [--with-display | --release]" >&2; exit 2 ;;
esac
packages=(
  cmake make python3 python3-asn1crypto python3-cryptography git openssl libengine-pkcs11-openssl
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
)
# The tests: native unit tests and fuzz targets, Wine, a software token for signing tests, and
# pefile, which reads the builds' PE headers for the tests and the harness.
[[ $mode == --release ]] || packages+=(g++ clang libclang-rt-dev libgtest-dev wine wine64 softhsm2 python3-pefile)
[[ $mode != --with-display ]] || packages+=(xvfb xauth imagemagick x11-utils)
# The release check's tests: a tag signed with OpenPGP, and each refusal's time and peak memory.
[[ $mode == --release ]] || packages+=(gnupg time)
install_packages "${packages[@]}"

# Signing and checking a release need osslsigncode 2.9 or later: the detached signature is the
# bare PKCS#7 that it writes, which older versions can neither write nor attach. Debian 12 itself
# has 2.5; its backports have 2.9, which apt then installs.
osslsigncode_version() { dpkg-query -W -f='${Version}' osslsigncode 2>/dev/null || echo 0; }
if ! dpkg --compare-versions "$(osslsigncode_version)" ge 2.9; then
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  if [[ $codename == bookworm ]]; then
    backports_ready || {
      echo "setup.sh: osslsigncode 2.9 comes from bookworm-backports, and no apt source names a" \
        "Debian 12 mirror to take it from; add one, or install osslsigncode 2.9 by hand" >&2
      exit 2
    }
    mkdir -p "$backports_dir/debs"
    rm -f "$backports_dir"/debs/osslsigncode_*.deb
    (cd "$backports_dir/debs" && backports_apt download -qq osslsigncode/bookworm-backports)
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends \
      "$backports_dir"/debs/osslsigncode_*.deb
  else
    install_packages osslsigncode
  fi
  dpkg --compare-versions "$(osslsigncode_version)" ge 2.9 || {
    echo "setup.sh: osslsigncode $(osslsigncode_version) is installed, 2.9 or later is needed" >&2
    exit 2
  }
fi

# The 32-bit release executable runs in that Wine (HV_WINE32_MODE=emulated: under QEMU's emulator
# even where the kernel could run it).
[[ $mode == --release ]] || bash "$here/setup-wine32.sh"
