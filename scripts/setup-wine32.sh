#!/usr/bin/env bash
# Lets the system's 64-bit Wine run 32-bit Windows programs on a machine whose kernel cannot run
# 32-bit code: QEMU's user-mode emulator runs Debian's i386 Wine half, kept in a private sysroot.
# The system itself stays wine64-only (installing wine32 would take over /usr/bin/wine).
# Safe to re-run and to interrupt: the sysroot is built aside and renamed into place.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

base=/opt/halvern-wine32
preloader=/usr/lib/wine/wine-preloader   # what 64-bit Wine tries first for a 32-bit program
trapfix_source=$here/wine32/trapfix.c

if [[ $(id -u) -ne 0 ]]; then
  exec sudo bash "$0" "$@"   # it writes to /opt and /usr/lib/wine
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

installed wine64 || { echo "setup-wine32.sh: install wine64 first (scripts/setup.sh)" >&2; exit 1; }
missing=()
for package in qemu-user gcc; do
  installed "$package" || missing+=("$package")
done
if ((${#missing[@]})); then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

wine_version=$(dpkg-query -W -f='${Version}' wine64)
apt_dir=$base/apt

mkdir -p "$base"
exec 9>"$base/lock"
flock 9   # two clones setting up at once take turns

# apt with its own state and cache, the system's Debian sources and i386 as its only
# architecture: the packages are only downloaded, never installed.
private_apt() {
  apt-get -q \
    -o Dir::State="$apt_dir/state" -o Dir::State::status="$apt_dir/state/status" \
    -o Dir::Cache="$apt_dir/cache" -o Dir::Etc::SourceList="$apt_dir/sources.list" \
    -o Dir::Etc::SourceParts="$apt_dir/sources.list.d" -o Dir::Etc::Preferences="$apt_dir/preferences" \
    -o Dir::Etc::PreferencesParts="$apt_dir/preferences.d" \
    -o APT::Architecture=i386 -o APT::Architectures::=i386 \
    -o APT::Install-Recommends=false -o APT::Install-Suggests=false "$@"
}

# The packages the i386 half needs, each once, as "name version arch".
needed_packages() {
  private_apt install -s "$@" | sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) [^[]*\[\([^]]*\)\]).*/\1 \2 \3/p'
}

build_sysroot() {  # into $1
  local new=$1
  mkdir -p "$apt_dir"/{state/lists/partial,cache/archives/partial,sources.list.d,preferences.d}
  : >"$apt_dir/state/status"   # nothing is installed for i386, so every dependency is fetched
  rm -f "$apt_dir"/sources.list.d/*
  cp /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list "$apt_dir/sources.list.d/" 2>/dev/null || true
  if [[ -f /etc/apt/sources.list ]]; then cp /etc/apt/sources.list "$apt_dir/sources.list"; else : >"$apt_dir/sources.list"; fi
  private_apt update -qq
  # Exactly the system's Wine version; libc6-dev has the headers the trap fix compiles against.
  local wanted=("wine32=$wine_version" "wine32-preloader=$wine_version" "libwine=$wine_version" libc6-dev)
  private_apt install -y -qq --download-only "${wanted[@]}" >/dev/null
  local name version arch
  while read -r name version arch; do
    dpkg -x "$apt_dir/cache/archives/${name}_${version//:/%3a}_${arch}.deb" "$new"
  done < <(needed_packages "${wanted[@]}")

  # The i386 library cache: without it 32-bit Wine finds no FreeType, and with no fonts its
  # gdi32 crashes.
  echo 'include /etc/ld.so.conf.d/*.conf' >"$new/etc/ld.so.conf"
  ldconfig -X -r "$new"

  # zlib1.dll as libwine's post-install step makes it: the mingw DLL marked as Wine's own.
  local zlib=$new/usr/i686-w64-mingw32/lib/zlib1.dll
  local dll=$new/usr/lib/i386-linux-gnu/wine/i386-windows/zlib1.dll
  { head -c 64 "$zlib"; printf 'Wine builtin DLL'; head -c 16 /dev/zero; tail -c +97 "$zlib"; } >"$dll"

  # A 32-bit program starts 64-bit ones through the loader beside its own,
  ln -sfn /usr/lib/wine/wine64 "$new/usr/lib/wine/wine64"
  # and 32-bit ones through the preloader beside its own, which QEMU's -L finds here. Debian's
  # is an i386 program: a kernel without 32-bit support cannot run it, one with it runs it
  # without the emulator, the trap fix and this root. In its place a script that starts the
  # static preloader as the wrapper below does, in the root it lies in (a copy runs on its own).
  local inner=$new/usr/lib/wine/wine-preloader
  cat >"$inner.new" <<'INNER'
#!/bin/sh
# Written by Halvern Launcher's scripts/setup-wine32.sh: a 32-bit Wine program starts a 32-bit
# program through this path; it runs under qemu-i386 as the first one does.
root=${0%/usr/lib/wine/wine-preloader}
export WINELOADERNOEXEC=1
exec qemu-i386 -L "$root" -E LD_PRELOAD=/usr/lib/i386-linux-gnu/halvern-trapfix.so "$root/usr/lib/wine/wine-preloader.static" "$@"
INNER
  chmod 755 "$inner.new"
  mv -f "$inner.new" "$inner"

  gcc -m32 -shared -nostdlib -fPIC -O2 -Wall -Wextra -Werror --sysroot="$new" \
    -o "$new/usr/lib/i386-linux-gnu/halvern-trapfix.so" "$trapfix_source" "$new/lib/i386-linux-gnu/libc.so.6"
}

# A new Wine version, a changed recipe (the functions above, comments aside) or a changed trap fix
# makes a new sysroot; the downloads stay in the private apt cache.
recipe=$({ echo "$wine_version"; declare -f private_apt needed_packages build_sysroot; cat "$trapfix_source"; } |
  sha256sum | cut -c1-12)
root=$base/root-$recipe

if [[ ! -d "$root" ]]; then
  rm -rf "$base"/root-*.new.*   # left by an interrupted run
  new=$(mktemp -d "$root.new.XXXXXX")
  echo "setting up 32-bit Wine (wine32 $wine_version under qemu-i386) in $root"
  build_sysroot "$new"
  chmod 755 "$new"
  mv -T "$new" "$root"
fi

# 64-bit Wine tries this path first for a 32-bit program; on a wine64-only system nothing else
# owns it. Without the i386 preloader Wine's address-space reservation takes about 50 s.
wrapper=$(cat <<WRAPPER
#!/bin/sh
# Written by Halvern Launcher's scripts/setup-wine32.sh: 32-bit Wine under qemu-i386.
# The 32-bit loader must not re-exec itself: it would leave the emulator.
export WINELOADERNOEXEC=1
exec qemu-i386 -L $root -E LD_PRELOAD=/usr/lib/i386-linux-gnu/halvern-trapfix.so $root/usr/lib/wine/wine-preloader.static "\$@"
WRAPPER
)
if [[ "$(cat "$preloader" 2>/dev/null)" != "$wrapper" ]]; then
  printf '%s\n' "$wrapper" >"$preloader.new"
  chmod 755 "$preloader.new"
  mv -f "$preloader.new" "$preloader"
fi

# Sysroots of earlier recipes: the wrapper names the new one now. One that a running program
# still uses (the emulator's -L, or its executable) stays until a later run.
in_use() {
  local proc seen
  for proc in /proc/[0-9]*; do
    seen=$(tr '\0' ' ' <"$proc/cmdline" 2>/dev/null; readlink "$proc/exe" 2>/dev/null) || true
    [[ "$seen" == *"$1/"* ]] && return 0
  done
  return 1
}
for old in "$base"/root-*; do
  [[ "$old" == "$root" || "$old" == *.new.* ]] && continue
  if in_use "$old"; then
    echo "setup-wine32.sh: $old is still in use; a later run removes it" >&2
  else
    rm -rf "$old"
  fi
done
