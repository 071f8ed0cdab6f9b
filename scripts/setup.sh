#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; skips what is already there.
# 64-bit Wine only: wine32 is never installed into the system (it would take over /usr/bin/wine,
# and some of these machines cannot run 32-bit code at all); setup-wine32.sh gives the tests a
# Wine of their own in the user's cache, with Debian's 32-bit Wine under an emulator.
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
# has 2.5; its backports have 2.9. That package is fetched with apt lists of its own in the user's
# cache, so that the machine's apt sources stay as they are, and then installed by apt.
osslsigncode_version() { dpkg-query -W -f='${Version}' osslsigncode 2>/dev/null || echo 0; }
if ! dpkg --compare-versions "$(osslsigncode_version)" ge 2.9; then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  if [[ $codename == bookworm ]]; then
    apt_dir=${XDG_CACHE_HOME:-$HOME/.cache}/halvern-setup/bookworm-backports
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/debs"
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-backports main" \
      >"$apt_dir/sources.list"
    backports_apt() {
      apt-get -q -o Dir::State::Lists="$apt_dir/lists" -o Dir::Etc::SourceList="$apt_dir/sources.list" \
        -o Dir::Etc::SourceParts=/nonexistent -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= \
        -o APT::Sandbox::User=root "$@"
    }
    backports_apt update -qq
    rm -f "$apt_dir"/debs/osslsigncode_*.deb
    (cd "$apt_dir/debs" && backports_apt download -qq osslsigncode/bookworm-backports)
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
      "$apt_dir"/debs/osslsigncode_*.deb
  else
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends osslsigncode
  fi
  dpkg --compare-versions "$(osslsigncode_version)" ge 2.9 || {
    echo "setup.sh: osslsigncode $(osslsigncode_version) is installed, 2.9 or later is needed" >&2
    exit 1
  }
fi

# The 32-bit release executable runs through QEMU's user-mode emulator, in that Wine.
bash "$(dirname "$0")/setup-wine32.sh"
