#!/usr/bin/env bash
# Checks a published release folder against the source:
#   bash scripts/verify-release.sh [--built EXE] DIR
# It reads DIR/BUILDINFO, exports the commit named there from this repository into a temporary
# folder and builds the release executable from it. It compares the toolchain recorded there with
# this machine's and names each package that differs, before comparing any byte. The detached
# signature HalvernLauncher.exe.sig must be by a certificate listed in this checkout's
# docs/signer-fingerprints.txt; attached to the build (an unsigned release has none: the build is
# compared as it is) it must give DIR's HalvernLauncher.exe byte for byte. Then the zip must hold
# that executable and the guide and changelog of that commit, and SHA256SUMS must list every
# published file with its checksum. Exit 0 only when all of that holds; otherwise each file that
# differs is named.
# --built EXE takes EXE as the build of that commit instead of building it (for checking several
# folders of one commit with one build).
set -euo pipefail

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
}
fail() {
  echo "verify-release.sh: $*" >&2
  exit 2
}
built=''
while (($#)); do
  case $1 in
    --built)
      (($# >= 2)) || usage
      built=$(realpath -- "$2")
      [[ -f $built ]] || fail "no file $2"
      shift 2
      ;;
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
. scripts/lib/signers.sh
# The published detached signature is the bare PKCS#7 that osslsigncode 2.9 writes; older ones
# write and read it inside the header the executable carries, and refuse the bare form.
ossl_version=$(osslsigncode --version 2>/dev/null | sed -n '1s/^osslsigncode \([0-9.]*\).*/\1/p')
dpkg --compare-versions "${ossl_version:-0}" ge 2.9 ||
  fail "osslsigncode 2.9 or later is needed (found: ${ossl_version:-none}); scripts/setup.sh --release installs it"

[[ -f $release/BUILDINFO ]] || fail "$release has no BUILDINFO, which names the commit to build"
field() { sed -n "s/^$1 //p" "$release/BUILDINFO" | head -n 1; }
commit=$(field commit) tag=$(field tag) version=$(field version)
[[ $commit =~ ^[0-9a-f]{40}$ ]] || fail "$release/BUILDINFO names no commit"
git cat-file -e "$commit^{commit}" 2>/dev/null ||
  fail "this repository does not have the release's commit $commit; fetch it first (git fetch --tags)"

failures=0
differs() {
  echo "DIFFERS: $*" >&2
  failures=$((failures + 1))
}

# The toolchain, package by package, before any byte: a difference here explains one there.
recorded=$(sed -n 's/^  \([^ ]*\) \(.*\)/\1 \2/p' "$release/BUILDINFO")
here=$(toolchain_record)
toolchain_differs=()
while read -r package; do
  was=$(awk -v p="$package" '$1 == p {print $2}' <<<"$recorded")
  is=$(awk -v p="$package" '$1 == p {print $2}' <<<"$here")
  if [[ $was != "$is" ]]; then
    toolchain_differs+=("$package")
    echo "toolchain differs: $package ${was:-(not recorded)} in BUILDINFO, ${is:-(not installed)} here" >&2
  fi
done < <(cut -d' ' -f1 <<<"$recorded"$'\n'"$here" | sed '/^$/d' | sort -u)

if [[ $tag != snapshot ]]; then
  tagged=$(git rev-parse -q --verify "refs/tags/$tag^{commit}" || true)
  if [[ -z $tagged ]]; then
    echo "note: this repository has no tag $tag; the commit is checked as BUILDINFO names it" >&2
  elif [[ $tagged != "$commit" ]]; then
    differs "BUILDINFO: tag $tag is commit $tagged here, not $commit"
  fi
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/hv-verify.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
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
  if ! verify_signature "$release/HalvernLauncher.exe.sig" "$built" docs/signer-fingerprints.txt "$expected"; then
    failures=$((failures + 1))
    rm -f "$expected"
  fi
  what="the build of $commit with HalvernLauncher.exe.sig attached"
else
  what="the build of $commit (the release is unsigned: no HalvernLauncher.exe.sig)"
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
  "$release_python" scripts/check_package.py --release "$release" --exe "$expected" \
    --guide "$source_tree/docs/LIESMICH-README.txt" --changelog "$source_tree/docs/CHANGELOG.txt" \
    --version "$source_version" "${snapshot_option[@]}" || failures=$((failures + 1))
fi

if ((failures)); then
  echo "NOT VERIFIED: $release does not match commit $commit." >&2
  exit 1
fi
echo "verified: $release is $what, packed and summed as published"
echo "  sha256 $(sha256sum <"$published" | cut -d' ' -f1)  HalvernLauncher.exe"
