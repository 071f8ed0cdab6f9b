"""docs/signer-fingerprints.txt, the project's own signing certificates, read here alone: by the
signature's check, by the check of BUILDINFO's signer line, by release.sh before it signs and by the
packer that lists the signers in the players' guide, so that a list one of them takes, all take.

One line each: the SHA-256 fingerprint (with or without colons), the SHA-1 thumbprint (40 hex
digits), then the publisher name players are told to expect; hex digits in either case. A line whose
first character that is not a blank is "#" is a comment, and blank lines are skipped. Any other line
is malformed, and the whole list with it (Malformed names the line). No cryptography needed.
"""
import dataclasses
import pathlib
import re

FINGERPRINT = re.compile(r"[0-9A-Fa-f]{64}|(?:[0-9A-Fa-f]{2}:){31}[0-9A-Fa-f]{2}")
THUMBPRINT = re.compile(r"[0-9A-Fa-f]{40}")


class Malformed(ValueError):
    """The list holds a line that is neither a comment nor a signer's line."""


@dataclasses.dataclass(frozen=True)
class Signer:
    fingerprint: str  # upper case, without colons
    thumbprint: str   # lower case, as Windows 10 and 11 show it
    name: str


def key(fingerprint: str) -> str:
    """A SHA-256 fingerprint in the one form the list is looked up by."""
    return fingerprint.replace(":", "").upper()


def parse(text: str, shown="the signer list") -> list:
    signers = []
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        fields = line.split(None, 2)
        if len(fields) != 3 or not FINGERPRINT.fullmatch(fields[0]) or not THUMBPRINT.fullmatch(fields[1]):
            raise Malformed(f"{shown}, line {number}: not a SHA-256 fingerprint, a SHA-1 thumbprint (40 hex "
                            "digits) and a name")
        signers.append(Signer(key(fields[0]), fields[1].lower(), fields[2].strip()))
    return signers


def read(signers: pathlib.Path) -> list:
    return parse(signers.read_text(encoding="utf-8"), str(signers))


def listed_entry(signers: pathlib.Path, fingerprint_: str):
    """(thumbprint, name) the list gives a SHA-256 fingerprint, written with or without colons; None
    when it is not listed."""
    found = {signer.fingerprint: (signer.thumbprint, signer.name) for signer in read(signers)}
    return found.get(key(fingerprint_))
