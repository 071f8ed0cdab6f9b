#!/usr/bin/env bash
# Sets up, builds, and shows the launcher doing its whole job under Wine on a demo installation.
#   bash demo/demo.sh [--scenario warning|ok|old-version|no-install|broken-value]
#                        [--version 1.20] [--hunkmegs 32] [--x64] [--keep]
# It runs the 32-bit release executable; --x64 runs the x86_64 build instead.
# Exit codes: 0 the launcher behaved as the scenario expects; 1 it did not; 2 could not show it (bad
# arguments, a set-up or build that failed).
set -euo pipefail
cd "$(dirname "$0")/.."
export PYTHONDONTWRITEBYTECODE=1

# Answer --help and reject bad arguments before minutes of setup (python3 may not be there yet).
if [[ -x /usr/bin/python3 ]]; then
  for argument in "$@"; do
    [[ $argument == -h || $argument == --help ]] && exec /usr/bin/python3 -m demo.demo --help
  done
  /usr/bin/python3 -m demo.demo --check-arguments "$@"
fi

mkdir -p build
log=build/demo-setup.log
echo "Setting up and building (output in $log; the first run installs packages) ..."
if ! { scripts/setup.sh && scripts/build.sh; } >"$log" 2>&1; then
  tail -n 25 "$log" >&2
  echo "Setup or build failed; the whole output is in $log" >&2
  exit 2
fi
exec /usr/bin/python3 -m demo.demo "$@"
