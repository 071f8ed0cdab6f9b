"""The detached Authenticode signature of a release (HalvernLauncher.exe.sig, the bare PKCS#7 that
osslsigncode 2.9 extracts), checked on one strict DER parse, as Windows checks the signed executable:

  verify(label, SIG, EXE, LIST, AUTHORITIES)
      Only the form release.sh writes is read on: one digest algorithm, one signer info, the
      signed attributes osslsigncode writes and no others, at most one RFC 3161 time stamp as the
      only unsigned attribute, a bounded number of certificates and bytes, and DER that encodes
      again to the same bytes. Then the signer certificate named by issuer and serial number, the
      signed attributes verified with its key, their message digest over the signed content, the
      file digest in that content against the Authenticode digest of EXE (the rebuilt executable,
      unsigned), the time (a time stamp over the signature value, within the certificate's
      validity; without one, the certificate valid now), and only then the signer's line in LIST,
      and last the carried certificates: exactly the signer's and the chain above it, each verified
      as the issuer of the one below. The signer info's algorithms must be those the signing
      writes for the signer's key, as written. A time stamp counts only in the form an RFC 3161 authority writes, signed
      by an authority listed in AUTHORITIES (by default this checkout's
      docs/time-stamp-authorities.pem), its time within the validity of every certificate from its
      signer to the listed one. Returns EXE with SIG attached and the signer's
      fingerprint; raises Refused, also for input that cannot be read.
  check_own_certificate(CERTIFICATE, LIST)
      The certificate about to sign (release/publish.py): made for code signing, valid now, listed
      with its thumbprint and name.

Nothing is fetched from the network; no root is trusted: the lists pin the signing certificate
itself and the time-stamping authorities.
"""
import datetime
import hashlib
import pathlib

from asn1crypto import algos, cms, core, x509
from cryptography import x509 as cx509
from cryptography.exceptions import UnsupportedAlgorithm

from verify import authenticode
from verify.der import encodes_again, explicitly_tagged, loaded, present, strict_der
from shared.hostile_files import Refused, escaped
from shared.signer_list import listed_entry
from verify.signed_data import (attributes, carried_certificates, carried_chain, certificate_text, common_name,
                                fingerprint, made_for, name_text, named_signer, single, thumbprint, validity,
                                verify_signed_attributes)
from verify.time_stamp import AUTHORITIES_NAME, listed_authorities, time_stamp_time

# What asn1crypto raises on input it cannot parse or encode (ValueError, TypeError; KeyError for a
# value its tables lack), and cryptography for a certificate or key it cannot take (ValueError,
# InvalidVersion, UnsupportedAlgorithm). What else a parser might trip over on a crafted element
# (a REAL, an empty BIT STRING) is refused by the strict DER reading before any parse; anything
# still raised is a fault of ours, and shows.
UNREADABLE = (ValueError, TypeError, KeyError, cx509.InvalidVersion, UnsupportedAlgorithm)
AUTHORITIES = pathlib.Path(__file__).resolve().parent.parent / AUTHORITIES_NAME

# A signature with its chain and a time stamp with its own is a few kilobytes; these bounds are
# checked before anything is parsed beyond the certificates' count.
SIGNATURE_MOST_BYTES = 64 * 1024

SPC_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"
SPC_PE_IMAGE_DATA = "1.3.6.1.4.1.311.2.1.15"
SPC_STATEMENT_TYPE = "1.3.6.1.4.1.311.2.1.11"
RFC3161_TIME_STAMP = "1.3.6.1.4.1.311.3.3.1"
NESTED_SIGNATURE = "1.3.6.1.4.1.311.2.4.1"
COUNTERSIGNATURE = "1.2.840.113549.1.9.6"
CODE_SIGNING = "1.3.6.1.5.5.7.3.3"

# What osslsigncode writes, byte for byte: SHA-256 with NULL parameters; an SpcPeImageData with its
# flags and its "<<<Obsolete>>>" file link; the statement "individual code signing".
SHA256_ALGORITHM = bytes.fromhex("300d06096086480165030402010500")
PE_IMAGE_DATA_VALUE = bytes.fromhex(
    "302603020780a020a21e801c003c003c003c004f00620073006f006c006500740065003e003e003e")
INDIVIDUAL_STATEMENT = bytes.fromhex("300c060a2b060104018237020115")
SIGNED_ATTRIBUTES = {"content_type", "signing_time", SPC_STATEMENT_TYPE, "message_digest"}


class SpcAttributeTypeAndOptionalValue(core.Sequence):
    _fields = [("type", core.ObjectIdentifier), ("value", core.Any, {"optional": True})]


class DigestInfo(core.Sequence):
    _fields = [("digest_algorithm", algos.DigestAlgorithm), ("digest", core.OctetString)]


class SpcIndirectDataContent(core.Sequence):
    _fields = [("data", SpcAttributeTypeAndOptionalValue), ("message_digest", DigestInfo)]


# ---- the form release.sh writes --------------------------------------------------------------

def outer_form(data: bytes):
    """The signed data, once its size, its DER lengths, its certificate count, its one digest
    algorithm and its one signer info are known to be what the signing writes, parsed and found to
    encode again to DATA."""
    if len(data) > SIGNATURE_MOST_BYTES:
        raise Refused(f"has {len(data)} bytes, more than the {SIGNATURE_MOST_BYTES} accepted")
    strict_der(data, "")
    try:
        shallow = cms.ContentInfo.load(data, strict=True)
        if shallow["content_type"].dotted != "1.2.840.113549.1.7.2":
            raise Refused("is not PKCS#7 signed data")
        signed_data = shallow["content"]
        carried_certificates(signed_data)
        # As they came, before anything inside them is parsed: whatever another reader would find
        # there is refused here.
        algorithms = signed_data["digest_algorithms"]
        if algorithms.dump() != b"\x31" + bytes([len(SHA256_ALGORITHM)]) + SHA256_ALGORITHM:
            raise Refused(f"names {len(algorithms)} digest algorithm(s) other than exactly one SHA-256 with "
                          "NULL parameters, as the signing writes")
        if len(signed_data["signer_infos"]) != 1:
            raise Refused(f"has {len(signed_data['signer_infos'])} signer infos; a signed executable has one")
    except UNREADABLE as error:
        raise Refused(f"is not a PKCS#7 signature that can be read: {unreadable(error)}") from None
    # The DER was checked and the parse made above; only the encoding again is left.
    encodes_again(cms.ContentInfo, data, "")
    return shallow["content"]


def signed_data_form(signed_data):
    if signed_data["version"].native != "v1":
        raise Refused(f"is signed data of version {signed_data['version'].native}, not v1")
    if present(signed_data["crls"]):
        raise Refused("carries revocation lists, which the signing never writes")
    content = signed_data["encap_content_info"]
    if content["content_type"].dotted != SPC_INDIRECT_DATA or not present(content["content"]):
        raise Refused("holds no Authenticode content (SpcIndirectDataContent)")
    return content["content"]


def indirect_data(content):
    """The SpcIndirectDataContent, and the file digest it holds."""
    indirect = loaded(SpcIndirectDataContent, explicitly_tagged(content, "its content"), "its Authenticode content")
    if indirect["data"]["type"].dotted != SPC_PE_IMAGE_DATA or indirect["data"]["value"].dump() != PE_IMAGE_DATA_VALUE:
        raise Refused("has Authenticode content that describes no PE image as the signing writes it")
    if indirect["message_digest"]["digest_algorithm"].dump() != SHA256_ALGORITHM:
        raise Refused("has a file digest other than SHA-256")
    digest = indirect["message_digest"]["digest"].native
    if len(digest) != 32:
        raise Refused(f"has a file digest of {len(digest)} bytes")
    return indirect, digest


def signer_info_form(signer_info):
    if signer_info["version"].native != "v1":
        raise Refused(f"has a signer info of version {signer_info['version'].native}, not v1")
    if signer_info["digest_algorithm"].dump() != SHA256_ALGORITHM:
        raise Refused("has a signer info whose digest algorithm is not SHA-256 with NULL parameters")
    if not present(signer_info["signed_attrs"]):
        raise Refused("has no signed attributes")
    signed = attributes(signer_info["signed_attrs"])
    unexpected = sorted(set(signed) - SIGNED_ATTRIBUTES)
    missing = sorted(SIGNED_ATTRIBUTES - set(signed))
    if unexpected or missing:
        raise Refused("has signed attributes other than those the signing writes: "
                      + "; ".join(filter(None, [unexpected and "unexpected " + ", ".join(map(escaped, unexpected)),
                                                missing and "missing " + ", ".join(missing)])))
    for kind in SIGNED_ATTRIBUTES:
        single(signed, kind, "its signed attributes")
    if signed["content_type"][0].dotted != SPC_INDIRECT_DATA:
        raise Refused("has a signed content type other than Authenticode's")
    if signed[SPC_STATEMENT_TYPE][0].dump() != INDIVIDUAL_STATEMENT:
        raise Refused("has a statement type other than individual code signing")
    stamp = None
    if present(signer_info["unsigned_attrs"]):
        unsigned = attributes(signer_info["unsigned_attrs"])
        for kind in unsigned:
            dotted = {"microsoft_nested_signature": NESTED_SIGNATURE, "counter_signature": COUNTERSIGNATURE,
                      "microsoft_time_stamp_token": RFC3161_TIME_STAMP}.get(kind, kind)
            if dotted == NESTED_SIGNATURE:
                raise Refused("carries a nested signature beside its own (Windows would show a second signer)")
            if dotted == COUNTERSIGNATURE:
                raise Refused("carries an Authenticode time stamp of the old form (countersignature), "
                              "which the signing never writes")
            if dotted != RFC3161_TIME_STAMP:
                raise Refused(f"carries the unsigned attribute {escaped(kind)}, which the signing never writes")
        stamp = single(unsigned, "microsoft_time_stamp_token", "its time stamp attribute")
    return signed, stamp


def check_listed(certificate: x509.Certificate, signers: pathlib.Path):
    """The certificate's fingerprint and name, once LIST names it with its thumbprint and name."""
    print_ = fingerprint(certificate)
    name = common_name(certificate)
    entry = listed_entry(signers, print_)
    if entry is None:
        raise Refused(f"is signed, but not by a listed signer: SHA-256 fingerprint {print_} ({escaped(name)}) "
                      f"is not in {signers}; its issuer: {name_text(certificate.issuer)}")
    if entry[0] != thumbprint(certificate):
        raise Refused(f"is signed by a certificate listed with SHA-1 thumbprint {escaped(entry[0])} in {signers}, "
                      f"but its thumbprint is {thumbprint(certificate)}")
    if entry[1] != name:
        raise Refused(f"is signed by \"{escaped(name)}\", but {signers} lists the certificate as \"{escaped(entry[1])}\"")
    return print_, name


def check_own_certificate(certificate: x509.Certificate, signers: pathlib.Path, now=None):
    """What release.sh asks of the certificate that is about to sign: made for code signing, valid
    now, and listed with its thumbprint and name (the words complete "the certificate ...")."""
    if not made_for(certificate, CODE_SIGNING):
        raise Refused("is not made for code signing (no Code Signing in its extended key usage); Windows would "
                      "not accept the signature")
    start, end = validity(certificate)
    now = now or datetime.datetime.now(datetime.timezone.utc)
    if not start <= now <= end:
        raise Refused(f"is not valid now: from {start:%Y-%m-%d %H:%M:%S} to {end:%Y-%m-%d %H:%M:%S} UTC")
    print_, name, thumb = fingerprint(certificate), common_name(certificate), thumbprint(certificate)
    entry = listed_entry(signers, print_)
    if entry is None:
        raise Refused(f"({escaped(name)}, SHA-256 fingerprint {print_}) is not listed in {signers}: only the "
                      "project's own certificates sign; a maintainer adds one there and commits it first")
    if entry[1] != name:
        raise Refused(f"is issued to \"{escaped(name)}\", but {signers} lists it as \"{escaped(entry[1])}\", "
                      "the publisher name players are told to expect")
    if entry[0] != thumb:
        raise Refused(f"has the SHA-1 thumbprint {thumb}, but {signers} lists {escaped(entry[0])}, the thumbprint "
                      "players are told to compare in Windows' certificate dialog")
    return print_, name


# ---- the whole check -------------------------------------------------------------------------

def unreadable(error: Exception) -> str:
    """What a library said of input it could not read, as a refusal shows it."""
    said = str(error).splitlines()
    return escaped(f"{type(error).__name__}: {said[0] if said else 'no reason given'}")


def verify(label: str, data: bytes, built: bytes, signers: pathlib.Path, authorities=None, say=print, now=None):
    """(attached executable, signer fingerprint) of a signature that passes; says what it found as it
    goes, so that a refusal follows what was found before it. AUTHORITIES: the listed time-stamping
    authorities (listed_authorities), by default this checkout's."""
    try:
        return checked(label, data, built, signers, listed_authorities(AUTHORITIES) if authorities is None
                       else authorities, say, now)
    except UNREADABLE as error:  # a part the form checks let through, that a library cannot read
        raise Refused(f"cannot be read: {unreadable(error)}") from None


def checked(label, data, built, signers, authorities, say, now):
    signed_data = outer_form(data)
    content = signed_data_form(signed_data)
    certificates = carried_certificates(signed_data)
    signer_info = signed_data["signer_infos"][0]
    signed, stamp = signer_info_form(signer_info)
    indirect, file_digest = indirect_data(content)
    say(f"{label} carries {len(certificates)} certificate(s), as the signature orders them:")
    for certificate in certificates:
        say(f"  {certificate_text(certificate)}")

    signer = named_signer(certificates, signer_info)
    say(f"signer (named by issuer and serial number): {certificate_text(signer)}")
    if not made_for(signer, CODE_SIGNING):
        raise Refused("is signed by a certificate not made for code signing")
    # Authenticode signs the value of its content, without the content's own header.
    if signed["message_digest"][0].native != hashlib.sha256(indirect.contents).digest():
        raise Refused("fails: the message digest among its signed attributes is not the digest of its signed content")
    verify_signed_attributes(signer_info, signer, "its signature value", digest="sha256")
    say("signature value, signed attributes and message digest: verified with the signer's key")

    try:
        calculated = authenticode.authenticode_digest(built)
        attached = authenticode.attached(built, data)
    except (authenticode.NotAnImage, IndexError, ValueError) as error:
        raise Refused(f"cannot be checked against the rebuilt executable, which {error}") from None
    if calculated != file_digest:
        raise Refused(f"signs another executable: its file digest is {file_digest.hex().upper()}, the rebuilt "
                      f"executable's Authenticode digest is {calculated.hex().upper()}")
    say(f"file digest: the rebuilt executable's Authenticode digest {calculated.hex().upper()}")

    start, end = validity(signer)
    period = f"{start:%Y-%m-%d %H:%M:%S} to {end:%Y-%m-%d %H:%M:%S} UTC"
    if stamp is None:
        now = now or datetime.datetime.now(datetime.timezone.utc)
        if not start <= now <= end:
            raise Refused(f"fails: it has no time stamp, and its signer certificate is not valid now ({period})")
        say(f"time stamp: none; the signer certificate is valid now ({period}), and the signature "
                     "only as long as it is")
    else:
        time, authority, path = time_stamp_time(stamp, signer_info["signature"].native, authorities)
        if not start <= time <= end:
            raise Refused(f"fails: its time stamp ({time:%Y-%m-%d %H:%M:%S} UTC) lies outside the signer "
                          f"certificate's validity ({period})")
        say(f"time stamp: {time:%Y-%m-%d %H:%M:%S} UTC, within the signer certificate's validity "
            f"({period}), by \"{escaped(authority)}\", listed in {AUTHORITIES_NAME}; from its signer to the "
            "listed certificate:")
        for certificate in path:
            say(f"  {certificate_text(certificate)}")

    print_, name = check_listed(signer, signers)
    # After the list, so that a forger's certificate is named as not listed before anything is said
    # of what it carries beside it; before the signer is called listed, which ends a passing check.
    chain = carried_chain(certificates, signer)
    say("carried certificates: the signer's" + (" and the chain above it, each verified as the issuer of the "
                                                 f"one below, up to a self-signed top ({len(chain)} in all)"
                                                 if len(chain) > 1 else " alone"))
    say(f"listed signer: {escaped(name)} (SHA-256 {print_}, SHA-1 thumbprint {thumbprint(signer)})")
    return attached, print_
