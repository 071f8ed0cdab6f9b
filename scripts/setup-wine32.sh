#!/usr/bin/env bash
# Gives the tests a Wine that runs 32-bit Windows programs on a machine whose system Wine is 64-bit
# only: Debian's i386 Wine with the 64-bit loader of the same version beside it, one folder in the
# user's cache, named by what it holds and never changed once in place; this checkout's build
# folder names it (build/wine-route). Its i386 code runs in one of two modes, part of its name:
#   native    where the kernel runs 32-bit code: the i386 programs start with the route's own loader
#             and libraries, never the machine's (/lib/ld-linux.so.2, /lib32);
#   emulated  where the kernel refuses it: under QEMU's user-mode emulator, with a trap fix.
# The kernel is asked by running the route's own i386 loader. HV_WINE32_MODE=emulated forces the
# emulated mode where the kernel could run natively. A native set-up builds the emulated route too
# (build/wine-route-emulated), so that the tests keep running a group through it.
# Nothing machine-wide is written but Debian packages installed by apt: the system stays
# wine64-only (installing wine32 would take over /usr/bin/wine), and a system wine32:i386 is left
# as it is.
# Safe to re-run and to interrupt: a route is built aside and renamed into place.
# Exit codes: 0 the route is in place; 2 could not make it (bad arguments, a missing package or
# mirror).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
checkout=$(dirname "$here")

cache=${XDG_CACHE_HOME:-$HOME/.cache}/halvern-wine32
apt_dir=$cache/apt
trapfix_source=$here/wine32/trapfix.c
pointer=$checkout/build/wine-route
emulated_pointer=$checkout/build/wine-route-emulated

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
. "$here/lib/install-packages.sh"

# The route's 64-bit Wine needs the libraries the system's wine64 brought.
installed wine64 || { echo "setup-wine32.sh: install wine64 first (scripts/setup.sh)" >&2; exit 2; }
. "$here/lib/backports.sh"
install_packages gcc >/dev/null

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9   # set-ups of several checkouts take turns

# apt with its own state and cache per architecture, the machine's own apt sources, and that
# architecture as its only one: packages are only downloaded, never installed.
private_apt() {  # apt-get or apt-cache, architecture, arguments...
  local program=$1 arch=$2
  shift 2
  "$program" -q -o "Dir::State=$apt_dir/$arch" -o "Dir::State::status=$apt_dir/$arch/status" \
    -o "Dir::Cache=$apt_dir/$arch/cache" -o "Dir::Cache::Archives=$apt_dir/archives" \
    -o "Dir::Etc::Preferences=$apt_dir/preferences" -o "Dir::Etc::PreferencesParts=$apt_dir/preferences.d" \
    -o "APT::Architecture=$arch" -o "APT::Architectures::=$arch" -o "APT::Sandbox::User=$(id -un)" \
    -o APT::Install-Recommends=false -o APT::Install-Suggests=false "$@"
}

refresh_indexes() {
  local arch
  mkdir -p "$apt_dir"/{archives/partial,preferences.d}
  for arch in i386 amd64; do
    mkdir -p "$apt_dir/$arch/lists/partial" "$apt_dir/$arch/cache"
    : >"$apt_dir/$arch/status"   # nothing is installed, so every i386 dependency is fetched
    private_apt apt-get "$arch" update -qq
  done
}

deb_of() {  # name version arch
  echo "$apt_dir/archives/${1}_${2//:/%3a}_${3}.deb"
}

# The packages the i386 half needs, each once, as "name version arch".
needed_packages() {
  private_apt apt-get i386 install -s "$@" | sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) [^[]*\[\([^]]*\)\]).*/\1 \2 \3/p'
}

# The 64-bit half from the system's own wine64 and libwine, when they are of that version and as
# Debian shipped them: each file hard-linked where the file system allows, else copied. dpkg
# replaces a file by renaming a new one into its place, so an upgrade leaves the route's link as it
# was; the route itself only ever replaces files the same way. Fails when the system cannot give it.
link_system_half() {  # folder, Wine version
  local new=$1 version=$2 package sums=()
  for package in wine64 libwine:amd64; do
    [[ $(dpkg-query -W -f='${Version}' "$package" 2>/dev/null) == "$version" ]] || return 1
    sums+=("/var/lib/dpkg/info/$package.md5sums")
  done
  [[ -f ${sums[0]} && -f ${sums[1]} ]] || return 1
  local files
  files=$(dpkg-query -L wine64 libwine:amd64 | grep '^/' | while read -r path; do
    [[ -d $path && ! -L $path ]] || echo "${path#/}"
  done)
  # Relative to / : cp --parents then gives the new folders the attributes of the system's.
  (cd / && { xargs -d '\n' cp -a -l --parents --remove-destination -t "$new" <<<"$files" 2>/dev/null ||
               xargs -d '\n' cp -a --parents --remove-destination -t "$new" <<<"$files"; })
  # What was linked is checked in the route, after linking: a file changed on the system since
  # Debian installed it sends the set-up to the packages instead.
  (cd "$new" && md5sum --quiet --strict -c "${sums[@]}" >/dev/null 2>&1)
}

# The emulator, in the route: Debian 12's backports' QEMU where the mirror serves it (10.0 on
# 2026-12-15), else the system's. Wine reserves most of a 32-bit program's address space, and
# Debian 12's own QEMU 7.2 keeps a descriptor per reserved page and clears them all each time it
# flushes its translations (a few times per program): a 32-bit launcher run under 10.0 takes about
# a quarter less time. Under 7.2 the tests' UI driver also has to allow for a one-page distance
# (tests/helpers/debuggee.h). Only its static qemu-i386 is unpacked.
add_emulator() {  # folder
  local new=$1 deb
  if backports_ready >/dev/null 2>&1 &&
     (cd "$apt_dir/archives" && backports_apt download -qq qemu-user/bookworm-backports) >/dev/null 2>&1; then
    for deb in "$apt_dir"/archives/qemu-user_*.deb; do
      dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$new" ./usr/bin/qemu-i386
    done
  else
    install_packages qemu-user >/dev/null
    mkdir -p "$new/usr/bin"
    cp -l /usr/bin/qemu-i386 "$new/usr/bin/" 2>/dev/null || cp /usr/bin/qemu-i386 "$new/usr/bin/"
  fi
}

unpack_common() {  # folder, Wine version: what both modes hold
  local new=$1 version=$2
  # i386 Wine of that version with everything it needs; libc6-dev has the headers the trap fix
  # and the trap probe of the tests compile against.
  local wanted=("wine32=$version" "wine32-preloader=$version" "libwine=$version" libc6-dev)
  private_apt apt-get i386 install -y -qq --download-only "${wanted[@]}" >/dev/null
  local name package_version arch
  while read -r name package_version arch; do
    dpkg -x "$(deb_of "$name" "$package_version" "$arch")" "$new"
  done < <(needed_packages "${wanted[@]}")
  # The 64-bit loader and library of the same version, beside it: the loader starts 32-bit
  # programs through the wine-preloader of its own real folder, so only a loader in this folder
  # keeps the route to itself. Their libraries are the system's, which wine64 brought.
  if ! link_system_half "$new" "$version"; then
    (cd "$apt_dir/archives" && private_apt apt-get amd64 download -qq "wine64=$version" "libwine=$version")
    dpkg -x "$(deb_of wine64 "$version" amd64)" "$new"
    dpkg -x "$(deb_of libwine "$version" amd64)" "$new"
  fi

  # The i386 library cache, which the emulator's loader reads in the route's root: without it
  # 32-bit Wine finds no FreeType, and with no fonts its gdi32 crashes.
  echo 'include /etc/ld.so.conf.d/*.conf' >"$new/etc/ld.so.conf"
  ldconfig -X -r "$new"

  # zlib1.dll as libwine's post-install step makes it: the mingw DLL marked as Wine's own. Written
  # aside and renamed into place, never through a file that may be linked to the system's.
  local pair zlib
  for pair in i686:i386-linux-gnu/wine/i386-windows x86_64:x86_64-linux-gnu/wine/x86_64-windows; do
    zlib=$new/usr/${pair%%:*}-w64-mingw32/lib/zlib1.dll
    { head -c 64 "$zlib"; printf 'Wine builtin DLL'; head -c 16 /dev/zero; tail -c +97 "$zlib"; } \
      >"$new/usr/lib/${pair#*:}/zlib1.dll.new"
    mv -fT "$new/usr/lib/${pair#*:}/zlib1.dll.new" "$new/usr/lib/${pair#*:}/zlib1.dll"
  done

  # Wine starts its server from its loader's folder; Debian's script there names the system's.
  write_script "$new/usr/lib/wine/wineserver" <<'SERVER'
#!/bin/sh
# Written by Halvern Launcher's scripts/setup-wine32.sh: the route's own server, as Debian starts it.
exec "${0%/*}/wineserver64" -p0 "$@"
SERVER

  # What nothing reads: the packages' MinGW folders (zlib1.dll is taken from there above), their
  # documentation, and the static libraries of libc6-dev. Its headers stay: wine32_trap_numbers
  # builds its probe against them.
  rm -rf "$new"/usr/*-w64-mingw32 "$new"/usr/share/doc "$new"/usr/share/man
  find "$new/usr/lib/i386-linux-gnu" -maxdepth 1 -name '*.a' -delete
}

write_script() {  # path: standard input as an executable script, renamed into place (Debian's
  # wine-preloader is a link to the static preloader: replaced, never written through)
  cat >"$1.new"
  chmod 755 "$1.new"
  mv -fT "$1.new" "$1"
}

# Every Wine of the route starts a 32-bit program through usr/lib/wine/wine-preloader: the 64-bit
# loader and a 32-bit program alike find it beside their own loader. A 32-bit program starts a
# 64-bit one through the wine64 beside it, the route's own. The two modes differ only in that file
# and in what it needs.

# Emulated: Debian's preloader is an i386 program that a kernel without 32-bit support cannot run;
# this one starts it under the emulator with the trap fix, in the root it lies in.
make_emulated() {  # folder
  local new=$1
  add_emulator "$new"
  write_script "$new/usr/lib/wine/wine-preloader" <<'PRELOADER'
#!/bin/sh
# Written by Halvern Launcher's scripts/setup-wine32.sh: 32-bit Wine under qemu-i386.
# The 32-bit loader must not re-exec itself: it would leave the emulator.
root=${0%/usr/lib/wine/wine-preloader}
export WINELOADERNOEXEC=1
exec "$root/usr/bin/qemu-i386" -L "$root" -E LD_PRELOAD=/usr/lib/i386-linux-gnu/halvern-trapfix.so "$root/usr/lib/wine/wine-preloader.static" "$@"
PRELOADER
  gcc -m32 -shared -nostdlib -fPIC -O2 -Wall -Wextra -Werror --sysroot="$new" \
    -o "$new/usr/lib/i386-linux-gnu/halvern-trapfix.so" "$trapfix_source" "$new/lib/i386-linux-gnu/libc.so.6"
}

# Native: the kernel runs Debian's static preloader itself. The preloader maps the loader that the
# i386 wine names as its interpreter, so that wine names the route's own (by its final path), and
# the route's libraries come first on the library path: the machine's i386 loader and libraries,
# if it has any, are never used. The library cache the loader reads is the machine's, hence the
# path. No trap fix: the kernel reports every fault's trap number itself (wine32_trap_numbers).
make_native() {  # folder, the route's final path
  local new=$1 route=$2
  install_packages patchelf >/dev/null
  patchelf --set-interpreter "$route/lib/ld-linux.so.2" --output "$new/usr/lib/wine/wine.new" "$new/usr/lib/wine/wine"
  mv -fT "$new/usr/lib/wine/wine.new" "$new/usr/lib/wine/wine"
  write_script "$new/usr/lib/wine/wine-preloader" <<'PRELOADER'
#!/bin/sh
# Written by Halvern Launcher's scripts/setup-wine32.sh: 32-bit Wine run by the kernel, with the
# route's own loader and libraries (pulseaudio: libpulse's own search path).
root=${0%/usr/lib/wine/wine-preloader}
export LD_LIBRARY_PATH="$root/lib/i386-linux-gnu:$root/usr/lib/i386-linux-gnu:$root/usr/lib/i386-linux-gnu/pulseaudio"
exec "$root/usr/lib/wine/wine-preloader.static" "$@"
PRELOADER
}

# The kernel's answer, from the route's own i386 loader: sets mode and why.
decide_mode() {  # a folder holding the route's i386 loader
  local refusal
  if refusal=$("$1/lib/ld-linux.so.2" --version 2>&1 >/dev/null); then
    mode=native why="the kernel runs the route's i386 loader (lib/ld-linux.so.2) itself"
  else
    mode=emulated why="the kernel refuses to run the route's i386 loader: ${refusal##*: }"
  fi
}

# Files of the same content in the other mode's route become one: neither route is ever written
# through, only renamed into, so they never differ later.
link_same_files() {  # folder, the other mode's route
  local new=$1 sibling=$2 file
  [[ -d $sibling ]] || return 0
  while IFS= read -r -d '' file; do
    if [[ -f $sibling/$file && ! $sibling/$file -ef $new/$file ]] && cmp -s "$sibling/$file" "$new/$file"; then
      ln -f "$sibling/$file" "$new/$file"
    fi
  done < <(cd "$new" && find . -type f -print0)
}

other_mode() { [[ $1 == native ]] && echo emulated || echo native; }

build_route() {  # mode [folder already holding what both modes hold]
  local mode=$1 route=$base-$1 new=${2:-}
  [[ -d $route ]] && return
  if [[ -z $new ]]; then
    new=$(mktemp -d "$route.new.XXXXXX")
    unpack_common "$new" "$wine_version"
  fi
  echo "setting up the 32-bit route (Wine $wine_version, i386 $mode) in $route"
  if [[ $mode == native ]]; then make_native "$new" "$route"; else make_emulated "$new"; fi
  link_same_files "$new" "$base-$(other_mode "$mode")"
  if [[ $wine_version != "$(dpkg-query -W -f='${Version}' wine64)" ]]; then
    # The route's 64-bit Wine is newer than the system's and may need newer libraries.
    if unmet=$(ldd "$new/usr/lib/wine/wine64" "$new/usr/lib/wine/wineserver64" \
                 "$new"/usr/lib/x86_64-linux-gnu/wine/x86_64-unix/{ntdll,win32u}.so | grep 'not found'); then
      echo "setup-wine32.sh: Wine $wine_version needs libraries this system lacks:" >&2
      echo "$unmet" >&2
      echo "Bring the system's Wine up to the mirror's version (sudo apt-get update && sudo apt-get install wine64 libwine) and run again." >&2
      rm -rf "$new"
      exit 2
    fi
  fi
  chmod 755 "$new"
  mv -T "$new" "$route"
}

# The version of the system's Wine, while the mirror still serves it; after that the mirror's,
# for both halves of the route.
wine_version=$(dpkg-query -W -f='${Version}' wine64)
route_base() {  # Wine version: the routes' folder without the mode, named by the version, the recipe and the trap fix
  echo "$cache/route-$({ echo "$1"; declare -f private_apt needed_packages link_system_half add_emulator unpack_common \
    write_script make_emulated make_native link_same_files build_route; cat "$trapfix_source"; } | sha256sum | cut -c1-12)"
}
base=$(route_base "$wine_version")

mode= why=
case ${HV_WINE32_MODE:-auto} in
  emulated) mode=emulated why="forced by HV_WINE32_MODE=emulated" ;;
  auto)
    for at_hand in "$base"-native "$base"-emulated; do
      if [[ -d $at_hand ]]; then decide_mode "$at_hand"; break; fi
    done ;;
  *) echo "setup-wine32.sh: HV_WINE32_MODE is auto (the default) or emulated, not '$HV_WINE32_MODE'" >&2; exit 2 ;;
esac

if [[ -z $mode || ! -d $base-$mode || ( $mode == native && ! -d $base-emulated ) ]]; then
  refresh_indexes
  if ! private_apt apt-cache i386 madison wine32 | awk -F' *[|] *' '{print $2}' | grep -qxF "$wine_version"; then
    served=$(private_apt apt-cache i386 policy wine32 | sed -n 's/^ *Candidate: //p')
    if [[ -z $served || $served == "(none)" ]]; then
      echo "setup-wine32.sh: Debian's mirror offers no wine32 for i386 (sources: /etc/apt/sources.list*)" >&2
      exit 2
    fi
    echo "setup-wine32.sh: the mirror no longer serves Wine $wine_version, the system's; the route uses its Wine $served (both halves)" >&2
    wine_version=$served
    base=$(route_base "$wine_version")
  fi
  rm -rf "$cache"/route-*.new.*   # left by an interrupted run
  common=
  if [[ -z $mode ]]; then
    # No route of this recipe yet: the kernel is asked with the loader just unpacked.
    common=$(mktemp -d "$base.new.XXXXXX")
    unpack_common "$common" "$wine_version"
    decide_mode "$common"
  fi
  modes=("$mode")
  [[ $mode == emulated ]] || modes+=(emulated)
  for built in "${modes[@]}"; do
    [[ ! -d $base-$built ]] || continue
    next=
    if [[ -n $common && $built != "${modes[-1]}" ]]; then
      # The next mode starts from the same unpacked files, linked: neither route is ever written
      # through, only renamed into.
      next=$(mktemp -d "$base.new.XXXXXX")
      cp -al "$common/." "$next"
    fi
    build_route "$built" "$common"
    common=$next
  done
  # Unpacked, the packages are not needed again: a new route fetches its own.
  rm -f "$apt_dir"/archives/*.deb
fi
echo "32-bit route mode: $mode ($why)"

# This checkout's tests use the routes its build folder names; other checkouts name their own.
point() {  # pointer file, route
  if [[ "$(cat "$1" 2>/dev/null)" != "$2" ]]; then
    echo "$2" >"$1.new"
    mv -f "$1.new" "$1"
  fi
}
mkdir -p "$checkout/build"
point "$pointer" "$base-$mode"
point "$emulated_pointer" "$base-emulated"
echo "32-bit route: $base-$mode"
[[ $mode == emulated ]] || echo "32-bit route forced to emulation (for the tests' fallback group): $base-emulated"
