"""An RFC 3161 time stamp as Authenticode carries it (an unsigned attribute of the signer info): the
time it vouches for, once its token is in the form an RFC 3161 authority writes, verifies over the
signature value it stamps, and is signed by an authority listed in docs/time-stamp-authorities.pem
(its certificate listed, or issued by a listed authority within a few steps)."""
import base64
import binascii
import hashlib
import pathlib

from asn1crypto import algos, cms, core, x509

from verify.der import element, explicitly_tagged, loaded, present
from shared.hostile_files import Refused, escaped
from verify.signed_data import (attributes, carried_certificates, certificate_text, issued_by, named_signer, single,
                                validity, verify_signed_attributes)

TST_INFO = "1.2.840.113549.1.9.16.1.4"
TIME_STAMPING = "1.3.6.1.5.5.7.3.8"
SIGNED_DATA = "1.2.840.113549.1.7.2"
# The listed certificate may sign the stamps itself, or be an authority that issued the stamp's
# signer's certificate, directly or through at most this many authorities between them.
AUTHORITY_MOST_BETWEEN = 2
AUTHORITIES_NAME = "docs/time-stamp-authorities.pem"
AUTHORITIES_MOST_BYTES = 256 * 1024
PEM_BEGIN, PEM_END = "-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----"


# RFC 3161's TSTInfo, declared here: asn1crypto's own (asn1crypto.tsp) registers itself as the
# content of every token, which makes encoding a signature again take minutes.
class MessageImprint(core.Sequence):
    _fields = [("hash_algorithm", algos.DigestAlgorithm), ("hashed_message", core.OctetString)]


class Accuracy(core.Sequence):
    _fields = [("seconds", core.Integer, {"optional": True}),
               ("millis", core.Integer, {"implicit": 0, "optional": True}),
               ("micros", core.Integer, {"implicit": 1, "optional": True})]


class TSTInfo(core.Sequence):
    _fields = [("version", core.Integer), ("policy", core.ObjectIdentifier),
               ("message_imprint", MessageImprint), ("serial_number", core.Integer),
               ("gen_time", core.GeneralizedTime), ("accuracy", Accuracy, {"optional": True}),
               ("ordering", core.Boolean, {"default": False}), ("nonce", core.Integer, {"optional": True}),
               ("tsa", x509.GeneralName, {"explicit": 0, "optional": True}),
               ("extensions", x509.Extensions, {"implicit": 1, "optional": True})]


class UnlistedAuthority(Refused):
    """A time stamp whose authority is neither listed nor issued by a listed one."""


def listed_authorities(path: pathlib.Path):
    """[(NAME, certificate)] from the list: PEM certificates, each after a comment line "# NAME";
    other lines starting with "#" and blank lines are comments. A list that cannot be read so is
    refused, naming the line."""
    try:
        text = path.read_bytes()[:AUTHORITIES_MOST_BYTES + 1].decode("utf-8")
    except (OSError, UnicodeDecodeError) as error:
        raise Refused(f"cannot be checked: {AUTHORITIES_NAME} cannot be read ({escaped(str(error))})") from None
    found, name, body, start = [], None, None, 0
    for number, line in enumerate(text.splitlines(), 1):
        line = line.strip()
        if body is not None:
            if line != PEM_END:
                body.append(line)
                continue
            try:
                certificate = x509.Certificate.load(base64.b64decode("".join(body), validate=True), strict=True)
                certificate.dump(force=True)
            except (binascii.Error, ValueError, TypeError) as error:
                raise Refused(f"cannot be checked: {AUTHORITIES_NAME} line {start} holds no certificate that can "
                              f"be read ({escaped(str(error).splitlines()[0])})") from None
            found.append((name, certificate))
            body, name = None, None
        elif line == PEM_BEGIN:
            if not name:
                raise Refused(f"cannot be checked: the certificate at {AUTHORITIES_NAME} line {number} has no "
                              "\"# NAME\" line before it")
            body, start = [], number
        elif line.startswith("#"):
            name = line[1:].strip() or name
        elif line:
            raise Refused(f"cannot be checked: {AUTHORITIES_NAME} line {number} is neither a comment nor a "
                          "certificate")
    if body is not None:
        raise Refused(f"cannot be checked: the certificate at {AUTHORITIES_NAME} line {start} has no end line")
    return found


def rfc3161_signer(certificate: x509.Certificate) -> bool:
    """Whether the certificate is made for time stamping as RFC 3161 asks: an extended key usage
    of time stamping alone, marked critical."""
    extensions = certificate["tbs_certificate"]["extensions"]
    for extension in extensions if present(extensions) else []:
        if extension["extn_id"].native == "extended_key_usage":
            purposes = [purpose.dotted for purpose in extension["extn_value"].parsed]
            return extension["critical"].native and purposes == [TIME_STAMPING]
    return False


def authority_path(certificates, signer: x509.Certificate, authorities, what: str):
    """(listed name, path): the stamp's signer and the certificates above it up to a listed one, each
    the verified issuer of the one below; the token's certificates must all lie on that path."""
    listed = {certificate.dump(): name for name, certificate in authorities}
    path = [signer]
    while path[-1].dump() not in listed:
        below = path[-1]
        if len(path) > AUTHORITY_MOST_BETWEEN + 1:
            break
        candidates = [c for c in certificates if c.dump() not in {p.dump() for p in path}]
        candidates += [c for _, c in authorities if c.dump() not in {p.dump() for p in candidates}]
        issuers = [c for c in candidates if c.dump() != below.dump() and issued_by(below, c, what)]
        if not issuers:
            break
        path.append(issuers[0])
    top = path[-1]
    if top.dump() not in listed:
        raise UnlistedAuthority(f"fails: {what} is stamped by an authority not listed in {AUTHORITIES_NAME} "
                                f"(its signer: {certificate_text(signer)}; found up to: {certificate_text(top)})")
    on_path = {c.dump() for c in path}
    for certificate in certificates:
        if certificate.dump() not in on_path:
            raise Refused(f"fails: {what} carries a certificate that is not on the path to its listed authority: "
                          f"{certificate_text(certificate)}")
    return listed[top.dump()], path


def token_form(signed_data, what: str):
    """The token held to what an RFC 3161 authority writes: signed data of version 3 with exactly one
    digest algorithm, the one its single signer info uses, no revocation data, and a signer info of
    version 1 with signed attributes and no unsigned ones."""
    if signed_data["version"].native != "v3":
        raise Refused(f"fails: {what} is signed data of version {escaped(str(signed_data['version'].native))}, not v3")
    if len(signed_data["signer_infos"]) != 1:
        raise Refused(f"fails: {what} has {len(signed_data['signer_infos'])} signer infos; one is needed")
    signer_info = signed_data["signer_infos"][0]
    algorithms = signed_data["digest_algorithms"]
    if len(algorithms) != 1 or algorithms[0].dump() != signer_info["digest_algorithm"].dump():
        raise Refused(f"fails: {what} names {len(algorithms)} digest algorithm(s); an authority writes exactly one, "
                      "the one its signer info uses")
    if present(signed_data["crls"]):
        raise Refused(f"fails: {what} carries revocation data, which an RFC 3161 token does not")
    if signer_info["version"].native != "v1":
        raise Refused(f"fails: {what} has a signer info of version {escaped(str(signer_info['version'].native))}, not v1")
    if not present(signer_info["signed_attrs"]):
        raise Refused(f"fails: {what} has no signed attributes")
    if present(signer_info["unsigned_attrs"]):
        raise Refused(f"fails: {what} carries unsigned attributes ("
                      + ", ".join(escaped(a["type"].dotted) for a in signer_info["unsigned_attrs"])
                      + "), which an RFC 3161 token does not")
    return signer_info


def time_stamp_time(stamp, signature_value: bytes, authorities, what="its time stamp"):
    """(time, listed authority's name, path) of an RFC 3161 token over SIGNATURE_VALUE, once it is in
    the form an authority writes, verifies, and is signed by an authority in AUTHORITIES (from
    listed_authorities); its time lies within every certificate's validity on the path."""
    stamp = loaded(cms.ContentInfo, stamp.dump(), what)
    if stamp["content_type"].dotted != SIGNED_DATA:
        raise Refused(f"fails: {what} is not signed data")
    signed_data = stamp["content"]
    certificates = carried_certificates(signed_data, what)
    signer_info = token_form(signed_data, what)
    content = signed_data["encap_content_info"]
    if content["content_type"].dotted != TST_INFO or not present(content["content"]):
        raise Refused(f"fails: {what} holds no time-stamp information (TSTInfo)")
    octets = explicitly_tagged(content["content"], what)
    tag, header, length = element(octets, 0, what)
    if tag != 0x04:
        raise Refused(f"fails: {what} holds its time-stamp information otherwise than in an octet string")
    encoded = octets[header:header + length]
    info = loaded(TSTInfo, encoded, f"{what}'s information")
    if info["version"].native != 1:
        raise Refused(f"fails: {what}'s information is of version {escaped(str(info['version'].native))}, not 1")
    certificate = named_signer(certificates, signer_info, what)
    name, path = authority_path(certificates, certificate, authorities, what)
    signed = attributes(signer_info["signed_attrs"])
    if single(signed, "content_type", f"{what}'s signed attributes").dotted != TST_INFO:
        raise Refused(f"fails: {what} signs another content type than time-stamp information")
    verify_signed_attributes(signer_info, certificate, what, whose=f"{what}'s")
    digest = signer_info["digest_algorithm"]["algorithm"].native
    if single(signed, "message_digest", f"{what}'s signed attributes").native != hashlib.new(digest, encoded).digest():
        raise Refused(f"fails: {what}'s message digest is not the digest of its time-stamp information")
    imprint = info["message_imprint"]
    imprint_algorithm = imprint["hash_algorithm"].dump()
    if imprint_algorithm not in (b"0\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00",
                                 b"0\x0b\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01"):
        raise Refused(f"fails: {what} imprints with {escaped(imprint['hash_algorithm']['algorithm'].dotted)}, "
                      "not SHA-256 as the signing asks")
    if imprint["hashed_message"].native != hashlib.sha256(signature_value).digest():
        raise Refused(f"fails: {what} does not stamp this signature's value (its message imprint is over "
                      "another value)")
    if not rfc3161_signer(certificate):
        raise Refused(f"fails: {what} is signed by a certificate not made for time stamping as RFC 3161 asks "
                      f"(time stamping alone, critical, in its extended key usage): {certificate_text(certificate)}")
    time = info["gen_time"].native
    for on_path in path:
        start, end = validity(on_path)
        if not start <= time <= end:
            raise Refused(f"fails: {what} ({time:%Y-%m-%d %H:%M:%S} UTC) lies outside the validity of "
                          f"{certificate_text(on_path)} ({start:%Y-%m-%d %H:%M:%S} to {end:%Y-%m-%d %H:%M:%S} UTC)")
    return time, name, path
