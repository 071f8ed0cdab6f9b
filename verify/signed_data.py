"""The parts of CMS signed data that a signature and its time stamp share: their certificates, the
signer named by issuer and serial number, the signed attributes and their signature value."""
import hashlib

from asn1crypto import x509
from cryptography import x509 as cx509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa

from verify.der import present
from shared.hostile_files import Refused, escaped

CERTIFICATES_MOST = 8

NAME_SHORT = {"common_name": "CN", "organization_name": "O", "organizational_unit_name": "OU",
              "country_name": "C", "state_or_province_name": "ST", "locality_name": "L",
              "email_address": "emailAddress", "serial_number": "serialNumber"}

def name_text(name: x509.Name) -> str:
    parts = []
    for rdn in name.chosen:
        for pair in rdn:
            key = pair["type"].native
            parts.append(f"{NAME_SHORT.get(key, pair['type'].dotted)} = {pair['value'].native}")
    return escaped(", ".join(parts), most=200)


def certificate_text(certificate: x509.Certificate) -> str:
    return (f"subject={name_text(certificate.subject)}; issuer={name_text(certificate.issuer)}; "
            f"serial={certificate.serial_number:X}")


def common_name(certificate: x509.Certificate) -> str:
    names = [pair["value"].native for rdn in certificate.subject.chosen for pair in rdn
             if pair["type"].native == "common_name"]
    if len(names) != 1:
        raise Refused(f"is signed by a certificate with {len(names)} common names; a publisher has one")
    return names[0]


def fingerprint(certificate: x509.Certificate) -> str:
    return ":".join(f"{b:02X}" for b in hashlib.sha256(certificate.dump()).digest())


def thumbprint(certificate: x509.Certificate) -> str:
    return hashlib.sha1(certificate.dump()).hexdigest()


def made_for(certificate: x509.Certificate, usage: str) -> bool:
    """Whether the certificate's extended key usage names USAGE (dotted); one without that
    extension is made for nothing in particular, which neither Windows' code signing nor a time
    stamp accepts."""
    value = certificate.extended_key_usage_value
    return value is not None and usage in {purpose.dotted for purpose in value}


def validity(certificate: x509.Certificate):
    period = certificate["tbs_certificate"]["validity"]
    return period["not_before"].native, period["not_after"].native


def carried_certificates(signed_data, whose=""):
    """The certificates of the signature, or of WHOSE ("its time stamp")."""
    certificates = signed_data["certificates"]
    count = len(certificates) if present(certificates) else 0
    carries = f"{whose} carries" if whose else "carries"
    if not 1 <= count <= CERTIFICATES_MOST:
        raise Refused(f"{carries} {count} certificates; between 1 and {CERTIFICATES_MOST} are accepted")
    if any(choice.name != "certificate" for choice in certificates):
        raise Refused(f"{carries} something other than a plain certificate among its certificates")
    return [choice.chosen for choice in certificates]


def named_signer(certificates, signer_info, whose=""):
    """The one carried certificate that the signer info names, of the signature or of WHOSE."""
    names = f"{whose} names" if whose else "names"
    sid = signer_info["sid"]
    if sid.name != "issuer_and_serial_number":
        raise Refused(f"{names} its signer otherwise than by issuer and serial number")
    issuer, serial = sid.chosen["issuer"].dump(), sid.chosen["serial_number"].native
    # A certificate carried twice over is still one (osslsigncode's own time stamps do that).
    found = list({c.dump(): c for c in certificates if c.issuer.dump() == issuer and c.serial_number == serial}.values())
    if len(found) != 1:
        raise Refused(f"{names} {len(found)} carried certificates as its signer (by issuer and serial number); "
                      "one is needed")
    return found[0]


HASHES = {"sha1": hashes.SHA1, "sha256": hashes.SHA256, "sha384": hashes.SHA384, "sha512": hashes.SHA512}


def verify_signed_attributes(signer_info, certificate: x509.Certificate, what: str):
    """The signature value over the signed attributes (as a SET, as CMS signs them)."""
    algorithm = signer_info["digest_algorithm"]["algorithm"].native
    if algorithm not in HASHES:
        raise Refused(f"{what} uses the digest algorithm {escaped(algorithm)}, which is not accepted")
    encoded = signer_info["signed_attrs"].dump()
    signed = b"\x31" + encoded[1:]
    key = cx509.load_der_x509_certificate(certificate.dump()).public_key()
    value = signer_info["signature"].native
    try:
        if isinstance(key, rsa.RSAPublicKey):
            key.verify(value, signed, padding.PKCS1v15(), HASHES[algorithm]())
        elif isinstance(key, ec.EllipticCurvePublicKey):
            key.verify(value, signed, ec.ECDSA(HASHES[algorithm]()))
        else:
            raise Refused(f"{what} is signed with a kind of key that is not accepted")
    except InvalidSignature:
        raise Refused(f"fails: {what} does not verify over its signed attributes with the signer's key "
                      "(a changed signature value or a changed signed attribute)") from None


def attributes(attribute_set):
    """{type: [values]} with each type once."""
    found = {}
    for attribute in attribute_set:
        kind = attribute["type"].native
        if kind in found:
            raise Refused(f"has the attribute {escaped(kind)} twice")
        found[kind] = list(attribute["values"])
    return found


def single(found, kind, what):
    values = found.get(kind)
    if values is None or len(values) != 1:
        raise Refused(f"{what} has {0 if values is None else len(values)} values of {kind}; one is needed")
    return values[0]
