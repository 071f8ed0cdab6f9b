"""verify-release.sh on signatures crafted as a forger would, each in a whole consistent release
folder (the signature, the build with it attached, the zip's entry, SHA256SUMS): made here with
asn1crypto from a genuine release, signed on a SoftHSM2 token and time-stamped by an authority on
127.0.0.1, and from genuine signatures of our listed signer over another build. Each is refused
with a message naming what is wrong, before "verified"; the genuine release and a publisher named
"Müller" verify. The Authenticode digest computed in Python is compared with osslsigncode's on both
builds. `python3 test_signature_forms.py --measure` prints each case's exit code, time, peak
memory and message instead of testing."""
import concurrent.futures
import os
import pathlib
import sys
import unittest

from asn1crypto import cms, core
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

from tests.release.release_folders import (BUILD, EXE, ROOT, SIG, Scratch, measured_verify, publish_signed, release, run, seeded_clone,
                                           verify)
from tests.release.signing_fixtures import Authority, Signer, SoftToken, TimeStampAuthority, listing

from verify import authenticode

SIGNERS = "docs/signer-fingerprints.txt"
BUILDS = {"win32": pathlib.Path(os.environ.get("HV_WIN32_DIR", ROOT / "build" / "win32")) / EXE,
          "win64": pathlib.Path(os.environ.get("HV_WIN64_DIR", ROOT / "build" / "win64")) / EXE}
NESTED_SIGNATURE = "1.3.6.1.4.1.311.2.4.1"
UNKNOWN_ATTRIBUTE = "1.3.6.1.4.1.57264.1.1"
SPC_INDIRECT_DATA = core.ObjectIdentifier("1.3.6.1.4.1.311.2.1.4").dump()
SPC_PE_IMAGE_DATA = core.ObjectIdentifier("1.3.6.1.4.1.311.2.1.15").dump()
SHA256 = core.ObjectIdentifier("2.16.840.1.101.3.4.2.1").dump()
# A text that openssl asn1parse would print as lines of its own listing.
LISTING_LINES = ("\n   45:d=4  hl=2 l=  10 prim:     OBJECT            :1.3.6.1.4.1.311.2.1.4\n"
                 "   59:d=5  hl=2 l= 105 cons:      SEQUENCE          \n")


def der(tag: int, body: bytes) -> bytes:
    """One DER element."""
    if len(body) < 0x80:
        return bytes([tag, len(body)]) + body
    length = len(body).to_bytes((len(body).bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(length)]) + length + body


def element_value(element: bytes) -> bytes:
    """The value of one DER element (an explicitly tagged one: the element inside)."""
    first = element[1]
    return element[2 + (first & 0x7F if first & 0x80 else 0):]


def osslsigncode(*args):
    result = run(["osslsigncode", *args])
    if result.returncode != 0:
        raise AssertionError(f"osslsigncode {args[0]} failed:\n{result.stdout}")
    return result.stdout


class Elements(core.SequenceOf):
    """A SEQUENCE read as its elements, whatever they are."""
    _child_spec = core.Any


class Signature:
    """A detached signature parsed for changing: its signed data and its one signer info."""

    def __init__(self, data: bytes):
        self.info = cms.ContentInfo.load(data)
        self.signed_data = self.info["content"]
        self.signer = self.signed_data["signer_infos"][0]

    def dump(self) -> bytes:
        return self.info.dump()

    def unsigned(self, attributes):
        self.signer["unsigned_attrs"] = cms.CMSAttributes(attributes)
        return self

    def resign(self, key_file: pathlib.Path, content: bytes):
        """CONTENT (an SpcIndirectDataContent, DER) as the signed content, signed with the key: its
        message digest and signature value made anew, without a time stamp."""
        self.signed_data["encap_content_info"] = cms.ContentInfo.load(
            der(0x30, SPC_INDIRECT_DATA + der(0xA0, content)))
        digest = hashes.Hash(hashes.SHA256())
        digest.update(core.Asn1Value.load(content).contents)
        attributes = [attribute if attribute["type"].native != "message_digest" else
                      cms.CMSAttribute({"type": "message_digest", "values": [digest.finalize()]})
                      for attribute in self.signer["signed_attrs"]]
        self.signer["signed_attrs"] = cms.CMSAttributes(attributes)
        key = serialization.load_pem_private_key(key_file.read_bytes(), None)
        encoded = self.signer["signed_attrs"].dump(force=True)
        self.signer["signature"] = key.sign(b"\x31" + encoded[1:], padding.PKCS1v15(), hashes.SHA256())
        self.signer["unsigned_attrs"] = None
        return self


class Forger(Scratch):
    """A tagged copy of this checkout with its own signers listed (a key on a token, "Müller", and one
    that expired), the genuine releases they sign, and the crafted cases."""

    def __init__(self):
        super().__init__("hv-signature-forms-")
        tmp = self.tmp
        self.halvern = Authority(tmp, "Halvern")
        self.token_signer = Signer(self.halvern, label="token", common_name="Halvern Token Signer")
        self.token = SoftToken(tmp, self.token_signer)
        self.mueller = Signer(self.halvern, label="mueller", common_name="Müller Signer")
        self.expired_key, self.expired = self.halvern.issue_expired("expired", "Halvern Expired Signer")
        self.stranger = Signer(Authority(tmp, "Stranger"))
        listed = "".join(s.listing() for s in (self.token_signer, self.mueller))
        listed += listing(self.expired, "Halvern Expired Signer")
        self.clone = seeded_clone(tmp / "clone", {SIGNERS: (ROOT / SIGNERS).read_text() + listed})
        with TimeStampAuthority(self.halvern) as tsa:
            self.genuine = release(self.clone, tmp / "genuine", *self.token.options(), "--timestamp", tsa.url,
                                   env=self.token.environment())
            self.mueller_release = release(self.clone, tmp / "mueller", "--sign", self.mueller.p12,
                                           "--password-file", self.mueller.password_file, "--timestamp", tsa.url)
            other = tmp / "other.exe"
            data = bytearray(BUILD.read_bytes())
            data[5000] ^= 1
            other.write_bytes(bytes(data))
            # Our listed signer's genuine, time-stamped signature over another executable.
            self.other = self.signed("other", other, "-certs", self.token_signer.certificate,
                                     "-key", self.token_signer.key, "-ts", tsa.url)
        self.stranger_signature = self.signed("stranger", BUILD, "-pkcs12", self.stranger.p12,
                                              "-readpass", self.stranger.password_file)
        self.expired_signature = self.signed("expired", BUILD, "-certs", self.expired, "-key", self.expired_key)

    def signed(self, name, exe, *options) -> bytes:
        out = self.tmp / f"{name}-signed.exe"
        osslsigncode("sign", *options, "-h", "sha256", "-in", exe, "-out", out)
        osslsigncode("extract-signature", "-in", out, "-out", out.with_suffix(".sig"))
        return out.with_suffix(".sig").read_bytes()

    def base(self) -> Signature:
        return Signature((self.genuine / SIG).read_bytes())

    def genuine_releases(self):
        """(release, its folder, the listed signer verify-release.sh names, as it prints the name)."""
        return [("signed on a token, time-stamped", self.genuine, "Halvern Token Signer"),
                ("publisher Müller", self.mueller_release, "M\\xfcller Signer")]

    def cases(self):
        """(case, the crafted signature's bytes, verify-release.sh's exit code, the refusal's telling
        text); a signature above the folder's size bound is refused with the folder (exit 2)."""
        genuine, other = self.base(), Signature(self.other)

        def content_in_a_digest_algorithm():
            # The other build's signed content, behind a string that reads like its listing line,
            # in the parameters of the digest algorithm; the real content is the current build's,
            # and the signer info (its signed attributes and time stamp) the other build's.
            hidden = Signature(self.other).signed_data["encap_content_info"]
            parameters = der(0x30, der(0x0C, LISTING_LINES.encode()) + hidden.dump())
            algorithm = der(0x30, SHA256 + parameters)
            forged = self.base()
            forged.signed_data["digest_algorithms"] = cms.DigestAlgorithms.load(der(0x31, algorithm))
            forged.signed_data["signer_infos"] = cms.SignerInfos([other.signer])
            return forged.dump()

        def listing_lines_in_the_signed_content():
            content = element_value(genuine.signed_data["encap_content_info"]["content"].dump())
            digest = Elements.load(content)[1].dump()
            link = der(0xA0, der(0x80, LISTING_LINES.encode()))
            data = der(0x30, SPC_PE_IMAGE_DATA + der(0x30, bytes.fromhex("03020780") + link))
            return self.base().resign(self.token_signer.key, der(0x30, data + digest)).dump()

        def several_signer_infos():
            forged = self.base()
            forged.signed_data["signer_infos"] = cms.SignerInfos([forged.signer, other.signer])
            return forged.dump()

        def nested_signature():
            nested = cms.CMSAttribute({"type": NESTED_SIGNATURE,
                                       "values": [cms.ContentInfo.load(self.stranger_signature)]})
            forged = self.base()
            return forged.unsigned([*forged.signer["unsigned_attrs"], nested]).dump()

        def unknown_unsigned_attribute():
            unknown = cms.CMSAttribute.load(der(0x30, core.ObjectIdentifier(UNKNOWN_ATTRIBUTE).dump()
                                                + der(0x31, der(0x0C, b"ours, truly"))))
            forged = self.base()
            return forged.unsigned([*forged.signer["unsigned_attrs"], unknown]).dump()

        def longer_length():
            data = (self.genuine / SIG).read_bytes()
            assert data[1] == 0x82
            return b"\x30\x84\x00\x00" + data[2:]

        def certificates(count):
            def make():
                forged = self.base()
                carried = list(forged.signed_data["certificates"])
                forged.signed_data["certificates"] = cms.CertificateSet(
                    carried + [carried[0]] * (count - len(carried)))
                return forged.dump()
            return make

        def stamp_over_another_value():
            forged = self.base()
            return forged.unsigned(list(other.signer["unsigned_attrs"])).dump()

        # Refused by the signature's check (exit 1), or already by the folder's bounds (exit 2).
        refused, checked, bounded = "REFUSED: HalvernLauncher.exe.sig ", 1, 2
        return [
            ("content placed where a second reader finds it (another build's, in a digest algorithm)",
             content_in_a_digest_algorithm(), checked,
             refused + "names 1 digest algorithm(s) other than exactly one SHA-256 with NULL parameters"),
            ("strings that print as listing lines (in the signed content)", listing_lines_in_the_signed_content(),
             checked, refused + "has Authenticode content that describes no PE image as the signing writes it"),
            ("several signer infos", several_signer_infos(), checked,
             refused + "has 2 signer infos; a signed executable has one"),
            ("a nested signature by a stranger", nested_signature(), checked,
             refused + "carries a nested signature beside its own"),
            ("an unknown unsigned attribute", unknown_unsigned_attribute(), checked,
             refused + f"carries the unsigned attribute {UNKNOWN_ATTRIBUTE}, which the signing never writes"),
            ("a length longer than DER allows", longer_length(), checked,
             refused + "has a length in a longer form than DER allows at byte 0"),
            ("239 certificates", certificates(239)(), bounded,
             "bytes, more than the 65536 allowed"),
            ("9 certificates", certificates(9)(), checked,
             refused + "carries 9 certificates; between 1 and 8 are accepted"),
            ("an expired listed signer without a time stamp", self.expired_signature, checked,
             refused + "fails: it has no time stamp, and its signer certificate is not valid now (2020-01-01"),
            ("a time stamp over another signature value", stamp_over_another_value(), checked,
             refused + "fails: its time stamp does not stamp this signature's value"),
        ]

    def folder(self, signature: bytes) -> pathlib.Path:
        """A copy of the genuine release with SIGNATURE published: attached to the build, in the zip
        too, and summed."""
        folder = self.copy(self.genuine)
        publish_signed(folder, authenticode.attached(BUILD.read_bytes(), signature), signature)
        return folder


forger = None


def setUpModule():
    global forger
    forger = Forger()


def tearDownModule():
    forger.close()


class CraftedSignatures(unittest.TestCase):
    def test_genuine_releases_verify(self):
        for name, folder, signer in forger.genuine_releases():
            with self.subTest(release=name):
                result = verify(forger.clone, folder)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertIn(f"listed signer: {signer}", result.stdout)
                self.assertRegex(result.stdout, r"time stamp: .* within the signer certificate's validity")
                self.assertIn("verified: ", result.stdout)

    def test_mueller_is_written_into_buildinfo_as_utf8(self):
        self.assertIn("  Müller Signer\n", (forger.mueller_release / "BUILDINFO").read_text(encoding="utf-8"))

    def test_each_crafted_signature_is_refused_before_verified(self):
        cases = forger.cases()
        folders = [forger.folder(signature) for _, signature, _, _ in cases]
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            results = list(pool.map(lambda folder: verify(forger.clone, folder), folders))
        for (name, _, exit_code, message), result in zip(cases, results):
            with self.subTest(case=name):
                self.assertEqual(result.returncode, exit_code, result.stdout)
                self.assertIn(message, " ".join(result.stdout.split()))
                self.assertIn("NOT VERIFIED", result.stdout)
                self.assertNotIn("verified:", result.stdout)
                self.assertNotIn("listed signer:", result.stdout)


class AuthenticodeDigest(unittest.TestCase):
    """The digest computed here against osslsigncode's, as a second opinion, on both builds: signed
    by osslsigncode, whose signature must name the digest computed of the unsigned build, and which
    attached gives the signed file byte for byte."""

    def test_digest_and_attachment_agree_with_osslsigncode(self):
        for name, build in BUILDS.items():
            with self.subTest(build=name):
                signed = forger.tmp / f"{name}-second-opinion.exe"
                osslsigncode("sign", "-pkcs12", forger.stranger.p12, "-readpass", forger.stranger.password_file,
                             "-h", "sha256", "-in", build, "-out", signed)
                said = osslsigncode("verify", "-CAfile", forger.stranger.authority.ca, "-in", signed)
                calculated = [line.split(":")[1].strip() for line in said.splitlines()
                              if line.startswith("Calculated message digest")]
                self.assertEqual(calculated, [authenticode.authenticode_digest(build.read_bytes()).hex().upper()])
                osslsigncode("extract-signature", "-in", signed, "-out", signed.with_suffix(".sig"))
                self.assertEqual(authenticode.attached(build.read_bytes(), signed.with_suffix(".sig").read_bytes()),
                                 signed.read_bytes())

    def test_an_unaligned_image_is_padded_as_osslsigncode_pads_it(self):
        unaligned = forger.tmp / "unaligned.exe"
        unaligned.write_bytes(BUILD.read_bytes() + b"\x01\x02\x03")
        signed = forger.tmp / "unaligned-signed.exe"
        osslsigncode("sign", "-pkcs12", forger.stranger.p12, "-readpass", forger.stranger.password_file,
                     "-h", "sha256", "-in", unaligned, "-out", signed)
        said = osslsigncode("verify", "-CAfile", forger.stranger.authority.ca, "-in", signed)
        self.assertIn(f"Calculated message digest : {authenticode.authenticode_digest(unaligned.read_bytes()).hex().upper()}",
                      said)


def measure():
    """Each genuine release's row and each crafted case's, without testing."""
    global forger
    forger = Forger()
    try:
        rows = [(f"genuine: {name}", folder, f"listed signer: {signer}")
                for name, folder, signer in forger.genuine_releases()]
        rows += [(name, forger.folder(signature), message) for name, signature, _, message in forger.cases()]
        for name, folder, told in rows:
            measured_verify(name, forger.clone, folder, told=told)
    finally:
        forger.close()


if __name__ == "__main__":
    if sys.argv[1:] == ["--measure"]:
        measure()
    else:
        unittest.main()
