#!/usr/bin/env bash
# A builder's word on a published release, from a machine of their own:
#   bash verify/attest.sh --key SSH_KEY --name BUILDER [--built EXE] [--out DIR] FOLDER
# Checks FOLDER with verify/verify-release.sh, which builds the commit its tag names from a clean
# export of this repository and compares it with every published file; only a tagged release is
# attested, never a snapshot. When it is verified, signs the folder's SHA256SUMS with the SSH key
# (ssh-keygen -Y sign, namespace halvern-release; a key with a passphrase asks for it) and writes
#   DIR/<version>/<BUILDER>/SHA256SUMS      the SHA256SUMS that was verified
#   DIR/<version>/<BUILDER>/SHA256SUMS.sig  the builder's signature over it
# DIR (default: attestations) is a layout anyone can collect: one folder per version, one per
# builder. verify-release.sh --attestations DIR reports it; it counts when the key's public half is
# listed under BUILDER in docs/builder-keys. A folder that does not verify is not attested.
# --built EXE takes EXE as the build of the commit, as verify-release.sh does.
# Exit codes: 0 attested; 1 the folder was checked and is not verified (nothing attested); 2 could
# not check or sign (bad arguments, a folder refused before anything was built, an unreadable key).
set -euo pipefail

fail() {  # could not
  echo "attest.sh: $*" >&2
  exit 2
}
refuse() {  # checked, and not verified
  echo "attest.sh: $*" >&2
  exit 1
}
key='' name='' out=attestations verify_options=()
while (($#)); do
  case $1 in
    --key | --name | --built | --out)
      (($# >= 2)) && [[ -n $2 ]] || fail "$1 needs a value"
      case $1 in
        --key) key=$2 ;;
        --name) name=$2 ;;
        --built) verify_options=(--built "$(realpath -- "$2")") ;;
        --out) out=$2 ;;
      esac
      shift 2
      ;;
    -h | --help)
      sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
      exit 0
      ;;
    -*) fail "unknown option $1 (see --help)" ;;
    *) break ;;
  esac
done
(($# == 1)) || fail "one release folder, please (see --help)"
[[ -n $key && -n $name ]] || fail "--key SSH_KEY and --name BUILDER are needed"
[[ $name =~ ^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$ ]] || fail "--name takes letters, digits, '.', '_' and '-'"
[[ -f $key && -r $key ]] || fail "cannot read the key $key"
key=$(realpath -- "$key")
release=$(realpath -- "$1")
out=$(realpath -m -- "$out")
root=$(cd "$(dirname "$0")/.." && pwd)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/hv-attest.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# What is signed is the SHA256SUMS the check read once and judged, never the folder's file read
# again, which may have changed meanwhile.
status=0
bash "$root/verify/verify-release.sh" "${verify_options[@]}" --verified-sums "$scratch/SHA256SUMS" "$release" ||
  status=$?
case $status in
  0) ;;
  1) refuse "$release is not what its tag builds; nothing is attested" ;;
  *) fail "$release could not be checked; nothing is attested" ;;
esac
# The version from the SHA256SUMS that was verified and is signed (its zip's name), not from the
# folder read again after the check.
version=$(sed -n 's/^[0-9a-f]\{64\}  HalvernLauncher-\([0-9]\{1,9\}\(\.[0-9]\{1,9\}\)\{0,3\}\)\.zip$/\1/p' \
  "$scratch/SHA256SUMS")
[[ -n $version ]] || fail "the verified SHA256SUMS names no zip of a tagged release"

ssh-keygen -Y sign -n halvern-release -f "$key" "$scratch/SHA256SUMS" >"$scratch/sign.log" 2>&1 ||
  fail "ssh-keygen could not sign with $key: $(tail -n 2 "$scratch/sign.log" | tr '\n' ' ')"
mkdir -p "$out/$version"
rm -rf "$out/$version/$name.new"
mkdir "$out/$version/$name.new"
cp "$scratch/SHA256SUMS" "$scratch/SHA256SUMS.sig" "$out/$version/$name.new/"
rm -rf "$out/$version/$name"
mv -T "$out/$version/$name.new" "$out/$version/$name"
echo "attested: $out/$version/$name holds $name's signed SHA256SUMS of $release"
