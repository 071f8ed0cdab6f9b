"""Strict DER: the one encoding of a value, read so that no second reader can find anything else in
it. asn1crypto parses; what it would accept beyond DER is refused here."""
from asn1crypto import core

from shared.hostile_files import Refused, escaped

DER_MOST_DEPTH = 32


def subject(what: str) -> str:
    """The start of a message about WHAT ("its time stamp"); nothing for the signature itself."""
    return f"{what} " if what else ""


def element(data: bytes, position: int, what: str, base=0):
    """(tag, header length, value length) of the DER element at POSITION: a one-byte tag and a
    definite length in its shortest form, within DATA."""
    if len(data) - position < 2:
        raise Refused(f"{subject(what)}ends inside an element's header at byte {base + position}")
    tag, first = data[position], data[position + 1]
    if tag & 0x1F == 0x1F:
        raise Refused(f"{subject(what)}has a multi-byte tag at byte {base + position}")
    header, length = 2, first
    if first == 0x80:
        raise Refused(f"{subject(what)}has an indefinite length at byte {base + position} (BER, not DER)")
    if first & 0x80:
        count = first & 0x7F
        octets = data[position + 2:position + 2 + count]
        if count > 4 or len(octets) < count:
            raise Refused(f"{subject(what)}has an impossible length at byte {base + position}")
        length = int.from_bytes(octets, "big")
        if octets[0] == 0 or length < 0x80:
            raise Refused(f"{subject(what)}has a length in a longer form than DER allows at byte {base + position}")
        header += count
    if position + header + length > len(data):
        raise Refused(f"{subject(what)}has an element at byte {base + position} longer than what holds it")
    return tag, header, length


def strict_der(data: bytes, what: str, depth=0, base=0):
    """Refuses anything but DER's lengths and one-byte tags, in every element nested in constructed
    ones; the elements must fill DATA exactly."""
    if depth > DER_MOST_DEPTH:
        raise Refused(f"{subject(what)}nests deeper than {DER_MOST_DEPTH} levels")
    position = 0
    while position < len(data):
        tag, header, length = element(data, position, what, base)
        end = position + header + length
        if tag & 0x20:
            if tag in (0x23, 0x24):
                raise Refused(f"{subject(what)}has a string in pieces at byte {base + position} (BER, not DER)")
            strict_der(data[position + header:end], what, depth + 1, base + position + header)
        position = end


def explicitly_tagged(value, what: str) -> bytes:
    """The element inside an explicitly tagged one (the content of a ContentInfo)."""
    data = value.dump()
    _, header, length = element(data, 0, what)
    return data[header:header + length]


def encoded_again(value) -> bytes:
    """VALUE encoded anew from its parse, each set's elements in the order they came: time-stamping
    authorities (openssl ts among them) write a token's certificates unsorted, which Windows accepts
    and which changes no reading of them."""
    sorting = core.SetOf._set_contents
    core.SetOf._set_contents = core.SequenceOf._set_contents
    try:
        return value.dump(force=True)
    finally:
        core.SetOf._set_contents = sorting


def encodes_again(asn1_type, data: bytes, what: str):
    """Refuses DATA unless its parse as ASN1_TYPE (an asn1crypto type) encodes again to DATA."""
    try:
        again = encoded_again(asn1_type.load(data))
    except (ValueError, TypeError, KeyError) as error:
        raise Refused(f"{subject(what)}cannot be read as DER: {escaped(str(error).splitlines()[0])}") from None
    if again != data:
        raise Refused(f"{subject(what)}does not encode again to the same bytes (not DER)")


def loaded(asn1_type, data: bytes, what: str):
    """DATA parsed as ASN1_TYPE (an asn1crypto type), encoding again to DATA."""
    strict_der(data, what)
    try:
        value = asn1_type.load(data, strict=True)
    except (ValueError, TypeError, KeyError) as error:
        raise Refused(f"{subject(what)}cannot be read as DER: {escaped(str(error).splitlines()[0])}") from None
    encodes_again(asn1_type, data, what)
    return value


def present(value) -> bool:
    """Whether an optional field is there."""
    return not isinstance(value, core.Void)
