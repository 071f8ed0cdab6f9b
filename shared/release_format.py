"""The release's format, written and read here alone: the names of the published files, the zip
packed for players (the executable, the players' guide with the listed signers filled in, and the
changelog, always in that order, with one fixed entry time and fixed permissions, so that the same
inputs give the same zip byte for byte; a snapshot's name says "snapshot" and its commit), the
checksums in the form `sha256sum -c` reads, and BUILDINFO, what a release was built from:

  # Halvern Launcher release: what it was built from (verify/verify-release.sh reads this)
  commit <40 hex digits>
  tag v<version> | snapshot
  version <version>
  zip-time <seconds since 1970>
  signer <SHA-256 FINGERPRINT>  <NAME>          (signed releases only)
  toolchain (Debian packages):
    <package> <version>                         (one line each, see shared.toolchain)

release/publish.py writes it with buildinfo_bytes, the check of a download reads it with
parse_buildinfo: one pass, and every line must be one that buildinfo_bytes writes.
"""
import hashlib
import io
import pathlib
import re
import time
import zipfile

from shared import signer_list
from shared.hostile_files import Refused, escaped

EXE_NAME = "HalvernLauncher.exe"
GUIDE_NAME = "LIESMICH-README.txt"
CHANGELOG_NAME = "CHANGELOG.txt"
BUILDINFO_NAME = "BUILDINFO"
SUMS_NAME = "SHA256SUMS"
SIGNATURE_NAME = EXE_NAME + ".sig"
UTF8_BOM = b"\xef\xbb\xbf"
SIGNERS_NAME = "signer-fingerprints.txt"
SIGNERS_PLACEHOLDER = "@SIGNERS@\n"  # a line of its own in the guide
BUILDINFO_TITLE = "# Halvern Launcher release: what it was built from (verify/verify-release.sh reads this)"

BUILDINFO_HEADING = "toolchain (Debian packages):"
TOOLCHAIN_MOST_LINES = 100
COMMIT = re.compile(r"[0-9a-f]{40}")
VERSION = re.compile(r"[0-9]+(?:\.[0-9]+){0,3}")
FINGERPRINT = re.compile(r"(?:[0-9A-F]{2}:){31}[0-9A-F]{2}")
ZIP_TIME = re.compile(r"[0-9]{1,10}")
ZIP_TIME_LATEST = 4354819199  # the end of 2107, the last year a zip's entry time can hold
PACKAGE_LINE = re.compile(r"  ([a-z0-9][a-z0-9+.-]*|not-from-a-package:/[A-Za-z0-9._+/-]+) ([A-Za-z0-9.+:~-]+)")


def parse_buildinfo(data: bytes) -> dict:
    """BUILDINFO's fields, from one pass over its lines; every line must be one buildinfo_bytes writes."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise Refused(f"BUILDINFO is not UTF-8 text (byte {error.start})") from None
    fields, toolchain = {}, {}
    in_toolchain = False
    for number, line in enumerate(text.removesuffix("\n").split("\n"), 1):
        key, _, value = line.partition(" ")
        if in_toolchain:
            match = PACKAGE_LINE.fullmatch(line)
            if not match:
                raise Refused(f"BUILDINFO line {number} is no toolchain line (\"  package version\")")
            if match.group(1) in toolchain:
                raise Refused(f"BUILDINFO names the package {match.group(1)} twice")
            if len(toolchain) == TOOLCHAIN_MOST_LINES:
                raise Refused(f"BUILDINFO names more than {TOOLCHAIN_MOST_LINES} toolchain packages")
            toolchain[match.group(1)] = match.group(2)
        elif number == 1 and line.startswith("# "):
            continue
        elif line == BUILDINFO_HEADING:
            in_toolchain = True
        elif key in ("commit", "tag", "version", "zip-time", "signer"):
            if key in fields:
                raise Refused(f"BUILDINFO has a second {key} line (line {number})")
            fields[key] = value
        else:
            raise Refused(f"BUILDINFO line {number} is not one that release.sh writes")
    for key in ("commit", "tag", "version", "zip-time"):
        if key not in fields:
            raise Refused(f"BUILDINFO has no {key} line")
    if not in_toolchain:
        raise Refused("BUILDINFO records no toolchain")
    if not COMMIT.fullmatch(fields["commit"]):
        raise Refused(f"BUILDINFO's commit {escaped(fields['commit'])} is not a commit id (40 hex digits)")
    if not VERSION.fullmatch(fields["version"]):
        raise Refused(f"BUILDINFO's version {escaped(fields['version'])} is not a version")
    if fields["tag"] not in ("snapshot", "v" + fields["version"]):
        raise Refused(f"BUILDINFO's tag {escaped(fields['tag'])} is neither v{fields['version']} nor snapshot")
    zip_time = fields.pop("zip-time")
    if not ZIP_TIME.fullmatch(zip_time) or int(zip_time) > ZIP_TIME_LATEST:
        raise Refused(f"BUILDINFO's zip-time {escaped(zip_time)} is not a time a zip can hold "
                      f"(seconds since 1970, up to {ZIP_TIME_LATEST})")
    fields["zip_time"] = zip_time
    if "signer" in fields:
        fingerprint, _, name = fields["signer"].partition("  ")
        if not FINGERPRINT.fullmatch(fingerprint) or not name or not name.isprintable():
            raise Refused("BUILDINFO's signer line is not \"signer FINGERPRINT  NAME\"")
        fields["signer_fingerprint"], fields["signer_name"] = fingerprint, name
        del fields["signer"]
    fields["toolchain"] = toolchain
    return fields



def windows_text(text: str) -> bytes:
    """Text as Windows Notepad opens it right: CR LF line ends, UTF-8 marked by a BOM."""
    return UTF8_BOM + text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def signer_entries(signers: pathlib.Path) -> str:
    """The guide's lines for each certificate listed in the signer list: what Windows' certificate
    dialog shows of it, the publisher name and the SHA-1 thumbprint."""
    entries = [f'      "{signer.name}"\n        {signer.thumbprint}\n' for signer in signer_list.read(signers)]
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


def sums_text(published: dict) -> str:
    """SHA256SUMS over the published files, {name: bytes}, in the order given."""
    return "".join(f"{sha256(data)}  {name}\n" for name, data in published.items())


def buildinfo_bytes(commit: str, tag: str, version: str, zip_time: int, toolchain: dict, signer=None) -> bytes:
    """BUILDINFO; signer: (SHA-256 fingerprint with colons, publisher name) of a signed release."""
    lines = [BUILDINFO_TITLE, f"commit {commit}", f"tag {tag}", f"version {version}", f"zip-time {zip_time}"]
    if signer:
        lines.append(f"signer {signer[0]}  {signer[1]}")
    lines.append(BUILDINFO_HEADING)
    lines += [f"  {package} {version_}" for package, version_ in sorted(toolchain.items())]
    return ("\n".join(lines) + "\n").encode("utf-8")
