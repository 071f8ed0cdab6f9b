#!/usr/bin/env bash
# Renders the launcher's message boxes and its error window under Wine on a virtual X display and
# writes them as PNG files into docs/. Re-running regenerates every picture.
set -euo pipefail
cd "$(dirname "$0")/.."
export PYTHONDONTWRITEBYTECODE=1

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

mkdir -p build
log=build/pictures-setup.log
echo "Setting up and building (output in $log) ..."
{
  scripts/setup.sh --with-display
  # The screenshots need imagemagick's import and xwininfo; setup.sh does not bring them.
  missing=()
  for package in imagemagick x11-utils; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  if ((${#missing[@]})); then
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  scripts/build.sh
} >"$log" 2>&1 || { tail -n 25 "$log" >&2; echo "Setup or build failed; see $log" >&2; exit 1; }

# Wine's own fonts (the caption buttons' symbols, a Windows-like dialog font) go into the picture
# prefix only: installing them system-wide would change the fonts of the end-to-end tests' prefix.
fonts=/usr/share/wine/fonts
if [[ ! -f $fonts/tahoma.ttf ]]; then
  fonts=$PWD/build/pictures-fonts/usr/share/wine/fonts
  if [[ ! -f $fonts/tahoma.ttf ]]; then
    download=$(mktemp -d)
    trap 'rm -rf "$download"' EXIT
    chmod 777 "$download"  # apt's download user writes here
    if ! (cd "$download" && apt-get download fonts-wine) >>"$log" 2>&1; then
      "${sudo_cmd[@]}" apt-get update -qq >>"$log" 2>&1
      (cd "$download" && apt-get download fonts-wine) >>"$log" 2>&1 ||
        { echo "cannot download fonts-wine; see $log" >&2; exit 1; }
    fi
    dpkg-deb -x "$download"/fonts-wine_*.deb build/pictures-fonts
  fi
fi

exec python3 scripts/pictures.py --fonts "$fonts" "$@"
