"""The parts of CMS signed data that a signature and its time stamp share: their certificates, the
signer named by issuer and serial number, the signed attributes and their signature value."""
import hashlib

from asn1crypto import x509
from cryptography import x509 as cx509
from cryptography.exceptions import InvalidSignature, UnsupportedAlgorithm
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa

from verify.der import present
from shared.hostile_files import Refused, escaped

CERTIFICATES_MOST = 8

# Signature algorithms as written in full (identifier and parameters), and what each one means:
# (kind of key, digest). Nothing else is read: parameters that carry anything are another encoding.
RSA_ENCRYPTION = bytes.fromhex("300d06092a864886f70d0101010500")
SIGNATURE_ALGORITHMS = {
    bytes.fromhex("300d06092a864886f70d0101050500"): ("rsa", "sha1"),
    bytes.fromhex("300d06092a864886f70d01010b0500"): ("rsa", "sha256"),
    bytes.fromhex("300d06092a864886f70d01010c0500"): ("rsa", "sha384"),
    bytes.fromhex("300d06092a864886f70d01010d0500"): ("rsa", "sha512"),
    bytes.fromhex("300a06082a8648ce3d040302"): ("ec", "sha256"),
    bytes.fromhex("300a06082a8648ce3d040303"): ("ec", "sha384"),
    bytes.fromhex("300a06082a8648ce3d040304"): ("ec", "sha512"),
}
# Digest algorithms as written in full: with NULL parameters, as most writers do, or without.
DIGEST_ALGORITHMS = {
    bytes.fromhex("300d06096086480165030402010500"): "sha256",
    bytes.fromhex("300b0609608648016503040201"): "sha256",
    bytes.fromhex("300d06096086480165030402020500"): "sha384",
    bytes.fromhex("300b0609608648016503040202"): "sha384",
    bytes.fromhex("300d06096086480165030402030500"): "sha512",
    bytes.fromhex("300b0609608648016503040203"): "sha512",
}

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
# What cryptography documents raising on a key or certificate it cannot take: one of another
# version, an unknown kind of key, a curve it does not support, bytes it cannot read.
UNREADABLE_KEY = (ValueError, cx509.InvalidVersion, UnsupportedAlgorithm)


def public_key(certificate: x509.Certificate, whose: str):
    """The certificate's public key, and its kind ("rsa" or "ec"); WHOSE names the certificate in a
    refusal ("its signer's", "the certificate CN = ..."). """
    try:
        key = cx509.load_der_x509_certificate(certificate.dump()).public_key()
    except UNREADABLE_KEY as error:
        raise Refused(f"cannot be checked: {whose} key cannot be read ({escaped(str(error).splitlines()[0])})") from None
    if isinstance(key, rsa.RSAPublicKey):
        return key, "rsa"
    if isinstance(key, ec.EllipticCurvePublicKey):
        return key, "ec"
    raise Refused(f"cannot be checked: {whose} key is of a kind that is not accepted (neither RSA nor EC)")


def signature_holds(key, kind: str, digest: str, value: bytes, data: bytes) -> bool:
    try:
        if kind == "rsa":
            key.verify(value, data, padding.PKCS1v15(), HASHES[digest]())
        else:
            key.verify(value, data, ec.ECDSA(HASHES[digest]()))
    except InvalidSignature:
        return False
    return True


def signer_info_algorithm(signer_info, kind: str, what: str, digest=None) -> str:
    """The digest the signer info signs with, once its digest algorithm and its signature algorithm
    are written in full as the signing writes them for a key of KIND, and agree: for an RSA key
    rsaEncryption (or DIGEST with RSA), for an EC key ECDSA with that digest. DIGEST: the one
    digest accepted (the signature's own); else any of SHA-256, -384 and -512. WHAT names the
    signer info in a refusal ("its signer info")."""
    written = signer_info["digest_algorithm"].dump()
    digest_used = DIGEST_ALGORITHMS.get(written)
    if digest_used is None or digest and (digest_used != digest or written[1] != 0x0D):
        wanted = f"{digest.upper()} with NULL parameters" if digest else "SHA-256, -384 or -512"
        raise Refused(f"fails: {what}'s digest algorithm is not {wanted} as the signing writes it")
    algorithm = signer_info["signature_algorithm"].dump()
    meaning = SIGNATURE_ALGORITHMS.get(algorithm)
    if algorithm == RSA_ENCRYPTION and kind == "rsa" or meaning == (kind, digest_used) and (kind == "ec" or not digest):
        return digest_used
    shown = escaped(signer_info["signature_algorithm"]["algorithm"].dotted)
    expected = ("rsaEncryption with NULL parameters" if kind == "rsa" else f"ECDSA with {digest_used.upper()}")
    raise Refused(f"fails: {what}'s signature algorithm ({shown}, as written) is not the one the signing "
                  f"writes for its {kind.upper()} key and {digest_used.upper()} digest ({expected})")


def verify_signed_attributes(signer_info, certificate: x509.Certificate, what: str, digest=None, whose="its"):
    """The signature value over the signed attributes (as a SET, as CMS signs them), with the
    signer info's algorithms held to what the signing writes for the certificate's key. WHAT names
    the signature value in a refusal, WHOSE what holds it ("its", "its time stamp's")."""
    key, kind = public_key(certificate, f"{whose} signer's")
    digest = signer_info_algorithm(signer_info, kind, f"{whose} signer info", digest)
    encoded = signer_info["signed_attrs"].dump()
    signed = b"\x31" + encoded[1:]
    if not signature_holds(key, kind, digest, signer_info["signature"].native, signed):
        raise Refused(f"fails: {what} does not verify over its signed attributes with the signer's key "
                      "(a changed signature value or a changed signed attribute)")


def self_issued(certificate: x509.Certificate) -> bool:
    return certificate.subject.dump() == certificate.issuer.dump()


def is_authority(certificate: x509.Certificate) -> bool:
    """Whether the certificate is a certification authority's (basic constraints, CA)."""
    constraints = certificate.basic_constraints_value
    return constraints is not None and bool(constraints["ca"].native)


def issued_by(certificate: x509.Certificate, issuer: x509.Certificate, what: str) -> bool:
    """Whether ISSUER issued CERTIFICATE: named as its issuer, an authority (or the certificate
    itself, self-signed), and its key verifies the certificate's signature. The signature algorithm
    outside the signed part must be the one inside it, written in full as accepted."""
    if certificate.issuer.dump() != issuer.subject.dump():
        return False
    if issuer.dump() != certificate.dump() and not is_authority(issuer):
        return False
    algorithm = certificate["signature_algorithm"].dump()
    if algorithm != certificate["tbs_certificate"]["signature"].dump() or algorithm not in SIGNATURE_ALGORITHMS:
        raise Refused(f"fails: {what} carries the certificate {certificate_text(certificate)}, whose signature "
                      "algorithm is not one accepted, or not the same inside and outside its signed part")
    kind, digest = SIGNATURE_ALGORITHMS[algorithm]
    key, key_kind = public_key(issuer, f"the certificate {certificate_text(issuer)}'s")
    return key_kind == kind and signature_holds(key, kind, digest, certificate.signature,
                                                certificate["tbs_certificate"].dump())


def carried_chain(certificates, signer: x509.Certificate, what="it"):
    """The signer's certificate and the chain above it, as the carried certificates give it: each
    the issuer of the one below (its signature verified), up to a self-signed top verified with its
    own key. Every carried certificate must be on that path, each once: nothing rides along."""
    if len({c.dump() for c in certificates}) != len(certificates):
        raise Refused(f"fails: {what} carries a certificate twice")
    chain, others = [signer], [c for c in certificates if c.dump() != signer.dump()]
    while others:
        below = chain[-1]
        if self_issued(below):
            break
        found = [c for c in others if issued_by(below, c, what)]
        if not found:
            break
        chain.append(found[0])
        others.remove(found[0])
    if others:
        raise Refused(f"fails: {what} carries a certificate that is not on its signer's chain: "
                      f"{certificate_text(others[0])} (only the signer's certificate and the chain above it, "
                      "each verified as the issuer of the one below, are accepted)")
    top = chain[-1]
    if len(chain) > 1 and not (self_issued(top) and issued_by(top, top, what)):
        raise Refused(f"fails: {what} carries the chain of its signer up to {certificate_text(top)}, which is "
                      "not a self-signed certificate whose signature verifies with its own key")
    return chain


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
