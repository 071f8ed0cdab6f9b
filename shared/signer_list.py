"""docs/signer-fingerprints.txt, the project's own signing certificates: one line each, "SHA-256
FINGERPRINT  SHA-1 THUMBPRINT  NAME", the name being the publisher players are told to expect.
Read by the signature's check and by the check of BUILDINFO's signer line; no cryptography needed."""
import pathlib


def listed_entries(signers: pathlib.Path):
    """{FINGERPRINT (upper case, no colons): (thumbprint, name)} from the list, read as UTF-8."""
    entries = {}
    for line in signers.read_text(encoding="utf-8").splitlines():
        fields = line.split(None, 2)
        if len(fields) == 3 and not fields[0].startswith("#"):
            entries[fields[0].replace(":", "").upper()] = (fields[1].lower(), fields[2].strip())
    return entries


def listed_entry(signers: pathlib.Path, fingerprint_: str):
    """(thumbprint, name) the list gives a SHA-256 fingerprint, written with or without colons; None
    when it is not listed."""
    return listed_entries(signers).get(fingerprint_.replace(":", "").upper())
