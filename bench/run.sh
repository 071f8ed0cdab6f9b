#!/usr/bin/env bash
# Benchmark of the launcher under 64-bit Wine against the minimal program doing the same two
# launches; prints markdown tables and writes them to bench/results.md.
#
#   bash bench/run.sh [--no-build] [bench.py options, e.g. --reps 7 --sizes "1 MB", --before OLD.exe]
#
# Builds everything with the project's own build (scripts/build.sh; the benchmark programs land in
# build/win64/bench and build/win32/bench), then runs bench/bench.py: the launcher, the minimal
# program and the minimal program with an owner window, 25 rounds at each dump size. Whole run:
# about a minute (two to three with --idle-cpus; a new Wine prefix adds its creation).
set -euo pipefail
cd "$(dirname "$0")/.."

build=1
if [[ "${1:-}" == "--no-build" ]]; then
  build=0
  shift
fi

if (( build )); then
  bash scripts/setup.sh >/dev/null
  bash scripts/build.sh >/dev/null
fi

exec /usr/bin/python3 -B -m bench.bench --minimal build/win64/bench/minimal_launcher.exe \
  --owner build/win64/bench/minimal_owner.exe --minimal32 build/win32/bench/minimal_launcher.exe --probe build/win64/bench/edit_probe.exe "$@"
