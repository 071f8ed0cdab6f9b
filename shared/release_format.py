#!/usr/bin/env python3
"""Packs a built executable for players (called by release.sh).

Writes into the output folder:
  HalvernLauncher-<version>.zip  HalvernLauncher.exe, the players' guide (with the publisher names
                                 and thumbprints of the certificates listed in
                                 signer-fingerprints.txt beside its template) and the changelog, always
                                 in that order, with one fixed entry time and fixed permissions, so
                                 that the same inputs give the same zip byte for byte (a snapshot's
                                 name says "snapshot" and its commit);
  HalvernLauncher.exe            the executable as unpacked from that zip;
  HalvernLauncher.exe.sig        with --signature: the executable's detached Authenticode signature;
  BUILDINFO                      with --buildinfo: what the release was built from;
  SHA256SUMS                     the checksums of all of them, in the form `sha256sum -c` reads.
"""
import argparse
import hashlib
import io
import pathlib
import re
import sys
import time
import zipfile

EXE_NAME = "HalvernLauncher.exe"
GUIDE_NAME = "LIESMICH-README.txt"
CHANGELOG_NAME = "CHANGELOG.txt"
BUILDINFO_NAME = "BUILDINFO"
SUMS_NAME = "SHA256SUMS"
SIGNATURE_NAME = EXE_NAME + ".sig"
UTF8_BOM = b"\xef\xbb\xbf"
SIGNERS_NAME = "signer-fingerprints.txt"
SIGNERS_PLACEHOLDER = "@SIGNERS@\n"  # a line of its own in the guide


def windows_text(text: str) -> bytes:
    """Text as Windows Notepad opens it right: CR LF line ends, UTF-8 marked by a BOM."""
    return UTF8_BOM + text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def signer_entries(signers: pathlib.Path) -> str:
    """The guide's lines for each certificate listed in the signer list: what Windows' certificate
    dialog shows of it, the publisher name and the SHA-1 thumbprint."""
    entries = []
    for number, line in enumerate(signers.read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split(maxsplit=2)
        if len(fields) != 3 or not re.fullmatch(r"[0-9a-f]{40}", fields[1]):
            raise ValueError(f"{signers}, line {number}: not a SHA-256 fingerprint, a SHA-1 thumbprint "
                             "(40 hex digits, lower case) and a name")
        entries.append(f'      "{fields[2]}"\n        {fields[1]}\n')
    return "".join(entries) or "      -\n"


def guide_bytes(template: pathlib.Path, version: str) -> bytes:
    """The guide of a source tree, with the signers listed beside it in that tree filled in."""
    text = template.read_text(encoding="utf-8").replace("@VERSION@", version)
    if SIGNERS_PLACEHOLDER in text:
        text = text.replace(SIGNERS_PLACEHOLDER, signer_entries(template.with_name(SIGNERS_NAME)))
    return windows_text(text)


def changelog_bytes(changelog: pathlib.Path) -> bytes:
    return windows_text(changelog.read_text(encoding="utf-8"))


def zip_name(version: str, snapshot_commit=None) -> str:
    """A snapshot, an untagged commit built for trying, is named so, with its commit."""
    suffix = f"-snapshot-{snapshot_commit[:12]}" if snapshot_commit else ""
    return f"HalvernLauncher-{version}{suffix}.zip"


def zip_bytes(entries, epoch: int) -> bytes:
    """entries: (name, data) pairs, packed in the given order."""
    # A zip stores local wall-clock time at two-second steps; UTC keeps it free of the packer's zone.
    date_time = time.gmtime(max(epoch, 315532800))[:6]  # not before 1980, the format's first year
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time)
            info.create_system = 3  # Unix, whichever system packs it, so the mode below is read
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data, compresslevel=9)
    return buffer.getvalue()


def sha256(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", type=pathlib.Path, required=True)
    parser.add_argument("--guide", type=pathlib.Path, required=True, help="template of the guide")
    parser.add_argument("--changelog", type=pathlib.Path, required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--snapshot", metavar="COMMIT", help="the commit of a snapshot")
    parser.add_argument("--buildinfo", type=pathlib.Path, help="published beside the release")
    parser.add_argument("--epoch", type=int, required=True, help="entry time, seconds since 1970")
    parser.add_argument("--signature", type=pathlib.Path,
                        help="detached signature of the (signed) executable, published beside it")
    parser.add_argument("--out", type=pathlib.Path, required=True)
    args = parser.parse_args()

    exe = args.exe.read_bytes()
    try:
        guide = guide_bytes(args.guide, args.version)
    except (OSError, ValueError) as error:
        print(f"the guide cannot be filled in: {error}", file=sys.stderr)
        return 1
    package = zip_bytes([(EXE_NAME, exe), (GUIDE_NAME, guide),
                         (CHANGELOG_NAME, changelog_bytes(args.changelog))], args.epoch)
    # The published executable is the one a player unpacks, so its checksum is taken from there.
    with zipfile.ZipFile(io.BytesIO(package)) as archive:
        unpacked = archive.read(EXE_NAME)
    if unpacked != exe:
        print(f"{EXE_NAME} unpacked from the zip differs from {args.exe}", file=sys.stderr)
        return 1

    published = {zip_name(args.version, args.snapshot): package, EXE_NAME: unpacked}
    if args.signature:
        published[SIGNATURE_NAME] = args.signature.read_bytes()
    if args.buildinfo:
        published[BUILDINFO_NAME] = args.buildinfo.read_bytes()
    args.out.mkdir(parents=True, exist_ok=True)
    for name, data in published.items():
        (args.out / name).write_bytes(data)
    sums = "".join(f"{sha256(data)}  {name}\n" for name, data in published.items())
    (args.out / SUMS_NAME).write_text(sums, encoding="ascii", newline="\n")
    for name in (*published, SUMS_NAME):
        print(args.out / name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
