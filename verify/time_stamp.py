"""An RFC 3161 time stamp as Authenticode carries it (an unsigned attribute of the signer info): the
time it vouches for, once its token verifies over the signature value it stamps."""
import hashlib

from asn1crypto import algos, cms, core, x509

from verify.der import element, explicitly_tagged, loaded, present
from shared.hostile_files import Refused, escaped
from verify.signed_data import (HASHES, attributes, carried_certificates, certificate_text, made_for, named_signer,
                                single, validity, verify_signed_attributes)

TST_INFO = "1.2.840.113549.1.9.16.1.4"
TIME_STAMPING = "1.3.6.1.5.5.7.3.8"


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


def time_stamp_time(stamp, signature_value: bytes, what="its time stamp"):
    """The time an RFC 3161 token vouches for, once it verifies over SIGNATURE_VALUE, and its
    signer's certificate."""
    stamp = loaded(cms.ContentInfo, stamp.dump(), what)
    if stamp["content_type"].dotted != "1.2.840.113549.1.7.2":
        raise Refused(f"fails: {what} is not signed data")
    signed_data = stamp["content"]
    certificates = carried_certificates(signed_data, what)
    if len(signed_data["signer_infos"]) != 1:
        raise Refused(f"fails: {what} has {len(signed_data['signer_infos'])} signer infos; one is needed")
    content = signed_data["encap_content_info"]
    if content["content_type"].dotted != TST_INFO or not present(content["content"]):
        raise Refused(f"fails: {what} holds no time-stamp information (TSTInfo)")
    octets = explicitly_tagged(content["content"], what)
    tag, header, length = element(octets, 0, what)
    if tag != 0x04:
        raise Refused(f"fails: {what} holds its time-stamp information otherwise than in an octet string")
    encoded = octets[header:header + length]
    info = loaded(TSTInfo, encoded, f"{what}'s information")
    signer_info = signed_data["signer_infos"][0]
    certificate = named_signer(certificates, signer_info, what)
    signed = attributes(signer_info["signed_attrs"]) if present(signer_info["signed_attrs"]) else {}
    if single(signed, "content_type", f"{what}'s signed attributes").dotted != TST_INFO:
        raise Refused(f"fails: {what} signs another content type than time-stamp information")
    algorithm = signer_info["digest_algorithm"]["algorithm"].native
    if algorithm not in HASHES:
        raise Refused(f"fails: {what} uses the digest algorithm {escaped(algorithm)}")
    if single(signed, "message_digest", f"{what}'s signed attributes").native != hashlib.new(algorithm, encoded).digest():
        raise Refused(f"fails: {what}'s message digest is not the digest of its time-stamp information")
    verify_signed_attributes(signer_info, certificate, f"{what}'s signature value")
    imprint = info["message_imprint"]
    imprint_algorithm = imprint["hash_algorithm"]["algorithm"].native
    if imprint_algorithm not in HASHES:
        raise Refused(f"fails: {what} imprints with {escaped(imprint_algorithm)}")
    if imprint["hashed_message"].native != hashlib.new(imprint_algorithm, signature_value).digest():
        raise Refused(f"fails: {what} does not stamp this signature's value (its message imprint is over "
                      "another value)")
    if not made_for(certificate, TIME_STAMPING):
        raise Refused(f"fails: {what} is signed by a certificate not made for time stamping "
                      f"({certificate_text(certificate)})")
    time = info["gen_time"].native
    start, end = validity(certificate)
    if not start <= time <= end:
        raise Refused(f"fails: {what} ({time:%Y-%m-%d %H:%M:%S} UTC) lies outside its own signer's validity")
    return time, certificates
