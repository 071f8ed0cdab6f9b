#!/usr/bin/env bash
# Checks a published release folder against the source:
#   bash verify/verify-release.sh [--built EXE] [--snapshot] [--attestations DIR]... [--min-builders N]
#                                 [--verified-sums FILE] DIR
# Exit codes: 0 verified; 1 checked and not verified (each failed check is named); 2 could not check
# (bad arguments, a folder refused before anything was built or run, a commit this repository lacks,
# a failed build).
# The whole check is one program, verify/verify_release.py, which says what it checks and in which
# order; this only starts it with Debian's Python (its asn1crypto and cryptography check the
# signature; bash scripts/setup.sh --release installs them). The repository's root is its one import
# root, named here, so that the caller's folder (perhaps the downloaded one) is never searched for
# modules and relative paths keep their meaning.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
PYTHONPATH=$root exec /usr/bin/python3 -P -m verify.verify_release "$@"
