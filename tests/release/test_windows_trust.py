"""A second opinion from a Windows API: trust_probe.exe (x86_64, from HV_WIN64_DIR) calls
WinVerifyTrust under Wine on the signed executable that release.sh writes (signed with a throwaway
authority and time-stamped by one on 127.0.0.1). Wine's WinVerifyTrust checks the image's
Authenticode digest and the signature over the signed attributes, but not the chain to a trusted
root, the certificates' validity, the time stamp or nested signatures (docs/RELEASING.md), so only
that is asserted: the genuine signed exe passes, one changed byte of code gives TRUST_E_BAD_DIGEST,
and a changed byte of the signature value is refused."""
import json
import pathlib
import sys
import unittest

import pefile
from asn1crypto import cms

from shared import harness, wine
from tests.release.release_folders import EXE, ROOT, Scratch, release, seeded_clone
from tests.release.signing_fixtures import Authority, Signer, TimeStampAuthority, authorities_listing

SIGNERS = "docs/signer-fingerprints.txt"
AUTHORITIES = "docs/time-stamp-authorities.pem"
PROBE = harness.WIN64_DIR / "trust_probe.exe"
TRUSTED = 0
TRUST_E_BAD_DIGEST = 0x80096010


class SignedByRelease(Scratch):
    """A tagged copy of the checkout with a throwaway signer and time-stamping authority listed, and
    the signed release release.sh makes in it."""

    def __init__(self):
        super().__init__("hv-windows-trust-")
        halvern = Authority(self.tmp, "Halvern")
        self.signer = Signer(halvern)
        clone = seeded_clone(self.tmp / "clone", {
            SIGNERS: (ROOT / SIGNERS).read_text() + self.signer.listing(),
            AUTHORITIES: (ROOT / AUTHORITIES).read_text() + authorities_listing(halvern)})
        with TimeStampAuthority(halvern) as tsa:
            self.release = release(clone, self.tmp / "signed", "--sign", self.signer.p12, "--password-file",
                                   self.signer.password_file, "--timestamp", tsa.url)
        self.signed = (self.release / EXE).read_bytes()

    def variant(self, name: str, change) -> pathlib.Path:
        """The signed executable with CHANGE applied to a copy of its bytes, written as NAME."""
        data = bytearray(self.signed)
        change(data)
        path = self.tmp / name
        path.write_bytes(bytes(data))
        return path


def first_section_data(data: bytes) -> int:
    """The file offset of the first section's raw data (the code)."""
    return pefile.PE(data=bytes(data), fast_load=True).sections[0].PointerToRawData


def signature_value_offset(data: bytes) -> int:
    """The file offset of the middle of the signer info's signature value in the attached
    signature (the certificate table the security directory names)."""
    security = pefile.PE(data=bytes(data), fast_load=True).OPTIONAL_HEADER.DATA_DIRECTORY[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    table, size = security.VirtualAddress, security.Size  # a file offset, for this directory alone
    signature = cms.ContentInfo.load(bytes(data[table + 8:table + size]))  # the padding after it is ignored
    value = signature["content"]["signer_infos"][0]["signature"].native
    return data.index(value, table) + len(value) // 2


setting = None


def setUpModule():
    global setting
    wine.prepare()
    setting = SignedByRelease()


def tearDownModule():
    setting.close()


class WindowsTrust(unittest.TestCase):
    def trust(self, exe: pathlib.Path) -> int:
        if not PROBE.is_file():
            raise AssertionError(f"{PROBE} is missing: build the trust_probe target in {harness.WIN64_DIR}")
        report = exe.with_suffix(".json")
        code = wine.run_windows(PROBE, [wine.windows_path(exe), wine.windows_path(report)], timeout=120)
        self.assertEqual(code, 0, f"trust_probe exited with {code} for {exe}")
        return json.loads(report.read_text(encoding="ascii"))["result"]

    def test_what_wine_checks(self):
        def code_byte(data):
            data[first_section_data(data) + 0x100] ^= 0x01

        def signature_value_byte(data):
            data[signature_value_offset(data)] ^= 0x01

        genuine = setting.variant("genuine.exe", lambda data: None)
        # (case, the exe, whether it must be trusted, the result it must give when that is known)
        cases = [
            ("the signed exe release.sh wrote", genuine, True, TRUSTED),
            ("one changed byte of code", setting.variant("code.exe", code_byte), False, TRUST_E_BAD_DIGEST),
            ("one changed byte of the signature value", setting.variant("value.exe", signature_value_byte), False,
             None),
        ]
        for case, exe, trusted, expected in cases:
            with self.subTest(case=case):
                result = self.trust(exe)
                print(f"\nTRUST | {case} | {result:#010x}", file=sys.stderr, flush=True)
                self.assertEqual(result == TRUSTED, trusted, f"{result:#010x}")
                if expected is not None:
                    self.assertEqual(result, expected, f"{result:#010x}")


if __name__ == "__main__":
    unittest.main()
