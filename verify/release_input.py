"""Reads a downloaded release folder as the hostile input it is, before anything of it is built
or run (verify_release.py calls inspect):

Every entry of the folder must be a regular file (no link, no device, no FIFO) that the release
publishes, each under a size bound; anything else is refused by name. Each published file is opened
once and read whole under its bound, and everything later is judged and compared from those bytes:
nothing is read again by its path. BUILDINFO is read in one pass (shared.release_format) and each of
its lines must be one that release.sh writes. The zip may hold only a few entries with plain names,
deflated, each declared under a size bound, laid end to end as release.sh packs them: nothing in
front of the first entry, between two, or after the end record. SHA256SUMS must consist of checksum
lines of published files. No file's content is ever printed; a value from the folder is printed
only escaped. A refusal raises Refused, naming the first reason.
"""
import io
import pathlib
import re
import struct
import zipfile

from verify import attestations
from shared.hostile_files import Refused, escaped, read_regular
from shared import release_format as package
from shared.signer_list import listed_entry

ATTESTATIONS_NAME = attestations.FOLDER_NAME
# Bounds far above what release.sh writes (a BUILDINFO of about 1 KB, an executable of a few
# hundred KB), far below what would cost time or memory to read.
SIZE_LIMITS = {
    package.BUILDINFO_NAME: 16 * 1024,
    package.SUMS_NAME: 4 * 1024,
    package.SIGNATURE_NAME: 64 * 1024,
    package.EXE_NAME: 16 * 1024 * 1024,
    "zip": 32 * 1024 * 1024,
    "text entry": 1024 * 1024,
}
MOST_ENTRIES = 32
MOST_ZIP_ENTRIES = 8
ZIP_DIRECTORY_MOST = 4096
LOCAL_HEADER_SIZE = 30  # without the entry's name and extra field
ZIP_TAIL = 22 + 65535  # the end record and the longest comment it may carry
PLAIN_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]{0,63}")
def check_zip_directory(file, name: str):
    """The end record's claims, before the zip's directory is parsed: a few entries in a small
    directory, no zip64 (release.sh never writes it), and the end record the zip's last bytes
    (zipfile then places the directory right before it)."""
    size = file.seek(0, io.SEEK_END)
    file.seek(max(0, size - ZIP_TAIL))
    tail = file.read()
    end = tail.rfind(b"PK\x05\x06")
    if end < 0 or len(tail) - end < 22:
        raise Refused(f"{name} is not a zip (no end record)")
    entries, directory_size = struct.unpack_from("<HI", tail, end + 10)
    if end >= 20 and tail[end - 20:end - 16] == b"PK\x06\x07":
        raise Refused(f"{name} is a zip64, which release.sh never writes")
    if entries > MOST_ZIP_ENTRIES or directory_size > ZIP_DIRECTORY_MOST:
        raise Refused(f"{name} claims {entries} entries in a directory of {directory_size} bytes; "
                      f"a release's zip has {MOST_ZIP_ENTRIES} at most")
    if len(tail) - end > 22:
        raise Refused(f"{name} has {len(tail) - end - 22} bytes after its end record (a comment, or "
                      "anything appended), which release.sh never writes")
    file.seek(0)


def local_header_length(data: bytes, at=0) -> int:
    """The length of the zip entry's local header at AT: its fixed part, its name and its extra
    field, which come before the entry's packed data."""
    name_length, extra_length = struct.unpack_from("<HH", data, at + 26)
    return LOCAL_HEADER_SIZE + name_length + extra_length


def check_layout(file, archive: zipfile.ZipFile, name: str):
    """The entries laid end to end from the zip's first byte, then the directory, then the end
    record: bytes anywhere else (another zip in front, say) are what a reader that streams the zip
    from its start would unpack, while the directory shows the genuine entries."""
    at, before = 0, None
    for entry in archive.infolist():
        shown = escaped(entry.filename, 40)
        if entry.header_offset != at:
            where = f"between {before} and {shown}" if before else f"in front of its first entry {shown}"
            raise Refused(f"{name} has {entry.header_offset - at} bytes {where} (offset {at}); "
                          "release.sh packs the entries end to end from the zip's first byte")
        file.seek(at)
        header = file.read(LOCAL_HEADER_SIZE)
        if len(header) < LOCAL_HEADER_SIZE or header[:4] != b"PK\x03\x04":
            raise Refused(f"{name}: {shown} has no local header at offset {at}")
        if entry.flag_bits & 0x8:
            raise Refused(f"{name}: {shown} is followed by a data descriptor, which release.sh never writes")
        at += local_header_length(header) + entry.compress_size
        before = shown
    if archive.start_dir != at:
        raise Refused(f"{name} has {archive.start_dir - at} bytes between its last entry {before} and its "
                      f"directory (offset {at}); release.sh writes the directory right after the entries")
    file.seek(0)


def zip_entries(file, name: str) -> list:
    """The directory of an open zip: a few entries with plain names, each once, deflated,
    unencrypted, each declared under its bound, laid end to end (check_package.py compares the
    whole zip with the one release.sh packs). No entry is inflated here."""
    try:
        check_zip_directory(file, name)
        with zipfile.ZipFile(file) as archive:
            entries = archive.infolist()
            check_layout(file, archive, name)
    # What zipfile documents raising on a zip it cannot read (BadZipFile; NotImplementedError for an
    # entry that needs a later zip version or an unknown method), and what reading the file raises.
    except (zipfile.BadZipFile, NotImplementedError, OSError, ValueError, struct.error) as error:
        raise Refused(f"{name} is not a readable zip ({escaped(str(error))})") from None
    names = [entry.filename for entry in entries]
    if package.EXE_NAME not in names:
        raise Refused(f"{name} holds no {package.EXE_NAME}")
    for entry in entries:
        shown = escaped(entry.filename, 40)
        if names.count(entry.filename) > 1 or not PLAIN_NAME.fullmatch(entry.filename):
            raise Refused(f"{name}: the entry {shown} is twice there or no plain file name")
        if entry.compress_type != zipfile.ZIP_DEFLATED:
            raise Refused(f"{name}: {shown} is packed with method {entry.compress_type}, "
                          "not deflate, the one release.sh writes")
        if entry.flag_bits & 0x1:
            raise Refused(f"{name}: {shown} is encrypted")
        limit = SIZE_LIMITS[package.EXE_NAME if entry.filename == package.EXE_NAME else "text entry"]
        if entry.file_size > limit:
            raise Refused(f"{name}: {shown} is declared at {entry.file_size} bytes, "
                          f"more than the {limit} allowed")
    return entries


def check_zip(data: bytes, name: str):
    zip_entries(io.BytesIO(data), name)


def parse_sums(data: bytes) -> dict:
    """SHA256SUMS as {file name: checksum}: checksum lines only, each file once."""
    listed = {}
    for number, line in enumerate(data.removesuffix(b"\n").split(b"\n"), 1):
        match = re.fullmatch(rb"([0-9a-f]{64})  (.+)", line)
        if not match:
            raise Refused(f"{package.SUMS_NAME} line {number} is not a checksum line")
        name = match.group(2).decode("latin-1")
        if name in listed:
            raise Refused(f"{package.SUMS_NAME} lists {escaped(name)} twice")
        listed[name] = match.group(1).decode("ascii")
    return listed


def check_sums(data: bytes, published: set):
    """SHA256SUMS: checksum lines of published files only, each file once."""
    for name in parse_sums(data):
        if name not in published:
            raise Refused(f"{package.SUMS_NAME} lists {escaped(name)}, which is no file the release publishes")


def inspect(folder: pathlib.Path) -> dict:
    """BUILDINFO's fields once the whole folder passed, under "files" the bytes of each published
    file present, {name: bytes}, each read once, and under "attestations" those of its own folder of
    attestations as attestations.collect gives them (None without one); Refused otherwise."""
    entries = attestations.entries_of(folder, MOST_ENTRIES, f"the folder holds more than {MOST_ENTRIES} entries; "
                                      "a release publishes six at most")
    if package.BUILDINFO_NAME not in entries:
        raise Refused(f"there is no {package.BUILDINFO_NAME}, which names the commit to build")
    files = {package.BUILDINFO_NAME: read_regular(folder / package.BUILDINFO_NAME, SIZE_LIMITS[package.BUILDINFO_NAME])}
    fields = package.parse_buildinfo(files[package.BUILDINFO_NAME])
    snapshot = fields["commit"] if fields["tag"] == "snapshot" else None
    zip_name = package.zip_name(fields["version"], snapshot)
    published = {zip_name, package.EXE_NAME, package.SIGNATURE_NAME, package.BUILDINFO_NAME, package.SUMS_NAME}
    attested = None
    for name in sorted(entries):
        if name == ATTESTATIONS_NAME and entries[name].is_dir(follow_symlinks=False):
            attested = attestations.collect(folder / name, fields["version"], only_this_version=True)
            continue
        if name not in published:
            raise Refused(f"{escaped(name)} is no file the release publishes; a player who copies the "
                          "folder would copy it too")
    for name in (zip_name, package.EXE_NAME, package.SUMS_NAME):
        if name not in entries:
            raise Refused(f"{name} is missing")
    for name in sorted(entries.keys() & (published - {package.BUILDINFO_NAME})):
        files[name] = read_regular(folder / name, SIZE_LIMITS.get(name, SIZE_LIMITS["zip"]))
    check_zip(files[zip_name], zip_name)
    check_sums(files[package.SUMS_NAME], published & set(entries))
    fields["zip"] = zip_name
    fields["files"] = files
    fields["attestations"] = attested
    return fields


def toolchain_differences(recorded: dict, here: dict):
    """(package, version recorded, version here) for each package whose versions differ."""
    return [(name, recorded.get(name), here.get(name)) for name in sorted(recorded.keys() | here.keys())
            if recorded.get(name) != here.get(name)]


def signer_difference(fields: dict, signers: pathlib.Path) -> str:
    """What is wrong with BUILDINFO's signer line against the list, or "": decided here, on the
    names as read, never on their shown (escaped and cut) forms."""
    if "signer_fingerprint" not in fields:
        return ""
    fingerprint, name = fields["signer_fingerprint"], fields["signer_name"]
    entry = listed_entry(signers, fingerprint)
    if entry is None:
        return f"BUILDINFO names the signer {fingerprint}, which {signers} does not list"
    if entry[1] != name:
        return f"BUILDINFO names the signer {escaped(name)}, but {signers} lists {fingerprint} as {escaped(entry[1])}"
    return ""
