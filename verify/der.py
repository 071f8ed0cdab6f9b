"""Strict DER: the one encoding of a value, read so that no second reader can find anything else in
it. asn1crypto parses; what it would accept beyond DER is refused here."""
from asn1crypto import core

from shared.hostile_files import Refused, escaped

DER_MOST_DEPTH = 32

# The universal types a signature, its certificates and a time stamp are written in. Any other
# (REAL, ObjectDescriptor, EXTERNAL, ...) is refused before a parser meets it: a parser is least
# tried on what nobody writes.
PRIMITIVE_TYPES = {0x01: "BOOLEAN", 0x02: "INTEGER", 0x03: "BIT STRING", 0x04: "OCTET STRING", 0x05: "NULL",
                   0x06: "OBJECT IDENTIFIER", 0x0A: "ENUMERATED", 0x0C: "UTF8String", 0x13: "PrintableString",
                   0x14: "T61String", 0x16: "IA5String", 0x17: "UTCTime", 0x18: "GeneralizedTime",
                   0x1A: "VisibleString", 0x1C: "UniversalString", 0x1E: "BMPString"}
CONSTRUCTED_TYPES = {0x30: "SEQUENCE", 0x31: "SET"}
CONTEXT_CLASS = 0x80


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


def primitive_form(tag: int, value: bytes, what: str, at: int):
    """Refuses a primitive value that is not in the one form DER gives its type."""
    def refuse(why):
        raise Refused(f"{subject(what)}has {why} at byte {at} (not DER)")
    if tag & 0xC0 == CONTEXT_CLASS:
        return
    if tag & 0xC0 or tag not in PRIMITIVE_TYPES:
        refuse(f"an element of a type never written here (tag {tag:#04x})")
    if tag == 0x01 and value not in (b"\x00", b"\xff"):
        refuse("a BOOLEAN other than 00 or FF")
    if tag in (0x02, 0x0A) and (not value or len(value) > 1 and (value[0], value[1] & 0x80) in ((0, 0), (0xFF, 0x80))):
        refuse("an integer that is empty or not in its shortest form")
    if tag == 0x03 and (not value or value[0] > 7 or len(value) == 1 and value[0]):
        refuse("a BIT STRING without a valid count of unused bits")
    if tag == 0x05 and value:
        refuse("a NULL with content")
    if tag == 0x06 and (not value or value[-1] & 0x80 or any(
            byte == 0x80 and (i == 0 or not value[i - 1] & 0x80) for i, byte in enumerate(value))):
        refuse("an object identifier that is empty or not in its shortest form")


def strict_der(data: bytes, what: str, depth=0, base=0):
    """Refuses anything but DER's lengths and one-byte tags, in every element nested in constructed
    ones, and any universal type or primitive form the signing never writes; the elements must
    fill DATA exactly."""
    if depth > DER_MOST_DEPTH:
        raise Refused(f"{subject(what)}nests deeper than {DER_MOST_DEPTH} levels")
    position = 0
    while position < len(data):
        tag, header, length = element(data, position, what, base)
        end = position + header + length
        if tag & 0x20:
            if tag in (0x23, 0x24):
                raise Refused(f"{subject(what)}has a string in pieces at byte {base + position} (BER, not DER)")
            if tag & 0xC0 != CONTEXT_CLASS and tag not in CONSTRUCTED_TYPES:
                raise Refused(f"{subject(what)}has a constructed element of a type never written here "
                              f"(tag {tag:#04x}) at byte {base + position}")
            strict_der(data[position + header:end], what, depth + 1, base + position + header)
        else:
            primitive_form(tag, data[position + header:end], what, base + position)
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
