#!/usr/bin/env bash
# Builds the release executable from the checked-out commit and packs it for players:
#   dist/HalvernLauncher-<version>.zip  HalvernLauncher.exe, the players' guide LIESMICH-README.txt
#                                       and the changelog CHANGELOG.txt
#   dist/HalvernLauncher.exe            the executable as unpacked from the zip
#   dist/HalvernLauncher.exe.sig        when signed: the detached signature, as
#                                       `osslsigncode extract-signature` writes it
#   dist/BUILDINFO                      the commit, its tag, the version, the zip's entry time, the
#                                       signer and the Debian packages that built and packed it
#                                       (shared/release_format.py writes and reads it)
#   dist/SHA256SUMS                     the checksums of all of them, for `sha256sum -c SHA256SUMS`
#
#   bash release/release.sh [--snapshot] [SIGNING (--timestamp URL | --no-timestamp)] [output folder]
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
# in it is written; release/publish.py checks the signature, writes BUILDINFO and packs.
#
# Exit codes: 0 released; 1 refused after checking (a dirty tree, a missing or unsigned tag, no
# signing for a commit whose docs/signer-fingerprints.txt lists a certificate, a certificate not
# listed, not made for code signing or expired, a signature that does not verify);
# 2 could not release (bad arguments, an unreadable key, certificate, password or PIN, a failed
# build or signing).
set -euo pipefail

fail() {  # could not
  echo "release.sh: $*" >&2
  exit 2
}
refuse() {  # checked, and refused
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
# Debian's Python, whose zipfile and zlib BUILDINFO records, runs the release's own programs.
python=(/usr/bin/python3 -m)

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
version=$("${python[@]}" shared.source_build version "$commit")
[[ -n $version ]] || fail "CMakeLists.txt at HEAD names no project version"
tag=v$version
if $snapshot; then
  tag=snapshot
elif [[ $(git rev-parse -q --verify "refs/tags/$tag^{commit}" || true) != "$commit" ]]; then
  refuse "HEAD ($(git log -1 --format='%h %s' HEAD)) does not carry the tag $tag of version $version;" \
    "tag the release commit (git tag -a $tag), or build an untagged commit with --snapshot"
else
  # The tag as verify-release.sh will check it, on the same reading of the maintainers' file: a
  # release it would refuse is not made.
  tag_said=$("${python[@]}" release.publish tag --tag "$tag" --commit "$commit" 2>&1) ||
    refuse "$tag_said; sign the tag with a key listed in docs/maintainer-keys (docs/RELEASING.md, step 3)"
fi

# verify-release.sh refuses an unsigned release of a commit whose signer list names a certificate,
# so such a release is not made.
if [[ -z $signing ]] && ! $snapshot; then
  said=$("${python[@]}" release.publish unsigned 2>&1) || {
    status=$?
    ((status == 1)) || fail "$said"
    refuse "$said; sign it (--sign or --pkcs11-key), or build a snapshot with --snapshot"
  }
fi

# A stamp proves a time only when its authority is listed: with none listed, asking for one can
# only end in a refused stamp, so that is said before anything is built.
if [[ -n $timestamp ]]; then
  listed=$("${python[@]}" release.publish authorities 2>&1) || refuse "--timestamp $timestamp: $listed"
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

if [[ -n $signing ]]; then
  # Compared with its listed line as UTF-8 text, as verify-release.sh compares the signer.
  printf '%s\n' "$certificate" >"$work/certificate.pem"
  own=$("${python[@]}" release.publish certificate "$work/certificate.pem" 2>&1) || refuse "$about $own"
fi

"${python[@]}" shared.toolchain >"$work/toolchain"
toolchain=$(<"$work/toolchain")
source_tree=$work/source
mkdir "$source_tree"
git archive --format=tar "$commit" | tar -xf - -C "$source_tree"
# A clean export of the same commit built by the same toolchain gives the same bytes, so such a
# build is kept and used again: re-running, or signing what was tried unsigned, builds nothing.
kept=build/release/$(printf '%s\n%s\n' "$commit" "$toolchain" | sha256sum | cut -c1-16)
if [[ ! -f $kept/HalvernLauncher.exe ]]; then
  echo "Building the release executable from a clean export of $commit ..." >&2
  (cd "$source_tree" && "${python[@]}" shared.source_build configure build/win32 &&
    cmake --build build/win32 --target HalvernLauncher -j "$(nproc 2>/dev/null || echo 2)") >"$work/build.log" 2>&1 || {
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
    exit 2
  fi

  osslsigncode extract-signature -in "$signed" -out "$work/HalvernLauncher.exe.sig" >"$work/extract.log" 2>&1 ||
    fail "osslsigncode cannot extract the signature again: $(tail -n 3 "$work/extract.log")"
  # Taking the signature off the signed executable must give the build exactly; publish.py checks
  # the other way, as anyone checking the release will: the published signature verified over the
  # build of the source and attached there gives the signed executable.
  osslsigncode remove-signature -in "$signed" -out "$work/removed.exe" >"$work/remove.log" 2>&1 &&
    cmp -s "$work/removed.exe" "$unsigned" ||
    refuse "the signed executable without its signature is not the unsigned build"
  signature=(--signed "$signed" --signature "$work/HalvernLauncher.exe.sig" --certificate "$work/certificate.pem")
  [[ -z $timestamp ]] || signature+=(--timestamp "$timestamp")
fi

snapshot_option=()
! $snapshot || snapshot_option=(--snapshot)
"${python[@]}" release.publish pack --unsigned "$unsigned" "${signature[@]}" --source "$source_tree" \
  --commit "$commit" --tag "$tag" --version "$version" "${snapshot_option[@]}" --epoch "$epoch" \
  --toolchain "$work/toolchain" --out "$work/dist" --shown-as "$out"

if [[ -e $out ]]; then mv "$out" "$work/previous"; fi
mv "$work/dist" "$out"
