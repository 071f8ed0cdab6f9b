"""Checks a published release folder against the source, in one process (verify-release.sh starts it):

  bash verify/verify-release.sh [--built EXE] [--snapshot] [--attestations DIR]... [--min-builders N]
                                [--verified-sums FILE] DIR

--verified-sums FILE: once verified, the SHA256SUMS bytes that were read and judged are written to
FILE, so that a builder signs what was verified (attest.sh), not the folder's file read again.

Exit codes: 0 verified; 1 checked and not verified (each failed check is named); 2 could not check:
bad arguments, a folder refused as input before anything was built or run, a commit this
repository lacks, a build that failed.

The steps, in this order:
1. DIR was downloaded, so every byte of it is hostile input. Before anything is built or run it is
   read once (release_input.py): only regular files the release publishes, each under a size bound
   and read whole, once; a zip that holds only what release.sh packs, deflated, at the sizes
   expected, its entries end to end from its first byte; a BUILDINFO of only the lines release.sh
   writes. Everything after is judged and compared from those bytes; nothing is read again by path.
2. BUILDINFO's toolchain against this machine's (shared.toolchain), each differing package named.
3. Only a commit this repository vouches for is built: the ref refs/tags/<tag> (by that full name)
   must name BUILDINFO's commit, and when docs/maintainer-keys lists a key it must hold a tag object
   of that commit and tag with an SSH signature by a listed key (tag_signature.py). A snapshot is
   built only with --snapshot, only when a branch or tag of this repository reaches its commit.
4. When the commit's own docs/signer-fingerprints.txt lists a certificate, an unsigned release of it
   is refused: the commit's releases are signed.
5. The commit exported into a temporary folder and its release executable built there
   (shared.source_build), unless --built EXE gives that build.
6. The detached signature HalvernLauncher.exe.sig must be in the form release.sh writes and verify
   as Windows verifies it (signature.py), by a certificate listed in this checkout's
   docs/signer-fingerprints.txt, the one BUILDINFO's signer line names; attached to the build (an
   unsigned release has none) it must give DIR's HalvernLauncher.exe byte for byte.
7. The zip must be, byte for byte, the one packed here from that executable and the commit's guide
   and changelog at BUILDINFO's entry time, and SHA256SUMS must list every published file with its
   checksum (check_package.py).
8. Every builder's attestation in DIR/attestations or a folder given with --attestations is
   reported (attestations.py); a listed builder who signed another SHA256SUMS fails the check;
   --min-builders N fails below N agreeing listed builders.
Everything printed shows control characters and bytes beyond ASCII as \\xNN: no text from the folder
reaches the terminal raw.
"""
import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile

from shared import ROOT, key_lists, release_format, signer_list, source_build, toolchain
from shared.hostile_files import Refused, escaped

try:
    from verify import attestations, check_package, release_input, signature, tag_signature
except ImportError as missing:  # Debian's python3-asn1crypto or python3-cryptography
    print(f"verify-release.sh: {missing}; install what the check needs: bash scripts/setup.sh --release",
          file=sys.stderr)
    sys.exit(2)

VERIFIED, NOT_VERIFIED, COULD_NOT_CHECK = 0, 1, 2
SIGNERS = pathlib.Path("docs/signer-fingerprints.txt")
MAINTAINERS = pathlib.Path("docs/maintainer-keys")
BUILDERS = pathlib.Path("docs/builder-keys")
PROGRAM = "verify-release.sh"
UNSHOWN = re.compile(rb"[\x00-\x08\x0b-\x1f\x7f-\xff]")


class Escaping:
    """A text stream that writes control characters and every byte beyond ASCII as \\xNN."""

    def __init__(self, binary):
        self.binary = binary

    def write(self, text: str) -> int:
        self.binary.write(UNSHOWN.sub(lambda m: b"\\x%02x" % m.group(0)[0], text.encode("utf-8", "replace")))
        self.binary.flush()
        return len(text)

    def flush(self):
        self.binary.flush()


class Stop(Exception):
    """Ends the check with an exit code, its message already printed."""

    def __init__(self, code: int):
        super().__init__(code)
        self.code = code


def say(text: str):
    print(text, flush=True)


def warn(text: str):
    print(text, file=sys.stderr, flush=True)


def could_not_check(text: str):
    warn(f"{PROGRAM}: {text}")
    raise Stop(COULD_NOT_CHECK)


class Check:
    """One check of one folder, in the repository that is the current folder: what was read, and
    what failed so far."""

    def __init__(self, release: pathlib.Path, built, snapshot_allowed: bool, roots: list, min_builders: int):
        self.release, self.built, self.snapshot_allowed = release, built, snapshot_allowed
        self.roots, self.min_builders = roots, min_builders
        self.failures = 0

    def refused_before_build(self, text=None):
        if text:
            warn(f"{PROGRAM}: {text}")
        warn(f"NOT VERIFIED: {self.release} was refused before anything was built or run.")
        raise Stop(COULD_NOT_CHECK)

    def differs(self, text: str):
        warn(f"DIFFERS: {text}")
        self.failures += 1

    # 1, 2 -------------------------------------------------------------------------------------

    def read_folder(self):
        here = toolchain.record()
        try:
            self.fields = release_input.inspect(self.release)
        except Refused as refusal:
            warn(f"refused: {refusal}")
            self.refused_before_build()
        self.files = self.fields.pop("files")
        self.attested_here = self.fields.pop("attestations")
        self.differing = release_input.toolchain_differences(self.fields["toolchain"], here)
        for name, was, is_ in self.differing:
            warn(f"toolchain differs: {name} {was or '(not recorded)'} in BUILDINFO, {is_ or '(not installed)'} here")
        self.commit, self.tag, self.version = self.fields["commit"], self.fields["tag"], self.fields["version"]
        if subprocess.run(["git", "cat-file", "-e", f"{self.commit}^{{commit}}"], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            could_not_check(f"this repository does not have the release's commit {self.commit}; "
                            "fetch it first (git fetch --tags)")

    # 3 ----------------------------------------------------------------------------------------

    def vouched_for(self):
        """Only a commit this repository vouches for is exported and built: its build runs what its
        CMakeLists.txt holds."""
        commit, tag = self.commit, self.tag
        if tag == "snapshot":
            if not self.snapshot_allowed:
                self.refused_before_build(f"BUILDINFO says snapshot: no tag vouches for commit {commit}. "
                                          "Check a snapshot only on purpose, with --snapshot")
            reached_by = git("for-each-ref", "--contains", commit, "--format=%(refname:short)",
                             "refs/heads", "refs/remotes", "refs/tags").splitlines()[:3]
            if not reached_by:
                self.refused_before_build(f"the snapshot's commit {commit} is on no branch or tag of this "
                                          "repository (a fetched pull request, say), so it is not built")
            warn(f"WARNING: SNAPSHOT: no tag vouches for commit {commit}; it is checked because --snapshot "
                 f"asks, and because {' '.join(reached_by)} reaches it")
            return
        # The tag by its full ref only: a ref refs/$tag or refs/heads/$tag must not stand in for it.
        tag_object = git("show-ref", "--verify", "--hash", f"refs/tags/{tag}", check=False)
        if not tag_object:
            self.refused_before_build(f"this repository has no tag {tag}, which BUILDINFO names; fetch the "
                                      "tags (git fetch --tags)")
        tagged = git("rev-parse", "-q", "--verify", f"{tag_object}^{{commit}}", check=False)
        if tagged != commit:
            self.refused_before_build(f"BUILDINFO: tag {tag} is commit {tagged} here, not {commit}")
        if key_lists.lists_a_key(MAINTAINERS):
            try:
                payload, signed = tag_signature.signed_parts(tag_signature.tag_object(tag), tag, commit)
                good = tag_signature.verify(payload, signed, MAINTAINERS.resolve(), tag)
            except Refused as refusal:
                self.refused_before_build(f"the tag {tag} carries no good signature by a maintainer listed in "
                                          f"docs/maintainer-keys: {refusal}")
            say(f"tag {tag}: {good}")

    # 4 ----------------------------------------------------------------------------------------

    def not_downgraded(self):
        """A commit that lists signers has its releases signed: one published again unsigned (the
        same build, no signature, no signer line) is not taken for it."""
        if self.tag == "snapshot" or release_format.SIGNATURE_NAME in self.files:
            return
        listed = git("show", f"{self.commit}:{SIGNERS}", check=False)
        try:
            signers = signer_list.parse(listed, f"{SIGNERS} of commit {self.commit}")
        except signer_list.Malformed as error:
            could_not_check(str(error))
        if signers:
            warn(f"REFUSED: this commit's releases are signed, this one is not: {SIGNERS} of commit {self.commit} "
                 f"lists {len(signers)} certificate(s), and {self.release} has no {release_format.SIGNATURE_NAME}")
            warn(f"NOT VERIFIED: {self.release} against commit {self.commit}: each failed check is named above.")
            raise Stop(NOT_VERIFIED)

    # 5 ----------------------------------------------------------------------------------------

    def build(self, scratch: pathlib.Path):
        self.source = scratch / "source"
        self.source.mkdir()
        try:
            source_build.export_commit(".", self.commit, self.source)
        except RuntimeError as error:
            could_not_check(str(error))
        self.source_version = source_build.commit_version(".", self.commit)
        if self.version != self.source_version:
            self.differs(f"BUILDINFO: version {self.version}, but commit {self.commit} is version {self.source_version}")
        if self.built is None:
            say(f"Building the release executable of {self.commit} in {self.source} ...")
            log = scratch / "build.log"
            try:
                self.built = source_build.build_release_exe(self.source, log)
            except subprocess.CalledProcessError:
                warn("\n".join(log.read_text(errors="replace").splitlines()[-25:]))
                could_not_check("the build failed")
        return self.built.read_bytes()

    # 6 ----------------------------------------------------------------------------------------

    def expected_exe(self, built: bytes):
        """The executable the folder must hold: the build with the detached signature attached, or
        the build itself for an unsigned release; None when the signature is refused."""
        sig = self.files.get(release_format.SIGNATURE_NAME)
        verified_fingerprint = None
        expected = built
        if sig is not None:
            # Checked as Windows checks a signed executable, and only the project's own certificates
            # count: a refused signature leaves nothing to compare.
            label = release_format.SIGNATURE_NAME
            try:
                expected, verified_fingerprint = signature.verify(label, sig, built, SIGNERS, say=say)
            except Refused as refusal:
                warn(f"REFUSED: {label} {refusal}")
                expected = None
            except (ValueError, TypeError, KeyError) as error:  # a part the form checks let through, unreadable
                warn(f"REFUSED: {label} cannot be read: {escaped(str(error).splitlines()[0])}")
                expected = None
            if expected is None:
                self.failures += 1
            self.what = f"the build of {self.commit} with {label} attached"
        else:
            self.what = f"the build of {self.commit} (the release is unsigned: no {release_format.SIGNATURE_NAME})"
        self.signer_line(sig is not None, verified_fingerprint)
        return expected

    def signer_line(self, signed: bool, verified_fingerprint):
        """BUILDINFO's signer line names the certificate that signed, under the name players are
        told: judged against the list on the names as read, and its fingerprint (one fixed form)
        compared with the one the signature's check found."""
        fingerprint = self.fields.get("signer_fingerprint")
        if fingerprint:
            difference = release_input.signer_difference(self.fields, SIGNERS)
            if not signed:
                self.differs(f"BUILDINFO names the signer {fingerprint}, but there is no {release_format.SIGNATURE_NAME}")
            elif difference:
                self.differs(difference)
            elif verified_fingerprint != fingerprint:
                self.differs(f"BUILDINFO names the signer {fingerprint}, but {release_format.SIGNATURE_NAME} is by "
                             f"{verified_fingerprint or 'no certificate that passed its check'}")
        elif signed:
            self.differs(f"{release_format.SIGNATURE_NAME} is published, but BUILDINFO names no signer")

    def compare_exe(self, expected):
        published = self.files.get(release_format.EXE_NAME)
        if published is None:
            self.differs(f"{release_format.EXE_NAME} is missing from {self.release}")
        elif expected is not None and expected != published:
            self.differs(f"{release_format.EXE_NAME} is not {self.what}; first differing bytes (offset, octal values):")
            warn("\n".join(f"    {line}" for line in differing_bytes(expected, published, 5)))
            if self.differing:
                warn(f"  The toolchain differs from the release's in: {' '.join(n for n, *_ in self.differing)}; "
                     "bytes can differ for that reason alone. Check on a machine with the packages BUILDINFO names.")

    # 7, 8 -------------------------------------------------------------------------------------

    def compare_package(self, expected: bytes):
        snapshot = self.commit if self.tag == "snapshot" else None
        try:
            texts = {release_format.GUIDE_NAME: release_format.guide_bytes(self.source / "docs" / release_format.GUIDE_NAME,
                                                                           self.source_version),
                     release_format.CHANGELOG_NAME: release_format.changelog_bytes(
                         self.source / "docs" / release_format.CHANGELOG_NAME)}
        except (OSError, ValueError) as error:
            could_not_check(f"the commit's guide or changelog cannot be read: {error}")
        problems = check_package.check(self.files, expected, texts,
                                       release_format.zip_name(self.source_version, snapshot),
                                       int(self.fields["zip_time"]))
        for problem in problems:
            warn(f"DIFFERS: {problem}")
        self.failures += bool(problems)

    def builders_word(self):
        """Other builders' word: each attestation found is reported; a listed builder who disagrees
        fails."""
        if self.attested_here is None and not self.roots and not self.min_builders:
            return
        # The release folder's own were read with the folder, once.
        here = self.release / attestations.FOLDER_NAME / self.version
        found = [(here, *each) for each in self.attested_here or []]
        try:
            for root in self.roots:
                if root.exists() or root.is_symlink():
                    found += [(root / self.version, *each) for each in attestations.collect(root, self.version)]
        except Refused as refusal:
            warn(f"refused: attestations: {refusal}")
            self.failures += 1
            return
        except OSError as error:  # a folder on the way that the checking user cannot look into
            warn(f"refused: attestations: {escaped(str(error.filename or ''))} cannot be read "
                 f"({escaped(error.strerror or str(error))})")
            self.failures += 1
            return
        say(f"attestations of {self.version}: {len(found)} found")
        lines, passes = attestations.report(found, self.files[release_format.SUMS_NAME], BUILDERS,
                                            self.min_builders, BUILDERS.name)
        say("\n".join(lines))
        self.failures += not passes

    def run(self) -> int:
        self.read_folder()
        self.vouched_for()
        self.not_downgraded()
        with tempfile.TemporaryDirectory(prefix="hv-verify.") as scratch:
            built = self.build(pathlib.Path(scratch))
            expected = self.expected_exe(built)
            self.compare_exe(expected)
            if expected is not None:
                self.compare_package(expected)
        self.builders_word()
        if self.failures:
            warn(f"NOT VERIFIED: {self.release} against commit {self.commit}: each failed check is named above.")
            return NOT_VERIFIED
        if self.tag == "snapshot":
            say(f"verified, as a SNAPSHOT that no tag vouches for: {self.release} is {self.what}, packed and "
                "summed as published")
        else:
            say(f"verified: {self.release} is {self.what}, packed and summed as published")
        say(f"  sha256 {release_format.sha256(self.files[release_format.EXE_NAME])}  {release_format.EXE_NAME}")
        return VERIFIED


def git(*args, check=True) -> str:
    result = subprocess.run(["git", *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    if check and result.returncode != 0:
        could_not_check(f"git {' '.join(args)} failed")
    return result.stdout.decode("utf-8", "replace").strip() if result.returncode == 0 else ""


def differing_bytes(expected: bytes, published: bytes, most: int) -> list:
    """The first differing bytes as `cmp -l` lists them: offset from 1, then both bytes in octal."""
    lines = []
    for offset, (a, b) in enumerate(zip(expected, published)):
        if a != b:
            lines.append(f"{offset + 1} {a:3o} {b:3o}")
            if len(lines) == most:
                break
    if len(lines) < most and len(expected) != len(published):
        lines.append(f"one file ends after {min(len(expected), len(published))} bytes")
    return lines


def arguments(argv):
    parser = argparse.ArgumentParser(prog=PROGRAM, add_help=False, allow_abbrev=False)
    parser.add_argument("--built", type=pathlib.Path)
    parser.add_argument("--snapshot", action="store_true")
    parser.add_argument("--attestations", type=pathlib.Path, action="append", default=[])
    parser.add_argument("--min-builders")
    parser.add_argument("--verified-sums", type=pathlib.Path)
    parser.add_argument("folder")
    parser.error = lambda message: usage()
    args = parser.parse_args(argv)
    if args.built is not None:
        if not args.built.is_file():
            could_not_check(f"no file {args.built}")
        args.built = args.built.resolve()
    for root in args.attestations:
        if not root.is_dir():
            could_not_check(f"no folder {root}")
    args.attestations = [root.resolve() for root in args.attestations]
    if args.min_builders is None:
        args.min_builders = 0
    elif not re.fullmatch(r"[0-9]{1,3}", args.min_builders):
        could_not_check("--min-builders takes a number of builders")
    else:
        args.min_builders = int(args.min_builders)
    if args.verified_sums is not None:
        args.verified_sums = pathlib.Path(os.path.abspath(args.verified_sums))
    release = pathlib.Path(os.path.abspath(args.folder))
    if not release.is_dir():
        could_not_check(f"no folder {release}")
    return args, pathlib.Path(os.path.realpath(release))


def usage():
    warn(__doc__.split("\n\nThe steps")[0] + "\n\n(verify/verify_release.py says what it checks, step by step.)")
    raise Stop(COULD_NOT_CHECK)


def main(argv) -> int:
    sys.stdout = Escaping(sys.stdout.buffer)
    sys.stderr = Escaping(sys.stderr.buffer)
    try:
        args, release = arguments(argv)
        os.chdir(ROOT)
        # This checkout's own list, against which the signature and BUILDINFO's signer line are
        # judged: one it cannot read leaves nothing to judge them by.
        try:
            signer_list.read(SIGNERS)
        except (OSError, UnicodeDecodeError, signer_list.Malformed) as error:
            could_not_check(f"{SIGNERS} cannot be read: {error}")
        check = Check(release, args.built, args.snapshot, args.attestations, args.min_builders)
        result = check.run()
        if result == VERIFIED and args.verified_sums is not None:
            try:
                args.verified_sums.write_bytes(check.files[release_format.SUMS_NAME])
            except OSError as error:
                could_not_check(f"{args.verified_sums} cannot be written: {escaped(error.strerror or str(error))}")
        return result
    except Stop as stop:
        return stop.code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
