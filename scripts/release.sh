#!/usr/bin/env bash
# Builds the release executable if needed (build/win32) and packs it for players:
#   dist/HalvernLauncher-<version>.zip  HalvernLauncher.exe and the players' guide LIESMICH-README.txt
#   dist/HalvernLauncher.exe            the executable as unpacked from the zip
#   dist/HalvernLauncher.exe.sig        when signed: the detached signature, as
#                                       `osslsigncode extract-signature` writes it
#   dist/SHA256SUMS                     the checksums of all of them, for `sha256sum -c SHA256SUMS`
#
#   bash scripts/release.sh [--sign FILE.p12 --password-file FILE [--timestamp URL]] [output folder]
#
# --sign signs the executable with Authenticode (SHA-256) with the key and certificate of a PKCS#12
# file; its password is read from the password file only (never from the command line or the
# environment) and never printed. --timestamp asks that time-stamping authority (RFC 3161) to
# time-stamp the signature, so that it stays valid after the certificate has expired.
# The version comes from project(... VERSION ...) in CMakeLists.txt. The same commit gives the
# same unsigned files byte for byte, and the signed executable is that build with the detached
# signature attached (scripts/verify-release.sh checks a published folder so). The output folder
# is replaced only once everything in it is written.
set -euo pipefail

fail() {
  echo "release.sh: $*" >&2
  exit 1
}

p12='' password_file='' timestamp='' out=''
while (($#)); do
  case $1 in
    --sign | --password-file | --timestamp)
      (($# >= 2)) && [[ -n $2 ]] || fail "$1 needs a value"
      case $1 in
        --sign) p12=$2 ;;
        --password-file) password_file=$2 ;;
        --timestamp) timestamp=$2 ;;
      esac
      shift 2
      ;;
    -h | --help)
      sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
      exit 0
      ;;
    -*) fail "unknown option $1 (see --help)" ;;
    *)
      [[ -z $out ]] || fail "one output folder only: $out and $1"
      out=$1
      shift
      ;;
  esac
done
if [[ -n $p12 ]]; then
  [[ -n $password_file ]] || fail "--sign needs --password-file FILE: the password is read from a file only"
  [[ -f $p12 && -r $p12 ]] || fail "cannot read the certificate file $p12"
  [[ -f $password_file && -r $password_file ]] || fail "cannot read the password file $password_file"
  p12=$(realpath -- "$p12")
  password_file=$(realpath -- "$password_file")
elif [[ -n $password_file || -n $timestamp ]]; then
  fail "--password-file and --timestamp belong to --sign"
fi

root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m -- "${out:-$root/dist}")
cd "$root"

scripts/setup.sh
scripts/build.sh win32 >/dev/null
if [[ -n $(git status --porcelain 2>/dev/null) ]]; then
  echo "note: the tree has uncommitted changes, so this package matches no commit" >&2
fi
unsigned=build/win32/HalvernLauncher.exe

# Everything is written into a folder beside the output folder, which takes the old one's place
# only at the end: a failed or interrupted run leaves the old release as it was.
mkdir -p "$(dirname "$out")"
work=$(mktemp -d "$out.new.XXXXXX")
cleanup() {
  if [[ -e $work/previous && ! -e $out ]]; then mv "$work/previous" "$out"; fi
  rm -rf "$work"
}
trap cleanup EXIT

signature=()
if [[ -n $p12 ]]; then
  signed=$work/HalvernLauncher.exe
  sign=(osslsigncode sign -pkcs12 "$p12" -readpass "$password_file" -h sha256)
  [[ -z $timestamp ]] || sign+=(-ts "$timestamp")
  if ! "${sign[@]}" -in "$unsigned" -out "$signed" >"$work/sign.log" 2>&1; then
    {
      echo "release.sh: signing failed, $out is unchanged; osslsigncode said:"
      sed 's/^/  /' "$work/sign.log"
      if grep -qi "PKCS#12" "$work/sign.log"; then
        echo "The certificate file $p12 cannot be read with the password in $password_file:"
        echo "a wrong password, or not a PKCS#12 file holding a key and its certificate."
      elif [[ -n $timestamp ]] && grep -qiE "timestamp|curl|connect" "$work/sign.log"; then
        echo "The time-stamping authority $timestamp did not answer as expected."
      fi
    } >&2
    exit 1
  fi
  # Windows accepts only a certificate made for code signing and valid at signing time (or at
  # the time stamp's): say so now rather than after publishing.
  certificate=$(openssl pkcs12 -in "$p12" -passin "file:$password_file" -nokeys -clcerts 2>/dev/null ||
    openssl pkcs12 -legacy -in "$p12" -passin "file:$password_file" -nokeys -clcerts 2>/dev/null || true)
  if [[ -z $certificate ]]; then
    echo "note: openssl cannot read $p12 to check the certificate's use and dates" >&2
  else
    openssl x509 -noout -ext extendedKeyUsage <<<"$certificate" 2>/dev/null | grep -q "Code Signing" ||
      fail "the certificate in $p12 is not made for code signing (no Code Signing in its extended key usage); Windows would not accept the signature"
    openssl x509 -noout -checkend 0 <<<"$certificate" >/dev/null ||
      fail "the certificate in $p12 has expired: $(openssl x509 -noout -enddate <<<"$certificate")"
  fi

  osslsigncode extract-signature -in "$signed" -out "$work/HalvernLauncher.exe.sig" >"$work/extract.log" 2>&1 ||
    fail "osslsigncode cannot extract the signature again: $(tail -n 3 "$work/extract.log")"
  # What anyone checking the release will do: attach the published signature to the build of the
  # source, and take it off the signed executable again. Both must give the other file exactly.
  scripts/attach-signature.sh "$work/HalvernLauncher.exe.sig" "$unsigned" "$work/attached.exe" "$work/attach.log" &&
    cmp -s "$work/attached.exe" "$signed" ||
    fail "the unsigned build with the detached signature attached is not the signed executable"
  osslsigncode remove-signature -in "$signed" -out "$work/removed.exe" >"$work/remove.log" 2>&1 &&
    cmp -s "$work/removed.exe" "$unsigned" ||
    fail "the signed executable without its signature is not the unsigned build"
  signature=(--signature "$work/HalvernLauncher.exe.sig")
  release_exe=$signed
else
  release_exe=$unsigned
fi

# Entry time of the zip: SOURCE_DATE_EPOCH when set, else the time of the commit.
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
python3 scripts/package.py --exe "$release_exe" --guide docs/LIESMICH-README.txt \
  --version "$(<build/win32/version.txt)" --epoch "$epoch" "${signature[@]}" --out "$work/dist" |
  sed "s|^$work/dist|$out|"

if [[ -e $out ]]; then mv "$out" "$work/previous"; fi
mv "$work/dist" "$out"
