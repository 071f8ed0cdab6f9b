#!/usr/bin/env bash
# Builds the release executable from the checked-out commit and packs it for players:
#   dist/HalvernLauncher-<version>.zip  HalvernLauncher.exe, the players' guide LIESMICH-README.txt
#                                       and the changelog CHANGELOG.txt
#   dist/HalvernLauncher.exe            the executable as unpacked from the zip
#   dist/HalvernLauncher.exe.sig        when signed: the detached signature, as
#                                       `osslsigncode extract-signature` writes it
#   dist/BUILDINFO                      the commit, its tag, the version, the zip's entry time and
#                                       the Debian packages that built and packed it;
#                                       verify-release.sh reads it
#   dist/SHA256SUMS                     the checksums of all of them, for `sha256sum -c SHA256SUMS`
#
#   bash scripts/release.sh [--snapshot] [SIGNING (--timestamp URL | --no-timestamp)] [output folder]
#   SIGNING, with a key in a PKCS#12 file or on a PKCS#11 token:
#     --sign FILE.p12 --password-file FILE
#     --pkcs11-module MODULE.so --pkcs11-key 'pkcs11:...' --certificate CERT.pem --pin-file FILE
#
# The tree must hold no uncommitted or untracked change, and HEAD must carry the tag v<version>,
# the version being project(... VERSION ...) in CMakeLists.txt, signed with an SSH key listed in
# docs/maintainer-keys when that lists one. --snapshot builds an untagged
# commit for trying things: the zip's name and BUILDINFO then say "snapshot" and the commit. The
# executable is built from a clean export of the commit (git archive), never from the tree; a
# build of the same commit with the same toolchain is kept in build/release/ and used again.
#
# A signature is Authenticode (SHA-256) through osslsigncode, only with a certificate listed in
# docs/signer-fingerprints.txt with its own thumbprint and name (a certificate file may hold its
# chain after it; the signature carries that). The password or PIN is read from its file only
# (never from the command line, the environment or the key URI) and never printed. A signed
# release carries an RFC 3161 time stamp from the time-stamping authority at URL, which keeps the
# signature valid after the certificate has expired; --no-timestamp leaves it out on purpose. The
# stamp counts only when that authority is listed in docs/time-stamp-authorities.pem: a stamp by
# another authority is refused before anything is published, as verify-release.sh would refuse it.
# The same commit gives the same unsigned files byte for byte, and the signed executable is that
# build with the detached signature attached, which is verified as verify-release.sh verifies it
# (checked here before anything is published). The output folder is replaced only once everything
# in it is written.
set -euo pipefail

fail() {
  echo "release.sh: $*" >&2
  exit 1
}

snapshot=false no_timestamp=false
p12='' password_file='' module='' key_uri='' certificate_file='' pin_file='' timestamp='' out=''
while (($#)); do
  case $1 in
    --sign | --password-file | --timestamp | --pkcs11-module | --pkcs11-key | --certificate | --pin-file)
      (($# >= 2)) && [[ -n $2 ]] || fail "$1 needs a value"
      case $1 in
        --sign) p12=$2 ;;
        --password-file) password_file=$2 ;;
        --timestamp) timestamp=$2 ;;
        --pkcs11-module) module=$2 ;;
        --pkcs11-key) key_uri=$2 ;;
        --certificate) certificate_file=$2 ;;
        --pin-file) pin_file=$2 ;;
      esac
      shift 2
      ;;
    --snapshot) snapshot=true; shift ;;
    --no-timestamp) no_timestamp=true; shift ;;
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

readable() {  # what, file
  [[ -f $2 && -r $2 ]] || fail "cannot read the $1 $2"
  realpath -- "$2"
}
signing=''
if [[ -n $p12 ]]; then
  [[ -z $module$key_uri$certificate_file$pin_file ]] || fail "--sign and the --pkcs11 options exclude each other"
  [[ -n $password_file ]] || fail "--sign needs --password-file FILE: the password is read from a file only"
  p12=$(readable "certificate file" "$p12")
  password_file=$(readable "password file" "$password_file")
  signing=p12
elif [[ -n $module$key_uri$certificate_file$pin_file ]]; then
  [[ -n $module && -n $key_uri && -n $certificate_file && -n $pin_file ]] ||
    fail "a key on a token needs --pkcs11-module, --pkcs11-key, --certificate and --pin-file"
  [[ -z $password_file ]] || fail "--password-file belongs to --sign; a token's PIN is read from --pin-file"
  [[ $key_uri == pkcs11:* ]] || fail "--pkcs11-key takes a PKCS#11 URI (pkcs11:token=...;object=...)"
  [[ $key_uri != *pin-value* && $key_uri != *pin-source* ]] ||
    fail "the key URI must not hold the PIN (ps would show it): put it into the file given with --pin-file"
  module=$(readable "PKCS#11 module" "$module")
  certificate_file=$(readable "certificate" "$certificate_file")
  pin_file=$(readable "PIN file" "$pin_file")
  signing=token
elif [[ -n $password_file ]]; then
  fail "--password-file belongs to --sign"
fi
if [[ -n $signing ]]; then
  [[ -z $timestamp ]] || ! $no_timestamp || fail "--timestamp and --no-timestamp exclude each other"
  [[ -n $timestamp ]] || $no_timestamp ||
    fail "a signed release needs --timestamp URL (an RFC 3161 time-stamping authority, so that the" \
      "signature outlives the certificate), or --no-timestamp to leave the stamp out on purpose"
elif [[ -n $timestamp ]] || $no_timestamp; then
  fail "--timestamp and --no-timestamp belong to signing (--sign or --pkcs11-key)"
fi

root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m -- "${out:-$root/dist}")
cd "$root"
scripts/setup.sh --release >/dev/null
. scripts/lib/toolchain.sh
. scripts/lib/build-commit.sh

# What is published must be a commit anyone can check out: nothing uncommitted, nothing untracked.
changes=$(git status --porcelain --untracked-files=all) || fail "$root is not a git checkout"
if [[ -n $changes ]]; then
  {
    echo "release.sh: the tree has uncommitted or untracked changes, so a release would match no commit:"
    head -n 10 <<<"$changes" | sed 's/^/  /'
    echo "Commit them (or remove them) first."
  } >&2
  exit 1
fi
commit=$(git rev-parse HEAD)
version=$(commit_version . "$commit")
[[ -n $version ]] || fail "CMakeLists.txt at HEAD names no project version"
tag=v$version
if $snapshot; then
  tag=snapshot
elif [[ $(git rev-parse -q --verify "refs/tags/$tag^{commit}" || true) != "$commit" ]]; then
  fail "HEAD ($(git log -1 --format='%h %s' HEAD)) does not carry the tag $tag of version $version;" \
    "tag the release commit (git tag -a $tag), or build an untagged commit with --snapshot"
elif grep -q '^[[:blank:]]*[^#[:blank:]]' docs/maintainer-keys; then
  # The tag as verify-release.sh will check it, on the same reading of the maintainers' file: a
  # release it would refuse is not made.
  tag_said=$("$release_python" verify/tag_signature.py --maintainers docs/maintainer-keys --tag "$tag" \
    --commit "$commit" 2>&1) ||
    fail "$tag_said; sign the tag with a key listed in docs/maintainer-keys (docs/RELEASING.md, step 3)"
fi

# A stamp proves a time only when its authority is listed: with none listed, asking for one can
# only end in a refused stamp, so that is said before anything is built.
if [[ -n $timestamp ]] && ! grep -q '^-----BEGIN CERTIFICATE-----' docs/time-stamp-authorities.pem; then
  fail "--timestamp $timestamp: docs/time-stamp-authorities.pem lists no time-stamping authority, so no stamp" \
    "would count; list the authority's certificate there first (the file says how), or sign with --no-timestamp"
fi

# The certificate is checked before anything is built: Windows accepts only one made for code
# signing and valid at signing time, and only the project's own certificates may sign.
if [[ -n $signing ]]; then
  if [[ $signing == p12 ]]; then
    if ! certificate=$(openssl pkcs12 -in "$p12" -passin "file:$password_file" -nokeys -clcerts 2>/dev/null ||
      openssl pkcs12 -legacy -in "$p12" -passin "file:$password_file" -nokeys -clcerts 2>/dev/null) ||
      [[ $certificate != *"BEGIN CERTIFICATE"* ]]; then
      fail "The certificate file $p12 cannot be read with the password in $password_file:" \
        "a wrong password, or not a PKCS#12 file holding a key and its certificate. $out is unchanged."
    fi
    about="the certificate in $p12"
  else
    certificate=$(openssl x509 -in "$certificate_file" 2>/dev/null) ||
      fail "$certificate_file holds no PEM certificate"
    engine=$(openssl version -e | sed -n 's/^ENGINESDIR: "\(.*\)"/\1/p')/pkcs11.so
    [[ -f $engine ]] || fail "osslsigncode reaches a token through OpenSSL's PKCS#11 engine $engine:" \
      "install libengine-pkcs11-openssl (scripts/setup.sh --release does)"
    about="the certificate $certificate_file"
  fi
  # Compared with its listed line as UTF-8 text, as verify-release.sh compares the signer.
  own=$("$release_python" verify/signature.py certificate /dev/stdin --signers docs/signer-fingerprints.txt \
    <<<"$certificate") || fail "$about ${own#refused=}"
  fingerprint=$(sed -n 's/^fingerprint=//p' <<<"$own")
  name=$(sed -n 's/^name=//p' <<<"$own")
fi

# Everything is written into a folder beside the output folder, which takes the old one's place
# only at the end: a failed or interrupted run leaves the old release as it was.
mkdir -p "$(dirname "$out")"
work=$(mktemp -d "$out.new.XXXXXX")
cleanup() {
  if [[ -e $work/previous && ! -e $out ]]; then mv "$work/previous" "$out"; fi
  rm -rf "$work"
}
trap cleanup EXIT

toolchain=$(toolchain_record)
source_tree=$work/source
mkdir "$source_tree"
export_commit . "$commit" "$source_tree"
# A clean export of the same commit built by the same toolchain gives the same bytes, so such a
# build is kept and used again: re-running, or signing what was tried unsigned, builds nothing.
kept=build/release/$(printf '%s\n%s\n' "$commit" "$toolchain" | sha256sum | cut -c1-16)
if [[ ! -f $kept/HalvernLauncher.exe ]]; then
  echo "Building the release executable from a clean export of $commit ..." >&2
  build_release_exe "$source_tree" "$work/build.log" || {
    tail -n 25 "$work/build.log" >&2
    fail "the build failed; $out is unchanged"
  }
  mkdir -p build/release
  rm -rf "$kept.new"
  mkdir "$kept.new"
  cp "$source_tree/build/win32/HalvernLauncher.exe" "$kept.new/"
  mv -T "$kept.new" "$kept"
fi
unsigned=$kept/HalvernLauncher.exe

# Entry time of the zip: SOURCE_DATE_EPOCH when set, else the time of the commit. BUILDINFO records
# it, so that verify-release.sh packs the same zip, byte for byte.
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct "$commit")}
[[ $epoch =~ ^[0-9]{1,10}$ ]] || fail "SOURCE_DATE_EPOCH must be seconds since 1970, not $epoch"
{
  echo "# Halvern Launcher release: what it was built from (verify/verify-release.sh reads this)"
  echo "commit $commit"
  echo "tag $tag"
  echo "version $version"
  echo "zip-time $epoch"
  [[ -z $signing ]] || echo "signer $fingerprint  $name"
  echo "toolchain (Debian packages):"
  sed 's/^/  /' <<<"$toolchain"
} >"$work/BUILDINFO"

signature=()
if [[ -n $signing ]]; then
  signed=$work/HalvernLauncher.exe
  if [[ $signing == p12 ]]; then
    sign=(osslsigncode sign -pkcs12 "$p12" -readpass "$password_file")
  else
    sign=(osslsigncode sign -pkcs11engine "$engine" -pkcs11module "$module" -key "$key_uri"
      -certs "$certificate_file" -readpass "$pin_file")
  fi
  sign+=(-h sha256)
  [[ -z $timestamp ]] || sign+=(-ts "$timestamp")
  if ! "${sign[@]}" -in "$unsigned" -out "$signed" >"$work/sign.log" 2>&1; then
    {
      echo "release.sh: signing failed, $out is unchanged; osslsigncode said:"
      sed 's/^/  /' "$work/sign.log"
      if [[ -n $timestamp ]] && grep -qiE "timestamp|curl|connect" "$work/sign.log"; then
        echo "The time-stamping authority $timestamp did not answer as expected."
      elif [[ $signing == token ]]; then
        echo "The key $key_uri could not be used through $module with the PIN in $pin_file."
      fi
    } >&2
    exit 1
  fi

  osslsigncode extract-signature -in "$signed" -out "$work/HalvernLauncher.exe.sig" >"$work/extract.log" 2>&1 ||
    fail "osslsigncode cannot extract the signature again: $(tail -n 3 "$work/extract.log")"
  # What anyone checking the release will do: verify the published signature over the build of the
  # source and attach it there, and take it off the signed executable again. Both must give the
  # other file exactly.
  # A stamp from an authority not listed in docs/time-stamp-authorities.pem is refused here.
  if ! "$release_python" verify/signature.py verify "$work/HalvernLauncher.exe.sig" --built "$unsigned" \
    --signers docs/signer-fingerprints.txt --time-stamp-authorities docs/time-stamp-authorities.pem \
    --attached "$work/attached.exe" --result "$work/signer" >"$work/verify.log" 2>&1; then
    refusal=$(sed -n 's/^REFUSED: //p' "$work/verify.log")
    [[ $refusal != *"stamped by an authority not listed"* ]] ||
      fail "the time stamp from $timestamp is refused, $out is unchanged: $refusal." \
        "Use an authority listed in docs/time-stamp-authorities.pem, or list this one there first (the file says how)"
    fail "the signature just made does not verify, $out is unchanged: $refusal"
  fi
  [[ $(sed -n 's/^fingerprint=//p' "$work/signer") == "$fingerprint" ]] ||
    fail "the signature just made is not by the certificate checked before, $out is unchanged"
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

snapshot_option=()
! $snapshot || snapshot_option=(--snapshot "$commit")
"$release_python" scripts/package.py --exe "$release_exe" --guide "$source_tree/docs/LIESMICH-README.txt" \
  --changelog "$source_tree/docs/CHANGELOG.txt" --buildinfo "$work/BUILDINFO" --version "$version" \
  "${snapshot_option[@]}" --epoch "$epoch" "${signature[@]}" --out "$work/dist" |
  sed "s|^$work/dist|$out|"

if [[ -e $out ]]; then mv "$out" "$work/previous"; fi
mv "$work/dist" "$out"
