#!/usr/bin/env bash
# Checks a published release folder against the source:
#   bash verify/verify-release.sh [--built EXE] [--snapshot] [--attestations DIR]... [--min-builders N] DIR
# DIR was downloaded, so every byte of it is hostile input. Before anything is built or run, the
# folder is read (verify/release_input.py): only regular files the release publishes, each under a
# size bound; a zip that holds only what release.sh packs, deflated, at the sizes expected, its
# entries end to end from its first byte (nothing in front, between or after them); a BUILDINFO of
# only the lines release.sh writes. Only a commit that a tag of this repository names is built: the
# ref refs/tags/<tag> (by that full name: no other ref of the same short name) must name
# BUILDINFO's commit, and when docs/maintainer-keys lists a key, it must hold a tag object of that
# commit and tag name with an SSH signature by a listed key, verified with ssh-keygen
# (verify/tag_signature.py; no OpenPGP keyring is consulted). A snapshot is built only with
# --snapshot, only when a branch or tag of this repository reaches its commit, and no tag vouches
# for it.
# Then it exports that commit into a temporary folder and builds the release executable from it. It
# compares the toolchain recorded in BUILDINFO with this machine's and names each package that
# differs, before comparing any byte. The detached signature HalvernLauncher.exe.sig must be in the
# form release.sh writes and verify as Windows verifies it (verify/signature.py, on one strict DER
# parse), by a certificate listed in this checkout's docs/signer-fingerprints.txt, the one
# BUILDINFO's signer line names; attached to the build (an unsigned release has none: the build is
# compared as it is) it must give DIR's HalvernLauncher.exe byte for byte. Then the zip must be,
# byte for byte, the one packed here from that executable and the guide and changelog of that
# commit at the entry time BUILDINFO records, and SHA256SUMS must list every published file with
# its checksum. Every builder's attestation found in DIR/attestations or a folder given with
# --attestations (each holding <version>/<builder>/, as verify/attest.sh writes it) is reported: a
# builder listed in docs/builder-keys who signed another SHA256SUMS fails the check, a key not
# listed, or listed for another namespace only, is named and not counted; --min-builders N fails
# below N agreeing listed builders. Exit 0 only when all of that holds; otherwise each file that
# differs is named (exit 1), or the folder is refused before anything is built (exit 2).
# --built EXE takes EXE as the build of that commit instead of building it (for checking several
# folders of one commit with one build).
# Everything printed passes a filter that shows control characters and non-ASCII bytes as \xNN:
# no text from the folder reaches the terminal raw.
set -euo pipefail

if [[ ${HV_VERIFY_FILTERED:-} != 1 ]]; then
  escape_controls() { perl -pe 'BEGIN { $| = 1 } s/([\x00-\x08\x0b-\x1f\x7f-\xff])/sprintf("\\x%02x", ord $1)/ge'; }
  { HV_VERIFY_FILTERED=1 "$BASH" "$0" "$@" 2>&1 1>&3 3>&- | escape_controls >&2; } 3>&1 | escape_controls
  exit "${PIPESTATUS[0]}"
fi
unset HV_VERIFY_FILTERED

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
}
fail() {
  echo "verify-release.sh: $*" >&2
  exit 2
}
refused_before_build() {
  echo "NOT VERIFIED: $release was refused before anything was built or run." >&2
  exit 2
}
refuse() {
  echo "verify-release.sh: $*" >&2
  refused_before_build
}
built='' snapshot_allowed=false min_builders=0 attestation_roots=()
while (($#)); do
  case $1 in
    --built | --attestations | --min-builders)
      (($# >= 2)) || usage
      case $1 in
        --built)
          built=$(realpath -- "$2")
          [[ -f $built ]] || fail "no file $2"
          ;;
        --attestations)
          [[ -d $2 ]] || fail "no folder $2"
          attestation_roots+=("$(realpath -- "$2")")
          ;;
        --min-builders)
          [[ $2 =~ ^[0-9]{1,3}$ ]] || fail "--min-builders takes a number of builders"
          min_builders=$((10#$2))
          ;;
      esac
      shift 2
      ;;
    --snapshot) snapshot_allowed=true; shift ;;
    -*) usage ;;
    *) break ;;
  esac
done
(($# == 1)) || usage
release=$(realpath -m -- "$1")
[[ -d $release ]] || fail "no folder $release"
cd "$(dirname "$0")/.."

scripts/setup.sh --release >/dev/null
. scripts/lib/toolchain.sh
. scripts/lib/build-commit.sh

scratch=$(mktemp -d "${TMPDIR:-/tmp}/hv-verify.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The folder as a whole, and BUILDINFO's toolchain against this machine's, package by package,
# before any byte: a difference there explains one in the bytes.
toolchain_record >"$scratch/toolchain"
declare -A info=()
inspection=$("$release_python" verify/release_input.py --toolchain "$scratch/toolchain" \
  --signers docs/signer-fingerprints.txt "$release") ||
  refused_before_build
while IFS='=' read -r key value; do info[$key]=$value; done <<<"$inspection"
commit=${info[commit]} tag=${info[tag]} version=${info[version]}
read -r -a toolchain_differs <<<"${info[toolchain_differs]}"
git cat-file -e "$commit^{commit}" 2>/dev/null ||
  fail "this repository does not have the release's commit $commit; fetch it first (git fetch --tags)"

# Only a commit this repository vouches for is exported and built: its build runs what its
# CMakeLists.txt holds.
if [[ $tag == snapshot ]]; then
  $snapshot_allowed ||
    refuse "BUILDINFO says snapshot: no tag vouches for commit $commit." \
      "Check a snapshot only on purpose, with --snapshot"
  reached_by=$(git for-each-ref --contains "$commit" --format='%(refname:short)' refs/heads refs/remotes refs/tags |
    sed -n '1,3p')
  [[ -n $reached_by ]] ||
    refuse "the snapshot's commit $commit is on no branch or tag of this repository" \
      "(a fetched pull request, say), so it is not built"
  echo "WARNING: SNAPSHOT: no tag vouches for commit $commit; it is checked because --snapshot asks, and" \
    "because $(tr '\n' ' ' <<<"$reached_by")reaches it" >&2
else
  # The tag by its full ref only: a ref refs/$tag or refs/heads/$tag must not stand in for it.
  tag_object=$(git show-ref --verify --hash "refs/tags/$tag" 2>/dev/null) ||
    refuse "this repository has no tag $tag, which BUILDINFO names; fetch the tags (git fetch --tags)"
  tagged=$(git rev-parse -q --verify "$tag_object^{commit}" || true)
  [[ $tagged == "$commit" ]] || refuse "BUILDINFO: tag $tag is commit $tagged here, not $commit"
  # A key is listed as ssh-keygen reads the file: any line but a blank one or a comment, indented
  # or not (an indented key must not switch the check off).
  if grep -q '^[[:blank:]]*[^#[:blank:]]' docs/maintainer-keys; then
    tag_said=$("$release_python" verify/tag_signature.py --maintainers docs/maintainer-keys --tag "$tag" \
      --commit "$commit" 2>&1) ||
      refuse "the tag $tag carries no good signature by a maintainer listed in docs/maintainer-keys: $tag_said"
    echo "$tag_said"
  fi
fi

failures=0
differs() {
  echo "DIFFERS: $*" >&2
  failures=$((failures + 1))
}

source_tree=$scratch/source
mkdir "$source_tree"
export_commit . "$commit" "$source_tree"
source_version=$(commit_version . "$commit")
[[ $version == "$source_version" ]] || differs "BUILDINFO: version $version, but commit $commit is version $source_version"
if [[ -z $built ]]; then
  echo "Building the release executable of $commit in $source_tree ..."
  build_release_exe "$source_tree" "$scratch/build.log" || {
    tail -n 25 "$scratch/build.log" >&2
    fail "the build failed"
  }
  built=$source_tree/build/win32/HalvernLauncher.exe
fi

published=$release/HalvernLauncher.exe
expected=$built
if [[ -f $release/HalvernLauncher.exe.sig ]]; then
  # Checked as Windows checks a signed executable, and only the project's own certificates count:
  # a refused signature leaves nothing to compare.
  expected=$scratch/attached.exe
  if ! "$release_python" verify/signature.py verify "$release/HalvernLauncher.exe.sig" --built "$built" \
    --signers docs/signer-fingerprints.txt --attached "$expected" --result "$scratch/signer"; then
    failures=$((failures + 1))
    rm -f "$expected"
  fi
  what="the build of $commit with HalvernLauncher.exe.sig attached"
else
  what="the build of $commit (the release is unsigned: no HalvernLauncher.exe.sig)"
fi
# BUILDINFO's signer line names the certificate that signed, under the name players are told: the
# folder's reader judged it against the list, and the fingerprints (one fixed form) are compared
# here with the signature's check.
verified_fingerprint=''
[[ ! -f $scratch/signer ]] || verified_fingerprint=$(sed -n 's/^fingerprint=//p' "$scratch/signer")
signer_fingerprint=${info[signer_fingerprint]:-}
if [[ -n $signer_fingerprint ]]; then
  if [[ ! -f $release/HalvernLauncher.exe.sig ]]; then
    differs "BUILDINFO names the signer $signer_fingerprint, but there is no HalvernLauncher.exe.sig"
  elif [[ -n ${info[signer_differs]} ]]; then
    differs "${info[signer_differs]}"
  elif [[ $verified_fingerprint != "$signer_fingerprint" ]]; then
    differs "BUILDINFO names the signer $signer_fingerprint, but HalvernLauncher.exe.sig is by" \
      "${verified_fingerprint:-no certificate that passed its check}"
  fi
elif [[ -f $release/HalvernLauncher.exe.sig ]]; then
  differs "HalvernLauncher.exe.sig is published, but BUILDINFO names no signer"
fi
if [[ ! -f $published ]]; then
  differs "HalvernLauncher.exe is missing from $release"
elif [[ -f $expected ]] && ! cmp -s "$expected" "$published"; then
  differs "HalvernLauncher.exe is not $what; first differing bytes (offset, octal values):"
  cmp -l "$expected" "$published" 2>/dev/null | head -n 5 | sed 's/^/    /' >&2 || true
  if ((${#toolchain_differs[@]})); then
    echo "  The toolchain differs from the release's in: ${toolchain_differs[*]}; bytes can differ" \
      "for that reason alone. Check on a machine with the packages BUILDINFO names." >&2
  fi
fi

if [[ -f $expected ]]; then
  snapshot_option=()
  [[ $tag != snapshot ]] || snapshot_option=(--snapshot "$commit")
  "$release_python" verify/check_package.py --release "$release" --exe "$expected" \
    --guide "$source_tree/docs/LIESMICH-README.txt" --changelog "$source_tree/docs/CHANGELOG.txt" \
    --version "$source_version" "${snapshot_option[@]}" --zip-time "${info[zip_time]}" || failures=$((failures + 1))
fi

# Other builders' word: each attestation found is reported; a listed builder who disagrees fails.
[[ ! -d $release/attestations ]] || attestation_roots=("$release/attestations" "${attestation_roots[@]}")
if ((${#attestation_roots[@]} || min_builders)); then
  "$release_python" verify/attestations.py --sums "$release/SHA256SUMS" --version "$version" \
    --builders docs/builder-keys --min-builders "$min_builders" "${attestation_roots[@]}" || failures=$((failures + 1))
fi

if ((failures)); then
  echo "NOT VERIFIED: $release against commit $commit: each failed check is named above." >&2
  exit 1
fi
if [[ $tag == snapshot ]]; then
  echo "verified, as a SNAPSHOT that no tag vouches for: $release is $what, packed and summed as published"
else
  echo "verified: $release is $what, packed and summed as published"
fi
echo "  sha256 $(sha256sum <"$published" | cut -d' ' -f1)  HalvernLauncher.exe"
