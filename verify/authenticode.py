"""The Authenticode digest of a PE executable as Windows computes it, and a detached signature
attached to it as osslsigncode attaches it. The executable is the one built here from the source,
without a signature of its own."""
import hashlib
import struct


class NotAnImage(Exception):
    """The executable cannot be hashed or signed as a PE image."""


WIN_CERT_REVISION_2_0 = 0x0200
WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002
SECURITY_DIRECTORY = 4


class Layout:
    """Where the fields Authenticode leaves out lie, and the sections' raw data."""

    def __init__(self, image: bytes):
        if image[:2] != b"MZ" or len(image) < 0x40:
            raise NotAnImage("has no MZ header")
        pe = struct.unpack_from("<I", image, 0x3C)[0]
        if image[pe:pe + 4] != b"PE\0\0":
            raise NotAnImage("has no PE header")
        sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", image, optional)[0]
        if magic not in (0x10B, 0x20B):
            raise NotAnImage(f"has an optional header of the unknown kind {magic:#x}")
        self.checksum = optional + 64
        self.headers_size = struct.unpack_from("<I", image, optional + 60)[0]
        directories = optional + (96 if magic == 0x10B else 112)
        if struct.unpack_from("<I", image, directories - 4)[0] <= SECURITY_DIRECTORY:
            raise NotAnImage("has no security directory entry")
        self.security = directories + 8 * SECURITY_DIRECTORY
        table = optional + optional_size
        self.sections = sorted((pointer, size) for size, pointer in
                               (struct.unpack_from("<II", image, table + 40 * i + 16) for i in range(sections))
                               if size)
        if self.security + 8 > self.headers_size or table + 40 * sections > self.headers_size:
            raise NotAnImage("has headers larger than its SizeOfHeaders")

    def certificate_table(self, image: bytes):
        return struct.unpack_from("<II", image, self.security)


def _unsigned_layout(image: bytes) -> Layout:
    layout = Layout(image)
    if layout.certificate_table(image) != (0, 0):
        raise NotAnImage("already carries a certificate table")
    # Windows hashes the headers, then each section's raw data in file order, then what follows the
    # last section; a flat reading hashes the file as it lies. Only a layout on which both agree is
    # hashed, so that no reader of the digest sees other bytes than another.
    end = layout.headers_size
    for pointer, size in layout.sections:
        if pointer != end:
            raise NotAnImage(f"has a section at {pointer:#x} where its data would continue at {end:#x}")
        end = pointer + size
    if end > len(image):
        raise NotAnImage("has sections beyond its end")
    return layout


def _padding(length: int) -> bytes:
    return bytes(-length % 8)


def authenticode_digest(image: bytes, algorithm="sha256") -> bytes:
    """The digest a signature of IMAGE (unsigned) with the signature attached signs: all bytes but
    the checksum and the security directory entry, and the zeros that pad the image to 8 bytes
    before the certificate table."""
    layout = _unsigned_layout(image)
    digest = hashlib.new(algorithm)
    digest.update(image[:layout.checksum])
    digest.update(image[layout.checksum + 4:layout.security])
    digest.update(image[layout.security + 8:])
    digest.update(_padding(len(image)))
    return digest.digest()


def pe_checksum(image: bytes, checksum_offset: int) -> int:
    """The PE checksum: the 16-bit one's-complement-style sum of the image without its checksum
    field, plus the image's length."""
    data = image[:checksum_offset] + bytes(4) + image[checksum_offset + 4:]
    data += _padding(len(data))[:len(data) % 2]
    total = sum(struct.unpack(f"<{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


def attached(image: bytes, signature: bytes) -> bytes:
    """IMAGE with the DER signature appended as its certificate table, the security directory
    pointing there and the checksum renewed: the bytes osslsigncode's attach-signature writes."""
    layout = _unsigned_layout(image)
    padded = image + _padding(len(image))
    entry = signature + _padding(len(signature))
    table = struct.pack("<IHH", 8 + len(entry), WIN_CERT_REVISION_2_0, WIN_CERT_TYPE_PKCS_SIGNED_DATA) + entry
    signed = bytearray(padded + table)
    struct.pack_into("<II", signed, layout.security, len(padded), len(table))
    struct.pack_into("<I", signed, layout.checksum, pe_checksum(bytes(signed), layout.checksum))
    return bytes(signed)
