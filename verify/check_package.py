"""Checks the packed files of a published release folder (verify_release.py, once the executable is
known to be what the source builds), from the bytes the folder's reader read once:

  the zip is, byte for byte, the one release_format packs from that executable and the guide and
  changelog the source gives, with the entry time BUILDINFO records (the release is
  reproducible, so nothing else can pass: no other entry, no byte in front, between or after);
  SHA256SUMS lists exactly the published files (zip, executable, BUILDINFO, and the detached
  signature when there is one), each with its checksum.

When the zip differs, its entries are read to say which one differs (an entry is inflated only when
declared at the size expected, and compared piece by piece), or else where the first differing byte
lies. check() gives one text for each file that differs, naming it.
"""
import io
import zipfile
import zlib

from shared import release_format as package
from shared.hostile_files import Refused, escaped
from verify.release_input import local_header_length, parse_sums, zip_entries

PIECE = 64 * 1024


def same_entry(archive: zipfile.ZipFile, entry: zipfile.ZipInfo, expected: bytes) -> bool:
    """Whether the entry inflates to expected; declared at another size, it is not inflated."""
    if entry.file_size != len(expected):
        return False
    offset = 0
    with archive.open(entry) as data:
        while piece := data.read(PIECE):
            if piece != expected[offset:offset + len(piece)]:
                return False
            offset += len(piece)
    return offset == len(expected)


def first_difference(file, expected: bytes) -> int:
    """The offset of the first byte where the file differs from expected (its length when the file
    holds expected and more)."""
    file.seek(0)
    offset = 0
    while piece := file.read(PIECE):
        wanted = expected[offset:offset + len(piece)]
        if piece != wanted:
            return offset + next((i for i, (a, b) in enumerate(zip(piece, wanted)) if a != b), len(wanted))
        offset += len(piece)
    return offset if offset != len(expected) else -1


def region(packed: bytes, offset: int) -> str:
    """What a zip packed here has at offset: an entry's local header or data, the directory, the end
    record, or nothing."""
    with zipfile.ZipFile(io.BytesIO(packed)) as archive:
        for entry in archive.infolist():
            data = entry.header_offset + local_header_length(packed, entry.header_offset)
            if offset < data:
                return f"the local header of {entry.filename}"
            if offset < data + entry.compress_size:
                return f"the packed data of {entry.filename}"
    if offset < len(packed) - 22:
        return "the directory"
    return "the end record" if offset < len(packed) else "ended"


def entry_problems(file, name: str, wanted: dict) -> list:
    """Which entries differ, read from the published zip's own directory."""
    # The directory's bounds are judged on the handle that is read here, and only the entries judged
    # are inflated.
    entries = zip_entries(file, name)
    names = [entry.filename for entry in entries]
    if names != list(wanted):
        return [f"{name} holds {[escaped(n, 40) for n in names[:5]]}, not {list(wanted)}"]
    problems = []
    with zipfile.ZipFile(file) as archive:
        for entry in entries:
            if not same_entry(archive, entry, wanted[entry.filename]):
                what = "the verified executable" if entry.filename == package.EXE_NAME else "the one of this source"
                problems.append(f"{name}: its {entry.filename} is not {what}")
    return problems


def zip_problems(data: bytes, name: str, wanted: dict, zip_time: int) -> list:
    """wanted: each entry's content by name, in the order they are packed."""
    packed = package.zip_bytes(wanted.items(), zip_time)
    file = io.BytesIO(data)
    offset = first_difference(file, packed)
    if offset < 0:
        return []
    try:
        problems = entry_problems(file, name, wanted)
    except Refused as refusal:
        return [str(refusal)]
    except (zipfile.BadZipFile, zlib.error, EOFError, OSError, ValueError, NotImplementedError) as error:
        return [f"{name} is not a readable zip: {escaped(str(error))}"]
    size = len(data)
    sizes = "the same size" if size == len(packed) else f"{size} bytes, not {len(packed)}"
    return problems or [f"{name} holds the expected files, but is not the zip packed here from them "
                        f"({sizes}; first differing byte at offset {offset}, where the zip packed here has "
                        f"{region(packed, offset)})"]


def sums_problems(files: dict, names: list) -> list:
    """files: the published files' bytes by name, as read once."""
    try:
        listed = parse_sums(files[package.SUMS_NAME])
    except Refused as refusal:
        return [str(refusal)]
    problems = []
    for name in names:
        if name not in listed:
            problems.append(f"{package.SUMS_NAME} does not list {name}")
        elif name in files and package.sha256(files[name]) != listed[name]:
            problems.append(f"{name}: its checksum is not the one in {package.SUMS_NAME}")
    for name in sorted(set(listed) - set(names)):
        problems.append(f"{package.SUMS_NAME} lists {escaped(name)}, which is no file of the release")
    return problems


def check(files: dict, exe: bytes, texts: dict, zip_name: str, zip_time: int):
    """The problems found, one text each. files: the published files' bytes by name, as read once;
    texts: the zip's text entries by name, as the source gives them; zip_time: the entry time
    BUILDINFO records."""
    names = [zip_name, package.EXE_NAME, package.BUILDINFO_NAME]
    if package.SIGNATURE_NAME in files:
        names.append(package.SIGNATURE_NAME)
    if zip_name not in files:
        problems = [f"{zip_name} is missing"]
    else:
        problems = zip_problems(files[zip_name], zip_name, {package.EXE_NAME: exe, **texts}, zip_time)
    return problems + sums_problems(files, names)
