#!/usr/bin/env bash
# Sets up, builds and runs every test: native unit tests, short fuzz runs, and the end-to-end
# tests of the real executables under 64-bit Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh
cd build/native
ctest --output-on-failure -j 2 "$@"
