#!/usr/bin/env bash
# Sets up, builds and runs every test: native unit tests, short fuzz runs, and the end-to-end
# tests of the real executables under Wine, each module against the 32-bit release executable
# (32-bit Wine of the route of setup-wine32.sh, native where the kernel allows it) and the x86_64
# build, and one 32-bit group again through the route forced to emulation.
#   bash scripts/test.sh [CTEST ARGUMENTS...]
#   bash scripts/test.sh --wine-next [-R REGEX] [-j N]
# --wine-next runs the end-to-end groups once more under the next Debian release's Wine instead,
# made once in the user's cache (scripts/wine_next.py); ctest's own groups are not run then.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${1:-} == --wine-next ]]; then
  shift
  scripts/setup.sh
  # e2e_resources reads the 32-bit release's resources too (with an x86_64 probe).
  scripts/build.sh win32 win64
  exec /usr/bin/python3 scripts/wine_next.py run "$@"
fi

# ctest stops the test prefixes' Wine when its tests are done; this covers a failed set-up, a
# stopped run and Ctrl+C.
stop_wine() {
  PYTHONDONTWRITEBYTECODE=1 python3 -m shared.wine --stop >/dev/null 2>&1 || true
}
trap stop_wine EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

scripts/setup.sh
scripts/build.sh
cd build/native
# Two runs a processor: the Wine runs spend much of their time waiting for the server, their
# windows and the programs they start, so fewer left part of the machine idle (docs/TESTING.md,
# "The test command", has the measurements).
ctest --output-on-failure -j "$(($(nproc) * 2))" "$@"
