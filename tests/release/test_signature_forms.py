"""verify-release.sh on signatures crafted as a forger would, each in a whole consistent release
folder (the signature, the build with it attached, the zip's entry, SHA256SUMS): made here with
asn1crypto from a genuine release, signed on a SoftHSM2 token and time-stamped by an authority on
127.0.0.1, and from genuine signatures of our listed signer over another build. Each is refused
with a message naming what is wrong, before "verified"; the genuine release and a publisher named
"Müller" verify. One byte changed in each DER element of the genuine time-stamped signature, in
turn, is refused every time (checked in process, with a count by part of the signature). The
Authenticode digest computed in Python is compared with osslsigncode's on both builds.
`/usr/bin/python3 -m tests.release.test_signature_forms --measure`, from the root, prints each case's
exit code, time, peak memory and message instead of testing."""
import collections
import concurrent.futures
import datetime
import os
import pathlib
import sys
import unittest

from asn1crypto import cms, core, keys, x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

from shared.hostile_files import Refused
from tests.release.release_folders import (BUILD, EXE, ROOT, SIG, Scratch, measured_verify, publish_signed, release, run,
                                           seeded_clone, verify)
from tests.release.signing_fixtures import Authority, Signer, SoftToken, TimeStampAuthority, authorities_listing, listing
from verify import authenticode, signature
from verify.time_stamp import listed_authorities

SIGNERS = "docs/signer-fingerprints.txt"
AUTHORITIES = "docs/time-stamp-authorities.pem"
NOT_LISTED = "is stamped by an authority not listed in docs/time-stamp-authorities.pem"
BUILDS = {"win32": pathlib.Path(os.environ.get("HV_WIN32_DIR", ROOT / "build" / "win32")) / EXE,
          "win64": pathlib.Path(os.environ.get("HV_WIN64_DIR", ROOT / "build" / "win64")) / EXE}
NESTED_SIGNATURE = "1.3.6.1.4.1.311.2.4.1"
UNKNOWN_ATTRIBUTE = "1.3.6.1.4.1.57264.1.1"
SPC_INDIRECT_DATA = core.ObjectIdentifier("1.3.6.1.4.1.311.2.1.4").dump()
SPC_PE_IMAGE_DATA = core.ObjectIdentifier("1.3.6.1.4.1.311.2.1.15").dump()
SHA256 = core.ObjectIdentifier("2.16.840.1.101.3.4.2.1").dump()
SHA256_NULL = bytes.fromhex("300d06096086480165030402010500")
TIME_STAMP_TOKEN = core.ObjectIdentifier("1.3.6.1.4.1.311.3.3.1").dump()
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


def algorithm(dotted: str, parameters: bytes) -> bytes:
    """An algorithm identifier (DER) of that identifier with those parameters, as they are."""
    return der(0x30, core.ObjectIdentifier(dotted).dump() + parameters)


def time_stamp_attribute(token: bytes) -> cms.CMSAttribute:
    """The unsigned attribute that carries an RFC 3161 token in an Authenticode signature."""
    return cms.CMSAttribute.load(der(0x30, TIME_STAMP_TOKEN + der(0x31, token)))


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
        # A forger's own time-stamping authority, which no list names.
        self.forger_tsa = TimeStampAuthority(Authority(tmp, "Forger"))
        listed = "".join(s.listing() for s in (self.token_signer, self.mueller))
        listed += listing(self.expired, "Halvern Expired Signer")
        authorities = (ROOT / AUTHORITIES).read_text() + authorities_listing(self.halvern)
        self.clone = seeded_clone(tmp / "clone", {SIGNERS: (ROOT / SIGNERS).read_text() + listed,
                                                  AUTHORITIES: authorities})
        self.authorities = listed_authorities(self.clone / AUTHORITIES)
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
        # The expired listed signer, stamped in 2020 by the forger's authority (osslsigncode's own
        # authority with the forger's certificate and key).
        forger_folder = self.forger_tsa.folder
        self.expired_forged_stamp = self.signed(
            "expired-stamped", BUILD, "-certs", self.expired, "-key", self.expired_key,
            "-TSA-certs", forger_folder / "tsa.pem", "-TSA-key", forger_folder / "tsa.key",
            "-TSA-time", int(datetime.datetime(2020, 6, 1, tzinfo=datetime.timezone.utc).timestamp()))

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

        # --- the time stamp's authority, the signer info's algorithm, the carried certificates, the
        # token's form, and input no library can read -------------------------------------------

        def self_minted_stamp():
            # No key needed: the forger's own authority stamps the genuine signature's value.
            forged = self.base()
            token = self.forger_tsa.stamp(forged.signer["signature"].native, self.scratch_folder())
            return forged.unsigned([time_stamp_attribute(token)]).dump()

        def signature_algorithm(encoded):
            def make():
                forged = self.base()
                forged.signer["signature_algorithm"] = cms.SignedDigestAlgorithm.load(encoded)
                return forged.dump()
            return make

        def carried_authority(change):
            def make():
                forged = Signature((self.mueller_release / SIG).read_bytes())
                carried = list(forged.signed_data["certificates"])
                index = next(i for i, c in enumerate(carried) if c.chosen.subject == c.chosen.issuer)
                carried[index] = cms.CertificateChoices.load(change(carried[index].chosen.dump()))
                forged.signed_data["certificates"] = cms.CertificateSet(carried)
                return forged.dump()
            return make

        def with_other_bytes(certificate: bytes) -> bytes:
            # 50 KB in an extension of the authority's certificate, its signature left as it was.
            parsed = x509.Certificate.load(certificate)
            extensions = list(parsed["tbs_certificate"]["extensions"])
            extensions.append(x509.Extension({"extn_id": "1.3.6.1.4.1.57264.1.2", "critical": False,
                                              "extn_value": core.OctetString(b"x" * 50_000).dump()}))
            parsed["tbs_certificate"]["extensions"] = x509.Extensions(extensions)
            return parsed.dump(force=True)

        def broken_signature(certificate: bytes) -> bytes:
            data = bytearray(certificate)
            data[-10] ^= 1  # in the signature value, the certificate's last element
            return bytes(data)

        def unsupported_curve(certificate: bytes) -> bytes:
            # The key of the authority's certificate replaced by one on a curve no library here takes.
            parsed = x509.Certificate.load(certificate)
            parsed["tbs_certificate"]["subject_public_key_info"] = keys.PublicKeyInfo({
                "algorithm": {"algorithm": "ec", "parameters": keys.ECDomainParameters(
                    name="named", value="1.3.132.0.6")},
                "public_key": b"\x04" + bytes(28)})
            return parsed.dump(force=True)

        def extra_certificate():
            forged = self.base()
            stranger = Signature(self.stranger_signature).signed_data["certificates"]
            forged.signed_data["certificates"] = cms.CertificateSet([*forged.signed_data["certificates"], stranger[0]])
            return forged.dump()

        def token(change):
            def make():
                data = (self.genuine / SIG).read_bytes()
                at, header, length = next((at, header, length) for at, header, length, _, path in elements(data)
                                          if path == TOKEN_PATH)
                return replaced_element(data, TOKEN_PATH,
                                        change(cms.ContentInfo.load(data[at:at + header + length])))
            return make

        def token_unsigned_attribute(stamp):
            nested = cms.CMSAttribute({"type": NESTED_SIGNATURE,
                                       "values": [cms.ContentInfo.load(self.stranger_signature)]})
            stamp["content"]["signer_infos"][0]["unsigned_attrs"] = cms.CMSAttributes([nested])
            return stamp.dump(force=True)

        def token_field(index, element):
            def change(stamp):
                # The token's signed data rebuilt element by element, ELEMENT put at INDEX.
                inner = element_value(element_value(stamp["content"].dump()))
                children = [inner[at:at + header + length] for at, header, length, _, path in elements(inner)
                             if len(path) == 1]
                children.insert(index, element) if index == 4 else children.__setitem__(index, element)
                return der(0x30, stamp["content_type"].dump() + der(0xA0, der(0x30, b"".join(children))))
            return change

        def token_extra_certificate(stamp):
            stranger = Signature(self.stranger_signature).signed_data["certificates"][0]
            stamp["content"]["certificates"] = cms.CertificateSet([*stamp["content"]["certificates"], stranger])
            return stamp.dump(force=True)

        revocation = der(0xA1, der(0xA1, core.ObjectIdentifier("1.3.6.1.4.1.57264.1.3").dump()
                                   + der(0x04, b"r" * 20_000)))
        digest_algorithms = der(0x31, SHA256_NULL + algorithm("1.3.6.1.4.1.57264.1.5", der(0x04, b"anything at all")))

        def replaced(old: bytes, new: bytes):
            def make():
                data = (self.genuine / SIG).read_bytes()
                at = data.rindex(old)  # the last: inside the signer info, after the certificates
                return data[:at] + new + data[at + len(old):]
            return make

        def certificate_version(version: int):
            def make():
                # The signer's certificate of version 121: "[0] { INTEGER 2 }" becomes 121.
                data = bytearray((self.genuine / SIG).read_bytes())
                at = data.index(bytes.fromhex("a003020102"))
                data[at + 4] = version
                return bytes(data)
            return make

        # Refused by the signature's check (exit 1), or already by the folder's bounds (exit 2).
        refused, checked, bounded = "REFUSED: HalvernLauncher.exe.sig ", 1, 2
        rsa_form = "is not the one the signing writes for its RSA key and SHA256 digest (rsaEncryption with NULL parameters)"
        chain = "fails: it carries the chain of its signer up to subject=CN = Halvern Test CA"
        more = [
            ("an expired listed signer, stamped in 2020 by the forger's own authority", self.expired_forged_stamp,
             checked, refused + "fails: its time stamp " + NOT_LISTED),
            ("a self-minted stamp added to a genuine signature", self_minted_stamp(), checked,
             refused + "fails: its time stamp " + NOT_LISTED),
            *[(f"signer info's signature algorithm {name}", signature_algorithm(algorithm(dotted, parameters))(),
               checked, refused + f"fails: its signer info's signature algorithm ({dotted}, as written) " + rsa_form)
              for name, dotted, parameters in (
                ("MD5 with RSA", "1.2.840.113549.1.1.4", der(0x05, b"")),
                ("ECDSA with SHA-256", "1.2.840.10045.4.3.2", b""),
                ("DSA with SHA-256", "2.16.840.1.101.3.4.3.2", b""),
                ("RSA-PSS", "1.2.840.113549.1.1.10", der(0x30, b"")),
                ("unknown, its parameters carrying anything", "1.3.6.1.4.1.57264.1.4",
                 der(0x30, der(0x0C, b"anything at all") + der(0x04, bytes(300)))))],
            ("the carried authority's certificate given 50 KB of other bytes", carried_authority(with_other_bytes)(),
             checked, refused + chain, self.mueller_release),
            ("the carried authority's certificate with a broken signature", carried_authority(broken_signature)(),
             checked, refused + chain, self.mueller_release),
            ("a certificate carried beside the signer's chain", extra_certificate(), checked,
             refused + "fails: it carries a certificate that is not on its signer's chain: subject=CN = Stranger Test"),
            ("the token's signer info with a stranger's nested signature as unsigned attribute",
             token(token_unsigned_attribute)(), checked,
             refused + "fails: its time stamp carries unsigned attributes (1.3.6.1.4.1.311.2.4.1)"),
            ("20 KB in the token's revocation field", token(token_field(4, revocation))(), checked,
             refused + "fails: its time stamp carries revocation data"),
            ("an extra digest algorithm with other parameters in the token", token(token_field(1, digest_algorithms))(),
             checked, refused + "fails: its time stamp names 2 digest algorithm(s)"),
            ("a certificate in the token beside the path to its authority", token(token_extra_certificate)(), checked,
             refused + "fails: its time stamp carries a certificate that is not on the path to its listed authority"),
            ("a REAL where the signer info's digest algorithm has NULL", replaced(SHA256_NULL, SHA256_NULL[:-2] + b"\x09\x00")(),
             checked, refused + "has an element of a type never written here (tag 0x09)"),
            ("an ObjectDescriptor there", replaced(SHA256_NULL, SHA256_NULL[:-2] + b"\x07\x00")(), checked,
             refused + "has an element of a type never written here (tag 0x07)"),
            ("an empty BIT STRING there", replaced(SHA256_NULL, SHA256_NULL[:-2] + b"\x03\x00")(), checked,
             refused + "has a BIT STRING without a valid count of unused bits"),
            ("the signer's certificate of version 121", certificate_version(121)(), checked,
             refused + "cannot be"),
            ("the carried authority's key on a curve no library here takes", carried_authority(unsupported_curve)(),
             checked, refused + "cannot be checked: the certificate subject=CN = Halvern Test CA", self.mueller_release),
        ]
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
            *more,
        ]

    def scratch_folder(self) -> pathlib.Path:
        import tempfile
        return pathlib.Path(tempfile.mkdtemp(prefix="stamp-", dir=self.tmp))

    def folder(self, signature: bytes, original=None) -> pathlib.Path:
        """A copy of the genuine release (or ORIGINAL) with SIGNATURE published: attached to the
        build, in the zip too, and summed."""
        folder = self.copy(original or self.genuine)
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
        folders = [forger.folder(signature, *original) for _, signature, _, _, *original in cases]
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            results = list(pool.map(lambda folder: verify(forger.clone, folder), folders))
        for (name, _, exit_code, message, *_), result in zip(cases, results):
            with self.subTest(case=name):
                self.assertEqual(result.returncode, exit_code, result.stdout)
                self.assertIn(message, " ".join(result.stdout.split()))
                self.assertIn("NOT VERIFIED", result.stdout)
                self.assertNotIn("verified:", result.stdout)
                self.assertNotIn("listed signer:", result.stdout)


def element_at(data: bytes, position: int):
    """(tag, header length, value length) of the DER element at POSITION."""
    tag, first = data[position], data[position + 1]
    header, length = 2, first
    if first & 0x80:
        header += first & 0x7F
        length = int.from_bytes(data[position + 2:position + header], "big")
    return tag, header, length


def holds_one_sequence(value: bytes) -> bool:
    """Whether an OCTET STRING's value is one SEQUENCE, exactly (a TSTInfo, an extension's value)."""
    if len(value) < 2 or value[0] != 0x30:
        return False
    _, header, length = element_at(value, 0)
    return header + length == len(value)


def elements(data: bytes, base=0, path=()):
    """(offset, header length, value length, tag, index path) of each DER element in DATA, nested
    ones after the one that holds them, also those in an OCTET STRING that holds DER."""
    position, index = 0, 0
    while position < len(data):
        tag, header, length = element_at(data, position)
        yield base + position, header, length, tag, path + (index,)
        value = data[position + header:position + header + length]
        if tag & 0x20 or tag == 0x04 and holds_one_sequence(value):
            yield from elements(value, base + position + header, path + (index,))
        position += header + length
        index += 1


SIGNED_DATA_PARTS = ["version", "digest algorithms", "content", "certificates", "signer info"]
SIGNER_INFO_PARTS = ["version", "signer's issuer and serial number", "digest algorithm", "signed attributes",
                     "signature algorithm", "signature value", "unsigned attributes"]
# Where the token lies: ContentInfo, [0], SignedData, its signer infos, the one signer info, its
# unsigned attributes, the first, its values, the first.
TOKEN_PATH = (0, 1, 0, 4, 0, 6, 0, 1, 0)


def part_of(path: tuple) -> str:
    """The part of an Authenticode signature (and of its time stamp) that the element at PATH is in."""
    if path[:len(TOKEN_PATH)] == TOKEN_PATH:
        return "time stamp: " + signed_data_part((0, *path[len(TOKEN_PATH):]), "time-stamp information")
    return "signature: " + signed_data_part(path, "Authenticode content")


def signed_data_part(path: tuple, content: str) -> str:
    if len(path) < 4:
        return "content info"
    part = SIGNED_DATA_PARTS[path[3]] if path[3] < len(SIGNED_DATA_PARTS) else "beyond"
    if part == "content":
        return content
    if part == "signer info" and len(path) > 5:
        detail = SIGNER_INFO_PARTS[path[5]]
        return f"signer info, {detail}"
    return part


def replaced_element(data: bytes, path: tuple, new: bytes) -> bytes:
    """DATA (DER elements one after another) with the element at index PATH replaced by NEW, the
    lengths of the elements that hold it written anew."""
    level = [(tag, data[at + header:at + header + length], data[at:at + header + length])
             for at, header, length, tag, where in elements(data) if len(where) == 1]
    tag, value, _ = level[path[0]]
    changed = new if len(path) == 1 else der(tag, replaced_element(value, path[1:], new))
    return b"".join(changed if index == path[0] else whole for index, (_, _, whole) in enumerate(level))


class OneByteChanges(unittest.TestCase):
    """One byte changed in each DER element of the genuine token-signed, time-stamped signature:
    the tag of a constructed or empty element, else the middle byte of its value. Every change is
    refused with a message, none verifies, none raises anything else."""

    def test_one_byte_changed_in_each_element_is_refused(self):
        data = (forger.genuine / SIG).read_bytes()
        built = BUILD.read_bytes()
        signers = forger.clone / SIGNERS
        tried, refused = collections.Counter(), collections.Counter()
        for offset, header, length, tag, path in elements(data):
            changed = bytearray(data)
            changed[offset if tag & 0x20 or not length else offset + header + length // 2] ^= 0x01
            part = part_of(path)
            tried[part] += 1
            with self.subTest(offset=offset, part=part):
                with self.assertRaises(Refused) as refusal:
                    signature.verify(SIG, bytes(changed), built, signers, forger.authorities, say=lambda line: None)
                self.assertTrue(str(refusal.exception).strip())
                refused[part] += 1
        for part in sorted(tried):
            print(f"\nBYTES | {part} | tried {tried[part]} | refused {refused[part]}", file=sys.stderr)
        print(f"\nBYTES | all | tried {sum(tried.values())} | refused {sum(refused.values())}", file=sys.stderr, flush=True)
        self.assertGreater(sum(tried.values()), 100)
        self.assertEqual(refused, tried)

    def test_the_genuine_signature_verifies_in_process(self):
        data = (forger.genuine / SIG).read_bytes()
        attached, print_ = signature.verify(SIG, data, BUILD.read_bytes(), forger.clone / SIGNERS, forger.authorities,
                                            say=lambda line: None)
        self.assertEqual(attached, (forger.genuine / EXE).read_bytes())

    def test_a_stamp_counts_only_with_its_authority_listed(self):
        data = (forger.genuine / SIG).read_bytes()
        with self.assertRaisesRegex(Refused, NOT_LISTED):
            signature.verify(SIG, data, BUILD.read_bytes(), forger.clone / SIGNERS, [], say=lambda line: None)


class AuthoritiesList(unittest.TestCase):
    """docs/time-stamp-authorities.pem as the check reads it: PEM certificates each after a "# NAME"
    line; a list it cannot read so is refused, naming the line."""

    def test_the_checked_in_list_reads_and_lists_nobody(self):
        self.assertEqual(listed_authorities(ROOT / AUTHORITIES), [])

    def test_lists_read_and_refused(self):
        certificate = forger.halvern.ca.read_text()
        body = certificate.splitlines()
        cases = [
            ("two named authorities among comments", f"# about\n\n# First\n{certificate}\n# Second\n{certificate}",
             ["First", "Second"]),
            ("a certificate without its name", f"{certificate}", 'line 1 has no "# NAME" line before it'),
            ("a line that is no comment", f"# First\n{certificate}stray\n",
             f"line {len(body) + 2} is neither a comment nor a certificate"),
            ("a broken certificate", "# First\n" + "\n".join([body[0], body[1][:-4] + "!!!!", *body[2:]]) + "\n",
             "line 2 holds no certificate that can be read"),
            ("a certificate without its end", "# First\n" + "\n".join(body[:-1]) + "\n", "line 2 has no end line"),
        ]
        for case, text, expected in cases:
            with self.subTest(case=case):
                listing = forger.tmp / "authorities.pem"
                listing.write_text(text)
                if isinstance(expected, list):
                    self.assertEqual([name for name, _ in listed_authorities(listing)], expected)
                else:
                    with self.assertRaises(Refused) as refusal:
                        listed_authorities(listing)
                    self.assertIn(expected, str(refusal.exception))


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
        rows += [(name, forger.folder(signature, *original), message)
                 for name, signature, _, message, *original in forger.cases()]
        for name, folder, told in rows:
            measured_verify(name, forger.clone, folder, told=told)
    finally:
        forger.close()


if __name__ == "__main__":
    if sys.argv[1:] == ["--measure"]:
        measure()
    else:
        unittest.main()
