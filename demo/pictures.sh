#!/usr/bin/env bash
# Renders the launcher's message boxes and its error window under Wine on a virtual X display and
# writes them as PNG files into docs/. Re-running regenerates every picture.
# Exit codes: 0 done; 2 could not (a set-up, build or picture that failed).
set -euo pipefail
cd "$(dirname "$0")/.."
export PYTHONDONTWRITEBYTECODE=1

mkdir -p build
log=build/pictures-setup.log

fail() {
  tail -n 25 "$log" >&2
  echo "$1; the whole output is in $log" >&2
  exit 2
}

# Wine's own fonts (the symbols on the title bar buttons, a Windows-like dialog font) go into the
# picture prefix only: installed system-wide they would change the fonts of the end-to-end tests.
fetch_wine_fonts() {  # target folder
  local download
  download=$(mktemp -d) || return 1
  chmod 755 "$download"
  (cd "$download" && apt-get download fonts-wine) ||
    { if [[ $(id -u) -eq 0 ]]; then apt-get update -qq; else sudo apt-get update -qq; fi &&
      (cd "$download" && apt-get download fonts-wine); } &&
    dpkg-deb -x "$download"/fonts-wine_*.deb "$1"
  local status=$?
  rm -rf "$download"
  return $status
}

echo "Setting up and building (output in $log) ..."
# The display's packages too: import (imagemagick) takes the screenshots, xwininfo finds the windows.
scripts/setup.sh --with-display >"$log" 2>&1 || fail "setup failed"
scripts/build.sh >>"$log" 2>&1 || fail "build failed"

fonts=/usr/share/wine/fonts
if [[ ! -f $fonts/tahoma.ttf ]]; then
  fonts=build/pictures-fonts/usr/share/wine/fonts
  [[ -f $fonts/tahoma.ttf ]] || fetch_wine_fonts build/pictures-fonts >>"$log" 2>&1 ||
    fail "cannot fetch Wine's fonts (package fonts-wine)"
fi

exec /usr/bin/python3 -m demo.pictures --fonts "$fonts" "$@"
