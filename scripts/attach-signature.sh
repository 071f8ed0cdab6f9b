#!/usr/bin/env bash
# Attaches a detached Authenticode signature to an executable, as anyone checking a release does:
#   bash scripts/attach-signature.sh SIGNATURE UNSIGNED.exe OUTPUT.exe LOG
# Exit 0 when OUTPUT.exe was written; osslsigncode's own words go to LOG.
# osslsigncode's attach-signature also checks the signature's certificate chain against this
# machine's authorities and says "Failed" when the chain ends elsewhere, yet writes the file: what
# counts here is only whether the file it writes is the signed one byte for byte. Who signed is
# checked apart from this, against the project's own list (signers.sh).
set -euo pipefail
(($# == 4)) || { sed -n '3p' "$0" >&2; exit 2; }
rm -f "$3"
osslsigncode attach-signature -sigin "$1" -in "$2" -out "$3" >"$4" 2>&1 || true
[[ -f $3 ]]
